/*
 * Splits a text into visual lines at a width with Pango, keeps that split current across edits,
 * and answers caret, hit-test and painting queries for single lines. update finds the changed span
 * from the common prefix and suffix, then has wrap_from rewrap from the line before the change;
 * wrap_from stops once a new line start equals an old one shifted by the length change, and update
 * copies the remaining old lines, shifted. Per-line queries go through line_layout, which keeps
 * single-line layouts keyed by their text, most recently used first. keep_wrapper moves the
 * wrapping layout into that cache when a chunk was exactly one line. set_font and set_width drop
 * nothing but what the change affects and rewrap everything.
 */
#include "widgets/text_lines.hpp"

#include <algorithm>
#include <optional>

#include <pango/pangocairo.h>

namespace widgets {
namespace {

// Bytes shaped at a time when looking for the breaks of a long paragraph; the chunk's last line is
// shaped again with the next chunk, since cutting the text may have moved its end.
constexpr std::size_t chunk_bytes = 384;
// Shaped single lines kept for painting and carets.
constexpr std::size_t cache_capacity = 64;

// Steps back over UTF-8 continuation bytes (10xxxxxx) so a chunk never ends inside a character: at
// a byte inside a three-byte character it returns the offset of that character's lead byte.
// Offsets 0 and text.size() come back unchanged.
std::size_t char_boundary(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

} // namespace

TextLines::TextLines() {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Unhinted metrics, so that widths do not depend on the scale the text is painted at.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    // The context's language is given to every layout made from it, so wrapping, the per-line
    // layouts and second_break all see the same break rules.
    pango_context_set_language(context_, pango_language_from_string("zh-cn"));
    wrapper_ = pango_layout_new(context_);
    pango_layout_set_wrap(wrapper_, PANGO_WRAP_WORD_CHAR);
    // font_ still holds its defaults here, but font_desc_ is null, so set_font does not return
    // early; it builds the description and metrics and lays out the empty text as one line {0, 0}.
    set_font(font_);
}

TextLines::~TextLines() {
    // The cached layouts are released before the context they were made from.
    for (Cached& c : cache_) {
        g_object_unref(c.layout);
    }
    g_object_unref(wrapper_);
    if (font_desc_) {
        pango_font_description_free(font_desc_);
    }
    g_object_unref(context_);
}

void TextLines::apply_font(PangoLayout* layout) const {
    pango_layout_set_font_description(layout, font_desc_);
}

void TextLines::set_font(const TextFont& font) {
    // Equal fonts are skipped only once a description exists, which lets the constructor's first
    // call through.
    if (font == font_ && font_desc_) {
        return;
    }
    font_ = font;
    if (font_desc_) {
        pango_font_description_free(font_desc_);
    }
    font_desc_ = pango_font_description_new();
    pango_font_description_set_family(font_desc_, font_.family.empty() ? "sans-serif" : font_.family.c_str());
    pango_font_description_set_absolute_size(font_desc_, font_.size * PANGO_SCALE);
    pango_font_description_set_weight(font_desc_, static_cast<PangoWeight>(font_.weight));
    apply_font(wrapper_);

    PangoFontMetrics* metrics = pango_context_get_metrics(context_, font_desc_, nullptr);
    // ascent_ and line_height_ come from the font's metrics, not from any line, so every line has
    // the same height and baseline whatever glyphs it holds.
    ascent_ = static_cast<float>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    line_height_ = ascent_ + static_cast<float>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);

    // Cached layouts carry the old font and are dropped; wrapper_ was updated in place above.
    for (Cached& c : cache_) {
        g_object_unref(c.layout);
    }
    cache_.clear();
    relayout_all();
}

void TextLines::set_width(float width) {
    if (width == width_) {
        return;
    }
    width_ = width;
    // Pango takes -1 as no width limit, which is how a negative width turns wrapping off.
    pango_layout_set_width(wrapper_, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
    relayout_all();
}

void TextLines::relayout_all() {
    lines_.clear();
    wrap_from(0, std::string::npos, {}, 0, lines_);
}

void TextLines::update(std::string_view text) {
    if (text == text_) {
        return;
    }
    const std::size_t old_size = text_.size();
    // suffix is bounded by common - prefix so the two never overlap: old "hello world" and new
    // "hello, world" give prefix 5, suffix 6 and delta 1, so the change spans bytes 5 to 6 of the
    // new text.
    const std::size_t common = std::min(old_size, text.size());
    std::size_t prefix = 0;
    while (prefix < common && text_[prefix] == text[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < common - prefix && text_[old_size - 1 - suffix] == text[text.size() - 1 - suffix]) {
        ++suffix;
    }
    const auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_size);

    // Start at the line holding the first change, or at the one before it when that line was wrapped
    // softly and the change touches its first word: a shorter or split first word may move back.
    std::size_t first = line_of(prefix);
    // second_break looks at the old text and old lines, so this test has to run before text_ is
    // replaced.
    if (first > 0 && lines_[first - 1].end == lines_[first].start && prefix <= second_break(first)) {
        --first;
    }
    text_.assign(text);
    // Lines before first are kept as they are; everything from first on is rebuilt in next, and
    // lines_ still holds the old lines that wrap_from compares against.
    std::vector<Line> next(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(first));
    // The resume point is the end of the changed span in the new text; no new line start before it
    // may be matched to an old one.
    const std::size_t resume = wrap_from(lines_[first].start, text.size() - suffix, lines_, delta, next);
    // Lines from the resume index on are the old lines, moved by the change's length.
    for (std::size_t i = resume; i < lines_.size(); ++i) {
        next.push_back({static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[i].start) + delta),
                        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[i].end) + delta)});
    }
    lines_ = std::move(next);
}

