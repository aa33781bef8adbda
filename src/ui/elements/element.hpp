#pragma once

// The element tree a view's render returns, and the fluent builder that makes it, in the manner of
// utility CSS:
//
//   ui::div().id("card").flex().flex_col().gap(20).p(32).w(384).bg(background)
//       .child(ui::text("talkmere").text_size(30).font_weight(700))
//       .when(error.has_value(), [&](ui::Div d) { return d.child(ui::text(*error)); })
//
// Every builder method returns the builder by value (moving a pointer), so chains work on
// temporaries and on named builders alike; [[nodiscard]] catches a call whose result is dropped.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <cairo.h>

#include "ui/elements/geometry.hpp"
#include "ui/elements/input.hpp"
#include "ui/elements/scroll.hpp"
#include "ui/elements/style.hpp"

namespace ui {

class Element;
class TextSystem;

enum class ElementKind : std::uint8_t { Div, Text, Svg, Custom };

// What a custom element's paint function receives.
struct PaintContext {
    cairo_t* cr;                 // in logical px; the scale factor is already applied
    Bounds bounds;               // the element's laid-out border box
    const TextStyle& text_style; // inherited from the ancestors and the element itself
    float scale;
    TextSystem& text;
};

// Measure: the border-box size the element wants when given this available width (its width may
// not exceed it unless it cannot be narrower). Available widths of 0 ask for the minimum width.
using MeasureFunction = std::function<Size(float available_width, const TextStyle&)>;
using PaintFunction = std::function<void(const PaintContext&)>;

// Rarely used parts of an element, allocated only when set.
struct ElementExtras {
    Listener<ClickEvent> on_click;
    Listener<MouseDownEvent> on_mouse_down;
    Listener<MouseUpEvent> on_mouse_up;
    Listener<MouseMoveEvent> on_mouse_move;
    Listener<ScrollWheelEvent> on_scroll_wheel;
    Listener<KeyDownEvent> on_key_down;
    Listener<TextInputEvent> on_text_input;
    Listener<ImeCompositionEvent> on_ime_composition;
    std::optional<FocusHandle> focus;
    std::optional<ScrollHandle> scroll;
    std::function<void(Style&)> hover_style;
    std::function<void(Style&)> active_style;
    MeasureFunction measure;
    PaintFunction paint;
    std::string accessibility_label;
    bool cursor_pointer = false;
    // Layout results of scroll containers: the height of their content (padding included), the
    // offset applied to their children and the state it came from.
    float content_height = 0;
    float scroll_y = 0;
    ScrollState* scroll_state = nullptr;
};

// A node's children, in order. Most boxes hold one child (a timeline row its bubble, a bubble its text),
// and that one lives inside the list: a long timeline then allocates no list per row.
class Children {
public:
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children();

    Element* begin();
    Element* end();
    const Element* begin() const;
    const Element* end() const;
    std::reverse_iterator<Element*> rbegin() { return std::reverse_iterator(end()); }
    std::reverse_iterator<Element*> rend() { return std::reverse_iterator(begin()); }
    std::reverse_iterator<const Element*> rbegin() const { return std::reverse_iterator(end()); }
    std::reverse_iterator<const Element*> rend() const { return std::reverse_iterator(begin()); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Element& operator[](std::size_t i);
    const Element& operator[](std::size_t i) const;
    const Element& at(std::size_t i) const; // throws std::out_of_range past the end
    Element& back() { return (*this)[size_ - 1]; }
    const Element& back() const { return (*this)[size_ - 1]; }

    void push_back(Element&& e);
    void clear();

private:
    void grow();

    Element* heap_ = nullptr;
    std::uint32_t size_ = 0, capacity_ = 1;
    alignas(void*) std::byte inline_[sizeof(void*)]; // an Element is one pointer
};

// A style shared by the nodes that have it once they are sealed: most boxes of a long list look alike,
// and a node then holds a pointer where it held the whole style, so a frame that walks 10,000 rows
// reads a few cache lines less for each. A shared style never changes: a builder that styles a node
// further first gets a copy of its own.
struct SharedStyle {
    Style style;
    std::uint64_t hash = 0; // set when shared
    std::uint32_t refs = 1;
    bool shared = false; // listed in its thread's table, where equal styles meet
};

namespace detail {
inline const Style default_style{};
// Styles are made by copying the default style's bytes (its padding zero) and assigning fields, so two
// with the same bytes are the same style. Equal styles whose bytes differ (a field set back to none)
// are merely not shared.
static_assert(std::is_trivially_copyable_v<Style>);
inline bool same_bits(const Style& a, const Style& b) {
    return std::memcmp(&a, &b, sizeof(Style)) == 0;
}
SharedStyle* own_style(const Style& from);
void release_style(SharedStyle* s) noexcept;
// Swaps a style of the node's own for the shared one equal to it (listing it if there is none).
SharedStyle* share_style(SharedStyle* s, std::uint64_t hash);
} // namespace detail

// A node's style: none (the default style), its own while it is built, or shared.
class StyleRef {
public:
    StyleRef() = default;
    StyleRef(const StyleRef&) = delete;
    StyleRef& operator=(const StyleRef&) = delete;
    ~StyleRef() {
        if (p_)
            detail::release_style(p_);
    }

