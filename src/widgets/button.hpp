#pragma once

// A push button in the manner of the widget library: a variant, a size preset, an optional icon
// before a one-line label, and a click handler. A disabled button has its own look and ignores
// clicks. The colours come from the global theme when the button becomes an element.
//
//   widgets::Button("send").primary().label("发送").disabled(blank).on_click(cx.listener(...))

#include <optional>
#include <string>

#include "ui/elements/element.hpp"
#include "widgets/icon.hpp"

namespace widgets {

enum class ButtonVariant { Primary, Ghost };

// Size presets, smallest first.
enum class Size { XSmall, Small, Default, Large };

struct SizePreset {
    float height;
    float padding_x; // left and right
    float text_size; // of the label
    float icon_size;
    float gap; // between icon and label
};

SizePreset size_preset(Size size);

class Button {
public:
    explicit Button(std::string id) : id_(std::move(id)) {}

    [[nodiscard]] Button primary() && { return variant_ = ButtonVariant::Primary, std::move(*this); }
    [[nodiscard]] Button ghost() && { return variant_ = ButtonVariant::Ghost, std::move(*this); }
    [[nodiscard]] Button variant(ButtonVariant v) && { return variant_ = v, std::move(*this); }
    [[nodiscard]] Button size(Size s) && { return size_ = s, std::move(*this); }
    [[nodiscard]] Button label(std::string text) && { return label_ = std::move(text), std::move(*this); }
    [[nodiscard]] Button icon(IconName name) && { return icon_ = name, std::move(*this); }
    [[nodiscard]] Button selected(bool on) && { return selected_ = on, std::move(*this); }
    [[nodiscard]] Button disabled(bool on) && { return disabled_ = on, std::move(*this); }
    // As wide as the parent's content box.
    [[nodiscard]] Button full_width() && { return full_width_ = true, std::move(*this); }
    // Icon and label at the start rather than centred.
    [[nodiscard]] Button justify_start() && { return justify_start_ = true, std::move(*this); }
    [[nodiscard]] Button on_click(ui::Listener<ui::ClickEvent> handler) && {
        return on_click_ = std::move(handler), std::move(*this);
    }

    ui::Element into_element() &&;

private:
    std::string id_;
    ButtonVariant variant_ = ButtonVariant::Ghost;
    Size size_ = Size::Default;
    std::string label_;
    std::optional<IconName> icon_;
    bool selected_ = false;
    bool disabled_ = false;
    bool full_width_ = false;
    bool justify_start_ = false;
    ui::Listener<ui::ClickEvent> on_click_;
};

} // namespace widgets
