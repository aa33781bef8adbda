#include "ui/elements/layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace ui {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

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

float resolve_max(Length l, float parent) {
    return resolve(l, parent).value_or(infinity);
}

// CSS: the minimum wins over the maximum.
float clamp_size(float v, float lo, float hi) {
    return std::max(lo, std::min(v, hi));
}

// A box is never smaller than its padding: its content box is at worst empty.
float clamp_box(float v, float lo, float hi, float padding) {
    return std::max(padding, clamp_size(v, lo, hi));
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

bool is_fraction(Length l) {
    return l.kind == Length::Kind::Fraction;
}

struct Hasher {
    std::uint64_t h = 0x9e3779b97f4a7c15u;
    void add(std::uint64_t v) { h = (std::rotl(h, 23) ^ v) * 0xff51afd7ed558ccdu; }
    void add(float v) { add(std::uint64_t{std::bit_cast<std::uint32_t>(v)}); }
    void add(std::string_view text);
    void add(Length l) {
        add(std::uint64_t{static_cast<std::uint8_t>(l.kind)} << 32 | std::bit_cast<std::uint32_t>(l.value));
    }
    void add(const Edges& e) { add(e.top), add(e.right), add(e.bottom), add(e.left); }
    void add(const Color& c) { add(c.r), add(c.g), add(c.b), add(c.a); }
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

// Four independent chains folded into one: a long input hashes without waiting on one chain of
// dependent multiplications. A frame of a long timeline hashes every body and every row's style.
struct Lanes {
    Hasher a, b{0xc2b2ae3d27d4eb4fu}, c{0x165667b19e3779f9u}, d{0x27d4eb2f165667c5u};
    void add(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3) {
        a.add(w0), b.add(w1), c.add(w2), d.add(w3);
    }
    std::uint64_t fold() {
        a.add(b.h), a.add(c.h), a.add(d.h);
        return a.h;
    }
};

// Up to eight bytes as one word.
std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t w = 0;
    if (n > 0)
        std::memcpy(&w, p, std::min<std::size_t>(n, 8));
    return w;
}

void Hasher::add(std::string_view text) {
    const char* p = text.data();
    const std::size_t size = text.size();
    if (size <= 16) { // ids, short labels and the empty texts of boxes
        if (size > 8)
            add(load(p + 8, size - 8));
        add(load(p, size));
        add(std::uint64_t{size});
        return;
    }
    Lanes lanes{{h}};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
        lanes.add(load(p + i, 8), load(p + i + 8, 8), load(p + i + 16, 8), load(p + i + 24, 8));
    for (; i < size; i += 8)
        lanes.a.add(load(p + i, size - i));
    lanes.a.add(std::uint64_t{size});
    h = lanes.fold();
}

std::uint64_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
std::uint64_t pair(float a, float b) {
    return bits(a) << 32 | bits(b);
}
std::uint64_t word(Length l) {
    return std::uint64_t{static_cast<std::uint8_t>(l.kind)} << 32 | bits(l.value);
}
template <class T>
std::uint64_t word(const std::optional<T>& v) {
    if (!v)
        return 0;
    if constexpr (std::is_floating_point_v<T>)
        return 1ull << 32 | bits(*v);
    else
        return 1ull << 32 | static_cast<std::uint64_t>(*v);
}

// Every style field counts, painted ones too: a row that looks different is laid out again. The fields
// go in as whole words.
std::uint64_t hash_style(const Style& s) {
    const TextStyleRefinement& t = s.text;
    const Color bg = s.background.value_or(transparent), tc = t.color.value_or(transparent);
    const std::uint64_t words[] = {
        std::uint64_t{static_cast<std::uint8_t>(s.display)} |
            std::uint64_t{static_cast<std::uint8_t>(s.direction)} << 8 |
            std::uint64_t{static_cast<std::uint8_t>(s.align_items)} << 16 |
            std::uint64_t{static_cast<std::uint8_t>(s.align_self)} << 24 |
            std::uint64_t{static_cast<std::uint8_t>(s.justify_content)} << 32 |
            std::uint64_t{s.overflow_y_scroll} << 40 | std::uint64_t{s.overflow_hidden} << 41 |
            std::uint64_t{s.background.has_value()} << 42 | std::uint64_t{t.color.has_value()} << 43,
        pair(s.gap, s.flex_grow),
        pair(s.flex_shrink, s.corner_radius),
        word(s.flex_basis),
        pair(s.padding.top, s.padding.right),
        pair(s.padding.bottom, s.padding.left),
        pair(s.margin.top, s.margin.right),
        pair(s.margin.bottom, s.margin.left),
        pair(s.border.top, s.border.right),
        pair(s.border.bottom, s.border.left),
        word(s.width),
        word(s.height),
        word(s.min_width),
        word(s.min_height),
        word(s.max_width),
        word(s.max_height),
        pair(bg.r, bg.g),
        pair(bg.b, bg.a),
        pair(s.border_color.r, s.border_color.g),
        pair(s.border_color.b, s.border_color.a),
        pair(tc.r, tc.g),
        pair(tc.b, tc.a),
        word(t.size),
        word(t.weight),
        word(t.family),
        word(t.align) ^ word(t.white_space) << 8 ^ word(t.overflow) << 16};
    Lanes lanes;
    std::size_t i = 0;
    for (; i + 4 <= std::size(words); i += 4)
        lanes.add(words[i], words[i + 1], words[i + 2], words[i + 3]);
    for (; i < std::size(words); ++i)
        lanes.a.add(words[i]);
    return lanes.fold();
}

std::uint64_t hash_text_style(const TextStyle& t) {
    Hasher h;
    h.add(t.color), h.add(t.size);
    h.add(std::uint64_t{t.weight} << 32 | std::uint64_t{t.family} << 16 |
          std::uint64_t{static_cast<std::uint8_t>(t.align)} << 8 |
          std::uint64_t{static_cast<std::uint8_t>(t.white_space)} << 4 |
          static_cast<std::uint8_t>(t.overflow));
    return h.h;
}

struct Pass {
    TextSystem& text;
    LayoutState& state;
    std::uint32_t generation;
    TextStyle hashed_text{};
    std::uint64_t text_hash = hash_text_style(hashed_text);
    bool estimating = false; // texts are sized by estimate, not shaped
    bool collect = false;    // place lists what a new build may take over (LayoutState::carry)

    // raw: the content's own width, ignoring the width and min/max widths the node specifies (a flex
    // base size); else the node's contribution to its parent's width.
    float max_content(Node& n, const TextStyle& parent_text, float cap, bool raw = false);
    float row_max_content(Node& n, const TextStyle& ts, float inner_cap);
    // content_only: the content's size, ignoring a width the node itself specifies.
    float min_content(Node& n, const TextStyle& parent_text, bool content_only = false);
    // definite: children's fractions of the height resolve against it; else they count as automatic.
    // may_estimate: an element met for the first time may be sized by estimate (it is out of view).
    float layout_node(Node& n, const TextStyle& parent_text, float width, float height, bool definite = false,
                      bool may_estimate = false);
    float lay_out_box(Node& n, const TextStyle& parent_text, float width, float height, bool definite);
    float flex(Node& n, const TextStyle& text_style, float inner_w, float inner_h, bool definite);
    // Sets window positions; reused elements that meet the clip (none: everything) are laid out inside.
    void place(Node& n, Point origin, const TextStyle& parent_text, const Bounds* clip);
    // Lays out exactly the estimated children of a scrolling column that are in view (all of them when
    // all), moving later children by the change; see place.
    void refine(Node& n, const TextStyle& ts, ScrollState* st, bool all);
    // An estimated child laid out exactly; returns the change of its height.
    float settle(Node& c, const TextStyle& ts);

    // The key of an element's last answers, 0 when it may not reuse them.
    std::uint64_t reuse_key(const Node& n, const TextStyle& parent_text) {
        if (n.id.empty() || n.fingerprint == 0)
            return 0;
        if (!(parent_text == hashed_text)) { // siblings inherit the same style: hash it once
            hashed_text = parent_text;
            text_hash = hash_text_style(parent_text);
        }
        ++state.reused_lookups;
        return (n.fingerprint ^ text_hash) | 1; // 0 marks an empty slot
    }

    void remember(Node& n, std::uint64_t key, float width, float height) {
        state.reused.store(key, {width, height});
        n.fit_key = key, n.fit_width = width, n.fit_height = height;
    }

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
float Pass::max_content(Node& n, const TextStyle& parent_text, float cap, bool raw) {
    const Style& s = n.style();
    float lo = resolve(s.min_width, -1).value_or(0);
    float hi = resolve_max(s.max_width, -1);
    float edges = edges_h(s);
    if (!raw && s.width.kind == Length::Kind::Px)
        return clamp_box(s.width.value, lo, hi, edges);
    // The memo holds the unclamped size measured up to a cap, which serves both kinds of question.
    float measure_cap = raw ? cap : std::min(cap, hi);
    touch(n);
    if (n.memo_cap < 0 || !(n.memo_cap == measure_cap ||
                            (n.memo_max_content < n.memo_cap && n.memo_max_content <= measure_cap))) {
        TextStyle ts = parent_text.refined(s.text);
        float inner_cap = measure_cap - edges;
        float content = 0;
        switch (n.kind) {
        case ElementKind::Text:
            content = estimating ? text.estimate(n.text, ts, -1).width
                                 : text.max_content_width(n.text, ts, std::max(0.0f, inner_cap));
            break;
        case ElementKind::Svg:
            break;
        case ElementKind::Custom:
            content =
                n.extras->measure(std::isfinite(inner_cap) ? std::max(0.0f, inner_cap) : 1e9f, ts).width;
            break;
        case ElementKind::Div:
            if (!s.is_column()) {
                content = row_max_content(n, ts, inner_cap);
                break;
            }
            for (auto& child : n.children) {
                Node& c = child.node();
                float m = c.style().margin.horizontal();
                content = std::max(content, max_content(c, ts, std::max(0.0f, inner_cap - m)) + m);
            }
            break;
        }
        n.memo_cap = measure_cap;
        n.memo_max_content = content + edges;
    }
    return raw ? n.memo_max_content : clamp_box(n.memo_max_content, lo, hi, edges);
}

// The max-content width of a row: its items flexed from their base sizes just enough that each reaches
// its max-content contribution where its factors let it (CSS Flexbox 9.9.1).
float Pass::row_max_content(Node& n, const TextStyle& ts, float inner_cap) {
    struct Sizes {
        float base, padding, grow, scaled_shrink;
    };
    std::size_t count = n.children.size();
    Sizes local[8];
    std::unique_ptr<Sizes[]> heap;
    Sizes* items = local;
    if (count > 8) {
        heap = std::make_unique<Sizes[]>(count);
        items = heap.get();
    }
    float chosen = -infinity;
    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        const Style& cs = c.style();
        float pad = edges_h(cs);
        float cap = std::max(0.0f, inner_cap - cs.margin.horizontal());
        auto base_at = [&](float measure_cap) {
            if (cs.flex_basis.kind == Length::Kind::Px)
                return std::max(pad, cs.flex_basis.value);
            if (cs.flex_basis.is_auto() && cs.width.kind == Length::Kind::Px)
                return std::max(pad, cs.width.value);
            return max_content(c, ts, measure_cap, true); // a fraction of an indefinite width: the content
        };
        float contribution = max_content(c, ts, cap);
        float base = base_at(cap);
        // Sizes known only to reach the cap are measured in full: flexing may take them back below it.
        if (std::isfinite(cap) && std::max(contribution, base) >= cap) {
            contribution = max_content(c, ts, infinity);
            base = base_at(infinity);
        }
        Sizes& it = items[i];
        it = {base, pad, cs.flex_grow, cs.flex_shrink * (base - pad)};
        float wanted = contribution - base;
        if (wanted > 0)
            chosen = std::max(chosen, it.grow >= 1 ? wanted / it.grow : wanted * it.grow);
        else if (wanted == 0)
            chosen = std::max(chosen, 0.0f);
        else if (it.scaled_shrink > 0)
            chosen = std::max(chosen, wanted / it.scaled_shrink);
    }
    if (!std::isfinite(chosen))
        chosen = 0;
    float content = n.style().gap * static_cast<float>(count > 0 ? count - 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Style& cs = n.children[i]->style();
        const Sizes& it = items[i];
        float size = it.base + chosen * (chosen > 0 ? it.grow : it.scaled_shrink);
        content += clamp_box(size, resolve(cs.min_width, -1).value_or(0), resolve_max(cs.max_width, -1),
                             it.padding) +
                   cs.margin.horizontal();
    }
    return content;
}

float Pass::min_content(Node& n, const TextStyle& parent_text, bool content_only) {
    const Style& s = n.style();
    float lo = resolve(s.min_width, -1).value_or(0);
    float hi = resolve_max(s.max_width, -1);
    if (s.width.kind == Length::Kind::Px && !content_only)
        return clamp_box(s.width.value, lo, hi, edges_h(s));
    touch(n);
    if (n.memo_min_content >= 0)
        return n.memo_min_content;
    TextStyle ts = parent_text.refined(s.text);
    float content = 0;
    switch (n.kind) {
    case ElementKind::Text:
        content = estimating ? text.estimate_min_width(n.text, ts) : text.min_content_width(n.text, ts);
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
            float w = min_content(c, ts) + c.style().margin.horizontal();
            content = row ? content + w : std::max(content, w);
        }
        if (row && !n.children.empty())
            content += s.gap * static_cast<float>(n.children.size() - 1);
        break;
    }
    }
    n.memo_min_content = clamp_box(content + edges_h(s), lo, hi, edges_h(s));
    return n.memo_min_content;
}

