// The sign-in card as laid out and painted.

#include <cmath>

#include "chat/fixture.hpp"

namespace chat_test {
namespace {

// The node whose children hold the element with this id.
const ui::Node* parent_of(const ui::Node& node, std::string_view id) {
    // Depth-first: a child's id is checked before descending into it, and the first node in that
    // order with a matching direct child is returned; nullptr if none matches.
    for (const ui::Element& child : node.children) {
        if (child->id == id) {
            return &node;
        }
        if (const ui::Node* found = parent_of(child.node(), id)) {
            return found;
        }
    }
    return nullptr;
}

// Compares only red, green and blue, each within 0.02, so antialiasing rounding passes and alpha
// is ignored.
bool near(ui::Color a, std::uint32_t rgb) {
    ui::Color b = ui::rgb(rgb);
    return std::abs(a.r - b.r) < 0.02f && std::abs(a.g - b.g) < 0.02f && std::abs(a.b - b.b) < 0.02f;
}

class LoginViewTest : public ChatTest {
public:
    // Draws first so the bounds reflect the current state, then takes the card as the node that
    // directly holds the "google" button.
    const ui::Node& card() {
        frame();
        const ui::Node* found = parent_of(window->scene().root()->node(), "google");
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // Sets both error fields in one update so a single redraw shows them together.
    void errors(std::optional<std::string> action, std::optional<std::string> sync) {
        update([&](view::Chat& c, auto&) {
            c.action_error = action;
            c.sync_error = sync;
        });
    }
};

TEST_F(LoginViewTest, TheCardIsLaidOutToItsMeasures) {
    const ui::Node& c = card();
    EXPECT_FLOAT_EQ(c.bounds.size.width, 384);
    ASSERT_EQ(c.children.size(), 4u); // badge, title, subtitle, button
    // 530 and 360 are half of the 1060 by 720 window, so the card is centred both ways.
    EXPECT_FLOAT_EQ(c.bounds.left() + c.bounds.size.width / 2, 530);
    EXPECT_FLOAT_EQ(c.bounds.top() + c.bounds.size.height / 2, 360);
    const ui::Bounds badge = c.children[0]->bounds;
    EXPECT_EQ(badge.size, (ui::Size{40, 40}));
    EXPECT_FLOAT_EQ(badge.left() - c.bounds.left(), 32);
    EXPECT_FLOAT_EQ(badge.top() - c.bounds.top(), 32);
    // Every pair of neighbouring children is 20 apart; i is streamed so a failure names the gap.
    for (std::size_t i = 1; i < c.children.size(); ++i) {
        EXPECT_FLOAT_EQ(c.children[i]->bounds.top() - c.children[i - 1]->bounds.bottom(), 20) << i;
    }
    auto button = window->find("google");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->bounds.size, (ui::Size{320, 32}));
    // The bottom padding of 32 matches the badge's offset from the card's left and top.
    EXPECT_FLOAT_EQ(c.bounds.bottom() - button->bounds.bottom(), 32);
    EXPECT_EQ(button->text, "使用 Google 登录…");
    EXPECT_EQ(c.children[1]->text, "talkmere");
    EXPECT_EQ(c.children[2]->text, "登录后可以和 AI 助手对话，或与联系人私聊。");
}

TEST_F(LoginViewTest, TheErrorLineIsChosenByPresence) {
    struct Case {
        std::optional<std::string> action, sync;
        std::optional<std::string> shown;
    };
    // Cases: the action error wins whenever present, even as an empty string (last case); the
    // refresh error shows only when there is no action error.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"登录失败", "刷新失败", "登录失败"},
        {std::nullopt, "刷新失败", "刷新失败"},
        {"", "刷新失败", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown.value_or("(none)"));
        errors(k.action, k.sync);
        const ui::Node& c = card();
        // The error line is a fifth child, placed after the button.
        ASSERT_EQ(c.children.size(), k.shown ? 5u : 4u);
        if (k.shown) {
            const ui::Node& line = c.children[4].node();
            EXPECT_EQ(line.text, *k.shown);
            EXPECT_EQ(line.style().text.color, ui::rgb(0xF87171));
            EXPECT_FLOAT_EQ(line.bounds.top() - c.children[3]->bounds.bottom(), 20);
        }
    }
}

TEST_F(LoginViewTest, ALongErrorWrapsInsideTheCard) {
    // Long runs of ASCII letters with no break points still have to wrap within the card: the line
    // stays at most 320 wide and grows taller than 3 * 14.
    errors(std::string(40, 'x') + std::string(300, 'y') + "很长的错误说明，" + std::string(20, 'z'),
           std::nullopt);
    const ui::Node& c = card();
    EXPECT_FLOAT_EQ(c.bounds.size.width, 384);
    const ui::Bounds line = c.children[4]->bounds;
    EXPECT_LE(line.size.width, 320);
    EXPECT_GT(line.size.height, 3 * 14);
}

TEST_F(LoginViewTest, WhileSigningInTheButtonWaitsAndIgnoresClicks) {
    update([](view::Chat& c, auto&) { c.signing_in = true; });
    frame();
    EXPECT_EQ(window->find("google")->text, "等待登录…");
    // The click is ignored while signing in, so the server sees no request at all.
    window->click_element("google");
    executor->run_until_parked();
    EXPECT_TRUE(targets().empty());
}

TEST_F(LoginViewTest, TheFirstFrameShowsTheProgramsColours) {
    const ui::Node& c = card();
    const ui::Bounds b = c.bounds;
    auto pixel = [&](float x, float y) { return window->scene().pixel({x, y}); };
    // Samples outside the card, inside its fill, and half a pixel in from its top and left edges,
    // where the same border colour is expected.
    EXPECT_TRUE(near(pixel(10, 10), 0x131621));
    EXPECT_TRUE(near(pixel(b.left() + 200, b.top() + 10), 0x1B1F2E));
    EXPECT_TRUE(near(pixel(b.left() + 200, b.top() + 0.5f), 0x30374C));
    EXPECT_TRUE(near(pixel(b.left() + 0.5f, b.top() + 100), 0x30374C));
    // The title's strokes are drawn in the text colour: some pixel inside its box is exactly it.
    const ui::Bounds title = c.children[1]->bounds;
    bool found = false;
    // Scans the title box one pixel at a time, sampling pixel centres, and stops at the first
    // match.
    for (float x = title.left(); x < title.right() && !found; x += 1) {
        for (float y = title.top(); y < title.bottom() && !found; y += 1) {
            found = near(pixel(x + 0.5f, y + 0.5f), 0xE9EDF8);
        }
    }
    EXPECT_TRUE(found);
    const ui::Bounds badge = c.children[0]->bounds;
    EXPECT_TRUE(near(pixel(badge.left() + 3, badge.top() + 20), 0xA3AAFF));
    // Also writes the frame as a PNG into the test temp dir; the write itself must succeed.
    EXPECT_TRUE(window->scene().write_png(std::string(::testing::TempDir()) + "sign-in.png"));
}

} // namespace
} // namespace chat_test
