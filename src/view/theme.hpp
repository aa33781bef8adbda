#pragma once

namespace ui {
class App;
} // namespace ui

namespace view {

// The program's look: the widget library's dark mode with sixteen of its colour tokens overridden,
// in one edit of the global theme. Call it after widgets::init.
void apply_theme(ui::App& cx);

} // namespace view