std::size_t TextLines::wrap_from(std::size_t start, std::size_t resume_from, const std::vector<Line>& old,
                                 std::ptrdiff_t delta, std::vector<Line>& out) {
    // Past the change, a line that starts where an old one started (shifted by the change's length)
    // is followed by exactly the old lines: the text from there on is the same.
    const auto resumes_at = [&](std::size_t at) -> std::optional<std::size_t> {
        // While at is inside or before the changed span, an old start at the same shifted offset
        // says nothing, since the text leading up to it differs.
        if (resume_from == std::string::npos || at < resume_from) {
            return std::nullopt;
        }
        const auto was = static_cast<std::ptrdiff_t>(at) - delta;
        // old is ordered by start, so a binary search finds the one old line that could start at
        // the shifted offset.
        const auto it = std::lower_bound(old.begin(), old.end(), was, [](const Line& l, std::ptrdiff_t v) {
            return static_cast<std::ptrdiff_t>(l.start) < v;
        });
        if (it != old.end() && static_cast<std::ptrdiff_t>(it->start) == was) {
            return static_cast<std::size_t>(it - old.begin());
        }
        return std::nullopt;
    };

    std::size_t pos = start;
    for (;;) {
        const auto newline = text_.find('\n', pos);
        const std::size_t end = newline == std::string::npos ? text_.size() : newline;
        // With no width, or for an empty paragraph, each paragraph is a single line and needs no
        // shaping.
        if (width_ < 0 || end == pos) {
            if (auto resume = resumes_at(pos)) {
                return *resume;
            }
            out.push_back({pos, end});
        } else {
            std::size_t line_start = pos;
            std::size_t budget = chunk_bytes;
            while (line_start < end) {
                const std::size_t chunk_end =
                    end - line_start <= budget ? end : char_boundary(text_, line_start + budget);
                pango_layout_set_text(wrapper_, text_.data() + line_start,
                                      static_cast<int>(chunk_end - line_start));
                const bool last_chunk = chunk_end == end;
                GSList* lines = pango_layout_get_lines_readonly(wrapper_);
                const auto count = g_slist_length(lines);
                // A chunk that is not the paragraph's end must hold at least two lines: the last
                // is cut and reshaped, so a single line means nothing was settled. Doubling the
                // budget goes on until a break fits or the chunk reaches the paragraph's end.
                if (!last_chunk && count < 2) {
                    budget *= 2; // one line longer than the chunk: take more
                    continue;
                }
                budget = chunk_bytes;
                std::size_t taken = 0;
                for (GSList* l = lines; l; l = l->next) {
                    // The chunk's last line may run past the cut, so it is skipped and its start
                    // becomes the next chunk's start.
                    if (!last_chunk && taken + 1 == count) {
                        break; // cut by the chunk's end: shaped again with the next chunk
                    }
                    const auto* line = static_cast<PangoLayoutLine*>(l->data);
                    const std::size_t at = line_start + static_cast<std::size_t>(line->start_index);
                    if (auto resume = resumes_at(at)) {
                        return *resume;
                    }
                    out.push_back({at, at + static_cast<std::size_t>(line->length)});
                    ++taken;
                }
                // Counts one shaping pass per chunk laid out, not per line found.
                ++shaped_lines_;
                if (last_chunk && count == 1) {
                    // The chunk was exactly one line: keep its layout for painting that line.
                    keep_wrapper(std::string_view(text_).substr(line_start, end - line_start));
                }
                // Mid-paragraph, the next chunk begins at the end of the last line taken, which is
                // the start of the line that was cut.
                line_start = last_chunk ? end : out.back().end;
            }
        }
        if (end == text_.size()) {
            // Reaching the text's end means no old lines are left to copy, so update appends none.
            return old.size();
        }
        pos = end + 1;
    }
}

// Shapes the whole line in its own layout and scans its break attributes, one per character plus
// one past the end. For "ab cd" a break is allowed before 'c' (character 3), so the result is
// line.start + 4, the offset past 'c'.
std::size_t TextLines::second_break(std::size_t index) const {
    const Line& line = lines_[index];
    PangoLayout* layout = line_layout(index);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    const char* text = pango_layout_get_text(layout);
    for (int i = 1; i + 1 < count; ++i) {
        if (attrs[i].is_line_break) {
            // One character past the break, since whether a break is allowed also depends on the
            // character after it.
            const char* after = g_utf8_offset_to_pointer(text, i + 1);
            return line.start + static_cast<std::size_t>(after - text);
        }
    }
    return line.end;
}

