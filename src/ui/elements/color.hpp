#pragma once

// Colours are sRGB with straight (not premultiplied) alpha, each channel 0 to 1.

#include <cstdint>

namespace ui {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    bool operator==(const Color&) const = default;

    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
};

// From 0xRRGGBB, opaque.
constexpr Color rgb(std::uint32_t hex) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, 1.0f};
}

// From 0xRRGGBBAA.
constexpr Color rgba(std::uint32_t hex) {
    Color c = rgb(hex >> 8);
    c.a = static_cast<float>(hex & 0xff) / 255.0f;
    return c;
}

inline constexpr Color transparent{0, 0, 0, 0};

} // namespace ui
