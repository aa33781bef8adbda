#pragma once

// Events of a text-input state, emitted to its subscribers.

namespace widgets {

struct InputEvent {
    enum class Kind {
        Change, // the text changed
        Focus,  // the field took the keyboard focus
        Blur,   // the field lost it
        Enter,  // Enter was pressed, with the flags below
    };
    Kind kind = Kind::Change;
    // Enter only: the platform modifier (Cmd on macOS, Ctrl elsewhere) was held.
    bool platform_modifier = false;
    // Enter only: the press broke the line (Shift+Enter, or Enter where it does not submit).
    bool line_break = false;

    bool operator==(const InputEvent&) const = default;
};

} // namespace widgets