std::size_t TextLines::line_of(std::size_t offset) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                     [](std::size_t v, const Line& l) { return v < l.start; });
    // upper_bound finds the first line starting after offset; the one before it holds the caret.
    // At a soft wrap the offset equals the next line's start, so that line is chosen.
    return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin()) - 1;
}

// The entry takes over the reference the class held on wrapper_, so no extra reference is taken,
// and a new wrapper is built with the same wrap mode, font and width.
void TextLines::keep_wrapper(std::string_view text) {
    cache_.push_front({std::string(text), wrapper_});
    if (cache_.size() > cache_capacity) {
        g_object_unref(cache_.back().layout);
        cache_.pop_back();
    }
    wrapper_ = pango_layout_new(context_);
    pango_layout_set_wrap(wrapper_, PANGO_WRAP_WORD_CHAR);
    apply_font(wrapper_);
    pango_layout_set_width(wrapper_, width_ < 0 ? -1 : static_cast<int>(width_ * PANGO_SCALE));
}

PangoLayout* TextLines::line_layout(std::size_t index) const {
    const Line& line = lines_[index];
    const std::string_view text = std::string_view(text_).substr(line.start, line.end - line.start);
    // Entries are matched by text alone, so lines with equal text share one layout; a hit moves to
    // the front, and list iterators stay valid across splice.
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->text == text) {
            cache_.splice(cache_.begin(), cache_, it);
            return it->layout;
        }
    }
    PangoLayout* layout = pango_layout_new(context_);
    apply_font(layout);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    ++shaped_lines_;
    cache_.push_front({std::string(text), layout});
    // The least recently used entry beyond cache_capacity is dropped. A returned layout is owned
    // by the cache, and it lasts only until it is evicted or set_font clears the cache.
    if (cache_.size() > cache_capacity) {
        g_object_unref(cache_.back().layout);
        cache_.pop_back();
    }
    return layout;
}

float TextLines::x_of(std::size_t offset) const {
    const std::size_t index = line_of(offset);
    const Line& line = lines_[index];
    // The offset is clamped to the line, then taken relative to its start: for line {10, 20},
    // offset 25 gives 10 and offset 5 gives 0. Zero returns 0 without shaping.
    const std::size_t at = std::min(offset, line.end) - std::min(line.start, offset);
    if (at == 0) {
        return 0;
    }
    PangoRectangle strong;
    pango_layout_get_cursor_pos(line_layout(index), static_cast<int>(at), &strong, nullptr);
    return static_cast<float>(strong.x) / PANGO_SCALE;
}

std::size_t TextLines::offset_at(std::size_t index, float x) const {
    // Indices past the end are clamped to the last line.
    index = std::min(index, lines_.size() - 1);
    const Line& line = lines_[index];
    if (line.start == line.end) {
        return line.start;
    }
    PangoLayout* layout = line_layout(index);
    int at = 0, trailing = 0;
    // trailing is how many characters past at the nearest caret lies, so a click on a glyph's
    // right half yields the offset after it.
    pango_layout_xy_to_index(layout, static_cast<int>(x * PANGO_SCALE), 0, &at, &trailing);
    const char* text = pango_layout_get_text(layout);
    const char* p = g_utf8_offset_to_pointer(text + at, trailing);
    std::size_t offset = line.start + static_cast<std::size_t>(p - text);
    const bool soft_wrapped = index + 1 < lines_.size() && lines_[index + 1].start == line.end;
    if (soft_wrapped && offset >= line.end) {
        // Not past the space that ends a wrapped line: that offset belongs to the next line.
        offset =
            line.start + static_cast<std::size_t>(g_utf8_prev_char(text + (line.end - line.start)) - text);
    }
    // The result is clamped to the line's end in case the hit lies beyond its text.
    return std::min(offset, line.end);
}

float TextLines::line_width(std::size_t index) const {
    int width = 0;
    // The layout holds only this line's text and has no width set, so its logical width is the
    // line's width.
    pango_layout_get_size(line_layout(index), &width, nullptr);
    return static_cast<float>(width) / PANGO_SCALE;
}

void TextLines::paint_line(cairo_t* cr, std::size_t index, float x, float y, ui::Color color) const {
    const Line& line = lines_[index];
    if (line.start == line.end) {
        return;
    }
    PangoLayout* layout = line_layout(index);
    // The layout's own baseline is subtracted so that its baseline lands at y + ascent_, the same
    // on every line even where fallback fonts have other metrics.
    const float baseline = static_cast<float>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, x, y + ascent_ - baseline);
    pango_cairo_show_layout(cr, layout);
}

} // namespace widgets
