#pragma once

// A small HTTP server on the IPv4 loopback address that speaks raw bytes, so that tests can send any
// answer (malformed heads, slow or broken bodies, gzip, redirects) and see exactly what the client
// sent. Each connection runs the test's handler on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test {

struct Request {
    std::string head; // the request line and headers, as received
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body;

    // The value of the first header whose name is exactly `name`.
    std::optional<std::string> header(std::string_view name) const;
    // The same, with the name compared without regard to letter case.
    std::optional<std::string> header_in_any_case(std::string_view name) const;
};

class Server;

class Connection {
public:
    Connection(Server& server, int fd) : server_(server), fd_(fd) {}

    // One request: its head and a body of its content length. Nothing when the peer closed first.
    std::optional<Request> read_request();
    // False once the peer is gone.
    bool send(std::string_view bytes);
    // Blocks until the peer closes the connection; false if that takes longer than `bound`, by default
    // a generous one that only keeps a broken test from hanging.
    bool wait_closed(std::chrono::milliseconds bound = std::chrono::seconds(20));

private:
    bool fill();

    Server& server_;
    int fd_;
    std::string buffer_;
};

enum class Family { ipv4, ipv6 };

class Server {
public:
    using Handler = std::function<void(Connection&)>;

    // Listens on 127.0.0.1, or on ::1.
    explicit Server(Handler handler, Family family = Family::ipv4);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const {
        return (family_ == Family::ipv4 ? "http://127.0.0.1:" : "http://[::1]:") + std::to_string(port_);
    }
    int connections() const { return connections_; }
    std::vector<Request> requests() const;

private:
    friend class Connection;
    void accept_loop();
    void record(const Request& request);

    Handler handler_;
    Family family_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A handler that answers every request of a connection with respond(request), for as long as the
// client keeps the connection open.
Server::Handler answer_each(std::function<std::string(const Request&)> respond);

// A complete answer with a content length; `headers` are extra lines, each ending in "\r\n".
std::string response(int status, std::string_view body, std::string_view headers = "");

// The bytes of `data` compressed as one gzip stream.
std::string gzip(std::string_view data);

} // namespace test
