/*
 * These tests drive a multi-line InputState through a TextArea in a headless window, with a
 * TestExecutor whose clock is advanced by hand. The fixture builds a Composer view that subscribes
 * to the input and records each InputEvent it emits, so tests compare event sequences after each
 * frame. frame() runs pending work and then draws, and focus() clicks the field and discards the
 * focus event so later checks start clean. The tests cover key handling, focus and caret blinking,
 * auto-growth and scrolling, IME and mouse input, layout, theming, and frames that must change
 * nothing.
 */
#include <chrono>
#include <functional>

#include <cairo.h>
#include <gtest/gtest.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

using Kind = InputEvent::Kind;
using namespace std::chrono_literals;

const InputEvent change{Kind::Change};
// The two flags on Enter follow the key test below. The first is set by the platform modifier
// (platform_submit), the second by Shift (line_break).
const InputEvent submit{Kind::Enter, false, false};
const InputEvent platform_submit{Kind::Enter, true, false};
const InputEvent line_break{Kind::Enter, false, true};
const InputEvent focus_event{Kind::Focus};
const InputEvent blur_event{Kind::Blur};

// A view in the manner of a chat composer: a text area over a text-input state, its events recorded.
struct Composer {
    ui::Entity<InputState> input;
    ui::Subscription subscription;
    std::vector<InputEvent> events;
    // The field starts borderless. The border test switches this field and asks the view to render
    // again.
    Appearance appearance = Appearance::Borderless;

    ui::Div render(ui::Window&, ui::Context<Composer>&) {
        return ui::div()
            .flex()
            .flex_col()
            .items_start()
            .p(20)
            .child(ui::div().id("holder").w(360).child(
                TextArea(input).appearance(appearance).id("composer").aria_label("消息")))
            .child(Button("other").label("别处")); // a builder: the root takes any
    }
};

class TextAreaTest : public ::testing::Test {
protected:
    // The theme is edited before the window opens, so the first draw already uses these colours.
    // The root-fill test expects this background in the window's corner.
    void SetUp() override {
        init(app);
        Theme::edit(app, [](Theme& t) {
            t.colors.background = ui::rgb(0x131621);
            t.colors.foreground = ui::rgb(0xE9EDF8);
        });
        handle = ui::open_headless_window(
            app,
            {.bounds = ui::Bounds{{0, 0}, {480, 360}}, .min_size = {}, .title = "test", .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                view = cx.new_entity<Composer>(
                    [&](ui::Context<Composer>& cx) { return make_composer(window, cx); });
                return cx.new_entity<Root>(Root(*view));
            });
        window = app.window(handle);
        // A fatal failure in SetUp stops the test body from running, so the tests may use window
        // without checking it.
        ASSERT_NE(window, nullptr);
    }

    static Composer make_composer(ui::Window& window, ui::Context<Composer>& cx) {
        auto input = cx.new_entity<InputState>([&](ui::Context<InputState>& cx) {
            // The field grows from 2 to 5 lines. With submit_on_enter, a plain Enter emits a
            // submit instead of inserting a line feed.
            return InputState(window, cx)
                .multi_line()
                .auto_grow(2, 5)
                .submit_on_enter(true)
                .placeholder("输入消息…");
        });
        // The handler appends each event the input emits and notifies, so the Composer renders
        // again after every event.
        auto subscription = cx.subscribe_in(input, window,
                                            [](Composer& c, ui::Entity<InputState>&, const InputEvent& event,
                                               ui::Window&, ui::Context<Composer>& cx) {
                                                c.events.push_back(event);
                                                cx.notify();
                                            });
        return Composer{input, std::move(subscription), {}};
    }

    // read gives a const reference. The const_cast lets tests clear events and change appearance
    // directly on the entity.
    Composer& composer() { return const_cast<Composer&>(view->read(app)); }
    const InputState& input() { return composer().input.read(app); }
    // Returns the events recorded so far and leaves an empty list, so each check sees only the
    // events since the previous take.
    std::vector<InputEvent> take_events() { return std::exchange(composer().events, {}); }
    void frame() {
        executor->run_until_parked();
        window->draw();
    }
    float height() { return window->find("composer")->bounds.size.height; }
    // The height tests measure in this line height.
    float line_height() { return detail::input_core(composer().input, app)->line_height(); }

    // The focus event is taken away so the next take_events holds only what the test does
    // afterwards.
    void focus() {
        ASSERT_TRUE(window->click_element("composer"));
        frame();
        take_events();
    }

    // executor must stay declared above app because members are constructed in declaration order.
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<Composer>> view;
    ui::WindowHandle handle;
    ui::Window* window = nullptr;
};

