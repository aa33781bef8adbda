// The wire rules that need more than one plain answer: gzip and the size limit, redirects, time
// limits, kept-alive connections and proxies.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "fixtures.hpp"
#include "test_server.hpp"

namespace {

using api::Api;
using api::Json;
using api::Person;
using People = std::vector<Person>;
using test::api_at;
using test::DECODE;
using test::environment;
using test::response;
using test::Server;
using test::TRANSPORT;
using test::UNAVAILABLE;
using namespace std::chrono_literals;

// The limit is 10 × 1024 × 1024 bytes. The tests below probe both sides of it, counting bytes
// after decoding.
constexpr std::size_t LIMIT = 10'485'760;

// A JSON value of exactly `size` bytes: an empty list padded with whitespace.
std::string list_of_size(std::size_t size) {
    // Callers pass a size of at least 2. For example, a size of 5 gives "[]" followed by three
    // spaces, which parses as an empty list.
    return "[]" + std::string(size - 2, ' ');
}

// Turns a result into its error, or into nothing when the call succeeded. This lets the tests
// compare a failure's fields directly.
std::optional<api::ApiError> error_of(const std::expected<People, api::ApiError>& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

TEST(Gzip, IsDecodedAndTheLimitCountsDecodedBytes) {
    std::string answer;
    // The handler captures answer by reference, so each call gets whatever answer holds at that
    // moment.
    Server server(test::answer_each([&](const test::Request&) { return answer; }));
    const Api api = api_at(server.url());
    auto call = [&] { return api.request<People>("/api/peers", "t", std::nullopt); };

    answer = response(200, test::gzip(R"([["1","Ann"]])"), "content-encoding: gzip\r\n");
    auto people = call();
    ASSERT_TRUE(people.has_value()) << people.error().message;
    EXPECT_EQ(*people, (People{{"1", "Ann"}}));

    // Header names and the gzip value are matched in any case. Exactly LIMIT decoded bytes pass,
    // while LIMIT + 1 fails with DECODE and keeps the status 200 from the head.
    answer = response(200, test::gzip(list_of_size(LIMIT)), "Content-Encoding: GZIP\r\n");
    EXPECT_TRUE(call().has_value());
    answer = response(200, test::gzip(list_of_size(LIMIT + 1)), "content-encoding: gzip\r\n");
    auto over = error_of(call());
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->message, DECODE);
    EXPECT_EQ(over->status, 200);

    // The same boundary without compression: the limit counts body bytes either way.
    answer = response(200, list_of_size(LIMIT));
    EXPECT_TRUE(call().has_value());
    answer = response(200, list_of_size(LIMIT + 1));
    EXPECT_EQ(error_of(call())->message, DECODE);

    // On an error status, the gzip body is decoded and its error field becomes the message. An
    // error body over the limit instead gives the generic UNAVAILABLE message with the status
    // kept.
    answer = response(500, test::gzip(R"({"error":"压缩的错误"})"), "content-encoding: gzip\r\n");
    EXPECT_EQ(error_of(call())->message, "压缩的错误");
    answer = response(500, test::gzip(R"({"error":")" + std::string(LIMIT, 'x') + "\"}"),
                      "content-encoding: gzip\r\n");
    auto long_error = error_of(call());
    EXPECT_EQ(long_error->message, UNAVAILABLE);
    EXPECT_EQ(long_error->status, 500);

    // Chunked, with a trailer after the last chunk.
    const std::string chunked = test::gzip(R"([["2","Bo"]])");
    // Chunk sizes are written in hexadecimal. For example, a 40-byte gzip stream gives the size
    // line "28".
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunked.size());
    answer = std::string("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ncontent-encoding: gzip\r\n\r\n") +
             size + "\r\n" + chunked + "\r\n0\r\nx-trailer: 1\r\n\r\n";
    people = call();
    ASSERT_TRUE(people.has_value()) << people.error().message;
    EXPECT_EQ(people->at(0).name, "Bo");

    // A broken stream, and one cut short, cannot be read.
    answer = response(200, "not gzip at all", "content-encoding: gzip\r\n");
    EXPECT_EQ(error_of(call())->message, DECODE);
    const std::string packed = test::gzip(R"([["1","Ann"]])");
    // Dropping the last four bytes cuts into the gzip trailer, so the stream ends early and
    // decoding must fail.
    answer = response(200, packed.substr(0, packed.size() - 4), "content-encoding: gzip\r\n");
    EXPECT_EQ(error_of(call())->message, DECODE);
}

