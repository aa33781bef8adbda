/*
 * Sets up the library's application-wide state: the shared theme and a key binding table held as
 * globals on the App. key_bindings falls back to the default table when init has not run. The
 * asset source looks up an SVG by checking the requested path against each icon's path.
 */
#include "widgets/widgets.hpp"

namespace widgets {
namespace detail {
void install_theme(ui::App& cx);

struct KeyBindings {
    std::span<const KeyBinding> table = default_key_bindings();
};
} // namespace detail

void init(ui::App& cx) {
    detail::install_theme(cx);
    cx.set_global(detail::KeyBindings{});
}

std::span<const KeyBinding> key_bindings(const ui::App& cx) {
    return cx.has_global<detail::KeyBindings>() ? cx.global<detail::KeyBindings>().table
                                                : default_key_bindings();
}

ui::AssetSource assets() {
    return [](std::string_view path) -> std::optional<std::string> {
        for (IconName icon : all_icons()) {
            if (icon_path(icon) == path) {
                return std::string(icon_source(icon));
            }
        }
        return std::nullopt;
    };
}

} // namespace widgets
