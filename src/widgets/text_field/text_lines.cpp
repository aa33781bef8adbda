#include "widgets/text_field/text_lines.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <pango/pangocairo.h>

#include "ui/elements/text.hpp"

namespace widgets {
namespace {

// Bytes shaped at a time when looking for the breaks of a long paragraph; the chunk's last line is
// shaped again with the next chunk, since cutting the text may have moved its end.
constexpr std::size_t chunk_bytes = 384;
// After an edit, how far a chunk reaches at most past the next line start the old breaks predict: as a
// rule more than fits in the room a keystroke leaves on a line, so the line before it is settled (when it
// is not, that line is the chunk's last and is shaped again with more text). A shorter first word ends
// the chunk sooner.
constexpr std::size_t lookahead_bytes = 24;
// Shaped single lines kept for painting and carets.
constexpr std::size_t cache_capacity = 64;

std::size_t char_boundary(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

// How far past at (where the old breaks predict a line to start) a chunk reaches: one character past
// the first place after at where a line may break, so that the line's first word is there whole
// (which is what decides whether it moves up) and no more; lookahead_bytes when that is further.
std::size_t lookahead_from(std::string_view text, std::size_t at) {
    const std::size_t from =
        at > 0 ? char_boundary(text, at - 1) : at; // a break depends on the character before
    const std::size_t limit = char_boundary(text, std::min(text.size(), at + lookahead_bytes));
    if (limit <= at) {
        return lookahead_bytes;
    }
    std::vector<std::size_t> offsets;
    for (const char* p = text.data() + from; p < text.data() + limit; p = g_utf8_next_char(p)) {
        offsets.push_back(static_cast<std::size_t>(p - text.data()));
    }
    offsets.push_back(limit);
    std::vector<PangoLogAttr> attrs(offsets.size());
    pango_get_log_attrs(text.data() + from, static_cast<int>(limit - from), -1,
                        pango_language_from_string("zh-cn"), attrs.data(), static_cast<int>(attrs.size()));
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (offsets[i] > at && attrs[i].is_line_break && text[offsets[i]] != '\n') {
            return offsets[i + 1] - at;
        }
    }
    return lookahead_bytes;
}

} // namespace

TextLines::TextLines() {
    context_ = ui::new_text_context(); // the labels' setup: the same text shapes the same
    wrapper_ = ui::new_text_layout(context_);
    pango_layout_set_wrap(wrapper_, PANGO_WRAP_WORD_CHAR);
    set_font(font_);
}

TextLines::~TextLines() {
    for (Cached& c : cache_) {
        release(c);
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
    ascent_ = static_cast<float>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    line_height_ = ascent_ + static_cast<float>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);

    for (Cached& c : cache_) {
        release(c);
    }
    cache_.clear();
    relayout_all();
}

void TextLines::set_width(float width) {
    if (width == width_) {
        return;
    }
    width_ = width;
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
    if (first > 0 && lines_[first - 1].end == lines_[first].start && prefix <= second_break(first)) {
        --first;
    }
    text_.assign(text);
    std::vector<Line> next(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(first));
    const std::size_t resume = wrap_from(lines_[first].start, text.size() - suffix, lines_, delta, next);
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
        if (resume_from == std::string::npos || at < resume_from) {
            return std::nullopt;
        }
        const auto was = static_cast<std::ptrdiff_t>(at) - delta;
        const auto it = std::lower_bound(old.begin(), old.end(), was, [](const Line& l, std::ptrdiff_t v) {
            return static_cast<std::ptrdiff_t>(l.start) < v;
        });
        if (it != old.end() && static_cast<std::ptrdiff_t>(it->start) == was) {
            return static_cast<std::size_t>(it - old.begin());
        }
        return std::nullopt;
    };

    // Shaping costs about as much per byte as the text it is given: after an edit, a chunk reaches
    // just past where an old line started (shifted by the change), which is where the old breaks
    // may resume, instead of a fixed length past the changed line.
    const auto budget_from = [&](std::size_t line_start) {
        if (resume_from == std::string::npos) {
            return chunk_bytes;
        }
        const auto least = static_cast<std::ptrdiff_t>(std::max(line_start + 1, resume_from)) - delta;
        const auto it = std::lower_bound(old.begin(), old.end(), least, [](const Line& l, std::ptrdiff_t v) {
            return static_cast<std::ptrdiff_t>(l.start) < v;
        });
        if (it == old.end()) {
            return chunk_bytes;
        }
        const auto next = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        return next - line_start + lookahead_from(text_, next);
    };

