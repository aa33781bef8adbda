/*
 * Builds the window's single view, tears it down, switches rooms and draws the top level. create
 * makes the composer entity first, because the subscription that routes Enter to send needs it. It
 * then spawns the refresh loop with a weak handle to the view and finally builds Chat around a new
 * client. change_room and reset_session share the drafts map, the peer selection and the loaded
 * messages: the first moves composer text in and out of per-room drafts, and the second wipes them
 * all. The destructor frees fields explicitly in declared order, which ends with the refresh loop.
 */
#include "view/chat.hpp"

#include <utility>

#include "ui/window/window.hpp"
#include "widgets/text_field/input_event.hpp"
#include "widgets/theme.hpp"

namespace view {

namespace {

// Ends a field's hold on what it owns now rather than at the implicit, reverse-order destruction.
template <class T>
void release(T& field) {
    // Moving into a local that dies at the end of this call destroys the field's old contents now.
    // The field stays behind in its moved-from state for the implicit destruction that follows.
    [[maybe_unused]] T gone = std::move(field);
}

} // namespace

Chat::Chat(api::Api client, ui::Entity<widgets::InputState> input, ui::Subscription input_subscription,
           ui::Task<void> sync_task)
    : client(std::move(client)), input(std::move(input)), input_subscription(std::move(input_subscription)),
      sync_task(std::move(sync_task)) {}

// The implicit order would destroy sync_task first. Releasing by hand in declared order keeps the
// refresh loop and the input subscription alive until every other field is gone. Plain flags and
// the page need no release.
Chat::~Chat() {
    release(client);
    release(session);
    release(peers);
    release(peer);
    release(messages);
    release(input);
    release(drafts);
    release(scroll);
    release(sync_error);
    release(action_error);
    release(input_subscription);
    release(sync_task);
}

Chat Chat::create(ui::Window& window, ui::Context<Chat>& cx) {
    auto input = cx.new_entity<widgets::InputState>([&](ui::Context<widgets::InputState>& icx) {
        return widgets::InputState(window, icx)
            .multi_line()
            .auto_grow(2, 5)
            .submit_on_enter(true)
            .placeholder("输入消息…");
    });
    auto subscription =
        cx.subscribe_in(input, window,
                        [](Chat& chat, ui::Entity<widgets::InputState>&, const widgets::InputEvent& event,
                           ui::Window& window, ui::Context<Chat>& cx) {
                            // Enter and the platform modifier with Enter submit; the
                            // button's enabled state follows every change of the text.
                            if (event.kind == widgets::InputEvent::Kind::Enter && !event.line_break) {
                                // send repeats its own checks for session, room, an in-flight send
                                // and blank text, so Enter in those cases does nothing.
                                chat.send(window, cx);
                            }
                            // Redraws on every input event so the composer can recompute whether
                            // the send button is disabled.
                            cx.notify();
                        });
    auto loop = cx.spawn(sync_loop);
    return Chat(api::Api::create(), std::move(input), std::move(subscription), std::move(loop));
}

// On the assistant page the stored peer is ignored. The returned view points into peer's storage
// and becomes invalid once peer is reassigned.
std::optional<std::string_view> Chat::room() const {
    if (page == Page::Assistant) {
        return ASSISTANT_ROOM;
    }
    if (peer) {
        return std::string_view(*peer);
    }
    return std::nullopt;
}

void Chat::change_room(Page target, std::optional<std::string> contact, ui::Window& window,
                       ui::Context<Chat>& cx) {
    // Returns early when the page is the same and the contact is either absent or equal to the
    // stored peer, so clicking the already selected contact keeps the composer text as typed.
    if (target == page && (!contact || contact == peer)) {
        return;
    }
    if (auto current = room()) {
        // The room name is copied into a std::string before peer is moved over below, because
        // current still views the old peer.
        drafts.insert_or_assign(std::string(*current), input.read(cx).value());
    }
    page = target;
    // Without a contact the previous selection stays, so going to the assistant page and back to
    // people returns to the same contact.
    if (contact) {
        peer = std::move(*contact);
    }
    // Stays empty when there is no room or no saved draft, so the composer is cleared. The map
    // entry outlives the set_value call.
    std::string_view draft;
    if (auto current = room()) {
        if (auto it = drafts.find(*current); it != drafts.end()) {
            draft = it->second;
        }
    }
    widgets::set_value(input, draft, window, cx);
    messages.clear();
    loaded = false;
    action_error.reset();
    cx.notify();
}

// Leaves signing_in and the composer's text as they are. sign_out clears the text itself.
void Chat::reset_session() {
    session.reset();
    peers.clear();
    messages.clear();
    drafts.clear();
    peer.reset();
    page = Page::Assistant;
    sending = false;
    loaded = false;
    sync_error.reset();
    action_error.reset();
}

ui::Div Chat::render(ui::Window&, ui::Context<Chat>& cx) {
    const widgets::Theme& theme = widgets::Theme::global(cx);
    return ui::div()
        .size_full()
        .bg(theme.colors.background)
        .text_color(theme.colors.foreground)
        .font_family(theme.font_family)
        .child(session ? workspace(*session, cx) : login_view(cx));
}

} // namespace view
