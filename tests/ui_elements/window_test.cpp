// Input routing through a headless window showing a real view on the deterministic executor.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/runtime/app.hpp"
#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"

namespace {

// Kept outside Counter so a listener run can still be counted after the view's state is released.
int clicks_seen = 0; // counts listener runs, also once the view is gone

// The view state behind the test window; each handler records what reached it.
struct Counter {
    int clicks = 0;
    std::vector<std::string> keys;
    std::string typed;
    std::string composing;
    // Bound to the "field" element, which takes focus on mouse down.
    ui::FocusHandle focus;
    // Bound to the scrolling list, so its offset can be read back from the state.
    ui::ScrollHandle scroll;
    // With the default 40 px rows, 20 rows give 800 px of content in a 200 px list, so the scroll
    // range is 0 to 600.
    int rows = 20;
    bool text_rows = false; // rows as tall as their text, not 40 px
    // Incremented on every render, so tests can tell a repaint of the last tree from a new render.
    int renders = 0;

    ui::Element render(ui::Window&, ui::Context<Counter>& cx) {
        ++renders;
        // The list is 200 tall and scrolls vertically; rows do not shrink, so their heights add up
        // past the list's height.
        auto list = ui::div().id("list").flex().flex_col().h(200).overflow_y_scroll().track_scroll(scroll);
        for (int i = 0; i < rows; ++i)
            list = list.child(text_rows ? ui::div()
                                              .id("row-" + std::to_string(i))
                                              .flex_shrink_0()
                                              .child(ui::text("第 " + std::to_string(i) + " 行"))
                                        : ui::div().id("row-" + std::to_string(i)).h(40).flex_shrink_0());
        // A column: the button at y 0 to 30, the field at 30 to 60, the list at 60 to 260. Tests
        // rely on these coordinates, for example (50, 15) on the button and (50, 100) in the list.
        return ui::div()
            .size_full()
            .flex()
            .flex_col()
            .child(ui::div()
                       .id("button")
                       .w(100)
                       .h(30)
                       .bg(ui::rgb(0x303653))
                       .hover([](ui::Style& s) { s.background = ui::rgb(0xBBC0FF); })
                       .active([](ui::Style& s) { s.background = ui::rgb(0x929AFA); })
                       .child(ui::text("按钮"))
                       .on_click(cx.listener(
                           [](Counter& c, const ui::ClickEvent&, ui::Window&, ui::Context<Counter>& cx) {
                               ++c.clicks;
                               ++clicks_seen;
                               // Marks the view as changed, which is what makes the window report
                               // that it needs a redraw.
                               cx.notify();
                           })))
            .child(ui::div()
                       .id("field")
                       .h(30)
                       .track_focus(focus)
                       .on_mouse_down(cx.listener([](Counter& c, const ui::MouseDownEvent&, ui::Window& w,
                                                     ui::Context<Counter>&) { c.focus.focus(w); }))
                       .on_key_down(cx.listener(
                           [](Counter& c, const ui::KeyDownEvent& e, ui::Window& w, ui::Context<Counter>&) {
                               // Records the key with "cmd-" when the platform modifier is held;
                               // stopping propagation keeps the root's key handler from also
                               // recording it.
                               c.keys.push_back((e.modifiers.platform ? "cmd-" : "") + e.key);
                               w.stop_propagation();
                           }))
                       .on_text_input(cx.listener([](Counter& c, const ui::TextInputEvent& e, ui::Window&,
                                                     ui::Context<Counter>&) { c.typed += e.text; }))
                       .on_ime_composition(
                           cx.listener([](Counter& c, const ui::ImeCompositionEvent& e, ui::Window&,
                                          ui::Context<Counter>&) { c.composing = e.text; })))
            .child(std::move(list))
            .on_key_down(cx.listener([](Counter& c, const ui::KeyDownEvent& e, ui::Window&,
                                        ui::Context<Counter>&) { c.keys.push_back("root-" + e.key); }))
            .into_element();
    }
};

// A headless 400 by 400 window whose root view is a Counter entity; the view is held in an
// optional so a test can release it.
struct WindowInput : ::testing::Test {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<Counter>> view;
    ui::Window* window = nullptr;

