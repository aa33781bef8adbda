#pragma once

// A tree laid out and painted into an image surface: what the window draws into its own pixels,
// and, without a display, what tests query (elements by id: bounds, texts, colours, children) and
// write as PNG.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "ui/elements/element.hpp"
#include "ui/elements/layout.hpp"
#include "ui/elements/paint.hpp"
#include "ui/elements/text.hpp"

namespace ui {

// What a query reports of one laid-out element.
struct ElementInfo {
    const Node* node = nullptr;
    std::string id;
    ElementKind kind = ElementKind::Div;
    Bounds bounds;
    std::string text;               // the texts of the element and its descendants, in order, joined
    std::vector<std::string> texts; // the same, one entry per text element
    std::optional<Color> background;
    Color border_color;
    Edges border;
    float corner_radius = 0;
    TextStyle text_style; // resolved, inherited
    std::vector<const Node*> children;
    std::vector<std::string> child_ids; // "" for children without an id
    float scroll_offset = 0;
    float content_height = 0;
};

class Scene {
public:
    // size in logical px; the surface is size × scale device pixels. The scene shapes text and keeps
    // parsed images in caches of its own, or in the ones given (a window's: its application's).
    Scene(Size size, float scale = 1);
    Scene(Size size, float scale, TextSystem& text, SvgCache& svg);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Lays the tree out and paints it; the tree is kept for queries until the next draw.
    void draw(Element root);
    // Paints into a surface supplied by the caller (its pixels are size × scale).
    void draw_into(Element root, cairo_surface_t* target);
    // Paints the last tree again as it was laid out (after hover, press or expose).
    void repaint();
    // With an area (logical px), only the part of the surface inside it is painted again.
    void repaint_into(cairo_surface_t* target, std::optional<Bounds> area = std::nullopt);
    // Moves the last tree to its scroll containers' current offsets (after wheel scrolling).
    void reposition();
    // Lays the tree out without painting.
    void layout_only(Element root);
    void set_geometry(Size size, float scale);
    // Releases the last tree.
    void clear_tree() { root_.reset(); }
    // Hands the last tree over to the caller (to build the next one from, see Carry).
    std::optional<Element> take_tree() { return std::exchange(root_, std::nullopt); }

    Size size() const { return size_; }
    float scale() const { return scale_; }
    TextStyle& root_text() { return root_text_; }
    void set_background(Color c) { clear_ = c; }
    LayoutState& layout_state() { return layout_state_; }
    PaintState& paint_state() { return paint_state_; }
    const PaintState& paint_state() const { return paint_state_; }
    Element* root() { return root_ ? &*root_ : nullptr; }
    TextSystem& text() { return text_; }

    // Lays out what is not laid out yet (rows out of view), so that every box reported is exact.
    std::optional<ElementInfo> find(std::string_view id);
    // The element with the id as the last frame left it, without laying anything out.
    const Node* node(std::string_view id) const;
    // Elements under a point, outermost first, taking scroll offsets and clipping into account.
    std::vector<Node*> hit_path(Point p);
    // The pixel at a logical point, unpremultiplied.
    Color pixel(Point p) const;
    std::expected<void, std::string> write_png(const std::string& path) const;
    // The scene's own image surface (made on first use).
    cairo_surface_t* surface() const;

private:
    void paint_into(cairo_t* cr, std::optional<Bounds> area);
    void lay_out(Element root);

    Size size_;
    float scale_;
    mutable cairo_surface_t* surface_ = nullptr;
    std::optional<Element> root_;
    LayoutState layout_state_;
    PaintState paint_state_;
    TextStyle root_text_;
    Color clear_ = rgb(0xffffff);
    std::unique_ptr<TextSystem> own_text_;
    std::unique_ptr<SvgCache> own_svg_;
    TextSystem& text_;
    SvgCache& svg_;
};

} // namespace ui
