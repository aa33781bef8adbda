// The back end at the HTTP level, driven by a plain HTTP client that sends exactly the targets and
// headers given: encodings, size limits, room segments, the request log and concurrent clients.

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server.hpp"

namespace {

using Json = nlohmann::json;

// Collects the request log, which the server writes after the answer has gone out.
class LogCapture {
public:
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
        };
    }

    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A plain TCP connection to the server, for requests an HTTP client will not send and for connections
// that are held open without finishing a request.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // Whether the server still keeps the connection open: it has neither closed it nor sent anything.
    bool open_now() const {
        pollfd fd{fd_, POLLIN, 0};
        return poll(&fd, 1, 0) == 0;
    }

    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    struct Answer {
        int status = 0;
        std::string body;
    };

    // The next answer on the connection; nothing when the connection ends first or `bound` passes.
    std::optional<Answer> answer(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        std::size_t head_end;
        while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
            if (!receive(deadline)) {
                return std::nullopt;
            }
        }
        std::string head = received_.substr(0, head_end);
        Answer answer;
        answer.status = std::atoi(head.c_str() + head.find(' ') + 1);
        constexpr std::string_view length_header = "Content-Length: ";
        auto length_at = head.find(length_header);
        std::size_t length =
            length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + length_header.size()));
        while (received_.size() < head_end + 4 + length) {
            if (!receive(deadline)) {
                return std::nullopt;
            }
        }
        answer.body = received_.substr(head_end + 4, length);
        received_.erase(0, head_end + 4 + length);
        return answer;
    }

    // Whether the server closes the connection within `bound`, reading and dropping what it sends.
    bool closed_within(std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (receive(deadline)) {
        }
        return std::chrono::steady_clock::now() < deadline;
    }

private:
    // Reads what has arrived; false on the end of the connection or at the deadline.
    bool receive(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[4096];
        auto n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string received_;
};

class BackendWire : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(backend::ConnectionLimits limits) {
        server.reset();
        backend::Config config;
        config.port = 0;
        config.users = {"Alice", "Bob"};
        config.limits = limits;
        config.log = log.sink();
        server = std::make_unique<backend::Server>(std::move(config));
        ASSERT_TRUE(server->start().has_value());
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_url_encode(false);
        c.set_decompress(false);
        c.set_tcp_nodelay(true);
        // One connection, so one worker answers and logs the requests in the order sent.
        c.set_keep_alive(true);
        return c;
    }

    // Signs in the next user of the list and returns the token.
    std::string sign_in() const {
        auto c = client();
        auto login = c.Post("/auth/google", "{}", "application/json");
        EXPECT_TRUE(login && login->status == 200);
        auto l = Json::parse(login->body);
        Json poll{{"state", l["state"]}, {"ticket", l["ticket"]}};
        auto session = c.Post("/auth/google/poll", poll.dump(), "application/json");
        EXPECT_TRUE(session && session->status == 200);
        return Json::parse(session->body)["token"];
    }

    static httplib::Headers bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }

    LogCapture log;
    std::unique_ptr<backend::Server> server;
};

// httplib compresses some answers by itself when the request accepts it; the client must get every
// answer as plain JSON whatever it accepts.
TEST_F(BackendWire, AnswersAreNeverCompressed) {
    auto token = sign_in();
    auto c = client();
    httplib::Headers accept = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto with_token = bearer(token);
    with_token.emplace("Accept-Encoding", "gzip");
    std::vector<httplib::Result> answers;
    answers.push_back(c.Post("/auth/google", accept, "{}", "application/json"));
    answers.push_back(c.Get("/api/peers", with_token));
    answers.push_back(c.Post("/api/chats/assistant", with_token, R"({"body":"x"})", "application/json"));
    answers.push_back(c.Get("/api/chats/assistant", with_token));
    answers.push_back(c.Get("/api/peers", accept));
    answers.push_back(c.Get("/nothing", accept));
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->has_header("Content-Encoding")) << answer->body;
        EXPECT_FALSE(Json::parse(answer->body, nullptr, false).is_discarded()) << answer->body;
    }
}

