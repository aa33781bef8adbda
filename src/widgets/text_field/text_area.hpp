#pragma once

// The text area element: draws a text-input state (text, placeholder, selection, the input
// method's pre-edit text, a blinking caret while focused), grows with its lines between the
// state's minimum and maximum and scrolls inside beyond that, and forwards input to the state.
//
//   widgets::TextArea(chat.input).appearance(widgets::Appearance::Borderless).aria_label("消息")

#include <string>

#include "ui/elements/element.hpp"
#include "widgets/text_field/input_state.hpp"

namespace widgets {

enum class Appearance {
    Bordered,   // its own border and padding
    Borderless, // neither: the surrounding box supplies them
};

class TextArea {
public:
    explicit TextArea(const ui::Entity<InputState>& state) : state_(state) {}

    [[nodiscard]] TextArea appearance(Appearance a) && { return appearance_ = a, std::move(*this); }
    // The accessibility label, kept on the element.
    [[nodiscard]] TextArea aria_label(std::string label) && {
        return label_ = std::move(label), std::move(*this);
    }
    [[nodiscard]] TextArea id(std::string id) && { return id_ = std::move(id), std::move(*this); }

    ui::Element into_element() &&;

private:
    ui::Entity<InputState> state_;
    Appearance appearance_ = Appearance::Bordered;
    std::string label_;
    std::string id_;
};

} // namespace widgets
