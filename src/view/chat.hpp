#pragma once

// The one view of the window: it holds all window state (the back-end client, the session, the
// contacts, the current room's messages, the page and the selection, the error texts, the composer
// with the per-room drafts, and the refresh loop). Its methods run on the UI thread; the flows hand
// their back-end calls to background jobs and write the results back through a weak handle.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "ui/elements/element.hpp"
#include "ui/elements/scroll.hpp"
#include "ui/runtime/app.hpp"
#include "ui/runtime/task.hpp"
#include "widgets/icon.hpp"
#include "widgets/text_field/input_state.hpp"

namespace view {

using namespace std::chrono_literals;

// The workspace page shown while signed in.
enum class Page { Assistant = 0, People = 1 };

// The AI assistant's room; every other room is named by a contact's id.
inline constexpr std::string_view ASSISTANT_ROOM = "assistant";

// The refresh loop's pause after each applied pass.
inline constexpr ui::Duration SYNC_INTERVAL = 1100ms;

// Sign-in pages are opened only under this address: scheme, host and the slash after it, so that a
// host that merely starts with the same letters fails.
inline constexpr std::string_view SIGN_IN_URL_PREFIX = "https://accounts.google.com/";
// Polling time allowed from the moment the browser was opened.
inline constexpr ui::Duration SIGN_IN_TIMEOUT = 300s;
// The pause after each pending poll answer.
inline constexpr ui::Duration SIGN_IN_POLL_INTERVAL = 1s;

class Chat {
public:
    // Creates the composer's state, its subscription and the refresh loop, then the client.
    static Chat create(ui::Window& window, ui::Context<Chat>& cx);

    Chat(Chat&&) noexcept = default;
    Chat& operator=(Chat&&) noexcept = default;
    // Releases the fields in their declared order: the refresh loop last.
    ~Chat();

    // The current room: the selected contact on the people page (none without one), the assistant's
    // room on the assistant page. Refers to the stored text.
    std::optional<std::string_view> room() const;
    // Switches page and contact, keeping the composer's text as the left room's draft.
    void change_room(Page target, std::optional<std::string> contact, ui::Window& window,
                     ui::Context<Chat>& cx);
    // Forgets the session and all that derives from it; requests no redraw.
    void reset_session();

    void sign_in(ui::Window& window, ui::Context<Chat>& cx);
    void send(ui::Window& window, ui::Context<Chat>& cx);
    void sign_out(ui::Window& window, ui::Context<Chat>& cx);

    // The window's content: the workspace while signed in, else the sign-in screen.
    ui::Div render(ui::Window& window, ui::Context<Chat>& cx);

    // Screens: pure functions of the state and the theme.
    ui::Div mark(widgets::IconName icon, ui::Context<Chat>& cx) const;
    ui::Div login_view(ui::Context<Chat>& cx) const;
    ui::Div workspace(const api::Session& session, ui::Context<Chat>& cx) const;
    ui::Div contacts(ui::Context<Chat>& cx) const;
    ui::Div timeline(const api::Session& session, ui::Context<Chat>& cx) const;
    ui::Div composer(ui::Context<Chat>& cx) const;

    // The state, in release order.
    api::Api client;
    std::optional<api::Session> session;
    std::vector<api::Person> peers;
    Page page = Page::Assistant;
    std::optional<std::string> peer;
    std::vector<api::Message> messages;
    ui::Entity<widgets::InputState> input;
    std::map<std::string, std::string, std::less<>> drafts;
    ui::ScrollHandle scroll;
    bool signing_in = false;
    bool sending = false;
    std::optional<std::string> sync_error;
    std::optional<std::string> action_error;
    bool loaded = false;
    ui::Subscription input_subscription;
    ui::Task<void> sync_task;

private:
    Chat(api::Api client, ui::Entity<widgets::InputState> input, ui::Subscription input_subscription,
         ui::Task<void> sync_task);
};

// The refresh loop, owned by the view through sync_task.
ui::Task<void> sync_loop(ui::WeakEntity<Chat> view, ui::AsyncApp cx);

} // namespace view