TEST_F(BackendWire, BodiesUpToOneMebibyteAreTaken) {
    auto token = sign_in();
    auto c = client();
    auto body_of_size = [](std::size_t size) {
        const std::string frame = R"({"body":""})";
        return R"({"body":")" + std::string(size - frame.size(), 'a') + R"("})";
    };
    auto fits = c.Post("/api/chats/assistant", bearer(token), body_of_size(backend::MAX_BODY_BYTES),
                       "application/json");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);

    auto too_large = c.Post("/api/chats/assistant", bearer(token), body_of_size(backend::MAX_BODY_BYTES + 1),
                            "application/json");
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
    EXPECT_EQ(Json::parse(too_large->body), (Json{{"error", "请求内容过大。"}}));

    // Nothing of the refused body was stored.
    auto room = c.Get("/api/chats/assistant", bearer(token));
    ASSERT_TRUE(room);
    EXPECT_EQ(Json::parse(room->body).size(), 2u);
}

TEST_F(BackendWire, RoomIsOnePercentEncodedSegment) {
    auto alice = sign_in();
    sign_in(); // Bob, whose id is "u/Bob"
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* error; // nullptr for a 200 answer
    };
    const Case cases[] = {
        {"GET", "/api/chats/u%2FBob", 200, nullptr},
        {"GET", "/api/chats/u%2fBob", 200, nullptr},
        {"GET", "/api/chats/%75%2F%42%6F%62", 200, nullptr},
        {"GET", "/api/chats/%61ssistant", 200, nullptr},
        {"GET", "/api/chats/u%2FBob?after=m1", 200, nullptr},
        {"GET", "/api/%63hats/assistant", 200, nullptr},
        {"GET", "/%61pi/chats/u%2FBob", 200, nullptr},
        {"GET", "/api/%70eers", 200, nullptr},
        {"POST", "/api/chats/u%2FBob", 200, nullptr},
        {"GET", "/api/chats/u/Bob", 404, "找不到该会话。"},
        {"POST", "/api/chats/u/Bob", 404, "找不到该会话。"},
        {"GET", "/api/chats/u%2FCarol", 404, "找不到该会话。"},
        {"GET", "/api/chats/Bob", 404, "找不到该会话。"},
        {"GET", "/api/chats/u%2FBob%0A", 404, "找不到该会话。"},
        {"GET", "/api/chats/assistant/", 404, "找不到该会话。"},
        {"GET", "/api/chats/u%2", 400, "会话编号无效。"},
        {"GET", "/api/chats/u%zzBob", 400, "会话编号无效。"},
        {"GET", "/api/chats/", 404, "找不到该接口。"},
        {"GET", "/api%2Fpeers", 404, "找不到该接口。"},
        {"GET", "/api/chats%2Fassistant", 404, "找不到该接口。"},
        {"GET", "/api/logout", 404, "找不到该接口。"},
        {"GET", "/api/people", 404, "找不到该接口。"},
        {"GET", "/nothing", 404, "找不到该接口。"},
    };
    auto c = client();
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.method) + " " + test.target);
        auto answer = std::string_view(test.method) == "GET"
                          ? c.Get(test.target, bearer(alice))
                          : c.Post(test.target, bearer(alice), R"({"body":"hi"})", "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, test.status);
        auto body = Json::parse(answer->body, nullptr, false);
        if (test.error) {
            EXPECT_EQ(body, (Json{{"error", test.error}}));
        } else {
            EXPECT_TRUE(body.is_array() || body.is_object()) << answer->body;
        }
    }
}

