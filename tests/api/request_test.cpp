/*
 * Exercises Api::create and Api::request against the loopback test server, checking both the
 * results callers get and the exact bytes the client writes. Each test starts a Server whose
 * handler either answers every request through answer_each or writes raw bytes. It then calls
 * request<T> with a path, an optional bearer token and an optional JSON body, and compares the
 * value or the ApiError's message and status. Messages are compared with the fixture constants
 * DECODE, UNAVAILABLE and TRANSPORT, and status 0 marks failures where no HTTP answer was read.
 * The server's recorded requests let the Wire tests inspect method, target, headers and body.
 */
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/build_settings.hpp"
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

TEST(ApiCreate, TakesTheBaseUrlFromTheEnvironment) {
    // The expected fallback follows the build setting: an empty DEFAULT_BASE_URL means
    // FALLBACK_BASE_URL is used instead.
    const std::string fallback = api::DEFAULT_BASE_URL.empty() ? std::string(api::FALLBACK_BASE_URL)
                                                               : std::string(api::DEFAULT_BASE_URL);
    EXPECT_EQ(api::FALLBACK_BASE_URL, "http://127.0.0.1:8787");
    struct Case {
        std::optional<std::string> variable;
        std::string base;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, fallback},
             {"\xff\xfe", fallback}, // not Unicode: counts as unset
             {"", ""},
             {"http://h:1///", "http://h:1"},
             {"http://h/prefix/", "http://h/prefix"},
             {"http://h/ ", "http://h/ "},
             {"http://h/ /", "http://h/ "},
         }) {
        std::map<std::string, std::string> variables;
        if (c.variable) {
            variables["TALKMERE_API_URL"] = *c.variable;
        }
        // The streamed text names the failing row, printing (unset) for the nullopt case.
        EXPECT_EQ(Api::create(environment(variables)).base, c.base) << c.variable.value_or("(unset)");
    }
}

TEST(ApiCreate, TheProgramsEntryReadsTheProcessEnvironment) {
    // Create with no argument reads the real process environment, so the test sets the variable
    // and removes it again itself. The two trailing slashes after /base are stripped just as in
    // the table above.
    ASSERT_EQ(setenv("TALKMERE_API_URL", "http://127.0.0.1:9/base//", 1), 0);
    EXPECT_EQ(Api::create().base, "http://127.0.0.1:9/base");
    ASSERT_EQ(unsetenv("TALKMERE_API_URL"), 0);
    EXPECT_EQ(Api::create().base, api::DEFAULT_BASE_URL.empty() ? std::string(api::FALLBACK_BASE_URL)
                                                                : std::string(api::DEFAULT_BASE_URL));
}

// A copy must carry an equal agent and base, field by field.
TEST(ApiCreate, CopiesShareTheAgent) {
    const Api api = Api::create(environment({}));
    const Api copy = api;
    EXPECT_EQ(copy.agent, api.agent);
    EXPECT_EQ(copy.base, api.base);
}

// The base has a prefix followed by three slashes, and the server answers only /prefix/api/peers.
// The call therefore succeeds only if the slashes are stripped and the path is appended directly.
TEST(Request, PathsFollowTheBaseAndAnswersAreRead) {
    Server server(test::answer_each([](const test::Request& r) {
        if (r.target == "/prefix/api/peers") {
            // The array mixes an object form and a two-element array form of a person, and both
            // must decode to Person values.
            return response(200, R"([{"id":"1","name":"Ann"},["2","Bo"]])");
        }
        return response(404, R"({"error":"no such path"})");
    }));
    const Api api = api_at(server.url() + "/prefix///");
    auto people = api.request<People>("/api/peers", "tok", std::nullopt);
    ASSERT_TRUE(people.has_value()) << people.error().message;
    EXPECT_EQ(*people, (People{{"1", "Ann"}, {"2", "Bo"}}));
    // A 404 whose body is an object with a string error field becomes an error carrying that text
    // and the HTTP status.
    auto missing = api.request<People>("/elsewhere", "tok", std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "no such path");
    EXPECT_EQ(missing.error().status, 404);
}

