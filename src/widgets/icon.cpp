/*
 * Maps IconName values to names, SVG sources and asset paths through tables indexed by the enum
 * value. The enum, names and icons all come from the same icon_names.inc list in the same order,
 * so index i names the same icon in each.
 */
#include "widgets/icon.hpp"

#include <array>
#include <string>

namespace widgets {
namespace detail {
extern const std::string_view icon_sources[];
} // namespace detail

namespace {

constexpr std::string_view names[] = {
#define ICON(id, name) name,
#include "widgets/icon_names.inc"
#undef ICON
};

constexpr IconName icons[] = {
#define ICON(id, name) IconName::id,
#include "widgets/icon_names.inc"
#undef ICON
};

constexpr std::size_t count = std::size(names);

// The table is built once, on first use; for example, "messages-square" becomes
// "icons/messages-square.svg".
const std::array<std::string, count>& paths() {
    static const auto table = [] {
        std::array<std::string, count> out;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = "icons/" + std::string(names[i]) + ".svg";
        }
        return out;
    }();
    return table;
}

} // namespace

std::string_view icon_name(IconName icon) {
    return names[static_cast<std::size_t>(icon)];
}

std::string_view icon_source(IconName icon) {
    return detail::icon_sources[static_cast<std::size_t>(icon)];
}

std::string_view icon_path(IconName icon) {
    return paths()[static_cast<std::size_t>(icon)];
}

// Exact, case-sensitive linear search; an unknown name gives nullopt.
std::optional<IconName> icon_from_name(std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) {
            return icons[i];
        }
    }
    return std::nullopt;
}

std::span<const IconName> all_icons() {
    return icons;
}

} // namespace widgets