// Lays n out at a whole-box width and height (< 0: fit the content) and returns its height.
float Pass::layout_node(Node& n, const TextStyle& parent_text, float width, float height, bool definite,
                        bool may_estimate) {
    touch(n);
    definite = definite && height >= 0;
    // Given a definite size, a reused element's inside can wait until it is visible.
    if (n.deferred && height >= 0) {
        n.bounds.size = {width, height};
        n.memo_height_in = height;
        n.memo_height_definite = definite;
        return height;
    }
    // bounds.size holds the last layout's width and height. Whether a height is definite matters only
    // to fractions below.
    if (n.bounds.size.width == width) {
        bool same_definite = n.memo_height_definite == definite || !n.fraction_heights;
        if (n.memo_height_in == height && same_definite)
            return n.bounds.size.height;
        // Given exactly the height its content asked for, a box lays out as it did for that question.
        if (height >= 0 && n.memo_height_in < 0 && n.bounds.size.height == height &&
            (!definite || !n.fraction_heights)) {
            n.bounds.size = {width, height};
            return height;
        }
    }
    if (height >= 0)
        return lay_out_box(n, parent_text, width, height, definite);
    // Fitting its content at a width it had last frame, an unchanged element takes the height it had;
    // what is inside waits until it is visible.
    std::uint64_t key = reuse_key(n, parent_text);
    if (key) {
        // A node taken over from the last tree knows its own last fit.
        const LayoutState::Reused own{n.fit_width, n.fit_height};
        const LayoutState::Reused* r =
            n.fit_key == key && n.fit_width == width ? &own : state.reused.find(key);
        if (r && r->width == width) {
            n.bounds.size = {width, r->height};
            n.memo_height_in = -1;
            n.estimated = false;
            n.deferred = true;
            state.deferred = true;
            return r->height;
        }
        // New, and out of view unless the column finds it in view: a guess will do until then.
        if (may_estimate && !estimating) {
            estimating = true;
            float guess = lay_out_box(n, parent_text, width, height, false);
            estimating = false;
            n.estimated = true;
            n.deferred = true;
            state.deferred = true;
            return guess;
        }
    }
    float result = lay_out_box(n, parent_text, width, height, false);
    n.estimated = false;
    if (key && !estimating) // a guess is never reused
        remember(n, key, width, result);
    return result;
}