TEST(Gzip, OtherEncodingsAreReadAsTheyCame) {
    std::string answer;
    Server server(test::answer_each([&](const test::Request&) { return answer; }));
    const Api api = api_at(server.url());
    // The body here is plain JSON under each label. It parses only because none of these
    // encodings, including a list that starts with gzip, is decoded.
    for (const char* encoding : {"deflate", "br", "identity", "gzip, br"}) {
        answer = response(200, R"([["1","Ann"]])", std::string("content-encoding: ") + encoding + "\r\n");
        auto people = api.request<People>("/api/peers", "t", std::nullopt);
        ASSERT_TRUE(people.has_value()) << encoding;
        EXPECT_EQ(people->size(), 1u);
    }
    // Gzip bytes labelled as deflate are not inflated, so the client tries to parse compressed
    // bytes as JSON and fails.
    answer = response(200, test::gzip("[]"), "content-encoding: deflate\r\n");
    EXPECT_EQ(error_of(api.request<People>("/api/peers", "t", std::nullopt))->message, DECODE);
}

TEST(Limit, AnEndlessBodyStopsAtTheLimit) {
    // Forty times the limit once decoded, from a few tens of kilobytes; packed before the call, so
    // that a busy machine does not spend the call's time limit on it.
    const std::string bomb = test::gzip("[" + std::string(40 * LIMIT, ' ') + "]");
    // The test runs in two forms: a small gzip stream that expands past the limit, and a chunked
    // body that never ends.
    for (bool packed : {false, true}) {
        Server server([&](test::Connection& connection) {
            if (!connection.read_request()) {
                return;
            }
            if (packed) {
                connection.send(response(200, bomb, "content-encoding: gzip\r\n"));
            } else {
                // The first chunk opens a list with "[" that never closes. It is followed by
                // chunks of 1 << 20 = 1,048,576 spaces, whose size line is "100000".
                connection.send("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1\r\n[\r\n");
                const std::string spaces(1 << 20, ' ');
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", spaces.size());
                // Far more than the limit; the client hangs up long before the end.
                for (int i = 0; i < 1000 && connection.send(size + spaces + "\r\n"); ++i) {
                }
            }
            // The connection stays open until the client closes it, so the failure comes from the
            // client stopping at the limit.
            connection.wait_closed();
        });
        auto result = api_at(server.url()).request<People>("/api/peers", "t", std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, DECODE) << packed;
        // Status 200 is kept, which shows that the head was read before the body ran over the
        // limit.
        EXPECT_EQ(result.error().status, 200);
    }
}

// Answers /hop/N with a redirect to /hop/N-1 and /hop/0 with a list.
std::string redirect_chain(const test::Request& r) {
    // substr(5) skips "/hop/", so "/hop/10" gives 10.
    const int n = std::stoi(r.target.substr(5));
    if (n == 0) {
        return response(200, R"([["1","Ann"]])");
    }
    // Odd hops answer 302 and even hops answer 307. For example, /hop/3 redirects with 302 to
    // /hop/2.
    return response(n % 2 ? 302 : 307, "moved", "location: /hop/" + std::to_string(n - 1) + "\r\n");
}

TEST(Redirects, AreFollowedWithoutTheTokenAndAtMostTen) {
    Server server(test::answer_each(redirect_chain));
    const Api api = api_at(server.url());
    // /hop/10 takes ten redirects, the most the client follows, so the server sees eleven requests
    // in all.
    auto ten = api.request<People>("/hop/10", "secret", std::nullopt);
    ASSERT_TRUE(ten.has_value()) << ten.error().message;
    EXPECT_EQ(ten->size(), 1u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 11u);
    // Only the first request carries the bearer token. Later hops carry no authorization header in
    // any spelling, and their Host stays the server's own address and port.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer secret");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/hop/" + std::to_string(10 - i));
        EXPECT_EQ(requests[i].header_in_any_case("authorization"), std::nullopt) << i;
        EXPECT_EQ(requests[i].header("host"), "127.0.0.1:" + std::to_string(server.port()));
    }

    // /hop/11 needs eleven redirects. The client makes the same eleven requests as before, then
    // refuses to follow the last redirect, failing as a transport error with status 0.
    auto eleven = api.request<People>("/hop/11", "secret", std::nullopt);
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().message, TRANSPORT);
    EXPECT_EQ(eleven.error().status, 0);
    EXPECT_EQ(server.requests().size(), 11u + 11u); // the eleventh redirect is not followed
}

