// The workspace frame: the rail, the header's title rules, the columns of each page, the error line
// and the rail's buttons.

#include "fixture.hpp"

namespace view::testing {
namespace {

using widgets::IconName;

// One row of the table: the page, selected peer and contact list set on the view, then the header
// icon, title and subtitle expected, and whether the composer shows.
struct PageCase {
    const char* name;
    Page page;
    std::optional<std::string> peer;
    std::vector<api::Person> peers;
    IconName icon;
    std::string title, subtitle;
    bool composer;
};

TEST_F(ViewTest, EachPageHasItsColumnsHeaderAndComposer) {
    // The assistant page ignores any contact chosen earlier. The people page with nobody chosen
    // has no composer. A chosen id missing from the list keeps the composer but uses the page's
    // own title. When two contacts share an id, the first one supplies the title, and an empty
    // name is shown empty.
    const std::vector<PageCase> cases = {
        {"assistant",
         Page::Assistant,
         std::nullopt,
         {},
         IconName::Sparkles,
         "AI 助手",
         "OpenAI · 私人对话",
         true},
        {"assistant, a contact chosen earlier",
         Page::Assistant,
         "a",
         {{"a", "甲"}},
         IconName::Sparkles,
         "AI 助手",
         "OpenAI · 私人对话",
         true},
        {"people, nobody selected",
         Page::People,
         std::nullopt,
         {{"a", "甲"}},
         IconName::MessagesSquare,
         "真人聊天",
         "联系人",
         false},
        {"people, the second selected",
         Page::People,
         "b",
         {{"a", "甲"}, {"b", "乙"}},
         IconName::MessagesSquare,
         "乙",
         "一对一私聊",
         true},
        {"people, the selected contact gone from the list",
         Page::People,
         "z",
         {{"a", "甲"}},
         IconName::MessagesSquare,
         "真人聊天",
         "联系人",
         true},
        {"people, two contacts with one id",
         Page::People,
         "a",
         {{"a", "前一个"}, {"a", "后一个"}},
         IconName::MessagesSquare,
         "前一个",
         "一对一私聊",
         true},
        {"people, an empty name",
         Page::People,
         "a",
         {{"a", ""}},
         IconName::MessagesSquare,
         "",
         "一对一私聊",
         true},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Page, peer and peers are all set in every case, so earlier cases leave nothing behind.
        change([&](Chat& chat, ui::Context<Chat>&) {
            chat.page = c.page;
            chat.peer = c.peer;
            chat.peers = c.peers;
        });
        const bool people = c.page == Page::People;
        // The contacts column exists only on the people page.
        EXPECT_EQ(window->find("contacts").has_value(), people);
        const ui::Color selected = theme().derived.ghost_selected;
        // Exactly one rail button carries the selected colour: the one for the current page.
        EXPECT_EQ(get("assistant").background == selected, !people);
        EXPECT_EQ(get("people").background == selected, people);

        const ui::Node& main = main_column();
        const ui::Node& header = child(main, 0);
        // The header's child 0 holds the icon, whose text is the icon's source. Child 1 holds the
        // title and then the subtitle.
        EXPECT_EQ(child(child(header, 0), 0).text, widgets::icon_source(c.icon));
        EXPECT_EQ(texts(child(header, 1)), (std::vector<std::string>{c.title, c.subtitle}));
        EXPECT_EQ(window->find("send").has_value(), c.composer);
        // Header, timeline, then the composer when a room is current; no error line.
        EXPECT_EQ(main.children.size(), c.composer ? 3u : 2u);
        if (c.composer) {
            // The composer box is main's third child.
            EXPECT_EQ(parent_of(main, "send"), &child(main, 2));
        }
    }
}

TEST_F(ViewTest, RailAndColumnsKeepTheirWidthsAsTheWindowNarrows) {
    // The people page is used so that the contacts column is laid out as well.
    change([](Chat& chat, ui::Context<Chat>&) { chat.page = Page::People; });
    for (float width : {1060.0f, 680.0f}) {
        SCOPED_TRACE(width);
        // At both widths the rail and the contacts column keep their size; only main shrinks.
        window->resize({width, 490}, 1);
        frame();
        // The rail is found as the parent of the assistant button.
        const ui::Node& rail = *parent_of(window->scene().root()->node(), "assistant");
        EXPECT_EQ(rail.bounds, (ui::Bounds{{0, 0}, {96, 490}}));
        EXPECT_EQ(rail.style().background, theme().colors.sidebar_background);
        EXPECT_EQ(rail.style().border, (ui::Edges{0, 1, 0, 0}));
        EXPECT_EQ(rail.style().border_color, theme().colors.border);
        // Badge, the two page buttons under it, and the user name and sign-out at the foot.
        EXPECT_EQ(child(rail, 0).bounds, (ui::Bounds{{28, 16}, {40, 40}}));
        // The 80 px buttons sit 8 px in from each side of the 96 px rail. The first starts 12 px
        // below the badge (16 + 40 + 12 = 68), and the second starts 12 px after the first ends
        // (68 + 32 + 12 = 112).
        EXPECT_EQ(get("assistant").bounds, (ui::Bounds{{8, 68}, {80, 32}}));
        EXPECT_EQ(get("people").bounds, (ui::Bounds{{8, 112}, {80, 32}}));
        // The button is pinned to the foot: a 16 px margin and a 24 px height give a top of 450 at
        // a height of 490.
        EXPECT_EQ(get("logout").bounds, (ui::Bounds{{8, 490 - 16 - 24}, {80, 24}}));
        EXPECT_EQ(get("logout").text, "退出");
        // The rail's child 4 is the user's name from the signed-in session.
        const ui::Node& name = child(rail, 4);
        EXPECT_EQ(name.text, "小明");
        EXPECT_EQ(name.bounds.size.width, 80);
        // The name ends 12 px above the sign-out button, at 438.
        EXPECT_EQ(name.bounds.bottom(), 490 - 16 - 24 - 12);

        const ui::ElementInfo contacts = get("contacts");
        EXPECT_EQ(contacts.bounds, (ui::Bounds{{96, 0}, {224, 490}}));
        const ui::Node& main = main_column();
        // Main takes what is left after 96 + 224 = 320 px: 740 px at a width of 1060 and 360 px at
        // 680.
        EXPECT_EQ(main.bounds, (ui::Bounds{{320, 0}, {width - 320, 490}}));
    }
}

TEST_F(ViewTest, LongNamesStayOnOneLineInsideTheirBoxes) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.page = Page::People;
        chat.peers = {{"a", "甲"}};
        chat.peer = "a";
    });
    const ui::Node& rail = *parent_of(window->scene().root()->node(), "assistant");
    // These one-line heights at normal name lengths are the reference for the long names below.
    const float name_line = child(rail, 4).bounds.size.height;
    const float title_line = first_text(child(child(main_column(), 0), 1))->bounds.size.height;
    const float row_line =
        first_text(window->find("peer-a")->node->children.back().node())->bounds.size.height;

    const std::string longer = "一个非常非常长的名字，长到任何一栏都放不下 with a long Latin tail as well";
    change([&](Chat& chat, ui::Context<Chat>&) {
        // SetUp gave the view a session, so it is changed in place here.
        chat.session->user.name = longer;
        // The contact's name is three times longer again, so it overflows the header title as
        // well.
        chat.peers = {{"a", longer + longer + longer}};
    });
    const ui::Node& name = child(*parent_of(window->scene().root()->node(), "assistant"), 4);
    EXPECT_EQ(name.text, longer);
    // Same height as before: the name stays on one line instead of wrapping, and keeps its 80 px
    // width.
    EXPECT_EQ(name.bounds.size.height, name_line);
    EXPECT_EQ(name.bounds.size.width, 80);

    const ui::Node& main = main_column();
    const ui::Node& title = *first_text(child(child(main, 0), 1));
    EXPECT_EQ(title.text, longer + longer + longer);
    EXPECT_EQ(title.bounds.size.height, title_line);
    // The title ends inside main's 24 px right padding.
    EXPECT_LE(title.bounds.right(), main.bounds.right() - 24);

    const ui::ElementInfo row = get("peer-a");
    const ui::Node& label = *first_text(row.node->children.back().node());
    EXPECT_EQ(label.bounds.size.height, row_line);
    // The label stays inside the row's 12 px right padding, and the row keeps its 32 px height.
    EXPECT_LE(label.bounds.right(), row.bounds.right() - 12);
    EXPECT_EQ(row.bounds.size.height, 32);
}

