/*
 * Turns a button's builder settings into a styled element. size_preset maps the size to
 * dimensions. into_element reads colours from the current theme by variant, then by selection,
 * then by disabled state, and lays out the optional icon and the label. A disabled button gets no
 * hover, press or click behaviour. into_element consumes the builder, moving out its id, label and
 * handler.
 */
#include "widgets/button.hpp"

#include "widgets/icon_element.hpp"
#include "widgets/theme.hpp"

namespace widgets {

// The fields come in the order height, padding_x, text_size, icon_size, gap; for example, Small
// gives height 24, padding 8, text 14, icon 14, gap 6. The return after the switch covers values
// outside the enum and matches Default.
SizePreset size_preset(Size size) {
    switch (size) {
    case Size::XSmall:
        return {20, 6, 12, 12, 4};
    case Size::Small:
        return {24, 8, 14, 14, 6};
    case Size::Default:
        return {32, 10, 14, 16, 8};
    case Size::Large:
        return {32, 12, 16, 16, 8};
    }
    return {32, 10, 14, 16, 8};
}

ui::Element Button::into_element() && {
    const Theme& theme = current_theme();
    const ThemeColors& c = theme.colors;
    const SizePreset preset = size_preset(size_);

    struct Look {
        ui::Color background, text, hover, active;
    };
    // Ghost buttons start transparent with the plain foreground text and take their hover and
    // press colours from theme.derived.
    Look look =
        variant_ == ButtonVariant::Primary
            ? Look{c.button_primary_background, c.button_primary_foreground,
                   c.button_primary_hover_background, c.button_primary_active_background}
            : Look{ui::transparent, c.foreground, theme.derived.ghost_hover, theme.derived.ghost_active};
    // A selected primary button shows its pressed colour, and a selected ghost button takes the
    // derived selected background and text.
    if (selected_) {
        look.background = variant_ == ButtonVariant::Primary ? c.button_primary_active_background
                                                             : theme.derived.ghost_selected;
        if (variant_ == ButtonVariant::Ghost) {
            look.text = theme.derived.ghost_selected_text;
        }
    }
    if (disabled_) {
        // Faded towards the page; a transparent ghost keeps its transparency.
        const auto fade = [&](ui::Color color) {
            // An alpha of zero marks a transparent background, which is left as it is.
            return color.a == 0 ? color : mix(color, c.background, theme.disabled_opacity);
        };
        look.background = fade(look.background);
        look.text = mix(look.text, c.background, theme.disabled_opacity);
    }

    // The label is added when it is non-empty or when there is no icon, so a button without an
    // icon always has a text child, even an empty one.
    auto button =
        ui::div()
            .id(std::move(id_))
            .flex()
            .flex_row()
            .items_center()
            .flex_shrink_0()
            .gap(preset.gap)
            .h(preset.height)
            .px(preset.padding_x)
            .rounded(theme.radius)
            .text_size(preset.text_size)
            .font_weight(500)
            .text_color(look.text)
            .when(look.background.a > 0, [&](ui::Div d) { return d.bg(look.background); })
            .when(full_width_, [](ui::Div d) { return d.w_full().min_w_0(); })
            .when(!justify_start_, [](ui::Div d) { return d.justify_center(); })
            .when(icon_.has_value(), [&](ui::Div d) { return d.child(Icon(*icon_).size(preset.icon_size)); })
            .when(!label_.empty() || !icon_.has_value(),
                  [&](ui::Div d) { return d.child(ui::text(std::move(label_)).truncate().min_w_0()); });
    if (disabled_) {
        // Deaf to clicks: no handler, no hover or pressed look.
        return std::move(button).into_element();
    }
    // The hover and press colours are captured by value, and a click handler is attached only if
    // one was set.
    return std::move(button)
        .cursor_pointer()
        .hover([hover = look.hover](ui::Style& s) { s.background = hover; })
        .active([active = look.active](ui::Style& s) { s.background = active; })
        .when(static_cast<bool>(on_click_), [&](ui::Div d) { return d.on_click(std::move(on_click_)); })
        .into_element();
}

} // namespace widgets
