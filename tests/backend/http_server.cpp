/*
 * Runs httplib's request handling on a pool of workers while a single watching thread holds every
 * idle or half-received connection. Accepted sockets go through process_and_close_socket into
 * arrived_; the watcher makes them non-blocking, registers them with epoll and appends what
 * arrives to each Connection's received until complete() says a worker can answer it, then queues
 * it in requests_. A worker serves it through an Exchange, answers any further whole requests
 * already buffered, re-registers the socket and puts the connection in returned_. The queues,
 * busy_, serving_, planned_wake_ and closing_ are shared under mutex_, and writing to the eventfd
 * wake_ interrupts the watcher's epoll_wait.
 */
#include "http_server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace backend {

namespace {

// A head that has not ended by this size is handed over as it is, for httplib to refuse.
constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// Past this many bytes waiting in all connections together, a request is handed over before its body
// is complete, so that memory stays bounded however many connections send slowly.
constexpr std::size_t BUFFERED_LIMIT = 64 * 1024 * 1024;
// Size of one recv, both on the watching thread and in Exchange::fill, so a single event or fill
// never reads more than this.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Whether `received` holds a request that a worker can answer without waiting on the network: its head
// and the body its Content-Length gives. A chunked body, one that waits for "100 Continue", one above
// `max_body` and an endless head are handed over as they are, for httplib to deal with.
bool complete(std::string_view received, std::size_t max_body) {
    // Example: "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" finds the blank line at end, so
    // the body starts at end + 4 and 5 bytes are needed there.
    auto end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return received.size() >= HEAD_LIMIT;
    }
    // The head keeps the line ending of its last header, so every header, the first one included,
    // is found by searching for "\r\n" followed by its lowercased name, and the digits of the last
    // header stop at a '\r'.
    std::string head(received.substr(0, end + 2));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head.find("\r\ntransfer-encoding:") != std::string::npos ||
        head.find("\r\nexpect:") != std::string::npos) {
        return true;
    }
    constexpr std::string_view length_header = "\r\ncontent-length:";
    auto at = head.find(length_header);
    if (at == std::string::npos) {
        return true;
    }
    // If nothing follows the colon, digits is npos; min clamps it to head.size(), so from_chars
    // gets an empty range, fails, and the request is handed over.
    auto digits = head.find_first_not_of(" \t", at + length_header.size());
    std::size_t length = 0;
    auto [_, error] =
        std::from_chars(head.data() + std::min(digits, head.size()), head.data() + head.size(), length);
    // A length too big for size_t makes from_chars report out of range, which is handed over the
    // same way as one above max_body.
    if (error != std::errc{} || length > max_body) {
        return true;
    }
    return received.size() - (end + 4) >= length;
}

