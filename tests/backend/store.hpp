#pragma once

// The stand-in back end's state: users, sign-ins, tokens and rooms, in memory only. Every member is
// safe to call from several threads at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace backend {

inline constexpr std::string_view ASSISTANT_ROOM = "assistant";

// Google's account sign-in page; the client refuses to open anything else.
inline constexpr std::string_view SIGN_IN_PAGE = "https://accounts.google.com/o/oauth2/v2/auth";

struct User {
    std::string id;
    std::string name;
};

struct Message {
    std::string id;
    std::string sender_id;
    std::string body;
};

struct Login {
    std::string state;
    std::string ticket;
    std::string url;
};

struct Session {
    std::string token;
    User user;
};

// When a started sign-in is approved: at the first poll, after `polls` pending answers, or never.
struct Approval {
    enum class Kind { now, after, never };
    Kind kind = Kind::now;
    std::uint32_t polls = 0;
};

// How many bytes of answer each message takes, and how many a room's messages may take together: a
// room drops its oldest messages to stay within it.
struct RoomBudget {
    std::size_t bytes = 0;
    std::function<std::size_t(const Message&)> cost;
};

enum class PollError { unknown, denied };

// Where the store reads the time, so that tests can move it on.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A started sign-in is kept this long, well past the client's 300 s of polling; no number of later
// sign-ins pushes it out sooner.
inline constexpr std::chrono::minutes SIGN_IN_LIFETIME{10};
enum class RoomError { unknown };

class Store {
public:
    // Successive sign-ins take successive names, starting again at the first when the list runs out.
    // The list must not be empty. At most `max_pending` sign-ins are pending at once.
    Store(Approval approval, std::vector<std::string> names, RoomBudget budget, Clock clock,
          std::size_t max_pending);

    // Nothing when `max_pending` sign-ins started within their lifetime are still pending: started
    // sign-ins that nobody finishes must not pile up, and pushing out the oldest could be one that a
    // user is finishing.
    std::optional<Login> start_sign_in();

    // Nothing while the sign-in is pending; a session once approved. An approved or denied sign-in is
    // used up, and one past its lifetime forgotten: polling it again is an unknown sign-in.
    std::expected<std::optional<Session>, PollError> poll(std::string_view state, std::string_view ticket);

    std::optional<User> user_for(std::string_view token) const;

    // Every other user who has signed in, in the order they first did.
    std::vector<User> peers(const User& caller) const;

    std::expected<std::vector<Message>, RoomError> messages(const User& caller, std::string_view room) const;

    // Stores the caller's message; in the assistant room the assistant's reply follows it. The oldest
    // messages are dropped while the room is over its budget.
    std::expected<Message, RoomError> post(const User& caller, std::string_view room, std::string body);

    // Forgets the token; false when it was not a valid one.
    bool logout(std::string_view token);

private:
    struct PendingSignIn {
        std::string ticket;
        std::string name;
        std::uint32_t polls = 0;
        std::chrono::steady_clock::time_point started;
    };

    struct Room {
        std::deque<Message> messages;
        std::size_t bytes = 0;
    };

    void forget_expired_sign_ins(std::chrono::steady_clock::time_point now);
    std::string random_hex(std::size_t bytes);
    std::string next_message_id();
    const User& sign_in_user(const std::string& name);
    void add(Room& room, Message message);
    Room* room_of(const User& caller, std::string_view room);
    const Room* room_of(const User& caller, std::string_view room) const;

    const Approval approval_;
    const std::vector<std::string> names_;
    const RoomBudget budget_;
    const Clock clock_;
    const std::size_t max_pending_;

    mutable std::mutex mutex_;
    std::random_device random_;
    std::size_t next_name_ = 0;
    std::uint64_t message_count_ = 0;
    std::unordered_map<std::string, PendingSignIn> pending_;
    // The pending sign-ins' states, oldest first.
    std::deque<std::string> pending_order_;
    std::vector<User> users_;
    std::unordered_map<std::string, std::size_t> user_by_id_;
    std::unordered_map<std::string, std::size_t> session_user_;
    std::unordered_map<std::string, Room> assistant_rooms_;
    std::map<std::pair<std::string, std::string>, Room> direct_rooms_;
};

// A user's id is derived from the name so that the same name is the same user again. The slash makes
// every client percent-encode the id when it names the room.
std::string user_id_for(std::string_view name);

} // namespace backend
