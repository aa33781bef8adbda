// The refresh loop against a scripted back end, pass by pass on the virtual clock.

#include "chat/fixture.hpp"

namespace chat_test {
namespace {

using view::Page;

// Helpers over the chat fixture: serve scripts the pair of answers that one signed-in pass
// fetches, and the scroll helpers read and reset the chat's to_bottom flag.
class SyncTest : public ChatTest {
protected:
    // room defaults to "assistant", the room a fresh session opens, as the first test's expected
    // targets show.
    void serve(const std::vector<api::Person>& p, const std::vector<api::Message>& m,
               const std::string& room = "assistant") {
        script.json("GET /api/peers", people(p));
        script.json("GET /api/chats/" + room, messages(m));
    }
    // The redraws one pass requested.
    int redraws_of_pass() {
        // Counts by difference, so redraws done before the pass do not count.
        int before = redraws;
        pass();
        return redraws - before;
    }
    bool scroll_requested() { return chat().scroll.state()->to_bottom; }
    // Clearing lets a later check see only a request made by the next pass.
    void clear_scroll_request() { chat().scroll.state()->to_bottom = false; }
};

TEST_F(SyncTest, NobodySignedInMeansNoRequestUntilASessionAppears) {
    // With no session, these passes must send nothing at all.
    for (int i = 0; i < 3; ++i) {
        pass();
    }
    EXPECT_TRUE(targets().empty());
    serve({}, {});
    sign_in_as("t");
    pass();
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/peers", "GET /api/chats/assistant"}));
    // The token passed to sign_in_as is sent as a bearer token.
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
}

TEST_F(SyncTest, AContactsOnlyPassWithoutARoomAndTheRoomIdEncodedAsOneSegment) {
    update([](view::Chat& c, auto&) {
        c.session = api::Session{"t", {"me", "我"}};
        // The People page with no peer chosen makes the pass fetch only the contacts.
        c.page = Page::People;
    });
    serve({}, {});
    pass();
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/peers"});
    EXPECT_FALSE(chat().loaded);
    // The space, slash and question mark must be percent-encoded (%20, %2F, %3F), together with
    // the UTF-8 bytes, so the id stays a single path segment.
    update([](view::Chat& c, auto&) { c.peer = "王 五/x?"; });
    pass();
    EXPECT_EQ(targets().back(), "GET /api/chats/%E7%8E%8B%20%E4%BA%94%2Fx%3F");
}

TEST_F(SyncTest, TheAssistantEntryNeverReachesTheContacts) {
    sign_in_as("t");
    // Only the entry whose id is "assistant" is dropped; carl, merely named "assistant", stays, so
    // the filter goes by id.
    serve({{"bob", "Bob"}, {"assistant", "AI"}, {"carl", "assistant"}}, {});
    pass();
    EXPECT_EQ(chat().peers, (std::vector<api::Person>{{"bob", "Bob"}, {"carl", "assistant"}}));
}

TEST_F(SyncTest, RedrawsOnlyWhenSomethingChanged) {
    sign_in_as("t");
    serve({{"a", "A"}, {"b", "B"}}, {{"1", "me", "hi"}});
    EXPECT_EQ(redraws_of_pass(), 1); // the first stored messages
    EXPECT_EQ(redraws_of_pass(), 0); // the same answers
    serve({{"b", "B"}, {"a", "A"}}, {{"1", "me", "hi"}});
    EXPECT_EQ(redraws_of_pass(), 1); // a reordering is a change
    EXPECT_EQ(chat().peers[0].id, "b");
    // A changed body in an otherwise identical message list is also a change.
    serve({{"b", "B"}, {"a", "A"}}, {{"1", "me", "hi!"}});
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_EQ(chat().messages[0].body, "hi!");
}

TEST_F(SyncTest, AFailureIsStoredOnceAndTheNextSuccessClearsIt) {
    sign_in_as("t");
    serve({{"a", "A"}}, {});
    pass();
    // A 500 carrying an error member stores that text as sync_error.
    script.json("GET /api/peers", R"({"error":"坏了"})", 500);
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_EQ(chat().sync_error, "坏了");
    EXPECT_EQ(redraws_of_pass(), 0); // the same text again
    // A failed pass keeps the contacts from the last success.
    EXPECT_EQ(chat().peers.size(), 1u);
    script.json("GET /api/peers", "[]", 503); // another text: stored again
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_EQ(chat().sync_error, "服务暂时不可用，请重试。");
    serve({{"a", "A"}}, {}); // unchanged lists, but the error goes
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_EQ(chat().sync_error, std::nullopt);
}

TEST_F(SyncTest, AFailedMessagesCallKeepsTheOldContacts) {
    sign_in_as("t");
    serve({{"a", "A"}}, {});
    pass();
    script.json("GET /api/peers", people({{"z", "Z"}}));
    // A 200 whose body is not a list fails the whole pass, so even the successful peers answer is
    // not stored.
    script.json("GET /api/chats/assistant", "{}", 200); // not a list
    pass();
    EXPECT_EQ(chat().peers, (std::vector<api::Person>{{"a", "A"}}));
    EXPECT_EQ(chat().sync_error, "无法读取服务响应。");
}

TEST_F(SyncTest, TheFirstPassAfterASwitchRedrawsAndScrollsOnlyForANewLastMessage) {
    sign_in_as("t");
    serve({}, {});
    // No scroll yet, as an empty room has no last message to scroll to.
    EXPECT_EQ(redraws_of_pass(), 1); // an empty room, stored for the first time
    EXPECT_FALSE(scroll_requested());
    serve({}, {{"1", "me", "a"}});
    pass();
    EXPECT_TRUE(scroll_requested());
    clear_scroll_request();
    serve({}, {{"1", "me", "edited"}}); // changed in place: no scroll
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_FALSE(scroll_requested());
    // A new last message id asks for a scroll.
    serve({}, {{"1", "me", "edited"}, {"2", "x", "b"}});
    pass();
    EXPECT_TRUE(scroll_requested());
    clear_scroll_request();
    serve({}, {}); // emptied: redraw and scroll
    EXPECT_EQ(redraws_of_pass(), 1);
    EXPECT_TRUE(scroll_requested());
}

TEST_F(SyncTest, ARoomSwitchDuringAFetchKeepsTheContactsAndDropsTheMessages) {
    sign_in_as("t");
    serve({{"bob", "Bob"}}, {{"1", "me", "hi"}});
    // Holding the job keeps the fetch between request and answer, so the room can change in
    // between.
    executor->hold_background(true);
    pass(); // the job is queued, not run
    ASSERT_EQ(executor->pending_background(), 1u);
    update(
        [&](view::Chat& c, ui::Context<view::Chat>& cx) { c.change_room(Page::People, "bob", *window, cx); });
    // Runs the held fetch, then the foreground work that applies its result.
    executor->run_background();
    executor->run_until_parked();
    // The contacts do not depend on the room, so they are applied; the assistant's messages belong
    // to the old room and are dropped.
    EXPECT_EQ(chat().peers.size(), 1u);
    EXPECT_TRUE(chat().messages.empty());
    EXPECT_FALSE(chat().loaded);
}

TEST_F(SyncTest, ASignOutOrANewTokenDuringAFetchDropsEverything) {
    for (bool sign_out : {true, false}) {
        SCOPED_TRACE(sign_out ? "signed out" : "another token");
        // Starts each round from no session, so the first round's state does not leak into the
        // second.
        update([](view::Chat& c, auto&) { c.reset_session(); });
        sign_in_as("old");
        // A 401 would sign out and store its text if applied; the checks below show that it is
        // ignored.
        script.json("GET /api/peers", R"({"error":"过期"})", 401);
        executor->hold_background(true);
        pass();
        if (sign_out) {
            update([&](view::Chat& c, ui::Context<view::Chat>& cx) { c.sign_out(*window, cx); });
        } else {
            sign_in_as("new");
        }
        int before = redraws;
        executor->run_background();
        executor->hold_background(false);
        executor->run_until_parked();
        // A stale result, whether a failure or not, must not even redraw.
        EXPECT_EQ(redraws, before);
        EXPECT_EQ(chat().sync_error, std::nullopt);
        EXPECT_EQ(chat().session.has_value(), !sign_out);
    }
}

TEST_F(SyncTest, A401FromEitherCallSignsOutAndShowsItsText) {
    for (const char* failing : {"GET /api/peers", "GET /api/chats/assistant"}) {
        SCOPED_TRACE(failing);
        serve({{"a", "A"}}, {});
        sign_in_as("t");
        // A draft is set so the test can show that a 401 clears it along with the contacts.
        update([](view::Chat& c, auto&) { c.drafts = {{"a", "x"}}; });
        script.json(failing, R"({"error":"请重新登录。"})", 401);
        pass();
        EXPECT_FALSE(chat().session);
        EXPECT_TRUE(chat().drafts.empty() && chat().peers.empty());
        EXPECT_EQ(chat().sync_error, "请重新登录。");
        // Counted after the 401, so the next pass must add no requests.
        std::size_t sent = targets().size();
        pass(); // nobody is signed in any more
        EXPECT_EQ(targets().size(), sent);
    }
}

TEST_F(SyncTest, TheLoopEndsWithTheView) {
    sign_in_as("t");
    serve({}, {});
    pass();
    std::size_t sent = targets().size();
    executor->hold_background(true);
    pass(); // a fetch in flight when the view goes
    // The view goes while one fetch is held.
    release_view();
    executor->hold_background(false);
    // These passes run after the view is gone and must not start new fetches.
    for (int i = 0; i < 3; ++i) {
        pass();
    }
    EXPECT_LE(targets().size(), sent + 2); // at most the fetch already handed out
}

} // namespace
} // namespace chat_test
