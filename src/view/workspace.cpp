// The signed-in frame: the navigation rail, the contacts column on the people page, and the main
// column with the header, the timeline, the composer and the error line.

#include <string>

#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace view {

namespace {

// The icon and the two lines of text that the header shows for the current conversation.
struct Heading {
    widgets::IconName icon;
    std::string title;
    std::string subtitle;
};

// Names the current conversation. A contact that dropped out of the list (or never was in it) falls
// back to the page's own heading while its room stays current.
Heading heading(const Chat& chat) {
    // The assistant page is checked first, so its heading wins whatever room() returns.
    if (chat.page == Page::Assistant) {
        return {widgets::IconName::Sparkles, "AI 助手", "OpenAI · 私人对话"};
    }
    // Linear search of peers by exact id, where the first match wins. For example, a current room
    // "u42" with a peer whose id is "u42" shows that peer's name; with no such peer it falls
    // through to the page heading.
    if (auto current = chat.room()) {
        for (const api::Person& person : chat.peers) {
            if (person.id == *current) {
                return {widgets::IconName::MessagesSquare, person.name, "一对一私聊"};
            }
        }
    }
    // This heading is also used on the people page when no room is current.
    return {widgets::IconName::MessagesSquare, "真人聊天", "联系人"};
}

} // namespace

// Rebuilds the whole signed-in frame from the view's fields on every render; session comes from
// the caller and supplies the user's name and id.
ui::Div Chat::workspace(const api::Session& session, ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    const bool assistant = page == Page::Assistant;
    // Presence decides: an action's error, even an empty one, wins over the refresh loop's.
    const std::optional<std::string>& error = action_error ? action_error : sync_error;
    Heading head = heading(*this);

    // A fixed 96px rail that never shrinks. The flex_grow spacer pushes the user's name and the
    // logout button to the bottom.
    auto rail =
        ui::div()
            .flex()
            .flex_col()
            .items_center()
            .w(96)
            .flex_shrink_0()
            .gap(12)
            .py(16)
            .px(8)
            .bg(colors.sidebar_background)
            .border_r(1)
            .border_color(colors.border)
            .child(mark(widgets::IconName::MessagesSquare, cx))
            .child(widgets::Button("assistant")
                       .ghost()
                       .full_width()
                       .icon(widgets::IconName::Sparkles)
                       .label("助手")
                       .selected(assistant)
                       .on_click(cx.listener(
                           [](Chat& chat, const ui::ClickEvent&, ui::Window& window, ui::Context<Chat>& cx) {
                               // Both page buttons pass no room to change_room, and selected marks
                               // the button whose page is current.
                               chat.change_room(Page::Assistant, std::nullopt, window, cx);
                           })))
            .child(widgets::Button("people")
                       .ghost()
                       .full_width()
                       .icon(widgets::IconName::Users)
                       .label("真人")
                       .selected(!assistant)
                       .on_click(cx.listener(
                           [](Chat& chat, const ui::ClickEvent&, ui::Window& window, ui::Context<Chat>& cx) {
                               // Pressing the people button while already on the people page still
                               // calls change_room with no room.
                               chat.change_room(Page::People, std::nullopt, window, cx);
                           })))
            .child(ui::div().flex_grow())
            .child(ui::text(session.user.name)
                       .w_full()
                       .text_center()
                       .truncate()
                       .text_size(12)
                       .text_color(colors.muted_foreground))
            .child(widgets::Button("logout")
                       .ghost()
                       .size(widgets::Size::Small)
                       .full_width()
                       .label("退出")
                       .on_click(cx.listener([](Chat& chat, const ui::ClickEvent&, ui::Window& window,
                                                ui::Context<Chat>& cx) { chat.sign_out(window, cx); })));

    // min_w_0 lets the text column shrink below its content width, which lets the title's truncate
    // take effect.
    auto header =
        ui::div()
            .flex()
            .flex_row()
            .items_center()
            .gap(12)
            .px(24)
            .py(16)
            .border_b(1)
            .border_color(colors.border)
            .child(mark(head.icon, cx))
            .child(ui::div()
                       .flex()
                       .flex_col()
                       .min_w_0()
                       .gap(4)
                       .child(ui::text(std::move(head.title)).truncate().text_size(18).font_weight(600))
                       .child(ui::text(std::move(head.subtitle))
                                  .text_size(12)
                                  .text_color(colors.muted_foreground)));

    // flex_1 with zero minimum sizes keeps the timeline scrolling inside the column instead of
    // stretching it. The composer appears only while a room is current, and the error line goes at
    // the bottom.
    auto main = ui::div()
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_w_0()
                    .min_h_0()
                    .child(std::move(header))
                    .child(timeline(session, cx))
                    .when(room().has_value(), [&](ui::Div d) { return d.child(composer(cx)); })
                    .when_some(error, [&](ui::Div d, const std::string& text) {
                        // The error text takes the theme's danger_background as its colour.
                        return d.child(ui::div()
                                           .px(24)
                                           .pb(12)
                                           .text_size(14)
                                           .text_color(colors.danger_background)
                                           .whitespace_normal()
                                           .child(ui::text(text)));
                    });

    // The contacts column goes between the rail and the main column, and only on the people page.
    return ui::div()
        .flex()
        .flex_row()
        .size_full()
        .child(std::move(rail))
        .when(!assistant, [&](ui::Div d) { return d.child(contacts(cx)); })
        .child(std::move(main));
}

} // namespace view
