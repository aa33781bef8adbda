// Rooms, drafts, the reset of a session and what the window shows.

#include "chat/fixture.hpp"

namespace chat_test {
namespace {

using view::Page;

void change(ChatTest& t, Page page, std::optional<std::string> contact) {
    // A free function because these tests use ChatTest itself, which has no change helper.
    t.update(
        [&](view::Chat& c, ui::Context<view::Chat>& cx) { c.change_room(page, contact, *t.window, cx); });
}

TEST_F(ChatTest, TheRoomFollowsThePageAndTheSelection) {
    // The assistant page is always the "assistant" room; the People page is the selected contact,
    // or no room when none is selected.
    EXPECT_EQ(chat().room(), "assistant");
    update([](view::Chat& c, auto&) { c.peer = "bob"; });
    EXPECT_EQ(chat().room(), "assistant"); // the selection is kept, not used
    update([](view::Chat& c, auto&) { c.page = Page::People; });
    EXPECT_EQ(chat().room(), "bob");
    update([](view::Chat& c, auto&) { c.peer.reset(); });
    EXPECT_EQ(chat().room(), std::nullopt);
}

TEST_F(ChatTest, SwitchingRoomsKeepsEachRoomsDraft) {
    sign_in_as("t");
    // Drafts are kept per room and saved when the room changes.
    type("给助手的\n两行");
    change(*this, Page::People, std::nullopt); // nobody selected yet: no room, an empty composer
    EXPECT_EQ(chat().room(), std::nullopt);
    EXPECT_EQ(composer(), "");
    change(*this, Page::People, "alice");
    EXPECT_EQ(composer(), ""); // never visited
    type("to alice");
    change(*this, Page::Assistant, std::nullopt);
    EXPECT_EQ(composer(), "给助手的\n两行");
    EXPECT_EQ(chat().peer, "alice");
    // People with no contact given returns to the contact remembered in peer, which the assistant
    // page left untouched.
    change(*this, Page::People, std::nullopt); // back to the remembered contact and her draft
    EXPECT_EQ(chat().room(), "alice");
    EXPECT_EQ(composer(), "to alice");
    type("");
    change(*this, Page::People, "bob");
    // An emptied draft is stored as "" and restores as the empty text.
    change(*this, Page::People, "alice"); // an empty draft restores as the empty text
    EXPECT_EQ(composer(), "");
    EXPECT_EQ(chat().drafts.at("alice"), "");
    EXPECT_EQ(chat().drafts.at("assistant"), "给助手的\n两行");
}

TEST_F(ChatTest, ASwitchEmptiesTheTimelineAndTheActionErrorButNotTheRefreshError) {
    update([](view::Chat& c, auto&) {
        c.messages = {{"1", "me", "hi"}};
        c.loaded = true;
        c.action_error = "发送失败";
        c.sync_error = "无法连接";
    });
    int before = redraws;
    // Changing room clears the timeline, loaded and the action error, keeps the refresh error, and
    // asks for a redraw.
    change(*this, Page::People, "bob");
    EXPECT_TRUE(chat().messages.empty());
    EXPECT_FALSE(chat().loaded);
    EXPECT_EQ(chat().action_error, std::nullopt);
    EXPECT_EQ(chat().sync_error, "无法连接");
    EXPECT_GT(redraws, before);
}

TEST_F(ChatTest, TheGuardChangesNothingAndRequestsNoRedraw) {
    struct Case {
        Page from_page;
        std::optional<std::string> from_peer;
        Page page;
        std::optional<std::string> contact;
    };
    // Cases: each target resolves to the room already shown, the assistant whatever the peer, or
    // People with the same or no given contact, so change_room returns before changing anything.
    const Case cases[] = {
        {Page::Assistant, std::nullopt, Page::Assistant, std::nullopt},
        {Page::Assistant, "bob", Page::Assistant, std::nullopt},
        {Page::People, "bob", Page::People, std::nullopt},
        {Page::People, "bob", Page::People, "bob"},
        {Page::People, std::nullopt, Page::People, std::nullopt},
    };
    for (const Case& k : cases) {
        update([&](view::Chat& c, auto&) {
            c.page = k.from_page;
            c.peer = k.from_peer;
            c.messages = {{"1", "x", "y"}};
            c.loaded = true;
            c.action_error = "错误";
        });
        type("草稿");
        int before = redraws;
        change(*this, k.page, k.contact);
        EXPECT_EQ(redraws, before);
        EXPECT_EQ(composer(), "草稿");
        EXPECT_EQ(chat().messages.size(), 1u);
        EXPECT_TRUE(chat().loaded);
        EXPECT_EQ(chat().action_error, "错误");
        // No draft is saved either, because nothing switched.
        EXPECT_TRUE(chat().drafts.empty());
    }
}

TEST_F(ChatTest, ResettingTheSessionForgetsAllThatDerivesFromIt) {
    update([](view::Chat& c, auto&) {
        c.session = api::Session{"t", {"me", "我"}};
        c.peers = {{"bob", "Bob"}};
        c.messages = {{"1", "me", "hi"}};
        c.drafts = {{"bob", "x"}};
        c.peer = "bob";
        c.page = Page::People;
        // Every field the reset touches is set first, so each check below proves something.
        c.sending = c.loaded = c.signing_in = true;
        c.sync_error = "a";
        c.action_error = "b";
    });
    type("留着");
    int before = redraws;
    update([](view::Chat& c, auto&) { c.reset_session(); });
    const view::Chat& c = chat();
    EXPECT_FALSE(c.session);
    EXPECT_TRUE(c.peers.empty() && c.messages.empty() && c.drafts.empty());
    EXPECT_EQ(c.peer, std::nullopt);
    EXPECT_EQ(c.page, Page::Assistant);
    EXPECT_FALSE(c.sending || c.loaded);
    // signing_in and the composer's text are not part of what the reset clears, and the reset asks
    // for no redraw.
    EXPECT_TRUE(c.signing_in);
    EXPECT_FALSE(c.sync_error || c.action_error);
    EXPECT_EQ(composer(), "留着");
    EXPECT_EQ(redraws, before);
}

TEST_F(ChatTest, TheWindowShowsTheSignInCardWithoutASessionAndTheWorkspaceWithOne) {
    frame();
    EXPECT_TRUE(window->find("google"));
    EXPECT_FALSE(window->find("assistant"));
    EXPECT_EQ(composer(), "");
    sign_in_as("t");
    frame();
    EXPECT_FALSE(window->find("google"));
    EXPECT_TRUE(window->find("timeline"));
    // Only the session decides between the card and the workspace; the People page does not bring
    // the workspace back without one.
    update([](view::Chat& c, auto&) { c.page = Page::People; }); // the page never decides it
    update([](view::Chat& c, auto&) { c.session.reset(); });
    frame();
    EXPECT_TRUE(window->find("google"));
}

TEST_F(ChatTest, EnterSendsWhileShiftEnterBreaksTheLine) {
    sign_in_as("t");
    script.json("POST /api/chats/assistant", "{}");
    frame();
    update([&](view::Chat& c, ui::Context<view::Chat>& cx) {
        // Focuses the composer's input state inside the view's update, so the window's key and
        // text events reach it.
        c.input.update(cx, [&](widgets::InputState& s, ui::Context<widgets::InputState>& icx) {
            s.focus(*window, icx);
        });
    });
    window->text_input("第一行");
    // Shift+Enter adds a newline and sends nothing.
    window->press("enter", {.shift = true});
    window->text_input("第二行");
    executor->run_until_parked();
    EXPECT_EQ(composer(), "第一行\n第二行");
    EXPECT_TRUE(targets().empty());
    // Plain Enter sends the whole text, newline escaped in the body, then clears the composer.
    window->press("enter");
    executor->run_until_parked();
    ASSERT_EQ(targets(), std::vector<std::string>{"POST /api/chats/assistant"});
    EXPECT_EQ(server.requests()[0].body, "{\n  \"body\": \"第一行\\n第二行\"\n}");
    EXPECT_EQ(composer(), "");
}

} // namespace
} // namespace chat_test