float Pass::lay_out_box(Node& n, const TextStyle& parent_text, float width, float height, bool definite) {
    n.deferred = false;
    n.estimates_inside = false;
    const Style& s = n.style();
    TextStyle ts = parent_text.refined(s.text);
    float inner_w = std::max(0.0f, width - edges_h(s));
    float inner_h = height < 0 ? -1 : std::max(0.0f, height - edges_v(s));
    float content_h = 0;
    switch (n.kind) {
    case ElementKind::Text:
        content_h = estimating ? text.estimate(n.text, ts, inner_w).height
                               : text.height_for_width(n.text, ts, inner_w);
        break;
    case ElementKind::Svg:
        break;
    case ElementKind::Custom:
        content_h = n.extras->measure(inner_w, ts).height;
        break;
    case ElementKind::Div:
        content_h = flex(n, ts, inner_w, inner_h, definite);
        break;
    }
    float result = height >= 0 ? height : content_h + edges_v(s);
    if (s.overflow_y_scroll)
        n.ensure_extras().content_height = content_h + s.padding.vertical();
    n.bounds.size = {width, result};
    n.memo_height_in = height;
    n.memo_height_definite = definite;
    return result;
}

struct Item {
    float base = 0, hyp = 0, lo = 0, hi = infinity, target = 0, cross = 0;
    float margin_main = 0, margin_cross = 0;
    float padding_main = 0;   // a box is never smaller than its padding
    bool lo_pending = false;  // automatic minimum, computed only when shrinking needs it
    bool base_capped = false; // base is only known to be at least its value
    bool explicit_basis = false;
    bool main_definite = false, cross_definite = false; // for fractions inside the item
    bool frozen = false;
    float factor = 0, violation = 0;
    const Style* style = nullptr; // the child's: later passes over a long list then leave its nodes be
};