// Fills ip and port with the numeric address of the peer or of the local end; if either lookup
// fails they keep whatever the caller passed in.
void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0) {
        return;
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(raw, length, host, sizeof(host), service, sizeof(service),
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// Accepting only passes the socket on, so it runs on the accepting thread itself.
class HandOver : public httplib::TaskQueue {
public:
    // Runs the task at once on the calling thread; the task only ends in process_and_close_socket,
    // which queues the socket and returns.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

// The source's fd becomes -1 so its destructor does not close the socket now owned here.
HttpServer::Connection::Connection(Connection&& other) noexcept
    : fd(std::exchange(other.fd, -1)), received(std::move(other.received)), deadline(other.deadline),
      since(other.since), arrival(other.arrival), answered(other.answered), keep(other.keep) {}

HttpServer::Connection& HttpServer::Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closes the socket this object held before taking over the other's, so assigning over a
        // live connection does not leak it.
        if (fd >= 0) {
            close(fd);
        }
        fd = std::exchange(other.fd, -1);
        received = std::move(other.received);
        deadline = other.deadline;
        since = other.since;
        arrival = other.arrival;
        answered = other.answered;
        keep = other.keep;
    }
    return *this;
}

HttpServer::Connection::~Connection() {
    if (fd >= 0) {
        close(fd);
    }
}

// One request and its answer on a worker: reads first what the watching thread has received, then the
// socket, and neither reads nor writes past the deadline.
class HttpServer::Exchange : public httplib::Stream {
public:
    // Takes the connection's buffered bytes over; what is left unread comes back through rest(),
    // and serve stores it again.
    Exchange(Connection& connection, Clock::time_point deadline)
        : fd_(connection.fd), buffer_(std::move(connection.received)), deadline_(deadline) {}

    // Readable if unread buffered bytes remain, or if the socket becomes readable before the
    // deadline.
    bool is_readable() const override { return offset_ < buffer_.size() || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        // Only once every buffered byte is consumed is the socket read; fill then replaces the
        // buffer with one new chunk.
        if (offset_ == buffer_.size() && !fill()) {
            return -1;
        }
        auto n = std::min(size, buffer_.size() - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        while (true) {
            // MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE. A partial send
            // returns the count sent and leaves the rest to the caller.
            auto n = send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0) {
                return n;
            }
            // EINTR retries at once; EAGAIN waits for room until the deadline; any other error, or
            // a deadline that passes, marks the exchange broken.
            if (errno != EINTR && ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT))) {
                broken_ = true;
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // What has arrived beyond the request: the start of the next one.
    std::string rest() const { return buffer_.substr(offset_); }
    bool broken() const { return broken_; }

private:
    // Reads at most READ_CHUNK bytes and shrinks the buffer to what arrived. A closed peer, an
    // error or a passed deadline empties the buffer and marks it broken, so rest() then returns
    // nothing.
    bool fill() {
        buffer_.resize(READ_CHUNK);
        offset_ = 0;
        while (true) {
            auto n = recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n > 0) {
                buffer_.resize(static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN)))) {
                continue;
            }
            buffer_.clear();
            broken_ = true;
            return false;
        }
    }

    bool wait(short events) const {
        while (true) {
            // The time left is recomputed each round, so an EINTR or a spurious wake never extends
            // the deadline; ceil counts 0.3 ms left as 1 ms instead of 0, which would end the wait
            // too early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd fd{fd_, events, 0};
            // poll takes an int timeout, so a longer wait is clamped to INT_MAX milliseconds and
            // the loop waits again.
            int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t offset_ = 0;
    Clock::time_point deadline_;
    bool broken_ = false;
};

HttpServer::HttpServer(ConnectionLimits limits, std::size_t workers)
    : limits_(limits), poller_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The other open files (the workers' sockets, the caller's own) need room too.
    rlimit files{};
    // Example: with a soft limit of 1024 files and 5000 connections asked for, at most 512 are
    // kept open.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        limits_.connections = std::min<std::size_t>(limits_.connections, files.rlim_cur / 2);
    }
    // At least one connection beyond the workers, so every worker can be busy while one more still
    // waits.
    limits_.connections = std::max<std::size_t>(limits_.connections, workers + 1);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &event);
    // Replaces httplib's thread pool with HandOver, so accepting runs process_and_close_socket
    // straight away.
    new_task_queue = [] { return new HandOver; };
    watcher_ = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

HttpServer::~HttpServer() {
    close_connections();
    close(poller_);
    close(wake_);
}

void HttpServer::close_connections() {
    {
        std::lock_guard lock(mutex_);
        // A second call returns here, so the destructor after an explicit call joins nothing
        // twice.
        if (closing_) {
            return;
        }
        closing_ = true;
        for (int fd : serving_) {
            // Shutting down rather than closing leaves each fd owned by its worker's Connection,
            // while its pending poll, recv or send ends at once.
            shutdown(fd, SHUT_RDWR);
        }
    }
    work_ready_.notify_all();
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof(one));
    for (auto& worker : workers_) {
        worker.join();
    }
    watcher_.join();
    std::lock_guard lock(mutex_);
    // Sockets accepted but never taken by the watcher have no Connection yet, so they are closed
    // by hand; clearing the deques destroys the other Connections, which closes theirs.
    for (int fd : arrived_) {
        close(fd);
    }
    arrived_.clear();
    returned_.clear();
    requests_.clear();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            close(sock);
            return false;
        }
        // Only the watching thread touches the socket from here on; the eventfd write wakes it to
        // take the socket.
        arrived_.push_back(sock);
    }
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof(one));
    return true;
}

