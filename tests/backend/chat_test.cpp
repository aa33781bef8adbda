// The back end as the client sees it: every call made with the client's own Api over loopback.

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "server.hpp"
#include "view/room_path.hpp"

namespace {

using api::ApiError;
using api::Json;
using api::Login;
using api::Message;
using api::Person;
using api::Session;
using Messages = std::vector<Message>;
using People = std::vector<Person>;

// The back end's error messages, compared exactly with what the client reports.
const std::string EXPIRED = "登录已过期，请重新登录。";
const std::string BAD_SIGN_IN = "登录请求无效或已失效，请重新登录。";
const std::string DENIED = "Google 登录已被拒绝。";
const std::string BAD_MESSAGE = "消息格式不正确。";
const std::string UNKNOWN_ROOM = "找不到该会话。";
const std::string TOO_LARGE = "请求内容过大。";

// The request path for a room, built by the client's own view::room_path so that ids are encoded
// the same way the app encodes them.
std::string room(std::string_view id) {
    return view::room_path(id);
}

// The poll body carries the state and ticket that the start of this sign-in returned.
Json poll_body(const Login& login) {
    Json body;
    body["state"] = login.state;
    body["ticket"] = login.ticket;
    return body;
}

class BackendChat : public ::testing::Test {
protected:
    // Port 0 lets the server choose its port, which url() then reports. The clock reads elapsed,
    // so time moves only when a test changes it. Users are handed to sign-ins in list order, and
    // the client finds the server through TALKMERE_API_URL alone.
    void start(backend::Approval approval = {}, std::vector<std::string> users = {"Alice", "Bob", "Carol"},
               std::size_t pending_sign_ins = backend::Config{}.pending_sign_ins) {
        backend::Config config;
        config.pending_sign_ins = pending_sign_ins;
        config.port = 0;
        config.approval = approval;
        config.users = std::move(users);
        config.clock = [this] { return std::chrono::steady_clock::time_point(elapsed.load()); };
        server = std::make_unique<backend::Server>(std::move(config));
        ASSERT_TRUE(server->start().has_value());
        client =
            api::Api::create([url = server->url()](const std::string& name) -> std::optional<std::string> {
                if (name == "TALKMERE_API_URL") {
                    return url;
                }
                return std::nullopt;
            });
    }

    // Passing a body, even an empty object, sends the request with that body. No token is sent,
    // since none exists yet.
    std::expected<Login, ApiError> start_sign_in() const {
        return client.request<Login>("/auth/google", std::nullopt, Json::object());
    }

    // An empty optional means the sign-in is still pending, and a Session means it is done.
    std::expected<std::optional<Session>, ApiError> poll(const Json& body) const {
        return client.request<std::optional<Session>>("/auth/google/poll", std::nullopt, body);
    }

    // A whole sign-in of the next name, with sign-ins approved at once.
    Session sign_in() const {
        auto login = start_sign_in();
        EXPECT_TRUE(login.has_value());
        auto session = poll(poll_body(*login));
        EXPECT_TRUE(session.has_value() && session->has_value());
        // On failure this returns an empty Session, so the test goes on after the expectations
        // above record the failure.
        return session.value_or(std::nullopt).value_or(Session{});
    }

    People peers(const Session& session) const {
        // On failure this returns a list holding one made-up person, which no expected contact
        // list equals.
        return client.request<People>("/api/peers", session.token, std::nullopt).value_or(People{{"?", "?"}});
    }

    std::expected<Messages, ApiError> messages(const Session& session, std::string_view id) const {
        return client.request<Messages>(room(id), session.token, std::nullopt);
    }

    // The room's messages, failing the test when the call fails.
    Messages list_of(const Session& session, std::string_view id) const {
        auto list = messages(session, id);
        if (!list) {
            ADD_FAILURE() << "GET " << room(id) << ": " << list.error().status << " " << list.error().message;
            return {};
        }
        return *list;
    }

    std::expected<Json, ApiError> send(const Session& session, std::string_view id,
                                       const std::string& text) const {
        Json body;
        body["body"] = text;
        return client.request<Json>(room(id), session.token, body);
    }

    // The back end's clock, moved on only by the test.
    std::atomic<std::chrono::steady_clock::duration> elapsed{};
    std::unique_ptr<backend::Server> server;
    api::Api client;
};

void expect_error(const auto& result, std::uint16_t status, const std::string& message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, status);
    EXPECT_EQ(result.error().message, message);
}

