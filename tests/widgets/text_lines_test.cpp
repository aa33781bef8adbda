/*
 * Tests TextLines, which lays text out with Pango for a font and width, splits it into lines of
 * byte ranges, maps offsets to x positions and back, and paints single lines. Every test calls
 * set_font and set_width before update. Later update calls with edited text should reshape only
 * the lines near the edit, and a TextLines built from scratch serves as the reference for the
 * result. The last tests check that labels shaped through ui::TextSystem and fields laid out by
 * TextLines match: no hyphens at forced breaks, and the same caret x positions.
 */
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "ui/elements/text.hpp"
#include "widgets/text_field/text_boundaries.hpp"
#include "widgets/text_field/text_lines.hpp"

namespace widgets {
namespace {

// The pixel test builds its Pango font description from this family and size, so both renderings
// use the same face.
const TextFont font{"Noto Sans CJK SC", 14, 400};

// Collects each line's start and end byte offsets, so two layouts can be compared with one
// equality check.
std::vector<std::pair<std::size_t, std::size_t>> lines_of(const TextLines& lines) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < lines.line_count(); ++i) {
        out.emplace_back(lines.line(i).start, lines.line(i).end);
    }
    return out;
}

// A new instance that has seen only this text gives the reference layout that incremental updates
// must match.
std::vector<std::pair<std::size_t, std::size_t>> laid_out_afresh(std::string_view text, float width) {
    TextLines fresh;
    fresh.set_font(font);
    fresh.set_width(width);
    fresh.update(text);
    return lines_of(fresh);
}

