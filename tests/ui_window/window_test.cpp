// The real window on the X display (scripts/test starts Xvfb when none is set), checked from
// outside with xdotool and through SDL.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "ui/runtime/app.hpp"
#include "ui/window/window.hpp"

namespace {

// Runs a shell command and returns everything it printed to standard output, read in 256-byte
// chunks. If popen fails, the result is empty, and callers treat that the same as a lookup that
// found nothing.
std::string run(const std::string& command) {
    std::string out;
    // Using pclose as the deleter closes the pipe and waits for the child process on every return
    // path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

struct Blank {
    ui::Element render(ui::Window&, ui::Context<Blank>&) {
        return ui::div().size_full().bg(ui::rgb(0x131621)).child(ui::text("talkmere")).into_element();
    }
};

// Scans SDL window ids 1 to 63 and returns the first window whose title matches exactly, or null
// if none does. A window with a higher id is never found.
SDL_Window* sdl_window_titled(const char* title) {
    for (Uint32 id = 1; id < 64; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w && std::string(SDL_GetWindowTitle(w)) == title)
            return w;
    }
    return nullptr;
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Without an X display these tests are skipped rather than failed.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
    }
};

TEST_F(RealWindow, OpensCentredAtItsSizeTitledAndKeepsItsMinimum) {
    ui::App app;
    // No display is given here, so the expected position below is worked out from display 0's
    // current mode.
    auto bounds = ui::Bounds::centered(nullptr, {1060, 720}, app);
    auto opened = app.open_window(
        {.bounds = bounds, .min_size = {680, 490}, .title = "talkmere"}, [](ui::Window&, ui::App& cx) {
            return cx.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
        });
    ASSERT_TRUE(opened) << opened.error();
    ui::Window* window = app.window(*opened);
    ASSERT_TRUE(window);
    window->draw();

    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    // --sync waits, for up to 30 s, for a visible window whose name matches the anchored pattern
    // exactly. head keeps the first id, and an empty result means no such window appeared.
    std::string id = run("timeout 30 xdotool search --sync --onlyvisible --name '^talkmere$' | head -1");
    ASSERT_FALSE(id.empty());
    // Strips the trailing newline so the id can be appended to the later xdotool and import
    // commands.
    id.erase(id.find_last_not_of('\n') + 1);
    window->draw(); // again, now that the window is surely mapped
    std::string geometry = run("xdotool getwindowgeometry " + id);
    // Integer centring: on a 1920 × 1080 display this gives x = 430 and y = 180.
    int x = (mode.w - 1060) / 2, y = (mode.h - 720) / 2;
    EXPECT_NE(geometry.find("Position: " + std::to_string(x) + "," + std::to_string(y)), std::string::npos)
        << geometry;
    EXPECT_NE(geometry.find("Geometry: 1060x720"), std::string::npos) << geometry;
    EXPECT_EQ(run("xdotool getwindowname " + id), "talkmere\n");
    // The frame reached the screen: the view's background at a corner.
    std::string pixel = run("import -window " + id + " -crop 1x1+5+5 txt:- 2>&1");
    // 0x131621 as decimal channels is 19, 22, 33, which is Blank's background.
    EXPECT_NE(pixel.find("srgb(19,22,33)"), std::string::npos) << pixel;
    EXPECT_EQ(window->size(), (ui::Size{1060, 720}));
    EXPECT_GE(window->scale_factor(), 1);

    SDL_Window* sdl = sdl_window_titled("talkmere");
    ASSERT_TRUE(sdl);
    int min_w = 0, min_h = 0;
    SDL_GetWindowMinimumSize(sdl, &min_w, &min_h);
    EXPECT_EQ(min_w, 680);
    EXPECT_EQ(min_h, 490);
    // Asking for less than the minimum size must be clamped, so the window reports 680 × 490
    // rather than 300 × 200.
    SDL_SetWindowSize(sdl, 300, 200);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 680);
    EXPECT_EQ(h, 490);
}

TEST_F(RealWindow, ClosingTheOnlyWindowReleasesItsViewAndEndsTheApp) {
    ui::App app;
    std::optional<ui::WeakEntity<Blank>> weak;
    // The callback opens the window and queues a close event for it. The test expects run to
    // return once that close is handled and no window is left.
    app.run([&](ui::App& cx) {
        auto opened = ui::open_app_window(
            cx, ui::WindowOptions{.bounds = std::nullopt, .title = "closing"}, [&](ui::Window&, ui::App& cx) {
                auto view = cx.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
                // Only a weak handle is kept, so the test can tell afterwards whether the view was
                // released.
                weak = view.downgrade();
                return view;
            });
        ASSERT_TRUE(opened) << opened.error();
        cx.activate(true);
        // A window-close event built by hand and aimed at the new window through its SDL id.
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = SDL_GetWindowID(sdl_window_titled("closing"));
        SDL_PushEvent(&close);
    });
    ASSERT_TRUE(weak);
    // The upgrade must fail, because the window's view has been dropped.
    EXPECT_FALSE(weak->upgrade());
    EXPECT_TRUE(app.windows().empty());
}

} // namespace
