// Layout cases with the boxes a browser's flexbox gives for the same markup (box-sizing: border-box,
// a plain div as display: block), except for the differences layout.hpp lists: borders take no room.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/elements/scene.hpp"

namespace {

// Checks the flex layout by drawing trees into a Scene and looking up each expected box by id with
// Scene::find, then covers scroll offsets and hit testing. Each Case pairs a lazily built tree
// with the boxes a browser gives for the same markup at the case's viewport. Scroll offsets live
// either in a ScrollHandle bound with track_scroll or, without one, in the scene's layout state
// keyed by the element's id. That keyed offset lasts only while the element is drawn in
// consecutive frames. A requested scroll_to_bottom takes effect at the next draw.
struct Box {
    std::string id;
    float x, y, w, h;
};

struct Case {
    std::string name;
    std::function<ui::Element()> tree;
    std::vector<Box> boxes;
    // Used unless a case gives its own viewport, as the min-width case does with 640x480.
    ui::Size viewport{1060, 720};
};

// The id is what Scene::find looks the box up by.
ui::Div box(const char* id) {
    return ui::div().id(id);
}

// Each tree is built by a lambda, so every run of the test draws a freshly built Element.
std::vector<Case> cases() {
    return {
        {"row fixed widths with gap stretch to the row's height",
         [] {
             // b starts at 50 + gap 10 = 60; with no heights given, both stretch to the row's 100.
             return ui::div()
                 .flex()
                 .gap(10)
                 .w(300)
                 .h(100)
                 .child(box("a").w(50))
                 .child(box("b").w(70))
                 .into_element();
         },
         {{"a", 0, 0, 50, 100}, {"b", 60, 0, 70, 100}}},
        {"padding is inside the width and the border takes no room",
         [] { return ui::div().w(384).p(32).border(1).child(box("in").h(10)).into_element(); },
         {{"in", 32, 32, 320, 10}}},
        {"grow takes the remaining width",
         [] {
             // b grows into 300 - 50 = 250.
             return ui::div()
                 .flex()
                 .w(300)
                 .h(10)
                 .child(box("a").w(50))
                 .child(box("b").flex_1())
                 .into_element();
         },
         {{"a", 0, 0, 50, 10}, {"b", 50, 0, 250, 10}}},
        {"two equal items shrink equally",
         [] {
             // 160 wanted in 100: the 60 over is taken 30 from each equal base, leaving 50 and 50.
             return ui::div().flex().w(100).h(10).child(box("a").w(80)).child(box("b").w(80)).into_element();
         },
         {{"a", 0, 0, 50, 10}, {"b", 50, 0, 50, 10}}},
        {"no-shrink keeps its width",
         [] {
             // a keeps 80, so b alone absorbs the 60 over: 80 - 60 = 20.
             return ui::div()
                 .flex()
                 .w(100)
                 .h(10)
                 .child(box("a").w(80).flex_shrink_0())
                 .child(box("b").w(80))
                 .into_element();
         },
         {{"a", 0, 0, 80, 10}, {"b", 80, 0, 20, 10}}},
        {"centred on both axes",
         [] {
             // x = (200 - 40) / 2 = 80 and y = (100 - 20) / 2 = 40.
             return ui::div()
                 .flex()
                 .items_center()
                 .justify_center()
                 .w(200)
                 .h(100)
                 .child(box("c").w(40).h(20))
                 .into_element();
         },
         {{"c", 80, 40, 40, 20}}},
        {"pushed to the end on both axes",
         [] {
             // x = 200 - 40 = 160 and y = 100 - 20 = 80.
             return ui::div()
                 .flex()
                 .items_end()
                 .justify_end()
                 .w(200)
                 .h(100)
                 .child(box("c").w(40).h(20))
                 .into_element();
         },
         {{"c", 160, 80, 40, 20}}},
        {"space between",
         [] {
             // Free space 200 - 60 = 140 goes into two gaps of 70: b at 20 + 70 = 90 and c at 180.
             return ui::div()
                 .flex()
                 .justify_between()
                 .w(200)
                 .h(10)
                 .child(box("a").w(20))
                 .child(box("b").w(20))
                 .child(box("c").w(20))
                 .into_element();
         },
         {{"a", 0, 0, 20, 10}, {"b", 90, 0, 20, 10}, {"c", 180, 0, 20, 10}}},
        {"column with gap, a grown child and stretched widths",
         [] {
             // b starts after a's 50 and the gap of 10, at 60, and grows to 300 - 50 - 10 = 240;
             // widths stretch to 120.
             return ui::div()
                 .flex()
                 .flex_col()
                 .gap(10)
                 .w(120)
                 .h(300)
                 .child(box("a").h(50))
                 .child(box("b").flex_1())
                 .into_element();
         },
         {{"a", 0, 0, 120, 50}, {"b", 0, 60, 120, 240}}},
        {"column centred cross axis keeps the child's width",
         [] {
             // Centred across the column: (96 - 40) / 2 = 28.
             return ui::div()
                 .flex()
                 .flex_col()
                 .items_center()
                 .w(96)
                 .h(100)
                 .child(box("c").size(40))
                 .into_element();
         },
         {{"c", 28, 0, 40, 40}}},
        {"fractions of the parent's content box",
         [] {
             // The content box is 320 - 2 × 10 = 300 wide and starts at x 10, so half is 150 and
             // full is 300 before shrinking.
             return ui::div()
                 .flex()
                 .w(320)
                 .px(10)
                 .h(10)
                 .child(box("half").w_frac(0.5))
                 .child(box("full").w_full())
                 .into_element();
         },
         // 150 + 300 = 450 > 300: both shrink in proportion to their bases (150 and 300).
         {{"half", 10, 0, 100, 10}, {"full", 110, 0, 200, 10}}},
        {"margins on all sides",
         [] { return ui::div().w(500).child(box("m").m(16).h(40)).into_element(); },
         {{"m", 16, 16, 468, 40}}},
        {"rail, column and main column of a workspace",
         [] {
             // rail 96 + contacts 224 = 320, so main gets 1060 - 320 = 740. The header is 16 + 40
             // + 16 = 72 high, with border_b adding nothing. title sits at 320 + 24 = 344 and is
             // 740 - 48 = 692 wide, and timeline fills 720 - 72 = 648.
             return ui::div()
                 .id("ws")
                 .flex()
                 .size_full()
                 .child(box("rail").flex().flex_col().w(96).flex_shrink_0().border_r(1))
                 .child(box("contacts").w(224).flex_shrink_0())
                 .child(box("main")
                            .flex()
                            .flex_col()
                            .flex_1()
                            .min_w_0()
                            .min_h_0()
                            .child(box("header").px(24).py(16).border_b(1).child(box("title").h(40)))
                            .child(box("timeline").flex_1().min_h_0()))
                 .into_element();
         },
         {{"ws", 0, 0, 1060, 720},
          {"rail", 0, 0, 96, 720},
          {"contacts", 96, 0, 224, 720},
          {"main", 320, 0, 740, 720},
          {"header", 320, 0, 740, 72},
          {"title", 344, 16, 692, 40},
          {"timeline", 320, 72, 740, 648}}},
        {"max width as a fraction caps a wide child",
         [] {
             // The 1000-wide child would widen the bubble, but the cap holds it at 0.78 × 500 =
             // 390; its height is the child's 5.
             return ui::div()
                 .flex()
                 .w(500)
                 .child(box("bubble").max_w_frac(0.78).px(16).child(box("wide").w(1000).h(5)))
                 .into_element();
         },
         {{"bubble", 0, 0, 390, 5}}},
        {"a min-height-0 column child shrinks below its content",
         [] {
             // Without an automatic minimum the list shrinks from its content's 400 to the
             // column's 100.
             return ui::div()
                 .flex()
                 .flex_col()
                 .h(100)
                 .w(50)
                 .child(box("list").min_h_0().child(box("tall").h(400)))
                 .into_element();
         },
         {{"list", 0, 0, 50, 100}}},
        {"an automatic minimum keeps a column child at its content height",
         [] {
             // The automatic minimum keeps the list at 400 even though the column is only 100
             // high.
             return ui::div()
                 .flex()
                 .flex_col()
                 .h(100)
                 .w(50)
                 .child(box("list").child(box("tall").h(400)))
                 .into_element();
         },
         {{"list", 0, 0, 50, 400}}},
        {"max width wins over grow",
         [] {
             // g is frozen at its max of 100, and the remaining 200 goes to h.
             return ui::div()
                 .flex()
                 .w(300)
                 .h(5)
                 .child(box("g").flex_1().max_w(100))
                 .child(box("h").flex_1())
                 .into_element();
         },
         {{"g", 0, 0, 100, 5}, {"h", 100, 0, 200, 5}}},
        {"the app's rail and contact column keep their inner widths",
         [] {
             // border_r takes no room, so rail-in is 96 - 2 × 8 = 80 wide at x 8. col starts at
             // 96, so col-in is at 96 + 12 = 108, y 12, and 224 - 24 = 200 wide.
             return ui::div()
                 .flex()
                 .h(100)
                 .child(box("rail").flex().flex_col().w(96).px(8).border_r(1).child(box("rail-in").h(10)))
                 .child(box("col").flex().flex_col().w(224).p(12).border_r(1).child(box("col-in").h(10)))
                 .into_element();
         },
         {{"rail-in", 8, 0, 80, 10}, {"col-in", 108, 12, 200, 10}}},
        {"a fraction of an automatic height counts as automatic",
         [] {
             // col's height comes from a alone, 60, since f's fraction of an automatic height
             // counts as automatic and comes out 0. That puts after at 60, and all widths stretch
             // to the 1060 viewport.
             return ui::div()
                 .flex_col()
                 .child(box("col").flex_col().child(box("a").h(60)).child(box("f").h_frac(1)))
                 .child(box("after").h(10))
                 .into_element();
         },
         {{"col", 0, 0, 1060, 60}, {"a", 0, 0, 1060, 60}, {"f", 0, 60, 1060, 0}, {"after", 0, 60, 1060, 10}}},
        {"a fraction of a stretched or flexed height resolves",
         [] {
             // row's height is tall's 40, so grown gets 200 - 40 = 160 and half gets 80. stretched
             // takes row's 40, so quarter is 10 high at y 160.
             return ui::div()
                 .flex_col()
                 .h(200)
                 .child(box("grown").flex_1().child(box("half").h_frac(0.5)))
                 .child(box("row")
                            .flex_row()
                            .child(box("tall").h(40))
                            .child(box("stretched").w(10).child(box("quarter").h_frac(0.25))))
                 .into_element();
         },
         {{"grown", 0, 0, 1060, 160}, {"half", 0, 0, 1060, 80}, {"quarter", 0, 160, 10, 10}}},
        {"a flex base size is never below the padding",
         [] {
             // a's base is its padding of 6 and b's is 0. The free 1060 - 6 = 1054 splits 527
             // each, so a is 6 + 527 = 533 and b is 527.
             return ui::div()
                 .flex_row()
                 .child(box("a").pl(6).flex_1())
                 .child(box("b").flex_1())
                 .into_element();
         },
         {{"a", 0, 0, 533, 0}, {"b", 533, 0, 527, 0}}},
        {"a specified height is never below the padding",
         [] { return box("r").pt(20).h(10).into_element(); },
         {{"r", 0, 0, 1060, 20}}},
        {"shrinking is in proportion to the inner base sizes",
         [] {
             // 460 wanted in 265 leaves 195 to take. a's inner base is 230 - 4 = 226, so a loses
             // 195 × 226 / 456 ≈ 96.645 and ends near 133.355.
             return ui::div()
                 .flex_row()
                 .w(265)
                 .child(box("a").pl(4).w(230))
                 .child(box("b").w(230))
                 .into_element();
         },
         // 195 px taken in the ratio 226 : 230.
         {{"a", 0, 0, 133.355f, 0}, {"b", 133.355f, 0, 131.645f, 0}}},
        {"a fraction basis in an automatic-height column is the content's size",
         [] { return ui::div().flex_col().child(box("c").h(100).flex_1()).into_element(); },
         {{"c", 0, 0, 1060, 0}}},
        {"min width clamps the hypothetical size, not the content base size",
         [] { return ui::div().flex_row().child(box("g").min_w(80).flex_grow(0.5)).into_element(); },
         {{"g", 0, 0, 320, 0}},
         {640, 480}},
        {"a content-sized row counts its items' flex basis",
         [] {
             // The inner item's flex basis of 150, not its width of 320, sizes the content-sized
             // row.
             return ui::div()
                 .flex_row()
                 .child(box("row").flex_row().child(box("in").w(320).flex_basis(150)))
                 .into_element();
         },
         {{"row", 0, 0, 150, 0}, {"in", 0, 0, 150, 0}}},
        {"root fractions are of the whole viewport",
         [] { return box("r").mt(16).ml(10).w_frac(0.5).h_frac(0.4f).into_element(); },
         {{"r", 10, 16, 530, 288}}},
        {"block children keep their heights, at the start, without a flex basis or gap",
         [] {
             // Without flex() this is a block: flex_1, min_h_0, gap and self_center have no
             // effect. b overflows the 100 at its own 200, and c starts at 30 + 200 = 230.
             return ui::div()
                 .h(100)
                 .gap(7)
                 .child(box("a").flex_1().h(30))
                 .child(box("b").min_h_0().h(200))
                 .child(box("c").w(50).h(5).self_center())
                 .into_element();
         },
         {{"a", 0, 0, 1060, 30}, {"b", 0, 30, 1060, 200}, {"c", 0, 230, 50, 5}}},
        {"a column's fixed children before and after one that grows keep their margins and alignment",
         [] {
             // The content box is 80 × 180 starting at (10, 10), and a's margins put it at (12,
             // 14), 76 wide. b comes after 4 + 30 + 4 + gap 8, at y 56, and is pushed right to 10
             // + 80 - 40 = 50. Fixed room is 38 + 0 + 20 + 3 gaps of 8 = 82, so c grows to 180 -
             // 82 = 98 from y 64. d lands at 64 + 98 + 8 = 170 and is centred at 10 + (80 - 30) /
             // 2 = 35.
             return ui::div()
                 .flex()
                 .flex_col()
                 .gap(8)
                 .w(100)
                 .h(200)
                 .p(10)
                 .child(box("a").h(30).flex_shrink_0().my(4).mx(2))
                 .child(box("b").w(40).flex_none().self_end())
                 .child(box("c").flex_1())
                 .child(box("d").h(20).w(30).flex_shrink_0().self_center())
                 .into_element();
         },
         {{"a", 12, 14, 76, 30}, {"b", 50, 56, 40, 0}, {"c", 10, 64, 80, 98}, {"d", 35, 170, 30, 20}}},
    };
}

// Every expected box of every case is checked, with the case's name in the trace.
TEST(Layout, BoxesMatchCss) {
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A fresh scene per case keeps scroll offsets and kept heights from carrying over between
        // cases.
        ui::Scene scene(c.viewport);
        scene.draw(c.tree());
        for (auto& b : c.boxes) {
            auto info = scene.find(b.id);
            // An ASSERT here returns from the whole test, so later cases are not checked either.
            ASSERT_TRUE(info) << "no element " << b.id;
            const ui::Bounds& got = info->bounds;
            // Browsers round to hundredths; whole-pixel cases come out exact.
            auto near = [](float a, float e) { return std::abs(a - e) < 0.01f; };
            // All four edges are compared in one expectation so that the message prints the whole
            // got and expected box.
            EXPECT_TRUE(near(got.origin.x, b.x) && near(got.origin.y, b.y) && near(got.size.width, b.w) &&
                        near(got.size.height, b.h))
                << b.id << " at " << got.origin.x << "," << got.origin.y << " " << got.size.width << "x"
                << got.size.height << ", expected " << b.x << "," << b.y << " " << b.w << "x" << b.h;
        }
    }
}

