#include "server.hpp"

#include <atomic>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "http_server.hpp"

namespace backend {

namespace {

using Json = nlohmann::ordered_json;

// A worker is busy only while it answers a request, not while a connection waits.
constexpr std::size_t WORKER_THREADS = 16;
constexpr std::size_t KEEP_ALIVE_REQUESTS = 100'000;

// httplib gzips an answer by itself when its content type is exactly "application/json" and the request
// accepts gzip; with the charset named the body goes out as it is.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

constexpr std::string_view BAD_REQUEST_TEXT = "请求无效。";
constexpr std::string_view BAD_SIGN_IN_TEXT = "登录请求无效或已失效，请重新登录。";
constexpr std::string_view TOO_MANY_SIGN_INS_TEXT = "登录请求过多，请稍后再试。";
constexpr std::string_view DENIED_TEXT = "Google 登录已被拒绝。";
constexpr std::string_view BAD_MESSAGE_TEXT = "消息格式不正确。";
constexpr std::string_view BAD_ROOM_TEXT = "会话编号无效。";
constexpr std::string_view UNKNOWN_ROOM_TEXT = "找不到该会话。";
constexpr std::string_view NOT_FOUND_TEXT = "找不到该接口。";
constexpr std::string_view TOO_LARGE_TEXT = "请求内容过大。";
constexpr std::string_view TARGET_TOO_LONG_TEXT = "请求地址过长。";
constexpr std::string_view BAD_RANGE_TEXT = "请求的内容范围无效。";
constexpr std::string_view SERVER_ERROR_TEXT = "服务内部错误。";

// The bodies this back end reads are flat objects; nothing needs more nesting than this.
constexpr std::size_t MAX_JSON_DEPTH = 32;

std::string dump(const Json& body) {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump(body), JSON_TYPE);
}

void fail(httplib::Response& res, int status, std::string_view text) {
    answer(res, status, Json{{"error", text}});
}

Json person_json(const User& user) {
    return Json{{"id", user.id}, {"name", user.name}};
}

Json message_json(const Message& message) {
    return Json{{"id", message.id}, {"sender_id", message.sender_id}, {"body", message.body}};
}

// nlohmann's parser recurses once per level, so a body nested tens of thousands deep would overflow the
// stack: such a body is refused by counting brackets outside strings before anything is built.
bool nested_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// A JSON body, or a discarded value when it is malformed or nested too deep.
Json parse_body(std::string_view text) {
    if (nested_too_deep(text)) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text, nullptr, false);
}

// The request target without its query.
std::string_view path_of(const httplib::Request& req) {
    std::string_view target = req.target;
    return target.substr(0, target.find('?'));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The raw path's segments, still percent-encoded. Routing decodes each on its own, so that an encoded
// slash stays inside its segment: httplib's decoded path cannot tell "a%2Fb" from "a/b".
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    while (true) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}

bool segment_is(std::string_view segment, std::string_view name) {
    return percent_decode(segment) == name;
}

std::string_view default_error_text(int status) {
    switch (status) {
    case 400:
        return BAD_REQUEST_TEXT;
    case 404:
        return NOT_FOUND_TEXT;
    case 413:
        return TOO_LARGE_TEXT;
    case 414:
        return TARGET_TOO_LONG_TEXT;
    case 416:
        return BAD_RANGE_TEXT;
    case 500:
        return SERVER_ERROR_TEXT;
    default:
        return {};
    }
}

// Every status gets a text of its own; one this back end does not expect names its number.
std::string error_text(int status) {
    auto text = default_error_text(status);
    if (!text.empty()) {
        return std::string(text);
    }
    return "请求未能完成（状态 " + std::to_string(status) + "）。";
}

} // namespace

struct Server::Impl {
    explicit Impl(const Config& config)
        : store(config.approval, config.users, room_budget(),
                config.clock ? config.clock : Clock(std::chrono::steady_clock::now), config.pending_sign_ins),
          http(config.limits, WORKER_THREADS) {}

    // A room's answer is "[", each message followed by "," (the last by "]"), so each message takes its
    // JSON and one byte, and the opening bracket one more.
    static RoomBudget room_budget() {
        return RoomBudget{MAX_ROOM_ANSWER_BYTES - 1,
                          [](const Message& message) { return dump(message_json(message)).size() + 1; }};
    }

