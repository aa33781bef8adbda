/*
 * Builds, lays out and paints a window's frames and routes input through the tree laid out in the
 * last frame. refresh, repaint, resize and the input handlers only set flags (dirty_, repaint_,
 * repaint_area_, reposition_); draw reads and clears them to choose between a new tree, moving the
 * last tree to new scroll offsets, or painting it again in whole or in part. Mouse events take the
 * hit path at a point and call listeners from the innermost node outwards. Key and text events
 * start at the focused node, found by searching the tree for the focus identity, and go up towards
 * the root. Focus is a shared_ptr<int> compared by address, and every change of it runs the focus
 * hooks.
 */
#include "ui/window/window.hpp"

#include <algorithm>

namespace ui {

namespace {

// Depth-first search that pushes each visited node and pops it on failure, so on true path runs
// from n to the node whose focus identity is focus.get(), and on false it is as it was. It
// descends only into children marked focusable_inside.
bool find_path(Node& n, const std::shared_ptr<int>& focus, std::vector<Node*>& path) {
    path.push_back(&n);
    if (n.extras && n.extras->focus && n.extras->focus->identity() == focus.get())
        return true;
    for (auto& c : n.children) {
        if (c->focusable_inside && find_path(c.node(), focus, path))
            return true;
    }
    path.pop_back();
    return false;
}

// Keeps path order, outermost first, and skips nodes with an empty id as well as those keep
// rejects.
std::vector<std::string> ids_of(const std::vector<Node*>& path, bool (*keep)(const Node&)) {
    std::vector<std::string> ids;
    for (Node* n : path) {
        if (!n->id.empty() && keep(*n))
            ids.push_back(n->id);
    }
    return ids;
}

bool any_node(const Node&) {
    return true;
}
// A pointer cursor counts as a hover look too, since it changes with hovering.
bool hover_styled(const Node& n) {
    return n.extras && (n.extras->hover_style || n.extras->cursor_pointer);
}
bool active_styled(const Node& n) {
    return n.extras && n.extras->active_style;
}

} // namespace

void FocusHandle::focus(Window& window) const {
    window.focus(*this);
}
bool FocusHandle::is_focused(const Window& window) const {
    return window.is_focused(*this);
}

Window::Window(App& app, std::unique_ptr<WindowBackend> backend, Size size, float scale)
    : app_(app), backend_(std::move(backend)), scene_(size, scale, app.text_system(), app.svg_cache()),
      size_(size), scale_(scale) {
    // Any entity notification marks the window dirty, so the event loop draws it before it sleeps.
    notify_ = app.on_notify([this](EntityId) { dirty_ = true; });
}

Window::~Window() {
    // The subscription goes first because its callback captures this.
    notify_ = Subscription();
    render_ = nullptr;
}

void Window::set_root(std::function<Element(Window&, App&)> render) {
    render_ = std::move(render);
    dirty_ = true;
}

namespace {
// Not state: set only while a window draws, to that window.
thread_local Window* building = nullptr;
} // namespace

Window* building_window() noexcept {
    return building;
}

void Window::draw() {
    // drawing_ makes a draw asked for while drawing, for example from inside render_, return at
    // once.
    if (!render_ || drawing_)
        return;
    drawing_ = true;
    struct Restore {
        Window* previous;
        ~Restore() { building = previous; }
    } restore{std::exchange(building, this)};
    // Example: only repaint(Bounds) since the last frame gives a partial area; a repaint() as well
    // gives nullopt, a paint of the whole window.
    bool full = dirty_ || !scene_.root();
    // A partial repaint, unless anything more was asked for.
    std::optional<Bounds> area = full || repaint_ || reposition_ ? std::nullopt : repaint_area_;
    dirty_ = false;
    repaint_ = false;
    repaint_area_.reset();
    std::optional<Element> root;
    // Exactly one of a new tree (full), a moved tree (reposition_) or no layout at all.
    if (full) {
        // Unchanged boxes of the old tree go over to the new one; the rest of it goes before the new
        // tree is laid out. No query meets the old tree meanwhile.
        Carry carry(scene_.layout_state(), scene_.take_tree());
        root.emplace(render_(*this, app_));
    } else if (reposition_) {
        scene_.reposition();
        ++layouts_;
    }
    reposition_ = false;
    cairo_surface_t* target = nullptr;
    if (backend_) {
        Size logical = size_;
        float scale = scale_;
        target = backend_->begin_frame(logical, scale);
        // The backend reports the window's real size and scale, which a system resize or a display
        // change may have altered.
        if (logical != size_ || scale != scale_) {
            size_ = logical;
            scale_ = scale;
            scene_.set_geometry(size_, scale_);
            if (!root)
                root.emplace(render_(*this, app_)); // a new size needs a new layout
        }
    } else {
        target = scene_.surface();
    }
    // target is null when the backend has no surface, for example a window of zero size.
    if (target) {
        if (root) {
            scene_.draw_into(std::move(*root), target);
            ++layouts_;
        } else {
            scene_.repaint_into(target, area);
        }
        if (backend_)
            backend_->end_frame();
    } else if (root) {
        scene_.layout_only(std::move(*root)); // nothing to paint on: events still meet the new tree
        ++layouts_;
    }
    // mouse_up compares frame_ with click_frame_ to tell whether a redraw came between press and
    // release.
    ++frame_;
    drawing_ = false;
}

void Window::repaint(Bounds area) {
    // Empty or inverted areas ask for nothing.
    if (area.size.width <= 0 || area.size.height <= 0)
        return;
    // The areas asked for merge into their bounding box: {{0,0},{10,10}} and {{20,5},{5,5}} give
    // {{0,0},{25,15}}.
    if (repaint_area_) {
        const float left = std::min(repaint_area_->left(), area.left());
        const float top = std::min(repaint_area_->top(), area.top());
        const float right = std::max(repaint_area_->right(), area.right());
        const float bottom = std::max(repaint_area_->bottom(), area.bottom());
        area = {{left, top}, {right - left, bottom - top}};
    }
    repaint_area_ = area;
}

Bounds Window::bounds() const {
    // A headless window stands at the origin with its logical size.
    return backend_ ? backend_->bounds() : Bounds{{0, 0}, size_};
}

void Window::set_title(std::string title) {
    title_ = std::move(title);
    if (backend_)
        backend_->set_title(title_);
}

void Window::activate() {
    if (backend_)
        backend_->activate();
}

void Window::resize(Size size, float scale) {
    // dirty_ forces a new tree, since layout depends on size and scale.
    size_ = size;
    scale_ = scale;
    scene_.set_geometry(size, scale);
    dirty_ = true;
}

bool Window::is_hovered(std::string_view id) const {
    const auto& ids = scene_.paint_state().hovered;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool Window::is_pressed(std::string_view id) const {
    const auto& ids = scene_.paint_state().active;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Window::focus(const FocusHandle& handle) {
    // Focusing the focused element again turns nothing on and runs no hooks.
    if (focused_ == handle.id_)
        return;
    focused_ = handle.id_;
    if (backend_)
        backend_->set_text_input(true, ime_rect_);
    dirty_ = true;
    focus_changed();
}

void Window::blur() {
    if (!focused_)
        return;
    focused_.reset();
    if (backend_)
        backend_->set_text_input(false, ime_rect_);
    dirty_ = true;
    focus_changed();
}

Subscription Window::on_focus_change(std::function<void(Window&)> hook) {
    auto entry = std::make_shared<FocusHook>();
    entry->fn = std::move(hook);
    focus_hooks_.push_back(entry);
    // The subscription holds the entry only weakly; ending it just marks it inactive, and
    // focus_changed removes it at the next change of focus.
    return Subscription([weak = std::weak_ptr<FocusHook>(entry)] {
        if (auto entry = weak.lock()) {
            entry->active = false;
        }
    });
}

void Window::focus_changed() {
    // A hook may end its own or another's subscription, or move focus again, while it runs.
    auto hooks = focus_hooks_;
    for (auto& hook : hooks) {
        if (hook->active)
            hook->fn(*this);
    }
    // Runs after every hook, so the copy iterated above never sees an entry it points to erased.
    std::erase_if(focus_hooks_, [](const auto& hook) { return !hook->active; });
}

bool Window::is_focused(const FocusHandle& handle) const {
    // Two empty ids are not a match: with nothing focused, no handle counts as focused.
    return focused_ && focused_ == handle.id_;
}

void Window::set_ime_rect(Bounds caret) {
    ime_rect_ = caret;
    if (backend_ && focused_)
        backend_->set_text_input(true, caret);
}

std::optional<Bounds> Window::bounds_of(const FocusHandle& handle) {
    // A blinking caret asks twice a second; the tree (a long timeline) is searched once per layout.
    if (located_ && located_->layout == layouts_ && located_->identity == handle.identity())
        return located_->bounds;
    Element* root = scene_.root();
    std::vector<Node*> path;
    if (!root || !find_path(root->node(), handle.id_, path))
        return std::nullopt;
    // path.back() is the node carrying the focus identity.
    located_ = Located{layouts_, handle.identity(), path.back()->bounds};
    return path.back()->bounds;
}

Node* Window::focused_node() {
    Element* root = scene_.root();
    if (!root || !focused_)
        return nullptr;
    std::vector<Node*> path;
    return find_path(root->node(), focused_, path) ? path.back() : nullptr;
}

// Key and text events go to the focused element, then to its ancestors (to the root when nothing
// has focus), until a listener stops them.
template <class E>
void Window::bubble(Listener<E> ElementExtras::*member, const E& event) {
    Element* root = scene_.root();
    if (!root)
        return;
    std::vector<Node*> path;
    // The root alone is used when nothing has focus or the focused element is not in the last
    // tree.
    if (!focused_ || !find_path(root->node(), focused_, path))
        path = {&root->node()};
    // Reset on every event, so a stop from an earlier event does not carry over.
    propagation_stopped_ = false;
    for (auto it = path.rbegin(); it != path.rend() && !propagation_stopped_; ++it) {
        Node* n = *it;
        if (n->extras && n->extras.get()->*member) {
            auto listener = n->extras.get()->*member; // the listener may outlive a redraw it causes
            listener(event, *this, app_);
        }
    }
}

void Window::mouse_move(Point position, Modifiers modifiers, bool left_pressed) {
    auto path = path_at(position);
    auto& state = scene_.paint_state();
    // Every id under the pointer counts as hovered, but only a change among the hover-styled ids
    // asks for a repaint.
    state.hovered = ids_of(path, any_node);
    auto styled = ids_of(path, hover_styled);
    if (styled != hover_styled_) {
        hover_styled_ = std::move(styled);
        repaint_ = true;
    }
    if (backend_) {
        bool pointer = std::any_of(path.begin(), path.end(),
                                   [](Node* n) { return n->extras && n->extras->cursor_pointer; });
        backend_->set_cursor_pointer(pointer);
    }
    MouseMoveEvent event{position, left_pressed, modifiers};
    // Move listeners cannot stop one another: each one on the path is called, innermost first.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->extras && (*it)->extras->on_mouse_move) {
            auto listener = (*it)->extras->on_mouse_move;
            listener(event, *this, app_);
        }
    }
    // A drag keeps reaching the element it started on (selecting text past its edge).
    if (left_pressed && !click_target_.empty() &&
        std::find(state.hovered.begin(), state.hovered.end(), click_target_) == state.hovered.end()) {
        if (const Node* target = scene_.node(click_target_);
            target && target->extras && target->extras->on_mouse_move) {
            auto listener = target->extras->on_mouse_move;
            listener(event, *this, app_);
        }
    }
}

void Window::mouse_down(Point position, MouseButton button, Modifiers modifiers, int click_count) {
    auto path = path_at(position);
    if (button == MouseButton::Left) {
        auto& state = scene_.paint_state();
        // Every id on the path becomes pressed; the click target is the innermost node listening
        // for clicks or moves.
        state.active = ids_of(path, any_node);
        if (!ids_of(path, active_styled).empty())
            repaint_ = true;
        // Cleared first, so a press on nothing clickable leaves no target behind.
        click_target_.clear();
        click_node_ = nullptr;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if ((*it)->extras && ((*it)->extras->on_click || (*it)->extras->on_mouse_move)) {
                click_target_ = (*it)->id;
                click_node_ = *it;
                click_frame_ = frame_;
                break;
            }
        }
    }
    MouseDownEvent event{position, button, modifiers, click_count};
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->extras && (*it)->extras->on_mouse_down) {
            auto listener = (*it)->extras->on_mouse_down;
            listener(event, *this, app_);
        }
    }
}

