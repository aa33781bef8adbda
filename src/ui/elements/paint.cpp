/*
 * Paints a laid-out tree onto a Cairo context, depth first. paint() builds a Painter that holds
 * the context, the hover and active ids, and the text and SVG caches. Painter::node draws each
 * box's background and border, then its content by kind, then its children in order, so later
 * children land on top. Boxes outside the clip are skipped, and a clipping box narrows the clip to
 * its padding box for its children. effective_style applies the hover refinement before the active
 * one, so where both set a field the active value wins.
 */
#include "ui/elements/paint.hpp"

#include <algorithm>
#include <cmath>

#include "ui/elements/svg.hpp"

namespace ui {

namespace {

// An element without an id never counts as hovered or active, whatever the lists hold.
bool listed(const std::vector<std::string>& ids, const std::string& id) {
    return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

void set_color(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A rectangle with the same radius at each corner (clamped to half the shorter side).
void rounded_rect(cairo_t* cr, float x, float y, float w, float h, float r) {
    // The radius is clamped to half the shorter side: w=100, h=40, r=30 gives r=20, so the short
    // sides become full half circles. A negative radius becomes 0 and falls back to a plain
    // rectangle.
    r = std::max(0.0f, std::min(r, std::min(w, h) / 2));
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    constexpr double quarter = M_PI / 2;
    // A new sub-path keeps the first arc from being joined to a previous current point. The arcs
    // run clockwise from the top-right corner, and cairo_arc draws the straight sides between
    // them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

struct Painter {
    cairo_t* cr;
    const PaintState& state;
    TextSystem& text;
    SvgCache& svg;

    void node(Node& n, const TextStyle& parent_text, const Bounds& clip);
    void box(const Node& n, const Style& s);
};

void Painter::box(const Node& n, const Style& s) {
    const Bounds& b = n.bounds;
    float x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    if (s.background && s.background->a > 0) {
        rounded_rect(cr, x, y, w, h, s.corner_radius);
        set_color(cr, *s.background);
        cairo_fill(cr);
    }
    const Edges& e = s.border;
    // The border is skipped when every side is 0 or its colour is fully transparent.
    if ((e.top > 0 || e.right > 0 || e.bottom > 0 || e.left > 0) && s.border_color.a > 0) {
        // The ring between the outer edge and the padding edge, filled even-odd.
        cairo_save(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        rounded_rect(cr, x, y, w, h, s.corner_radius);
        // The inner corners shrink by the widest side: a radius of 8 with a 1 px border gives 7,
        // and a border at least as wide as the radius gives square inner corners.
        float inner_r = std::max(0.0f, s.corner_radius - std::max({e.top, e.right, e.bottom, e.left}));
        float iw = std::max(0.0f, w - e.left - e.right), ih = std::max(0.0f, h - e.top - e.bottom);
        // When the borders take up the whole box, no inner path is added, so the whole outer shape
        // is filled in the border colour.
        if (iw > 0 && ih > 0)
            rounded_rect(cr, x + e.left, y + e.top, iw, ih, inner_r);
        set_color(cr, s.border_color);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

void Painter::node(Node& n, const TextStyle& parent_text, const Bounds& clip) {
    if (!n.bounds.intersects(clip))
        return;
    // The style is only copied and refined when a listed id has a matching refinement. Otherwise
    // the node's own style is used by reference.
    bool refined = n.extras && ((n.extras->hover_style && listed(state.hovered, n.id)) ||
                                (n.extras->active_style && listed(state.active, n.id)));
    Style refined_style;
    if (refined)
        refined_style = effective_style(n, state);
    const Style& s = refined ? refined_style : n.style();
    TextStyle ts = parent_text.refined(s.text);

    box(n, s);

    const Bounds& b = n.bounds;
    // Only padding is taken off, not the border, which matches layout, where borders take no room.
    Bounds content{{b.origin.x + s.padding.left, b.origin.y + s.padding.top},
                   {std::max(0.0f, b.size.width - s.padding.horizontal()),
                    std::max(0.0f, b.size.height - s.padding.vertical())}};
    switch (n.kind) {
    case ElementKind::Text:
        if (!n.text.empty()) {
            // Text is shaped again for painting at the content width, so wrapping follows the
            // width layout gave the box.
            auto layout = text.layout_for_paint(n.text, ts, content.size.width);
            layout->paint(cr, content.origin, ts.color);
        }
        break;
    case ElementKind::Svg:
        svg.paint(cr, n.text, content, ts.color);
        break;
    case ElementKind::Custom:
        if (n.extras->paint) {
            // Save and restore keep whatever the callback changes on the context from reaching
            // later boxes. The callback receives the border box, not the content box.
            cairo_save(cr);
            n.extras->paint(PaintContext{cr, b, ts, state.scale, text});
            cairo_restore(cr);
        }
        break;
    case ElementKind::Div:
        break;
    }
    if (n.children.empty())
        return;

    Bounds inner = clip;
    bool clips = s.overflow_y_scroll || s.overflow_hidden;
    if (clips) {
        // Children are clipped to the padding box: the border is excluded and the padding is
        // included.
        Bounds padding_box{{b.origin.x + s.border.left, b.origin.y + s.border.top},
                           {std::max(0.0f, b.size.width - s.border.horizontal()),
                            std::max(0.0f, b.size.height - s.border.vertical())}};
        inner = clip.intersect(padding_box);
        // This returns before cairo_save, so there is never an unmatched restore.
        if (inner.empty())
            return;
        cairo_save(cr);
        cairo_rectangle(cr, inner.origin.x, inner.origin.y, inner.size.width, inner.size.height);
        cairo_clip(cr);
    }
    auto first = n.children.begin();
    // Column children are in order of their position; skip those above the visible area quickly.
    if (s.is_column() && n.children.size() > 32) {
        // A binary search, which is only correct because column children are sorted by their
        // bottom edge. Short lists are walked from the start.
        first = std::partition_point(n.children.begin(), n.children.end(),
                                     [&](const Element& c) { return c->bounds.bottom() <= inner.top(); });
    }
    for (auto it = first; it != n.children.end(); ++it) {
        // The walk stops at the first child whose top is at or below the clip's bottom, but not on
        // a child with a negative top margin.
        if (s.is_column() && (*it)->bounds.top() >= inner.bottom() && (*it)->style().margin.top >= 0)
            break;
        node(it->node(), ts, inner);
    }
    if (clips)
        cairo_restore(cr);
}

} // namespace

Style effective_style(const Node& n, const PaintState& state) {
    Style s = n.style();
    if (n.extras) {
        if (n.extras->hover_style && listed(state.hovered, n.id))
            n.extras->hover_style(s);
        if (n.extras->active_style && listed(state.active, n.id))
            n.extras->active_style(s);
    }
    return s;
}

void paint(cairo_t* cr, Element& root, Bounds clip, const PaintState& state, TextSystem& text, SvgCache& svg,
           const TextStyle& root_text) {
    Painter painter{cr, state, text, svg};
    painter.node(root.node(), root_text, clip);
}

} // namespace ui
