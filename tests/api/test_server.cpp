/*
 * Implements the raw-socket loopback HTTP server used by the API tests. The constructor binds a
 * kernel-chosen loopback port and starts an accept thread. Each accepted socket gets its own
 * thread, which wraps it in a Connection and runs the handler. A Connection buffers received
 * bytes, parses one request at a time and records each into the server's shared list under the
 * mutex. The destructor wakes the accept loop through a pipe, shuts down open sockets so blocked
 * handlers return, and joins every thread before closing descriptors.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace test {
namespace {

// Far longer than any test needs; it only keeps a broken test from hanging.
constexpr int WAIT_MS = 20'000;

// Lowers ASCII letters only; every other byte passes unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Request::header_in_any_case(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Waits up to WAIT_MS for data and appends one recv's worth to buffer_. It returns false on
// timeout, poll error, peer close or receive error, and read_request treats each of these as no
// request.
bool Connection::fill() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, WAIT_MS) <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Bytes after the blank line stay in buffer_, both for this request's body and for later requests
// on the same connection.
std::optional<Request> Connection::read_request() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    Request request;
    // head keeps the last header line's CRLF, so every header line in the loop below ends in CRLF
    // and the next find always succeeds.
    request.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);

    std::size_t line_end = request.head.find("\r\n");
    const std::string line = request.head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    // Without a content-length header the body is taken as empty; a chunked request body is not
    // decoded.
    std::size_t content_length = 0;
    for (std::size_t at = line_end + 2; at < request.head.size();) {
        const std::size_t next = request.head.find("\r\n", at);
        const std::string header = request.head.substr(at, next - at);
        const auto colon = header.find(':');
        std::string value = header.substr(colon + 1);
        // Only leading spaces are stripped, so a tab or trailing space stays in the value, as with
        // the token "a\tb" giving "Bearer a\tb".
        while (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
        request.headers.emplace_back(header.substr(0, colon), value);
        // The content-length name is matched in any letter case, while header() in the tests
        // matches exactly.
        if (lower(header.substr(0, colon)) == "content-length") {
            content_length = std::stoul(value);
        }
        at = next + 2;
    }
    while (buffer_.size() < content_length) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    request.body = buffer_.substr(0, content_length);
    buffer_.erase(0, content_length);
    server_.record(request);
    return request;
}

bool Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // and the loop resends whatever a partial write left.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads and discards data until recv reports close or error (true), or until the bound passes
// without that (false).
bool Connection::wait_closed(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The remaining time is recomputed on every pass, so the whole wait, not each poll, is
        // limited to bound.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[4096];
        if (recv(fd_, chunk, sizeof chunk, 0) <= 0) {
            return true;
        }
    }
}

// Both addresses leave the port at zero, so bind takes a free port; getsockname then writes the
// actual port back into the chosen address.
Server::Server(Handler handler, Family family) : handler_(std::move(handler)), family_(family) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    const bool ipv4 = family == Family::ipv4;
    auto* address = ipv4 ? reinterpret_cast<sockaddr*>(&v4) : reinterpret_cast<sockaddr*>(&v6);
    socklen_t size = ipv4 ? sizeof v4 : sizeof v6;
    listener_ = socket(ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    if (listener_ < 0 || bind(listener_, address, size) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, address, &size) != 0 || pipe(wake_) != 0) {
        throw std::runtime_error("test server could not listen");
    }
    port_ = ntohs(ipv4 ? v4.sin_port : v6.sin6_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
    (void)!write(wake_[1], "x", 1);
    acceptor_.join();
    {
        // Sockets are shut down, not closed, under the lock: a handler blocked in poll or recv
        // sees end of stream, and its own thread still does the close.
        std::lock_guard lock(mutex_);
        for (int fd : open_) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    // The acceptor is already joined, so threads_ no longer grows while these joins run.
    for (auto& thread : threads_) {
        thread.join();
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::vector<Request> Server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Server::record(const Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

void Server::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The loop returns on a poll error or once the wake pipe is readable, even if a connection
        // is waiting at the same time.
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) {
            return;
        }
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        // TCP_NODELAY sends small writes at once, so split answers reach the client as the handler
        // writes them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Counts every accepted connection; tests compare it with zero to show a call never
        // connected.
        ++connections_;
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        // The thread removes its fd from open_ under the mutex before closing it, so the
        // destructor only shuts down descriptors that are still open.
        threads_.emplace_back([this, fd] {
            Connection connection(*this, fd);
            handler_(connection);
            std::lock_guard lock(mutex_);
            std::erase(open_, fd);
            close(fd);
        });
    }
}

Server::Handler answer_each(std::function<std::string(const Request&)> respond) {
    return [respond = std::move(respond)](Connection& connection) {
        // Serves requests until read_request returns nothing, that is until close or timeout; the
        // result of send is ignored.
        while (auto request = connection.read_request()) {
            connection.send(respond(*request));
        }
    };
}

// The reason phrase is always "Status" and a content-length always comes first, so extra headers
// follow it.
std::string response(int status, std::string_view body, std::string_view headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      " Status\r\ncontent-length: " + std::to_string(body.size()) + "\r\n";
    out += headers;
    out += "\r\n";
    out += body;
    return out;
}

std::string gzip(std::string_view data) {
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound sizes the output so that a single Z_FINISH call can finish the stream; anything
    // other than Z_STREAM_END is reported after the stream is freed.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

} // namespace test
