// Copy, cut and paste through the system clipboard, in a real window on the X display (scripts/test
// starts Xvfb when none is set): SDL's clipboard needs one.

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

struct Field {
    ui::Entity<InputState> input;
    ui::Element render(ui::Window&, ui::Context<Field>&) {
        return ui::div().p(16).child(TextArea(input).id("field")).into_element();
    }
};

#ifdef __APPLE__
constexpr ui::Modifiers platform{.platform = true};
#else
constexpr ui::Modifiers platform{.control = true, .platform = true};
#endif
constexpr ui::Modifiers shift{.shift = true};

TEST(Clipboard, SelectionCopyCutAndPasteThroughTheSystemClipboard) {
    if (!std::getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    ui::App app;
    init(app);
    std::optional<ui::Entity<Field>> view;
    auto opened =
        ui::open_app_window(app,
                            ui::WindowOptions{.bounds = ui::Bounds{{40, 40}, {420, 200}},
                                              .min_size = {},
                                              .title = "clipboard",
                                              .resizable = true},
                            [&](ui::Window& window, ui::App& cx) {
                                view = cx.new_entity<Field>([&](ui::Context<Field>& cx) {
                                    return Field{cx.new_entity<InputState>([&](ui::Context<InputState>& cx) {
                                        return InputState(window, cx).multi_line();
                                    })};
                                });
                                return cx.new_entity<Root>(Root(*view));
                            });
    ASSERT_TRUE(opened) << opened.error();
    ui::Window* window = app.window(*opened);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->is_headless());
    window->draw();
    const InputState& input = view->read(app).input.read(app);

    ASSERT_TRUE(window->click_element("field"));
    window->text_input("复制 this text");
    window->draw();
    // Shift+Home selects back to the line's start; copy puts it on the system clipboard.
    window->press("home", shift);
    window->press("c", platform);
    EXPECT_EQ(ui::read_clipboard(), "复制 this text");
    EXPECT_EQ(input.value(), "复制 this text");

    // Cut takes the selected word out.
    window->press("end");
    window->press("left", {.shift = true, .control = true, .platform = true}); // the last word
    window->press("x", platform);
    EXPECT_EQ(ui::read_clipboard(), "text");
    EXPECT_EQ(input.value(), "复制 this ");

    // Paste what another program put there, over a selection made with the mouse.
    ui::write_clipboard("粘贴\r\n的内容");
    window->draw();
    const ui::Bounds field = window->find("field")->bounds;
    const float y = input.caret_bounds().top() + input.caret_bounds().size.height / 2;
    window->mouse_down({field.left() + 1, y});
    window->mouse_move({field.right() - 2, y}, {}, true);
    window->mouse_up({field.right() - 2, y});
    EXPECT_EQ(input.edit().selected_text(), "复制 this ");
    window->press("v", platform);
    EXPECT_EQ(input.value(), "粘贴\n的内容");
    window->press("z", platform);
    EXPECT_EQ(input.value(), "复制 this ");
}

} // namespace
} // namespace widgets