void HttpServer::watch() {
    // Owned by this thread alone; erasing an entry destroys its Connection and closes the socket,
    // and leaving watch destroys the map and closes them all.
    std::unordered_map<int, Connection> waiting;
    // Bytes received by the waiting connections.
    std::size_t buffered = 0;
    std::uint64_t arrivals = 0;

    auto forget = [&](std::unordered_map<int, Connection>::iterator it) {
        epoll_ctl(poller_, EPOLL_CTL_DEL, it->first, nullptr);
        // Keeps buffered equal to the sum of received over waiting, which is what BUFFERED_LIMIT
        // is checked against.
        buffered -= it->second.received.size();
        return waiting.erase(it);
    };
    // Takes the connections that workers have given back, already watched again. Needs the lock.
    auto take_returned = [&] {
        for (auto& connection : returned_) {
            buffered += connection.received.size();
            int fd = connection.fd;
            // insert_or_assign rather than emplace, so the returned connection is stored even if
            // an entry is still present under the same fd.
            waiting.insert_or_assign(fd, std::move(connection));
        }
        returned_.clear();
    };
    auto hand_over = [&](Connection connection) {
        {
            std::lock_guard lock(mutex_);
            // busy_ counts the connection before a worker takes it, so admit sees it as open while
            // it sits in requests_.
            ++busy_;
            serving_.insert(connection.fd);
            requests_.push_back(std::move(connection));
        }
        work_ready_.notify_one();
    };
    auto admit = [&](Connection connection, std::size_t busy) {
        // At the limit the connection that has waited longest is closed to make room; if nothing
        // is waiting because workers hold every slot, the new connection is dropped and its socket
        // closed.
        if (waiting.size() + busy >= limits_.connections) {
            auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                return std::tie(a.second.since, a.second.arrival) <
                       std::tie(b.second.since, b.second.arrival);
            });
            if (oldest == waiting.end()) {
                return;
            }
            forget(oldest);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = connection.fd;
        // If the socket cannot be watched, the Connection is destroyed at the end of admit and the
        // socket closed.
        if (epoll_ctl(poller_, EPOLL_CTL_ADD, connection.fd, &event) == 0) {
            int fd = connection.fd;
            waiting.emplace(fd, std::move(connection));
        }
    };

    std::vector<epoll_event> events(256);
    std::vector<char> chunk(READ_CHUNK);
    while (true) {
        std::deque<int> arrived;
        std::size_t busy;
        {
            std::lock_guard lock(mutex_);
            if (closing_) {
                return;
            }
            arrived.swap(arrived_);
            busy = busy_;
            take_returned();
        }
        auto now = Clock::now();
        for (int fd : arrived) {
            Connection connection(fd);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            connection.since = now;
            connection.arrival = ++arrivals;
            // A new connection gets the request deadline; it is set again when its first bytes
            // arrive.
            connection.deadline = now + limits_.request;
            admit(std::move(connection), busy);
        }

        auto next = now + std::chrono::hours(1);
        {
            // Whatever comes back after this is checked against the planned wake by the worker.
            std::lock_guard lock(mutex_);
            take_returned();
            // Closing expired connections and taking the earliest remaining deadline happen under
            // the lock together with taking the returned ones, so returned deadlines count in
            // planned_wake_.
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->second.deadline <= now) {
                    it = forget(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            planned_wake_ = next;
        }
        // ceil makes a deadline less than a millisecond away wait 1 ms rather than 0, and the hour
        // cap keeps the timeout within an int.
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        int count =
            epoll_wait(poller_, events.data(), static_cast<int>(events.size()), static_cast<int>(timeout));
        {
            std::lock_guard lock(mutex_);
            // A worker re-registers a socket and queues it in returned_ under one lock, so any
            // event seen for it here finds it in waiting once this is taken.
            take_returned();
        }
        now = Clock::now();
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake_) {
                std::uint64_t value;
                (void)::read(wake_, &value, sizeof(value));
                continue;
            }
            auto it = waiting.find(fd);
            if (it == waiting.end()) {
                continue;
            }
            // One chunk per event; epoll is level-triggered, so bytes still unread report the
            // socket again at the next wait.
            auto got = recv(fd, chunk.data(), chunk.size(), 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            // Zero means the peer closed; any error besides a transient one also ends the
            // connection.
            if (got <= 0) {
                forget(it);
                continue;
            }
            auto& connection = it->second;
            if (connection.received.empty()) {
                // The first bytes after an idle wait move the deadline from the idle limit to the
                // request limit, counted from now.
                connection.deadline = now + limits_.request;
            }
            connection.received.append(chunk.data(), static_cast<std::size_t>(got));
            buffered += static_cast<std::size_t>(got);
            // Past BUFFERED_LIMIT the connection that just received is handed over incomplete, and
            // its worker reads the rest from the socket.
            if (complete(connection.received, payload_max_length_) || buffered > BUFFERED_LIMIT) {
                epoll_ctl(poller_, EPOLL_CTL_DEL, fd, nullptr);
                buffered -= connection.received.size();
                auto node = waiting.extract(it);
                hand_over(std::move(node.mapped()));
            }
        }
    }
}