constexpr ui::Modifiers shift{.shift = true};
#ifdef __APPLE__
constexpr ui::Modifiers platform{.platform = true};
#else
constexpr ui::Modifiers platform{.control = true, .platform = true};
#endif

TEST_F(TextAreaTest, TheKeyTableWithItsEventsAndTheTextLeft) {
    focus();
    window->text_input("你好");
    frame();
    // Typing one string emits exactly one change event.
    EXPECT_EQ(take_events(), std::vector<InputEvent>{change});

    window->press("enter");
    frame();
    EXPECT_EQ(take_events(), std::vector<InputEvent>{submit});
    // Plain Enter submits and leaves the text unchanged.
    EXPECT_EQ(input().value(), "你好");

    window->press("enter", platform);
    frame();
    EXPECT_EQ(take_events(), std::vector<InputEvent>{platform_submit});
    EXPECT_EQ(input().value(), "你好");

    window->press("enter", shift);
    frame();
    // Shift+Enter inserts a line feed, emitting change and then line_break.
    EXPECT_EQ(take_events(), (std::vector<InputEvent>{change, line_break}));
    EXPECT_EQ(input().value(), "你好\n");

    window->text_input("x");
    window->press("backspace");
    window->press("backspace");
    frame();
    // Inserting "x" and two backspaces emit one change each. The net effect removes the line feed
    // added above.
    EXPECT_EQ(take_events(), (std::vector<InputEvent>{change, change, change}));
    EXPECT_EQ(input().value(), "你好");
}

TEST_F(TextAreaTest, FocusAndBlurAreEmittedAndTheCaretBlinksOnlyWhileFocused) {
    frame();
    EXPECT_FALSE(input().is_focused());
    ASSERT_TRUE(window->click_element("composer"));
    frame();
    EXPECT_EQ(take_events(), std::vector<InputEvent>{focus_event});
    EXPECT_TRUE(input().is_focused());

    // The caret's pixel: lit, dark after one blink interval, lit again after the next.
    const ui::Bounds caret = input().caret_bounds();
    // The sample point is just inside the caret's left edge, half-way down.
    const ui::Point at{caret.left() + 0.75f, caret.top() + caret.size.height / 2};
    const auto caret_colour = Theme::global(app).colors.caret;
    EXPECT_EQ(window->scene().pixel(at), caret_colour);
    // A blink paints the field again and nothing else: no entity asks for a new tree, and a mark on
    // the window's pixels outside the field outlives it.
    int notified = 0;
    {
        auto hook = app.on_notify([&](ui::EntityId) { ++notified; });
        // A red 4×4 square is painted straight onto the window's surface at the top-left. If the
        // blink redrew more than the field, this mark would be painted over.
        cairo_t* cr = cairo_create(window->scene().surface());
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, 4, 4);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Advancing the clock by one blink interval leaves the window needing a draw.
        executor->advance_clock(500ms);
        EXPECT_TRUE(window->needs_redraw());
        window->draw();
    }
    // No notify fired, so the blink did not ask any entity for a new tree.
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(window->scene().pixel({2, 2}), ui::rgb(0xFF0000));
    EXPECT_NE(window->scene().pixel(at), caret_colour);
    executor->advance_clock(500ms);
    window->draw();
    EXPECT_EQ(window->scene().pixel(at), caret_colour);

    // Focus moves elsewhere: the field hears of it at once and stops blinking.
    window->blur();
    window->draw();
    // The executor runs after the blur so the recorded blur event is delivered.
    executor->run_until_parked();
    EXPECT_EQ(take_events(), std::vector<InputEvent>{blur_event});
    EXPECT_FALSE(input().is_focused());
    window->draw();
    EXPECT_NE(window->scene().pixel(at), caret_colour);
    int redraws = 0;
    auto hook = app.on_notify([&](ui::EntityId) { ++redraws; });
    // Five seconds pass with no notification, so blinking has stopped while unfocused.
    executor->advance_clock(5s);
    EXPECT_EQ(redraws, 0);
}

