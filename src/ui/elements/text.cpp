/*
 * Measures and shapes text with Pango for the layout pass and for painting. Font family lists are
 * interned process-wide into small ids that a FontKey carries. TextSystem turns a FontKey into a
 * cached font description and a reusable scratch layout, shapes text in that layout to answer
 * max-content, min-content and height-for-width questions, and stores each answer per text and
 * font in measured_ so that later calls skip shaping. Painting uses separately shaped layouts,
 * kept in a short list ordered by last use, and end_frame ages the measurements by a frame
 * counter. TextLayout wraps one owned PangoLayout and converts its Pango units to float pixels.
 */
#include "ui/elements/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include <pango/pangocairo.h>

namespace ui {

namespace {

// Append-only, so a name handed out stays valid while others are added.
struct FamilyTable {
    // Guards names, because intern_font_family and font_family may be called from any thread.
    std::mutex mutex;
    // Id 0 is always the default list, so font_family can fall back to it for an id it does not
    // know.
    std::deque<std::string> names{std::string(default_font_family)};
};
// A function-local static is built on its first call, so interning works whenever it is first
// reached.
FamilyTable& families() {
    static FamilyTable table;
    return table;
}

// Rounds up so that a width handed to Pango is never narrower than asked: 10.0001 px at a
// PANGO_SCALE of 1024 becomes 10241 units.
int to_pango(float px) {
    return static_cast<int>(std::ceil(px * PANGO_SCALE));
}
float from_pango(int units) {
    return static_cast<float>(units) / PANGO_SCALE;
}

// Folds one 64-bit value into the running hash: an xor, a multiply by an odd constant, then the
// high bits are folded down so that the next xor mixes with them.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

} // namespace

// A linear search under the lock; a list that is already present always gets back its first id, so
// equal lists always have equal ids.
std::uint16_t intern_font_family(std::string_view list) {
    auto& table = families();
    std::lock_guard lock(table.mutex);
    auto& all = table.names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == list)
            return static_cast<std::uint16_t>(i);
    }
    if (all.size() > std::numeric_limits<std::uint16_t>::max())
        return 0; // more families than any interface uses: the default list
    all.emplace_back(list);
    return static_cast<std::uint16_t>(all.size() - 1);
}

// The reference points into the deque and stays valid after the lock is released, because entries
// are only appended and a deque does not move existing elements on emplace_back.
const std::string& font_family(std::uint16_t id) {
    auto& table = families();
    std::lock_guard lock(table.mutex);
    return id < table.names.size() ? table.names[id] : table.names[0];
}

// ---- TextLayout

TextLayout::TextLayout(PangoLayout* layout) : layout_(layout) {}
// A moved-from layout holds null and releases nothing.
TextLayout::~TextLayout() {
    if (layout_)
        g_object_unref(layout_);
}
TextLayout::TextLayout(TextLayout&& other) noexcept : layout_(std::exchange(other.layout_, nullptr)) {}
// Releases the current layout before taking the other's; the self-assignment check stops a layout
// from being released and then kept.
TextLayout& TextLayout::operator=(TextLayout&& other) noexcept {
    if (this != &other) {
        if (layout_)
            g_object_unref(layout_);
        layout_ = std::exchange(other.layout_, nullptr);
    }
    return *this;
}

// The logical size of the whole layout, converted from Pango units to pixels.
Size TextLayout::size() const {
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return {from_pango(w), from_pango(h)};
}

int TextLayout::line_count() const {
    return pango_layout_get_line_count(layout_);
}

// A new iterator starts on the first line, so this reads the first line's logical height; the
// iterator is freed before returning.
float TextLayout::line_height() const {
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    pango_layout_iter_free(it);
    return from_pango(logical.height);
}

// Only the strong cursor is requested, and the width is set to zero, so the result is a vertical
// line as tall as the line that holds the caret.
Bounds TextLayout::caret_bounds(std::size_t index) const {
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout_, static_cast<int>(index), &strong, nullptr);
    return {{from_pango(strong.x), from_pango(strong.y)}, {0, from_pango(strong.height)}};
}

