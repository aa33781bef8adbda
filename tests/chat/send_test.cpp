// Sending and signing out.

#include "chat/fixture.hpp"

namespace chat_test {
namespace {

using view::Page;

class SendTest : public ChatTest {
public:
    // Every test starts signed in with token "t"; the assistant room and the contact room "bob"
    // both have scripted answers, so sends there succeed.
    void SetUp() override {
        ChatTest::SetUp();
        sign_in_as("t");
        script.json("POST /api/chats/assistant", R"({"id":"9"})");
        script.json("POST /api/chats/bob", "{}");
    }
    void send() {
        // Runs send inside update, so unless background work is held the request and its result
        // are handled before this returns.
        update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.send(*window, cx); });
    }
    void change(Page page, std::optional<std::string> contact) {
        update(
            [&](view::Chat& c, ui::Context<view::Chat>& cx) { c.change_room(page, contact, *window, cx); });
    }
    // Only POSTs, each as target and body joined by one space, in server order.
    std::vector<std::string> posts() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.method == "POST") {
                out.push_back(r.target + " " + r.body);
            }
        }
        return out;
    }
};

TEST_F(SendTest, BlankTextsAreRefusedSilentlyAndOthersSentUntrimmed) {
    // Blank means nothing but whitespace, including U+3000, U+00A0 and U+2028: such texts start no
    // send and cause no redraw.
    const std::string refused[] = {"", " ", "\t\t", "\n", "\r\n", "　", " \u3000\n\t\u00A0\u2028"};
    for (const std::string& text : refused) {
        type(text);
        int before = redraws;
        send();
        EXPECT_EQ(redraws, before);
        EXPECT_FALSE(chat().sending);
    }
    EXPECT_TRUE(posts().empty());
    // U+200B does not count as whitespace and is sent; text is sent as typed, spaces and trailing
    // newline kept, in a two-space indented JSON body with the newline escaped as \n.
    for (const std::string text : {"\u200B", "  前后有空格\n"}) {
        type(text);
        send();
        EXPECT_FALSE(chat().sending);
        EXPECT_EQ(composer(), "");
    }
    EXPECT_EQ(posts(),
              (std::vector<std::string>{"/api/chats/assistant {\n  \"body\": \"\u200B\"\n}",
                                        "/api/chats/assistant {\n  \"body\": \"  前后有空格\\n\"\n}"}));
    // The request carries the session token as a Bearer authorization header.
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer t");
}

TEST_F(SendTest, NoSessionOrNoRoomSendsNothing) {
    // First the People page with no contact selected, which gives no room; then the assistant room
    // but no session; neither sends.
    type("你好");
    change(Page::People, std::nullopt);
    type("你好");
    send();
    update([](view::Chat& c, auto&) {
        c.page = Page::Assistant;
        c.session.reset();
    });
    send();
    EXPECT_TRUE(posts().empty());
}

TEST_F(SendTest, OneSendInFlightAtATimeInAnyRoom) {
    type("一");
    update([](view::Chat& c, auto&) {
        c.action_error = "旧的";
        c.sync_error = "刷新的";
    });
    // Holding background work keeps the first request pending, so the following sends meet a send
    // in flight.
    executor->hold_background(true);
    send();
    EXPECT_TRUE(chat().sending);
    // Starting a send clears the action error but leaves the refresh error.
    EXPECT_FALSE(chat().action_error);
    EXPECT_EQ(chat().sync_error, "刷新的");
    send();
    change(Page::People, "bob");
    type("二");
    send();
    // The second send in the same room and the third in another room were both refused, leaving
    // exactly one queued request.
    EXPECT_EQ(executor->pending_background(), 1u);
    executor->hold_background(false);
    executor->run_until_parked();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_FALSE(chat().sending);
    EXPECT_EQ(composer(), "二"); // another room's composer is never touched
}

