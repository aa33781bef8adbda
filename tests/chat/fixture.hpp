/*
 * Sets up each chat test: a Chat view in a headless window, on a test executor whose clock moves
 * only when a test moves it, with the view's Api pointed at a loopback test server. The server
 * answers every request through Script, which maps "METHOD target" to a queue of canned responses.
 * Test code changes the view through update, which always drains the executor afterwards, so each
 * helper returns with the resulting foreground work done. redraws counts notifications for the
 * view's entity, so a test can check whether a change asked for a repaint.
 */
#pragma once

// A Chat view in a headless window on the deterministic executor, talking through a real Api to a
// scripted server on loopback. Time moves only when a test advances it.

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/test_server.hpp"
#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "view/theme.hpp"
#include "widgets/widgets.hpp"

namespace chat_test {

// Answers by "METHOD target"; a queue's last answer repeats. Unscripted requests get a 404.
class Script {
public:
    // Replaces any earlier queue for the key, so a later set or json call for the same request
    // wins; an empty list makes the key answer 404 like an unscripted one.
    void set(const std::string& key, std::vector<std::string> answers) {
        std::lock_guard lock(mutex_);
        answers_[key] = std::deque<std::string>(answers.begin(), answers.end());
    }
    void json(const std::string& key, const std::string& body, int status = 200) {
        set(key, {test::response(status, body, "Content-Type: application/json\r\n")});
    }
    // Example: after set(k, {a, b}) the answers are a, b, b, b…: the front is popped only while
    // more than one entry remains, so the last is never removed.
    std::string answer(const test::Request& request) {
        // set and answer share one lock because scripting from the test and answering from the
        // server's side can overlap.
        std::lock_guard lock(mutex_);
        auto it = answers_.find(request.method + " " + request.target);
        if (it == answers_.end() || it->second.empty()) {
            return test::response(404, R"({"error":"没有这个地址。"})", "Content-Type: application/json\r\n");
        }
        std::string next = it->second.front();
        if (it->second.size() > 1) {
            it->second.pop_front();
        }
        return next;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> answers_;
};

// Plain concatenation: a comma goes before each entry once the string holds more than "[", so two
// people give [{"id":"a","name":"A"},{"id":"b","name":"B"}] and an empty list gives [].
inline std::string people(const std::vector<api::Person>& list) {
    std::string out = "[";
    for (const auto& p : list) {
        out +=
            (out.size() > 1 ? "," : "") + std::string(R"({"id":")") + p.id + R"(","name":")" + p.name + "\"}";
    }
    return out + "]";
}

inline std::string messages(const std::vector<api::Message>& list) {
    std::string out = "[";
    for (const auto& m : list) {
        out += (out.size() > 1 ? "," : "") + std::string(R"({"id":")") + m.id + R"(","sender_id":")" +
               m.sender_id + R"(","body":")" + m.body + "\"}";
    }
    return out + "]";
}

class ChatTest : public ::testing::Test {
public:
    // The API URL is set before the view is made; AnUnreachableBackEndOpensNothing changes it and
    // then re-creates the view, relying on the same order.
    void SetUp() override {
        ::setenv("TALKMERE_API_URL", server.url().c_str(), 1);
        widgets::init(app);
        view::apply_theme(app);
        // Layout tests depend on the 1060 by 720 size, for example the card centred at 530, 360;
        // the view is made inside the builder so it receives the window, and the root widget wraps
        // it.
        handle =
            ui::open_headless_window(app,
                                     {.bounds = ui::Bounds{{0, 0}, {1060, 720}},
                                      .min_size = {},
                                      .title = "talkmere",
                                      .resizable = true},
                                     [&](ui::Window& window, ui::App& cx) {
                                         view = cx.new_entity<view::Chat>([&](ui::Context<view::Chat>& vcx) {
                                             return view::Chat::create(window, vcx);
                                         });
                                         return cx.new_entity<widgets::Root>(widgets::Root(*view));
                                     });
        window = app.window(handle);
        // Only the Chat entity's notifications count; the check on view keeps the callback
        // harmless after release_view.
        counting = app.on_notify([this](ui::EntityId id) {
            if (view && id == view->id()) {
                ++redraws;
            }
        });
        executor->run_until_parked();
    }

    const view::Chat& chat() { return view->read(app); }
    template <class F>
    void update(F f) {
        // Draining after each change means spawned tasks have run before the next check; work held
        // with hold_background stays queued.
        view->update(app, [&](view::Chat& c, ui::Context<view::Chat>& cx) { f(c, cx); });
        executor->run_until_parked();
    }
    void sign_in_as(const std::string& token, const std::string& id = "me", const std::string& name = "我") {
        update([&](view::Chat& c, auto&) { c.session = api::Session{token, {id, name}}; });
    }
    // Runs the refresh loop's next pass (and whatever else is due by then).
    void pass() { executor->advance_clock(view::SYNC_INTERVAL); }
    // Draws the window from the view's state as it is now.
    void frame() {
        window->refresh();
        window->draw();
    }
    std::string composer() { return chat().input.read(app).value(); }
    void type(const std::string& text) {
        widgets::set_value(chat().input, text, *window, app);
        executor->run_until_parked();
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            out.push_back(r.method + " " + r.target);
        }
        return out;
    }
    // Closes the window and lets go of the view, as closing the real window does.
    void release_view() {
        // window becomes null, so type, frame and send helpers that use *window must not run
        // afterwards unless a new window is opened.
        view.reset();
        app.remove_window(handle);
        window = nullptr;
        executor->run_until_parked();
    }

    // Declaration order matters: executor is built before app, which takes it, and script before
    // server, whose handler calls script; destruction runs in reverse, so server goes first.
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    Script script;
    test::Server server{test::answer_each([this](const test::Request& r) { return script.answer(r); })};
    ui::WindowHandle handle;
    ui::Window* window = nullptr;
    std::optional<ui::Entity<view::Chat>> view;
    int redraws = 0;
    ui::Subscription counting;
};

} // namespace chat_test
