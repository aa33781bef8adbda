// The message composer: the text area and the send button in one box.

#include "ui/window/window.hpp"
#include "view/blank.hpp"
#include "view/chat.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field/text_area.hpp"
#include "widgets/theme.hpp"

namespace view {

ui::Div Chat::composer(ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    // While a send is in flight the text is not read at all.
    const bool disabled = sending || is_blank(input.read(cx).value());
    return ui::div()
        .flex()
        .flex_row()
        .items_end()
        .m(16)
        .p(12)
        .gap(8)
        .bg(colors.sidebar_background)
        .border(1)
        .border_color(colors.border)
        .rounded(8)
        .child(ui::div().flex_1().min_w_0().child(
            widgets::TextArea(input).appearance(widgets::Appearance::Borderless).aria_label("消息")))
        .child(widgets::Button("send")
                   .primary()
                   .label(sending ? "发送中…" : "发送")
                   .disabled(disabled)
                   .on_click(cx.listener([](Chat& chat, const ui::ClickEvent&, ui::Window& window,
                                            ui::Context<Chat>& cx) { chat.send(window, cx); })));
}

} // namespace view