// Positions the children of a flex (or block) container inside its content box and returns the
// content's height. definite: inner_h is a definite height, which children's fractions resolve against.
float Pass::flex(Node& n, const TextStyle& ts, float inner_w, float inner_h, bool definite) {
    const Style& s = n.style();
    std::size_t count = n.children.size();
    if (count == 0)
        return 0;
    bool col = s.is_column();
    bool block = s.display == DisplayMode::Block;
    Justify justify = block ? Justify::Start : s.justify_content;
    // Block children fill the width unless they set their own, at the start: alignment does not apply.
    auto alignment = [&](const Style& cs) {
        if (block)
            return Align::Stretch;
        return cs.align_self == Align::Auto ? s.align_items : cs.align_self;
    };
    // Fractions of the height resolve only against a definite height; else they count as automatic.
    float fraction_base_h = definite ? inner_h : -1;

    // Content-based minimum: the min-content size, but no more than a specified size.
    auto resolve_content_min = [&](Item& it, Node& c) {
        auto def = col ? resolve(c.style().height, fraction_base_h) : resolve(c.style().width, inner_w);
        float content_min = col ? (def || it.explicit_basis ? layout_node(c, ts, it.cross, -1) : it.base)
                                : min_content(c, ts, true);
        if (def)
            content_min = std::min(content_min, *def);
        it.lo = std::min(content_min, it.hi);
        it.lo_pending = false;
    };

    Item local[4];
    std::unique_ptr<Item[]> heap;
    Item* items = local;
    if (count > 4) {
        heap = std::make_unique<Item[]>(count);
        items = heap.get();
    }

    // The rows of a scrolling column take no room but their own, in order: one out of view may be sized
    // by estimate, and the column corrects the rows it shows (place) without moving others' layout.
    const bool estimate_rows = col && s.overflow_y_scroll && justify == Justify::Start && !estimating;
    auto may_estimate = [&](const Style& cs) {
        return estimate_rows && cs.flex_grow == 0 && cs.height.is_auto() && cs.min_height.is_auto() &&
               cs.max_height.is_auto() && cs.flex_basis.is_auto() && cs.margin.vertical() == 0;
    };

    float main_avail = col ? inner_h : inner_w;
    float gap = block ? 0 : s.gap; // a flexbox property
    float gaps = gap * static_cast<float>(count - 1);

    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        const Style& cs = c.style();
        Item& it = items[i];
        it.style = &cs;
        Align a = alignment(cs);
        if (col) {
            it.margin_main = cs.margin.vertical();
            it.margin_cross = cs.margin.horizontal();
            it.padding_main = edges_v(cs);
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
            it.cross = clamp_box(cw, lo_w, hi_w, edges_h(cs));
            auto def_h = resolve(cs.height, fraction_base_h);
            // A flexed height is definite when the container's is; a block child's only when it sets one.
            it.main_definite = def_h.has_value() || (definite && !block);
            it.hi = resolve_max(cs.max_height, fraction_base_h);
            if (auto lo = resolve(cs.min_height, fraction_base_h)) {
                it.lo = *lo;
            } else if (block || hides_overflow(cs)) {
                it.lo = 0;
            } else {
                it.lo_pending = true;
            }
            // Block children have no flex basis; a fraction of an indefinite height is the content's.
            std::optional<float> basis;
            if (!block && !cs.flex_basis.is_auto())
                basis = resolve(cs.flex_basis, fraction_base_h);
            if (basis) {
                it.base = *basis;
                it.explicit_basis = true;
            } else if (def_h && (block || cs.flex_basis.is_auto())) {
                it.base = *def_h;
            } else {
                it.base = layout_node(c, ts, it.cross, -1, false, may_estimate(cs));
                n.estimates_inside = n.estimates_inside || c.estimated;
            }
        } else {
            it.margin_main = cs.margin.horizontal();
            it.margin_cross = cs.margin.vertical();
            it.padding_main = edges_h(cs);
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
                // The content's own width, not clamped: only the hypothetical size is.
                float cap = std::isfinite(it.hi) ? it.hi : infinity;
                it.base = max_content(c, ts, cap, true);
                it.base_capped = std::isfinite(cap) && it.base >= cap;
            }
        }
        it.base = std::max(it.base, it.padding_main);
        // An automatic minimum never exceeds a base size taken from the content or the specified size,
        // so it is needed only when shrinking; with an explicit basis it may exceed it.
        if (it.lo_pending && it.explicit_basis)
            resolve_content_min(it, c);
        it.hyp = std::max(it.padding_main,
                          it.lo_pending ? std::min(it.base, it.hi) : clamp_size(it.base, it.lo, it.hi));
    }

    float sum_outer = gaps;
    for (std::size_t i = 0; i < count; ++i)
        sum_outer += items[i].hyp + items[i].margin_main;
    float main_size = main_avail >= 0 ? main_avail : sum_outer;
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
            const Style& cs = *it.style;
            it.factor = growing ? cs.flex_grow : cs.flex_shrink;
            it.frozen = it.factor == 0 || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp);
            if (!it.frozen)
                any = true;
            if (!growing && !it.frozen) {
                Node& c = n.children[i].node();
                if (it.base_capped) {
                    it.base = std::max(it.padding_main, max_content(c, ts, infinity, true));
                    it.base_capped = false;
                }
                if (it.lo_pending)
                    resolve_content_min(it, c);
            }
        }
        if (any) {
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
                        // Shrinking is in proportion to the inner (content-box) base size.
                        scaled += it.factor * (it.base - it.padding_main);
                    }
                }
                if (!open)
                    break;
                if (factors < 1 && std::abs(initial_free * factors) < std::abs(remaining))
                    remaining = initial_free * factors;
                float violation = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    Item& it = items[i];
                    if (it.frozen)
                        continue;
                    float t = it.base;
                    if (growing) {
                        if (factors > 0)
                            t += remaining * it.factor / factors;
                    } else if (scaled > 0) {
                        t += remaining * it.factor * (it.base - it.padding_main) / scaled;
                    }
                    float clamped = clamp_box(t, it.lo_pending ? 0 : it.lo, it.hi, it.padding_main);
                    it.target = clamped;
                    it.violation = clamped - t;
                    violation += it.violation;
                }
                for (std::size_t i = 0; i < count; ++i) {
                    Item& it = items[i];
                    if (it.frozen)
                        continue;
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
        line = inner_w;
    } else {
        float tallest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Node& c = n.children[i].node();
            const Style& cs = c.style();
            Item& it = items[i];
            float lo = resolve(cs.min_height, fraction_base_h).value_or(0);
            float hi = resolve_max(cs.max_height, fraction_base_h);
            float pad = edges_v(cs);
            bool stretched = alignment(cs) == Align::Stretch && cs.height.is_auto();
            if (auto def = resolve(cs.height, fraction_base_h)) {
                it.cross = clamp_box(*def, lo, hi, pad);
                it.cross_definite = true;
            } else if (inner_h >= 0 && stretched) {
                // Stretched to a given line below: the content's height is not needed.
                continue;
            } else {
                it.cross = clamp_box(layout_node(c, ts, it.target, -1), lo, hi, pad);
            }
            tallest = std::max(tallest, it.cross + it.margin_cross);
        }
        line = inner_h >= 0 ? inner_h : tallest;
        for (std::size_t i = 0; i < count; ++i) {
            const Style& cs = *items[i].style;
            if (alignment(cs) == Align::Stretch && cs.height.is_auto()) {
                float lo = resolve(cs.min_height, fraction_base_h).value_or(0);
                float hi = resolve_max(cs.max_height, fraction_base_h);
                items[i].cross = clamp_box(line - items[i].margin_cross, lo, hi, edges_v(cs));
                // Fractions inside a stretched item resolve against its stretched height.
                items[i].cross_definite = true;
            }
        }
    }

    // Main-axis placement.
    float used = gaps;
    for (std::size_t i = 0; i < count; ++i)
        used += items[i].target + items[i].margin_main;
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
        const Edges& m = it.style->margin;
        Align a = alignment(*it.style);
        float margin_cross_start = col ? m.left : m.top;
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
            layout_node(c, ts, it.cross, it.target, it.main_definite);
        } else {
            c.rel_x = main_pos;
            c.rel_y = cross_pos;
            layout_node(c, ts, it.target, it.cross, it.cross_definite);
        }
        pos += it.target + it.margin_main + gap + between;
    }
    return col ? used : line;
}

