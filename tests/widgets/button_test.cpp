/*
 * These tests check the Button and Icon widgets. They cover the size presets with their padding,
 * icon gap and label centring in laid-out scenes; full-width start-justified labels cut with an
 * ellipsis; colours, hover style and handlers taken from an application's edited theme; and a
 * rendered dark-theme picture sampled pixel by pixel. Scenes drawn directly, without a window, use
 * the dark defaults. The theme test opens a headless window so the application's Theme applies.
 */
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "ui/elements/scene.hpp"
#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/button.hpp"
#include "widgets/icon_element.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

// Built outside any window's draw, buttons take the dark defaults.
using ButtonTest = ::testing::Test;

// Returns a node's laid-out bounds. The caller must pass a non-null child pointer.
ui::Bounds bounds_of(const ui::Node* node) {
    return node->bounds;
}

TEST_F(ButtonTest, SizePresetsInTheLaidOutTree) {
    struct Case {
        Size size;
        float height, padding, text_size;
    };
    // Each case gives the expected height, horizontal padding and text size. Large keeps Default's
    // 32 height but widens the padding to 12 and the text to 16.
    const Case cases[] = {{Size::Small, 24, 8, 14}, {Size::Default, 32, 10, 14}, {Size::Large, 32, 12, 16}};
    for (const Case& c : cases) {
        // A fresh scene per case keeps find from returning a button with the same id from an
        // earlier case.
        ui::Scene scene({400, 200});
        scene.draw(ui::div()
                       .flex()
                       .flex_col()
                       .items_start()
                       .child(Button("plain").size(c.size).label("退出"))
                       .child(Button("with-icon").size(c.size).icon(IconName::Sparkles).label("助手"))
                       .into_element());
        const auto plain = scene.find("plain");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->bounds.size.height, c.height);
        EXPECT_EQ(plain->text_style.size, c.text_size);
        EXPECT_EQ(plain->text, "退出");
        ASSERT_EQ(plain->children.size(), 1u);
        const ui::Bounds label = bounds_of(plain->children[0]);
        // The label sits exactly one padding in from each side, so the button's width is padding
        // plus label plus padding. Vertical centring is allowed 1 px of rounding.
        EXPECT_FLOAT_EQ(label.left() - plain->bounds.left(), c.padding);
        EXPECT_FLOAT_EQ(plain->bounds.right() - label.right(), c.padding);
        EXPECT_NEAR(label.top() - plain->bounds.top(), plain->bounds.bottom() - label.bottom(), 1.0f);

        const auto iconed = scene.find("with-icon");
        ASSERT_TRUE(iconed);
        ASSERT_EQ(iconed->children.size(), 2u);
        const ui::Bounds icon = bounds_of(iconed->children[0]);
        EXPECT_EQ(iconed->children[0]->kind, ui::ElementKind::Svg); // the icon comes first
        // The icon's width is the preset's icon_size. The icon starts one padding in, and the
        // label starts one preset gap after the icon's right edge.
        EXPECT_EQ(icon.size.width, size_preset(c.size).icon_size);
        EXPECT_FLOAT_EQ(icon.left() - iconed->bounds.left(), c.padding);
        EXPECT_FLOAT_EQ(bounds_of(iconed->children[1]).left() - icon.right(), size_preset(c.size).gap);
        EXPECT_EQ(iconed->bounds.size.height, c.height);
    }
}

