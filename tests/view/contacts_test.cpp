// The contacts column: heading, hint or rows, the selection and scrolling.

#include "fixture.hpp"

namespace view::testing {
namespace {

TEST_F(ViewTest, AnEmptyListShowsTheHeadingAndTheHint) {
    // SetUp signs in but adds no peers, so the people page shows an empty list.
    change([](Chat& chat, ui::Context<Chat>&) { chat.page = Page::People; });
    const ui::ElementInfo column = get("contacts");
    EXPECT_EQ(column.texts, (std::vector<std::string>{"联系人", "其他用户登录后会出现在这里。"}));
    // Only the heading and the hint; no rows.
    ASSERT_EQ(column.children.size(), 2u);
    EXPECT_EQ(column.background, theme().colors.sidebar_background);
    EXPECT_EQ(column.border, (ui::Edges{0, 1, 0, 0}));
    EXPECT_EQ(column.border_color, theme().colors.border);
    const ui::Node& heading = *column.children[0];
    EXPECT_EQ(heading.style().text.weight, 600);
    // The column starts after the 96 px rail, and its 12 px padding puts the heading at (108, 12).
    EXPECT_EQ(heading.bounds.origin, (ui::Point{96 + 12, 12}));
    const ui::Node& hint = *column.children[1];
    EXPECT_EQ(hint.style().text.color, theme().colors.muted_foreground);
    EXPECT_EQ(hint.style().text.size, 14);
    // An 8 px gap separates the heading from the hint.
    EXPECT_EQ(hint.bounds.top(), heading.bounds.bottom() + 8);
}

TEST_F(ViewTest, RowsFollowTheListOrderAndTheSelectionFollowsPeerAlone) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.page = Page::People;
        // The peers are deliberately not in id or name order, to show that rows keep the list's
        // order.
        chat.peers = {{"b", "Bob"}, {"a", "Ann"}, {"c", "陈"}};
        chat.peer = "a";
    });
    const ui::ElementInfo column = get("contacts");
    // The first id is empty because the heading has none. Each row's id is "peer-" followed by the
    // peer's id.
    EXPECT_EQ(column.child_ids, (std::vector<std::string>{"", "peer-b", "peer-a", "peer-c"}));
    EXPECT_EQ(column.texts, (std::vector<std::string>{"联系人", "Bob", "Ann", "陈"}));
    const ui::Color selected = theme().derived.ghost_selected;
    // Each row's expected top is the previous element's bottom plus the 8 px gap, starting from
    // the heading.
    float top = column.children[0]->bounds.bottom();
    for (const char* id : {"peer-b", "peer-a", "peer-c"}) {
        SCOPED_TRACE(id);
        const ui::ElementInfo row = get(id);
        // Only the row whose id matches chat.peer takes the selected colour.
        EXPECT_EQ(row.background == selected, std::string_view(id) == "peer-a");
        // As wide as the column's content box, 32 px high, 8 px apart, icon first and at the start.
        EXPECT_EQ(row.bounds, (ui::Bounds{{96 + 12, top + 8}, {200, 32}}));
        top = row.bounds.bottom();
        ASSERT_EQ(row.node->children.size(), 2u);
        EXPECT_EQ(row.node->children[0]->text, widgets::icon_source(widgets::IconName::UserRound));
        EXPECT_EQ(row.node->children[0]->bounds.left(), row.bounds.left() + 12);
        // When the label's own style sets no size, the row's inherited size applies. Either way
        // the label must be 16.
        EXPECT_EQ(row.node->children[1]->style().text.size.value_or(row.text_style.size), 16);
    }

    // A selected contact that dropped out of the list selects no row; none selects none either.
    for (std::optional<std::string> peer :
         {std::optional<std::string>("gone"), std::optional<std::string>()}) {
        // Each pass redraws. Neither an id missing from peers nor an empty optional may leave any
        // row selected.
        change([&](Chat& chat, ui::Context<Chat>&) { chat.peer = peer; });
        for (const char* id : {"peer-b", "peer-a", "peer-c"}) {
            EXPECT_NE(get(id).background, selected) << id;
        }
    }
}

TEST_F(ViewTest, ManyContactsScrollWithTheHeadingAndKeepTheirOffset) {
    change([](Chat& chat, ui::Context<Chat>&) {
        chat.page = Page::People;
        // Forty peers, far taller than the 490 px window.
        for (int i = 0; i < 40; ++i) {
            chat.peers.push_back({"p" + std::to_string(i), "联系人 " + std::to_string(i)});
        }
    });
    // Shrinks the window to 680 × 490, so the column is only 490 px tall.
    window->resize({680, 490}, 1);
    frame();
    ui::ElementInfo column = get("contacts");
    EXPECT_EQ(column.bounds, (ui::Bounds{{96, 0}, {224, 490}}));
    // Each row takes 32 px plus an 8 px gap, so 40 rows need more than 40 × 40 = 1600 px.
    EXPECT_GT(column.content_height, 40 * 40);
    const float heading_top = column.children[0]->bounds.top();

    // The wheel is at (200, 200), which lies inside the contacts column (x from 96 to 320).
    window->scroll_wheel({200, 200}, {0, 300});
    frame();
    column = get("contacts");
    EXPECT_GT(column.scroll_offset, 0);
    // The heading scrolls along with the rows instead of staying pinned.
    EXPECT_LT(column.children[0]->bounds.top(), heading_top);
    const float offset = column.scroll_offset;

    // A fresh tree of the column, drawn after a change elsewhere, keeps the offset.
    change([](Chat& chat, ui::Context<Chat>&) { chat.sync_error = "x"; });
    // Compared exactly: re-laying out the column must not shift the offset at all.
    EXPECT_EQ(get("contacts").scroll_offset, offset);
}

} // namespace
} // namespace view::testing