// Pango gives the start of the grapheme that was hit plus a trailing count; stepping that many
// UTF-8 characters forward turns a hit on a glyph's right half into the index after it. The walk
// stops at the end of the text.
std::size_t TextLayout::index_at(Point p) const {
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout_, to_pango(p.x), to_pango(p.y), &index, &trailing);
    const char* text = pango_layout_get_text(layout_);
    const char* at = text + index;
    for (; trailing > 0 && *at; --trailing)
        at = g_utf8_next_char(at);
    return static_cast<std::size_t>(at - text);
}

// With trailing FALSE the index is read as the position before that byte; x is filled in but not
// used.
int TextLayout::line_of(std::size_t index) const {
    int line = 0, x = 0;
    pango_layout_index_to_line_x(layout_, static_cast<int>(index), FALSE, &line, &x);
    return line;
}

// The save and restore keep the source colour and current point from carrying over into later
// drawing on cr.
void TextLayout::paint(cairo_t* cr, Point origin, Color color) const {
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
}

// ---- TextSystem

PangoContext* new_text_context() {
    // The font options are copied into the context, so the local options object can be destroyed
    // right after it is set.
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_language(context, pango_language_from_string("zh-cn"));
    return context;
}

PangoLayout* new_text_layout(PangoContext* context) {
    PangoLayout* layout = pango_layout_new(context);
    // The layout takes its own reference to the attribute list, so the local reference is dropped
    // straight away.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return layout;
}

TextSystem::TextSystem() : context_(new_text_context()) {}

// Painted layouts are released first and the context last, since every Pango layout made here
// keeps a reference to context_.
TextSystem::~TextSystem() {
    painted_.clear();
    for (auto& [key, layout] : scratch_)
        g_object_unref(layout);
    for (auto& [key, desc] : fonts_)
        pango_font_description_free(desc);
    g_object_unref(context_);
}

// Example for a 100-byte text: words at offsets 0, 8, 16 and 24, then at 100*k/8-4 for k from 1 to
// 7 (8, 21, 33, 46, 58, 71, 83), then at 68, 76, 84 and 92.
std::size_t TextSystem::KeyHash::hash(std::string_view text, const FontKey& font) {
    // Long texts are hashed by their ends and a few samples between: equality is still checked on
    // the whole text, and texts that differ only elsewhere merely share a bucket.
    auto word = [&](std::size_t at) {
        std::uint64_t v = 0;
        // Reads at most 8 bytes and never past the end of the text; bytes a short final word lacks
        // stay zero.
        std::memcpy(&v, text.data() + at, std::min<std::size_t>(8, text.size() - at));
        return v;
    };
    // Seeding with the length separates texts whose bytes agree but whose lengths differ, such as
    // a text and the same text with trailing zero bytes.
    std::uint64_t h = 0x243F6A8885A308D3ull ^ text.size();
    std::size_t n = text.size();
    if (n <= 64) {
        for (std::size_t at = 0; at < n; at += 8)
            h = mix(h, word(at));
    } else {
        for (std::size_t at = 0; at < 32; at += 8)
            h = mix(h, word(at));
        for (std::size_t k = 1; k < 8; ++k)
            h = mix(h, word(n * k / 8 - 4));
        for (std::size_t at = n - 32; at < n; at += 8)
            h = mix(h, word(at));
    }
    std::uint32_t size_bits;
    std::memcpy(&size_bits, &font.size, 4);
    // Packs size, weight and family into one word: the size's float bits in the high half, the
    // weight in the next 16 bits and the family id in the low 16.
    h = mix(h, (std::uint64_t(size_bits) << 32) | (std::uint64_t(font.weight) << 16) | font.family);
    // one_line is mixed in last, so the same text measured wrapped and unwrapped lands in
    // different entries.
    return static_cast<std::size_t>(mix(h, font.one_line));
}

// one_line is 1 exactly when the style does not wrap; layout_for_paint sets further bits on a copy
// of the key.
TextSystem::FontKey TextSystem::font_key(const TextStyle& style) {
    return {style.size, style.weight, style.family, style.white_space == WhiteSpace::NoWrap};
}

// Descriptions are shared between wrapped and unwrapped keys: the flag is cleared before the
// lookup. fonts_ owns every description, and the destructor frees them.
PangoFontDescription* TextSystem::font_description(const FontKey& font) {
    FontKey face = font;
    face.one_line = 0;
    for (auto& [key, desc] : fonts_) {
        if (key == face)
            return desc;
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font_family(font.family).c_str());
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(font.weight));
    // An absolute size in Pango units, because style sizes are px rather than points.
    pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
    fonts_.emplace_back(face, desc);
    return desc;
}