// Memos of a subtree laid out by estimate are not answers for laying it out exactly.
void forget(Node& n) {
    n.memo_generation = 0;
    for (auto& child : n.children)
        forget(child.node());
}

float Pass::settle(Node& c, const TextStyle& ts) {
    const float before = c.bounds.size.height, width = c.bounds.size.width;
    forget(c);
    const float exact = lay_out_box(c, ts, width, -1, false);
    c.estimated = false;
    if (std::uint64_t key = reuse_key(c, ts))
        remember(c, key, width, exact);
    return exact - before;
}

// The rows of the column follow each other (start-justified, no margins), so a settled row moves the
// rows after it by its change. Scrolled to the end, the view follows the end until it shows no
// estimate. Settling all, rows wholly above the view move the offset too, so that what is in view
// stays where it is, as browsers anchor scrolling.
void Pass::refine(Node& n, const TextStyle& ts, ScrollState* st, bool all) {
    auto& rows = n.children;
    const float viewport = n.bounds.size.height;
    float& content = n.ensure_extras().content_height;
    const bool to_end = st && st->to_bottom;
    auto view_top = [&] {
        const float max_offset = std::max(0.0f, content - viewport);
        return to_end ? max_offset : std::clamp(st ? st->offset_y : 0.0f, 0.0f, max_offset);
    };
    if (all) {
        const float top = view_top();
        float shift = 0, above = 0;
        for (auto& row : rows) {
            Node& c = row.node();
            const float y = c.rel_y;
            c.rel_y += shift;
            if (c.estimated) {
                const float change = settle(c, ts);
                if (y + c.bounds.size.height - change <= top)
                    above += change;
                shift += change;
            }
        }
        content += shift;
        if (st && !to_end)
            st->offset_y = top + above;
        n.estimates_inside = false;
        return;
    }
    // Each round settles what is in view; the rows it moves may bring others into view.
    for (bool settled = true; settled;) {
        settled = false;
        const float top = view_top(), bottom = top + viewport;
        auto it = std::partition_point(rows.begin(), rows.end(), [&](const Element& row) {
            return row->rel_y + row->bounds.size.height <= top;
        });
        float shift = 0;
        for (; it != rows.end(); ++it) {
            Node& c = it->node();
            c.rel_y += shift;
            if (c.rel_y >= bottom) {
                ++it;
                break;
            }
            if (c.estimated) {
                shift += settle(c, ts);
                settled = true;
            }
        }
        for (; shift != 0 && it != rows.end(); ++it)
            it->node().rel_y += shift;
        content += shift;
    }
}