    const Style& get() const { return p_ ? p_->style : detail::default_style; }
    const SharedStyle* shared() const { return p_ && p_->shared ? p_ : nullptr; }
    bool is_default() const { return p_ == nullptr; }
    bool is_shared() const { return p_ && p_->shared; }
    bool operator==(const StyleRef& o) const { return p_ == o.p_ || detail::same_bits(get(), o.get()); }

    Style& edit() {
        if (!p_ || p_->shared) {
            SharedStyle* own = detail::own_style(get());
            if (p_)
                detail::release_style(p_);
            p_ = own;
        }
        return p_->style;
    }
    // Shares a style of its own, whose hash is given; returns the hash of the style now held.
    std::uint64_t share(std::uint64_t hash) {
        p_ = detail::share_style(p_, hash);
        return p_->hash;
    }
    std::uint64_t shared_hash() const { return p_->hash; }

private:
    SharedStyle* p_ = nullptr;
};

// One node of the tree with its layout result.
struct Node {
    ElementKind kind = ElementKind::Div;
    // Laid out from the previous frame's result: its descendants are laid out only once visible.
    bool deferred = false;
    // Laid out with estimated text sizes, being out of view in a scrolling column: its height is a guess
    // until the column finds it in view and lays it out (then also deferred).
    bool estimated = false;
    // A scrolling column holding estimated children.
    bool estimates_inside = false;
    // Some descendant's height or flex basis is a fraction: the subtree's layout depends on whether the
    // height it is given is definite. Set with the fingerprint.
    bool fraction_heights = false;
    // fraction_heights, or the node's own height, minimum, maximum or flex basis is a fraction: what
    // its parent's fraction_heights is made of. Set with the fingerprint.
    bool fraction_lengths = false;
    // The node or a descendant holds a focus handle (a search for the focused element skips the rest).
    bool focusable_inside = false;
    // The children's summary, gathered as each one joins (sealed, while its memory is still in the
    // cache), so that sealing a list of 10,000 rows does not walk them again: every child has a
    // fingerprint, one has fraction lengths, one is focusable inside, and their fingerprints' hash.
    bool children_reusable = true, children_fractions = false, children_focusable = false;
    std::uint64_t children_hash = 0;
    // Whether the layout may be reused at all (no custom element or scrolling box inside), and whether
    // the fingerprint, or the children's hash, is still to be made (see ui::sealed).
    bool reusable = false, fingerprint_pending = false, children_hash_pending = false;
    // No listener, state, custom element or id below the node: a new build may take the node over
    // from the last tree when it builds it again unchanged (see ui::Carry).
    bool plain = false, children_plain = true;
    // The node or a descendant reads its text where it lies (ui::text_view) and has yet to copy it.
    bool viewing_inside = false;
    bool memo_height_definite = false; // whether memo_height_in was definite
    std::uint32_t memo_generation = 0; // memos are valid only within one layout pass
    // Read for every row a frame lays out, with the fingerprint and the last fit below.
    StyleRef style_ref;
    // A hash of everything that shapes the subtree's layout (0: never reused), set when the element
    // becomes a child (a plain box without an id: once an ancestor needs it); with an id, the next
    // frame reuses its layout when nothing changed.
    std::uint64_t fingerprint = 0;
    // The last fit of its content with its reuse key (0: none) and width: what a node taken over from
    // the last tree (ui::Carry) answers without the reuse table.
    std::uint64_t fit_key = 0;
    float fit_width = -1, fit_height = 0;
    // Layout results, first with the id: a frame reads them for every row, the rest of the node only
    // for rows it lays out. bounds is the border box in window coordinates, scroll offsets applied; its
    // size with memo_height_in (the height given, < 0: none) also memoises the last layout.
    Bounds bounds{{0, 0}, {-1, 0}};
    float memo_height_in = -1;
    float rel_x = 0, rel_y = 0; // border box relative to the parent's border box, before scrolling
    // Intrinsic-width memo: the last cap asked with its answer, and the min-content width.
    float memo_cap = -1, memo_max_content = 0, memo_min_content = -1;
    // What releasing a node reads lies together, beside the id a frame reads for every row.
    std::string id;
    std::string text;        // Text: the text; Svg: the SVG document
    std::string_view viewed; // a Text's text until it is copied into `text` (ui::text_view)
    Children children;
    std::unique_ptr<ElementExtras> extras;
    const Style& style() const { return style_ref.get(); }
    Style& edit_style() { return style_ref.edit(); }