// One layout per full FontKey, kept for the system's lifetime. Each shape_scratch call overwrites
// its text and width, so a result must be read before the next call.
PangoLayout* TextSystem::scratch(const FontKey& font) {
    for (auto& [key, layout] : scratch_) {
        if (key == font)
            return layout;
    }
    PangoLayout* layout = new_text_layout(context_);
    pango_layout_set_font_description(layout, font_description(font));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    scratch_.emplace_back(font, layout);
    return layout;
}

TextSystem::Shaped TextSystem::shape_scratch(std::string_view text, const FontKey& font, float width,
                                             bool word_only) {
    PangoLayout* layout = scratch(font);
    // The replacement goes into a member buffer so that the text stays valid until Pango has
    // copied it; the buffer is reused from call to call.
    if (font.one_line && text.find('\n') != std::string_view::npos) {
        one_line_buffer_.assign(text);
        std::replace(one_line_buffer_.begin(), one_line_buffer_.end(), '\n', ' ');
        text = one_line_buffer_;
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // A width of -1 tells Pango there is no limit, so the text breaks only at its own line feeds.
    pango_layout_set_width(layout, width < 0 ? -1 : to_pango(width));
    // min_content_width asks for word_only: with PANGO_WRAP_WORD a word longer than the width is
    // not split, so the widest line is the longest piece that cannot break.
    pango_layout_set_wrap(layout, word_only ? PANGO_WRAP_WORD : PANGO_WRAP_WORD_CHAR);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    // A layout with no width limit is never reported as wrapped.
    bool wrapped = width >= 0 && pango_layout_is_wrapped(layout);
    return {from_pango(w), from_pango(h), wrapped};
}

// A filled slot skips the hashing. The pointer into measured_ stays valid across inserts, because
// unordered_map nodes do not move; only end_frame erases entries, which is why a slot is good only
// within one frame.
TextSystem::Measured& TextSystem::measured(std::string_view text, const TextStyle& style, void** slot) {
    if (slot && *slot)
        return *static_cast<Measured*>(*slot);
    FontKey font = font_key(style);
    auto it = measured_.find(KeyView{text, font});
    if (it == measured_.end())
        it = measured_.emplace(Key{std::string(text), font}, Measured{}).first;
    // Stamping the current frame keeps the entry safe from end_frame's pruning for the next two
    // frames.
    it->second.last_used = frame_;
    if (slot)
        *slot = &it->second;
    return it->second;
}

// Example with cap 200: a text 150 px wide shapes unwrapped at width 150, so max_content becomes
// exactly 150 and every later call returns it. A 500 px text wraps at 200, so 200 is returned and
// stored as lower_bound, and the height at 200 is kept for height_for_width.
float TextSystem::max_content_width(std::string_view text, const TextStyle& style, float cap, void** slot) {
    if (text.empty())
        return 0;
    Measured& m = measured(text, style, slot);
    if (m.max_content >= 0)
        return m.max_content;
    // When the cap is no larger than a known lower bound, no shaping is needed: any value of at
    // least cap is a valid answer, so the bound itself is returned.
    if (m.lower_bound >= cap && std::isfinite(cap))
        return m.lower_bound;
    FontKey font = font_key(style);
    // An infinite cap cannot be passed to Pango as a width, so such text is shaped unwrapped
    // instead.
    bool unwrapped = font.one_line || !std::isfinite(cap);
    Shaped s = shape_scratch(text, font, unwrapped ? -1 : cap);
    if (!s.wrapped) {
        m.max_content = s.width;
        m.unwrapped_height = s.height;
        return s.width;
    }
    // This shaping at cap also answers the height at that width. The two slots alternate, so the
    // last two wrapped widths are kept.
    m.lower_bound = cap;
    m.wrapped_width[m.next_slot] = cap;
    m.wrapped_height[m.next_slot] = s.height;
    m.next_slot ^= 1;
    return cap;
}

// Cached once it is computed, since it does not depend on any width.
float TextSystem::min_content_width(std::string_view text, const TextStyle& style, void** slot) {
    if (text.empty())
        return 0;
    Measured& m = measured(text, style, slot);
    if (m.min_content >= 0)
        return m.min_content;
    FontKey font = font_key(style);
    if (font.one_line) {
        // A line that cannot wrap is as narrow as it is wide, so its min-content and max-content
        // widths are the same.
        m.min_content = max_content_width(text, style, std::numeric_limits<float>::infinity(), slot);
    } else {
        // At the narrowest width every break opportunity is taken; the widest line is the longest
        // piece that cannot break.
        m.min_content = shape_scratch(text, font, 0, true).width;
    }
    return m.min_content;
}

// Answers are tried in this order: the unwrapped height once the width fits the whole line, then
// one of the two remembered wrapped widths, and only then a fresh shaping, whose result fills
// those same caches.
float TextSystem::height_for_width(std::string_view text, const TextStyle& style, float width, void** slot) {
    if (text.empty())
        return 0;
    Measured& m = measured(text, style, slot);
    FontKey font = font_key(style);
    if (m.max_content >= 0 && (font.one_line || width >= m.max_content))
        return m.unwrapped_height;
    if (font.one_line) {
        max_content_width(text, style, std::numeric_limits<float>::infinity(), slot);
        return m.unwrapped_height;
    }
    for (int i = 0; i < 2; ++i) {
        // Compared exactly, so only a width that was asked for before is a hit.
        if (m.wrapped_width[i] == width)
            return m.wrapped_height[i];
    }
    Shaped s = shape_scratch(text, font, width);
    if (!s.wrapped) {
        m.max_content = s.width;
        m.unwrapped_height = s.height;
    } else {
        // Taking the max keeps the bound from shrinking when a narrower width wraps after a wider
        // one did.
        m.lower_bound = std::max(m.lower_bound, width);
        m.wrapped_width[m.next_slot] = width;
        m.wrapped_height[m.next_slot] = s.height;
        m.next_slot ^= 1;
    }
    return s.height;
}

// The text plays no part: the height of an empty one-line layout is the font's line height. It is
// cached per font, with wrapping forced off.
float TextSystem::line_height(const TextStyle& style) {
    FontKey font = font_key(style);
    font.one_line = 1;
    for (const auto& [key, height] : line_heights_) {
        if (key == font)
            return height;
    }
    float height = shape_scratch("", font, -1).height;
    line_heights_.emplace_back(font, height);
    return height;
}

namespace {

// Ems of one character for an estimate: East Asian wide and full-width forms an em, combining marks
// nothing, everything else about the average advance of a Latin text face.
float estimated_advance(char32_t c) {
    if ((c >= 0x0300 && c < 0x0370) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c < 0xFE10))
        return 0;
    if ((c >= 0x1100 && c < 0x1160) || (c >= 0x2E80 && c < 0xA4D0) || (c >= 0xAC00 && c < 0xD7A4) ||
        (c >= 0xF900 && c < 0xFB00) || (c >= 0xFE30 && c < 0xFE50) || (c >= 0xFF00 && c < 0xFF61) ||
        (c >= 0xFFE0 && c < 0xFFE7) || c >= 0x1F300)
        return 1;
    // For a 16 px style this gives 8.8 px per character.
    return 0.55f;
}

// Decodes the character at i and moves i past it; a broken sequence counts as one character per byte.
char32_t next_char(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    // The length comes from the lead byte: one byte below 0x80, otherwise two, three or four by
    // its high bits. A continuation byte in the lead position counts as one byte.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text falls back to a single byte, so the reads below
    // stay inside text.
    if (i + length > text.size())
        length = 1;
    // 0x7F >> length keeps only the lead byte's payload bits: for a 3-byte lead the mask is 0x0F,
    // its low four bits.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (byte(i + k) & 0x3F);
    i += length;
    return c;
}

} // namespace

