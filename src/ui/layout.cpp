/*
 * Lays out an element tree with flexbox-style rules. layout sizes boxes from the root down through
 * layout_node, which uses max_content, min_content and flex, and stores its answers in per-node
 * memos that touch clears whenever a new generation starts. place then turns relative positions
 * into window positions, settles scroll offsets and lays out any deferred boxes that meet the
 * clip. sealed fingerprints an element from its kind, id, text, style and its children's
 * fingerprints; an unchanged element is given last frame's height without its inside being laid
 * out, until place or complete_layout reaches it.
 */
#include "ui/layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace ui {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Thread-local, so passes on different threads never share a counter. Each pass gets a new
// generation, which makes every node's memos stale at its first touch in that pass.
std::uint32_t next_generation() {
    static thread_local std::uint32_t generation = 0;
    return ++generation;
}

// A length against a parent size (< 0: indefinite, so fractions count as automatic).
std::optional<float> resolve(Length l, float parent) {
    switch (l.kind) {
    case Length::Kind::Px:
        return float{l.value};
    case Length::Kind::Fraction:
        if (parent >= 0)
            return l.value * parent;
        return std::nullopt;
    case Length::Kind::Auto:
        break;
    }
    return std::nullopt;
}

// An absent maximum is infinite.
float resolve_max(Length l, float parent) {
    return resolve(l, parent).value_or(infinity);
}

// CSS: the minimum wins over the maximum.
float clamp_size(float v, float lo, float hi) {
    return std::max(lo, std::min(v, hi));
}

// Borders are drawn over the edge of the padding box and take no room of their own: a 384 px card with
// 32 px padding and a 1 px border has an inner width of 320 px.
float edges_h(const Style& s) {
    return s.padding.horizontal();
}
float edges_v(const Style& s) {
    return s.padding.vertical();
}

bool hides_overflow(const Style& s) {
    return s.overflow_y_scroll || s.overflow_hidden;
}

// add rotates, xors and multiplies. Floats go in by their bit pattern, and a Length by its kind
// and value together, so 0 px and a 0 fraction hash differently.
struct Hasher {
    std::uint64_t h = 0x9e3779b97f4a7c15u;
    void add(std::uint64_t v) { h = (std::rotl(h, 23) ^ v) * 0xff51afd7ed558ccdu; }
    void add(float v) { add(std::uint64_t{std::bit_cast<std::uint32_t>(v)}); }
    void add(std::string_view text) { add(std::uint64_t{std::hash<std::string_view>{}(text) ^ text.size()}); }
    void add(Length l) {
        add(std::uint64_t{static_cast<std::uint8_t>(l.kind)} << 32 | std::bit_cast<std::uint32_t>(l.value));
    }
    void add(const Edges& e) { add(e.top), add(e.right), add(e.bottom), add(e.left); }
    void add(const Color& c) { add(c.r), add(c.g), add(c.b), add(c.a); }
    // Presence is hashed first, so an empty optional differs from one that holds zero.
    template <class T>
    void add(const std::optional<T>& v) {
        add(std::uint64_t{v.has_value()});
        if (v) {
            if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
                add(static_cast<std::uint64_t>(*v));
            else
                add(*v);
        }
    }
};

// Every style field counts, painted ones too: a row that looks different is laid out again.
void hash_style(Hasher& h, const Style& s) {
    // Enums and flags go in one byte each, in a fixed order.
    for (auto b :
         {static_cast<std::uint8_t>(s.display), static_cast<std::uint8_t>(s.direction),
          static_cast<std::uint8_t>(s.align_items), static_cast<std::uint8_t>(s.align_self),
          static_cast<std::uint8_t>(s.justify_content), static_cast<std::uint8_t>(s.overflow_y_scroll),
          static_cast<std::uint8_t>(s.overflow_hidden)})
        h.add(std::uint64_t{b});
    h.add(s.gap), h.add(s.flex_grow), h.add(s.flex_shrink), h.add(s.flex_basis);
    h.add(s.padding), h.add(s.margin), h.add(s.border);
    h.add(s.width), h.add(s.height), h.add(s.min_width), h.add(s.min_height), h.add(s.max_width),
        h.add(s.max_height);
    h.add(s.background), h.add(s.border_color), h.add(s.corner_radius);
    const TextStyleRefinement& t = s.text;
    h.add(t.color), h.add(t.size), h.add(t.weight), h.add(t.family), h.add(t.align), h.add(t.white_space),
        h.add(t.overflow);
}

