// The timeline: the empty-list texts in their order, the bubbles' side, colours and widths.

#include "fixture.hpp"

namespace view::testing {
namespace {

// One row of the table: the page, selected peer, loaded flag and messages set on the view, plus
// the text the empty list must show, or nullopt when a message row must show instead.
struct EmptyCase {
    const char* name;
    Page page;
    std::optional<std::string> peer;
    bool loaded;
    std::vector<api::Message> messages;
    std::optional<std::string> shown;
};

TEST_F(ViewTest, TheEmptyListTextIsTheFirstRuleThatHolds) {
    // A single message from another sender; its row id is message-m1.
    const std::vector<api::Message> one = {{"m1", "other", "你好"}};
    // The rules are checked in order. On the people page with nobody selected, that text wins even
    // before loading. Otherwise, not yet loaded gives the loading text, and a fetched but empty
    // list gives a prompt that depends on the page. Any message replaces the text, loaded or not.
    const std::vector<EmptyCase> cases = {
        {"people, nobody selected", Page::People, std::nullopt, true, {}, "选择联系人开始私聊"},
        {"people, nobody selected, not loaded", Page::People, std::nullopt, false, {}, "选择联系人开始私聊"},
        {"assistant before its first fetch", Page::Assistant, std::nullopt, false, {}, "正在加载消息…"},
        {"a contact before its first fetch", Page::People, "a", false, {}, "正在加载消息…"},
        {"assistant fetched and empty", Page::Assistant, std::nullopt, true, {}, "想聊些什么？"},
        {"a contact fetched and empty", Page::People, "a", true, {}, "发送第一条消息"},
        {"one message, not loaded", Page::Assistant, std::nullopt, false, one, std::nullopt},
        {"one message in a contact's room", Page::People, "a", true, one, std::nullopt},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All four fields are set in every case, so nothing is inherited from the case before.
        change([&](Chat& chat, ui::Context<Chat>&) {
            chat.page = c.page;
            chat.peer = c.peer;
            chat.loaded = c.loaded;
            chat.messages = c.messages;
        });
        const ui::ElementInfo list = get("timeline");
        if (!c.shown) {
            // With a message present, the list's only child is that message's row.
            EXPECT_EQ(list.child_ids, std::vector<std::string>{"message-m1"});
            continue;
        }
        // The list holds exactly one text: the chosen one.
        EXPECT_EQ(list.texts, std::vector<std::string>{*c.shown});
        ASSERT_EQ(list.children.size(), 1u);
        // The box fills the list inside its padding and centres the text both ways.
        const ui::Node& box = *list.children[0];
        // The list has 24 px of padding at the sides and 20 px at top and bottom, so the box is 48
        // px narrower and 40 px shorter than the list.
        EXPECT_EQ(box.bounds, (ui::Bounds{{list.bounds.left() + 24, list.bounds.top() + 20},
                                          {list.bounds.size.width - 48, list.bounds.size.height - 40}}));
        EXPECT_EQ(box.style().text.color, theme().colors.muted_foreground);
        const ui::Node& text = *first_text(box);
        // The text's centre must lie within 1 px of the box's centre, both horizontally and
        // vertically.
        EXPECT_NEAR(text.bounds.left() + text.bounds.size.width / 2,
                    box.bounds.left() + box.bounds.size.width / 2, 1);
        EXPECT_NEAR(text.bounds.top() + text.bounds.size.height / 2,
                    box.bounds.top() + box.bounds.size.height / 2, 1);
    }
}

TEST_F(ViewTest, OwnMessagesSitRightInThePrimaryColoursByExactSenderId) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.loaded = true;
        // Senders are matched exactly against the session's "me". "Me" differs only in case and is
        // not own; the empty body from "me" still is.
        chat.messages = {{"1", "me", "我的消息"},
                         {"2", "assistant", "助手的回答"},
                         {"3", "Me", "大小写不同"},
                         {"4", "me", ""}};
    });
    const ui::ElementInfo list = get("timeline");
    EXPECT_EQ(list.child_ids, (std::vector<std::string>{"message-1", "message-2", "message-3", "message-4"}));
    const widgets::ThemeColors& colors = theme().colors;
    for (auto [id, own] :
         {std::pair{"message-1", true}, {"message-2", false}, {"message-3", false}, {"message-4", true}}) {
        SCOPED_TRACE(id);
        const ui::ElementInfo row = get(id);
        // Every row spans the list inside 24 px of padding on each side; only the bubble inside it
        // moves.
        EXPECT_EQ(row.bounds.left(), list.bounds.left() + 24);
        EXPECT_EQ(row.bounds.size.width, list.bounds.size.width - 48);
        ASSERT_EQ(row.children.size(), 1u);
        const ui::Node& bubble = *row.children[0];
        // Own bubbles sit against the row's right edge, and all others against its left edge.
        if (own) {
            EXPECT_EQ(bubble.bounds.right(), row.bounds.right());
        } else {
            EXPECT_EQ(bubble.bounds.left(), row.bounds.left());
        }
        EXPECT_EQ(bubble.style().background, own ? colors.primary_background : colors.muted_background);
        EXPECT_EQ(bubble.style().text.color, own ? colors.primary_foreground : colors.foreground);
        EXPECT_EQ(bubble.style().corner_radius, 8);
    }
    // An empty body leaves only the padding.
    EXPECT_EQ(get("message-4").children[0]->bounds.size.width, 32);
}

TEST_F(ViewTest, BubblesTakeAtMost78PercentOfTheRowAndLineFeedsStartLines) {
    std::string long_body;
    // Twenty repeats with no line feed, long enough to wrap at both widths tested.
    for (int i = 0; i < 20; ++i) {
        long_body += "这是一条很长的消息，没有换行 and some Latin words ";
    }
    change([&](Chat& chat, ui::Context<Chat>&) {
        chat.loaded = true;
        chat.messages = {
            {"short", "me", "好"}, {"long", "other", long_body}, {"lines", "other", "一\n二\n三"}};
    });
    // At a width of 1060 the row is 1060 − 96 − 48 = 916 px wide, so the bubble is about 714 px.
    // At 700 the row is 556 px and the bubble about 434 px.
    for (float width : {1060.0f, 700.0f}) {
        SCOPED_TRACE(width);
        window->resize({width, 720}, 1);
        frame();
        const ui::ElementInfo row = get("message-long");
        EXPECT_EQ(row.bounds.size.width, width - 96 - 48);
        const ui::Node& bubble = *row.children[0];
        EXPECT_NEAR(bubble.bounds.size.width, 0.78f * row.bounds.size.width, 0.5f);
        const ui::Node& text = *first_text(bubble);
        // The text stays inside the bubble's 16 px right padding, with half a pixel of tolerance.
        EXPECT_LE(text.bounds.right(), bubble.bounds.right() - 16 + 0.5f);

        // A short text: the bubble is only as wide as the text with its padding.
        const ui::Node& small = *get("message-short").children[0];
        // One line's height: the short bubble's height minus the 24 px of vertical padding.
        const float line = small.bounds.size.height - 24;
        EXPECT_NEAR(small.bounds.size.width, first_text(small)->bounds.size.width + 32, 0.5f);
        // A one-character bubble stays well below the 78 % cap.
        EXPECT_LT(small.bounds.size.width, 60);
        EXPECT_GT(bubble.bounds.size.height - 24, 3 * line); // the long text wraps
        // Three lines split by line feeds give exactly three line heights, so each line feed
        // starts a new line.
        EXPECT_NEAR(get("message-lines").children[0]->bounds.size.height - 24, 3 * line, 0.5f);
    }
}

} // namespace
} // namespace view::testing