void HttpServer::work() {
    while (true) {
        // A placeholder holding no socket; the assignment from requests_ takes over the real one.
        Connection connection(-1);
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return closing_ || !requests_.empty(); });
            if (closing_) {
                return;
            }
            connection = std::move(requests_.front());
            requests_.pop_front();
        }
        // Requests sent one after another without waiting for the answers are answered here at once.
        do {
            serve(connection);
        } while (connection.keep && complete(connection.received, payload_max_length_));

        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            --busy_;
            serving_.erase(connection.fd);
            // continue ends this round, and destroying connection closes its socket.
            if (closing_ || !connection.keep) {
                continue;
            }
            auto now = Clock::now();
            connection.since = now;
            // Nothing buffered means an idle wait; a started next request keeps the request limit.
            connection.deadline = now + (connection.received.empty() ? limits_.idle : limits_.request);
            // Watched again straight away, without a round through the watching thread; it takes the
            // connection from the returned ones before it looks at any event.
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = connection.fd;
            if (epoll_ctl(poller_, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
                continue;
            }
            // The watcher is woken only if this deadline is earlier than its planned wake;
            // otherwise it would close the connection too late.
            wake = connection.deadline < planned_wake_;
            returned_.push_back(std::move(connection));
        }
        if (wake) {
            std::uint64_t one = 1;
            (void)::write(wake_, &one, sizeof(one));
        }
    }
}

void HttpServer::serve(Connection& connection) {
    Exchange exchange(connection, Clock::now() + limits_.answer);
    // Example: with a maximum of 5 and 4 answered, this answer is the last one on the connection.
    bool last = connection.answered + 1 >= keep_alive_max_count_;
    bool closed = false;
    bool answered = process_request(exchange, last, closed, nullptr);
    ++connection.answered;
    // Bytes that arrived after this request stay on the connection for the next one.
    connection.received = exchange.rest();
    // The connection stays open only if the answer was sent, nothing asked to close, the count is
    // not reached and no read or write failed.
    connection.keep = answered && !closed && !last && !exchange.broken();
}

} // namespace backend
