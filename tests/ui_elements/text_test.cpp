// Text measured and shaped with real fonts through Pango.

#include <string>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "ui/elements/scene.hpp"
#include "ui/elements/text.hpp"

namespace {

// Builds a style that differs from the default only in size; the tests pass no size except where
// they need 12 or 14.
ui::TextStyle style(float size = 16) {
    ui::TextStyle s;
    s.size = size;
    return s;
}

// The byte offsets at which each line of a shaped layout starts.
std::vector<int> line_starts(const ui::TextLayout& layout) {
    std::vector<int> starts;
    // Walks Pango's read-only line list for the shaped layout; start_index is a byte offset into
    // the UTF-8 text, not a character count.
    for (GSList* l = pango_layout_get_lines_readonly(layout.pango()); l; l = l->next)
        starts.push_back(static_cast<PangoLayoutLine*>(l->data)->start_index);
    return starts;
}

// Forty copies of one ideograph at width 200 must wrap onto at least three lines, stay within 200,
// and fill each line to within one glyph of the width.
TEST(Text, ChineseWrapsBetweenIdeographsAtTheWidth) {
    ui::TextSystem ts;
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "汉";
    auto layout = ts.shape(body, style(), 200);
    EXPECT_GE(layout.line_count(), 3);
    EXPECT_LE(layout.size().width, 200);
    // Every line but the last is full: ideographs break anywhere.
    float glyph = ts.max_content_width("汉", style(), 1e9f);
    EXPECT_GT(layout.size().width, 200 - glyph);
    // The height reported without shaping must match the height of the layout shaped at the same
    // width.
    EXPECT_FLOAT_EQ(ts.height_for_width(body, style(), 200), layout.size().height);
}

TEST(Text, MixedTextBreaksAtSpacesAndIdeographsNotInsideWords) {
    ui::TextSystem ts;
    const std::string body = "alpha beta gamma 你好世界欢迎光临 delta epsilon";
    // At width 90 this text wraps onto more than two lines, so several line starts are checked
    // below.
    auto layout = ts.shape(body, style(), 90);
    ASSERT_GT(layout.line_count(), 2);
    for (int start : line_starts(layout)) {
        if (start == 0)
            continue;
        // Reading the byte before start is valid because offset 0 was skipped; a byte of 0x80 or
        // more belongs to a multi-byte UTF-8 character, which here means the Chinese run.
        unsigned char before = static_cast<unsigned char>(body[static_cast<std::size_t>(start) - 1]);
        unsigned char at = static_cast<unsigned char>(body[static_cast<std::size_t>(start)]);
        // A line starts after a space, or next to an ideograph (a multi-byte character).
        EXPECT_TRUE(before == ' ' || before >= 0x80 || at >= 0x80)
            << "line starts inside a word at " << start;
    }
}

TEST(Text, EachLineFeedStartsANewLine) {
    ui::TextSystem ts;
    float line = ts.line_height(style());
    // Two Chinese lines, an empty line between the two consecutive line feeds, then "four": four
    // line heights in all.
    EXPECT_FLOAT_EQ(ts.height_for_width("第一行\n第二行\n\nfour", style(), 500), 4 * line);
    EXPECT_EQ(ts.shape("a\nb", style(), 500).line_count(), 2);
    // One-line text shows line feeds as spaces.
    ui::TextStyle one = style();
    one.white_space = ui::WhiteSpace::NoWrap;
    EXPECT_FLOAT_EQ(ts.height_for_width("a\nb", one, 500), line);
}

TEST(Text, MeasuringAtTheCapAnswersBothQuestions) {
    ui::TextSystem ts;
    const std::string body = "一段不太长的文字 with Latin";
    // The natural width of the text, with a cap that never forces a wrap.
    float exact = ts.max_content_width(body, style(14), 1e9f);
    // Capping at exactly the natural width must not wrap, so the result is unchanged.
    EXPECT_FLOAT_EQ(ts.max_content_width(body, style(14), exact), exact);
    // Longer text measured at the same cap cannot come out narrower than the cap.
    EXPECT_GE(ts.max_content_width(body + " more", style(14), exact), exact);
    // The narrowest width the text can break to is below its natural width, since it has spaces
    // and ideographs to break at.
    EXPECT_LT(ts.min_content_width(body, style(14)), exact);
    EXPECT_FLOAT_EQ(ts.height_for_width(body, style(14), exact), ts.line_height(style(14)));
    // Empty text measures zero in both width and height.
    EXPECT_EQ(ts.max_content_width("", style(), 100), 0);
    EXPECT_EQ(ts.height_for_width("", style(), 100), 0);
}

TEST(Text, TruncationCutsOneLineWithAnEllipsis) {
    // The outer div is 120 wide inside a 300 by 100 scene, so the truncated child takes exactly
    // that width.
    ui::Scene scene({300, 100});
    const std::string name = "一个非常非常长的联系人名字 that goes on and on";
    scene.draw(ui::div()
                   .w(120)
                   .child(ui::div().id("name").truncate().text_size(12).child(ui::text(name)))
                   .into_element());
    auto info = scene.find("name");
    ASSERT_TRUE(info);
    // The style the truncated element is expected to use: size 12, no wrapping, ellipsis on
    // overflow; layouts and heights made with it are compared against the drawn element.
    ui::TextStyle s = style(12);
    s.white_space = ui::WhiteSpace::NoWrap;
    s.overflow = ui::TextOverflow::Ellipsis;
    EXPECT_EQ(info->bounds.size.width, 120);
    EXPECT_FLOAT_EQ(info->bounds.size.height, scene.text().line_height(s));
    auto layout = scene.text().layout_for_paint(name, s, 120);
    EXPECT_TRUE(pango_layout_is_ellipsized(layout->pango()));
    EXPECT_EQ(layout->line_count(), 1);
    EXPECT_LE(layout->size().width, 120);
    // A name that fits is not cut.
    EXPECT_FALSE(pango_layout_is_ellipsized(scene.text().layout_for_paint("短", s, 120)->pango()));
}

TEST(Text, CaretPositionsAndHitIndices) {
    ui::TextSystem ts;
    // Byte offsets: "a" 0, "b" 1, "中" 2 to 4, "文" 5 to 7, the line feed 8, "c" 9, "d" 10.
    const std::string body = "ab中文\ncd";
    auto layout = ts.shape(body, style(), 300);
    auto start = layout.caret_bounds(0);
    auto after_b = layout.caret_bounds(2);
    auto second_line = layout.caret_bounds(body.find('c'));
    EXPECT_EQ(start.origin.x, 0);
    EXPECT_GT(after_b.origin.x, 0);
    EXPECT_GT(second_line.origin.y, 0);
    EXPECT_EQ(layout.line_of(body.find('c')), 1);
    // Half a pixel past the caret after "b", on the first line, still resolves to index 2.
    EXPECT_EQ(layout.index_at({after_b.origin.x + 0.5f, 2}), 2u);
    // A point far past the end of the first line resolves to the line feed at offset 8, the end of
    // that line.
    EXPECT_EQ(layout.index_at({1000, 2}), body.find('\n'));
    // Within an ideograph the nearer edge wins, never the middle of its bytes.
    auto zhong = layout.caret_bounds(2), wen = layout.caret_bounds(5);
    // A point 80% of the way across "中" is nearer its right edge, so it resolves to 5, not to byte
    // 3 or 4 inside the character.
    EXPECT_EQ(layout.index_at({zhong.origin.x + (wen.origin.x - zhong.origin.x) * 0.8f, 2}), 5u);
}

TEST(Text, PaintedLayoutsAreBoundedWhileMeasurementsStay) {
    ui::TextSystem ts;
    std::size_t before = ts.measured_count();
    // Six hundred distinct strings, each both measured and laid out for painting.
    for (int i = 0; i < 600; ++i) {
        std::string t = "消息 " + std::to_string(i);
        ts.height_for_width(t, style(), 100);
        ts.layout_for_paint(t, style(), 100);
    }
    EXPECT_GE(ts.measured_count(), before + 600);
    // Painted layouts stop at the fixed capacity, while the measurement count grows by at least
    // one per string.
    EXPECT_EQ(ts.painted_count(), ui::TextSystem::painted_capacity);
}

} // namespace