TEST_F(BackendChat, SignInIsPendingForTheGivenPollsThenGivesASessionOnce) {
    // With this approval, each sign-in answers "pending" to two polls and gives a session on the
    // third.
    start({backend::Approval::Kind::after, 2});
    auto login = start_sign_in();
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->state.empty());
    EXPECT_FALSE(login->ticket.empty());
    EXPECT_TRUE(login->url.starts_with("https://accounts.google.com/")) << login->url;
    EXPECT_NE(login->url.find("state=" + login->state), std::string::npos) << login->url;

    auto other = start_sign_in();
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->state, login->state);
    EXPECT_NE(other->ticket, login->ticket);

    // A wrong ticket is refused and leaves the sign-in as it was.
    Json wrong_ticket = poll_body(*login);
    wrong_ticket["ticket"] = other->ticket;
    // The ticket of another sign-in is refused. The loop below then still sees two pending polls,
    // so the refused poll did not count.
    expect_error(poll(wrong_ticket), 400, BAD_SIGN_IN);

    for (int pending = 0; pending < 2; ++pending) {
        auto answer = poll(poll_body(*login));
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value());
    }
    auto session = poll(poll_body(*login));
    ASSERT_TRUE(session.has_value() && session->has_value());
    EXPECT_GE((*session)->token.size(), 32u);
    EXPECT_EQ((*session)->user, (Person{"u/Alice", "Alice"}));
    // Once a sign-in has given its session, it is used up, and polling it again is refused.
    expect_error(poll(poll_body(*login)), 400, BAD_SIGN_IN);

    // The second sign-in, started before, is the next name.
    poll(poll_body(*other));
    poll(poll_body(*other));
    auto second = poll(poll_body(*other));
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ((*second)->user, (Person{"u/Bob", "Bob"}));
    EXPECT_NE((*second)->token, (*session)->token);
}

TEST_F(BackendChat, DeniedSignInIsA403AndUsedUp) {
    start({backend::Approval::Kind::never, 0});
    auto login = start_sign_in();
    ASSERT_TRUE(login.has_value());
    expect_error(poll(poll_body(*login)), 403, DENIED);
    expect_error(poll(poll_body(*login)), 400, BAD_SIGN_IN);
}

// However many sign-ins start after it, a pending one stays for its lifetime; only then is it forgotten,
// which also makes room for new ones.
TEST_F(BackendChat, SignInsAgeOutInsteadOfBeingPushedOut) {
    // Default approval, one user, and room for 16 pending sign-ins.
    start({}, {"Alice"}, 16);
    auto victim = start_sign_in();
    ASSERT_TRUE(victim.has_value());
    std::vector<Login> others;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        auto login = start_sign_in();
        if (login) {
            others.push_back(*login);
        } else if (refused++ == 0) {
            expect_error(login, 503, "登录请求过多，请稍后再试。");
        }
    }
    // victim and 15 others fill the 16 places, and the remaining 5 are refused with 503. Only the
    // first refusal's message is checked.
    EXPECT_EQ(others.size(), 15u);
    EXPECT_EQ(refused, 5);
    // The victim, started before all the others, still completes.
    auto session = poll(poll_body(*victim));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_TRUE(session->has_value());

    // One second short of the lifetime, others[0] is still valid.
    elapsed = backend::SIGN_IN_LIFETIME - std::chrono::seconds(1);
    session = poll(poll_body(others[0]));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_TRUE(session->has_value());

    // At exactly the lifetime, others[1] has aged out, so a sign-in lasts strictly less than
    // SIGN_IN_LIFETIME.
    elapsed = backend::SIGN_IN_LIFETIME;
    expect_error(poll(poll_body(others[1])), 400, BAD_SIGN_IN);
    EXPECT_TRUE(start_sign_in().has_value());
}

TEST_F(BackendChat, MalformedPollsAre400) {
    start();
    // Each body lacks a string state or a string ticket, or is not an object at all.
    for (const auto& body :
         {Json::object(), Json::array(), Json{{"state", "x"}}, Json{{"state", 1}, {"ticket", "x"}},
          Json{{"state", "x"}, {"ticket", nullptr}}}) {
        SCOPED_TRACE(body.dump());
        expect_error(poll(body), 400, BAD_SIGN_IN);
    }
}

TEST_F(BackendChat, ContactsAreTheOtherSignedInUsersInSignInOrder) {
    start();
    // Alice is the first signed in, so she has no contacts yet.
    auto alice = sign_in();
    EXPECT_EQ(peers(alice), People{});
    auto bob = sign_in();
    auto carol = sign_in();
    EXPECT_EQ(peers(alice), (People{{"u/Bob", "Bob"}, {"u/Carol", "Carol"}}));
    EXPECT_EQ(peers(bob), (People{{"u/Alice", "Alice"}, {"u/Carol", "Carol"}}));
    EXPECT_EQ(peers(carol), (People{{"u/Alice", "Alice"}, {"u/Bob", "Bob"}}));

    // The list starts again: the fourth sign-in is Alice once more, with a token of her own.
    auto alice_again = sign_in();
    EXPECT_EQ(alice_again.user, alice.user);
    EXPECT_NE(alice_again.token, alice.token);
    // Both of Alice's sessions see the same contacts. Bob still has two, so a second session does
    // not list Alice twice.
    EXPECT_EQ(peers(alice_again), peers(alice));
    EXPECT_EQ(peers(bob).size(), 2u);
}

