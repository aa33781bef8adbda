/*
 * SvgCache keeps one librsvg handle per distinct document text, and paint renders a document into
 * a box as a one-colour mask. Icons therefore take the colour passed in, not their own. The
 * destructor releases every handle that was made.
 */
#include "ui/elements/svg.hpp"

#include <librsvg/rsvg.h>

namespace ui {

SvgCache::~SvgCache() {
    for (auto& [doc, handle] : handles_) {
        if (handle)
            g_object_unref(handle);
    }
}

RsvgHandle* SvgCache::handle_for(std::string_view document) {
    auto it = handles_.find(std::string(document));
    if (it != handles_.end())
        return it->second;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(document.data()), document.size(), &error);
    if (error)
        g_error_free(error);
    // A failed parse is cached as null, so a bad document is not parsed again on each paint, and
    // paint returns false for it.
    handles_.emplace(std::string(document), handle);
    return handle;
}

bool SvgCache::paint(cairo_t* cr, std::string_view document, Bounds bounds, Color color) {
    RsvgHandle* handle = handle_for(document);
    if (!handle)
        return false;
    RsvgRectangle viewport{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    cairo_save(cr);
    // The group is as large as the clip: without this it would span the window, and every icon
    // would allocate, clear and composite a window-sized surface.
    cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    cairo_clip(cr);
    // The SVG is drawn into a group, and only the group's alpha is kept as the mask. Its own
    // colours are discarded.
    cairo_push_group(cr);
    GError* error = nullptr;
    bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error)
        g_error_free(error);
    cairo_pattern_t* mask = cairo_pop_group(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
    cairo_restore(cr);
    // The result of the render is returned, but the mask is painted even when rendering failed.
    return ok;
}

} // namespace ui
