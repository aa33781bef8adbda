// Painting checked at known pixels, and PNG output.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ui/elements/scene.hpp"

namespace {

// Paints small trees into a Scene, at device scales 1 and 2, and reads colours back at logical
// points with pixel(). It also checks a PNG written by the scene, reading it back with cairo.
// expect_color compares each channel within 0.01, so small rounding in blending or conversion
// still passes.
void expect_color(ui::Color got, ui::Color want, const char* where) {
    EXPECT_NEAR(got.r, want.r, 0.01) << where;
    EXPECT_NEAR(got.g, want.g, 0.01) << where;
    EXPECT_NEAR(got.b, want.b, 0.01) << where;
    EXPECT_NEAR(got.a, want.a, 0.01) << where;
}

// The card sits at (10, 10) and is 60 × 40, with a 2 px border and 8 px radius. line follows below
// at y 50 to 70 with only a 1 px bottom border, so its border lies at y 69 to 70.
ui::Element card() {
    return ui::div()
        .size_full()
        .bg(ui::rgb(0x131621))
        .p(10)
        .child(ui::div()
                   .id("card")
                   .w(60)
                   .h(40)
                   .bg(ui::rgb(0x1B1F2E))
                   .border(2)
                   .border_color(ui::rgb(0xA3AAFF))
                   .rounded(8))
        .child(ui::div().id("line").w(60).h(20).border_b(1).border_color(ui::rgb(0xF87171)))
        .into_element();
}

TEST(Paint, BackgroundBorderAndRoundedCornersAtKnownPixels) {
    // Points are logical, so the same coordinates must hold at both scales.
    for (float scale : {1.0f, 2.0f}) {
        ui::Scene scene({100, 100}, scale);
        scene.draw(card());
        expect_color(scene.pixel({5, 5}), ui::rgb(0x131621), "root background");
        expect_color(scene.pixel({40, 30}), ui::rgb(0x1B1F2E), "card background");
        expect_color(scene.pixel({40, 10.5f}), ui::rgb(0xA3AAFF), "card top border");
        expect_color(scene.pixel({10.5f, 30}), ui::rgb(0xA3AAFF), "card left border");
        // (10.2, 10.2) lies inside the card's box but outside the 8 px rounded corner, so the root
        // shows through.
        expect_color(scene.pixel({10.2f, 10.2f}), ui::rgb(0x131621), "outside the rounded corner");
        expect_color(scene.pixel({40, 69.5f}), ui::rgb(0xF87171), "bottom border only");
        expect_color(scene.pixel({40, 55}), ui::rgb(0x131621), "no fill without a background");
        expect_color(scene.pixel({10.5f, 60}), ui::rgb(0x131621), "no left border on the line");
    }
}

// The first 20 px child fills the clip's whole visible height, which pushes the text entirely
// below it.
TEST(Paint, TextIsDrawnInTheInheritedColourAndClippedByScrollContainers) {
    ui::Scene scene({200, 100});
    auto tree = ui::div()
                    .size_full()
                    .bg(ui::rgb(0x000000))
                    .text_color(ui::rgb(0xffffff))
                    .child(ui::div()
                               .id("clip")
                               .h(20)
                               .overflow_y_scroll()
                               .child(ui::div().h(20))
                               .child(ui::text("█████ 字字字字")))
                    .into_element();
    scene.draw(std::move(tree));
    // White text on black: any pixel with red above 0.5 is text.
    int lit = 0;
    for (float x = 0; x < 200; x += 1)
        for (float y = 0; y < 100; y += 1)
            if (scene.pixel({x, y}).r > 0.5f)
                ++lit;
    EXPECT_EQ(lit, 0); // the text lies below the container's visible area

    ui::Scene shown({200, 100});
    shown.draw(ui::div()
                   .size_full()
                   .bg(ui::rgb(0x000000))
                   .text_color(ui::rgb(0xffffff))
                   .child(ui::text("字字字字"))
                   .into_element());
    for (float x = 0; x < 200; x += 1)
        for (float y = 0; y < 100; y += 1)
            if (shown.pixel({x, y}).r > 0.5f)
                ++lit;
    // The same white text, unclipped, must light more than 20 pixels.
    EXPECT_GT(lit, 20);
}

TEST(Paint, SvgIsTintedWithTheTextColourAndKeptInItsBox) {
    // The square spills far over the view box; only the icon's own box shows it.
    const std::string square =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
        R"(<rect x="-24" y="-24" width="72" height="72" fill="currentColor"/></svg>)";
    ui::Scene scene({48, 48});
    // The 8 px padding puts the 16 px icon at 8 to 24, so (16, 16) is inside and (30, 30) is
    // outside.
    scene.draw(ui::div()
                   .size_full()
                   .bg(ui::rgb(0x000000))
                   .text_color(ui::rgb(0x171B38))
                   .child(ui::div().p(8).child(ui::svg(square).size(16)))
                   .into_element());
    expect_color(scene.pixel({16, 16}), ui::rgb(0x171B38), "inside the icon");
    expect_color(scene.pixel({30, 30}), ui::rgb(0x000000), "outside the icon");
}

TEST(Paint, WritesPng) {
    // At scale 2 the 100 × 100 view becomes a 200 × 200 pixel image.
    ui::Scene scene({100, 100}, 2);
    scene.draw(card());
    auto path = (std::filesystem::temp_directory_path() / ("ui_paint_" + std::to_string(::getpid()) + ".png"))
                    .string();
    ASSERT_TRUE(scene.write_png(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 200);
    // Logical y 30 is pixel row 60. The stride is used because a cairo row can be wider than its
    // pixels.
    const unsigned char* row = cairo_image_surface_get_data(png) + 60 * cairo_image_surface_get_stride(png);
    std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[80]; // logical (40, 30): the card
    // Masking the cairo ARGB32 word's alpha byte leaves the card's RGB.
    EXPECT_EQ(px & 0xffffff, 0x1B1F2Eu);
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
    // Writing into a directory that does not exist returns false.
    EXPECT_FALSE(scene.write_png("/nonexistent-dir/x.png"));
}

} // namespace
