// Signing in: the start call, the URL opener (a script first on PATH) and the polling on the virtual
// clock.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "chat/fixture.hpp"

namespace chat_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both the URL the start call returns and the argument the opener is expected to receive.
constexpr const char* google = "https://accounts.google.com/o/oauth2/auth?x=1";

class SignInTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        // A directory per process id, so concurrent test processes use separate openers.
        bin = fs::temp_directory_path() / ("talkmere-opener-" + std::to_string(::getpid()));
        fs::create_directories(bin);
        ::setenv("PATH", bin.c_str(), 1); // nothing but the stand-in opener
        // Default opener succeeds; tests replace it with opener(tail) or delete it.
        opener("exit 0");
    }
    void TearDown() override { fs::remove_all(bin); }

    // The opener records its arguments, then runs `tail` (its exit).
    void opener(const std::string& tail) {
        fs::path script = bin / "xdg-open";
        // Each run appends "$#:$1", the argument count and first argument, so one run with the URL
        // records "1:<url>"; owner_all below makes the script executable.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" << (bin / "opened").string()
                              << "'\n"
                              << tail << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string opened() {
        // A missing file reads as an empty string, which tests use for "never opened".
        std::ifstream in(bin / "opened");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void start_answers(const std::string& url) {
        // The URL is pasted into the JSON unescaped; state and ticket are what the poll must echo
        // back.
        script.json("POST /auth/google", R"({"state":"s1","ticket":"k1","url":")" + url + "\"}");
    }
    void press() {
        update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.sign_in(*window, cx); });
    }
    int polls() {
        int n = 0;
        for (const auto& t : targets()) {
            n += t == "POST /auth/google/poll";
        }
        return n;
    }

    fs::path bin;
};

// A poll answered with null means not signed in yet; the session answer ends polling with token
// "tok".
const std::string pending = test::response(200, "null", "Content-Type: application/json\r\n");
const std::string session = test::response(200, R"({"token":"tok","user":{"id":"me","name":"我"}})",
                                           "Content-Type: application/json\r\n");

TEST_F(SignInTest, OpensThePagePollsAtOnceAndThenEverySecondUntilASession) {
    start_answers(google);
    script.set("POST /auth/google/poll", {pending, pending, session});
    type("上次留下的");
    update([](view::Chat& c, auto&) { c.sync_error = "旧错误"; });
    press();
    // Pressing sign-in empties the composer and clears the old refresh error.
    EXPECT_EQ(composer(), "");
    EXPECT_FALSE(chat().sync_error);
    EXPECT_EQ(opened(), std::string("1:") + google + "\n");
    // The first poll goes out at once, before any clock movement.
    EXPECT_EQ(polls(), 1);
    EXPECT_TRUE(chat().signing_in);
    // 999 ms brings no second poll; the next 1 ms reaches one second and it goes out.
    executor->advance_clock(999ms);
    EXPECT_EQ(polls(), 1);
    executor->advance_clock(1ms);
    EXPECT_EQ(polls(), 2);
    // The third poll gets the session, which stops the polling and signing_in.
    executor->advance_clock(1s);
    EXPECT_EQ(polls(), 3);
    EXPECT_FALSE(chat().signing_in);
    ASSERT_TRUE(chat().session);
    EXPECT_EQ(chat().session->token, "tok");
    EXPECT_EQ(chat().session->user, (api::Person{"me", "我"}));
    auto requests = server.requests();
    EXPECT_EQ(requests[0].body, "{}");
    // The start call sends "{}"; the poll sends the state and ticket from the start answer, with
    // no authorization header.
    EXPECT_EQ(requests[1].body, "{\n  \"state\": \"s1\",\n  \"ticket\": \"k1\"\n}");
    EXPECT_FALSE(requests[1].header("authorization"));
}

// The second press is ignored outright: no redraw and the opener ran only once.
TEST_F(SignInTest, ASecondPressWhileSigningInChangesNothing) {
    start_answers(google);
    script.set("POST /auth/google/poll", {pending});
    press();
    int before = redraws;
    press();
    EXPECT_EQ(redraws, before);
    EXPECT_EQ(opened(), std::string("1:") + google + "\n");
}