// Packs weight, family, align, white_space and overflow into one word, with overflow in the low
// four bits and white_space just above it.
std::uint64_t hash_text_style(const TextStyle& t) {
    Hasher h;
    h.add(t.color), h.add(t.size);
    h.add(std::uint64_t{t.weight} << 32 | std::uint64_t{t.family} << 16 |
          std::uint64_t{static_cast<std::uint8_t>(t.align)} << 8 |
          std::uint64_t{static_cast<std::uint8_t>(t.white_space)} << 4 |
          static_cast<std::uint8_t>(t.overflow));
    return h.h;
}

// The working state of one pass: the text system, the LayoutState that persists across frames, and
// the generation that tells which node memos belong to this pass.
struct Pass {
    TextSystem& text;
    LayoutState& state;
    std::uint32_t generation;
    TextStyle hashed_text{};
    std::uint64_t text_hash = hash_text_style(hashed_text);

    float max_content(Node& n, const TextStyle& parent_text, float cap);
    // content_only: the content's size, ignoring a width the node itself specifies.
    float min_content(Node& n, const TextStyle& parent_text, bool content_only = false);
    float layout_node(Node& n, const TextStyle& parent_text, float width, float height);
    float lay_out_box(Node& n, const TextStyle& parent_text, float width, float height);
    float flex(Node& n, const TextStyle& text_style, float inner_w, float inner_h);
    // Sets window positions; reused elements that meet the clip (none: everything) are laid out inside.
    void place(Node& n, Point origin, const TextStyle& parent_text, const Bounds* clip);

    // The key of an element's last answers, 0 when it may not reuse them.
    std::uint64_t reuse_key(const Node& n, const TextStyle& parent_text) {
        // Without an id or a fingerprint, an element cannot be recognized in the next frame.
        if (n.id.empty() || n.fingerprint == 0)
            return 0;
        if (!(parent_text == hashed_text)) { // siblings inherit the same style: hash it once
            hashed_text = parent_text;
            text_hash = hash_text_style(parent_text);
        }
        // Lookups are counted so that layout can tell when the table has grown far beyond what is
        // used.
        ++state.reused_lookups;
        // The | 1 keeps the key nonzero, since 0 means no reuse and also marks an empty slot in
        // the reuse table.
        return (n.fingerprint ^ text_hash) | 1;
    }

    // The first touch in a new generation resets the memos to -1, meaning unknown, so a node is
    // measured afresh once in each pass.
    void touch(Node& n) {
        if (n.memo_generation != generation) {
            n.memo_generation = generation;
            n.bounds.size.width = -1; // with memo_height_in, the memo of the last layout
            n.memo_height_in = -1;
            n.memo_cap = -1;
            n.memo_min_content = -1;
        }
    }
};

// Widths are whole-box widths; an answer is exact when it is at most cap, else at least cap.
float Pass::max_content(Node& n, const TextStyle& parent_text, float cap) {
    const Style& s = n.style;
    float lo = resolve(s.min_width, -1).value_or(0);
    float hi = resolve_max(s.max_width, -1);
    // A fixed px width returns before touch, so it never uses or fills the memos.
    if (s.width.kind == Length::Kind::Px)
        return clamp_size(s.width.value, lo, hi);
    touch(n);
    if (n.memo_cap >= 0 &&
        (n.memo_cap == cap || (n.memo_max_content < n.memo_cap && n.memo_max_content <= cap)))
        return n.memo_max_content;
    TextStyle ts = parent_text.refined(s.text);
    float edges = edges_h(s);
    // The cap passed inward is no more than max_width and leaves out padding: a cap of 200 with 16
    // px of padding on each side leaves 168 for the content.
    float inner_cap = std::min(cap, hi) - edges;
    float content = 0;
    switch (n.kind) {
    case ElementKind::Text:
        content = text.max_content_width(n.text, ts, std::max(0.0f, inner_cap));
        break;
    case ElementKind::Svg:
        break;
    case ElementKind::Custom:
        content = n.extras->measure(std::isfinite(inner_cap) ? std::max(0.0f, inner_cap) : 1e9f, ts).width;
        break;
    case ElementKind::Div: {
        bool row = !s.is_column();
        for (auto& child : n.children) {
            Node& c = child.node();
            float m = c.style.margin.horizontal();
            // Each child's cap leaves room for its horizontal margins. A row adds up its children
            // and gaps; a column takes the widest child.
            float w = max_content(c, ts, std::max(0.0f, inner_cap - m)) + m;
            content = row ? content + w : std::max(content, w);
        }
        if (row && !n.children.empty())
            content += s.gap * static_cast<float>(n.children.size() - 1);
        break;
    }
    }
    // Memoized together with the cap it was asked under; this pairing is what the reuse test above
    // relies on.
    float result = clamp_size(content + edges, lo, hi);
    n.memo_cap = cap;
    n.memo_max_content = result;
    return result;
}