// Counts bytes whose top two bits are not 10, meaning bytes that are not UTF-8 continuation bytes.
// Each character of valid UTF-8 therefore counts once: a 3-byte ideograph adds 1.
std::size_t characters_in(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// Because 7 mod 6 is 1, (i * 7) % 6 equals i % 6, so the pieces are appended in order and then
// repeat. The loop stops once the count is reached, so the text can overshoot by up to one piece.
// The line-feed piece makes hard breaks and the long word forces breaks inside a word.
std::string mixed_text(std::size_t characters) {
    const char* pieces[] = {"Hello there, how are you doing today? ",
                            "你好，今天过得怎么样？",
                            "emoji 👍🏽 ok ",
                            "数字 12345 和 English words ",
                            "\n",
                            "averyveryverylongwordwithoutanyspaces "};
    std::string out;
    for (std::size_t i = 0; characters_in(out) < characters; ++i) {
        out += pieces[(i * 7) % std::size(pieces)];
    }
    return out;
}

TEST(TextLines, WrapsParagraphsAtTheWidthAndBreaksAtLineFeeds) {
    TextLines lines;
    lines.set_font(font);
    lines.set_width(120);
    // "short" spans 0 to 5 and its line feed is at 5. The empty paragraph sits at 6 with its line
    // feed, and the long paragraph starts at 7.
    lines.update("short\n\nthis line is long enough to wrap twice at least");
    ASSERT_GE(lines.line_count(), 4u);
    EXPECT_EQ(lines.line(0).start, 0u);
    EXPECT_EQ(lines.line(0).end, 5u);
    EXPECT_EQ(lines.line(1).start, 6u); // the empty paragraph
    EXPECT_EQ(lines.line(1).end, 6u);
    EXPECT_EQ(lines.line(2).start, 7u);
    for (std::size_t i = 3; i < lines.line_count(); ++i) {
        // A soft wrap consumes no separator byte, so each wrapped line starts exactly where the
        // previous one ended.
        EXPECT_EQ(lines.line(i).start, lines.line(i - 1).end); // soft wraps
        EXPECT_LE(lines.line_width(i - 1), 120 + lines.line_height());
    }
    EXPECT_GT(lines.line_height(), 14.0f);

    // Empty text still has one line.
    lines.update("");
    EXPECT_EQ(lines.line_count(), 1u);
    lines.update("end\n");
    // A trailing line feed adds an empty last line that starts at the text's end, 4.
    EXPECT_EQ(lines.line_count(), 2u);
    EXPECT_EQ(lines.line(1).start, lines.text().size());
}

TEST(TextLines, EditsGiveTheSameLinesAsLayingOutAfresh) {
    // Narrow lines, and lines longer than the text an edit shapes past the next line start.
    for (const float width : {260.0f, 900.0f}) {
        // The fixed seed makes the 150 edits the same on every run, so a failure can be reproduced
        // from the width and round it reports.
        std::mt19937 random(7);
        std::string text = mixed_text(600);
        TextLines lines;
        lines.set_font(font);
        lines.set_width(width);
        lines.update(text);
        ASSERT_EQ(lines_of(lines), laid_out_afresh(text, width));
        const char* inserts[] = {"x",     " ", "\n", "中文",
                                 "word ", "👍", "",   "long insertion of several words here "};
        for (int round = 0; round < 150; ++round) {
            // The start is snapped to a grapheme boundary and the end is advanced by 0 to 3 whole
            // clusters, so a replacement never splits a character. An end of 0 clusters makes a
            // pure insertion, and the empty insert a pure deletion.
            const std::size_t at = snap_to_grapheme(text, random() % (text.size() + 1));
            std::size_t to = at;
            for (int n = static_cast<int>(random() % 4); n > 0 && to < text.size(); --n) {
                to = next_grapheme(text, to);
            }
            text.replace(at, to - at, inserts[random() % std::size(inserts)]);
            lines.update(text);
            // Comparing after every round catches drift in the incremental state at the edit that
            // caused it, not later.
            ASSERT_EQ(lines_of(lines), laid_out_afresh(text, width))
                << "width " << width << ", round " << round;
        }
    }
}

TEST(TextLines, AnEditShapesOnlyTheLinesAroundIt) {
    // Two thousand characters at width 400 give more than 20 lines, far more than the 4 lines each
    // edit may reshape.
    std::string text = mixed_text(2000);
    TextLines lines;
    lines.set_font(font);
    lines.set_width(400);
    lines.update(text);
    ASSERT_GT(lines.line_count(), 20u);
    // The three offsets are taken from the length before any insert. snap_to_grapheme keeps each
    // insert on a cluster boundary.
    for (std::size_t at : {std::size_t{0}, text.size() / 2, text.size()}) {
        // shaped_lines is a running count, so the difference is the number of lines this one
        // update shaped.
        const std::size_t before = lines.shaped_lines();
        text.insert(snap_to_grapheme(text, at), "a");
        lines.update(text);
        EXPECT_LE(lines.shaped_lines() - before, 4u) << "insert at " << at;
    }
}

TEST(TextLines, CaretPositionsAndHitsAgree) {
    TextLines lines;
    lines.set_font(font);
    lines.set_width(150);
    const std::string text = "mixed 中文 text that wraps onto a second line";
    lines.update(text);
    ASSERT_GE(lines.line_count(), 2u);
    // The walk visits every grapheme boundary, including the text end, where the break below ends
    // it.
    for (std::size_t at = 0; at <= text.size(); at = next_grapheme(text, at)) {
        const std::size_t line = lines.line_of(at);
        // The end of a soft-wrapped line is also the next line's start. As checked below,
        // offset_at on the wrapped line stays before its closing space, so that offset cannot
        // round-trip there.
        const bool wrap_end = line + 1 < lines.line_count() && at == lines.line(line).end;
        if (!wrap_end) {
            EXPECT_EQ(lines.offset_at(line, lines.x_of(at)), at) << at;
        }
        if (at == text.size()) {
            break;
        }
    }
    // An x left of the first line maps to 0, and an x far right of the last line maps to the
    // text's end.
    EXPECT_EQ(lines.offset_at(0, -50), 0u);
    EXPECT_EQ(lines.offset_at(lines.line_count() - 1, 10000), text.size());
    // Past the end of a wrapped line the caret stays on that line, before its closing space.
    EXPECT_LT(lines.offset_at(0, 10000), lines.line(1).start);
}

// A line is painted from a mask of its own: every pixel Pango would draw for it, accents above,
// descenders below and a colour emoji's overhang included, and nothing else.
TEST(TextLines, APaintedLineHasExactlyThePixelsPangoDrawsForIt) {
    const std::string text = "ÅÉgjpqy 你好，“引号” 👍🏽 f/ƒ";
    TextLines lines;
    lines.set_font(font);
    // A width of -1 turns wrapping off, so the whole sample stays on one line.
    lines.set_width(-1);
    lines.update(text);
    ASSERT_EQ(lines.line_count(), 1u);

    PangoContext* context = ui::new_text_context();
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, desc, nullptr);
    const double ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    // The line's top such that its baseline falls on a whole pixel, where the mask is placed.
    const double top = std::ceil(ascent) - ascent + 10;

    // Both canvases are 400 by 60 ARGB32 surfaces, which cairo creates fully transparent, so any
    // non-zero pixel is ink.
    const auto canvas = [] { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 60); };
    cairo_surface_t* painted = canvas();
    cairo_t* cr = cairo_create(painted);
    lines.paint_line(cr, 0, 20, static_cast<float>(top), ui::rgb(0x000000));
    cairo_destroy(cr);

    cairo_surface_t* drawn = canvas();
    cr = cairo_create(drawn);
    PangoLayout* layout = ui::new_text_layout(context);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    cairo_set_source_rgb(cr, 0, 0, 0);
    // pango_cairo_show_layout_line draws with its baseline at the current point, which is put at x
    // 20 and top + ascent to match the painted line.
    cairo_move_to(cr, 20, top + ascent);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, 0));
    cairo_destroy(cr);

    // Pending drawing must be flushed before the pixel data is read directly.
    cairo_surface_flush(painted);
    cairo_surface_flush(drawn);
    int inked = 0, differing = 0;
    for (int y = 0; y < 60; ++y) {
        // Rows are found through the stride, which can be wider than 400 pixels of 4 bytes.
        const auto* p = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(painted) +
                                                               y * cairo_image_surface_get_stride(painted));
        const auto* d = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(drawn) +
                                                               y * cairo_image_surface_get_stride(drawn));
        for (int x = 0; x < 400; ++x) {
            inked += d[x] != 0;
            // Only alpha is compared: it is the top byte of a native-endian ARGB32 pixel. inked
            // counts every reference pixel that is not fully transparent.
            differing += (p[x] >> 24) != (d[x] >> 24);
        }
    }
    // Requiring real ink keeps two blank canvases from passing the zero-difference check.
    EXPECT_GT(inked, 500);
    EXPECT_EQ(differing, 0);

    g_object_unref(layout);
    pango_font_description_free(desc);
    g_object_unref(context);
    cairo_surface_destroy(painted);
    cairo_surface_destroy(drawn);
}

