#pragma once

// A signed-in chat view in a headless 1060 × 720 window on the deterministic executor, with the
// program's theme. Tests set the view's fields directly and query the laid-out tree.
//
// The refresh loop runs its first pass before anyone is signed in and then waits on a timer; the
// virtual clock never moves, so it fetches nothing. Sign-out and send clicks do reach the back end's
// address, an unused loopback port, and fail there at once.

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "view/theme.hpp"
#include "widgets/widgets.hpp"

namespace ui {
inline void PrintTo(const Bounds& b, std::ostream* os) {
    *os << "{" << b.origin.x << ", " << b.origin.y << ", " << b.size.width << " x " << b.size.height << "}";
}
inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
} // namespace ui

namespace view::testing {

inline const api::Session signed_in{"token-1", {"me", "小明"}};

// The node whose direct child has the id, searched depth first.
inline const ui::Node* parent_of(const ui::Node& n, std::string_view id) {
    for (const auto& c : n.children) {
        if (c->id == id) {
            return &n;
        }
        if (const ui::Node* found = parent_of(c.node(), id)) {
            return found;
        }
    }
    return nullptr;
}

// The texts under a node, in order.
inline void collect(const ui::Node& n, std::vector<std::string>& out) {
    if (n.kind == ui::ElementKind::Text) {
        out.push_back(n.text);
    }
    for (const auto& c : n.children) {
        collect(c.node(), out);
    }
}
inline std::vector<std::string> texts(const ui::Node& n) {
    std::vector<std::string> out;
    collect(n, out);
    return out;
}

// The first text node under n.
inline const ui::Node* first_text(const ui::Node& n) {
    if (n.kind == ui::ElementKind::Text) {
        return &n;
    }
    for (const auto& c : n.children) {
        if (const ui::Node* t = first_text(c.node())) {
            return t;
        }
    }
    return nullptr;
}

inline const ui::Node& child(const ui::Node& n, std::size_t i) {
    EXPECT_LT(i, n.children.size());
    return n.children.at(i).node();
}

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client reads its base URL when the view is created.
        setenv("TALKMERE_API_URL", "http://127.0.0.1:9", 1);
        widgets::init(app);
        apply_theme(app);
        handle = ui::open_headless_window(
            app,
            {.bounds = ui::Bounds{{0, 0}, {1060, 720}},
             .min_size = {},
             .title = "talkmere",
             .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                chat = cx.new_entity<Chat>([&](ui::Context<Chat>& vcx) { return Chat::create(window, vcx); });
                return cx.new_entity<widgets::Root>(widgets::Root(*chat));
            });
        window = app.window(handle);
        ASSERT_NE(window, nullptr);
        frame();
        change([](Chat& c, ui::Context<Chat>&) { c.session = signed_in; });
    }

    void frame() {
        executor->run_until_parked();
        window->draw();
    }

    // Changes the view's state as its flows would, then draws.
    void change(const std::function<void(Chat&, ui::Context<Chat>&)>& f) {
        chat->update(app, [&](Chat& c, ui::Context<Chat>& cx) {
            f(c, cx);
            cx.notify();
        });
        frame();
    }

    // Sets the composer's text through its state, as typing would leave it.
    void set_text(std::string_view text) {
        chat->update(app,
                     [&](Chat& c, ui::Context<Chat>& cx) { widgets::set_value(c.input, text, *window, cx); });
        frame();
    }

    const Chat& state() { return chat->read(app); }

    ui::ElementInfo get(std::string_view id) {
        auto info = window->find(id);
        EXPECT_TRUE(info.has_value()) << id;
        return info.value_or(ui::ElementInfo{});
    }

    // The workspace's main column: the parent of the timeline.
    const ui::Node& main_column() {
        window->find("timeline"); // completes the layout of what is not shown
        const ui::Node* main = parent_of(window->scene().root()->node(), "timeline");
        EXPECT_NE(main, nullptr);
        return *main;
    }

    // A click, then the pointer moves away so that no hover look remains in the pictures.
    void click(std::string_view id) {
        ASSERT_TRUE(window->click_element(id)) << id;
        frame();
        window->mouse_move({1059, 1});
        frame();
    }

    const widgets::Theme& theme() { return widgets::Theme::global(app); }

    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<Chat>> chat;
    ui::WindowHandle handle;
    ui::Window* window = nullptr;
};

} // namespace view::testing
