// Ordinary answers from an ordinary HTTP server: cpp-httplib, which keeps connections alive and gzips
// JSON answers on its own when the client accepts gzip.

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/api.hpp"

namespace {

using api::Api;
using api::Json;

class HttplibServer {
public:
    HttplibServer() {
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        // The socket already listens: calls wait in its backlog until the loop accepts them.
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    // Every test makes a call first, so the loop is running by the time it is stopped.
    ~HttplibServer() {
        server.stop();
        thread.join();
    }

    Api api() const {
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
        return Api::create([base](const std::string& name) -> std::optional<std::string> {
            return name == "TALKMERE_API_URL" ? std::optional(base) : std::nullopt;
        });
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

std::string messages(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"id", "m" + std::to_string(i)},
                        {"sender_id", "1"},
                        {"body", "第 " + std::to_string(i) + " 条"}});
    }
    return list.dump();
}

TEST(Httplib, CopiesShareOneKeptAliveConnection) {
    HttplibServer http;
    const std::string small = messages(40); // about the size of one refresh
    ASSERT_GT(small.size(), 1500u);
    std::vector<int> ports;
    std::vector<std::string> tokens;
    http.server.Get("/api/chats/assistant", [&](const httplib::Request& req, httplib::Response& res) {
        ports.push_back(req.remote_port);
        tokens.push_back(req.get_header_value("Authorization"));
        res.set_content(small, "application/json");
    });
    const Api api = http.api();
    for (int i = 0; i < 4; ++i) {
        const Api copy = api;
        auto result = copy.request<std::vector<api::Message>>("/api/chats/assistant", "tok", std::nullopt);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ASSERT_EQ(result->size(), 40u);
        EXPECT_EQ(result->back().body, "第 39 条");
    }
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u) << "each call came on a new connection";
    EXPECT_EQ(tokens, std::vector<std::string>(4, "Bearer tok"));
}

TEST(Httplib, PostsAreReadByAnOrdinaryServerAndLargeAnswersArriveCompressed) {
    HttplibServer http;
    const std::string large = messages(20'000);
    std::string body, type, encoding;
    // httplib decodes the path before routing.
    http.server.Post("/api/chats/a b", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        type = req.get_header_value("Content-Type");
        res.set_content(large, "application/json");
    });
    http.server.set_post_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        encoding = res.get_header_value("Content-Encoding");
    });
    auto result =
        http.api().request<std::vector<api::Message>>("/api/chats/a%20b", "tok", Json{{"body", "你好"}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->size(), 20'000u);
    EXPECT_EQ(Json::parse(body), (Json{{"body", "你好"}}));
    EXPECT_EQ(type, "application/json; charset=utf-8");
    EXPECT_EQ(encoding, "gzip");
}

} // namespace