    static std::optional<std::string> bearer_token(const httplib::Request& req) {
        constexpr std::string_view scheme = "Bearer ";
        auto header = req.get_header_value("Authorization");
        if (!std::string_view(header).starts_with(scheme)) {
            return std::nullopt;
        }
        return header.substr(scheme.size());
    }

    // The caller of an "/api/..." call, or a 401 answer.
    std::optional<User> authorize(const httplib::Request& req, httplib::Response& res) const {
        if (auto token = bearer_token(req)) {
            if (auto user = store.user_for(*token)) {
                return user;
            }
        }
        fail(res, 401, EXPIRED_TEXT);
        return std::nullopt;
    }

    void start_sign_in(httplib::Response& res) {
        auto login = store.start_sign_in();
        if (!login) {
            return fail(res, 503, TOO_MANY_SIGN_INS_TEXT);
        }
        answer(res, 200, Json{{"state", login->state}, {"ticket", login->ticket}, {"url", login->url}});
    }

    void poll_sign_in(const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req.body);
        if (!body.is_object() || !body.contains("state") || !body["state"].is_string() ||
            !body.contains("ticket") || !body["ticket"].is_string()) {
            return fail(res, 400, BAD_SIGN_IN_TEXT);
        }
        auto result = store.poll(body["state"].get_ref<const std::string&>(),
                                 body["ticket"].get_ref<const std::string&>());
        if (!result) {
            return result.error() == PollError::denied ? fail(res, 403, DENIED_TEXT)
                                                       : fail(res, 400, BAD_SIGN_IN_TEXT);
        }
        if (!*result) {
            return answer(res, 200, nullptr);
        }
        const auto& session = **result;
        answer(res, 200, Json{{"token", session.token}, {"user", person_json(session.user)}});
    }

    void peers(const httplib::Request& req, httplib::Response& res) const {
        auto caller = authorize(req, res);
        if (!caller) {
            return;
        }
        auto list = Json::array();
        for (const auto& user : store.peers(*caller)) {
            list.push_back(person_json(user));
        }
        answer(res, 200, list);
    }

    void messages(const User& caller, const std::string& room, httplib::Response& res) const {
        auto messages = store.messages(caller, room);
        if (!messages) {
            return fail(res, 404, UNKNOWN_ROOM_TEXT);
        }
        auto list = Json::array();
        for (const auto& message : *messages) {
            list.push_back(message_json(message));
        }
        answer(res, 200, list);
    }

    void post(const User& caller, const std::string& room, const httplib::Request& req,
              httplib::Response& res) {
        auto body = parse_body(req.body);
        if (!body.is_object() || !body.contains("body") || !body["body"].is_string()) {
            return fail(res, 400, BAD_MESSAGE_TEXT);
        }
        auto message = store.post(caller, room, std::move(body["body"].get_ref<std::string&>()));
        if (!message) {
            return fail(res, 404, UNKNOWN_ROOM_TEXT);
        }
        answer(res, 200, message_json(*message));
    }

    void logout(const httplib::Request& req, httplib::Response& res) {
        auto token = bearer_token(req);
        if (!token || !store.logout(*token)) {
            return fail(res, 401, EXPIRED_TEXT);
        }
        answer(res, 200, Json::object());
    }

    // A room call: exactly one percent-encoded segment after "chats", checked after the token.
    void chat(const httplib::Request& req, httplib::Response& res, std::span<const std::string_view> rest) {
        auto caller = authorize(req, res);
        if (!caller) {
            return;
        }
        if (rest.size() != 1) {
            return fail(res, 404, UNKNOWN_ROOM_TEXT);
        }
        auto room = percent_decode(rest.front());
        if (!room) {
            return fail(res, 400, BAD_ROOM_TEXT);
        }
        if (req.method == "POST") {
            return post(*caller, *room, req, res);
        }
        messages(*caller, *room, res);
    }

    // Every "/api/..." call, routed on the decoded segments of the raw path. Any unknown one is checked
    // for its token first, like everywhere under "/api/".
    void api(const httplib::Request& req, httplib::Response& res) {
        auto segments = segments_of(path_of(req));
        bool post = req.method == "POST";
        if (segments.size() >= 2 && segment_is(segments[0], "api")) {
            auto rest = std::span(segments).subspan(2);
            if (segment_is(segments[1], "peers") && rest.empty() && !post) {
                return peers(req, res);
            }
            if (segment_is(segments[1], "logout") && rest.empty() && post) {
                return logout(req, res);
            }
            if (segment_is(segments[1], "chats") && !rest.empty() && !(rest.size() == 1 && rest[0].empty())) {
                return chat(req, res, rest);
            }
        }
        if (authorize(req, res)) {
            fail(res, 404, NOT_FOUND_TEXT);
        }
    }

    void routes(const Config& config) {
        using Req = const httplib::Request&;
        using Res = httplib::Response&;
        http.Post("/auth/google", [this](Req, Res res) { start_sign_in(res); });
        http.Post("/auth/google/poll", [this](Req req, Res res) { poll_sign_in(req, res); });
        // The decoded path may hold any byte, a line feed too, hence [\s\S] rather than ".".
        http.Get(R"(/api/[\s\S]*)", [this](Req req, Res res) { api(req, res); });
        http.Post(R"(/api/[\s\S]*)", [this](Req req, Res res) { api(req, res); });

        // Statuses that httplib answers by itself (unknown path, oversized or malformed request) get an
        // error text too.
        http.set_error_handler([](Req, Res res) {
            if (res.body.empty()) {
                fail(res, res.status, error_text(res.status));
            }
        });
        http.set_exception_handler(
            [](Req, Res res, std::exception_ptr) { fail(res, 500, SERVER_ERROR_TEXT); });
        if (config.log) {
            http.set_logger([log = config.log](Req req, const httplib::Response& res) {
                std::string line = req.method;
                line += ' ';
                line += path_of(req);
                line += ' ';
                line += std::to_string(res.status);
                log(line);
            });
        }
        // httplib's default also sets SO_REUSEPORT, which would let a second back end share the port
        // (and split the clients between two states) instead of failing to start.
        http.set_socket_options([this](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            listening = sock;
        });
        http.set_tcp_nodelay(true);
        http.set_payload_max_length(MAX_BODY_BYTES);
        // Only told to the client: the idle limit itself is kept by HttpServer.
        http.set_keep_alive_timeout(
            std::chrono::duration_cast<std::chrono::seconds>(config.limits.idle).count());
        http.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    }

    Store store;
    HttpServer http;
    // The socket httplib listens on, last given to the socket options.
    socket_t listening = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> finished = false;
};