TEST_F(ButtonTest, FullWidthStartJustifiedLabelsAreCutWithAnEllipsis) {
    ui::Scene scene({400, 200});
    const std::string name = "一个非常非常长的联系人名字 with a long Latin tail that cannot fit";
    scene.draw(ui::div()
                   .flex()
                   .flex_col()
                   .w(224)
                   .p(12)
                   .child(Button("peer-1")
                              .ghost()
                              .size(Size::Large)
                              .full_width()
                              .justify_start()
                              .icon(IconName::UserRound)
                              .label(name))
                   .child(Button("centred").ghost().full_width().label("助手"))
                   .into_element());
    const auto row = scene.find("peer-1");
    ASSERT_TRUE(row);
    // The width is 200 because the column is 224 wide with 12 padding on each side. The height of
    // 32 comes from the Large preset.
    EXPECT_EQ(row->bounds.size.width, 200);
    EXPECT_EQ(row->bounds.size.height, 32);
    const ui::Bounds icon = bounds_of(row->children[0]);
    const ui::Bounds label = bounds_of(row->children[1]);
    EXPECT_FLOAT_EQ(icon.left(), row->bounds.left() + 12);
    // The label's right edge stays within the 12 px padding, with 0.5 px allowed for rounding,
    // even though the name is far wider than the button.
    EXPECT_LE(label.right(), row->bounds.right() - 12 + 0.5f);
    EXPECT_EQ(row->children[1]->style().text.overflow, ui::TextOverflow::Ellipsis);
    EXPECT_EQ(row->children[1]->style().text.white_space, ui::WhiteSpace::NoWrap);
    EXPECT_EQ(row->text, name); // the whole text is kept; painting cuts it

    const auto centred = scene.find("centred");
    ASSERT_TRUE(centred);
    const ui::Bounds mid = bounds_of(centred->children[0]);
    // Without justify_start the label is centred, so the gaps on the left and right differ by at
    // most 1 px.
    EXPECT_NEAR(mid.left() - centred->bounds.left(), centred->bounds.right() - mid.right(), 1.0f);
}

// Buttons drawn by a window take their application's theme.
TEST(ButtonTheme, ColoursComeFromTheApplicationsThemeAndDisabledButtonsHaveNoHandlers) {
    auto executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    init(app);
    // The edit changes only this application's theme, before the window is opened. The exact
    // colours set here are what the checks below expect.
    Theme::edit(app, [](Theme& theme) {
        theme.colors.button_primary_background = ui::rgb(0xA3AAFF);
        theme.colors.button_primary_foreground = ui::rgb(0x171B38);
        theme.colors.button_primary_hover_background = ui::rgb(0xBBC0FF);
        theme.colors.accent_background = ui::rgb(0x303653);
    });
    int clicks = 0;
    struct Buttons {
        int* clicks;
        ui::Div render(ui::Window&, ui::Context<Buttons>&) {
            // The lambda copies the pointer, so it stays valid only while the test's clicks
            // variable exists.
            const auto count = [clicks = clicks](const ui::ClickEvent&, ui::Window&, ui::App&) { ++*clicks; };
            return ui::div()
                .child(Button("send").primary().label("发送").on_click(count))
                .child(Button("off").primary().label("发送").disabled(true).on_click(count))
                .child(Button("page").ghost().selected(true).label("助手"))
                .child(Button("idle").ghost().label("真人"));
        }
    };
    const auto handle = ui::open_headless_window(
        app, {.bounds = ui::Bounds{{0, 0}, {400, 200}}, .min_size = {}, .title = "", .resizable = true},
        [&](ui::Window&, ui::App& cx) { return cx.new_entity<Buttons>(Buttons{&clicks}); });
    ui::Window& window = *app.window(handle);
    const auto send = window.find("send");
    ASSERT_TRUE(send && send->background);
    EXPECT_EQ(*send->background, ui::rgb(0xA3AAFF));
    EXPECT_EQ(send->text_style.color, ui::rgb(0x171B38));
    // An enabled button carries its click handler in the node's extras.
    ASSERT_TRUE(send->node->extras);
    EXPECT_TRUE(send->node->extras->on_click);
    // hover_style is applied to a copy of the node's style, so the check sees the hover background
    // without moving the mouse.
    ui::Style hovered = send->node->style();
    send->node->extras->hover_style(hovered);
    EXPECT_EQ(hovered.background, ui::rgb(0xBBC0FF));

    const auto off = window.find("off");
    ASSERT_TRUE(off && off->background);
    // A disabled button keeps a background, but not the primary one. Its click handler and hover
    // style are not attached, even though on_click was called on it.
    EXPECT_NE(*off->background, ui::rgb(0xA3AAFF)); // its own, faded look
    EXPECT_NE(off->text_style.color, ui::rgb(0x171B38));
    EXPECT_FALSE(off->node->extras && off->node->extras->on_click);
    EXPECT_FALSE(off->node->extras && off->node->extras->hover_style);

    // A selected ghost button takes the accent background. An unselected ghost button has none at
    // all.
    EXPECT_EQ(window.find("page")->background, ui::rgb(0x303653));
    EXPECT_FALSE(window.find("idle")->background.has_value());
    // Building and drawing the buttons fires no handler.
    EXPECT_EQ(clicks, 0);
}

