#pragma once

// The global theme of the widget library: a mode, named colour tokens (fields named after the theme
// schema's keys, dots written as underscores) and the interface font. The screens take every colour
// from these tokens; the widgets also use a few colours derived from them, brought in line after every
// change.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ui/elements/color.hpp"

namespace ui {
class App;
class Window;
} // namespace ui

namespace widgets {

enum class ThemeMode { Light, Dark };

struct ThemeColors {
    ui::Color background;
    ui::Color foreground;
    ui::Color border;
    // The border of text fields.
    ui::Color input;
    // The outline of a focused control.
    ui::Color ring;
    ui::Color sidebar_background;
    ui::Color sidebar_foreground;
    ui::Color muted_background;
    ui::Color muted_foreground;
    ui::Color primary_background;
    ui::Color primary_foreground;
    ui::Color primary_hover_background;
    ui::Color primary_active_background;
    ui::Color button_primary_background;
    ui::Color button_primary_foreground;
    ui::Color button_primary_hover_background;
    ui::Color button_primary_active_background;
    ui::Color accent_background;
    ui::Color accent_foreground;
    ui::Color danger_background;
    ui::Color danger_foreground;
    ui::Color selection_background;
    ui::Color caret;

    static ThemeColors dark();
    static ThemeColors light();
    static ThemeColors defaults(ThemeMode mode) { return mode == ThemeMode::Dark ? dark() : light(); }

    // A token by its schema key ("sidebar.background"); nullptr for a key the schema does not have.
    ui::Color* find(std::string_view key);
    const ui::Color* find(std::string_view key) const;
    // Every schema key, in declaration order.
    static std::span<const std::string_view> keys();

    bool operator==(const ThemeColors&) const = default;
};

// Colours the widgets compute from the tokens rather than read from them.
struct ThemeDerived {
    ui::Color placeholder;           // the text area's placeholder
    ui::Color ghost_hover;           // a ghost button under the pointer
    ui::Color ghost_active;          // a ghost button while pressed
    ui::Color ghost_selected;        // a selected ghost button
    ui::Color ghost_selected_text;   // its label and icon
    ui::Color composition_underline; // the line under the IME's pre-edit text

    bool operator==(const ThemeDerived&) const = default;
};

struct Theme {
    ThemeMode mode = ThemeMode::Dark;
    ThemeColors colors = ThemeColors::dark();
    ThemeDerived derived;
    std::string font_family{default_font_family};
    float font_size = 16; // the rem, in px
    float radius = 6;     // corner radius of buttons, in px
    float disabled_opacity = 0.5f;

    static constexpr std::string_view default_font_family = "Noto Sans CJK SC";

    Theme() { derive(); }

    // A theme of the mode's defaults, its derived colours in line.
    static Theme defaults(ThemeMode mode);

    // Loads the mode's colours, replacing every token, then derives.
    void set_mode(ThemeMode next);
    // Brings the derived colours in line with the tokens.
    void derive();

    // The application's theme (widgets::init installs it).
    static const Theme& global(const ui::App& cx);
    // Switches the mode, loading its colours, and redraws every open window (the theme is shared).
    static void change(ThemeMode mode, ui::App& cx);
    // Runs fn(Theme&) with exclusive access to the theme; afterwards the derived colours are brought
    // in line with the tokens and every open window is redrawn.
    template <class F>
    static void edit(ui::App& cx, F&& fn) {
        fn(global_mut(cx));
        edited(cx);
    }

private:
    static Theme& global_mut(ui::App& cx);
    static void edited(ui::App& cx);
};

// The theme of the application whose window is drawing (ui::building_window), for elements built
// without a context (buttons, text areas); the dark defaults outside any window's draw or before
// widgets::init.
const Theme& current_theme();

// a + (b - a) * t per channel, alpha included.
ui::Color mix(ui::Color a, ui::Color b, float t);

} // namespace widgets