    float scroll_y() const { return extras ? extras->scroll_y : 0; }
    ScrollState* scroll_state() const { return extras ? extras->scroll_state : nullptr; }

    ElementExtras& ensure_extras() {
        if (!extras)
            extras = std::make_unique<ElementExtras>();
        return *extras;
    }
};

namespace detail {
// Nodes are recycled per thread: a long timeline builds and drops some 30,000 of them on every frame,
// and the allocator would otherwise take a third of it. A recycled node's place keeps the storage of
// its text for the next node built there. So an element is released on the thread that built it (or
// after that thread has ended), like everything else of the UI.
Node* take_node();
void recycle_node(Node* n) noexcept;
struct RecycleNode {
    void operator()(Node* n) const noexcept { recycle_node(n); }
};
} // namespace detail

// A type-erased element: what render returns and what builders become.
class Element {
public:
    Element() : node_(detail::take_node()) {}
    explicit Element(ElementKind kind) : Element() { node_->kind = kind; }
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;

    Node& node() { return *node_; }
    const Node& node() const { return *node_; }
    Node* operator->() { return node_.get(); }
    const Node* operator->() const { return node_.get(); }
    Element into_element() && { return std::move(*this); }
    // False only once moved from (a node taken over leaves an empty place in its old tree).
    explicit operator bool() const { return node_ != nullptr; }

private:
    std::unique_ptr<Node, detail::RecycleNode> node_;
};

static_assert(sizeof(Element) == sizeof(void*) && alignof(Element) <= alignof(void*));

inline Element* Children::begin() {
    return heap_ ? heap_ : std::launder(reinterpret_cast<Element*>(inline_));
}
inline const Element* Children::begin() const {
    return heap_ ? heap_ : std::launder(reinterpret_cast<const Element*>(inline_));
}
inline Element* Children::end() {
    return begin() + size_;
}
inline const Element* Children::end() const {
    return begin() + size_;
}

inline Element& Children::operator[](std::size_t i) {
    return begin()[i];
}
inline const Element& Children::operator[](std::size_t i) const {
    return begin()[i];
}

inline const Element& Children::at(std::size_t i) const {
    if (i >= size_)
        throw std::out_of_range("ui::Children::at");
    return (*this)[i];
}

inline Children::~Children() {
    clear();
    ::operator delete(heap_);
}

inline void Children::push_back(Element&& e) {
    if (size_ == capacity_)
        grow();
    ::new (end()) Element(std::move(e));
    ++size_;
}

inline void Children::clear() {
    for (Element& e : *this)
        e.~Element();
    size_ = 0;
}

inline void Children::grow() {
    const std::uint32_t capacity = std::max<std::uint32_t>(4, capacity_ * 2);
    auto* moved = static_cast<Element*>(::operator new(capacity * sizeof(Element)));
    for (std::uint32_t i = 0; i < size_; ++i) {
        ::new (moved + i) Element(std::move((*this)[i]));
        (*this)[i].~Element();
    }
    ::operator delete(heap_);
    heap_ = moved;
    capacity_ = capacity;
}

template <class T>
concept IntoElement = requires(T&& t) {
    { std::move(t).into_element() } -> std::same_as<Element>;
};

inline Element text_element(std::string text);

// Sets the fingerprint of a finished element from its own fields and its children's fingerprints.
Element sealed(Element e);

// Appends a sealed child and adds it to the parent's summary of its children.
void adopt(Node& parent, Element child);

// Font families are interned once (a comma-separated fontconfig family list); 0 is the default list.
std::uint16_t intern_font_family(std::string_view families);

template <class T>
Element to_element(T&& value) {
    if constexpr (IntoElement<T>) {
        return std::move(value).into_element();
    } else {
        static_assert(std::convertible_to<T, std::string>, "a child must be an element or a text");
        return text_element(std::string(std::forward<T>(value)));
    }
}

// Style, id and listener methods shared by every builder. Self must give access to its node through
// `Node& builder_node()`.
template <class Self>
class Styled {
public:
#define UI_STYLE(name, params, ...)                                                                          \
    [[nodiscard]] Self name params {                                                                         \
        [[maybe_unused]] Node& n = node();                                                                   \
        [[maybe_unused]] Style& s = n.edit_style();                                                          \
        __VA_ARGS__;                                                                                         \
        return std::move(self());                                                                            \
    }
    // Sets what is not style: identity, state, listeners.
#define UI_NODE(name, params, ...)                                                                           \
    [[nodiscard]] Self name params {                                                                         \
        [[maybe_unused]] Node& n = node();                                                                   \
        __VA_ARGS__;                                                                                         \
        return std::move(self());                                                                            \
    }

