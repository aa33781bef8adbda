#include "view/theme.hpp"

#include "widgets/theme.hpp"

namespace view {

namespace {

void override_tokens(widgets::Theme& theme) {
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
    // The primary buttons take the primary colours just set.
    c.button_primary_background = c.primary_background;
    c.button_primary_foreground = c.primary_foreground;
    c.button_primary_hover_background = c.primary_hover_background;
    c.button_primary_active_background = c.primary_active_background;
    c.accent_background = ui::rgb(0x303653);
    c.accent_foreground = ui::rgb(0xE9EDF8);
}

} // namespace

void apply_theme(ui::App& cx) {
    // The mode switch loads the dark colours, which the overrides then replace.
    widgets::Theme::change(widgets::ThemeMode::Dark, cx);
    widgets::Theme::edit(cx, override_tokens);
}

} // namespace view
