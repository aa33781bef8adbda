#pragma once

// The records the chat back end answers with. They are only ever read from JSON (see reader.hpp),
// never written.

#include <string>

namespace api {

// A chat participant; `id` is also the room id of the direct chat with them.
struct Person {
    std::string id;
    std::string name;

    bool operator==(const Person&) const = default;
};

// The signed-in state.
struct Session {
    std::string token;
    Person user;
};

// The answer to starting a Google sign-in.
struct Login {
    std::string state;
    std::string ticket;
    std::string url;
};

// One chat message.
struct Message {
    std::string id;
    std::string sender_id;
    std::string body;

    bool operator==(const Message&) const = default;
};

} // namespace api