void Pass::place(Node& n, Point origin, const TextStyle& parent_text, const Bounds* clip) {
    n.bounds.origin = origin;
    if (n.deferred) {
        if (clip && !n.bounds.intersects(*clip))
            return;
        if (n.estimated) { // not met in view by its column: laid out exactly where the guess put it
            forget(n);
            n.estimated = false;
        }
        lay_out_box(n, parent_text, n.bounds.size.width, n.memo_height_in, n.memo_height_definite);
    }
    TextStyle ts = parent_text.refined(n.style().text);
    float scroll_y = 0;
    if (n.style().overflow_y_scroll) {
        ScrollState* st = nullptr;
        if (n.extras && n.extras->scroll) {
            st = n.extras->scroll->state().get();
        } else if (!n.id.empty()) {
            auto& entry = state.scroll_by_id[n.id];
            if (!entry.state)
                entry.state = std::make_shared<ScrollState>();
            entry.pass = state.pass;
            st = entry.state.get();
        }
        if (n.estimates_inside)
            refine(n, ts, st, clip == nullptr);
        if (st) {
            float viewport = n.bounds.size.height;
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
    std::optional<Bounds> inner;
    if (clip && hides_overflow(n.style()))
        inner = clip->intersect(n.bounds);
    for (auto& child : n.children) {
        Node& c = child.node();
        if (collect && c.plain && !c.id.empty())
            state.carry.push_back(&child);
        place(c, {origin.x + c.rel_x, origin.y + c.rel_y - scroll_y}, ts, inner ? &*inner : clip);
    }
}

// Copies the texts still read where they lie (ui::text_view) into their nodes.
void copy_viewed(Node& n) {
    if (n.kind == ElementKind::Text && n.viewing_inside) {
        n.text.assign(n.viewed);
        n.viewed = {};
    }
    for (Element& c : n.children) {
        if (c->viewing_inside)
            copy_viewed(c.node());
    }
    n.viewing_inside = false;
}

} // namespace

void layout(Element& root, Size viewport, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    if (root->viewing_inside) // a tree whose texts have no box with an id above them
        copy_viewed(root.node());
    ++state.pass;
    Pass pass{text, state, next_generation()};
    pass.collect = true;
    state.carry.clear();
    if (state.carry.capacity() > 4096 && state.carry.capacity() > 4 * state.carry.size() + 4096)
        state.carry.shrink_to_fit();
    Node& n = root.node();
    n.fraction_heights = n.children_fractions; // the root is nobody's child: not sealed
    const Style& s = n.style();
    // Fractions are of the viewport; an automatic width fills it less the margins.
    float avail_w = std::max(0.0f, viewport.width - s.margin.horizontal());
    float w = clamp_box(resolve(s.width, viewport.width).value_or(avail_w),
                        resolve(s.min_width, viewport.width).value_or(0),
                        resolve_max(s.max_width, viewport.width), edges_h(s));
    float lo_h = resolve(s.min_height, viewport.height).value_or(0);
    float hi_h = resolve_max(s.max_height, viewport.height);
    if (auto h = resolve(s.height, viewport.height)) {
        pass.layout_node(n, root_text, w, clamp_box(*h, lo_h, hi_h, edges_v(s)), true);
    } else {
        float h_content = pass.layout_node(n, root_text, w, -1);
        float clamped = clamp_box(h_content, lo_h, hi_h, edges_v(s));
        if (clamped != h_content)
            pass.layout_node(n, root_text, w, clamped);
    }
    state.viewport = viewport;
    Bounds clip{{0, 0}, viewport};
    pass.place(n, {s.margin.left, s.margin.top}, root_text, &clip);
    std::erase_if(state.scroll_by_id, [&](const auto& entry) { return entry.second.pass != state.pass; });
    if (state.reused.size() > 2 * state.reused_lookups + 64)
        state.reused.clear();
    state.reused_lookups = 0;
}

void reposition(Element& root, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    Pass pass{text, state, next_generation()};
    const Style& s = root->style();
    Bounds clip{{0, 0}, state.viewport};
    pass.place(root.node(), {s.margin.left, s.margin.top}, root_text, &clip);
}

void complete_layout(Element& root, LayoutState& state, TextSystem& text, const TextStyle& root_text) {
    if (!state.deferred)
        return;
    Pass pass{text, state, next_generation()};
    const Style& s = root->style();
    pass.place(root.node(), {s.margin.left, s.margin.top}, root_text, nullptr);
    state.deferred = false;
}

const LayoutState::Reused* LayoutState::ReuseTable::find(std::uint64_t key) const {
    if (slots_.empty())
        return nullptr;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.key == key)
            return &slot.value;
        if (slot.key == 0)
            return nullptr;
    }
}