TEST_F(BackendChat, DirectChatIsOneListForBothSides) {
    start();
    auto alice = sign_in();
    auto bob = sign_in();
    auto carol = sign_in();

    // A send answers with the stored message: its id, the sender's id and the body as sent.
    auto first = send(alice, bob.user.id, "你好，Bob");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->at("sender_id"), "u/Alice");
    EXPECT_EQ(first->at("body"), "你好，Bob");
    // The body is stored as sent, with its leading spaces and newline kept.
    ASSERT_TRUE(send(bob, alice.user.id, "  hi\n").has_value());
    ASSERT_TRUE(send(alice, bob.user.id, "再见").has_value());

    auto seen_by_alice = messages(alice, bob.user.id);
    auto seen_by_bob = messages(bob, alice.user.id);
    ASSERT_TRUE(seen_by_alice.has_value());
    ASSERT_EQ(seen_by_alice->size(), 3u);
    EXPECT_EQ(*seen_by_alice, *seen_by_bob);
    const auto& list = *seen_by_alice;
    EXPECT_EQ(list[0], (Message{first->at("id"), "u/Alice", "你好，Bob"}));
    EXPECT_EQ(list[1].sender_id, "u/Bob");
    EXPECT_EQ(list[1].body, "  hi\n");
    EXPECT_EQ(list[2].body, "再见");
    // All three ids are different.
    EXPECT_EQ((std::set<std::string>{list[0].id, list[1].id, list[2].id}).size(), 3u);

    // Ids stay what they were, and other pairs have rooms of their own.
    EXPECT_EQ(list_of(bob, alice.user.id), *seen_by_alice);
    EXPECT_EQ(list_of(carol, alice.user.id), Messages{});
    EXPECT_EQ(list_of(carol, bob.user.id), Messages{});
}

TEST_F(BackendChat, AssistantAnswersInTheCallersOwnRoom) {
    start();
    auto alice = sign_in();
    auto bob = sign_in();
    EXPECT_EQ(list_of(alice, "assistant"), Messages{});

    auto sent = send(alice, "assistant", "今天天气如何？");
    ASSERT_TRUE(sent.has_value());
    auto list = messages(alice, "assistant");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], (Message{sent->at("id"), "u/Alice", "今天天气如何？"}));
    EXPECT_EQ((*list)[1].sender_id, "assistant");
    // The assistant's reply quotes the body inside a fixed frame.
    EXPECT_EQ((*list)[1].body, "已收到：「今天天气如何？」");
    EXPECT_NE((*list)[1].id, (*list)[0].id);

    EXPECT_EQ(list_of(bob, "assistant"), Messages{});
}

TEST_F(BackendChat, EveryApiCallNeedsAValidToken) {
    start();
    auto alice = sign_in();
    auto bob = sign_in();
    sign_in();                    // Carol
    auto alice_again = sign_in(); // Alice, a second session
    // Keeps the token that the logout below ends.
    auto logged_out = alice.token;
    auto out = client.request<Json>("/api/logout", alice.token, Json::object());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, Json::object());

    // The tokens tried are none, an empty one, the logged-out one, a made-up one, and a valid
    // token with a character added. Each call gets 401, even to the unknown path /api/elsewhere,
    // so the token is checked before the path.
    for (const std::optional<std::string>& token :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{logged_out}, std::optional<std::string>{"made-up"},
          std::optional<std::string>{bob.token + "x"}}) {
        SCOPED_TRACE(token.value_or("(none)"));
        expect_error(client.request<People>("/api/peers", token, std::nullopt), 401, EXPIRED);
        expect_error(client.request<Messages>(room("assistant"), token, std::nullopt), 401, EXPIRED);
        expect_error(client.request<Messages>(room(bob.user.id), token, std::nullopt), 401, EXPIRED);
        expect_error(client.request<Json>(room("assistant"), token, Json{{"body", "x"}}), 401, EXPIRED);
        expect_error(client.request<Json>("/api/logout", token, Json::object()), 401, EXPIRED);
        expect_error(client.request<Json>("/api/elsewhere", token, std::nullopt), 401, EXPIRED);
    }
    // Signing out ends only that session.
    EXPECT_EQ(peers(alice_again).size(), 2u);
    EXPECT_EQ(peers(bob).size(), 2u);
}