    std::size_t pos = start;
    for (;;) {
        const auto newline = text_.find('\n', pos);
        const std::size_t end = newline == std::string::npos ? text_.size() : newline;
        if (width_ < 0 || end == pos) {
            if (auto resume = resumes_at(pos)) {
                return *resume;
            }
            out.push_back({pos, end});
        } else {
            std::size_t line_start = pos;
            std::size_t budget = budget_from(line_start);
            while (line_start < end) {
                const std::size_t chunk_end =
                    end - line_start <= budget ? end : char_boundary(text_, line_start + budget);
                pango_layout_set_text(wrapper_, text_.data() + line_start,
                                      static_cast<int>(chunk_end - line_start));
                const bool last_chunk = chunk_end == end;
                GSList* lines = pango_layout_get_lines_readonly(wrapper_);
                const auto count = g_slist_length(lines);
                if (!last_chunk && count < 2) {
                    budget *= 2; // one line longer than the chunk: take more
                    continue;
                }
                ++shaped_lines_;
                std::size_t taken = 0;
                std::optional<std::size_t> resume;
                for (GSList* l = lines; l; l = l->next) {
                    const auto* line = static_cast<PangoLayoutLine*>(l->data);
                    const std::size_t at = line_start + static_cast<std::size_t>(line->start_index);
                    // A line's start is settled by the line before it, even where the chunk's end
                    // cuts the line itself.
                    if ((resume = resumes_at(at))) {
                        break;
                    }
                    if (!last_chunk && taken + 1 == count) {
                        break; // cut by the chunk's end: shaped again with the next chunk
                    }
                    out.push_back({at, at + static_cast<std::size_t>(line->length)});
                    // The lines just shaped are painted from this layout: no second shaping.
                    remember(std::string_view(text_).substr(at, static_cast<std::size_t>(line->length)),
                             wrapper_, static_cast<int>(taken));
                    ++taken;
                }
                if (taken > 0) {
                    fresh_wrapper();
                }
                if (resume) {
                    return *resume;
                }
                line_start = last_chunk ? end : out.back().end;
                budget = budget_from(line_start);
            }
        }
        if (end == text_.size()) {
            return old.size();
        }
        pos = end + 1;
    }
}

std::size_t TextLines::second_break(std::size_t index) const {
    const Line& line = lines_[index];
    const Shaped shaped = shape(index);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(shaped.layout, &count);
    const char* text = pango_layout_get_text(shaped.layout);
    const char* first = text + shaped.line->start_index;
    const auto from = static_cast<int>(g_utf8_pointer_to_offset(text, first));
    const auto chars = static_cast<int>(g_utf8_strlen(first, shaped.line->length));
    for (int i = from + 1; i + 1 < from + chars && i + 1 < count; ++i) {
        if (attrs[i].is_line_break) {
            // One character past the break, since whether a break is allowed also depends on the
            // character after it.
            const char* after = g_utf8_offset_to_pointer(text, i + 1);
            return line.start + static_cast<std::size_t>(after - first);
        }
    }
    return line.end;
}

std::size_t TextLines::line_of(std::size_t offset) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                     [](std::size_t v, const Line& l) { return v < l.start; });
    return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin()) - 1;
}

void TextLines::fresh_wrapper() {
    g_object_unref(wrapper_);
    wrapper_ = ui::new_text_layout(context_);
    pango_layout_set_wrap(wrapper_, PANGO_WRAP_WORD_CHAR);
    apply_font(wrapper_);
    pango_layout_set_width(wrapper_, width_ < 0 ? -1 : static_cast<int>(width_ * PANGO_SCALE));
}

void TextLines::remember(std::string_view text, PangoLayout* layout, int line) const {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->text == text) {
            cache_.splice(cache_.begin(), cache_, it); // already shaped (and maybe drawn): keep that
            return;
        }
    }
    g_object_ref(layout);
    cache_.push_front({std::string(text), layout, line});
    if (cache_.size() > cache_capacity) {
        release(cache_.back());
        cache_.pop_back();
    }
}

void TextLines::release(Cached& c) {
    g_object_unref(c.layout);
    if (c.raster) {
        cairo_surface_destroy(c.raster);
    }
}