// One row of the table: the action and refresh errors set on the view, and the line expected, or
// nullopt when no line should show.
struct ErrorCase {
    const char* name;
    std::optional<std::string> action, sync;
    std::optional<std::string> shown;
};

TEST_F(ViewTest, TheErrorLineIsChosenByPresence) {
    // Only presence counts. An action error wins whenever it is set, even when empty, and an empty
    // refresh error still shows a line.
    const std::vector<ErrorCase> cases = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"only the refresh error", std::nullopt, "无法连接服务器", "无法连接服务器"},
        {"both: the action's wins", "发送失败", "无法连接服务器", "发送失败"},
        {"an empty action error still wins", "", "无法连接服务器", ""},
        {"an empty refresh error", std::nullopt, "", ""},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](Chat& chat, ui::Context<Chat>&) {
            chat.action_error = c.action;
            chat.sync_error = c.sync;
        });
        const ui::Node& main = main_column();
        // Header, timeline and composer, plus the error line when one shows.
        ASSERT_EQ(main.children.size(), c.shown ? 4u : 3u);
        const ui::Node& composer = *parent_of(main, "send");
        if (!c.shown) {
            // With no error line, the composer keeps its 16 px gap above the window's bottom.
            EXPECT_EQ(composer.bounds.bottom(), 720 - 16);
            continue;
        }
        const ui::Node& line = child(main, 3);
        EXPECT_EQ(texts(line), std::vector<std::string>{*c.shown});
        EXPECT_EQ(line.style().text.color, ui::rgb(0xF87171));
        EXPECT_EQ(line.style().text.size, 14);
        // Even an empty text takes the line's room at the foot: its bottom padding at least.
        EXPECT_EQ(line.bounds.bottom(), 720);
        EXPECT_GE(line.bounds.size.height, 12);
        // The composer now sits 16 px above the error line instead of above the window's bottom.
        EXPECT_EQ(composer.bounds.bottom(), line.bounds.top() - 16);
    }
}

