#pragma once

// SVG documents drawn with librsvg, tinted as single-colour images (icons).

#include <string>
#include <string_view>
#include <unordered_map>

#include <cairo.h>

#include "ui/elements/color.hpp"
#include "ui/elements/geometry.hpp"

typedef struct _RsvgHandle RsvgHandle;

namespace ui {

// Parsed documents by their text: one per application (icon sets are small), or a scene's own.
class SvgCache {
public:
    SvgCache() = default;
    ~SvgCache();
    SvgCache(const SvgCache&) = delete;
    SvgCache& operator=(const SvgCache&) = delete;

    // Draws the document scaled into bounds in the given colour; false when it cannot be parsed.
    bool paint(cairo_t* cr, std::string_view document, Bounds bounds, Color color);

private:
    RsvgHandle* handle_for(std::string_view document);
    std::unordered_map<std::string, RsvgHandle*> handles_;
};

} // namespace ui