TextLines::Cached& TextLines::cached(std::size_t index) const {
    const Line& line = lines_[index];
    const std::string_view text = std::string_view(text_).substr(line.start, line.end - line.start);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->text == text) {
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front();
        }
    }
    PangoLayout* layout = ui::new_text_layout(context_);
    apply_font(layout);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    ++shaped_lines_;
    remember(text, layout, 0);
    g_object_unref(layout); // the cache holds it
    return cache_.front();
}

TextLines::Shaped TextLines::shape(std::size_t index) const {
    const Cached& c = cached(index);
    return {c.layout, pango_layout_get_line_readonly(c.layout, c.line)};
}

float TextLines::x_of(std::size_t offset) const {
    const std::size_t index = line_of(offset);
    const Line& line = lines_[index];
    const std::size_t at = std::min(offset, line.end) - std::min(line.start, offset);
    if (at == 0) {
        return 0;
    }
    const Shaped shaped = shape(index);
    int x = 0;
    pango_layout_line_index_to_x(shaped.line, shaped.line->start_index + static_cast<int>(at), 0, &x);
    return static_cast<float>(x) / PANGO_SCALE;
}

std::size_t TextLines::offset_at(std::size_t index, float x) const {
    index = std::min(index, lines_.size() - 1);
    const Line& line = lines_[index];
    if (line.start == line.end) {
        return line.start;
    }
    const Shaped shaped = shape(index);
    int at = 0, trailing = 0;
    pango_layout_line_x_to_index(shaped.line, static_cast<int>(x * PANGO_SCALE), &at, &trailing);
    const char* text = pango_layout_get_text(shaped.layout);
    const char* first = text + shaped.line->start_index;
    const char* p = g_utf8_offset_to_pointer(text + at, trailing);
    std::size_t offset = line.start + static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, p - first));
    const bool soft_wrapped = index + 1 < lines_.size() && lines_[index + 1].start == line.end;
    if (soft_wrapped && offset >= line.end) {
        // Not past the space that ends a wrapped line: that offset belongs to the next line.
        offset =
            line.start + static_cast<std::size_t>(g_utf8_prev_char(first + (line.end - line.start)) - first);
    }
    return std::min(offset, line.end);
}

float TextLines::line_width(std::size_t index) const {
    PangoRectangle logical;
    pango_layout_line_get_extents(shape(index).line, nullptr, &logical);
    return static_cast<float>(logical.width) / PANGO_SCALE;
}

void TextLines::paint_line(cairo_t* cr, std::size_t index, float x, float y, ui::Color color) const {
    const Line& line = lines_[index];
    if (line.start == line.end) {
        return;
    }
    double scale = 1, unused = 0;
    cairo_user_to_device_distance(cr, &scale, &unused);
    scale = std::max(scale, 1.0);
    Cached& c = cached(index);
    if (!c.raster || c.raster_scale != scale) {
        // Drawing glyphs costs far more than painting a mask; a line is drawn again only when its
        // text (or the scale) changes.
        if (c.raster) {
            cairo_surface_destroy(c.raster);
        }
        PangoLayoutLine* shaped = pango_layout_get_line_readonly(c.layout, c.line);
        PangoRectangle ink;
        pango_layout_line_get_pixel_extents(shaped, &ink, nullptr);
        // Only the ink (and a pixel of smoothing around it): the mask is composited on every frame,
        // at a cost per pixel, and the rest of the line's box would be all clear.
        const double left = ink.x - 1;
        const double top = ink.y - 1;
        const double right = ink.x + std::max(ink.width, 0) + 1;
        const double bottom = ink.y + std::max(ink.height, 0) + 1;
        c.raster =
            cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::ceil((right - left) * scale)),
                                       static_cast<int>(std::ceil((bottom - top) * scale)));
        cairo_surface_set_device_scale(c.raster, scale, scale);
        cairo_t* mask = cairo_create(c.raster);
        cairo_move_to(mask, -left, -top);
        pango_cairo_show_layout_line(mask, shaped);
        cairo_destroy(mask);
        c.raster_scale = scale;
        c.raster_left = left;
        c.raster_top = top;
    }
    // On whole device pixels, so that the mask is copied rather than resampled.
    double mx = x + c.raster_left, my = y + ascent_ + c.raster_top;
    cairo_user_to_device(cr, &mx, &my);
    mx = std::round(mx);
    my = std::round(my);
    cairo_device_to_user(cr, &mx, &my);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_mask_surface(cr, c.raster, mx, my);
}

} // namespace widgets
