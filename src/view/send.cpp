// Sending a message and signing out.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "ui/window/window.hpp"
#include "view/blank.hpp"
#include "view/chat.hpp"
#include "view/room_path.hpp"

namespace view {

namespace {

using SendResult = std::expected<api::Json, api::ApiError>;

// Runs on a background thread with its own copies of the client, path, token and body.
SendResult send_job(api::Api client, std::string path, std::string token, api::Json body) {
    return client.request<api::Json>(path, std::move(token), std::move(body));
}

void logout_job(api::Api client, std::optional<std::string> token) {
    // Nobody reads the outcome: the local sign-out has already happened.
    [[maybe_unused]] auto ignored =
        client.request<api::Json>("/api/logout", std::move(token), api::Json::object());
}

// Runs on the UI thread once the request finishes and decides whether the sent text should leave
// the composer or the drafts.
void send_apply(Chat& chat, ui::Window& window, ui::Context<Chat>& cx, SendResult result,
                const std::string& token, const std::string& room, const std::string& text) {
    // A session whose token text is the same counts as unchanged, even when signed in anew.
    if (!chat.session || chat.session->token != token) {
        // Leaves sending untouched. When the session went away through reset_session, that call
        // has already cleared it.
        return;
    }
    chat.sending = false;
    if (!result) {
        if (result.error().status == 401) {
            // The session is dropped before the message is stored, since reset_session also clears
            // action_error.
            chat.reset_session();
        }
        chat.action_error = std::move(result.error().message);
    } else if (chat.room() == room) {
        if (chat.input.read(cx).value() == text) {
            widgets::set_value(chat.input, "", window, cx);
        }
    } else if (auto draft = chat.drafts.find(room); draft != chat.drafts.end() && draft->second == text) {
        // After a room switch the sent text lives on as the left room's draft, and it is removed
        // only if it still equals what was sent.
        chat.drafts.erase(draft);
    }
    cx.notify();
}

ui::Task<void> send_task(api::Api client, std::string token, std::string room, std::string text,
                         ui::WeakEntity<Chat> view, ui::AsyncWindowContext cx) {
    // The room goes into the path as one percent-encoded segment, so an id with "/" stays a single
    // segment.
    std::string path = room_path(room);
    api::Json body = api::Json::object();
    body["body"] = text;
    SendResult result = co_await cx.background(send_job, client, path, token, body);
    // The result is written back through the weak handle on the UI thread.
    view.update(cx, [&](Chat& chat, ui::Window& window, ui::Context<Chat>& vcx) {
        send_apply(chat, window, vcx, std::move(result), token, room, text);
    });
}

} // namespace

// Does nothing without a session or a room, for instance on the people page with no contact
// selected.
void Chat::send(ui::Window& window, ui::Context<Chat>& cx) {
    auto current = room();
    if (!session || !current) {
        return;
    }
    // A reference into the composer state, copied into sent below before the task starts.
    const std::string& text = input.read(cx).value();
    if (sending || is_blank(text)) {
        return;
    }
    std::string token = session->token, room_id(*current), sent = text;
    action_error.reset();
    // Blocks further sends, whether by button or Enter, until send_apply clears the flag for the
    // same session.
    sending = true;
    cx.notify();
    // Detached, so the send runs to its end independently of the handle returned by spawn_in.
    cx.spawn_in(window, [client = client, token = std::move(token), room_id = std::move(room_id),
                         sent = std::move(sent)](ui::WeakEntity<Chat> view, ui::AsyncWindowContext wcx) {
          return send_task(client, token, room_id, sent, std::move(view), std::move(wcx));
      }).detach();
}

// The token is copied before reset_session drops the session. When there is no session it stays
// empty and is passed along as it is.
void Chat::sign_out(ui::Window& window, ui::Context<Chat>& cx) {
    std::optional<std::string> token;
    if (session) {
        token = session->token;
    }
    reset_session();
    widgets::set_value(input, "", window, cx);
    // The logout request is sent in the background after the local state is already cleared, and
    // its outcome is discarded.
    cx.background_spawn(logout_job, client, std::move(token)).detach();
    cx.notify();
}

} // namespace view
