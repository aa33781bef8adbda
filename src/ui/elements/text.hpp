#pragma once

// Text with Pango: measuring (cached by the text and its style, so that an unchanged text is not
// shaped again), shaped layouts for painting (only those painted recently are kept) and layouts
// for text fields (caret and hit positions).
//
// Sizes are px at a 16 px rem. Wrapping breaks at spaces and between ideographs (inside a word only
// when it is longer than the line); each line feed starts a new line. One-line text (no wrap)
// shows line feeds as spaces and may be cut with an ellipsis.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "ui/elements/color.hpp"
#include "ui/elements/geometry.hpp"
#include "ui/elements/style.hpp"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace ui {

// The one Pango setup of every text in the interface, labels and text fields alike, so that a text
// shapes the same wherever it is shown: unhinted metrics (widths do not depend on the scale a frame is
// painted at), unrounded glyph positions, Simplified Chinese as the language (the forms of CJK
// characters shared with other languages), and layouts that show exactly their characters (no
// hyphen added where a long word is broken).
PangoContext* new_text_context(); // the caller owns it (g_object_unref)
PangoLayout* new_text_layout(PangoContext* context);

// The family list used when no element sets one.
inline constexpr std::string_view default_font_family = "Noto Sans CJK SC, Noto Sans, sans-serif";

// A shaped text at a width (or unwrapped), owning its Pango layout.
class TextLayout {
public:
    explicit TextLayout(PangoLayout* layout); // takes ownership
    ~TextLayout();
    TextLayout(TextLayout&& other) noexcept;
    TextLayout& operator=(TextLayout&& other) noexcept;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    Size size() const;
    int line_count() const;
    float line_height() const; // of the first line
    // The caret before the byte at index (index == text size: after the end): x, y of the line's top,
    // and the line's height.
    Bounds caret_bounds(std::size_t index) const;
    // The byte index of the caret position nearest to the point (relative to the layout's origin).
    std::size_t index_at(Point p) const;
    // The line (0-based) holding the byte at index.
    int line_of(std::size_t index) const;
    void paint(cairo_t* cr, Point origin, Color color) const;
    PangoLayout* pango() const { return layout_; }

private:
    PangoLayout* layout_;
};

// One per application (its windows share it), or a scene's own when drawn without one. UI thread only.
// Widths are the space a text may take; none means unwrapped.
class TextSystem {
public:
    TextSystem();
    ~TextSystem();
    TextSystem(const TextSystem&) = delete;
    TextSystem& operator=(const TextSystem&) = delete;

    // The widest line when laid out unwrapped, exact when it is at most cap; otherwise some value of
    // at least cap (a text at most as wide as cap is then shaped once for both questions).
    // slot, when given, remembers the cache entry between calls for the same text and style within
    // one frame (the layout keeps one per text element).
    float max_content_width(std::string_view text, const TextStyle& style, float cap, void** slot = nullptr);
    // The longest piece that cannot be broken.
    float min_content_width(std::string_view text, const TextStyle& style, void** slot = nullptr);
    // The height of the text laid out at the given width.
    float height_for_width(std::string_view text, const TextStyle& style, float width, void** slot = nullptr);

    // Without shaping, for text that is not in view: a wide (East Asian) character takes an em, any
    // other about half of one, and a line breaks anywhere once full. The width is that of the widest
    // line (width < 0: unwrapped); min_width that of the longest piece without a space or wide character.
    Size estimate(std::string_view text, const TextStyle& style, float width);
    float estimate_min_width(std::string_view text, const TextStyle& style);

    // A shaped layout for painting at width, from a small cache of recently painted ones.
    std::shared_ptr<const TextLayout> layout_for_paint(std::string_view text, const TextStyle& style,
                                                       float width);
    // A fresh layout (text fields: caret, selection, pre-edit); width < 0 means unwrapped.
    TextLayout shape(std::string_view text, const TextStyle& style, float width) const;
    float line_height(const TextStyle& style);

    // Marks the end of a frame: measurements unused for long are dropped once there are many.
    void end_frame();
    std::size_t measured_count() const { return measured_.size(); }
    std::size_t painted_count() const { return painted_.size(); }

    static constexpr std::size_t painted_capacity = 256;
    static constexpr std::size_t measured_soft_limit = 50000;

    struct FontKey {
        float size;
        std::uint16_t weight;
        std::uint16_t family;
        std::uint8_t one_line; // no wrap: line feeds shown as spaces
        bool operator==(const FontKey&) const = default;
    };

private:
    struct Key {
        std::string text;
        FontKey font;
    };
    struct KeyView {
        std::string_view text;
        FontKey font;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const Key& k) const { return hash(k.text, k.font); }
        std::size_t operator()(const KeyView& k) const { return hash(k.text, k.font); }
        static std::size_t hash(std::string_view text, const FontKey& font);
    };
    struct KeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.font == b.font && std::string_view(a.text) == std::string_view(b.text);
        }
    };
    struct Measured {
        float max_content = -1; // exact unwrapped width, when known
        float lower_bound = 0;  // the unwrapped width is more than this
        float unwrapped_height = -1;
        float min_content = -1;
        float wrapped_width[2] = {-1, -1};
        float wrapped_height[2] = {0, 0};
        std::uint8_t next_slot = 0;
        std::uint32_t last_used = 0;
    };
    struct Painted {
        Key key;
        float width;
        std::shared_ptr<const TextLayout> layout;
    };

    static FontKey font_key(const TextStyle& style);
    Measured& measured(std::string_view text, const TextStyle& style, void** slot);
    PangoLayout* scratch(const FontKey& font); // a reusable layout per font
    PangoFontDescription* font_description(const FontKey& font);
    // Lays text out in the scratch layout at width (< 0: unwrapped); returns the logical size and
    // whether any line was wrapped.
    struct Shaped {
        float width, height;
        bool wrapped;
    };
    Shaped shape_scratch(std::string_view text, const FontKey& font, float width, bool word_only = false);

    PangoContext* context_;
    std::vector<std::pair<FontKey, PangoLayout*>> scratch_;
    std::vector<std::pair<FontKey, PangoFontDescription*>> fonts_;
    std::vector<std::pair<FontKey, float>> line_heights_;
    std::unordered_map<Key, Measured, KeyHash, KeyEqual> measured_;
    std::list<Painted> painted_; // most recently used first
    std::uint32_t frame_ = 1;
    std::string one_line_buffer_;
};

// The family list interned under an id (0 is the default list). The table is the process's: an id only
// names a string, so applications sharing it see nothing of each other; any thread may intern.
std::uint16_t intern_font_family(std::string_view families);
const std::string& font_family(std::uint16_t id);

} // namespace ui
