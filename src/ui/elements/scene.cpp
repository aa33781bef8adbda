/*
 * Scene holds one laid-out tree, its LayoutState and PaintState, and an ARGB32 image surface that
 * is made on first use. draw and draw_into lay a new tree out and then paint it. repaint paints
 * the kept tree again, and reposition moves it to its current scroll offsets. find, node,
 * hit_path, pixel and write_png read the kept tree or the surface. The text and SVG caches are
 * either owned by the scene or borrowed from the caller. text_.end_frame() runs after every paint
 * and after layout_only.
 */
#include "ui/elements/scene.hpp"

#include <cmath>

namespace ui {

namespace {

// Pre-order, so texts come out in document order.
void collect_texts(const Node& n, std::vector<std::string>& out) {
    if (n.kind == ElementKind::Text)
        out.push_back(n.text);
    for (const auto& c : n.children)
        collect_texts(c.node(), out);
}

// The inherited text style is threaded down the tree and written to found_style only on a match.
// With duplicate ids, the first in pre-order wins.
const Node* find_node(const Node& n, std::string_view id, const TextStyle& parent, TextStyle& found_style) {
    TextStyle ts = parent.refined(n.style().text);
    if (n.id == id) {
        found_style = ts;
        return &n;
    }
    for (const auto& c : n.children) {
        if (const Node* hit = find_node(c.node(), id, ts, found_style))
            return hit;
    }
    return nullptr;
}

// A box that misses the point but does not clip is pushed for a moment, since an overflowing child
// may still contain the point. If no child does, the path is cut back to its old length. A
// clipping box that misses rejects its whole subtree.
bool hit(Node& n, Point p, std::vector<Node*>& path) {
    if (!n.bounds.contains(p)) {
        // Children may overflow a box that does not clip.
        if (n.style().overflow_hidden || n.style().overflow_y_scroll)
            return false;
        std::size_t before = path.size();
        path.push_back(&n);
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
            if (hit(it->node(), p, path))
                return true;
        }
        path.resize(before);
        return false;
    }
    path.push_back(&n);
    // Later children paint over earlier ones.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
        if (hit(it->node(), p, path))
            return true;
    }
    // A box containing the point ends the path itself when none of its children is hit.
    return true;
}

} // namespace

// own_text_ and own_svg_ are declared before text_ and svg_, so the references bind to objects
// that already exist.
Scene::Scene(Size size, float scale)
    : size_(size), scale_(scale), own_text_(std::make_unique<TextSystem>()),
      own_svg_(std::make_unique<SvgCache>()), text_(*own_text_), svg_(*own_svg_) {
    paint_state_.scale = scale;
}

Scene::Scene(Size size, float scale, TextSystem& text, SvgCache& svg)
    : size_(size), scale_(scale), text_(text), svg_(svg) {
    paint_state_.scale = scale;
}

Scene::~Scene() {
    // The tree is released first, while the owned text system and SVG cache still exist. Members
    // are destroyed in reverse order, so those would otherwise go before root_.
    root_.reset();
    if (surface_)
        cairo_surface_destroy(surface_);
}

void Scene::set_geometry(Size size, float scale) {
    size_ = size;
    scale_ = scale;
    paint_state_.scale = scale;
    if (surface_)
        cairo_surface_destroy(surface_);
    // The surface is dropped so the next surface() call makes one at the new size. The kept tree
    // is not laid out again here.
    surface_ = nullptr;
}

cairo_surface_t* Scene::surface() const {
    if (!surface_) {
        // Device size rounds up: 100.3 logical px at scale 1.5 is 150.45, which becomes 151
        // pixels.
        surface_ =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(size_.width * scale_)),
                                       static_cast<int>(std::ceil(size_.height * scale_)));
    }
    return surface_;
}

void Scene::paint_into(cairo_t* cr, std::optional<Bounds> area) {
    Bounds clip{{0, 0}, size_};
    if (area) {
        // Whole device pixels, so that the edges of the area are not blended with what was there.
        const double left = std::floor(area->left() * scale_), top = std::floor(area->top() * scale_);
        const double right = std::ceil(area->right() * scale_), bottom = std::ceil(area->bottom() * scale_);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_clip(cr);
        clip = {{static_cast<float>(left / scale_), static_cast<float>(top / scale_)},
                {static_cast<float>((right - left) / scale_), static_cast<float>((bottom - top) / scale_)}};
    }
    // The clip above was set in device pixels, so scaling has to come after it.
    cairo_scale(cr, scale_, scale_);
    cairo_set_source_rgba(cr, clear_.r, clear_.g, clear_.b, clear_.a);
    // SOURCE replaces pixels, alpha included, so a translucent clear colour erases what was there
    // instead of blending with it. OVER is restored for painting.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (root_)
        paint(cr, *root_, clip, paint_state_, text_, svg_, root_text_);
}