// The distance between two colours, per channel, at most.
float distance(ui::Color a, ui::Color b) {
    // Returns the largest absolute per-channel difference. For example, (0.1, 0.5, 0.2) against
    // (0.2, 0.5, 0.0) gives 0.2.
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST_F(ButtonTest, ButtonsAndIconsOnTheDarkThemeAsAPicture) {
    // There is no application here, so the theme comes from the defaults. The page colour and root
    // text colour are set on the scene so that icons stroked in currentColor paint in the
    // foreground.
    const Theme theme = Theme::defaults(ThemeMode::Dark);
    ui::Scene scene({240, 120});
    scene.set_background(theme.colors.background);
    scene.root_text().color = theme.colors.foreground;
    scene.draw(ui::div()
                   .flex()
                   .flex_col()
                   .gap(8)
                   .p(8)
                   .child(ui::div()
                              .id("icons")
                              .flex()
                              .flex_row()
                              .gap(8)
                              .child(Icon(IconName::MessagesSquare).size(48))
                              .child(Icon(IconName::Users).size(48)))
                   .child(Button("go").primary().size(Size::Large).label("登录"))
                   .into_element());
    // The PNG goes to the test framework's temporary directory and is only written out. Every
    // check below samples the scene in memory.
    const std::filesystem::path png =
        std::filesystem::path(::testing::TempDir()) / "widgets_buttons_dark.png";
    ASSERT_TRUE(scene.write_png(png.string()));

    // messages-square has a straight stroke along y = 2 from x = 4 to 12 in its 24-unit square: at
    // 48 px that is y = 4, x = 8..24, 4 px thick, in the text colour.
    const ui::Point icon{8, 8};
    // The icon box starts at (8, 8) because of the column's 8 padding. Offsets 12 and 16 along row
    // 4 both lie on the stroke's span of 8..24.
    EXPECT_LT(distance(scene.pixel({icon.x + 16, icon.y + 4}), theme.colors.foreground), 0.05f);
    EXPECT_LT(distance(scene.pixel({icon.x + 12, icon.y + 4}), theme.colors.foreground), 0.05f);
    // Inside the speech bubble and outside the strokes: the page.
    EXPECT_LT(distance(scene.pixel({icon.x + 16, icon.y + 14}), theme.colors.background), 0.02f);
    // This point is near the bottom-right corner of the 48 px icon box and away from the strokes,
    // so it shows the page colour.
    EXPECT_LT(distance(scene.pixel({icon.x + 46, icon.y + 46}), theme.colors.background), 0.02f);

    const auto go = scene.find("go");
    ASSERT_TRUE(go);
    // A point 3 px in from the button's left edge and 16 px down (half of the Large height) lies
    // in the fill, clear of the label.
    EXPECT_LT(distance(scene.pixel({go->bounds.left() + 3, go->bounds.top() + 16}),
                       theme.colors.button_primary_background),
              0.02f);
    // Some of the label's pixels are in the button's text colour.
    float nearest = 1;
    // Every pixel centre in the label's box is scanned, keeping the smallest distance. Because
    // glyph edges are antialiased, only some pixel needs to come close to the text colour.
    const ui::Bounds label = go->children[0]->bounds;
    for (float y = label.top(); y < label.bottom(); ++y) {
        for (float x = label.left(); x < label.right(); ++x) {
            nearest = std::min(
                nearest, distance(scene.pixel({x + 0.5f, y + 0.5f}), theme.colors.button_primary_foreground));
        }
    }
    EXPECT_LT(nearest, 0.1f);
}

} // namespace
} // namespace widgets