TEST_F(SendTest, ASuccessClearsTheComposerOrTheSentRoomsDraft) {
    struct Case {
        const char* name;
        std::function<void(SendTest&)> meanwhile;
        std::string composer;
        std::optional<std::string> assistant_draft;
    };
    // Cases: on success the sent text is removed where it still sits unchanged, from the composer
    // if the sent room is showing, otherwise from that room's saved draft; text changed since the
    // send stays.
    const Case cases[] = {
        {"same room", [](SendTest&) {}, "", std::nullopt},
        {"typed more", [](SendTest& t) { t.type("你好呀"); }, "你好呀", std::nullopt},
        {"moved away", [](SendTest& t) { t.change(Page::People, "bob"); }, "", std::nullopt},
        {"moved away and back",
         [](SendTest& t) {
             t.change(Page::People, "bob");
             // Coming back restores the saved draft into the composer; the success then empties
             // the composer, and the saved entry "你好" remains, as this case expects.
             t.change(Page::Assistant, std::nullopt);
         },
         "", "你好"},
        {"edited the draft and left again",
         [](SendTest& t) {
             t.change(Page::People, "bob");
             t.change(Page::Assistant, std::nullopt);
             t.type("你好!");
             t.change(Page::People, "bob");
         },
         "", "你好!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts on the assistant page with no saved drafts.
        update([](view::Chat& c, auto&) {
            c.drafts.clear();
            c.page = Page::Assistant;
        });
        type("你好");
        executor->hold_background(true);
        send();
        k.meanwhile(*this);
        executor->hold_background(false);
        executor->run_until_parked();
        EXPECT_FALSE(chat().sending);
        EXPECT_EQ(composer(), k.composer);
        auto draft = chat().drafts.find("assistant");
        EXPECT_EQ(draft == chat().drafts.end() ? std::nullopt : std::optional(draft->second),
                  k.assistant_draft);
    }
}

TEST_F(SendTest, FailuresKeepTheTextAndA401SignsOut) {
    struct Case {
        std::string answer;
        std::string shown;
        bool signed_in;
    };
    // Cases: an empty 200 body fails to parse, a 500 shows the server's error text, and a 401
    // shows its text or a generic one and ends the session; the composer keeps the text in every
    // case.
    const Case cases[] = {
        {test::response(200, ""), "无法读取服务响应。", true},
        {test::response(500, R"({"error":"存不下了"})"), "存不下了", true},
        {test::response(401, "{}"), "服务暂时不可用，请重试。", false},
        {test::response(401, R"({"error":"请重新登录。"})"), "请重新登录。", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        // Signs in again each round because the 401 cases end the session.
        sign_in_as("t");
        script.set("POST /api/chats/assistant", {k.answer});
        type("留下");
        send();
        EXPECT_FALSE(chat().sending);
        EXPECT_EQ(chat().action_error, k.shown);
        EXPECT_EQ(chat().session.has_value(), k.signed_in);
        EXPECT_EQ(composer(), "留下");
    }
}

TEST_F(SendTest, AStaleResultIsDroppedUnlessTheTokenTextIsTheSame) {
    // Signed out meanwhile: nothing shown, no redraw.
    type("一");
    executor->hold_background(true);
    send();
    update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.sign_out(*window, cx); });
    int before = redraws;
    // Runs only the first queued background task, the held send, after the sign-out.
    executor->run_background(0);
    executor->run_until_parked();
    EXPECT_EQ(redraws, before);
    EXPECT_FALSE(chat().action_error);

    // Signed in anew with another token and sending again: the old result leaves the new flag alone.
    // With the same token text, an old result counts like any other and clears the flag.
    executor->hold_background(false);
    executor->run_until_parked();
    for (const char* next : {"new", "old"}) {
        SCOPED_TRACE(next);
        sign_in_as("old");
        type("二");
        executor->hold_background(true);
        send();
        // reset_session clears sending, so the next send is accepted while the first is still
        // queued, giving two pending tasks.
        update([](view::Chat& c, auto&) { c.reset_session(); });
        sign_in_as(next);
        type("三");
        send();
        ASSERT_EQ(executor->pending_background(), 2u);
        executor->run_background(0);
        executor->run_until_parked();
        // With a new token text the old result leaves the new send's flag set; with the same text
        // "old" it is taken as current and clears it.
        EXPECT_EQ(chat().sending, std::string(next) == "new");
        executor->hold_background(false);
        executor->run_until_parked();
        EXPECT_FALSE(chat().sending);
    }
}

TEST_F(SendTest, SigningOutForgetsAtOnceAndTellsTheBackEndInTheBackground) {
    type("写了一半");
    update([](view::Chat& c, auto&) { c.action_error = "x"; });
    executor->hold_background(true);
    // Session, composer text and action error are cleared at once, while the logout request is
    // still held.
    update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.sign_out(*window, cx); });
    EXPECT_FALSE(chat().session);
    EXPECT_EQ(composer(), "");
    EXPECT_FALSE(chat().action_error);
    frame();
    EXPECT_TRUE(window->find("google")); // before the back end has heard of it
    executor->hold_background(false);
    executor->run_until_parked();
    // The logout goes out with an empty JSON body and the token that was signed out; Script has no
    // answer for it, so the server replies 404.
    ASSERT_EQ(posts(), std::vector<std::string>{"/api/logout {}"});
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer t");

    // Without a session the call still goes out, with no authorization at all; its failure is silent.
    update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.sign_out(*window, cx); });
    EXPECT_EQ(server.requests().back().target, "/api/logout");
    EXPECT_FALSE(server.requests().back().header("authorization"));
    EXPECT_FALSE(chat().action_error);
}

TEST_F(SendTest, AViewReleasedDuringASendStillLetsTheRequestFinish) {
    type("再见");
    executor->hold_background(true);
    send();
    // The view and window go away while the request is held; it still reaches the server once
    // released.
    release_view();
    executor->hold_background(false);
    executor->run_until_parked();
    EXPECT_EQ(posts().size(), 1u);
}

} // namespace
} // namespace chat_test