TEST_F(BackendChat, BadRoomsAndBodiesAreRefused) {
    start();
    auto alice = sign_in();
    auto bob = sign_in();
    expect_error(messages(alice, "u/Nobody"), 404, UNKNOWN_ROOM);
    expect_error(send(alice, "u/Nobody", "hi"), 404, UNKNOWN_ROOM);
    // A bare name without the "u/" prefix is not a user id.
    expect_error(messages(alice, "Bob"), 404, UNKNOWN_ROOM);

    // A message body must be an object whose "body" field is a string.
    for (const auto& body : {Json::object(), Json::array(), Json{{"body", 1}}, Json{{"body", nullptr}},
                             Json{{"text", "hi"}}, Json{{"body", Json::array({"hi"})}}}) {
        SCOPED_TRACE(body.dump());
        expect_error(client.request<Json>(room(bob.user.id), alice.token, body), 400, BAD_MESSAGE);
    }

    // A text of MAX_BODY_BYTES characters takes more than that once wrapped in JSON, so it gets
    // 413 and nothing is stored.
    expect_error(send(alice, bob.user.id, std::string(backend::MAX_BODY_BYTES, 'a')), 413, TOO_LARGE);
    EXPECT_EQ(list_of(alice, bob.user.id), Messages{});
}

// Each send to the assistant stores the body twice, mine and the echo; the room drops its oldest
// messages so that the client can still read it, counting what each body takes once escaped.
TEST_F(BackendChat, RoomsStayWithinTheClientsAnswerLimit) {
    start();
    auto alice = sign_in();
    // Plain bodies and bodies whose every byte is escaped, six times 2 MB in all.
    const std::string bodies[] = {std::string(1'000'000, 'a'), std::string(170'000, '\x01')};
    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        // The index prefix makes each body different, so the kept messages can be matched to their
        // sends.
        auto message = send(alice, "assistant", std::to_string(i) + bodies[i % 2]);
        ASSERT_TRUE(message.has_value()) << message.error().message;
        sent.push_back(message->at("id"));
    }
    auto list = messages(alice, "assistant");
    ASSERT_TRUE(list.has_value()) << list.error().message;
    // The oldest went first: what is left is the newest sends, each with its echo.
    ASSERT_LT(list->size(), 2 * sent.size());
    ASSERT_EQ(list->size() % 2, 0u);
    auto kept = list->size() / 2;
    for (std::size_t i = 0; i < kept; ++i) {
        // The kept sends are the newest ones. For example, keeping 3 of 6 leaves sends 3, 4 and 5
        // in that order.
        auto index = sent.size() - kept + i;
        auto body = std::to_string(index) + bodies[index % 2];
        EXPECT_EQ(list->at(2 * i), (Message{sent[index], "u/Alice", body}));
        EXPECT_EQ(list->at(2 * i + 1).body, "已收到：「" + body + "」");
    }
}

// Ids holding slashes, spaces, reserved and non-ASCII characters reach the right room when encoded;
// a person named "assistant" is a person, not the assistant's room.
TEST_F(BackendChat, RoomIdsArePercentEncodedSegments) {
    // Names with a space, a slash and reserved characters, plus a person named "assistant", are
    // taken by three sign-ins in this order.
    start({}, {"李 雷", "x/y?z#%&+", "assistant"});
    auto li = sign_in();
    auto odd = sign_in();
    auto named_assistant = sign_in();
    EXPECT_EQ(named_assistant.user, (Person{"u/assistant", "assistant"}));

    ASSERT_TRUE(send(li, odd.user.id, "一").has_value());
    ASSERT_TRUE(send(odd, li.user.id, "二").has_value());
    ASSERT_TRUE(send(named_assistant, li.user.id, "三").has_value());
    auto seen_by_odd = messages(odd, li.user.id);
    ASSERT_TRUE(seen_by_odd.has_value());
    ASSERT_EQ(seen_by_odd->size(), 2u);
    EXPECT_EQ((*seen_by_odd)[0].body, "一");
    EXPECT_EQ((*seen_by_odd)[1].body, "二");
    EXPECT_EQ(list_of(li, odd.user.id), *seen_by_odd);

    auto with_person = messages(li, named_assistant.user.id);
    ASSERT_TRUE(with_person.has_value());
    ASSERT_EQ(with_person->size(), 1u);
    EXPECT_EQ((*with_person)[0].sender_id, "u/assistant");
    // The message from the person named "assistant" went to the pair's room, so li's own assistant
    // room stays empty.
    EXPECT_EQ(list_of(li, "assistant"), Messages{});
}

} // namespace
