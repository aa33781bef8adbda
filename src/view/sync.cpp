// The refresh loop: while signed in, each pass fetches the contacts and, when a room is current, its
// messages in one background job, writes what changed into the view, and pauses SYNC_INTERVAL.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "view/chat.hpp"
#include "view/room_path.hpp"

namespace view {

namespace {

// What one pass takes from the view: the job gets copies, the loop keeps token and room to apply.
struct SyncSnapshot {
    api::Api client;
    std::string token;
    std::optional<std::string> room;
};

struct SyncData {
    std::vector<api::Person> peers;
    std::optional<std::vector<api::Message>> messages; // absent when no room was current
};
using SyncResult = std::expected<SyncData, api::ApiError>;

std::optional<SyncSnapshot> sync_snapshot(const Chat& chat) {
    if (!chat.session) {
        return std::nullopt;
    }
    std::optional<std::string> room;
    if (auto current = chat.room()) {
        room.emplace(*current);
    }
    return SyncSnapshot{chat.client, chat.session->token, std::move(room)};
}

SyncResult sync_job(api::Api client, std::string token, std::optional<std::string> room) {
    auto peers = client.request<std::vector<api::Person>>("/api/peers", token, std::nullopt);
    if (!peers) {
        return std::unexpected(std::move(peers.error()));
    }
    SyncData data{std::move(*peers), std::nullopt};
    if (room) {
        auto messages = client.request<std::vector<api::Message>>(room_path(*room), token, std::nullopt);
        if (!messages) {
            return std::unexpected(std::move(messages.error()));
        }
        data.messages = std::move(*messages);
    }
    return data;
}

const std::string* last_id(const std::vector<api::Message>& messages) {
    return messages.empty() ? nullptr : &messages.back().id;
}

void sync_apply(Chat& chat, ui::Context<Chat>& cx, SyncResult result, const std::string& token,
                const std::optional<std::string>& room) {
    if (!chat.session || chat.session->token != token) {
        return; // signed out, or in again with another token, meanwhile
    }
    if (!result) {
        if (result.error().status == 401) {
            chat.reset_session();
        }
        if (chat.sync_error != result.error().message) {
            chat.sync_error = std::move(result.error().message);
            cx.notify();
        }
        return;
    }
    std::vector<api::Person>& peers = result->peers;
    std::erase_if(peers, [](const api::Person& p) { return p.id == ASSISTANT_ROOM; });
    bool changed = peers != chat.peers;
    if (chat.sync_error) {
        chat.sync_error.reset();
        changed = true;
    }
    chat.peers = std::move(peers);
    if (result->messages && chat.room() == room) {
        std::vector<api::Message>& messages = *result->messages;
        if (!chat.loaded || messages != chat.messages) {
            changed = true;
        }
        const std::string* held = last_id(chat.messages);
        const std::string* fetched = last_id(messages);
        if ((held == nullptr) != (fetched == nullptr) || (held && *held != *fetched)) {
            chat.scroll.scroll_to_bottom();
        }
        chat.messages = std::move(messages);
        chat.loaded = true;
    }
    if (changed) {
        cx.notify();
    }
}

} // namespace

ui::Task<void> sync_loop(ui::WeakEntity<Chat> view, ui::AsyncApp cx) {
    for (;;) {
        auto snapshot = view.update(cx, [](Chat& chat, ui::Context<Chat>&) { return sync_snapshot(chat); });
        if (!snapshot) {
            co_return; // the view is gone
        }
        if (std::optional<SyncSnapshot>& taken = *snapshot) {
            SyncResult result = co_await cx.background(sync_job, taken->client, taken->token, taken->room);
            view.update(cx, [&](Chat& chat, ui::Context<Chat>& vcx) {
                sync_apply(chat, vcx, std::move(result), taken->token, taken->room);
            });
        }
        co_await cx.timer(SYNC_INTERVAL);
    }
}

} // namespace view
