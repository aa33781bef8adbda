/*
 * These checks map each listed icon to its name and back, to an icons/<name>.svg path and to
 * embedded SVG source with its lucide class and a currentColor stroke. No other icon may exist,
 * and an unknown name gives nullopt.
 */
#include <gtest/gtest.h>

#include "widgets/icon.hpp"

namespace widgets {
namespace {

TEST(Icons, TheScreensIconsAreEmbeddedUnderTheirLucideNames) {
    const std::pair<IconName, std::string_view> expected[] = {
        {IconName::MessagesSquare, "messages-square"},
        {IconName::Sparkles, "sparkles"},
        {IconName::Users, "users"},
        {IconName::UserRound, "user-round"},
    };
    for (const auto& [icon, name] : expected) {
        EXPECT_EQ(icon_name(icon), name);
        EXPECT_EQ(icon_from_name(name), icon);
        EXPECT_EQ(icon_path(icon), "icons/" + std::string(name) + ".svg");
        const std::string_view svg = icon_source(icon);
        EXPECT_NE(svg.find("<svg"), std::string_view::npos) << name;
        EXPECT_NE(svg.find("lucide-" + std::string(name) + "\""), std::string_view::npos) << name;
        EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string_view::npos) << name;
        EXPECT_NE(svg.rfind("</svg>"), std::string_view::npos) << name;
    }
    // all_icons must match the table's length, so adding an icon needs a new row here.
    EXPECT_EQ(all_icons().size(), std::size(expected));
    EXPECT_EQ(icon_from_name("no-such-icon"), std::nullopt);
}

} // namespace
} // namespace widgets
