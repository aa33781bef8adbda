/*
 * Keeps the sign-ins, users, sessions and rooms of the chat back end, with every public method
 * taking mutex_ and every private helper (forget_expired_sign_ins, sign_in_user, room_of, add)
 * assuming it is already held. A sign-in starts as a pending entry keyed by a random state and
 * checked against a random ticket, and each poll either keeps it pending, denies it or turns it
 * into a session token. The token maps to an index in users_. Rooms are either one assistant room
 * per user, which answers every post, or one direct room per pair of users. Every room is trimmed
 * to the byte budget on each addition.
 */
#include "store.hpp"

#include <algorithm>
#include <utility>

namespace backend {

namespace {

// Each byte becomes two hex digits, so a token is 64 characters long, and a state or a ticket is
// 32.
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t STATE_BYTES = 16;

std::string assistant_reply(std::string_view body) {
    constexpr std::string_view open = "已收到：「", close = "」";
    std::string reply;
    reply.reserve(open.size() + body.size() + close.size());
    reply.append(open).append(body).append(close);
    return reply;
}

} // namespace

// The id depends only on the name, so signing in twice under one name reuses the same user.
std::string user_id_for(std::string_view name) {
    constexpr std::string_view prefix = "u/";
    std::string id;
    id.reserve(prefix.size() + name.size());
    id.append(prefix).append(name);
    return id;
}

Store::Store(Approval approval, std::vector<std::string> names, RoomBudget budget, Clock clock,
             std::size_t max_pending)
    : approval_(approval), names_(std::move(names)), budget_(std::move(budget)), clock_(std::move(clock)),
      max_pending_(max_pending) {}

// Takes at most eight hex digits from each value of random_, lowest four bits first. For example,
// 16 bytes need 32 digits and so four values.
std::string Store::random_hex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    while (out.size() < bytes * 2) {
        auto word = random_();
        for (int i = 0; i < 8 && out.size() < bytes * 2; ++i, word >>= 4) {
            out += digits[word & 0xf];
        }
    }
    return out;
}

// A single counter serves all rooms, so ids ("m1", "m2", ...) are unique across the whole store.
std::string Store::next_message_id() {
    auto id = std::to_string(++message_count_);
    id.insert(id.begin(), 'm');
    return id;
}

// pending_order_ lists states in the order they were started, and all share one lifetime, so the
// oldest is always at the front and the loop stops at the first one still alive. Every state in it
// must also be in pending_, which is why poll erases from both.
void Store::forget_expired_sign_ins(std::chrono::steady_clock::time_point now) {
    while (!pending_order_.empty()) {
        auto it = pending_.find(pending_order_.front());
        if (now - it->second.started < SIGN_IN_LIFETIME) {
            return;
        }
        pending_.erase(it);
        pending_order_.pop_front();
    }
}

std::optional<Login> Store::start_sign_in() {
    std::lock_guard lock(mutex_);
    auto now = clock_();
    forget_expired_sign_ins(now);
    // The limit is checked only after expired sign-ins are dropped, so stale entries do not count
    // against it.
    if (pending_order_.size() >= max_pending_) {
        return std::nullopt;
    }
    auto state = random_hex(STATE_BYTES);
    auto ticket = random_hex(STATE_BYTES);
    // Names are handed out in turn: with names A and B, successive sign-ins get A, B, A, and so
    // on.
    auto name = names_[next_name_++ % names_.size()];
    pending_.emplace(state, PendingSignIn{ticket, std::move(name), 0, now});
    pending_order_.push_back(state);
    auto url = std::string(SIGN_IN_PAGE) + "?state=" + state;
    return Login{std::move(state), std::move(ticket), std::move(url)};
}

std::expected<std::optional<Session>, PollError> Store::poll(std::string_view state,
                                                             std::string_view ticket) {
    std::lock_guard lock(mutex_);
    forget_expired_sign_ins(clock_());
    auto it = pending_.find(std::string(state));
    // An expired sign-in was already dropped above, so an expired one, an unknown one and a wrong
    // ticket all give the same error.
    if (it == pending_.end() || it->second.ticket != ticket) {
        return std::unexpected(PollError::unknown);
    }
    auto& pending = it->second;
    std::optional<PollError> denied;
    switch (approval_.kind) {
    case Approval::Kind::now:
        break;
    case Approval::Kind::after:
        // With after:3, polls one to three count up and stay pending, and the fourth poll
        // approves.
        if (pending.polls < approval_.polls) {
            ++pending.polls;
            // An empty optional inside a successful result means that the sign-in is still
            // pending.
            return std::nullopt;
        }
        break;
    case Approval::Kind::never:
        denied = PollError::denied;
        break;
    }
    auto name = std::move(pending.name);
    // The entry goes away on approval and on denial alike, so any later poll with this state gets
    // PollError::unknown.
    pending_.erase(it);
    std::erase(pending_order_, state);
    if (denied) {
        return std::unexpected(*denied);
    }
    const auto& user = sign_in_user(name);
    auto token = random_hex(TOKEN_BYTES);
    // The session keeps the user's index rather than a copy. This works because users_ only ever
    // grows.
    session_user_.emplace(token, user_by_id_.at(user.id));
    return Session{std::move(token), user};
}