// The answers httplib makes by itself carry a text of their own for each status.
TEST_F(BackendWire, EachRefusalHasItsOwnText) {
    auto token = sign_in();
    struct Case {
        std::string request;
        int status;
        const char* error;
    };
    const std::string end = "Host: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    const Case cases[] = {
        {"BREW /api/peers HTTP/1.1\r\n" + end, 400, "请求无效。"},
        {"GET /api/peers HTTP/1.1\r\nRange: bytes=zz\r\n" + end, 416, "请求的内容范围无效。"},
        {"GET /api/peers?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + end, 414, "请求地址过长。"},
        {"GET /nothing HTTP/1.1\r\n" + end, 404, "找不到该接口。"},
        {"GET /api/peers HTTP/1.1\r\nHost: x\r\n\r\n", 401, "登录已过期，请重新登录。"},
    };
    std::set<std::string> texts;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.request.substr(0, 40));
        RawConnection connection(server->port());
        ASSERT_TRUE(connection.send(test.request));
        auto answer = connection.answer();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, test.status);
        EXPECT_EQ(Json::parse(answer->body, nullptr, false), (Json{{"error", test.error}}));
        texts.insert(test.error);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
}

TEST_F(BackendWire, LogsMethodPathAndStatusButNoSecret) {
    auto c = client();
    auto login = Json::parse(c.Post("/auth/google", "{}", "application/json")->body);
    Json poll{{"state", login["state"]}, {"ticket", login["ticket"]}};
    auto session = Json::parse(c.Post("/auth/google/poll", poll.dump(), "application/json")->body);
    std::string token = session["token"];
    c.Get("/api/peers?token=secret", bearer(token));
    c.Post("/api/chats/u%2FBob", bearer(token), R"({"body":"hi"})", "application/json");
    c.Post("/api/logout", bearer(token), "{}", "application/json");
    c.Get("/api/peers", bearer(token));

    auto lines = log.wait_for(6);
    const std::vector<std::string> expected = {
        "POST /auth/google 200",       "POST /auth/google/poll 200", "GET /api/peers 200",
        "POST /api/chats/u%2FBob 404", "POST /api/logout 200",       "GET /api/peers 401",
    };
    EXPECT_EQ(lines, expected);
    for (const auto& line : lines) {
        for (const std::string& secret : {token, std::string(login["state"]), std::string(login["ticket"])}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// nlohmann builds a parsed value recursively, so a body nested tens of thousands deep must be refused
// before it is parsed; brackets inside a string are text, not nesting.
TEST_F(BackendWire, DeeplyNestedBodiesAre400) {
    auto token = sign_in();
    auto nested = [](char open, char close, const std::string& inner) {
        constexpr std::size_t depth = 50'000;
        return std::string(depth, open) + inner + std::string(depth, close);
    };
    struct Case {
        const char* target;
        std::string body;
        int status;
        const char* error; // nullptr for a 200 answer
    };
    const Case cases[] = {
        {"/auth/google/poll", R"({"state":)" + nested('[', ']', "") + R"(,"ticket":"x"})", 400,
         "登录请求无效或已失效，请重新登录。"},
        {"/auth/google/poll", R"({"state":"s","ticket":)" + nested('[', ']', "1") + "}", 400,
         "登录请求无效或已失效，请重新登录。"},
        {"/api/chats/assistant", R"({"body":)" + nested('[', ']', R"("x")") + "}", 400, "消息格式不正确。"},
        {"/api/chats/assistant", nested('{', '}', ""), 400, "消息格式不正确。"},
        // Unbalanced: only opening brackets, then nothing.
        {"/api/chats/assistant", std::string(50'000, '['), 400, "消息格式不正确。"},
        {"/api/chats/assistant", R"({"body":")" + std::string(50'000, '[') + R"(\"{"})", 200, nullptr},
    };
    auto c = client();
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.target) + " " + test.body.substr(0, 40));
        auto answer = c.Post(test.target, bearer(token), test.body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, test.status);
        auto body = Json::parse(answer->body);
        if (test.error) {
            EXPECT_EQ(body, (Json{{"error", test.error}}));
        } else {
            EXPECT_EQ(body["body"], std::string(50'000, '[') + "\"{");
        }
    }
    auto peers = c.Get("/api/peers", bearer(token));
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->status, 200);
}

// Connections that send nothing, or only part of a request, wait without holding a worker: an ordinary
// call is answered while hundreds of them are open, and they are still open afterwards.
TEST_F(BackendWire, HeldConnectionsLeaveTheServerFree) {
    // Long enough that no held connection runs out of time while the others are opened.
    backend::ConnectionLimits limits;
    limits.request = std::chrono::seconds(60);
    start(limits);
    auto token = sign_in();
    const std::string sends[] = {
        "",
        "GET /api/peers HTTP/1.1\r\nHost: x\r\n",
        "POST /auth/google/poll HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"state\"",
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    for (const auto& sent : sends) {
        for (int i = 0; i < 200; ++i) {
            held.push_back(std::make_unique<RawConnection>(server->port()));
            ASSERT_TRUE(held.back()->connected());
            ASSERT_TRUE(held.back()->send(sent));
        }
    }
    auto c = client();
    // Only a guard against hanging: the answer comes at once.
    c.set_read_timeout(std::chrono::seconds(10));
    auto answer = c.Get("/api/peers", bearer(token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    for (const auto& connection : held) {
        EXPECT_TRUE(connection->open_now());
    }
}

// A connection that takes too long to send its request, or idles too long between requests, is closed.
TEST_F(BackendWire, SlowAndIdleConnectionsAreClosed) {
    backend::ConnectionLimits limits;
    limits.request = std::chrono::milliseconds(200);
    limits.idle = std::chrono::milliseconds(300);
    start(limits);
    struct Case {
        const char* name;
        std::string sent;
        bool answered; // whether an answer comes before the connection idles
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"half a head", "GET /api/peers HTTP/1.1\r\nHost: x\r\n", false},
        {"half a body", "POST /auth/google/poll HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{", false},
        {"one request", "POST /auth/google HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RawConnection connection(server->port());
        ASSERT_TRUE(connection.send(test.sent));
        if (test.answered) {
            auto answer = connection.answer();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, 200);
        }
        // A guard only: the limits above are far shorter.
        EXPECT_TRUE(connection.closed_within(std::chrono::seconds(10)));
    }
}

// Past the limit of open connections the one that has waited longest is closed, so that new callers
// still get in however many connections are held.
TEST_F(BackendWire, TooManyConnectionsCloseTheOldest) {
    backend::ConnectionLimits limits;
    limits.connections = 20;
    start(limits);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 25; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(held.back()->connected());
    }
    RawConnection caller(server->port());
    ASSERT_TRUE(caller.send("POST /auth/google HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
    auto answer = caller.answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    // The caller's arrival closed the sixth oldest.
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < 6) {
            EXPECT_TRUE(held[i]->closed_within(std::chrono::seconds(10)));
        } else {
            EXPECT_TRUE(held[i]->open_now());
        }
    }
}

// Several clients posting into one direct room at once: every message is kept once, each sender's in
// the order sent, under ids that are all different.
TEST_F(BackendWire, ConcurrentClientsShareOneRoom) {
    const std::vector<std::string> tokens = {sign_in(), sign_in()};
    const std::vector<std::string> rooms = {"u%2FBob", "u%2FAlice"};
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto c = client();
            for (int i = 0; i < per_thread; ++i) {
                Json body{{"body", std::to_string(t) + ":" + std::to_string(i)}};
                auto answer = c.Post("/api/chats/" + rooms[t % 2], bearer(tokens[t % 2]), body.dump(),
                                     "application/json");
                ASSERT_TRUE(answer);
                ASSERT_EQ(answer->status, 200);
                c.Get("/api/peers", bearer(tokens[t % 2]));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }

    auto c = client();
    auto from_alice = Json::parse(c.Get("/api/chats/u%2FBob", bearer(tokens[0]))->body);
    auto from_bob = Json::parse(c.Get("/api/chats/u%2FAlice", bearer(tokens[1]))->body);
    ASSERT_EQ(from_alice.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(from_alice, from_bob);
    std::set<std::string> ids;
    std::vector<int> next(threads, 0);
    for (const auto& message : from_alice) {
        ids.insert(message["id"].get<std::string>());
        auto text = message["body"].get<std::string>();
        int t = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]++));
        EXPECT_EQ(message["sender_id"], t % 2 == 0 ? "u/Alice" : "u/Bob");
    }
    EXPECT_EQ(ids.size(), from_alice.size());
}

} // namespace