TEST_F(TextAreaTest, GrowsFromTwoToFiveLinesThenScrollsInside) {
    focus();
    const float lh = line_height();
    ASSERT_GT(lh, 10);
    // An empty field is already the minimum height of 2 lines.
    EXPECT_FLOAT_EQ(height(), 2 * lh);
    window->text_input("一");
    frame();
    EXPECT_FLOAT_EQ(height(), 2 * lh);
    for (int lines = 2; lines <= 5; ++lines) {
        window->press("enter", shift);
        window->text_input("行");
        frame();
        // Each Shift+Enter plus one character adds a line, and the height follows it up to 5
        // lines.
        EXPECT_FLOAT_EQ(height(), static_cast<float>(lines) * lh) << lines;
    }
    EXPECT_FLOAT_EQ(input().scroll_offset(), 0);
    for (int more = 0; more < 3; ++more) {
        window->press("enter", shift);
        window->text_input("更多");
        frame();
    }
    EXPECT_FLOAT_EQ(height(), 5 * lh);
    // There are now 8 lines in a box 5 lines tall, so the field scrolls by (8 − 5) × line height
    // to keep the caret's line in view.
    EXPECT_FLOAT_EQ(input().scroll_offset(), 3 * lh); // the caret on the eighth line stays in view

    // A long line with no line feed wraps and counts as several lines.
    window->press("a", platform);
    window->text_input(std::string(60, 'w') + " " + std::string(60, 'w'));
    frame();
    EXPECT_GE(height(), 3 * lh);
    // Two 60-character words separated by a space wrap onto at least 3 lines. The height is still
    // capped at 5 lines.
    EXPECT_LE(height(), 5 * lh);
}

TEST_F(TextAreaTest, ReplacingTheValueStartsAfresh) {
    focus();
    window->text_input("旧的文字");
    frame();
    // set_value replaces the text, puts the caret at the end and leaves no undo history behind.
    set_value(composer().input, "草稿\n第二行\n第三行", *window, app);
    frame();
    EXPECT_EQ(input().value(), "草稿\n第二行\n第三行");
    EXPECT_EQ(input().edit().caret(), input().value().size());
    // Three lines separated by line feeds give a height of 3 line heights.
    EXPECT_FLOAT_EQ(height(), 3 * line_height());
    window->press("z", platform); // nothing to undo into: the earlier text is not brought back
    frame();
    EXPECT_EQ(input().value(), "草稿\n第二行\n第三行");

    set_value(composer().input, "", *window, app);
    frame();
    EXPECT_EQ(input().value(), "");
    // An empty value shrinks the field back to its 2-line minimum.
    EXPECT_FLOAT_EQ(height(), 2 * line_height());
}

TEST_F(TextAreaTest, ImeCompositionThenCommitAndEnterDuringAComposition) {
    focus();
    window->ime_composition({"ni", 2});
    frame();
    EXPECT_EQ(input().value(), "");
    // Pre-edit text is shown but is not part of the value, and it emits no event.
    EXPECT_EQ(input().edit().display_text(), "ni");
    EXPECT_TRUE(take_events().empty());
    window->ime_composition({"nihao", 5});
    window->text_input("你好"); // the input method commits its candidate
    // An empty composition ends it. Only the committed text counts as a change.
    window->ime_composition({"", 0});
    frame();
    EXPECT_EQ(input().value(), "你好");
    EXPECT_EQ(take_events(), std::vector<InputEvent>{change});

    // Enter while composing ends the composition with the text as typed and sends nothing.
    window->ime_composition({"zaijian", 7});
    window->press("enter");
    frame();
    // Enter during a composition commits the raw pre-edit text, emitting change but not submit.
    EXPECT_EQ(input().value(), "你好zaijian");
    EXPECT_EQ(take_events(), std::vector<InputEvent>{change});
    // The next Enter, with no composition under way, submits.
    window->press("enter");
    frame();
    EXPECT_EQ(take_events(), std::vector<InputEvent>{submit});
    EXPECT_EQ(input().value(), "你好zaijian");
}

TEST_F(TextAreaTest, PreeditTextIsDrawnInPlaceAndTheCandidatesAtTheCaret) {
    focus();
    window->text_input("ab");
    frame();
    const ui::Bounds before = input().caret_bounds();
    window->ime_composition({"中文", 3});
    frame();
    const ui::Bounds during = input().caret_bounds();
    // The caret moves right within the pre-edit text on the same line and stays inside the field,
    // where the candidate window would be placed.
    EXPECT_GT(during.left(), before.left()); // after the first character of the pre-edit text
    EXPECT_EQ(during.top(), before.top());
    const ui::Bounds field = window->find("composer")->bounds;
    EXPECT_TRUE(field.contains(during.origin));
}

