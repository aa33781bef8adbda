// Signing in: the back end starts a Google sign-in, the browser opens its page, and the back end is
// polled until a session arrives, a call fails or the time runs out.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "ui/runtime/open_url.hpp"
#include "ui/window/window.hpp"
#include "view/chat.hpp"

namespace view {

namespace {

// Both messages become ApiError messages with status 0, which sign_in_apply shows through
// action_error.
constexpr std::string_view open_failed = "无法打开 Google 登录页面。";
constexpr std::string_view timed_out = "等待 Google 登录超时，请重试。";

// The back end's login reply, whose state and ticket every poll sends back, and the instant after
// which polling stops.
struct Started {
    api::Login login;
    ui::Instant deadline;
};
using StartResult = std::expected<Started, api::ApiError>;
using PollResult = std::expected<std::optional<api::Session>, api::ApiError>;
using SignInOutcome = std::expected<api::Session, api::ApiError>;

// Runs on a background thread. A failed request passes its error through. A URL without
// SIGN_IN_URL_PREFIX is never opened, because || short-circuits, and both that case and a failed
// open give the open_failed error.
StartResult sign_in_start_job(api::Api client, ui::Clock clock) {
    auto login = client.request<api::Login>("/auth/google", std::nullopt, api::Json::object());
    if (!login) {
        return std::unexpected(std::move(login.error()));
    }
    if (!login->url.starts_with(SIGN_IN_URL_PREFIX) || !ui::open_url(login->url)) {
        return std::unexpected(api::ApiError{std::string(open_failed), 0});
    }
    // The time allowed counts from the opener's exit, not from the press.
    return Started{std::move(*login), clock.now() + SIGN_IN_TIMEOUT};
}

// Gives an empty optional while the sign-in is still pending, a session once it is done, or an
// error that ends polling.
PollResult sign_in_poll_job(api::Api client, api::Json body) {
    return client.request<std::optional<api::Session>>("/auth/google/poll", std::nullopt, std::move(body));
}

// Clears signing_in on either result, so a later sign_in press can start again.
void sign_in_apply(Chat& chat, ui::Context<Chat>& cx, SignInOutcome outcome) {
    chat.signing_in = false;
    if (outcome) {
        chat.session = std::move(*outcome);
    } else {
        chat.action_error = std::move(outcome.error().message);
    }
    cx.notify();
}

ui::Task<void> sign_in_task(api::Api client, ui::WeakEntity<Chat> view, ui::AsyncApp cx) {
    ui::Clock clock = cx.clock();
    StartResult started = co_await cx.background(sign_in_start_job, client, clock);
    // Every path below either assigns outcome before leaving the loop or returns without applying
    // it.
    SignInOutcome outcome = std::unexpected(api::ApiError{});
    if (!started) {
        outcome = std::unexpected(std::move(started.error()));
    } else {
        for (;;) {
            // If the view is gone, the task ends without applying anything.
            if (!view.alive()) {
                co_return;
            }
            // The deadline is checked only between polls, so a slow poll can finish a little past
            // it before the timeout is reported.
            if (cx.now() >= started->deadline) {
                outcome = std::unexpected(api::ApiError{std::string(timed_out), 0});
                break;
            }
            api::Json body = api::Json::object();
            body["state"] = started->login.state;
            body["ticket"] = started->login.ticket;
            api::Api copy = client;
            PollResult polled = co_await cx.background(sign_in_poll_job, copy, body);
            if (!polled) {
                outcome = std::unexpected(std::move(polled.error()));
                break;
            }
            // A present session ends the loop with success; an empty optional waits
            // SIGN_IN_POLL_INTERVAL and polls again.
            if (*polled) {
                outcome = std::move(**polled);
                break;
            }
            co_await cx.timer(SIGN_IN_POLL_INTERVAL);
        }
    }
    view.update(cx,
                [&](Chat& chat, ui::Context<Chat>& vcx) { sign_in_apply(chat, vcx, std::move(outcome)); });
}

} // namespace

// A press while a sign-in is running is ignored, so two tasks never poll for the same view.
void Chat::sign_in(ui::Window& window, ui::Context<Chat>& cx) {
    if (signing_in) {
        return;
    }
    // The input and both error lines are cleared before notify, so the redraw shows no stale
    // error.
    widgets::set_value(input, "", window, cx);
    signing_in = true;
    action_error.reset();
    sync_error.reset();
    cx.notify();
    // The task gets its own copy of client and only a weak handle to the view; detach lets it
    // outlive this call.
    cx.spawn([client = client](ui::WeakEntity<Chat> view, ui::AsyncApp acx) {
          return sign_in_task(client, std::move(view), std::move(acx));
      }).detach();
}

} // namespace view
