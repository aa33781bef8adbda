#pragma once

// The style of one element: the subset of CSS flexbox and box styling the builder offers.
// Sizes are logical px; box sizes include padding (CSS box-sizing: border-box) and are never smaller
// than it. Borders are drawn over the edge of the box and take no room of their own (layout.hpp lists
// where layout differs from a browser, and why).

#include <cstdint>
#include <optional>

#include "ui/elements/color.hpp"

namespace ui {

// A width or height: automatic, px, or a fraction of the parent's content box (1 is "full"). A fraction
// of a height that depends on the content counts as automatic.
// Packed into 5 bytes: every element holds nine of them, and unpacked they would take a 10,000-row
// timeline past its memory bar (bench/ui_layout).
struct [[gnu::packed]] Length {
    enum class Kind : std::uint8_t { Auto, Px, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    static constexpr Length automatic() { return {}; }
    static constexpr Length px(float v) { return {Kind::Px, v}; }
    static constexpr Length fraction(float f) { return {Kind::Fraction, f}; }
    bool is_auto() const { return kind == Kind::Auto; }
    bool operator==(const Length&) const = default;
};

struct Edges {
    float top = 0, right = 0, bottom = 0, left = 0;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
    bool operator==(const Edges&) const = default;
};

// Block is CSS block layout for this subset: children stack from the top, fill the width unless they set
// their own, and keep their own heights (flex factors, flex basis, alignment and gap do not apply).
// Flex is a flexbox.
enum class DisplayMode : std::uint8_t { Block, Flex };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class Align : std::uint8_t { Auto, Start, Center, End, Stretch };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };

// Text properties an element sets for itself and its descendants; unset fields inherit.
struct TextStyleRefinement {
    std::optional<Color> color;
    std::optional<float> size;
    std::optional<std::uint16_t> weight;
    std::optional<std::uint16_t> family; // an interned family list, see text.hpp
    std::optional<TextAlign> align;
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> overflow;
};

// The resolved text style of an element after inheritance.
struct TextStyle {
    Color color = rgb(0x000000);
    float size = 16;
    std::uint16_t weight = 400;
    std::uint16_t family = 0; // the default family list
    TextAlign align = TextAlign::Left;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextOverflow overflow = TextOverflow::Clip;

    bool operator==(const TextStyle&) const = default;

    TextStyle refined(const TextStyleRefinement& r) const {
        TextStyle t = *this;
        if (r.color)
            t.color = *r.color;
        if (r.size)
            t.size = *r.size;
        if (r.weight)
            t.weight = *r.weight;
        if (r.family)
            t.family = *r.family;
        if (r.align)
            t.align = *r.align;
        if (r.white_space)
            t.white_space = *r.white_space;
        if (r.overflow)
            t.overflow = *r.overflow;
        return t;
    }
};

struct Style {
    DisplayMode display = DisplayMode::Block;
    FlexDirection direction = FlexDirection::Row;
    Align align_items = Align::Stretch;
    Align align_self = Align::Auto;
    Justify justify_content = Justify::Start;
    bool overflow_y_scroll = false;
    bool overflow_hidden = false;
    float gap = 0;
    float flex_grow = 0;
    float flex_shrink = 1;
    // Automatic: the width or height, else the content's size; so is a fraction of an indefinite size.
    Length flex_basis;
    Edges padding, margin, border;
    Length width, height;
    // Automatic minimum sizes are the min-content size (0 for scroll and hidden-overflow boxes).
    Length min_width, min_height;
    Length max_width, max_height; // automatic means none
    std::optional<Color> background;
    Color border_color = transparent;
    float corner_radius = 0;
    TextStyleRefinement text;

    bool is_column() const { return display == DisplayMode::Block || direction == FlexDirection::Column; }
};

} // namespace ui
