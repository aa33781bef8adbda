#pragma once

// A window: the view it shows, the laid-out tree of its last frame, input routing (hover and
// pressed state by element id, clicks, wheel scrolling, focus, keys, text and IME composition) and
// its pixels. A window is either on screen (SDL) or headless, drawing into an image surface of its
// own, so that views are tested without a display.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/elements/element.hpp"
#include "ui/elements/input.hpp"
#include "ui/elements/scene.hpp"
#include "ui/runtime/app.hpp"

namespace ui {

struct WindowOptions {
    std::optional<Bounds> bounds{}; // logical px; absent: 1024 × 768 centred on the primary display
    Size min_size{};
    std::string title{};
    bool resizable = true;
};

// What a window shows on screen; the SDL implementation lives in window_sdl.cpp.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual cairo_surface_t* begin_frame(Size& logical, float& scale) = 0;
    virtual void end_frame() = 0;
    virtual Bounds bounds() const = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void activate() = 0;
    virtual void set_text_input(bool on, Bounds caret) = 0;
    virtual void set_cursor_pointer(bool pointer) = 0;
};

class Window {
public:
    Window(App& app, std::unique_ptr<WindowBackend> backend, Size size, float scale);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() { return app_; }
    // The window's content: called on every draw; the function keeps the root view alive.
    void set_root(std::function<Element(Window&, App&)> render);
    // Asks for a redraw (the event loop draws windows that asked before it sleeps).
    void refresh() { dirty_ = true; }
    // Asks to paint the last frame's tree again: its look changed (hover, press) or it was exposed.
    void repaint() { repaint_ = true; }
    // Asks to paint the last frame's tree again inside area only (window coordinates): a part whose
    // look changed without a new tree, such as a blinking caret.
    void repaint(Bounds area);
    bool needs_redraw() const { return dirty_ || repaint_ || repaint_area_.has_value(); }
    // Renders, lays out and paints now; with only a repaint requested, paints the last tree (moved
    // to new scroll offsets) without asking the view again.
    void draw();

    Size size() const { return size_; }
    float scale_factor() const { return scale_; }
    Bounds bounds() const;
    const std::string& title() const { return title_; }
    void set_title(std::string title);
    bool is_headless() const { return backend_ == nullptr; }
    // Brings the window to the front.
    void activate();
    // A headless window changes size here; an on-screen one follows its system window.
    void resize(Size size, float scale);

    // The last frame.
    Scene& scene() { return scene_; }
    std::optional<ElementInfo> find(std::string_view id) { return scene_.find(id); }
    bool is_hovered(std::string_view id) const;
    bool is_pressed(std::string_view id) const;

    // Keyboard focus; text input (and the input method) is on while something has focus.
    void focus(const FocusHandle& handle);
    void blur();
    bool is_focused(const FocusHandle& handle) const;
    bool has_focus() const { return focused_ != nullptr; }
    // Where the element tracking handle was laid out in the last frame, if it is in it.
    std::optional<Bounds> bounds_of(const FocusHandle& handle);
    // Calls hook(window) after every change of focus (focus, blur), for as long as the subscription
    // lives: a focusable state hears at once that focus went elsewhere.
    Subscription on_focus_change(std::function<void(Window&)> hook);
    // Where the input method shows its candidates (the caret, in window coordinates).
    void set_ime_rect(Bounds caret);
    // Stops a key or text event from reaching the ancestors of the listener that handles it.
    void stop_propagation() { propagation_stopped_ = true; }

    // Input, as the platform delivers it (and tests synthesise it).
    void mouse_move(Point position, Modifiers modifiers = {}, bool left_pressed = false);
    void mouse_down(Point position, MouseButton button = MouseButton::Left, Modifiers modifiers = {},
                    int click_count = 1);
    void mouse_up(Point position, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void scroll_wheel(Point position, Point delta, Modifiers modifiers = {});
    void key_down(KeyDownEvent event);
    void text_input(std::string text);
    void ime_composition(ImeCompositionEvent event);

    // Test conveniences: a full click at a point or at the centre of an element, a key. Defined in the
    // ui_testing library, which only tests and benchmarks link.
    void click(Point position, Modifiers modifiers = {});
    bool click_element(std::string_view id);
    void press(std::string key, Modifiers modifiers = {});

private:
    std::vector<Node*> path_at(Point p) { return scene_.hit_path(p); }
    Node* focused_node();
    template <class E>
    void bubble(Listener<E> ElementExtras::*member, const E& event);

    App& app_;
    std::unique_ptr<WindowBackend> backend_;
    Scene scene_;
    Size size_;
    float scale_;
    std::string title_;
    std::function<Element(Window&, App&)> render_;
    bool dirty_ = true;
    bool repaint_ = false;
    std::optional<Bounds> repaint_area_; // the union of the partial repaints asked for
    std::uint64_t layouts_ = 0;          // counts the trees laid out (or moved by scrolling)
    struct Located {
        std::uint64_t layout;
        const void* identity;
        Bounds bounds;
    };
    std::optional<Located> located_; // the last answer of bounds_of
    bool reposition_ = false;        // scroll offsets changed since the last frame was laid out
    bool drawing_ = false;
    std::shared_ptr<int> focused_;
    std::string click_target_; // the id of the clickable element the left button went down on
    Node* click_node_ = nullptr;
    std::uint64_t frame_ = 0, click_frame_ = 0;
    bool propagation_stopped_ = false;
    Bounds ime_rect_{};
    std::vector<std::string> hover_styled_; // hovered ids whose look depends on hovering
    Subscription notify_;
    struct FocusHook {
        std::function<void(Window&)> fn;
        bool active = true;
    };
    std::vector<std::shared_ptr<FocusHook>> focus_hooks_;
    void focus_changed();
};

// The window drawing on this thread (building its tree, laying it out and painting it), if any: the
// elements built with no context (buttons, text areas) reach their application through it. It is set
// only for the length of Window::draw, so applications sharing a thread never see each other's.
Window* building_window() noexcept;

// Clipboard of the system (SDL) or, without a display, of the process.
std::optional<std::string> read_clipboard();
void write_clipboard(const std::string& text);

namespace detail {
template <class V>
std::function<Element(Window&, App&)> render_view(Entity<V> view) {
    return [view](Window& window, App& app) {
        return view.update(app, [&](V& v, Context<V>& cx) { return ui::to_element(v.render(window, cx)); });
    };
}
std::expected<Window*, std::string> open_system_window(App& app, const WindowOptions& options);
Window* open_headless(App& app, const WindowOptions& options, float scale);
} // namespace detail

// Opens a window on screen and builds its content with build(Window&, App&) -> Entity<V>, where V
// has `render(Window&, Context<V>&)`. Fails with the system's reason when no window can be opened.
template <class Build>
std::expected<WindowHandle, std::string> open_app_window(App& app, const WindowOptions& options,
                                                         Build&& build) {
    auto window = detail::open_system_window(app, options);
    if (!window)
        return std::unexpected(window.error());
    Window& w = **window;
    w.set_root(detail::render_view(build(w, app)));
    return app.window_handle(w);
}

// The same without a display: the window draws into an image surface (options.bounds gives its size).
template <class Build>
WindowHandle open_headless_window(App& app, const WindowOptions& options, Build&& build, float scale = 1) {
    Window* w = detail::open_headless(app, options, scale);
    w->set_root(detail::render_view(build(*w, app)));
    w->draw();
    return app.window_handle(*w);
}

} // namespace ui
