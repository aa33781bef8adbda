#pragma once

// Named icons of the Lucide set, embedded at build time (the list is in this folder's CMakeLists.txt).
// Each is drawn with librsvg in the current text colour: the SVGs stroke with currentColor.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace widgets {

enum class IconName {
#define ICON(id, name) id,
#include "widgets/icon_names.inc"
#undef ICON
};

// The Lucide name, e.g. "messages-square".
std::string_view icon_name(IconName icon);
// The SVG document.
std::string_view icon_source(IconName icon);
// The asset path under which the icon is found: "icons/" + name + ".svg".
std::string_view icon_path(IconName icon);
std::optional<IconName> icon_from_name(std::string_view name);
std::span<const IconName> all_icons();

// The side of an icon's square when nothing else is asked for, in px.
inline constexpr float default_icon_size = 16;

} // namespace widgets
