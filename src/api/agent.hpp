#pragma once

// The HTTP agent behind every Api copy: the client's configuration and its pool of kept-alive
// connections. The only part of the program that knows curl.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// Longest answer body that is read, counted after decoding.
inline constexpr std::size_t ANSWER_LIMIT = 10'485'760;

struct AgentConfig {
    std::chrono::milliseconds timeout;
    std::string proxy;    // empty: every call goes direct
    std::string no_proxy; // hosts reached directly, comma-separated
};

// An answer whose head arrived. `complete` is false when its body could not be read whole: too long,
// cut off, timed out or badly encoded.
struct Answer {
    std::uint16_t status = 0;
    bool complete = false;
    std::string body;
};

// The proxy URL to use for a variable's value, or nothing when the value is not a usable proxy.
std::optional<std::string> proxy_url(std::string_view value);

class Agent {
public:
    explicit Agent(AgentConfig config);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // One call: a POST when a body is given, else a GET, following redirects. Nothing when no answer
    // head was obtained (the URL or token cannot be sent, the connection failed or broke, the time
    // limit passed first, too many redirects, a malformed head).
    std::optional<Answer> exchange(const std::string& url, const std::optional<std::string>& token,
                                   const std::optional<std::string>& body) const;

private:
    class Pool;

    AgentConfig config_;
    std::unique_ptr<Pool> pool_;
};

} // namespace api
