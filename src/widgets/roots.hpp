#pragma once

// The root containers that have been drawn, by entity id: a theme change redraws each, and with it
// every window.

#include <vector>

#include "ui/app.hpp"

namespace ui {
class Window;
} // namespace ui

namespace widgets::detail {

struct Roots {
    std::vector<ui::EntityId> ids;
};

// The window whose root container is building its content, if any: the elements built inside
// (text areas) read its focus.
ui::Window*& drawing_window_slot();
inline ui::Window* drawing_window() {
    return drawing_window_slot();
}

template <class F>
decltype(auto) with_drawing_window(ui::Window& window, F&& f) {
    struct Restore {
        ui::Window* previous;
        ~Restore() { drawing_window_slot() = previous; }
    } restore{drawing_window_slot()};
    drawing_window_slot() = &window;
    return f();
}

} // namespace widgets::detail