    // Identity and state kept across draws.
    UI_NODE(id, (std::string value), n.id = std::move(value))
    UI_NODE(track_scroll, (const ScrollHandle& handle), n.ensure_extras().scroll = handle)
    UI_NODE(track_focus, (const FocusHandle& handle), n.ensure_extras().focus = handle)
    UI_NODE(accessibility_label, (std::string label),
            n.ensure_extras().accessibility_label = std::move(label))
    UI_NODE(cursor_pointer, (), n.ensure_extras().cursor_pointer = true)

    // Display and flex.
    UI_STYLE(flex, (), s.display = DisplayMode::Flex)
    UI_STYLE(flex_row, (), s.display = DisplayMode::Flex; s.direction = FlexDirection::Row)
    UI_STYLE(flex_col, (), s.display = DisplayMode::Flex; s.direction = FlexDirection::Column)
    UI_STYLE(flex_grow, (float factor = 1), s.flex_grow = factor)
    // Grow and shrink from a zero basis (CSS flex: 1 1 0%), so siblings share the space evenly.
    UI_STYLE(flex_1, (), s.flex_grow = 1; s.flex_shrink = 1; s.flex_basis = Length::fraction(0))
    UI_STYLE(flex_basis, (float v), s.flex_basis = Length::px(v))
    UI_STYLE(flex_shrink, (float factor = 1), s.flex_shrink = factor)
    UI_STYLE(flex_shrink_0, (), s.flex_shrink = 0)
    UI_STYLE(flex_none, (), s.flex_grow = 0; s.flex_shrink = 0)
    UI_STYLE(gap, (float v), s.gap = v)
    UI_STYLE(items_start, (), s.align_items = Align::Start)
    UI_STYLE(items_center, (), s.align_items = Align::Center)
    UI_STYLE(items_end, (), s.align_items = Align::End)
    UI_STYLE(items_stretch, (), s.align_items = Align::Stretch)
    UI_STYLE(self_start, (), s.align_self = Align::Start)
    UI_STYLE(self_center, (), s.align_self = Align::Center)
    UI_STYLE(self_end, (), s.align_self = Align::End)
    UI_STYLE(self_stretch, (), s.align_self = Align::Stretch)
    UI_STYLE(justify_start, (), s.justify_content = Justify::Start)
    UI_STYLE(justify_center, (), s.justify_content = Justify::Center)
    UI_STYLE(justify_end, (), s.justify_content = Justify::End)
    UI_STYLE(justify_between, (), s.justify_content = Justify::SpaceBetween)

    // Spacing, in px.
    UI_STYLE(p, (float v), s.padding = {v, v, v, v})
    UI_STYLE(px, (float v), s.padding.left = v; s.padding.right = v)
    UI_STYLE(py, (float v), s.padding.top = v; s.padding.bottom = v)
    UI_STYLE(pt, (float v), s.padding.top = v)
    UI_STYLE(pr, (float v), s.padding.right = v)
    UI_STYLE(pb, (float v), s.padding.bottom = v)
    UI_STYLE(pl, (float v), s.padding.left = v)
    UI_STYLE(m, (float v), s.margin = {v, v, v, v})
    UI_STYLE(mx, (float v), s.margin.left = v; s.margin.right = v)
    UI_STYLE(my, (float v), s.margin.top = v; s.margin.bottom = v)
    UI_STYLE(mt, (float v), s.margin.top = v)
    UI_STYLE(mr, (float v), s.margin.right = v)
    UI_STYLE(mb, (float v), s.margin.bottom = v)
    UI_STYLE(ml, (float v), s.margin.left = v)