void Window::mouse_up(Point position, MouseButton button, Modifiers modifiers) {
    auto path = path_at(position);
    MouseUpEvent event{position, button, modifiers};
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->extras && (*it)->extras->on_mouse_up) {
            auto listener = (*it)->extras->on_mouse_up;
            listener(event, *this, app_);
        }
    }
    if (button != MouseButton::Left)
        return;
    auto& state = scene_.paint_state();
    bool had_active_style = false;
    // Checked before clearing, since afterwards the ids of the pressed elements are gone.
    for (const auto& id : state.active) {
        if (const Node* n = scene_.node(id); n && n->extras && n->extras->active_style)
            had_active_style = true;
    }
    state.active.clear();
    if (had_active_style)
        repaint_ = true;
    // A click is a press and release on the same element: the same id, or the same node when
    // nothing was redrawn in between.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Node* n = *it;
        if (!n->extras || !n->extras->on_click)
            continue;
        bool same =
            !click_target_.empty() ? n->id == click_target_ : (n == click_node_ && frame_ == click_frame_);
        if (same) {
            auto listener = n->extras->on_click;
            listener(ClickEvent{position, modifiers, 1}, *this, app_);
        }
        break;
    }
    // Reset even without a click, so the next press starts fresh.
    click_target_.clear();
    click_node_ = nullptr;
}

void Window::scroll_wheel(Point position, Point delta, Modifiers modifiers) {
    auto path = path_at(position);
    ScrollWheelEvent event{position, delta, modifiers};
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->extras && (*it)->extras->on_scroll_wheel) {
            auto listener = (*it)->extras->on_scroll_wheel;
            listener(event, *this, app_);
        }
    }
    // The innermost container that can still move that way takes the scroll.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        ScrollState* st = (*it)->scroll_state();
        if (!st || delta.y == 0)
            continue;
        float next = std::clamp(st->offset_y + delta.y, 0.0f, st->max_offset_y);
        if (next == st->offset_y)
            continue;
        st->offset_y = next;
        // reposition_ makes the next draw move the last tree instead of asking the view for a new
        // one.
        reposition_ = true;
        repaint_ = true;
        break;
    }
}

void Window::key_down(KeyDownEvent event) {
    bubble(&ElementExtras::on_key_down, event);
}

void Window::text_input(std::string text) {
    bubble(&ElementExtras::on_text_input, TextInputEvent{std::move(text)});
}

void Window::ime_composition(ImeCompositionEvent event) {
    bubble(&ElementExtras::on_ime_composition, event);
}

} // namespace ui