// Example at 16 px with width 20 for "abc": each character is 8.8 px. After "ab" (17.6), adding
// "c" would reach 26.4 > 20, so a new line starts. The result is two lines, with a width of 17.6.
Size TextSystem::estimate(std::string_view text, const TextStyle& style, float width) {
    if (text.empty())
        return {0, 0};
    const float em = style.size;
    const bool one_line = style.white_space == WhiteSpace::NoWrap;
    const bool wraps = !one_line && width > 0 && std::isfinite(width);
    float widest = 0, line = 0;
    int lines = 1;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_char(text, i);
        if (c == '\n' && !one_line) {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            continue;
        }
        float advance = estimated_advance(c) * em;
        // line > 0 keeps at least one character on each line, so a character wider than the width
        // still moves forward instead of starting empty lines.
        if (wraps && line + advance > width && line > 0) {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
        }
        line += advance;
    }
    widest = std::max(widest, line);
    // The width is clamped, so a single character wider than the line still reports no more than
    // width.
    return {wraps ? std::min(widest, width) : widest, static_cast<float>(lines) * line_height(style)};
}

// Works in ems and multiplies by the size at the end. A wide character closes the current piece
// with itself included; a space, tab or line feed closes it and adds nothing. For "ab中cd": "ab中"
// is 2.1 em and "cd" is 1.1 em, giving 33.6 px at 16 px.
float TextSystem::estimate_min_width(std::string_view text, const TextStyle& style) {
    if (style.white_space == WhiteSpace::NoWrap)
        return estimate(text, style, -1).width;
    float longest = 0, piece = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_char(text, i);
        float advance = estimated_advance(c);
        if (c == ' ' || c == '\n' || c == '\t' || advance == 1) {
            longest = std::max(longest, piece + (advance == 1 ? advance : 0));
            piece = 0;
        } else {
            piece += advance;
        }
    }
    return std::max(longest, piece) * style.size;
}

