#include <memory>

#include "ui/app.hpp"
#include "widgets/roots.hpp"
#include "widgets/theme.hpp"

namespace widgets {
namespace detail {

// The application's global: the theme, shared with the thread's current-theme pointer so that
// elements built without a context read the same one.
struct ThemeGlobal {
    std::shared_ptr<Theme> theme = std::make_shared<Theme>();
};

void install_theme(ui::App& cx) {
    ThemeGlobal global;
    cx.set_global(global);
    current_theme_slot() = global.theme;
}

} // namespace detail

namespace {

Theme& theme_of(const ui::App& cx) {
    if (!cx.has_global<detail::ThemeGlobal>()) {
        return *detail::current_theme_slot();
    }
    return *cx.global<detail::ThemeGlobal>().theme;
}

// Every window's content sits in a root container, so asking each root to redraw refreshes every
// window.
void refresh_windows(ui::App& cx) {
    if (!cx.has_global<detail::Roots>()) {
        return;
    }
    auto& ids = cx.global<detail::Roots>().ids;
    std::erase_if(ids, [&](ui::EntityId id) { return cx.entity_slot(id) == nullptr; });
    for (ui::EntityId id : ids) {
        cx.notify(id);
    }
}

} // namespace

const Theme& Theme::global(const ui::App& cx) {
    return theme_of(cx);
}

Theme& Theme::global_mut(ui::App& cx) {
    return theme_of(cx);
}

void Theme::change(ThemeMode mode, ui::Window* window, ui::App& cx) {
    theme_of(cx).set_mode(mode);
    // The window given, if any, is among them.
    (void)window;
    refresh_windows(cx);
}

void Theme::edited(ui::App& cx) {
    theme_of(cx).derive();
    refresh_windows(cx);
}

} // namespace widgets