    // Sizes: px, full (100 % of the parent's content box) or a fraction of it.
    UI_STYLE(w, (float v), s.width = Length::px(v))
    UI_STYLE(h, (float v), s.height = Length::px(v))
    UI_STYLE(size, (float v), s.width = Length::px(v); s.height = Length::px(v))
    UI_STYLE(w_full, (), s.width = Length::fraction(1))
    UI_STYLE(h_full, (), s.height = Length::fraction(1))
    UI_STYLE(size_full, (), s.width = Length::fraction(1); s.height = Length::fraction(1))
    UI_STYLE(w_frac, (float f), s.width = Length::fraction(f))
    UI_STYLE(h_frac, (float f), s.height = Length::fraction(f))
    UI_STYLE(min_w, (float v), s.min_width = Length::px(v))
    UI_STYLE(min_h, (float v), s.min_height = Length::px(v))
    UI_STYLE(min_w_0, (), s.min_width = Length::px(0))
    UI_STYLE(min_h_0, (), s.min_height = Length::px(0))
    UI_STYLE(max_w, (float v), s.max_width = Length::px(v))
    UI_STYLE(max_h, (float v), s.max_height = Length::px(v))
    UI_STYLE(max_w_frac, (float f), s.max_width = Length::fraction(f))

    // Box painting.
    UI_STYLE(bg, (Color c), s.background = c)
    UI_STYLE(border, (float v), s.border = {v, v, v, v})
    UI_STYLE(border_t, (float v), s.border.top = v)
    UI_STYLE(border_r, (float v), s.border.right = v)
    UI_STYLE(border_b, (float v), s.border.bottom = v)
    UI_STYLE(border_l, (float v), s.border.left = v)
    UI_STYLE(border_color, (Color c), s.border_color = c)
    UI_STYLE(rounded, (float radius), s.corner_radius = radius)
    UI_STYLE(overflow_y_scroll, (), s.overflow_y_scroll = true)
    UI_STYLE(overflow_hidden, (), s.overflow_hidden = true)

    // Text, inherited by descendants.
    UI_STYLE(text_size, (float v), s.text.size = v)
    UI_STYLE(font_weight, (int weight), s.text.weight = static_cast<std::uint16_t>(weight))
    UI_STYLE(text_color, (Color c), s.text.color = c)
    UI_STYLE(font_family, (std::string_view families), s.text.family = intern_font_family(families))
    UI_STYLE(text_left, (), s.text.align = TextAlign::Left)
    UI_STYLE(text_center, (), s.text.align = TextAlign::Center)
    UI_STYLE(text_right, (), s.text.align = TextAlign::Right)
    UI_STYLE(whitespace_normal, (), s.text.white_space = WhiteSpace::Normal)
    UI_STYLE(whitespace_nowrap, (), s.text.white_space = WhiteSpace::NoWrap)
    // One line cut with an ellipsis; like CSS, the box also hides its overflow.
    UI_STYLE(truncate, (), s.text.white_space = WhiteSpace::NoWrap; s.text.overflow = TextOverflow::Ellipsis;
             s.overflow_hidden = true)

    // Style changes while the pointer is over the element or the left button is held on it (the
    // element needs an id).
    UI_NODE(hover, (std::function<void(Style&)> refine), n.ensure_extras().hover_style = std::move(refine))
    UI_NODE(active, (std::function<void(Style&)> refine), n.ensure_extras().active_style = std::move(refine))

    // Listeners; they run on the UI thread with the window and the app.
    UI_NODE(on_click, (Listener<ClickEvent> f), n.ensure_extras().on_click = std::move(f))
    UI_NODE(on_mouse_down, (Listener<MouseDownEvent> f), n.ensure_extras().on_mouse_down = std::move(f))
    UI_NODE(on_mouse_up, (Listener<MouseUpEvent> f), n.ensure_extras().on_mouse_up = std::move(f))
    UI_NODE(on_mouse_move, (Listener<MouseMoveEvent> f), n.ensure_extras().on_mouse_move = std::move(f))
    UI_NODE(on_scroll_wheel, (Listener<ScrollWheelEvent> f), n.ensure_extras().on_scroll_wheel = std::move(f))
    // Keyboard and text events reach the focused element and then its ancestors.
    UI_NODE(on_key_down, (Listener<KeyDownEvent> f), n.ensure_extras().on_key_down = std::move(f))
    UI_NODE(on_text_input, (Listener<TextInputEvent> f), n.ensure_extras().on_text_input = std::move(f))
    UI_NODE(on_ime_composition, (Listener<ImeCompositionEvent> f),
            n.ensure_extras().on_ime_composition = std::move(f))
#undef UI_STYLE
#undef UI_NODE

