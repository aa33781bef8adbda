// The composer: its box, the send button's label and states, and a send started from it.

#include "fixture.hpp"

namespace view::testing {
namespace {

TEST_F(ViewTest, TheComposerBoxHoldsTheTextAreaAndTheButtonAlignedAtTheBottom) {
    const ui::Node& main = main_column();
    // The composer box is the send button's parent. It sits 16 px in from each side of the main
    // column and 16 px above the bottom of the 720 px window.
    const ui::Node& box = *parent_of(main, "send");
    EXPECT_EQ(box.bounds.left(), main.bounds.left() + 16);
    EXPECT_EQ(box.bounds.right(), main.bounds.right() - 16);
    EXPECT_EQ(box.bounds.bottom(), 720 - 16);
    EXPECT_EQ(box.style().background, theme().colors.sidebar_background);
    EXPECT_EQ(box.style().border, (ui::Edges{1, 1, 1, 1}));
    EXPECT_EQ(box.style().border_color, theme().colors.border);
    EXPECT_EQ(box.style().corner_radius, 8);
    // Child 0 holds the text area. There is 12 px of padding at either end of the box, and the
    // button starts 8 px after the holder ends.
    const ui::Node& holder = child(box, 0);
    const ui::ElementInfo send = get("send");
    EXPECT_EQ(holder.bounds.left(), box.bounds.left() + 12);
    EXPECT_EQ(send.bounds.right(), box.bounds.right() - 12);
    EXPECT_EQ(send.bounds.left(), holder.bounds.right() + 8);
    EXPECT_EQ(send.bounds.size.height, 32);
    ASSERT_EQ(holder.children.size(), 1u);
    const ui::Node& area = holder.children[0].node();
    ASSERT_TRUE(area.extras);
    EXPECT_EQ(area.extras->accessibility_label, "消息");

    // Five lines of text grow the area; the button stays at the bottom. (The new frame replaces the tree.)
    const float one_line = box.bounds.size.height;
    set_text("一\n二\n三\n四\n五");
    const ui::Node& grown = *parent_of(main_column(), "send");
    // One line's height was measured before set_text. Five lines must make the box taller.
    EXPECT_GT(grown.bounds.size.height, one_line);
    // Both the button and the holder end 12 px above the grown box's bottom.
    EXPECT_EQ(get("send").bounds.bottom(), grown.bounds.bottom() - 12);
    EXPECT_EQ(child(grown, 0).bounds.bottom(), grown.bounds.bottom() - 12);
}

// One row of the table: the composer text, whether a send is already in flight, and the label and
// enabled state the button must then show.
struct ButtonCase {
    const char* name;
    std::string text;
    bool sending;
    const char* label;
    bool enabled;
};

TEST_F(ViewTest, TheSendButtonFollowsTheTextAndTheSendInFlight) {
    // Background work is held, so a send started by a click stays pending until run_background is
    // called.
    executor->hold_background(true); // a started send stays in flight
    const std::vector<ButtonCase> cases = {
        {"empty", "", false, "发送", false},
        {"white space only", " \t\n\r\u00A0\u3000", false, "发送", false},
        {"a zero-width space is not white space", "\u200B", false, "发送", true},
        {"text with spaces round it", "  你好  ", false, "发送", true},
        {"a send in flight", "你好", true, "发送中…", false},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own text and sending flag. The end of the loop clears both sending
        // and any error, so no case carries state into the next.
        set_text(c.text);
        change([&](Chat& chat, ui::Context<Chat>&) { chat.sending = c.sending; });
        const ui::ElementInfo send = get("send");
        EXPECT_EQ(send.text, c.label);
        // The button counts as enabled only when it shows the primary background; any other colour
        // means disabled.
        EXPECT_EQ(send.background == theme().colors.button_primary_background, c.enabled);

        // The click is made in every case. Only an enabled button starts a send, and a send
        // already in flight stays in flight.
        click("send");
        EXPECT_EQ(state().sending, c.enabled || c.sending);
        // Exactly one held background task for each started send, and none when the button was
        // disabled.
        EXPECT_EQ(executor->pending_background(), c.enabled ? 1u : 0u);
        if (c.enabled) {
            EXPECT_EQ(get("send").text, "发送中…");
            // The back end cannot be reached: the send fails, its text stays and the button is back.
            executor->run_background();
            // frame drains the foreground work queued by the failure and redraws, so the state and
            // button checked below reflect it.
            frame();
            EXPECT_FALSE(state().sending);
            EXPECT_EQ(state().input.read(app).value(), c.text);
            EXPECT_TRUE(state().action_error.has_value());
            EXPECT_EQ(get("send").text, "发送");
            EXPECT_EQ(get("send").background, theme().colors.button_primary_background);
            // Clears the failure's error so the next case starts without an error line.
            change([](Chat& chat, ui::Context<Chat>&) { chat.action_error.reset(); });
        }
        // Resets sending, including in the in-flight case, where the click changed nothing.
        change([](Chat& chat, ui::Context<Chat>&) { chat.sending = false; });
    }
}

TEST_F(ViewTest, TypingEnablesTheButtonAtOnceAndDeletingDisablesIt) {
    const ui::Node& holder = child(*parent_of(main_column(), "send"), 0);
    const ui::Bounds area = holder.bounds;
    // Clicks inside the area's holder to focus it, so the typing below goes through window input
    // events rather than set_text.
    window->click({area.left() + 10, area.top() + area.size.height / 2});
    frame();
    const ui::Color enabled = theme().colors.button_primary_background;
    // The text starts empty, so the button starts disabled.
    EXPECT_NE(get("send").background, enabled);
    window->text_input("a");
    frame();
    EXPECT_EQ(get("send").background, enabled);
    // Deleting the only character empties the text again, and the next frame disables the button.
    window->press("backspace");
    frame();
    EXPECT_NE(get("send").background, enabled);
}

} // namespace
} // namespace view::testing