// One answer per row: what the server sends, and the error the call must give (or none).
struct AnswerCase {
    std::string name;
    std::string answer;
    std::optional<std::string> message; // nothing: the call succeeds
    // Expected status of the error; 0 where no HTTP answer could be read.
    std::uint16_t status = 0;
};

// Lets gtest print a failing row by its name instead of dumping the raw answer bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerHandling : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerHandling, GivesTheRightError) {
    const auto& c = GetParam();
    // The handler writes the row's bytes verbatim instead of using answer_each. That way malformed
    // heads and bodies shorter than their content-length reach the client unchanged, and returning
    // from the handler closes the connection.
    Server server([&](test::Connection& connection) {
        if (connection.read_request()) {
            connection.send(c.answer); // and close: a cut-off body ends here
        }
    });
    auto result = api_at(server.url()).request<People>("/api/peers", "tok", std::nullopt);
    if (!c.message) {
        EXPECT_TRUE(result.has_value()) << result.error().message;
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, *c.message);
    EXPECT_EQ(result.error().status, c.status);
}

const std::string person_list = R"([{"id":"1","name":"Ann"}])";

// Rows fall into groups. Some 2xx answers must decode whatever their content type, chunked
// framing, trailing newline or a 100 Continue sent first. Other 2xx answers must fail with DECODE,
// among them an empty 204, a second JSON value and a body cut short. Non-2xx answers yield their
// error text only when the body is a top-level object with a string error; otherwise they yield
// UNAVAILABLE. Heads the client cannot parse, or no answer at all, give TRANSPORT with status 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerHandling,
    testing::Values(
        AnswerCase{"ok", response(200, person_list), std::nullopt},
        AnswerCase{"ok_chunked",
                   "HTTP/1.1 200 OK\r\ntransfer-encoding: "
                   "chunked\r\n\r\n5\r\n[{\"id\r\n14\r\n\":\"1\",\"name\":\"Ann\"}]\r\n0\r\n\r\n",
                   std::nullopt},
        AnswerCase{"ok_other_content_type",
                   response(201, person_list, "content-type: text/html; charset=latin1\r\n"), std::nullopt},
        AnswerCase{"ok_line_feed_after", response(200, person_list + "\n"), std::nullopt},
        AnswerCase{"empty_2xx", response(204, ""), DECODE, 204},
        AnswerCase{"not_json", response(200, "<html></html>"), DECODE, 200},
        AnswerCase{"not_utf8", response(200, "[[\"1\",\"\xff\"]]"), DECODE, 200},
        AnswerCase{"other_shape", response(200, R"({"people":[]})"), DECODE, 200},
        AnswerCase{"second_value", response(200, person_list + " []"), DECODE, 200},
        AnswerCase{"cut_off_2xx", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n[{\"id\"", DECODE, 200},
        AnswerCase{"error_text", response(401, R"({"error":"请重新登录"})"), "请重新登录", 401},
        AnswerCase{"empty_error_text", response(500, R"({"error":""})"), "", 500},
        AnswerCase{"error_number", response(500, R"({"error":5})"), UNAVAILABLE, 500},
        AnswerCase{"error_nested", response(502, R"({"x":{"error":"deep"}})"), UNAVAILABLE, 502},
        AnswerCase{"error_array", response(400, R"(["error"])"), UNAVAILABLE, 400},
        AnswerCase{"error_html", response(503, "<h1>down</h1>"), UNAVAILABLE, 503},
        AnswerCase{"error_empty", response(404, ""), UNAVAILABLE, 404},
        AnswerCase{"error_cut_off", "HTTP/1.1 500 X\r\ncontent-length: 50\r\n\r\n{\"error\":\"x\"}",
                   UNAVAILABLE, 500},
        AnswerCase{"redirect_without_location", response(302, R"({"error":"moved"})"), "moved", 302},
        AnswerCase{"status_1xx_first", "HTTP/1.1 100 Continue\r\n\r\n" + response(200, person_list),
                   std::nullopt},
        AnswerCase{"malformed_head", "HTTP/1.1 2OO OK\r\n\r\n[]", TRANSPORT, 0},
        AnswerCase{"garbage_head", "hello\r\n\r\n[]", TRANSPORT, 0},
        AnswerCase{"no_answer", "", TRANSPORT, 0}),
    [](const auto& info) { return info.param.name; });

// Every case must fail as TRANSPORT with status 0, and the connection count checked below shows
// that none reached the server.
TEST(Request, UnusableUrlsAndTokensFailBeforeAnythingIsSent) {
    Server server(test::answer_each([](const test::Request&) { return response(200, "[]"); }));
    const std::string port = std::to_string(server.port());
    // The bases lack a scheme, use a scheme other than http, have no host, end in a space, or
    // contain non-ASCII bytes in the path.
    for (const std::string& base : std::vector<std::string>{
             "", "127.0.0.1:" + port, "ftp://127.0.0.1:" + port, "http://", "http://127.0.0.1:" + port + " ",
             "http://127.0.0.1:" + port + "/\xc3\xa9"}) {
        auto result = api_at(base).request<People>("/api/peers", std::nullopt, std::nullopt);
        ASSERT_FALSE(result.has_value()) << base;
        EXPECT_EQ(result.error().message, TRANSPORT) << base;
        EXPECT_EQ(result.error().status, 0);
    }
    // A NUL in the path would cut the URL short.
    for (const std::string& path : std::vector<std::string>{std::string("/o\0k", 4), std::string("\0", 1)}) {
        auto result = api_at(server.url()).request<People>(path, "t", std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, TRANSPORT);
        EXPECT_EQ(result.error().status, 0);
    }
    // Tokens containing a line feed, carriage return, NUL or DEL byte must be refused rather than
    // written into the authorization header.
    for (const std::string& token :
         std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"}) {
        auto result = api_at(server.url()).request<People>("/api/peers", token, std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, TRANSPORT);
        EXPECT_EQ(result.error().status, 0);
    }
    // A body text that is not UTF-8 cannot be written as JSON.
    auto unwritable =
        api_at(server.url()).request<Json>("/api/chats/x", "t", Json::object({{"body", "\xff"}}));
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().message, TRANSPORT);
    // Every refusal above happens before connecting, so the count is still zero. The tab case
    // after this check is the only call here that connects.
    EXPECT_EQ(server.connections(), 0);
    // A tab may stand in a header value.
    EXPECT_TRUE(api_at(server.url()).request<People>("/api/peers", "a\tb", std::nullopt).has_value());
}