float Pass::min_content(Node& n, const TextStyle& parent_text, bool content_only) {
    const Style& s = n.style;
    float lo = resolve(s.min_width, -1).value_or(0);
    float hi = resolve_max(s.max_width, -1);
    // content_only ignores the node's own px width; flex uses it for the automatic minimum and
    // clamps it to the specified width separately.
    if (s.width.kind == Length::Kind::Px && !content_only)
        return clamp_size(s.width.value, lo, hi);
    touch(n);
    // The memo always holds the content-based value, because a px width returns before the memo is
    // read or written.
    if (n.memo_min_content >= 0)
        return n.memo_min_content;
    TextStyle ts = parent_text.refined(s.text);
    float content = 0;
    switch (n.kind) {
    case ElementKind::Text:
        content = text.min_content_width(n.text, ts);
        break;
    case ElementKind::Svg:
        break;
    case ElementKind::Custom:
        content = n.extras->measure(0, ts).width;
        break;
    case ElementKind::Div: {
        bool row = !s.is_column();
        for (auto& child : n.children) {
            Node& c = child.node();
            float w = min_content(c, ts) + c.style.margin.horizontal();
            content = row ? content + w : std::max(content, w);
        }
        if (row && !n.children.empty())
            content += s.gap * static_cast<float>(n.children.size() - 1);
        break;
    }
    }
    n.memo_min_content = clamp_size(content + edges_h(s), lo, hi);
    return n.memo_min_content;
}

// Lays n out at a whole-box width and height (< 0: fit the content) and returns its height.
float Pass::layout_node(Node& n, const TextStyle& parent_text, float width, float height) {
    // Checks run from cheapest to dearest: a deferred node, an exact repeat within this pass, a
    // height equal to what the content asked for, and then reuse from an earlier frame.
    touch(n);
    // Given a definite size, a reused element's inside can wait until it is visible.
    if (n.deferred && height >= 0) {
        n.bounds.size = {width, height};
        n.memo_height_in = height;
        return height;
    }
    // bounds.size holds the last layout's width and height.
    if (n.bounds.size.width == width) {
        // The same width and height as the last layout in this pass, so nothing has changed.
        if (n.memo_height_in == height)
            return n.bounds.size.height;
        // Given exactly the height its content asked for, a box lays out as it did for that
        // question, unless a child's height is a fraction of it.
        if (height >= 0 && n.memo_height_in < 0 && n.bounds.size.height == height) {
            // A child with a fractional height would now size against a definite height instead of
            // an indefinite one, so the box must be laid out again.
            bool fractions = std::any_of(n.children.begin(), n.children.end(), [](const Element& c) {
                return c->style.height.kind == Length::Kind::Fraction;
            });
            if (!fractions) {
                n.bounds.size = {width, height};
                return height;
            }
        }
    }
    // A definite height is never looked up in the reuse table, which records only fit-content
    // heights.
    if (height >= 0)
        return lay_out_box(n, parent_text, width, height);
    // Fitting its content at a width it had last frame, an unchanged element takes the height it had;
    // what is inside waits until it is visible.
    std::uint64_t key = reuse_key(n, parent_text);
    if (key) {
        // operator[] inserts an entry on a miss; that entry is filled below once the box has been
        // laid out.
        const LayoutState::Reused& r = state.reused[key];
        if (r.width == width) {
            n.bounds.size = {width, r.height};
            n.memo_height_in = -1;
            // Both flags are set: the node's own flag for place, and the state's flag so that
            // complete_layout knows a full placement is still owed.
            n.deferred = true;
            state.deferred = true;
            return r.height;
        }
    }
    float result = lay_out_box(n, parent_text, width, height);
    if (key)
        state.reused[key] = {width, result}; // looked up again: laying out may have grown the table
    return result;
}