// Compares a flex_1 holder of one unbreakable word with and without min_w_0 in the same scene.
TEST(Layout, MinWidthZeroLetsAChildShrinkBelowItsText) {
    const std::string word(60, 'w');
    auto tree = [&](bool min_zero) {
        return ui::div()
            .flex()
            .w(100)
            .child(box("holder")
                       .flex_1()
                       .when(min_zero, [](ui::Div d) { return d.min_w_0(); })
                       .child(ui::text(word)))
            .into_element();
    };
    ui::Scene scene({400, 300});
    scene.draw(tree(false));
    // The 60-character word cannot break, so the automatic minimum width is wider than the 100
    // parent.
    float automatic = scene.find("holder")->bounds.size.width;
    EXPECT_GT(automatic, 100); // the unbreakable word is its minimum
    scene.draw(tree(true));
    // With min_w_0 the holder takes exactly the parent's 100.
    EXPECT_EQ(scene.find("holder")->bounds.size.width, 100);
}

// A message bubble should hug short text and wrap long text at 78 % of the row.
TEST(Layout, BubbleIsAsWideAsShortTextAndAtMostTheFraction) {
    auto row = [](std::string body, bool own) {
        return ui::div()
            .id("row")
            .flex()
            .w_full()
            .flex_shrink_0()
            .when(own, [](ui::Div d) { return d.justify_end(); })
            .child(ui::div().id("bubble").max_w_frac(0.78).px(16).py(12).rounded(8).child(
                ui::text(std::move(body))));
    };
    ui::Scene scene({600, 400});
    scene.draw(ui::div().w(548).child(row("hi", true)).into_element());
    auto short_bubble = scene.find("bubble")->bounds;
    // A huge max width measures "hi" on one line; the bubble adds its 16 px padding on each side.
    float text_w = scene.text().max_content_width("hi", ui::TextStyle{}, 1e9f);
    EXPECT_FLOAT_EQ(short_bubble.size.width, text_w + 32);
    // justify_end on an own message puts the bubble's right edge at the 548 parent's edge.
    EXPECT_FLOAT_EQ(short_bubble.right(), 548); // own messages sit at the right end

    std::string long_body;
    for (int i = 0; i < 30; ++i)
        long_body += "长文本 wraps ";
    scene.draw(ui::div().w(548).child(row(long_body, false)).into_element());
    auto long_bubble = scene.find("bubble")->bounds;
    // The long body wraps, so the width is the cap, 548 × 0.78.
    EXPECT_FLOAT_EQ(long_bubble.size.width, 548 * 0.78f);
    EXPECT_FLOAT_EQ(long_bubble.left(), 0);
    float line = scene.text().line_height(ui::TextStyle{});
    // py 12 gives 24 of padding, so more than that plus three lines means at least four lines of
    // text.
    EXPECT_GT(long_bubble.size.height, 24 + 3 * line);
}