TEST_F(ViewTest, ALongErrorWrapsWithinTheMainColumn) {
    std::string text;
    // Forty repeats of one sentence, far wider than main.
    for (int i = 0; i < 40; ++i) {
        text += "服务器没有回应，请稍后再试。";
    }
    change([&](Chat& chat, ui::Context<Chat>&) { chat.sync_error = text; });
    const ui::Node& main = main_column();
    // The error line is main's fourth child, after the header, timeline and composer.
    const ui::Node& line = *first_text(child(main, 3));
    EXPECT_EQ(line.text, text);
    // Wrapping keeps the text within main's 24 px right padding.
    EXPECT_LE(line.bounds.right(), main.bounds.right() - 24);
    // Taller than three 14 px lines, so the text wrapped instead of being cut off.
    EXPECT_GT(line.bounds.size.height, 3 * 14);
}

TEST_F(ViewTest, RailButtonsAndContactRowsChangeThePageAndTheContact) {
    change([](Chat& chat, ui::Context<Chat>&) { chat.peers = {{"a", "甲"}, {"b", "乙"}}; });
    // Moving to the people page leaves no contact chosen, so there is no composer yet.
    click("people");
    EXPECT_EQ(state().page, Page::People);
    EXPECT_FALSE(state().peer.has_value());
    EXPECT_TRUE(window->find("contacts").has_value());
    EXPECT_FALSE(window->find("send").has_value());

    // Choosing a contact selects its row, brings in the composer and puts the contact's name in
    // the header.
    click("peer-b");
    EXPECT_EQ(state().peer, "b");
    const ui::Color selected = theme().derived.ghost_selected;
    EXPECT_EQ(get("peer-b").background, selected);
    EXPECT_NE(get("peer-a").background, selected);
    EXPECT_TRUE(window->find("send").has_value());
    EXPECT_EQ(texts(child(child(main_column(), 0), 1)), (std::vector<std::string>{"乙", "一对一私聊"}));

    // Leaving the people page removes the contacts column but keeps the chosen peer.
    click("assistant");
    EXPECT_EQ(state().page, Page::Assistant);
    EXPECT_FALSE(window->find("contacts").has_value());
    // Back on the people page the earlier choice is still selected, and its row may be clicked again.
    click("people");
    EXPECT_EQ(get("peer-b").background, selected);
    click("peer-a");
    // A second click on the row already chosen keeps it chosen rather than clearing it.
    click("peer-a");
    EXPECT_EQ(state().peer, "a");

    // Sign-out reaches the unused port and fails there, yet the session is cleared and the
    // workspace's rail is replaced by the signed-out view.
    click("logout");
    EXPECT_FALSE(state().session.has_value());
    EXPECT_TRUE(window->find("google").has_value());
    EXPECT_FALSE(window->find("assistant").has_value());
}

} // namespace
} // namespace view::testing
