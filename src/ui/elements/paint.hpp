#pragma once

// Painting a laid-out tree with Cairo: backgrounds, borders per side, rounded corners, text, SVG
// and custom elements. Only boxes that intersect the visible area are painted, and scroll
// containers clip their content.

#include <string>
#include <vector>

#include <cairo.h>

#include "ui/elements/element.hpp"
#include "ui/elements/svg.hpp"
#include "ui/elements/text.hpp"

namespace ui {

struct PaintState {
    std::vector<std::string> hovered; // ids of the elements under the pointer
    std::vector<std::string> active;  // ids of the elements the left button went down on
    float scale = 1;
};

// cr is in logical px (the caller applies the scale); clip is the visible area.
void paint(cairo_t* cr, Element& root, Bounds clip, const PaintState& state, TextSystem& text, SvgCache& svg,
           const TextStyle& root_text = TextStyle{});

// The style an element is drawn with, after its hover and active refinements.
Style effective_style(const Node& n, const PaintState& state);

} // namespace ui