// A 100 px high list with 10 px padding above and below, whose 50 px rows overflow and scroll.
ui::Element scroll_list(const ui::ScrollHandle& handle, int rows) {
    auto list =
        ui::div().id("list").flex().flex_col().h(100).w(80).overflow_y_scroll().track_scroll(handle).py(10);
    for (int i = 0; i < rows; ++i)
        list = list.child(box(("r" + std::to_string(i)).c_str()).h(50).flex_shrink_0());
    return std::move(list).into_element();
}

TEST(Scroll, ToBottomAtNextLayoutAndOffsetKeptAcrossRedraws) {
    ui::ScrollHandle handle;
    ui::Scene scene({200, 200});
    scene.draw(scroll_list(handle, 5));
    EXPECT_EQ(handle.offset_y(), 0);
    EXPECT_EQ(handle.max_offset_y(), 170); // 10 + 250 + 10 - 100
    handle.scroll_to_bottom();
    EXPECT_EQ(handle.offset_y(), 0); // nothing happens before the next layout
    scene.draw(scroll_list(handle, 6));
    // With 6 rows the bottom is 10 + 300 + 10 - 100 = 220.
    EXPECT_EQ(handle.offset_y(), 220);
    // r5 ends at content y 10 + 300 = 310, minus 220 scrolled, so 90, just above the bottom
    // padding.
    EXPECT_EQ(scene.find("r5")->bounds.bottom(), 90);
    scene.draw(scroll_list(handle, 6));
    EXPECT_EQ(handle.offset_y(), 220); // kept across redraws
    scene.draw(scroll_list(handle, 2));
    // Two rows allow at most 10 + 100 + 10 - 100 = 20.
    EXPECT_EQ(handle.offset_y(), 20); // clamped when the content shrinks
}