    // Applies f to the builder when the condition holds.
    template <class F>
    [[nodiscard]] Self when(bool condition, F&& f) {
        if (condition)
            return std::forward<F>(f)(std::move(self()));
        return std::move(self());
    }

    // Applies f with the optional's value when it has one.
    template <class T, class F>
    [[nodiscard]] Self when_some(const std::optional<T>& value, F&& f) {
        if (value)
            return std::forward<F>(f)(std::move(self()), *value);
        return std::move(self());
    }

    Style& style() {
        return node().edit_style();
    }

private:
    Self& self() {
        return static_cast<Self&>(*this);
    }
    Node& node() {
        return self().builder_node();
    }
};

// A box with children.
class Div : public Styled<Div> {
public:
    Div() : element_(ElementKind::Div) {}

    template <class T>
    [[nodiscard]] Div child(T&& child) {
        adopt(element_.node(), sealed(to_element(std::forward<T>(child))));
        return std::move(*this);
    }

    template <std::ranges::range R>
    [[nodiscard]] Div children(R&& range) {
        for (auto&& c : range)
            adopt(element_.node(), sealed(to_element(std::move(c))));
        return std::move(*this);
    }

    Element into_element() && { return std::move(element_); }
    Node& builder_node() { return element_.node(); }

private:
    Element element_;
};

// A run of text, laid out with the inherited text style.
class Text : public Styled<Text> {
public:
    explicit Text(std::string text) : element_(ElementKind::Text) { element_->text = std::move(text); }
    // Copied into the node's own storage, which a recycled node keeps from the text it held last.
    explicit Text(std::string_view text) : element_(ElementKind::Text) { element_->text.assign(text); }
    struct View {};
    Text(View, std::string_view text) : element_(ElementKind::Text) {
        element_->viewed = text;
        element_->viewing_inside = true;
    }
    Element into_element() && { return std::move(element_); }
    Node& builder_node() { return element_.node(); }

private:
    Element element_;
};

// An SVG document drawn in the inherited text colour (as a mask: icons are single-colour), scaled
// to the element's size.
class Svg : public Styled<Svg> {
public:
    explicit Svg(std::string document) : element_(ElementKind::Svg) { element_->text = std::move(document); }
    Element into_element() && { return std::move(element_); }
    Node& builder_node() { return element_.node(); }

private:
    Element element_;
};

// An element that measures and paints itself (text fields and the like).
class Custom : public Styled<Custom> {
public:
    Custom(MeasureFunction measure, PaintFunction paint) : element_(ElementKind::Custom) {
        auto& x = element_->ensure_extras();
        x.measure = std::move(measure);
        x.paint = std::move(paint);
    }
    Element into_element() && { return std::move(element_); }
    Node& builder_node() { return element_.node(); }

private:
    Element element_;
};

inline Div div() {
    return Div();
}
inline Text text(std::string&& content) {
    return Text(std::move(content));
}
inline Text text(std::string_view content) {
    return Text(content);
}
inline Text text(const std::string& content) {
    return Text(std::string_view(content));
}
inline Text text(const char* content) {
    return Text(std::string_view(content));
}
// A text read where it lies instead of copied, until the element is sealed into a box with an id or
// one that is not plain, or the tree is laid out: it is copied then, unless that box is taken over from
// the last tree (ui::Carry), whose node holds the same text already. The caller keeps the text alive
// until then, as a view's render does for the view's own state.
inline Text text_view(std::string_view content) {
    return Text(Text::View{}, content);
}
inline Svg svg(std::string document) {
    return Svg(std::move(document));
}
inline Custom custom(MeasureFunction measure, PaintFunction paint) {
    return Custom(std::move(measure), std::move(paint));
}
inline Element text_element(std::string content) {
    return Text(std::move(content)).into_element();
}

} // namespace ui
