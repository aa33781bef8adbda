/*
 * Maps dotted schema keys to ThemeColors fields through one table of pointers to members, fills
 * the dark and light token sets, and keeps a Theme's derived colours in line with its tokens. Key
 * lookup and the key list both read that one table, so they always agree on names and order.
 * set_mode replaces every token and then calls derive, so the derived colours follow every mode
 * switch. current_theme gives the theme of the application whose window is building, else a dark
 * default built once.
 */
#include "widgets/theme.hpp"

#include <array>
#include <memory>
#include <utility>

#include "ui/window/window.hpp"

namespace widgets {
namespace {

using Member = ui::Color ThemeColors::*;

// Each row pairs a key with the field it names. find scans this table and keys() lists it, so a
// field left out here can be neither looked up nor listed even though it exists. The row order is
// the order keys() reports.
constexpr std::pair<std::string_view, Member> schema[] = {
    {"background", &ThemeColors::background},
    {"foreground", &ThemeColors::foreground},
    {"border", &ThemeColors::border},
    {"input", &ThemeColors::input},
    {"ring", &ThemeColors::ring},
    {"sidebar.background", &ThemeColors::sidebar_background},
    {"sidebar.foreground", &ThemeColors::sidebar_foreground},
    {"muted.background", &ThemeColors::muted_background},
    {"muted.foreground", &ThemeColors::muted_foreground},
    {"primary.background", &ThemeColors::primary_background},
    {"primary.foreground", &ThemeColors::primary_foreground},
    {"primary.hover.background", &ThemeColors::primary_hover_background},
    {"primary.active.background", &ThemeColors::primary_active_background},
    {"button.primary.background", &ThemeColors::button_primary_background},
    {"button.primary.foreground", &ThemeColors::button_primary_foreground},
    {"button.primary.hover.background", &ThemeColors::button_primary_hover_background},
    {"button.primary.active.background", &ThemeColors::button_primary_active_background},
    {"accent.background", &ThemeColors::accent_background},
    {"accent.foreground", &ThemeColors::accent_foreground},
    {"danger.background", &ThemeColors::danger_background},
    {"danger.foreground", &ThemeColors::danger_foreground},
    {"selection.background", &ThemeColors::selection_background},
    {"caret", &ThemeColors::caret},
};

// Built at compile time from schema, so keys() hands out a span over static storage with no work
// at run time. The array's size comes from std::size(schema), so a new row needs no change here.
constexpr auto schema_keys = [] {
    std::array<std::string_view, std::size(schema)> out{};
    for (std::size_t i = 0; i < std::size(schema); ++i) {
        out[i] = schema[i].first;
    }
    return out;
}();

} // namespace

ThemeColors ThemeColors::dark() {
    ThemeColors c;
    c.background = ui::rgb(0x18181B);
    c.foreground = ui::rgb(0xFAFAFA);
    c.border = ui::rgb(0x3F3F46);
    c.input = ui::rgb(0x3F3F46);
    c.ring = ui::rgb(0xA1A1AA);
    c.sidebar_background = ui::rgb(0x1F1F23);
    c.sidebar_foreground = ui::rgb(0xFAFAFA);
    c.muted_background = ui::rgb(0x27272A);
    c.muted_foreground = ui::rgb(0xA1A1AA);
    c.primary_background = ui::rgb(0xFAFAFA);
    c.primary_foreground = ui::rgb(0x18181B);
    c.primary_hover_background = ui::rgb(0xE4E4E7);
    c.primary_active_background = ui::rgb(0xD4D4D8);
    // These copies must come after the primary_* assignments above; moved earlier, they would copy
    // colours not yet set.
    c.button_primary_background = c.primary_background;
    c.button_primary_foreground = c.primary_foreground;
    c.button_primary_hover_background = c.primary_hover_background;
    c.button_primary_active_background = c.primary_active_background;
    c.accent_background = ui::rgb(0x27272A);
    c.accent_foreground = ui::rgb(0xFAFAFA);
    c.danger_background = ui::rgb(0xF87171);
    c.danger_foreground = ui::rgb(0x18181B);
    c.selection_background = ui::rgb(0x2563EB);
    c.caret = ui::rgb(0xFAFAFA);
    return c;
}

ThemeColors ThemeColors::light() {
    ThemeColors c;
    c.background = ui::rgb(0xFFFFFF);
    c.foreground = ui::rgb(0x09090B);
    c.border = ui::rgb(0xE4E4E7);
    c.input = ui::rgb(0xE4E4E7);
    c.ring = ui::rgb(0x71717A);
    c.sidebar_background = ui::rgb(0xFAFAFA);
    c.sidebar_foreground = ui::rgb(0x09090B);
    c.muted_background = ui::rgb(0xF4F4F5);
    c.muted_foreground = ui::rgb(0x71717A);
    c.primary_background = ui::rgb(0x18181B);
    c.primary_foreground = ui::rgb(0xFAFAFA);
    c.primary_hover_background = ui::rgb(0x27272A);
    c.primary_active_background = ui::rgb(0x3F3F46);
    // As in dark(): the button tokens copy the primary ones, so those must be assigned first.
    c.button_primary_background = c.primary_background;
    c.button_primary_foreground = c.primary_foreground;
    c.button_primary_hover_background = c.primary_hover_background;
    c.button_primary_active_background = c.primary_active_background;
    c.accent_background = ui::rgb(0xF4F4F5);
    c.accent_foreground = ui::rgb(0x18181B);
    c.danger_background = ui::rgb(0xDC2626);
    c.danger_foreground = ui::rgb(0xFAFAFA);
    c.selection_background = ui::rgb(0x93C5FD);
    c.caret = ui::rgb(0x09090B);
    return c;
}

// Compares the key byte for byte, case included, against each row in turn: "sidebar.background"
// gives &sidebar_background, while "sidebar_background" or "Sidebar.background" gives nullptr. The
// pointer is into this object and is valid only while it lives.
ui::Color* ThemeColors::find(std::string_view key) {
    for (const auto& [name, member] : schema) {
        if (name == key) {
            return &(this->*member);
        }
    }
    return nullptr;
}

// The cast only reuses the lookup: the non-const find takes a field's address and writes nothing,
// and the result is turned back into a pointer to const.
const ui::Color* ThemeColors::find(std::string_view key) const {
    return const_cast<ThemeColors*>(this)->find(key);
}

std::span<const std::string_view> ThemeColors::keys() {
    return schema_keys;
}

ui::Color mix(ui::Color a, ui::Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The default constructor has already filled and derived the dark colours; set_mode overwrites
// them for the requested mode.
Theme Theme::defaults(ThemeMode mode) {
    Theme theme;
    theme.set_mode(mode);
    return theme;
}

// Colours are replaced before derive runs, because derive reads them; in the other order the
// derived colours would follow the old mode.
void Theme::set_mode(ThemeMode next) {
    mode = next;
    colors = ThemeColors::defaults(next);
    derive();
}

// A window that is building its content decides which application's theme applies. Outside a
// build, this returns a local static that is built on first use and handed out by reference.
const Theme& current_theme() {
    if (ui::Window* window = ui::building_window()) {
        return Theme::global(window->app());
    }
    static const Theme defaults = Theme::defaults(ThemeMode::Dark);
    return defaults;
}

void Theme::derive() {
    // Reads only colors, so it must run again after any token changes for the derived values to
    // stay in step.
    derived.placeholder = colors.muted_foreground;
    derived.ghost_hover = colors.accent_background;
    // Pressing reads as a step further from the page than hovering.
    derived.ghost_active = mix(colors.accent_background, colors.accent_foreground, 0.12f);
    derived.ghost_selected = colors.accent_background;
    derived.ghost_selected_text = colors.accent_foreground;
    derived.composition_underline = colors.foreground;
}

} // namespace widgets
