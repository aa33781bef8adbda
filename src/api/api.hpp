#pragma once

// The client of the chat back end: one blocking HTTP exchange per call, answered with a record or an
// ApiError whose message is shown to the user as it stands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records.hpp"

namespace api {

using Json = nlohmann::ordered_json;

struct ApiError {
    std::string message;
    std::uint16_t status = 0;
};

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{25'000};
inline constexpr std::string_view FALLBACK_BASE_URL = "http://127.0.0.1:8787";

class Agent;

// Where create() reads its variables: the value of a variable, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
Environment process_environment();

// What create() fixes besides the environment; tests shorten the time limit.
struct Settings {
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
};

// Copies are cheap: they share the agent (configuration and connection pool) and may be used from any
// thread at the same time.
struct Api {
    std::string base;
    std::shared_ptr<const Agent> agent;

    // Reads TALKMERE_API_URL and the proxy variables once; makes no request and cannot fail.
    static Api create();
    static Api create(const Environment& environment, Settings settings = {});

    // T is std::vector<Person>, std::vector<Message>, std::optional<Session>, Login or Json.
    // A body makes the call a POST, else it is a GET. Blocks for at most REQUEST_TIMEOUT.
    template <typename T>
    std::expected<T, ApiError> request(std::string_view path, std::optional<std::string> token,
                                       std::optional<Json> body) const;
};

} // namespace api
