#pragma once

// SVG documents drawn with librsvg, tinted as single-colour images (icons).

#include <string_view>

#include <cairo.h>

#include "ui/color.hpp"
#include "ui/geometry.hpp"

namespace ui {

// Draws the document scaled into bounds in the given colour; false when it cannot be parsed.
// Parsed documents are kept for the thread's lifetime (icon sets are small).
bool paint_svg(cairo_t* cr, std::string_view document, Bounds bounds, Color color);

} // namespace ui