TEST(Redirects, ToAnotherServerAndThePostRules) {
    Server target(test::answer_each([](const test::Request&) { return response(200, "{}"); }));
    Server server(test::answer_each([&](const test::Request& r) {
        // The path picks the status, so "/301" answers 301. Each answer redirects to /landed on
        // the other server.
        const int status = std::stoi(r.target.substr(1));
        return response(status, "", "location: " + target.url() + "/landed\r\n");
    }));
    const Api api = api_at(server.url());
    for (int status : {301, 302, 303, 307, 308}) {
        auto result =
            api.request<Json>("/" + std::to_string(status), "secret", Json::object({{"body", "x"}}));
        ASSERT_TRUE(result.has_value()) << status;
        const auto landed = target.requests().back();
        EXPECT_EQ(landed.target, "/landed");
        EXPECT_EQ(landed.header_in_any_case("authorization"), std::nullopt);
        EXPECT_EQ(landed.header("host"), "127.0.0.1:" + std::to_string(target.port()));
        // 307 and 308 repeat the POST with the body as the client serialized it, pretty-printed
        // with a two-space indent. 301, 302 and 303 switch to a GET with no body and no
        // content-type.
        if (status == 307 || status == 308) {
            EXPECT_EQ(landed.method, "POST") << status;
            EXPECT_EQ(landed.body, "{\n  \"body\": \"x\"\n}");
        } else {
            EXPECT_EQ(landed.method, "GET") << status;
            EXPECT_EQ(landed.body, "");
            EXPECT_EQ(landed.header("content-type"), std::nullopt);
        }
    }
    // A redirect to a scheme other than http is not followed and is reported as a transport
    // failure.
    Server elsewhere(test::answer_each(
        [](const test::Request&) { return response(302, "", "location: ftp://127.0.0.1/x\r\n"); }));
    auto refused = api_at(elsewhere.url()).request<Json>("/", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, TRANSPORT);
}

TEST(Redirects, DropCredentialsInTheTarget) {
    Server target(test::answer_each([](const test::Request&) { return response(200, "[]"); }));
    const std::string host = "127.0.0.1:" + std::to_string(target.port());
    std::string location;
    Server server(test::answer_each(
        [&](const test::Request&) { return response(302, "", "location: " + location + "\r\n"); }));
    // The Location carries user info in four forms: full, user only, password only, and
    // scheme-relative. Each must land at /final without the token and without turning that user
    // info into an authorization header.
    for (const std::string& where : {"http://u:p@" + host + "/final", "http://u@" + host + "/final",
                                     "http://:p@" + host + "/final", "//u:p@" + host + "/final"}) {
        location = where;
        auto result = api_at(server.url()).request<People>("/", "secret", std::nullopt);
        ASSERT_TRUE(result.has_value()) << where << ": " << result.error().message;
        const auto landed = target.requests().back();
        EXPECT_EQ(landed.target, "/final");
        EXPECT_EQ(landed.header_in_any_case("authorization"), std::nullopt) << where << "\n" << landed.head;
    }
    // One landed request per Location form shows that none of them was retried or split.
    EXPECT_EQ(target.requests().size(), 4u);
}

TEST(TimeLimit, CoversTheWholeCall) {
    struct Case {
        std::string head; // sent before the server stalls; empty: nothing at all
        std::string message;
        std::uint16_t status;
    };
    // Each case gives what the server sends before it stalls, then the expected message and
    // status. A partial body keeps its status, while an unfinished head counts as a transport
    // failure.
    for (const auto& c : std::vector<Case>{
             {"", TRANSPORT, 0},
             {"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n[[\"1\",", DECODE, 200},
             {"HTTP/1.1 503 Busy\r\ncontent-length: 100\r\n\r\n{\"error\":\"x\"", UNAVAILABLE, 503},
             {"HTTP/1.1 200 OK\r\ncontent-", TRANSPORT, 0}, // the head never ends
         }) {
        Server server([&](test::Connection& connection) {
            if (connection.read_request()) {
                connection.send(c.head);
                connection.wait_closed(); // the client gives up
            }
        });
        // A 300 ms limit for the whole call. It must end the call even while bytes are still
        // expected.
        auto result = api_at(server.url(), 300ms).request<People>("/api/peers", "t", std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message) << c.head;
        EXPECT_EQ(result.error().status, c.status);
    }
}