void Scene::draw(Element root) {
    draw_into(std::move(root), surface());
}

void Scene::lay_out(Element root) {
    root_.reset(); // the old tree goes before the new one is laid out
    root_.emplace(std::move(root));
    ui::layout(*root_, size_, layout_state_, text_, root_text_);
}

void Scene::layout_only(Element root) {
    lay_out(std::move(root));
    text_.end_frame();
}

void Scene::draw_into(Element root, cairo_surface_t* target) {
    lay_out(std::move(root));
    repaint_into(target);
}

void Scene::repaint() {
    repaint_into(surface());
}

void Scene::repaint_into(cairo_surface_t* target, std::optional<Bounds> area) {
    cairo_t* cr = cairo_create(target);
    paint_into(cr, area);
    cairo_destroy(cr);
    // The flush makes the drawn pixels visible to direct reads of the surface's data, as pixel()
    // does.
    cairo_surface_flush(target);
    text_.end_frame();
}

void Scene::reposition() {
    if (root_)
        ui::reposition(*root_, layout_state_, text_, root_text_);
}

std::optional<ElementInfo> Scene::find(std::string_view id) {
    if (!root_ || id.empty())
        return std::nullopt;
    // A query may reach elements outside the visible area.
    complete_layout(*root_, layout_state_, text_, root_text_);
    TextStyle ts;
    // ts receives the inherited text style of the match.
    const Node* n = find_node(root_->node(), id, root_text_, ts);
    if (!n)
        return std::nullopt;
    ElementInfo info;
    info.node = n;
    info.id = n->id;
    info.kind = n->kind;
    info.bounds = n->bounds;
    collect_texts(*n, info.texts);
    for (const auto& t : info.texts)
        info.text += t;
    info.background = n->style().background;
    info.border_color = n->style().border_color;
    info.border = n->style().border;
    info.corner_radius = n->style().corner_radius;
    info.text_style = ts;
    for (const auto& c : n->children) {
        info.children.push_back(&c.node());
        info.child_ids.push_back(c->id);
    }
    info.scroll_offset = n->scroll_y();
    // A node without extras reports 0 for its content height.
    info.content_height = n->extras ? n->extras->content_height : 0;
    return info;
}

const Node* Scene::node(std::string_view id) const {
    if (!root_ || id.empty())
        return nullptr;
    TextStyle ignored;
    return find_node(root_->node(), id, root_text_, ignored);
}

std::vector<Node*> Scene::hit_path(Point p) {
    std::vector<Node*> path;
    if (root_)
        hit(root_->node(), p, path);
    return path;
}

Color Scene::pixel(Point p) const {
    // This call only makes sure the surface exists. It may still be blank.
    surface();
    cairo_surface_flush(surface_);
    // Logical coordinates are scaled and then truncated to a device pixel.
    int x = static_cast<int>(p.x * scale_), y = static_cast<int>(p.y * scale_);
    int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    if (x < 0 || y < 0 || x >= w || y >= h)
        return transparent;
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    // ARGB32 holds one native-endian 32-bit word per pixel, with alpha in the top byte and
    // premultiplied colour below it.
    std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
    float a = static_cast<float>((v >> 24) & 0xff) / 255.0f;
    if (a == 0)
        return transparent;
    // Dividing by alpha undoes the premultiplication: a stored red of 64 with an alpha of 128
    // gives about 0.251 / 0.502, which is 0.5.
    auto channel = [&](int shift) { return static_cast<float>((v >> shift) & 0xff) / 255.0f / a; };
    return {channel(16), channel(8), channel(0), a};
}

std::expected<void, std::string> Scene::write_png(const std::string& path) const {
    // This writes the scene's own surface, not a target passed to draw_into. A failure returns
    // Cairo's status text.
    cairo_status_t status = cairo_surface_write_to_png(surface(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(status)));
    return {};
}

} // namespace ui
