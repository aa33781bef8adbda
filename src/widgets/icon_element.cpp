/*
 * Draws a named icon as a square SVG that never shrinks, overriding the text colour only when one
 * is set.
 */
#include "widgets/icon_element.hpp"

namespace widgets {

ui::Element Icon::into_element() && {
    return ui::svg(std::string(icon_source(name_)))
        .size(size_)
        .flex_shrink_0()
        .when(color_.has_value(), [&](ui::Svg s) { return s.text_color(*color_); })
        .into_element();
}

} // namespace widgets
