// The badge and the sign-in screen.

#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "widgets/button.hpp"
#include "widgets/icon_element.hpp"
#include "widgets/theme.hpp"

namespace view {

// A 40×40 rounded badge in the primary colours around one icon, used as the logo on the sign-in
// card.
ui::Div Chat::mark(widgets::IconName icon, ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    return ui::div()
        .flex()
        .items_center()
        .justify_center()
        .size(40)
        .flex_shrink_0()
        .bg(colors.primary_background)
        .text_color(colors.primary_foreground)
        .rounded(8)
        .child(widgets::Icon(icon));
}

ui::Div Chat::login_view(ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    // Presence decides: an action's error, even an empty one, wins over the refresh loop's.
    const std::optional<std::string>& error = action_error ? action_error : sync_error;
    // While signing_in is set, the button is disabled and shows the waiting label, so a second
    // click cannot start another sign-in.
    auto button = widgets::Button("google")
                      .primary()
                      .size(widgets::Size::Large)
                      .full_width()
                      .label(signing_in ? "等待登录…" : "使用 Google 登录…")
                      .disabled(signing_in)
                      .on_click(cx.listener([](Chat& chat, const ui::ClickEvent&, ui::Window& window,
                                               ui::Context<Chat>& cx) { chat.sign_in(window, cx); }));
    // The card stacks the badge, the title, the description, the button and, when there is one,
    // the error text.
    auto card =
        ui::div()
            .flex()
            .flex_col()
            .w(384)
            .gap(20)
            .p(32)
            .bg(colors.sidebar_background)
            .border(1)
            .border_color(colors.border)
            .rounded(8)
            .child(mark(widgets::IconName::MessagesSquare, cx))
            .child(ui::text("talkmere").text_size(30).font_weight(700))
            .child(ui::text("登录后可以和 AI 助手对话，或与联系人私聊。")
                       .text_size(14)
                       .text_color(colors.muted_foreground)
                       .whitespace_normal())
            .child(std::move(button))
            .when_some(error, [&](ui::Div d, const std::string& text) {
                // An empty error string still adds this text element, with no visible words.
                return d.child(
                    ui::text(text).text_size(14).text_color(colors.danger_background).whitespace_normal());
            });
    // Centres the fixed-width card in the full window with 24 of padding around it.
    return ui::div().flex().flex_row().size_full().items_center().justify_center().p(24).child(
        std::move(card));
}

} // namespace view