// Always lays out the inside and clears deferred. The inner sizes leave out padding and are never
// negative, while an indefinite height stays -1 for flex.
float Pass::lay_out_box(Node& n, const TextStyle& parent_text, float width, float height) {
    n.deferred = false;
    const Style& s = n.style;
    TextStyle ts = parent_text.refined(s.text);
    float inner_w = std::max(0.0f, width - edges_h(s));
    float inner_h = height < 0 ? -1 : std::max(0.0f, height - edges_v(s));
    float content_h = 0;
    switch (n.kind) {
    case ElementKind::Text:
        content_h = text.height_for_width(n.text, ts, inner_w);
        break;
    case ElementKind::Svg:
        break;
    case ElementKind::Custom:
        content_h = n.extras->measure(inner_w, ts).height;
        break;
    case ElementKind::Div:
        content_h = flex(n, ts, inner_w, inner_h);
        break;
    }
    // A definite height wins even when the content is taller; the content then overflows the box.
    float result = height >= 0 ? height : content_h + edges_v(s);
    if (s.overflow_y_scroll)
        n.ensure_extras().content_height = content_h + s.padding.vertical();
    n.bounds.size = {width, result};
    // memo_height_in records the height that was asked for (-1 for fit-content), which layout_node
    // compares to spot a repeat.
    n.memo_height_in = height;
    return result;
}

// The working values for one child during flex: base is the flex base size, hyp the hypothetical
// main size clamped by lo and hi, target the resolved main size and cross the cross size; factor
// and violation serve the freezing loop.
struct Item {
    float base = 0, hyp = 0, lo = 0, hi = infinity, target = 0, cross = 0;
    float margin_main = 0, margin_cross = 0;
    bool lo_pending = false;  // automatic minimum, computed only when shrinking needs it
    bool base_capped = false; // base is only known to be at least its value
    bool explicit_basis = false;
    bool frozen = false;
    float factor = 0, violation = 0;
};