// Unlike the scratch layouts, each call makes a new Pango layout, owned by the returned
// TextLayout. With width < 0 nothing is set, so the text stays unwrapped and left-aligned.
TextLayout TextSystem::shape(std::string_view text, const TextStyle& style, float width) const {
    FontKey font = font_key(style);
    PangoLayout* layout = new_text_layout(context_);
    pango_layout_set_font_description(layout, const_cast<TextSystem*>(this)->font_description(font));
    std::string one_line;
    // The local string must outlive pango_layout_set_text, which copies the text.
    if (font.one_line && text.find('\n') != std::string_view::npos) {
        one_line.assign(text);
        std::replace(one_line.begin(), one_line.end(), '\n', ' ');
        text = one_line;
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (width >= 0) {
        pango_layout_set_width(layout, to_pango(width));
        // One-line text at a width is cut with an ellipsis only when the style asks for it;
        // otherwise it runs past the width.
        if (font.one_line) {
            if (style.overflow == TextOverflow::Ellipsis)
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        } else {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        switch (style.align) {
        case TextAlign::Left:
            break;
        case TextAlign::Center:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case TextAlign::Right:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        }
    }
    return TextLayout(layout);
}

std::shared_ptr<const TextLayout> TextSystem::layout_for_paint(std::string_view text, const TextStyle& style,
                                                               float width) {
    FontKey font = font_key(style);
    // Alignment and ellipsis change the layout but not the measurements; fold them into the key.
    font.one_line |= static_cast<std::uint8_t>((static_cast<int>(style.align) << 1) |
                                               (style.overflow == TextOverflow::Ellipsis ? 8 : 0));
    // A linear search over at most painted_capacity entries. A hit is spliced to the front, so the
    // list stays ordered by last use.
    for (auto it = painted_.begin(); it != painted_.end(); ++it) {
        if (it->width == width && it->key.font == font && it->key.text == text) {
            painted_.splice(painted_.begin(), painted_, it);
            return painted_.front().layout;
        }
    }
    // Returned as a shared_ptr, so a layout evicted from the list stays alive while a caller still
    // holds it.
    auto layout = std::make_shared<const TextLayout>(shape(text, style, width));
    painted_.push_front(Painted{Key{std::string(text), font}, width, layout});
    // Once more than painted_capacity layouts are kept, the least recently used one is evicted.
    if (painted_.size() > painted_capacity)
        painted_.pop_back();
    return layout;
}

// Entries last used more than two frames ago are erased only while measured_ is above the soft
// limit, so a small cache is never pruned. Erasing invalidates slots, so slots must not be kept
// across frames.
void TextSystem::end_frame() {
    if (measured_.size() > measured_soft_limit) {
        std::erase_if(measured_, [&](const auto& entry) { return frame_ - entry.second.last_used > 2; });
    }
    ++frame_;
}

} // namespace ui