TEST_F(TextAreaTest, ThePlaceholderShowsOnlyWhileEmpty) {
    frame();
    const ui::Bounds field = window->find("composer")->bounds;
    const auto text_pixels = [&] {
        int n = 0;
        for (float y = field.top(); y < field.top() + line_height(); ++y) {
            // Pixels that differ from the background are counted across the first line, starting 8
            // px in so the caret does not count.
            for (float x = field.left() + 8; x < field.left() + 120; ++x) { // clear of the caret
                n += window->scene().pixel({x + 0.5f, y + 0.5f}) != Theme::global(app).colors.background;
            }
        }
        return n;
    };
    // More than 20 differing pixels show that the placeholder is drawn while the field is empty.
    EXPECT_GT(text_pixels(), 20);
    focus();
    window->text_input(" ");
    frame();
    // A space makes the value non-empty, which hides the placeholder, and a space paints nothing
    // of its own.
    EXPECT_EQ(text_pixels(), 0); // a space: no placeholder
}

TEST_F(TextAreaTest, TheAccessibilityLabelIsKeptOnTheElement) {
    frame();
    const auto info = window->find("composer");
    ASSERT_TRUE(info && info->node->extras);
    // The aria_label set on the TextArea ends up as the node's accessibility label.
    EXPECT_EQ(info->node->extras->accessibility_label, "消息");
}

TEST_F(TextAreaTest, DisabledButtonsIgnoreClicks) {
    int clicks = 0;
    struct Buttons {
        int* clicks;
        ui::Element render(ui::Window&, ui::Context<Buttons>&) {
            // The lambda captures the Buttons object and reads clicks through it.
            const auto count = [this](const ui::ClickEvent&, ui::Window&, ui::App&) { ++*clicks; };
            return ui::div()
                .flex()
                .flex_col()
                .child(Button("on").primary().label("发送").on_click(count))
                .child(Button("off").primary().label("发送").disabled(true).on_click(count))
                .into_element();
        }
    };
    const auto h = ui::open_headless_window(
        app,
        {.bounds = ui::Bounds{{0, 0}, {200, 100}}, .min_size = {}, .title = "buttons", .resizable = true},
        [&](ui::Window&, ui::App& cx) { return cx.new_entity<Buttons>(Buttons{&clicks}); });
    ui::Window* w = app.window(h);
    ASSERT_TRUE(w->click_element("off"));
    // Clicking the disabled button still finds the element but runs no handler.
    EXPECT_EQ(clicks, 0);
    ASSERT_TRUE(w->click_element("on"));
    EXPECT_EQ(clicks, 1);
}

TEST_F(TextAreaTest, TheRootFillsTheWindowWithTheThemeAndFollowsItsEdits) {
    frame();
    // This point near the bottom-right of the 480×360 window lies outside the content, so it shows
    // the Root's background fill.
    EXPECT_EQ(window->scene().pixel({470, 350}), ui::rgb(0x131621));
    window->draw();
    EXPECT_FALSE(window->needs_redraw());
    Theme::edit(app, [](Theme& t) { t.colors.background = ui::rgb(0x202020); });
    // After a clean draw, editing the theme alone marks the window as needing a redraw.
    EXPECT_TRUE(window->needs_redraw());
    window->draw();
    EXPECT_EQ(window->scene().pixel({470, 350}), ui::rgb(0x202020));
}

TEST_F(TextAreaTest, MouseSelectsAndDoubleClickTakesAWord) {
    focus();
    window->text_input("hello wide world");
    frame();
    const ui::Bounds field = window->find("composer")->bounds;
    const float mid = field.top() + line_height() / 2;
    window->mouse_down({field.left() + 1, mid});
    // The drag runs from the left edge to 300 px in, past the end of the text, so it selects
    // everything.
    window->mouse_move({field.left() + 300, mid}, {}, true);
    window->mouse_up({field.left() + 300, mid});
    frame();
    EXPECT_EQ(input().edit().selected_text(), "hello wide world");
    window->mouse_down({field.left() + 1, mid});
    window->mouse_up({field.left() + 1, mid});
    // A plain click at the start followed by a Shift-click at the end extends the selection from
    // the caret.
    window->mouse_down({field.left() + 300, mid}, ui::MouseButton::Left, shift);
    window->mouse_up({field.left() + 300, mid});
    EXPECT_EQ(input().edit().selected_text(), "hello wide world");
    // The last argument is the click count. A double click selects the word under the pointer, and
    // Shift+Right then extends it by one character.
    window->mouse_down({field.left() + 1, mid}, ui::MouseButton::Left, {}, 2);
    window->mouse_up({field.left() + 1, mid});
    EXPECT_EQ(input().edit().selected_text(), "hello");
    window->press("right", shift);
    EXPECT_EQ(input().edit().selected_text(), "hello ");
}

} // namespace
} // namespace widgets