// Positions the children of a flex (or block) container inside its content box and returns the
// content's height.
float Pass::flex(Node& n, const TextStyle& ts, float inner_w, float inner_h) {
    const Style& s = n.style;
    std::size_t count = n.children.size();
    if (count == 0)
        return 0;
    bool col = s.is_column();
    // Block display stretches every child across the box, packs them from the start and never
    // grows or shrinks them.
    bool block = s.display == DisplayMode::Block;
    Align align_items = block ? Align::Stretch : s.align_items;
    Justify justify = block ? Justify::Start : s.justify_content;

    // Content-based minimum: the min-content size, but no more than a specified size.
    auto resolve_content_min = [&](Item& it, Node& c) {
        // In a column the content minimum is the child's height at its cross width, and the child
        // is laid out for it only when the base size does not already give it. In a row it is the
        // min-content width, ignoring the child's own width.
        auto def = col ? resolve(c.style.height, inner_h) : resolve(c.style.width, inner_w);
        float content_min = col ? (def || it.explicit_basis ? layout_node(c, ts, it.cross, -1) : it.base)
                                : min_content(c, ts, true);
        if (def)
            content_min = std::min(content_min, *def);
        it.lo = std::min(content_min, it.hi);
        it.lo_pending = false;
    };

    // Up to four children use stack storage; more children allocate on the heap.
    Item local[4];
    std::unique_ptr<Item[]> heap;
    Item* items = local;
    if (count > 4) {
        heap = std::make_unique<Item[]>(count);
        items = heap.get();
    }

    // The main size is -1 when the container's is indefinite; the sum of the children then becomes
    // the main size.
    float main_avail = col ? inner_h : inner_w;
    float gaps = s.gap * static_cast<float>(count - 1);

    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        const Style& cs = c.style;
        Item& it = items[i];
        Align a = cs.align_self == Align::Auto ? align_items : cs.align_self;
        if (col) {
            it.margin_main = cs.margin.vertical();
            it.margin_cross = cs.margin.horizontal();
            // The cross size (width) comes first: the height depends on it.
            float lo_w = resolve(cs.min_width, inner_w).value_or(0);
            float hi_w = resolve_max(cs.max_width, inner_w);
            float avail = std::max(0.0f, inner_w - it.margin_cross);
            float cw;
            if (auto def = resolve(cs.width, inner_w)) {
                cw = *def;
            } else if (a == Align::Stretch) {
                cw = avail;
            } else {
                // A fit-content width: the max-content width when it fits under the cap, the max
                // width when that is what limited the cap, and otherwise the available width but
                // no less than min-content. With 300 available and no max width, a 200 px text
                // gets 200 and a 500 px one gets 300.
                float cap = std::min(avail, hi_w);
                float mc = max_content(c, ts, cap);
                if (mc <= cap) {
                    cw = mc;
                } else if (cap < avail) {
                    cw = hi_w;
                } else {
                    cw = std::max(min_content(c, ts), avail);
                }
            }
            it.cross = clamp_size(cw, lo_w, hi_w);
            auto def_h = resolve(cs.height, inner_h);
            it.hi = resolve_max(cs.max_height, inner_h);
            if (auto lo = resolve(cs.min_height, inner_h)) {
                it.lo = *lo;
            } else if (hides_overflow(cs)) {
                it.lo = 0;
            } else {
                it.lo_pending = true;
            }
            if (auto basis = resolve(cs.flex_basis, inner_h)) {
                it.base = *basis;
                it.explicit_basis = true;
            } else if (def_h) {
                it.base = *def_h;
            } else {
                // The height at the cross width when fitting content; this lays the child out once
                // just to measure it.
                it.base = layout_node(c, ts, it.cross, -1);
            }
        } else {
            it.margin_main = cs.margin.horizontal();
            it.margin_cross = cs.margin.vertical();
            it.hi = resolve_max(cs.max_width, inner_w);
            if (auto lo = resolve(cs.min_width, inner_w)) {
                it.lo = *lo;
            } else if (hides_overflow(cs)) {
                it.lo = 0;
            } else {
                it.lo_pending = true;
            }
            if (auto basis = resolve(cs.flex_basis, inner_w)) {
                it.base = *basis;
                it.explicit_basis = true;
            } else if (auto def = resolve(cs.width, inner_w)) {
                it.base = *def;
            } else {
                // Capping at max_width lets max_content stop early. base_capped then records that
                // base is only a lower bound, which is refined only if the item shrinks.
                float cap = std::isfinite(it.hi) ? it.hi : infinity;
                it.base = max_content(c, ts, cap);
                it.base_capped = std::isfinite(cap) && it.base >= cap;
            }
        }
        // An automatic minimum never exceeds a base size taken from the content or the specified size,
        // so it is needed only when shrinking; with an explicit basis it may exceed it.
        if (it.lo_pending && it.explicit_basis)
            resolve_content_min(it, c);
        // While the minimum is still unknown, hyp is clamped by the maximum alone.
        it.hyp = it.lo_pending ? std::min(it.base, it.hi) : clamp_size(it.base, it.lo, it.hi);
    }

    float sum_outer = gaps;
    for (std::size_t i = 0; i < count; ++i)
        sum_outer += items[i].hyp + items[i].margin_main;
    float main_size = main_avail >= 0 ? main_avail : sum_outer;
    // Positive free space means growing and negative means shrinking; an indefinite container has
    // zero, because its size is the sum of its children.
    float free = main_size - sum_outer;

    // Resolving flexible lengths (CSS Flexbox 9.7).
    for (std::size_t i = 0; i < count; ++i)
        items[i].target = items[i].hyp;
    // Block boxes stack their children as they are: nothing grows or shrinks.
    if (free != 0 && !block) {
        bool growing = free > 0;
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            Item& it = items[i];
            const Style& cs = n.children[i]->style;
            it.factor = growing ? cs.flex_grow : cs.flex_shrink;
            // Items with no factor, or whose base already lies beyond the clamp in the opposite
            // direction, are frozen at their hypothetical size from the start.
            it.frozen = it.factor == 0 || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp);
            if (!it.frozen)
                any = true;
            if (!growing && !it.frozen) {
                Node& c = n.children[i].node();
                // A shrinking item needs its true base, because shrinking is scaled by the base.
                if (it.base_capped) {
                    it.base = max_content(c, ts, infinity);
                    it.base_capped = false;
                }
                if (it.lo_pending)
                    resolve_content_min(it, c);
            }
        }
        if (any) {
            // The free space with unfrozen items at their base and frozen ones at hyp; it limits
            // how much is handed out when the factors sum to less than one.
            float initial_free = main_size - gaps;
            for (std::size_t i = 0; i < count; ++i)
                initial_free -= (items[i].frozen ? items[i].hyp : items[i].base) + items[i].margin_main;
            for (;;) {
                float remaining = main_size - gaps;
                float factors = 0, scaled = 0;
                bool open = false;
                for (std::size_t i = 0; i < count; ++i) {
                    Item& it = items[i];
                    remaining -= (it.frozen ? it.target : it.base) + it.margin_main;
                    if (!it.frozen) {
                        open = true;
                        factors += it.factor;
                        scaled += it.factor * it.base;
                    }
                }
                if (!open)
                    break;
                // Factors summing to less than one hand out only that share of the initial free
                // space: with 100 px free and a single grow factor of 0.5, 50 px are given.
                if (factors < 1 && std::abs(initial_free * factors) < std::abs(remaining))
                    remaining = initial_free * factors;
                float violation = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    Item& it = items[i];
                    if (it.frozen)
                        continue;
                    // Growth is split by factor, and shrinking by factor times base, so larger
                    // items give up more: bases of 100 and 300 with shrink 1 and 40 px to lose
                    // give up 10 and 30.
                    float t = it.base;
                    if (growing) {
                        if (factors > 0)
                            t += remaining * it.factor / factors;
                    } else if (scaled > 0) {
                        t += remaining * it.factor * it.base / scaled;
                    }
                    // A minimum that is still pending counts as zero here.
                    float clamped = clamp_size(t, it.lo_pending ? 0 : it.lo, it.hi);
                    it.target = clamped;
                    it.violation = clamped - t;
                    violation += it.violation;
                }
                for (std::size_t i = 0; i < count; ++i) {
                    Item& it = items[i];
                    if (it.frozen)
                        continue;
                    // A positive total violation freezes the items clamped up to their minimum, a
                    // negative one freezes those clamped down to their maximum, and zero freezes
                    // them all. Each round therefore freezes at least one item, so the loop ends.
                    if (violation == 0 || (violation > 0 && it.violation > 0) ||
                        (violation < 0 && it.violation < 0))
                        it.frozen = true;
                }
            }
        }
    }

    // Cross sizes.
    float line;
    if (col) {
        // A column's cross line is its inner width, which was already applied to each child.
        line = inner_w;
    } else {
        float tallest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Node& c = n.children[i].node();
            Item& it = items[i];
            float lo = resolve(c.style.min_height, inner_h).value_or(0);
            float hi = resolve_max(c.style.max_height, inner_h);
            Align a = c.style.align_self == Align::Auto ? align_items : c.style.align_self;
            // The cross size of a row child is either its definite height or its content height at
            // the resolved main size.
            if (auto def = resolve(c.style.height, inner_h)) {
                it.cross = clamp_size(*def, lo, hi);
            } else if (inner_h >= 0 && a == Align::Stretch) {
                // Stretched to a definite line below: the content's height is not needed.
                continue;
            } else {
                it.cross = clamp_size(layout_node(c, ts, it.target, -1), lo, hi);
            }
            tallest = std::max(tallest, it.cross + it.margin_cross);
        }
        // An indefinite container is as tall as its tallest child including margins; stretched
        // children then fill that line.
        line = inner_h >= 0 ? inner_h : tallest;
        for (std::size_t i = 0; i < count; ++i) {
            Node& c = n.children[i].node();
            Align a = c.style.align_self == Align::Auto ? align_items : c.style.align_self;
            // Only auto heights stretch; a fixed or fractional height is kept.
            if (a == Align::Stretch && c.style.height.is_auto()) {
                float lo = resolve(c.style.min_height, inner_h).value_or(0);
                float hi = resolve_max(c.style.max_height, inner_h);
                items[i].cross = clamp_size(line - items[i].margin_cross, lo, hi);
            }
        }
    }

    // Main-axis placement.
    float used = gaps;
    for (std::size_t i = 0; i < count; ++i)
        used += items[i].target + items[i].margin_main;
    // leftover is negative when the children overflow. Center and End then shift them before the
    // start, and SpaceBetween adds nothing.
    float leftover = main_size - used;
    float pos = 0, between = 0;
    switch (justify) {
    case Justify::Start:
        break;
    case Justify::Center:
        pos = leftover / 2;
        break;
    case Justify::End:
        pos = leftover;
        break;
    case Justify::SpaceBetween:
        if (count > 1 && leftover > 0)
            between = leftover / static_cast<float>(count - 1);
        break;
    }
    float main_start = col ? s.padding.top : s.padding.left;
    float cross_start = col ? s.padding.left : s.padding.top;
    pos += main_start;
    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        Item& it = items[i];
        const Edges& m = c.style.margin;
        Align a = c.style.align_self == Align::Auto ? align_items : c.style.align_self;
        float margin_cross_start = col ? m.left : m.top;
        // Start adds none of the slack, Center adds half and End all of it.
        float slack = line - it.cross - it.margin_cross;
        float cross_pos = cross_start + margin_cross_start;
        if (a == Align::Center)
            cross_pos += slack / 2;
        if (a == Align::End)
            cross_pos += slack;
        float main_pos = pos + (col ? m.top : m.left);
        if (col) {
            c.rel_x = cross_pos;
            c.rel_y = main_pos;
            // Children are now laid out at their final sizes; with a definite height this may
            // reuse the measuring layout or leave the child deferred.
            layout_node(c, ts, it.cross, it.target);
        } else {
            c.rel_x = main_pos;
            c.rel_y = cross_pos;
            layout_node(c, ts, it.target, it.cross);
        }
        pos += it.target + it.margin_main + s.gap + between;
    }
    // A column's content height is the sum of its main sizes and gaps; a row's is its line.
    return col ? used : line;
}