void LayoutState::ReuseTable::store(std::uint64_t key, Reused value) {
    if (4 * (used_ + 1) > 3 * slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old) {
            if (slot.key)
                store(slot.key, slot.value);
        }
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.key == 0) {
            slot.key = key;
            ++used_;
        }
        if (slot.key == key) {
            slot.value = value;
            return;
        }
    }
}

struct Carry::Source {
    explicit Source(LayoutState& s) : state(s) {}
    LayoutState& state;
    std::size_t cursor = 0; // where the next node in document order is expected
    // By id, made at the first node not found where expected.
    std::unordered_map<std::string_view, std::size_t> by_id;
    bool indexed = false;

    Element* find(std::string_view id) {
        auto& carry = state.carry;
        if (cursor < carry.size() && *carry[cursor] && (*carry[cursor])->id == id)
            return carry[cursor++];
        if (!indexed) {
            indexed = true;
            by_id.reserve(carry.size());
            for (std::size_t i = 0; i < carry.size(); ++i) {
                if (*carry[i])
                    by_id.try_emplace((*carry[i])->id, i);
            }
        }
        auto it = by_id.find(id);
        if (it == by_id.end() || !*carry[it->second])
            return nullptr;
        cursor = it->second + 1;
        return carry[it->second];
    }
};

