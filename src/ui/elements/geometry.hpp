#pragma once

// Points, sizes and rectangles in logical pixels (the scale factor applies only when painting).

#include <algorithm>

namespace ui {

class App;
struct Display;

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Bounds {
    Point origin;
    Size size;

    bool operator==(const Bounds&) const = default;

    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    bool empty() const { return size.width <= 0 || size.height <= 0; }

    bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }

    bool intersects(const Bounds& o) const {
        return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
    }

    Bounds intersect(const Bounds& o) const {
        float l = std::max(left(), o.left()), t = std::max(top(), o.top());
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
    }

    // Bounds of the given size centred on the primary display (display is reserved for choosing
    // another one; nullptr means the primary display). Defined by the window module.
    static Bounds centered(const Display* display, Size size, App& cx);
};

} // namespace ui