// The first base points at a port whose server was destroyed at the end of the inner block, so
// nothing listens there and the connection is refused.
TEST(Request, RefusedConnectionsAndUnknownHostsAreTransportFailures) {
    std::string url;
    {
        Server gone([](test::Connection&) {});
        url = gone.url();
    }
    // A name under .invalid never resolves; should a resolver stall instead, the short limit ends it
    // with the same outcome.
    for (const std::string& base : {url, std::string("http://talkmere.invalid")}) {
        // The three-second limit passed to api_at bounds each attempt, so a stalled resolver ends
        // the call with the same TRANSPORT outcome.
        auto result =
            api_at(base, std::chrono::seconds(3)).request<People>("/api/peers", std::nullopt, std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, TRANSPORT) << base;
        EXPECT_EQ(result.error().status, 0);
    }
}

// The sorted header names must be exactly these five, so any extra header the client adds fails
// the test; the raw head is printed when it does.
TEST(Wire, GetCarriesExactlyTheHeaderSetAndNoBody) {
    Server server(test::answer_each([](const test::Request&) { return response(200, "[]"); }));
    ASSERT_TRUE(api_at(server.url()).request<People>("/api/peers", "secret", std::nullopt).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/peers");
    EXPECT_EQ(r.version, "HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"accept", "accept-encoding", "authorization", "host", "user-agent"}))
        << r.head;
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.header("authorization"), "Bearer secret");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("accept-encoding"), "gzip");
    // Only the curl/ prefix of the user agent is checked.
    EXPECT_TRUE(r.header("user-agent").value_or("").starts_with("curl/")) << r.head;
    EXPECT_TRUE(r.body.empty());
}