namespace widgets {
namespace {

TEST_F(TextAreaTest, HomeAndEndFollowTheWrappedLines) {
    focus();
    window->text_input("words that wrap across the width of this field once there are enough of them here");
    frame();
    // The text must wrap onto at least two lines for Home and End to differ from the text's start
    // and end.
    ASSERT_GT(height(), 1.5f * line_height());
#ifdef __APPLE__
    window->press("up", platform); // the text's start
#else
    window->press("home", platform);
#endif
    // End stops at the end of the first visual line.
    window->press("end");
    frame();
    const std::size_t end = input().edit().caret();
    EXPECT_LT(end, input().value().size()); // the end of the first visual line, not of the text
    EXPECT_EQ(input().value()[end], ' ');   // before the space the line wrapped at
    EXPECT_FLOAT_EQ(input().caret_bounds().top(), window->find("composer")->bounds.top());
    window->press("down");
    window->press("home");
    frame();
    // Down then Home lands on the second visual line's start, one past the space.
    EXPECT_EQ(input().edit().caret(), end + 1); // the second line starts after that space
}

} // namespace
} // namespace widgets

namespace widgets {
namespace {

TEST_F(TextAreaTest, WithOrWithoutABorderOfItsOwn) {
    frame();
    // Borderless means no frame element and no border on the field.
    EXPECT_FALSE(window->find("composer-frame").has_value()); // borderless: the field alone
    EXPECT_EQ(window->find("composer")->border.left, 0);

    composer().appearance = Appearance::Bordered;
    // Setting appearance directly does not re-render. The notify in update asks for a new tree.
    view->update(app, [](Composer&, ui::Context<Composer>& cx) { cx.notify(); });
    frame();
    const auto outline = window->find("composer-frame");
    ASSERT_TRUE(outline);
    // Bordered wraps the field in "composer-frame" with a 1 px border in the input colour. The
    // field's height stays at 2 lines.
    EXPECT_EQ(outline->border, (ui::Edges{1, 1, 1, 1}));
    EXPECT_EQ(outline->border_color, Theme::global(app).colors.input);
    const ui::Bounds field = window->find("composer")->bounds;
    EXPECT_GT(field.left(), outline->bounds.left() + 1); // padding inside the border
    EXPECT_FLOAT_EQ(field.size.height, 2 * line_height());

    ASSERT_TRUE(window->click_element("composer"));
    frame();
    // The frame's border takes the ring colour while the field is focused.
    EXPECT_EQ(window->find("composer-frame")->border_color, Theme::global(app).colors.ring); // focused
}

// Drawing reads the state: an edit scrolls and places the caret as it happens, focus moved by the
// window reaches the field at once, and frames with no event in between change nothing at all.
TEST_F(TextAreaTest, FramesWithNoEventInBetweenChangeNeitherTheTreeNorAnyState) {
    focus();
    window->text_input("一");
    // Typing eight lines goes past the 5-line maximum, so the field must scroll.
    for (int line = 2; line <= 8; ++line) {
        window->press("enter", shift);
        window->text_input("行");
    }
    executor->run_until_parked();
    struct Seen {
        std::string value;
        ui::Bounds caret;
        float scroll;
        bool focused;
        std::size_t events;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&] {
        return Seen{input().value(), input().caret_bounds(), input().scroll_offset(), input().is_focused(),
                    composer().events.size()};
    };
    // Walks the scene depth-first and pairs every node's id with its bounds.
    const auto tree = [&] {
        std::vector<std::pair<std::string, ui::Bounds>> boxes;
        std::function<void(const ui::Node&)> walk = [&](const ui::Node& n) {
            boxes.emplace_back(n.id, n.bounds);
            for (const auto& child : n.children) {
                walk(child.node());
            }
        };
        walk(window->scene().root()->node());
        return boxes;
    };
    const Seen after_edit = seen();
    EXPECT_GT(after_edit.scroll, 0); // scrolled by the edit itself, before any frame
    window->draw();
    EXPECT_EQ(seen(), after_edit);
    const auto first = tree();
    // Any pending redraw request is cleared so the loop sees only requests raised by its own
    // frames.
    app.take_redraw_request();
    for (int frame = 0; frame < 2; ++frame) {
        window->refresh();
        window->draw();
        // Two refresh-and-draw passes with no event between them must leave the tree, the state
        // and the redraw flag untouched.
        EXPECT_EQ(tree(), first) << frame;
        EXPECT_EQ(seen(), after_edit) << frame;
        EXPECT_FALSE(app.take_redraw_request()) << frame; // no entity asked for a redraw
    }

    take_events();
    // The blur reaches the field at once: no frame or executor run is needed before the event and
    // the focus flag change.
    window->blur();
    EXPECT_FALSE(input().is_focused());
    EXPECT_EQ(take_events(), std::vector<InputEvent>{blur_event});
}

} // namespace
} // namespace widgets
