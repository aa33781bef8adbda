/*
 * Tests for the app-wide theme that init installs: its dark defaults, switching modes and editing
 * tokens with no window open, and redrawing every open window after a change. Edits made through
 * Theme::edit recompute the derived colours. A final test checks that the asset source serves icon
 * SVGs by path. Each fixture test gets its own App driven by a TestExecutor, so theme state set in
 * one test does not carry into the next.
 */
#include <gtest/gtest.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

class GlobalTheme : public ::testing::Test {
protected:
    // Held in a shared_ptr because the App is built from it and keeps it for the test's lifetime.
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
};

TEST_F(GlobalTheme, InitInstallsTheDarkThemeForContextsAndElementsAlike) {
    init(app);
    const Theme& theme = Theme::global(app);
    EXPECT_EQ(theme.mode, ThemeMode::Dark);
    EXPECT_EQ(theme.colors, ThemeColors::dark());
    // Pins an exact value, so a change to the dark palette itself is caught and not only a
    // mismatch with ThemeColors::dark().
    EXPECT_EQ(theme.colors.danger_background, ui::rgb(0xF87171));
    EXPECT_FALSE(key_bindings(app).empty());
}

TEST_F(GlobalTheme, ModeSwitchesWithNoWindowOpenAndEditsDeriveAgain) {
    init(app);
    Theme::change(ThemeMode::Light, app);
    EXPECT_EQ(Theme::global(app).colors, ThemeColors::light());
    Theme::change(ThemeMode::Dark, app);
    EXPECT_EQ(Theme::global(app).colors, ThemeColors::dark());

    // Only these three tokens change; derived colours follow them, with ghost_hover taken from
    // accent_background and placeholder from muted_foreground.
    Theme::edit(app, [](Theme& t) {
        t.colors.background = ui::rgb(0x131621);
        t.colors.accent_background = ui::rgb(0x303653);
        t.colors.muted_foreground = ui::rgb(0xA1A9C1);
    });
    const Theme& theme = Theme::global(app);
    EXPECT_EQ(theme.colors.background, ui::rgb(0x131621));
    EXPECT_EQ(theme.derived.ghost_hover, ui::rgb(0x303653));
    EXPECT_EQ(theme.derived.placeholder, ui::rgb(0xA1A9C1));
    EXPECT_EQ(theme.colors.danger_background, ui::rgb(0xF87171)); // untouched tokens keep the default
}

TEST_F(GlobalTheme, AnEditOrAModeChangeRedrawsEveryOpenWindow) {
    init(app);
    struct Page {
        ui::Div render(ui::Window&, ui::Context<Page>&) { return ui::div().size_full(); }
    };
    // A 100 by 100 window, so the pixel at (50, 50) lies inside the full-size div and shows the
    // theme background.
    const ui::WindowOptions options{
        .bounds = ui::Bounds{{0, 0}, {100, 100}}, .min_size = {}, .title = "", .resizable = true};
    std::vector<ui::Window*> windows;
    for (int i = 0; i < 2; ++i) {
        const auto handle = ui::open_headless_window(app, options, [](ui::Window&, ui::App& cx) {
            return cx.new_entity<Root>(Root(cx.new_entity<Page>(Page{})));
        });
        windows.push_back(app.window(handle));
    }
    for (ui::Window* window : windows) {
        // Fresh windows start with no pending redraw, so the later true results come from the
        // theme change alone.
        EXPECT_FALSE(window->needs_redraw());
    }
    Theme::edit(app, [](Theme& t) { t.colors.background = ui::rgb(0x30374C); });
    for (ui::Window* window : windows) {
        EXPECT_TRUE(window->needs_redraw());
        // The draw is what makes the new background appear in the scene that the pixel check
        // reads.
        window->draw();
        EXPECT_EQ(window->scene().pixel({50, 50}), ui::rgb(0x30374C));
    }
    Theme::change(ThemeMode::Light, app);
    for (ui::Window* window : windows) {
        EXPECT_TRUE(window->needs_redraw());
        window->draw();
        EXPECT_EQ(window->scene().pixel({50, 50}), ThemeColors::light().background);
    }
}

TEST(Assets, IconsAreServedByPath) {
    const ui::AssetSource source = assets();
    const auto svg = source("icons/sparkles.svg");
    ASSERT_TRUE(svg);
    EXPECT_EQ(*svg, icon_source(IconName::Sparkles));
    // An unknown icon and a bare name without the icons/ prefix and .svg suffix both yield
    // nullopt.
    EXPECT_EQ(source("icons/nothing.svg"), std::nullopt);
    EXPECT_EQ(source("sparkles"), std::nullopt);
}

} // namespace
} // namespace widgets