Server::Server(Config config) : config_(std::move(config)) {
    if (config_.users.empty()) {
        config_.users = {"李雷", "韩梅梅"};
    }
}

Server::~Server() {
    stop();
}

std::expected<int, std::string> Server::start() {
    if (impl_) {
        return port_;
    }
    auto impl = std::make_unique<Impl>(config_);
    impl->routes(config_);
    int port = config_.port;
    if (port == 0) {
        port = impl->http.bind_to_any_port(config_.host);
    } else if (!impl->http.bind_to_port(config_.host, port)) {
        port = -1;
    }
    if (port < 0) {
        return std::unexpected("cannot listen on " + config_.host + ":" + std::to_string(config_.port));
    }
    // httplib listens with a backlog of 5, so a burst of connections would wait for the kernel to retry
    // them a second later; listening again only widens the queue.
    listen(impl->listening, SOMAXCONN);
    impl->thread = std::thread([impl = impl.get()] {
        impl->http.listen_after_bind();
        impl->finished = true;
    });
    // stop() is lost on a server that has not begun listening yet, so wait for that here; the bound
    // socket already queues connections meanwhile.
    while (!impl->http.is_running() && !impl->finished) {
        std::this_thread::yield();
    }
    impl_ = std::move(impl);
    port_ = port;
    return port;
}

void Server::stop() {
    if (!impl_) {
        return;
    }
    impl_->http.stop();
    impl_->thread.join();
    impl_->http.close_connections();
    impl_.reset();
}

std::string Server::url() const {
    auto host = config_.host.find(':') == std::string::npos ? config_.host : "[" + config_.host + "]";
    return "http://" + host + ":" + std::to_string(port_);
}

} // namespace backend
