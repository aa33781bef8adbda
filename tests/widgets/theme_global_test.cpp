#include <gtest/gtest.h>

#include "ui/test_executor.hpp"
#include "widgets/roots.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

class GlobalTheme : public ::testing::Test {
protected:
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
};

TEST_F(GlobalTheme, InitInstallsTheDarkThemeForContextsAndElementsAlike) {
    init(app);
    const Theme& theme = Theme::global(app);
    EXPECT_EQ(theme.mode, ThemeMode::Dark);
    EXPECT_EQ(theme.colors, ThemeColors::dark());
    EXPECT_EQ(theme.colors.danger_background, ui::rgb(0xF87171));
    EXPECT_FALSE(key_bindings(app).empty());
}

TEST_F(GlobalTheme, ModeSwitchesWithNoWindowOpenAndEditsDeriveAgain) {
    init(app);
    Theme::change(ThemeMode::Light, nullptr, app);
    EXPECT_EQ(Theme::global(app).colors, ThemeColors::light());
    Theme::change(ThemeMode::Dark, nullptr, app);
    EXPECT_EQ(Theme::global(app).colors, ThemeColors::dark());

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

TEST_F(GlobalTheme, AnEditRedrawsEveryRootThatIsStillAlive) {
    init(app);
    struct Dummy {};
    auto kept = app.new_entity<Dummy>(Dummy{});
    std::vector<ui::EntityId> gone_ids;
    {
        auto gone = app.new_entity<Dummy>(Dummy{});
        gone_ids.push_back(gone.id());
        app.update_global<detail::Roots>([&](detail::Roots& roots, ui::App&) {
            roots.ids = {kept.id(), gone.id()};
        });
    }
    std::vector<ui::EntityId> notified;
    auto hook = app.on_notify([&](ui::EntityId id) { notified.push_back(id); });
    Theme::edit(app, [](Theme& t) { t.colors.border = ui::rgb(0x30374C); });
    EXPECT_EQ(notified, std::vector<ui::EntityId>{kept.id()});
    notified.clear();
    Theme::change(ThemeMode::Light, nullptr, app);
    EXPECT_EQ(notified, std::vector<ui::EntityId>{kept.id()});
}

TEST(Assets, IconsAreServedByPath) {
    const ui::AssetSource source = assets();
    const auto svg = source("icons/sparkles.svg");
    ASSERT_TRUE(svg);
    EXPECT_EQ(*svg, icon_source(IconName::Sparkles));
    EXPECT_EQ(source("icons/nothing.svg"), std::nullopt);
    EXPECT_EQ(source("sparkles"), std::nullopt);
}

} // namespace
} // namespace widgets
