#include "widgets/root.hpp"

#include <algorithm>

#include "widgets/theme.hpp"

namespace widgets {

ui::Element Root::render(ui::Window& window, ui::Context<Root>& cx) {
    const Theme& theme = Theme::global(cx);
    cx.app().update_global<detail::Roots>([&](detail::Roots& roots, ui::App&) {
        if (std::find(roots.ids.begin(), roots.ids.end(), cx.entity_id()) == roots.ids.end()) {
            roots.ids.push_back(cx.entity_id());
        }
    });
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