// Positions here are absolute. A deferred node outside the clip keeps its reused size and is
// skipped together with its whole subtree. Scroll containers shift their children up by the scroll
// offset.
void Pass::place(Node& n, Point origin, const TextStyle& parent_text, const Bounds* clip) {
    n.bounds.origin = origin;
    if (n.deferred) {
        if (clip && !n.bounds.intersects(*clip))
            return;
        lay_out_box(n, parent_text, n.bounds.size.width, n.memo_height_in);
    }
    float scroll_y = 0;
    if (n.style.overflow_y_scroll) {
        ScrollState* st = nullptr;
        if (n.extras && n.extras->scroll) {
            st = n.extras->scroll->state().get();
        } else if (!n.id.empty()) {
            // Scroll state kept by id lives across passes; the pass stamp marks it as seen, and
            // layout erases entries whose ids were not placed.
            auto& entry = state.scroll_by_id[n.id];
            if (!entry.state)
                entry.state = std::make_shared<ScrollState>();
            entry.pass = state.pass;
            st = entry.state.get();
        }
        if (st) {
            float viewport = n.bounds.size.height;
            // Example: a content height of 900 in a 600 px viewport allows offsets from 0 to 300,
            // and to_bottom jumps to 300 once.
            float max_offset = std::max(0.0f, n.extras->content_height - viewport);
            if (st->to_bottom) {
                st->offset_y = max_offset;
                st->to_bottom = false;
            }
            st->offset_y = std::clamp(st->offset_y, 0.0f, max_offset);
            st->max_offset_y = max_offset;
            st->viewport_height = viewport;
            st->content_height = n.extras->content_height;
            scroll_y = st->offset_y;
        }
        if (n.extras) {
            n.extras->scroll_y = scroll_y;
            n.extras->scroll_state = st;
        }
    }
    TextStyle ts = parent_text.refined(n.style.text);
    std::optional<Bounds> inner;
    // Containers that hide overflow narrow the clip to their own bounds for their subtree. With no
    // clip, as in complete_layout, nothing is skipped.
    if (clip && hides_overflow(n.style))
        inner = clip->intersect(n.bounds);
    for (auto& child : n.children) {
        Node& c = child.node();
        place(c, {origin.x + c.rel_x, origin.y + c.rel_y - scroll_y}, ts, inner ? &*inner : clip);
    }
}

} // namespace