TEST(TimeLimit, RedirectedHopsShareIt) {
    Server stall([](test::Connection& connection) {
        if (connection.read_request()) {
            connection.wait_closed();
        }
    });
    // The first hop answers at once, then the redirect leads to a server that never answers. The
    // single 300 ms limit must cover both hops, so the stalling server sees just one request.
    Server server(test::answer_each(
        [&](const test::Request&) { return response(302, "", "location: " + stall.url() + "/\r\n"); }));
    auto result = api_at(server.url(), 300ms).request<People>("/api/peers", "t", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, TRANSPORT);
    EXPECT_EQ(stall.requests().size(), 1u);
}

TEST(TimeLimit, SlowHopsAddUp) {
    // Every hop starts, and would end, within the limit; the last one ends past it.
    Server server([](test::Connection& connection) {
        // The path number counts down through /2, /1 and /0, each answered after a 150 ms wait.
        // Three hops take about 450 ms, past the 400 ms limit.
        while (auto request = connection.read_request()) {
            const int n = std::stoi(request->target.substr(1));
            // If wait_closed reports a close within the 150 ms, the handler stops. Otherwise it
            // answers after that delay.
            if (connection.wait_closed(150ms)) {
                return;
            }
            connection.send(n == 0 ? response(200, "[]")
                                   : response(302, "", "location: /" + std::to_string(n - 1) + "\r\n"));
        }
    });
    auto result = api_at(server.url(), 400ms).request<People>("/2", "t", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, TRANSPORT);
    EXPECT_EQ(result.error().status, 0);
    // The time runs out on the last hop, or on the one before when the machine is slow.
    EXPECT_GE(server.requests().size(), 2u);
}

TEST(Pool, CopiesReuseOneConnection) {
    // Builds a list of messages, with ids m0, m1 and so on, until the body passes 2000 bytes. The
    // answer is therefore more than a few bytes, and its end must be read exactly for the
    // connection to be reused.
    const std::string list = [] {
        std::string body = "[";
        for (int i = 0; body.size() < 2000; ++i) {
            body += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) +
                    R"(","sender_id":"1","body":"消息"})";
        }
        return body + "]";
    }();
    Server server(test::answer_each([&](const test::Request&) { return response(200, list); }));
    const Api api = api_at(server.url());
    for (int i = 0; i < 5; ++i) {
        // A fresh copy makes each call. A single connection across all five calls shows that
        // copies share one connection pool.
        const Api copy = api;
        auto messages = copy.request<std::vector<api::Message>>("/api/chats/assistant", "t", std::nullopt);
        ASSERT_TRUE(messages.has_value()) << messages.error().message;
        EXPECT_GT(messages->size(), 10u);
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), 5u);
}

// Holds every answer of a round until all of the round's calls have arrived, so that the round
// needs one connection per call.
class Rounds {
public:
    // calls_ is the number of arrivals that make up one round.
    explicit Rounds(int calls) : calls_(calls) {}

    // Each arrival works out its round from the count seen before it. For example, with 5 calls
    // the sixth arrival is in round 5 / 5 = 1 and waits until seen_ reaches 10. notify_all wakes
    // earlier waiters to check again, and the 20 s bound keeps a missing call from hanging the
    // test.
    void arrive() {
        std::unique_lock lock(mutex_);
        const int round = seen_++ / calls_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return seen_ >= (round + 1) * calls_; });
    }

private:
    const int calls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int seen_ = 0;
};

// Makes `calls` calls to each server at the same time and waits for all of them.
void concurrent_round(const std::vector<Api>& apis, int calls) {
    // One thread per call for each Api. The threads capture api by reference, which stays valid
    // because every thread is joined before the function returns.
    std::vector<std::thread> threads;
    for (const Api& api : apis) {
        for (int i = 0; i < calls; ++i) {
            threads.emplace_back(
                [&api] { EXPECT_TRUE(api.request<People>("/", "t", std::nullopt).has_value()); });
        }
    }
    for (auto& t : threads) {
        t.join();
    }
}

