#include <memory>

#include "ui/runtime/app.hpp"
#include "ui/window/window.hpp"
#include "widgets/theme.hpp"

namespace widgets {
namespace detail {

// The application's global: its theme.
struct ThemeGlobal {
    std::shared_ptr<Theme> theme = std::make_shared<Theme>();
};

void install_theme(ui::App& cx) {
    cx.set_global(ThemeGlobal{});
}

} // namespace detail

namespace {

// Every window shows the theme, so every window builds its content again.
void refresh_windows(ui::App& cx) {
    for (ui::WindowHandle handle : cx.windows()) {
        if (ui::Window* window = cx.window(handle)) {
            window->refresh();
        }
    }
}

} // namespace

const Theme& Theme::global(const ui::App& cx) {
    if (!cx.has_global<detail::ThemeGlobal>()) {
        static const Theme defaults = Theme::defaults(ThemeMode::Dark);
        return defaults; // before widgets::init
    }
    return *cx.global<detail::ThemeGlobal>().theme;
}

Theme& Theme::global_mut(ui::App& cx) {
    if (!cx.has_global<detail::ThemeGlobal>()) {
        detail::install_theme(cx);
    }
    return *cx.global<detail::ThemeGlobal>().theme;
}

void Theme::change(ThemeMode mode, ui::App& cx) {
    global_mut(cx).set_mode(mode);
    refresh_windows(cx);
}

void Theme::edited(ui::App& cx) {
    global_mut(cx).derive();
    refresh_windows(cx);
}

} // namespace widgets