void layout(Element& root, Size viewport, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    ++state.pass;
    Pass pass{text, state, next_generation()};
    Node& n = root.node();
    const Style& s = n.style;
    float avail_w = std::max(0.0f, viewport.width - s.margin.horizontal());
    float avail_h = std::max(0.0f, viewport.height - s.margin.vertical());
    float w = clamp_size(resolve(s.width, avail_w).value_or(avail_w),
                         resolve(s.min_width, avail_w).value_or(0), resolve_max(s.max_width, avail_w));
    float lo_h = resolve(s.min_height, avail_h).value_or(0);
    float hi_h = resolve_max(s.max_height, avail_h);
    if (auto h = resolve(s.height, avail_h)) {
        pass.layout_node(n, root_text, w, clamp_size(*h, lo_h, hi_h));
    } else {
        // A fit-content root clamped by its min or max height is laid out again at the clamped
        // height, so its children see a definite height.
        float h_content = pass.layout_node(n, root_text, w, -1);
        float clamped = clamp_size(h_content, lo_h, hi_h);
        if (clamped != h_content)
            pass.layout_node(n, root_text, w, clamped);
    }
    state.viewport = viewport;
    Bounds clip{{0, 0}, viewport};
    pass.place(n, {s.margin.left, s.margin.top}, root_text, &clip);
    // Drops the scroll state of ids not placed in this pass.
    std::erase_if(state.scroll_by_id, [&](const auto& entry) { return entry.second.pass != state.pass; });
    // The reuse table is cleared once it holds more than twice this pass's lookups plus 64
    // entries, so the keys of vanished elements do not pile up.
    if (state.reused.size() > 2 * state.reused_lookups + 64)
        state.reused.clear();
    state.reused_lookups = 0;
}