    void SetUp() override {
        auto handle = ui::open_headless_window(
            app, ui::WindowOptions{.bounds = ui::Bounds{{0, 0}, {400, 400}}, .title = "t"},
            [&](ui::Window&, ui::App& cx) {
                // The fixture keeps the strong handle, so tests can read and update the view's
                // state.
                view = cx.new_entity<Counter>([](ui::Context<Counter>&) { return Counter{}; });
                return *view;
            });
        window = app.window(handle);
    }

    const Counter& state() { return view->read(app); }
    // Runs pending tasks first, so notifications they raise are seen, then draws only if something
    // asked for it.
    void redraw() {
        executor->run_until_parked();
        if (window->needs_redraw())
            window->draw();
    }
};

TEST_F(WindowInput, ClickRunsTheListenerWithTheViewAndRequestsARedraw) {
    ASSERT_TRUE(window->find("button"));
    EXPECT_TRUE(window->click_element("button"));
    EXPECT_EQ(state().clicks, 1);
    EXPECT_TRUE(window->needs_redraw());
    redraw();
    // Press on one element and release on another: no click.
    window->mouse_down({10, 10});
    window->mouse_up({10, 45});
    EXPECT_EQ(state().clicks, 1);
    // A redraw between press and release keeps the target by its id.
    window->mouse_down({10, 10});
    // Rebuilds and redraws the tree while the button is held; the press is still matched to
    // "button" by its id.
    window->refresh();
    window->draw();
    window->mouse_up({12, 12});
    EXPECT_EQ(state().clicks, 2);
}

// Rows of a long list out of view are sized by estimate until seen; routing a click (which looks up
// the pressed elements' styles) must not lay all of them out.
TEST_F(WindowInput, AClickLeavesTheRowsOutOfViewUnshaped) {
    // Two thousand rows sized by their text, far more than the 200 px list can show.
    view->update(app, [](Counter& c, ui::Context<Counter>& cx) {
        c.rows = 2000;
        c.text_rows = true;
        cx.notify();
    });
    redraw();
    const std::size_t shaped = window->scene().text().measured_count();
    // Only rows near the visible part were shaped, not all 2000.
    EXPECT_LT(shaped, 200u);
    window->click({50, 15}); // the button, found without a query that would lay everything out
    EXPECT_EQ(state().clicks, 1);
    // Routing the click shaped no further text.
    EXPECT_EQ(window->scene().text().measured_count(), shaped);
}

TEST_F(WindowInput, HoverAndPressedStateByIdChangeTheLook) {
    ui::Color idle = window->scene().pixel({50, 25});
    window->mouse_move({50, 25});
    EXPECT_TRUE(window->is_hovered("button"));
    EXPECT_TRUE(window->needs_redraw());
    redraw();
    ui::Color hovered = window->scene().pixel({50, 25});
    // The one render is the initial one; hover changed only the look, so the last tree was
    // repainted.
    EXPECT_EQ(state().renders, 1); // a change of look repaints the last tree
    EXPECT_NEAR(hovered.r, ui::rgb(0xBBC0FF).r, 0.01);
    EXPECT_NE(idle, hovered);
    window->mouse_down({50, 25});
    EXPECT_TRUE(window->is_pressed("button"));
    redraw();
    EXPECT_NEAR(window->scene().pixel({50, 25}).r, ui::rgb(0x929AFA).r, 0.01);
    window->mouse_up({50, 25});
    EXPECT_FALSE(window->is_pressed("button"));
    window->mouse_move({300, 300});
    EXPECT_FALSE(window->is_hovered("button"));
}

TEST_F(WindowInput, ClickAfterTheViewIsReleasedDoesNothing) {
    // The tree of the last frame still holds the listener; it holds only a weak handle.
    auto weak = view->downgrade();
    window->click({50, 15});
    int before = clicks_seen;
    EXPECT_EQ(state().clicks, 1);
    // Drops the fixture's strong handle, and replacing the root lets the old view's state go.
    view.reset();
    window->set_root([](ui::Window&, ui::App&) { return ui::div().into_element(); });
    executor->run_until_parked();
    EXPECT_FALSE(weak.upgrade());
    // No draw has run since the root was replaced, so this click hits the old frame, whose
    // listener finds the view gone.
    window->click({50, 15}); // the last frame, with the view's listener, is still the one hit
    EXPECT_EQ(clicks_seen, before);
}

TEST_F(WindowInput, WheelScrollsTheContainerUnderThePointerWithinItsRange) {
    int renders = state().renders;
    // The pointer at (50, 100) is inside the list, which starts at y 60.
    window->scroll_wheel({50, 100}, {0, 100});
    EXPECT_EQ(state().scroll.offset_y(), 100);
    redraw();
    // Row 0 sits at the list's top, 60, moved up by the 100 px offset.
    EXPECT_EQ(window->find("row-0")->bounds.top(), 60 - 100);
    EXPECT_EQ(state().renders, renders); // the view is not asked again: only the tree moves
    // Forces the view to render again; the scroll offset lives in the scroll handle, so it
    // survives.
    window->refresh();
    redraw();
    EXPECT_EQ(state().renders, renders + 1);
    EXPECT_EQ(window->find("row-0")->bounds.top(), 60 - 100); // kept across redraws
    window->scroll_wheel({50, 100}, {0, 10000});
    // Clamped to the content height minus the list height: 20 × 40 − 200 = 600.
    EXPECT_EQ(state().scroll.offset_y(), 20 * 40 - 200);
    window->scroll_wheel({50, 100}, {0, -5000});
    // Clamped at the top of the range.
    EXPECT_EQ(state().scroll.offset_y(), 0);
    window->scroll_wheel({50, 10}, {0, 100}); // over the button: nothing scrolls
    EXPECT_EQ(state().scroll.offset_y(), 0);
}

TEST_F(WindowInput, KeysAndTextGoToTheFocusedElementThenItsAncestors) {
    window->press("a");
    // With nothing focused, the key reaches only the root's handler.
    EXPECT_EQ(state().keys, (std::vector<std::string>{"root-a"})); // nothing focused: the root
    // Clicking the field runs its mouse-down listener, which focuses it.
    window->click_element("field");
    EXPECT_TRUE(state().focus.is_focused(*window));
    redraw();
    // Both control and platform are held; the field records "cmd-c" and stops propagation, so the
    // root adds nothing.
    window->press("c", ui::Modifiers{.control = true, .platform = true});
    window->text_input("你好");
    window->ime_composition({"ni", 2});
    EXPECT_EQ(state().keys, (std::vector<std::string>{"root-a", "cmd-c"})); // stopped at the field
    EXPECT_EQ(state().typed, "你好");
    EXPECT_EQ(state().composing, "ni");
    // Blurring clears focus from the field's handle.
    window->blur();
    EXPECT_FALSE(state().focus.is_focused(*window));
}

TEST(Clipboard, WithoutADisplayTheProcessKeepsIt) {
    ui::write_clipboard("复制的文字");
    EXPECT_EQ(ui::read_clipboard(), "复制的文字");
}

} // namespace

namespace {

TEST(OpenWindow, FailsWithTheSystemsReasonWhenThereIsNoDisplay) {
    // Forces the X11 video driver and a display that cannot be reached, so opening a window fails.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", "no-such-host:77", 1);
    auto executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    bool built = false;
    auto opened = ui::open_app_window(
        app, ui::WindowOptions{.bounds = ui::Bounds{{0, 0}, {100, 100}}}, [&](ui::Window&, ui::App& cx) {
            built = true;
            return cx.new_entity<Counter>([](ui::Context<Counter>&) { return Counter{}; });
        });
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    // The root builder never runs when the window cannot be opened, and no window is registered.
    EXPECT_FALSE(built);
    EXPECT_TRUE(app.windows().empty());
}

} // namespace
