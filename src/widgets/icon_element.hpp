#pragma once

// The icon element: a named icon as a square SVG in the current text colour.
//
//   widgets::Icon(widgets::IconName::Sparkles).size(20)

#include "ui/elements/element.hpp"
#include "widgets/icon.hpp"

namespace widgets {

class Icon {
public:
    explicit Icon(IconName name) : name_(name) {}

    [[nodiscard]] Icon size(float px) && { return size_ = px, std::move(*this); }
    [[nodiscard]] Icon text_color(ui::Color color) && { return color_ = color, std::move(*this); }

    ui::Element into_element() &&;

private:
    IconName name_;
    float size_ = default_icon_size;
    std::optional<ui::Color> color_;
};

} // namespace widgets