TEST(Pool, KeepsAtMostThreeIdleConnectionsToOneHost) {
    // The server holds every answer until five calls have arrived, so the five concurrent calls
    // need five separate connections.
    Rounds rounds(5);
    Server server(test::answer_each([&](const test::Request&) {
        rounds.arrive();
        return response(200, "[]");
    }));
    const Api api = api_at(server.url());
    concurrent_round({api}, 5);
    EXPECT_EQ(server.connections(), 5);
    concurrent_round({api}, 5);
    EXPECT_EQ(server.connections(), 5 + 2); // three were kept, two had to be opened again
}

TEST(Pool, KeepsAtMostTenIdleConnectionsInAll) {
    // One gate for all four servers: every call of a round has its handle before any is given back.
    Rounds rounds(12);
    std::vector<std::unique_ptr<Server>> servers;
    // This Api is used only for its agent. Each server gets an Api built from its own URL and a
    // copy of that agent, so all four draw on one pool.
    const Api api = api_at("unused");
    std::vector<Api> apis;
    for (int i = 0; i < 4; ++i) {
        auto& server =
            *servers.emplace_back(std::make_unique<Server>(test::answer_each([&](const test::Request&) {
                rounds.arrive();
                return response(200, "[]");
            })));
        apis.push_back(Api{server.url(), api.agent}); // copies of one agent, one per server
    }
    auto total = [&] {
        int sum = 0;
        for (const auto& server : servers) {
            sum += server->connections();
        }
        return sum;
    };
    concurrent_round(apis, 3);
    EXPECT_EQ(total(), 12);
    concurrent_round(apis, 3);
    // The first round opens 12 connections and 10 stay idle afterwards. The second round therefore
    // has to open 2 new ones.
    EXPECT_EQ(total(), 12 + 2); // ten were kept
}

TEST(Proxy, SeesEveryCallUnlessTheHostIsExempt) {
    Server target(
        test::answer_each([](const test::Request&) { return response(200, R"([["t","direct"]])"); }));
    Server proxy(
        test::answer_each([](const test::Request&) { return response(200, R"([["p","proxied"]])"); }));
    Server other(test::answer_each([](const test::Request&) { return response(200, R"([["o","other"]])"); }));
    // Returns the name of the first person in the answer: "direct" from the target, "proxied" from
    // the proxy, "other" from the third server. If the call fails, it returns the error message
    // instead.
    auto name_via = [&](std::map<std::string, std::string> variables) {
        auto result =
            api_at(target.url(), 10s, std::move(variables)).request<People>("/api/peers", "t", std::nullopt);
        return result ? result->at(0).name : result.error().message;
    };
    EXPECT_EQ(name_via({}), "direct");
    EXPECT_EQ(name_via({{"HTTP_PROXY", proxy.url()}}), "proxied");
    // A proxy value with no scheme is still used.
    EXPECT_EQ(name_via({{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}}), "proxied");
    // The first usable variable in order serves http as well.
    EXPECT_EQ(name_via({{"ALL_PROXY", ""},
                        {"all_proxy", "gopher://x"},
                        {"HTTPS_PROXY", proxy.url()},
                        {"HTTP_PROXY", other.url()}}),
              "proxied");
    // all_proxy comes before HTTPS_PROXY in the lookup order, so the third server answers.
    EXPECT_EQ(name_via({{"all_proxy", other.url()}, {"HTTPS_PROXY", proxy.url()}}), "other");
    // NO_PROXY, or no_proxy only when NO_PROXY is unset.
    EXPECT_EQ(name_via({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "example.com,127.0.0.1"}}), "direct");
    EXPECT_EQ(name_via({{"HTTP_PROXY", proxy.url()}, {"no_proxy", "127.0.0.1"}}), "direct");
    // NO_PROXY set to an empty value still overrides no_proxy, so the call goes through the proxy.
    EXPECT_EQ(name_via({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}}),
              "proxied");

    // Every proxied call must use the target's absolute URL as its request target, keep the
    // target's Host and the token, and send only lowercase header names.
    const auto seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    const std::string url = target.url() + "/api/peers";
    for (const auto& r : seen) {
        EXPECT_EQ(r.target, url);
        EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(target.port()));
        EXPECT_EQ(r.header("authorization"), "Bearer t");
        for (const auto& [name, value] : r.headers) {
            EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << r.head;
        }
    }
    // Three calls reach the target directly: the one with no variables and the two exempted by
    // NO_PROXY or no_proxy.
    EXPECT_EQ(target.requests().size(), 3u);
}

