// Pictures of the three pages, written next to the test binary and checked at known pixels.

#include "fixture.hpp"

namespace view::testing {
namespace {

// A point inside a box's padding, clear of its text and of its rounded corners.
ui::Point inside(const ui::Bounds& b) {
    return {b.left() + 6, b.top() + b.size.height / 2};
}

class PicturesTest : public ViewTest {
protected:
    void write(const std::string& name) {
        auto written = window->scene().write_png(std::string(VIEW_PICTURES_DIR) + "/" + name + ".png");
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    }
    ui::Color at(ui::Point p) { return window->scene().pixel(p); }

    // What every page shares: the rail with its badge and border, and the window's background.
    void check_rail(const char* selected, const char* other) {
        const widgets::ThemeColors& c = theme().colors;
        EXPECT_EQ(at({48, 300}), c.sidebar_background);
        EXPECT_EQ(at({95.5f, 300}), c.border);
        EXPECT_EQ(at({34, 24}), c.primary_background); // the badge tile beside its icon
        EXPECT_EQ(at(inside(get(selected).bounds)), theme().derived.ghost_selected);
        EXPECT_EQ(at(inside(get(other).bounds)), c.sidebar_background);
    }
};

TEST_F(PicturesTest, AssistantPage) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.loaded = true;
        chat.messages = {{"1", "me", "帮我写一封邮件"}, {"2", "assistant", "好的，请告诉我\n收件人是谁？"}};
    });
    write("assistant");
    const widgets::ThemeColors& c = theme().colors;
    check_rail("assistant", "people");
    EXPECT_EQ(at({500, 400}), c.background);
    EXPECT_EQ(at(inside(get("message-1").children[0]->bounds)), c.primary_background);
    EXPECT_EQ(at(inside(get("message-2").children[0]->bounds)), c.muted_background);
    EXPECT_EQ(at(inside(parent_of(main_column(), "send")->bounds)), c.sidebar_background);
    EXPECT_EQ(at({120 + 6, 36}), c.primary_background); // the header's badge
    const float line = child(main_column(), 0).bounds.bottom();
    // The header's height follows its text lines, so its 1 px line may fall between pixel rows.
    EXPECT_NE(at({500, line - 0.5f}), c.background);
    EXPECT_EQ(at({500, line - 2.5f}), c.background);
    EXPECT_EQ(at({500, line + 1.5f}), c.background);
}

TEST_F(PicturesTest, PeoplePageWithoutAContact) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.page = Page::People;
        chat.peers = {{"a", "王芳"}, {"b", "李雷"}};
    });
    write("people");
    const widgets::ThemeColors& c = theme().colors;
    check_rail("people", "assistant");
    EXPECT_EQ(at({200, 600}), c.sidebar_background);
    EXPECT_EQ(at({96 + 223.5f, 600}), c.border);
    EXPECT_EQ(at(inside(get("peer-a").bounds)), c.sidebar_background);
    EXPECT_EQ(at({700, 650}), c.background); // no composer
}

TEST_F(PicturesTest, PeoplePageWithAContact) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.page = Page::People;
        chat.peers = {{"a", "王芳"}, {"b", "李雷"}};
        chat.peer = "b";
        chat.loaded = true;
        chat.messages = {{"1", "b", "晚上一起吃饭吗？"}, {"2", "me", "好啊，七点见"}};
    });
    write("people-contact");
    const widgets::ThemeColors& c = theme().colors;
    check_rail("people", "assistant");
    EXPECT_EQ(at(inside(get("peer-b").bounds)), theme().derived.ghost_selected);
    EXPECT_EQ(at(inside(get("peer-a").bounds)), c.sidebar_background);
    EXPECT_EQ(at(inside(get("message-1").children[0]->bounds)), c.muted_background);
    EXPECT_EQ(at(inside(get("message-2").children[0]->bounds)), c.primary_background);
    EXPECT_EQ(at(inside(parent_of(main_column(), "send")->bounds)), c.sidebar_background);
}

} // namespace
} // namespace view::testing
