#pragma once

// The widget library: init and the asset source, and every widget's header.

#include "ui/runtime/app.hpp"
#include "widgets/button.hpp"
#include "widgets/icon.hpp"
#include "widgets/icon_element.hpp"
#include "widgets/root.hpp"
#include "widgets/text_field/input_event.hpp"
#include "widgets/text_field/input_state.hpp"
#include "widgets/text_field/key_bindings.hpp"
#include "widgets/text_field/text_area.hpp"
#include "widgets/theme.hpp"

namespace widgets {

// Installs the global theme (dark mode) and the default key bindings of the controls.
void init(ui::App& cx);

// The icon set as an asset source: "icons/<lucide name>.svg" gives the SVG document.
ui::AssetSource assets();

// The key bindings of the text controls (those init installed).
std::span<const KeyBinding> key_bindings(const ui::App& cx);

} // namespace widgets
