// The back end at the HTTP level, driven by a plain HTTP client that sends exactly the targets and
// headers given: encodings, size limits, room segments, the request log and concurrent clients.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

class BackendWire : public ::testing::Test {
protected:
    void SetUp() override {
        backend::Config config;
        config.port = 0;
        config.users = {"Alice", "Bob"};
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
