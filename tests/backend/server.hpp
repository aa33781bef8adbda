#pragma once

// The stand-in chat back end over HTTP: the six calls of the chat client on one address, served from
// threads of its own. Used in-process by tests and by the talkmere-backend executable.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace backend {

// How long and how many connections may wait, so that idle or slow ones cannot keep others out.
struct ConnectionLimits {
    // Time to send a whole request (head and body), from connecting or from the request's first byte.
    std::chrono::milliseconds request = std::chrono::seconds(10);
    // Time a kept-alive connection may wait for its next request. Longer than the client's own 15 s
    // idle limit, so that the client retires a connection before the server closes it under its feet.
    std::chrono::milliseconds idle = std::chrono::seconds(20);
    // Time a worker has to read what is left of a request and write the answer.
    std::chrono::milliseconds answer = std::chrono::seconds(10);
    // Open connections at most; past it the one idle longest is closed. Also kept under half the open
    // file limit.
    std::size_t connections = 1000;
};

struct Config {
    std::string host = "127.0.0.1";
    // 0 picks a free port.
    int port = 8787;
    Approval approval;
    std::vector<std::string> users;
    ConnectionLimits limits;
    // The time that sign-ins age by; empty for the steady clock.
    Clock clock;
    // Sign-ins pending at most; past it new ones are refused with 503.
    std::size_t pending_sign_ins = 1024;
    // Receives one line per request: method, path and status. Never a token or a body.
    std::function<void(std::string_view)> log;
};

// Bodies above this are refused with 413.
inline constexpr std::size_t MAX_BODY_BYTES = 1 << 20;

// The client reads no answer longer than this, so a room drops its oldest messages to stay within it.
inline constexpr std::size_t MAX_ROOM_ANSWER_BYTES = 10'485'760;

inline constexpr std::string_view EXPIRED_TEXT = "登录已过期，请重新登录。";

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the address and serves on a background thread; returns the bound port, or a description of
    // why the address could not be bound. Requests are accepted once it returns.
    std::expected<int, std::string> start();
    // Stops serving and waits for the serving thread; safe to call more than once.
    void stop();

    int port() const { return port_; }
    // "http://host:port", the base URL for the client.
    std::string url() const;

private:
    struct Impl;
    Config config_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace backend
