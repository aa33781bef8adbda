#pragma once

// httplib's server with its connections kept off the workers while they wait. httplib gives each
// connection a worker from accepting it to closing it, so a few dozen idle or half-sent connections
// would hold every worker. Here one thread watches every open connection and hands it to a worker only
// once a whole request has arrived; the worker answers it and gives the connection back.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "server.hpp"

namespace backend {

class HttpServer : public httplib::Server {
public:
    HttpServer(ConnectionLimits limits, std::size_t workers);
    ~HttpServer() override;

    // Closes every connection and ends the threads. Call once httplib's own stop() has returned and
    // the listening thread has ended, so that no connection arrives any more.
    void close_connections();

private:
    using Clock = std::chrono::steady_clock;

    // An open connection; closes its socket when destroyed.
    struct Connection {
        explicit Connection(int socket) : fd(socket) {}
        Connection(Connection&& other) noexcept;
        Connection& operator=(Connection&& other) noexcept;
        ~Connection();

        int fd = -1;
        // Bytes that have arrived and are not served yet: the next request, or the start of it.
        std::string received;
        Clock::time_point deadline;
        // Since when it has waited, to choose which to close when there are too many; ties go by the
        // order of arrival.
        Clock::time_point since;
        std::uint64_t arrival = 0;
        std::size_t answered = 0;
        bool keep = true;
    };
    class Exchange;

    bool process_and_close_socket(socket_t sock) override;
    void watch();
    void work();
    void serve(Connection& connection);

    ConnectionLimits limits_;
    int poller_ = -1;
    int wake_ = -1;

    // Shared between the accepting thread, the watching thread and the workers.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    bool closing_ = false;
    std::deque<int> arrived_;
    // Given back by workers and watched again, not yet taken by the watching thread.
    std::deque<Connection> returned_;
    std::deque<Connection> requests_;
    // The sockets that workers hold, shut down on closing so that their reads and writes end at once.
    std::set<int> serving_;
    // How many connections workers hold or are about to, and when the watching thread wakes next.
    std::size_t busy_ = 0;
    Clock::time_point planned_wake_;

    std::thread watcher_;
    std::vector<std::thread> workers_;
};

} // namespace backend
