// The contacts column of the people page.

#include <optional>
#include <string>

#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace view {

ui::Div Chat::contacts(ui::Context<Chat>& cx) const {
    const widgets::ThemeColors& colors = widgets::Theme::global(cx).colors;
    // One row per contact, in the order of peers.
    std::vector<widgets::Button> rows;
    rows.reserve(peers.size());
    for (const api::Person& person : peers) {
        // The element id is "peer-" plus the contact id, so two contacts with the same id would
        // give the same id.
        rows.push_back(widgets::Button("peer-" + person.id)
                           .ghost()
                           .size(widgets::Size::Large)
                           .full_width()
                           .justify_start()
                           .icon(widgets::IconName::UserRound)
                           .label(person.name)
                           // The selection follows the stored id alone, so it survives page switches.
                           .selected(peer && *peer == person.id)
                           .on_click(cx.listener([id = person.id](Chat& chat, const ui::ClickEvent&,
                                                                  ui::Window& window, ui::Context<Chat>& cx) {
                               // The lambda holds its own copy of the id. change_room returns
                               // early when this contact is already selected on the people page.
                               chat.change_room(Page::People, id, window, cx);
                           })));
    }
    // The column is 224 wide, never shrinks and scrolls vertically when the rows overflow it.
    return ui::div()
        .id("contacts")
        .flex()
        .flex_col()
        .w(224)
        .flex_shrink_0()
        .min_h_0()
        .overflow_y_scroll()
        .gap(8)
        .p(12)
        .bg(colors.sidebar_background)
        .border_r(1)
        .border_color(colors.border)
        .child(ui::div().px(8).py(12).font_weight(600).child(ui::text("联系人")))
        .when(peers.empty(),
              [&](ui::Div d) {
                  // Shown only when there are no contacts, and in that case rows is empty too.
                  return d.child(ui::div()
                                     .px(8)
                                     .text_size(14)
                                     .text_color(colors.muted_foreground)
                                     .child(ui::text("其他用户登录后会出现在这里。")));
              })
        .children(std::move(rows));
}

} // namespace view
