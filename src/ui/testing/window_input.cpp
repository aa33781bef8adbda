// Input conveniences for tests: part of ui_testing, so product code that calls them does not link.
#include "ui/window/window.hpp"

namespace ui {

void Window::click(Point position, Modifiers modifiers) {
    mouse_move(position, modifiers);
    mouse_down(position, MouseButton::Left, modifiers);
    mouse_up(position, MouseButton::Left, modifiers);
}

bool Window::click_element(std::string_view id) {
    auto info = find(id);
    if (!info)
        return false;
    const Bounds& b = info->bounds;
    click({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    return true;
}

void Window::press(std::string key, Modifiers modifiers) {
    key_down(KeyDownEvent{std::move(key), modifiers});
}

} // namespace ui
