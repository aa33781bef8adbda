/*
 * Renders a full-size box with the theme's background, text colour, size and font, around the view
 * drawn through the render_view_ callback that was stored at construction.
 */
#include "widgets/root.hpp"

#include "widgets/theme.hpp"

namespace widgets {

ui::Element Root::render(ui::Window& window, ui::Context<Root>& cx) {
    const Theme& theme = Theme::global(cx);
    return ui::div()
        .size_full()
        .bg(theme.colors.background)
        .text_color(theme.colors.foreground)
        .text_size(theme.font_size)
        .font_family(theme.font_family)
        .child(render_view_(window, cx))
        .into_element();
}

} // namespace widgets
