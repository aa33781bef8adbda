// talkmere: starts the application, themes it, and opens its one window with the chat view.

#include <cstdio>
#include <cstdlib>

#include "ui/app.hpp"
#include "ui/window.hpp"
#include "view/chat.hpp"
#include "widgets/widgets.hpp"

namespace {

void apply_overrides(widgets::Theme& theme) {
    widgets::ThemeColors& c = theme.colors;
    c.background = ui::rgb(0x131621);
    c.sidebar_background = ui::rgb(0x1B1F2E);
    c.border = ui::rgb(0x30374C);
    c.muted_background = ui::rgb(0x242A3C);
    c.muted_foreground = ui::rgb(0xA1A9C1);
    c.foreground = ui::rgb(0xE9EDF8);
    c.primary_background = ui::rgb(0xA3AAFF);
    c.primary_foreground = ui::rgb(0x171B38);
    c.primary_hover_background = ui::rgb(0xBBC0FF);
    c.primary_active_background = ui::rgb(0x929AFA);
    c.button_primary_background = c.primary_background;
    c.button_primary_foreground = c.primary_foreground;
    c.button_primary_hover_background = c.primary_hover_background;
    c.button_primary_active_background = c.primary_active_background;
    c.accent_background = ui::rgb(0x303653);
    c.accent_foreground = ui::rgb(0xE9EDF8);
}

void launch(ui::App& cx) {
    widgets::init(cx);
    widgets::Theme::change(widgets::ThemeMode::Dark, nullptr, cx);
    widgets::Theme::edit(cx, apply_overrides);
    ui::Bounds bounds = ui::Bounds::centered(nullptr, {1060, 720}, cx);
    auto window = cx.open_window({.bounds = bounds, .min_size = {680, 490}, .title = "talkmere"},
                                 [](ui::Window& window, ui::App& cx) {
                                     auto chat = cx.new_entity<view::Chat>([&](ui::Context<view::Chat>& vcx) {
                                         return view::Chat::create(window, vcx);
                                     });
                                     return cx.new_entity<widgets::Root>(widgets::Root(chat));
                                 });
    if (!window) {
        std::fprintf(stderr, "could not open talkmere window: %s\n", window.error().c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    cx.activate(true);
}

} // namespace

int main() {
    ui::App app;
    app.set_assets(widgets::assets());
    app.run(launch);
}
