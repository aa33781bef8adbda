#pragma once

// The default key bindings of the text input: which key with which modifiers does what. "Secondary"
// is the platform modifier, Cmd on macOS and Ctrl elsewhere; word and line motions follow each
// platform's habits.

#include <optional>
#include <span>
#include <string_view>

namespace widgets {

enum class InputAction {
    MoveLeft,
    MoveRight,
    MoveUp,
    MoveDown,
    MoveWordLeft,
    MoveWordRight,
    MoveLineStart,
    MoveLineEnd,
    MoveTextStart,
    MoveTextEnd,
    SelectLeft,
    SelectRight,
    SelectUp,
    SelectDown,
    SelectWordLeft,
    SelectWordRight,
    SelectLineStart,
    SelectLineEnd,
    SelectTextStart,
    SelectTextEnd,
    SelectAll,
    Backspace,
    Delete,
    DeleteWordBackward,
    DeleteWordForward,
    Enter,         // Enter alone
    PlatformEnter, // Cmd+Enter on macOS, Ctrl+Enter elsewhere
    LineBreak,     // Shift+Enter
    Copy,
    Cut,
    Paste,
    Undo,
    Redo,
};

// A key press as the bindings see it. key is the key's lower-case name ("enter", "left", "a");
// secondary is the platform modifier; control is the Ctrl key where it is not the platform modifier
// (macOS), else always false.
struct Keystroke {
    std::string_view key;
    bool shift = false;
    bool alt = false;
    bool secondary = false;
    bool control = false;

    bool operator==(const Keystroke&) const = default;
};

struct KeyBinding {
    Keystroke keystroke;
    InputAction action;
};

// The bindings that widgets::init installs.
std::span<const KeyBinding> default_key_bindings();

// The action bound to a keystroke in bindings, if any.
std::optional<InputAction> find_binding(std::span<const KeyBinding> bindings, const Keystroke& keystroke);

} // namespace widgets
