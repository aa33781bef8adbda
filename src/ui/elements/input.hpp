#pragma once

// Input events as elements receive them, and the focus handle of keyboard input.

#include <functional>
#include <memory>
#include <string>

#include "ui/elements/geometry.hpp"

namespace ui {

class Window;
class App;

// `platform` is Cmd on macOS and Ctrl elsewhere, the modifier of shortcuts such as copy and paste.
struct Modifiers {
    bool shift = false, control = false, alt = false, platform = false;
    bool operator==(const Modifiers&) const = default;
};

enum class MouseButton : unsigned char { Left, Middle, Right };

struct MouseDownEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
};

struct MouseMoveEvent {
    Point position;
    bool left_pressed = false;
    Modifiers modifiers;
};

// A press and release of the left button over the same element.
struct ClickEvent {
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

// Positive delta.y scrolls towards the end of the content (content moves up), in px.
struct ScrollWheelEvent {
    Point position;
    Point delta;
    Modifiers modifiers;
};

// Key names: "a".."z", "0".."9", "enter", "backspace", "delete", "tab", "escape", "space", "left",
// "right", "up", "down", "home", "end", "pageup", "pagedown", or the key's own text.
struct KeyDownEvent {
    std::string key;
    Modifiers modifiers;
    bool is_repeat = false;
};

// Committed text (typed or from an input method).
struct TextInputEvent {
    std::string text;
};

// The input method's pre-edit text while composing; empty text ends the composition.
struct ImeCompositionEvent {
    std::string text;
    int cursor = 0; // in bytes of text
};

template <class E>
using Listener = std::function<void(const E&, Window&, App&)>;

// Identifies a focusable element across redraws; copies share one identity.
class FocusHandle {
public:
    FocusHandle() : id_(std::make_shared<int>(0)) {}

    void focus(Window& window) const;
    bool is_focused(const Window& window) const;
    bool operator==(const FocusHandle&) const = default;
    // An identity to compare handles by, stable across copies.
    const void* identity() const { return id_.get(); }

private:
    friend class Window;
    std::shared_ptr<int> id_;
};

} // namespace ui