// This column has no ScrollHandle, so its offset is kept in the scene under the id "contacts".
TEST(Scroll, OffsetKeptUnderTheElementIdWhileShown) {
    auto tree = [](bool shown) {
        auto root = ui::div();
        if (shown) {
            auto col = ui::div().id("contacts").flex().flex_col().h(100).overflow_y_scroll();
            for (int i = 0; i < 10; ++i)
                col = col.child(box(("p" + std::to_string(i)).c_str()).h(30).flex_shrink_0());
            root = root.child(std::move(col));
        }
        return std::move(root).into_element();
    };
    ui::Scene scene({200, 200});
    scene.draw(tree(true));
    // at() finds the entry the first draw made; setting the offset there stands in for a scroll.
    scene.layout_state().scroll_by_id.at("contacts").state->offset_y = 45;
    scene.draw(tree(true));
    EXPECT_EQ(scene.find("contacts")->scroll_offset, 45);
    // p2 starts at 2 × 30 = 60 in the content and shows 45 higher.
    EXPECT_EQ(scene.find("p2")->bounds.top(), 60 - 45);
    // A frame without the column drops its kept offset.
    scene.draw(tree(false));
    scene.draw(tree(true));
    EXPECT_EQ(scene.find("contacts")->scroll_offset, 0); // a column that was gone starts at the top
}

