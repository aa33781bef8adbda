// The current room's messages, or the text that says why there are none.

#include <string_view>

#include "view/chat.hpp"
#include "widgets/theme.hpp"

namespace view {

namespace {

std::string_view empty_text(const Chat& chat) {
    if (!chat.room()) {
        return "选择联系人开始私聊";
    }
    if (!chat.loaded) {
        return "正在加载消息…";
    }
    if (chat.page == Page::Assistant) {
        return "想聊些什么？";
    }
    return "发送第一条消息";
}

} // namespace

ui::Div Chat::timeline(const api::Session& session, ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    ui::Div list = ui::div()
                       .id("timeline")
                       .flex()
                       .flex_col()
                       .flex_grow()
                       .min_h_0()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .gap(16)
                       .px(24)
                       .py(20)
                       .when(messages.empty(), [&](ui::Div d) {
                           return d.child(ui::div()
                                              .flex()
                                              .flex_grow()
                                              .items_center()
                                              .justify_center()
                                              .text_color(colors.muted_foreground)
                                              .child(ui::text(std::string(empty_text(*this)))));
                       });
    // Each row joins the list as soon as it is built, while its memory is still in the cache. A body is
    // read where it lies: it is copied only when its row is new or changed.
    for (const api::Message& message : messages) {
        // Exact comparison: an id that differs only in case is someone else.
        const bool own = message.sender_id == session.user.id;
        list = std::move(list).child(
            ui::div()
                .id("message-" + message.id)
                .flex()
                .flex_row()
                .w_full()
                .flex_shrink_0()
                .when(own, [](ui::Div d) { return d.justify_end(); })
                .child(ui::div()
                           .max_w_frac(0.78f)
                           .rounded(8)
                           .px(16)
                           .py(12)
                           .bg(own ? colors.primary_background : colors.muted_background)
                           .text_color(own ? colors.primary_foreground : colors.foreground)
                           .whitespace_normal()
                           .child(ui::text_view(message.body))));
    }
    return list;
}

} // namespace view