namespace {

thread_local Carry::Source* carrying = nullptr;

std::string_view text_of(const Node& n) {
    return n.kind == ElementKind::Text && n.viewing_inside ? n.viewed : std::string_view(n.text);
}

// Everything the builder sets; layout results and seal-time summaries follow from these.
bool same_content(const Node& a, const Node& b) {
    if (a.kind != b.kind || a.children.size() != b.children.size() || a.id != b.id ||
        text_of(a) != text_of(b))
        return false;
    if (!(a.style_ref == b.style_ref))
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!same_content(a.children[i].node(), b.children[i].node()))
            return false;
    }
    return true;
}

// A node taken over starts its layout as a new one would. Only a box with an id is ever deferred or
// estimated, and it has none below it; every other memo holds only within the pass that made it.
void reset_layout(Node& n) {
    n.deferred = n.estimated = n.estimates_inside = false;
    n.memo_height_definite = false;
    n.memo_generation = 0;
    n.bounds = {{0, 0}, {-1, 0}};
    n.memo_height_in = -1;
    n.memo_cap = -1, n.memo_max_content = 0, n.memo_min_content = -1;
}

} // namespace

Carry::Carry(LayoutState& state, std::optional<Element> last_tree)
    : source_(std::make_unique<Source>(state)), previous_(std::exchange(carrying, source_.get())),
      last_tree_(std::move(last_tree)) {
    if (!last_tree_)
        state.carry.clear(); // what it lists went with its tree
}

Carry::~Carry() {
    carrying = previous_;
    source_->state.carry.clear();
    last_tree_.reset();
}

namespace {

// The fingerprint from the node's fields and its children's, finishing those that waited.
void finish_fingerprint(Node& n) {
    if (n.children_hash_pending) {
        Hasher children;
        children.h = 0;
        for (Element& c : n.children) {
            if (c->fingerprint_pending)
                finish_fingerprint(c.node());
            children.add(c->fingerprint);
        }
        n.children_hash = children.h;
        n.children_hash_pending = false;
    }
    Hasher h;
    h.add(std::uint64_t{static_cast<std::uint8_t>(n.kind)});
    h.add(n.id);
    h.add(n.text);
    static const std::uint64_t default_style = hash_style(Style{});
    if (n.style_ref.is_default())
        h.add(default_style);
    else
        h.add(n.style_ref.is_shared() ? n.style_ref.shared_hash() : n.style_ref.share(hash_style(n.style())));
    h.add(n.children_hash);
    h.add(std::uint64_t{n.children.size()});
    n.fingerprint = n.reusable ? (h.h | 1) : 0;
    n.fingerprint_pending = false;
}

} // namespace

Element sealed(Element e) {
    Node& n = e.node();
    const Style& s = n.style();
    n.plain = n.kind != ElementKind::Custom && !n.extras && n.children_plain;
    if (carrying && n.plain && !n.id.empty()) {
        if (Element* old = carrying->find(n.id); old && same_content(n, old->node())) {
            reset_layout(old->node());
            return std::move(*old);
        }
    }
    // A box that may yet be taken over with an ancestor keeps viewing; any other has its own texts.
    if (n.viewing_inside && !(n.plain && n.id.empty()))
        copy_viewed(n);
    // Elements that measure themselves or scroll keep state of their own; they and their ancestors
    // are always laid out anew.
    n.reusable = n.kind != ElementKind::Custom && !s.overflow_y_scroll && n.children_reusable;
    const bool fractions = n.children_fractions;
    n.fraction_heights = fractions;
    n.fraction_lengths = fractions || is_fraction(s.height) || is_fraction(s.min_height) ||
                         is_fraction(s.max_height) || is_fraction(s.flex_basis);
    n.focusable_inside = (n.extras && n.extras->focus) || n.children_focusable;
    // A plain box without an id may end inside a box taken over from the last tree, which keeps its
    // own fingerprints: its own waits until an ancestor needs it.
    if (n.plain && n.id.empty() && n.reusable)
        n.fingerprint_pending = true;
    else
        finish_fingerprint(n);
    return e;
}

void adopt(Node& parent, Element child) {
    const Node& c = child.node();
    parent.children_reusable = parent.children_reusable && c.reusable;
    parent.children_fractions = parent.children_fractions || c.fraction_lengths;
    parent.children_focusable = parent.children_focusable || c.focusable_inside;
    parent.children_plain = parent.children_plain && c.plain && c.id.empty();
    parent.viewing_inside = parent.viewing_inside || c.viewing_inside;
    if (c.fingerprint_pending || parent.children_hash_pending) {
        parent.children_hash_pending = true;
    } else {
        Hasher h{parent.children_hash};
        h.add(c.fingerprint);
        parent.children_hash = h.h;
    }
    parent.children.push_back(std::move(child));
}

} // namespace ui