// hit_path lists the boxes under a point from the root inward, skipping rows clipped out of the
// list.
TEST(HitTest, ThroughNestedBoxesAndScrollOffsets) {
    ui::ScrollHandle handle;
    ui::Scene scene({200, 200});
    auto tree = [&] {
        return ui::div()
            .id("root")
            .size_full()
            .p(20)
            .child(ui::div().id("outer").p(10).child(scroll_list(handle, 5)))
            .into_element();
    };
    scene.draw(tree());
    auto ids = [&](ui::Point p) {
        std::vector<std::string> out;
        for (auto* n : scene.hit_path(p))
            out.push_back(n->id);
        return out;
    };
    // The list starts at (30, 30); its first row at y 40.
    EXPECT_EQ(ids({35, 45}), (std::vector<std::string>{"root", "outer", "list", "r0"}));
    // The change of offset takes effect at the next draw.
    handle.set_offset_y(60);
    scene.draw(tree());
    // With offset 60, y 45 is content y 15 + 60 = 75, inside r1 (60 to 110).
    EXPECT_EQ(ids({35, 45}), (std::vector<std::string>{"root", "outer", "list", "r1"}));
    // Rows scrolled out of the list are clipped: above the list nothing of it is hit.
    EXPECT_EQ(ids({35, 25}), (std::vector<std::string>{"root", "outer"}));
    // (5, 5) lies in root's 20 px padding, outside outer.
    EXPECT_EQ(ids({5, 5}), (std::vector<std::string>{"root"}));
}

} // namespace