// Runs placement only: sizes stay as they are, while positions and scroll offsets are recomputed
// and deferred nodes in view are laid out.
void reposition(Element& root, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    Pass pass{text, state, next_generation()};
    const Style& s = root->style;
    Bounds clip{{0, 0}, state.viewport};
    pass.place(root.node(), {s.margin.left, s.margin.top}, root_text, &clip);
}

// Lays out every node that is still deferred, whether or not it is visible, by placing with no
// clip.
void complete_layout(Element& root, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    if (!state.deferred)
        return;
    Pass pass{text, state, next_generation()};
    const Style& s = root->style;
    pass.place(root.node(), {s.margin.left, s.margin.top}, root_text, nullptr);
    state.deferred = false;
}

// Open addressing with linear probing over a power-of-two table of at least 64 slots. The table
// doubles and reinserts before it would pass three-quarters full; the 49th key in 64 slots
// triggers the first doubling. Key 0 marks an empty slot, and the table is never full, so probing
// always ends.
LayoutState::Reused& LayoutState::ReuseTable::operator[](std::uint64_t key) {
    if (4 * (used_ + 1) > 3 * slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old) {
            if (slot.key)
                (*this)[slot.key] = slot.value;
        }
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.key == key)
            return slot.value;
        if (slot.key == 0) {
            slot.key = key;
            ++used_;
            return slot.value;
        }
    }
}

Element sealed(Element e) {
    Node& n = e.node();
    // Elements that measure themselves or scroll keep state of their own; they and their ancestors
    // are always laid out anew.
    bool reusable = n.kind != ElementKind::Custom && !n.style.overflow_y_scroll;
    Hasher h;
    h.add(std::uint64_t{static_cast<std::uint8_t>(n.kind)});
    h.add(n.id);
    h.add(n.text);
    hash_style(h, n.style);
    for (const auto& c : n.children) {
        // Child fingerprints are folded in order, so reordering the children changes the parent's
        // fingerprint.
        reusable = reusable && c->fingerprint != 0;
        h.add(c->fingerprint);
    }
    // The | 1 keeps a reusable fingerprint nonzero, since 0 means the element cannot be reused.
    n.fingerprint = reusable ? (h.h | 1) : 0;
    return e;
}

} // namespace ui