const User& Store::sign_in_user(const std::string& name) {
    auto id = user_id_for(name);
    // The new user's index is users_.size(), which is where the push_back below puts it.
    auto [it, fresh] = user_by_id_.try_emplace(id, users_.size());
    if (fresh) {
        users_.push_back(User{std::move(id), name});
    }
    // The reference points into users_ and is only good until the next push_back; poll copies it
    // into the Session while the lock is still held.
    return users_[it->second];
}

std::optional<User> Store::user_for(std::string_view token) const {
    std::lock_guard lock(mutex_);
    auto it = session_user_.find(std::string(token));
    if (it == session_user_.end()) {
        return std::nullopt;
    }
    return users_[it->second];
}

std::vector<User> Store::peers(const User& caller) const {
    std::lock_guard lock(mutex_);
    std::vector<User> out;
    out.reserve(users_.size());
    for (const auto& user : users_) {
        if (user.id != caller.id) {
            out.push_back(user);
        }
    }
    return out;
}

Store::Room* Store::room_of(const User& caller, std::string_view room) {
    if (room == ASSISTANT_ROOM) {
        // operator[] creates the caller's assistant room on first use. The const overload below
        // never creates one.
        return &assistant_rooms_[caller.id];
    }
    auto peer = user_by_id_.find(std::string(room));
    if (peer == user_by_id_.end()) {
        return nullptr;
    }
    // Ordering the two ids makes both users reach the same room. The room name is the peer's user
    // id, for example "u/Bob".
    auto key = std::minmax(caller.id, peer->first);
    return &direct_rooms_[{key.first, key.second}];
}

const Store::Room* Store::room_of(const User& caller, std::string_view room) const {
    // Rooms never written to read as this shared empty room, so reading never inserts one.
    static const Room empty;
    if (room == ASSISTANT_ROOM) {
        auto it = assistant_rooms_.find(caller.id);
        return it == assistant_rooms_.end() ? &empty : &it->second;
    }
    auto peer = user_by_id_.find(std::string(room));
    if (peer == user_by_id_.end()) {
        return nullptr;
    }
    auto key = std::minmax(caller.id, peer->first);
    auto it = direct_rooms_.find({key.first, key.second});
    return it == direct_rooms_.end() ? &empty : &it->second;
}

void Store::add(Room& room, Message message) {
    room.bytes += budget_.cost(message);
    room.messages.push_back(std::move(message));
    // The newest message always stays: one message alone is far below any budget.
    while (room.bytes > budget_.bytes && room.messages.size() > 1) {
        room.bytes -= budget_.cost(room.messages.front());
        room.messages.pop_front();
    }
}

std::expected<std::vector<Message>, RoomError> Store::messages(const User& caller,
                                                               std::string_view room) const {
    std::lock_guard lock(mutex_);
    const auto* found = room_of(caller, room);
    if (!found) {
        return std::unexpected(RoomError::unknown);
    }
    // Returns a copy, so the caller can use the messages after the lock is released.
    return std::vector<Message>(found->messages.begin(), found->messages.end());
}

std::expected<Message, RoomError> Store::post(const User& caller, std::string_view room, std::string body) {
    std::lock_guard lock(mutex_);
    auto* found = room_of(caller, room);
    if (!found) {
        return std::unexpected(RoomError::unknown);
    }
    std::optional<Message> reply;
    if (room == ASSISTANT_ROOM) {
        // The reply takes its id after the caller's message, so its number is one higher, and its
        // sender is the assistant room's id.
        reply = Message{"", std::string(ASSISTANT_ROOM), assistant_reply(body)};
    }
    Message stored{next_message_id(), caller.id, std::move(body)};
    // The copy is returned because the stored message itself is moved into the room.
    auto answer = stored;
    add(*found, std::move(stored));
    if (reply) {
        reply->id = next_message_id();
        add(*found, std::move(*reply));
    }
    return answer;
}

bool Store::logout(std::string_view token) {
    std::lock_guard lock(mutex_);
    // Returns false for an unknown or already ended token.
    return session_user_.erase(std::string(token)) > 0;
}

} // namespace backend
