/*
 * Unit tests for a theme value outside any app. They check that each colour key finds its own
 * field in ThemeColors, that modes load their own palettes, and that derived colours change only
 * when derive is called.
 */
#include <set>

#include <gtest/gtest.h>

#include "widgets/theme.hpp"

namespace widgets {
namespace {

TEST(Theme, EveryKeyNamesItsOwnTokenAndHasAnOpaqueDarkDefault) {
    ThemeColors colors = ThemeColors::dark();
    // Field addresses are collected so that two keys resolving to the same field show up as a
    // failed insert.
    std::set<const ui::Color*> seen;
    for (std::string_view key : ThemeColors::keys()) {
        ui::Color* token = colors.find(key);
        ASSERT_NE(token, nullptr) << key;
        EXPECT_TRUE(seen.insert(token).second) << key << " shares a field";
        EXPECT_EQ(token->a, 1.0f) << key;
    }
    // Each key maps to a distinct Color, so this size match holds only if the keys cover as many
    // Color-sized slots as ThemeColors holds.
    EXPECT_EQ(seen.size() * sizeof(ui::Color), sizeof(ThemeColors));
    EXPECT_EQ(colors.find("no.such.token"), nullptr);
    EXPECT_EQ(colors.find("sidebar_background"), nullptr); // keys use dots
}

TEST(Theme, KeysReachTheNamedFields) {
    ThemeColors colors = ThemeColors::dark();
    EXPECT_EQ(colors.find("sidebar.background"), &colors.sidebar_background);
    EXPECT_EQ(colors.find("button.primary.active.background"), &colors.button_primary_active_background);
    EXPECT_EQ(colors.find("danger.background"), &colors.danger_background);
    EXPECT_EQ(ThemeColors::dark().danger_background, ui::rgb(0xF87171));
}

TEST(Theme, ModesLoadTheirOwnColours) {
    Theme theme = Theme::defaults(ThemeMode::Light);
    EXPECT_EQ(theme.mode, ThemeMode::Light);
    EXPECT_EQ(theme.colors, ThemeColors::light());
    // This hand edit is expected to be lost, because set_mode reloads the full dark palette.
    theme.colors.background = ui::rgb(0x123456);
    theme.set_mode(ThemeMode::Dark);
    EXPECT_EQ(theme.colors, ThemeColors::dark());
    EXPECT_NE(ThemeColors::light().background, ThemeColors::dark().background);
}

TEST(Theme, DerivedColoursFollowTheTokens) {
    Theme theme = Theme::defaults(ThemeMode::Dark);
    theme.colors.accent_background = ui::rgb(0x303653);
    theme.colors.muted_foreground = ui::rgb(0xA1A9C1);
    // Assigning tokens alone leaves derived as it was; derive must run before derived reflects
    // them.
    EXPECT_NE(theme.derived.ghost_hover, ui::rgb(0x303653));
    theme.derive();
    EXPECT_EQ(theme.derived.ghost_hover, ui::rgb(0x303653));
    EXPECT_EQ(theme.derived.ghost_selected, ui::rgb(0x303653));
    EXPECT_EQ(theme.derived.placeholder, ui::rgb(0xA1A9C1));
    // Ghost active is expected to differ from ghost hover, so not every ghost state copies
    // accent_background.
    EXPECT_NE(theme.derived.ghost_active, theme.derived.ghost_hover);
}

} // namespace
} // namespace widgets