TEST(Proxy, NoProxyEntriesMatchAsWritten) {
    Server proxy(
        test::answer_each([](const test::Request&) { return response(200, R"([["p","proxied"]])"); }));
    Server v4(test::answer_each([](const test::Request&) { return response(200, R"([["t","direct"]])"); }));
    Server v6(test::answer_each([](const test::Request&) { return response(200, R"([["t","direct"]])"); }),
              test::Family::ipv6);
    const std::string p4 = std::to_string(v4.port());
    const std::string p6 = std::to_string(v6.port());
    // other is the proxy's port, which the target does not listen on. This shows that an entry
    // with a port matches only when the port is the target's.
    const std::string other = std::to_string(proxy.port());
    struct Case {
        const Server& target;
        std::string no_proxy;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {v6, "[::1]", "direct"},
             {v6, "::1", "direct"},
             {v6, "0:0::1", "direct"},
             {v6, "[::1]:" + p6, "direct"},
             {v6, "[::1]:" + other, "proxied"},
             {v6, "::2", "proxied"},
             {v6, "::/0", "direct"},
             {v4, "127.0.0.1:" + p4, "direct"},
             {v4, "example.com, 127.0.0.1:" + p4, "direct"},
             {v4, "127.0.0.1:" + other, "proxied"},
             {v4, "127.0.0.0/8", "direct"},
             {v4, "127.0.0.0/8:" + other, "proxied"},
             {v4, "128.0.0.0/1", "proxied"},
             {v4, "127.0.0.2", "proxied"},
             {v4, "*", "direct"},
             {v4, "[127.0.0.1]", "direct"},
             {v4, "0.1", "proxied"},
         }) {
        auto result = api_at(c.target.url(), 10s, {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", c.no_proxy}})
                          .request<People>("/api/peers", "t", std::nullopt);
        ASSERT_TRUE(result.has_value()) << c.no_proxy;
        EXPECT_EQ(result->at(0).name, c.expected) << c.target.url() << " with " << c.no_proxy;
    }
}

TEST(Proxy, ItsOwnRefusalOfPlainHttpIsATransportFailure) {
    // Both servers answer 407. Through the proxy, the 407 comes from the proxy itself, so the call
    // fails as a transport error with status 0, and the proxy sees just one request.
    Server origin(test::answer_each([](const test::Request&) {
        return response(407, R"({"error":"origin"})", "proxy-authenticate: Basic realm=x\r\n");
    }));
    Server proxy(test::answer_each([](const test::Request&) {
        return response(407, R"({"error":"proxy"})", "proxy-authenticate: Basic realm=x\r\n");
    }));
    auto proxied = api_at(origin.url(), 10s, {{"HTTP_PROXY", proxy.url()}})
                       .request<People>("/api/peers", "t", std::nullopt);
    ASSERT_FALSE(proxied.has_value());
    EXPECT_EQ(proxied.error().message, TRANSPORT);
    EXPECT_EQ(proxied.error().status, 0);
    EXPECT_EQ(proxy.requests().size(), 1u);
    // Reached directly, the same status is the back end's own answer.
    auto direct = api_at(origin.url(), 10s, {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}})
                      .request<People>("/api/peers", "t", std::nullopt);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message, "origin");
    EXPECT_EQ(direct.error().status, 407);
}

TEST(Proxy, TunnelsHttpsAndAFailingProxyIsATransportFailure) {
    // The proxy refuses with 403, so the tunnel is never opened and nothing is sent to port 9. The
    // CONNECT request names host and port only and carries neither Proxy-Connection nor the bearer
    // token.
    Server proxy(test::answer_each([](const test::Request&) { return response(403, ""); }));
    auto result = api_at("https://127.0.0.1:9", 10s, {{"HTTPS_PROXY", proxy.url()}})
                      .request<People>("/api/peers", "t", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, TRANSPORT);
    EXPECT_EQ(result.error().status, 0);
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, "127.0.0.1:9");
    EXPECT_EQ(seen[0].header("Proxy-Connection"), std::nullopt) << seen[0].head;
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt) << seen[0].head;
}

} // namespace