TEST_F(SignInTest, OnlyAddressesUnderThePrefixAreOpened) {
    struct Case {
        std::string url;
        bool opens;
    };
    const Case cases[] = {
        {"https://accounts.google.com/", true},
        {"https://accounts.google.com/signin?a=b", true},
        {"HTTPS://accounts.google.com/x", false},
        {"https://Accounts.google.com/x", false},
        {"https://accounts.google.com.evil.example/x", false},
        {"http://accounts.google.com/x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    // The poll answers a session at once, so a case that opens finishes within one press.
    script.set("POST /auth/google/poll", {session});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        // Deleting the log keeps each case's check to its own opener run.
        fs::remove(bin / "opened");
        update([](view::Chat& c, auto&) { c.session.reset(); });
        start_answers(k.url);
        press();
        EXPECT_FALSE(chat().signing_in);
        if (k.opens) {
            EXPECT_EQ(opened(), "1:" + k.url + "\n");
            EXPECT_TRUE(chat().session);
        } else {
            EXPECT_EQ(opened(), "");
            EXPECT_EQ(chat().action_error, "无法打开 Google 登录页面。");
            EXPECT_FALSE(chat().session);
        }
    }
}

TEST_F(SignInTest, AnOpenerThatIsMissingFailsOrIsKilledSendsNoPoll) {
    // A nonzero exit, death by signal and a missing opener all count as failure.
    const std::string tails[] = {"exit 1", "kill -9 $$", ""};
    start_answers(google);
    script.set("POST /auth/google/poll", {session});
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail.empty() ? "missing" : tail);
        if (tail.empty()) {
            fs::remove(bin / "xdg-open");
        } else {
            opener(tail);
        }
        press();
        EXPECT_EQ(chat().action_error, "无法打开 Google 登录页面。");
        EXPECT_FALSE(chat().signing_in);
    }
    // Counted over all three presses: a failed opener is never followed by a poll.
    EXPECT_EQ(polls(), 0);
}

TEST_F(SignInTest, TheDeadlineCountsFromTheOpenersExit) {
    start_answers(google);
    script.set("POST /auth/google/poll", {pending});
    executor->hold_background(true);
    press();
    // 200 s pass while the start call and opener are held, and none of it counts toward the
    // deadline.
    executor->advance_clock(200s); // the start call and the browser take their time
    executor->run_background();
    executor->hold_background(false);
    executor->run_until_parked();
    EXPECT_EQ(polls(), 1);
    // One immediate poll plus one per second for 299 s gives 300.
    executor->advance_clock(299s);
    EXPECT_EQ(polls(), 300);
    EXPECT_TRUE(chat().signing_in);
    // At 300 s after the opener's exit the pass at the deadline sends nothing and ends the sign-in
    // with the timeout text.
    executor->advance_clock(1s); // the pass that begins at the deadline polls no more
    EXPECT_EQ(polls(), 300);
    EXPECT_FALSE(chat().signing_in);
    EXPECT_EQ(chat().action_error, "等待 Google 登录超时，请重试。");
}

TEST_F(SignInTest, AFailingPollEndsTheSignInWithItsText) {
    struct Case {
        std::string answer;
        std::string shown;
    };
    // Cases: a 401's error text is shown; a token without a user and an empty body both fail to
    // parse.
    const Case cases[] = {
        {test::response(401, R"({"error":"登录已失效。"})"), "登录已失效。"},
        {test::response(200, R"({"token":"t"})"), "无法读取服务响应。"},
        {test::response(200, ""), "无法读取服务响应。"},
    };
    start_answers(google);
    for (const Case& k : cases) {
        script.set("POST /auth/google/poll", {k.answer});
        int before = polls();
        press();
        // Each failure ends the sign-in after exactly one poll.
        EXPECT_EQ(polls(), before + 1);
        EXPECT_EQ(chat().action_error, k.shown);
        EXPECT_FALSE(chat().session);
        EXPECT_FALSE(chat().signing_in);
    }
}

TEST_F(SignInTest, AnUnreachableBackEndOpensNothing) {
    ::setenv("TALKMERE_API_URL", "http://127.0.0.1:9", 1);
    release_view();
    handle = ui::open_headless_window(app, {.bounds = ui::Bounds{{0, 0}, {1060, 720}}},
                                      [&](ui::Window& w, ui::App& cx) {
                                          view = cx.new_entity<view::Chat>([&](ui::Context<view::Chat>& vcx) {
                                              return view::Chat::create(w, vcx);
                                          });
                                          return cx.new_entity<widgets::Root>(widgets::Root(*view));
                                      });
    window = app.window(handle);
    press();
    EXPECT_EQ(chat().action_error, "无法连接聊天服务。请检查后端是否已启动。");
    EXPECT_EQ(opened(), "");
}

TEST_F(SignInTest, AViewReleasedMidSignInSendsNoFurtherPoll) {
    start_answers(google);
    script.set("POST /auth/google/poll", {pending});
    press();
    EXPECT_EQ(polls(), 1);
    release_view();
    // Five seconds would give five more polls; none go out once the view is gone.
    executor->advance_clock(5s);
    EXPECT_EQ(polls(), 1);
}

} // namespace
} // namespace chat_test