// Glyphs per line against characters per line: a hyphen added at a break shows as one glyph more.
std::vector<std::pair<int, long>> glyphs_and_characters(PangoLayout* layout) {
    std::vector<std::pair<int, long>> out;
    const char* text = pango_layout_get_text(layout);
    // Sums the glyphs of every run in a line, and counts characters over the line's byte range
    // with g_utf8_strlen.
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        int glyphs = 0;
        for (GSList* r = line->runs; r; r = r->next) {
            glyphs += static_cast<PangoGlyphItem*>(r->data)->glyphs->num_glyphs;
        }
        out.emplace_back(glyphs, g_utf8_strlen(text + line->start_index, line->length));
    }
    return out;
}

// Names and bodies show exactly their characters: a word longer than the line is broken with no
// hyphen added, in labels and in text fields alike.
TEST(OnePangoSetup, AWordBrokenOverLinesGainsNoHyphen) {
    ui::TextSystem text;
    ui::TextStyle style;
    style.size = 14;
    // Sixty w's with no break opportunity cannot fit in 120 pixels, so they must be broken inside
    // the word, over more than two lines.
    const std::string word(60, 'w');
    const auto label = text.shape(word, style, 120);
    ASSERT_GT(label.line_count(), 2);
    for (const auto& [glyphs, characters] : glyphs_and_characters(label.pango())) {
        EXPECT_EQ(glyphs, characters);
    }
    PangoContext* context = ui::new_text_context();
    PangoLayout* field = ui::new_text_layout(context);
    pango_layout_set_text(field, word.data(), static_cast<int>(word.size()));
    // Pango widths are given in Pango units, so pixels are multiplied by PANGO_SCALE.
    pango_layout_set_width(field, 120 * PANGO_SCALE);
    pango_layout_set_wrap(field, PANGO_WRAP_WORD_CHAR);
    for (const auto& [glyphs, characters] : glyphs_and_characters(field)) {
        EXPECT_EQ(glyphs, characters);
    }
    g_object_unref(field);
    g_object_unref(context);
}

// The same text in a label and in a text field: the same caret positions, character by character.
TEST(OnePangoSetup, TheSameChineseTextShapesTheSameInALabelAndATextField) {
    const std::string sample = "今天下午的会议改到三点，please 看一下 v2.1 骨直角。";
    ui::TextSystem text;
    ui::TextStyle style;
    style.size = 14;
    style.family = ui::intern_font_family("Noto Sans CJK SC");
    // Both sides get a width of -1, so each lays the sample out as one line and the x positions
    // compare directly.
    const auto label = text.shape(sample, style, -1);
    TextLines field;
    field.set_font(font);
    field.set_width(-1);
    field.update(sample);
    ASSERT_EQ(field.line_count(), 1u);
    for (std::size_t at = 0; at <= sample.size();
         at = at < sample.size() ? next_grapheme(sample, at) : at + 1) {
        // The field and the label must agree to within a hundredth of a pixel at every caret stop.
        EXPECT_NEAR(field.x_of(at), label.caret_bounds(at).origin.x, 0.01f) << at;
    }
}

} // namespace
} // namespace widgets
