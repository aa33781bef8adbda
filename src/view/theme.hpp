#pragma once

#include "ui/app.hpp"

namespace view {

// Switches the global theme to dark mode, then sets the program's own colours over it in one edit.
// Run once widgets::init has installed the theme.
void apply_theme(ui::App& cx);

} // namespace view