// Dot segments and encoded dots must reach the server exactly as written after the /base prefix,
// not normalised.
TEST(Wire, PathsGoOutAsWritten) {
    Server server(test::answer_each([](const test::Request&) { return response(200, "[]"); }));
    const Api api = api_at(server.url() + "/base");
    const std::vector<std::string> paths{"/api/chats/.", "/api/chats/..", "/api/chats/../../x", "/a/./b/../c",
                                         "/api/chats/%2E%2E"};
    for (const auto& path : paths) {
        // The server's "[]" answer decodes as an empty message list, so every call succeeds.
        auto result = api.request<std::vector<api::Message>>(path, "t", std::nullopt);
        EXPECT_TRUE(result.has_value()) << path;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/base" + paths[i]);
    }
}

TEST(Wire, PostBodyIsIndentedJsonWithOnlyTheRequiredEscapes) {
    Server server(test::answer_each([](const test::Request&) { return response(200, "{}"); }));
    const Api api = api_at(server.url());
    Json body = Json::object();
    body["body"] = "q\"b\\s/ \b\f\n\r\t\x01\x1f\x7f é中😀";
    body["list"] = Json::array({1, Json::object(), Json::array(), Json::object({{"k", nullptr}})});
    // With no token the authorization header must be absent, unlike the empty-string token on the
    // next call.
    ASSERT_TRUE(api.request<Json>("/api/chats/x", std::nullopt, body).has_value());
    ASSERT_TRUE(api.request<Json>("/api/logout", "", Json::object()).has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string expected = "{\n"
                                 "  \"body\": \"q\\\"b\\\\s/ \\b\\f\\n\\r\\t\\u0001\\u001f\x7f é中😀\",\n"
                                 "  \"list\": [\n"
                                 "    1,\n"
                                 "    {},\n"
                                 "    [],\n"
                                 "    {\n"
                                 "      \"k\": null\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
    // The content-length counts bytes of the expected text, multi-byte characters included.
    EXPECT_EQ(requests[0].header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("transfer-encoding"), std::nullopt);
    // header() compares names exactly, so this checks only the "Expect" spelling; the large-body
    // test checks both spellings.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    // An empty token still gives the header, and an empty object is the two bytes "{}".
    EXPECT_EQ(requests[1].header("authorization"), "Bearer ");
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_EQ(requests[1].header("content-length"), "2");
}

TEST(Wire, LargePostIsNotHeldBackForContinue) {
    Server server(test::answer_each([](const test::Request&) { return response(200, "null"); }));
    Json body = Json::object();
    // 2 << 20 is 2,097,152 bytes, enough that the client sends a large body, which must still go
    // out at once.
    body["body"] = std::string(2 << 20, 'a');
    auto result = api_at(server.url()).request<Json>("/api/chats/x", "t", body);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    // The body's length must equal the same object dumped with two-space indentation, so the whole
    // body arrived.
    EXPECT_EQ(requests[0].body.size(), body.dump(2).size());
}

// A Json answer accepts any single JSON value, including 1e400 and nesting 1000 deep. The second
// loop lists bodies that must be refused as DECODE with status 200: empty or blank bodies, syntax
// errors, bytes before null, two values, and a string that is not UTF-8.
TEST(AnyJson, AcceptsEveryValueButNotAnEmptyOrBrokenBody) {
    std::string answer;
    // answer is captured by reference, so each loop pass changes what the server sends for the
    // next call.
    Server server(test::answer_each([&](const test::Request&) { return answer; }));
    const Api api = api_at(server.url());
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    for (const std::string body :
         {"null", "1", "\"x\"", "{\"a\":[true,false]}", "[]", "1e400", deep.c_str()}) {
        answer = response(200, body);
        auto result = api.request<Json>("/api/logout", "t", Json::object());
        EXPECT_TRUE(result.has_value()) << body.substr(0, 20);
    }
    for (const std::string body : {"", " ", "{", "[1,]", "\xef\xbb\xbfnull", "nul", "1 2", "\"\xff\""}) {
        answer = response(200, body);
        auto result = api.request<Json>("/api/logout", "t", Json::object());
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_EQ(result.error().message, DECODE);
        EXPECT_EQ(result.error().status, 200);
    }
}

// Runs request<T> on /x and reduces the outcome to its error, or nullopt on success, so cases with
// different answer types share one function-pointer type.
template <typename T>
std::optional<api::ApiError> failure_of(const Api& api) {
    auto result = api.request<T>("/x", "t", std::nullopt);
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

// A value nested 100,000 deep inside an object, for every answer type: records skip it under a key
// they do not name, a generic value refuses it, and no reading may crash.
TEST(DeepNesting, InsideAnObjectNeverCrashes) {
    // Nesting 100,000 deep, checked with both arrays and objects.
    constexpr std::size_t depth = 100'000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(depth, '}');
    struct Case {
        std::string name;
        std::optional<api::ApiError> (*call)(const Api&);
        std::string before; // the body is before + the deep value + after
        std::string after;
        bool readable;
    };
    // Readable cases bury the deep value under a key x that the record type does not read, and
    // expect success. The others place it where a generic value or the id field must be read, and
    // expect DECODE with status 200.
    const std::vector<Case> cases{
        {"people", failure_of<People>, R"([{"x":)", R"(,"id":"1","name":"Ann"}])", true},
        {"messages", failure_of<std::vector<api::Message>>, R"([{"id":"m","x":)",
         R"(,"sender_id":"1","body":"b"}])", true},
        {"session", failure_of<std::optional<api::Session>>, R"({"token":"t","x":)",
         R"(,"user":["1","Ann"]})", true},
        {"login", failure_of<api::Login>, R"({"state":"s","ticket":"k","url":"u","x":)", "}", true},
        {"json", failure_of<Json>, R"({"a":)", R"(,"b":1})", false},
        {"json_array", failure_of<Json>, R"([1,)", "]", false},
        {"field", failure_of<People>, R"([{"id":)", R"(,"name":"Ann"}])", false},
    };
    std::string answer;
    Server server(test::answer_each([&](const test::Request&) { return answer; }));
    const Api api = api_at(server.url());
    for (const auto& c : cases) {
        for (const std::string& deep : {arrays, objects}) {
            answer = response(200, c.before + deep + c.after);
            const auto error = c.call(api);
            if (c.readable) {
                EXPECT_EQ(error, std::nullopt) << c.name << ": " << error->message;
            } else {
                ASSERT_TRUE(error.has_value()) << c.name;
                EXPECT_EQ(error->message, DECODE) << c.name;
                EXPECT_EQ(error->status, 200);
            }
        }
    }
    // An error answer is read as a generic value too: its text is not taken from beyond the depth.
    answer = response(500, R"({"error":"deep","a":)" + arrays + "}");
    // The 500 answer must give UNAVAILABLE rather than "deep", because the body as a whole cannot
    // be read.
    auto error = failure_of<People>(api);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, UNAVAILABLE);
    EXPECT_EQ(error->status, 500);
}

// A null body, even with whitespace around it, decodes as an empty optional session; the same body
// for a people list is a DECODE error.
TEST(Session, NullIsPendingOnlyForTheSessionAnswer) {
    Server server(test::answer_each([](const test::Request&) { return response(200, " null\n"); }));
    const Api api = api_at(server.url());
    auto session =
        api.request<std::optional<api::Session>>("/auth/google/poll", std::nullopt, Json::object());
    ASSERT_TRUE(session.has_value());
    EXPECT_FALSE(session->has_value());
    auto people = api.request<People>("/api/peers", "t", std::nullopt);
    ASSERT_FALSE(people.has_value());
    EXPECT_EQ(people.error().message, DECODE);
    EXPECT_EQ(people.error().status, 200);
}

} // namespace
