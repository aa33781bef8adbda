// The real chat view in a headless 1060 × 720 window with a room of 10,000 messages of mixed length
// (Chinese and Latin, some with line feeds), against a room of 100:
//   1. switching to the big room: the frame drawn once its messages are stored, beside Pango alone
//      laying out the same 10,000 bodies (bar: at most 0.5 of Pango's time);
//   2. a keystroke in the composer up to the presented frame (bar: at most 3 times the same keystroke
//      in the 100-message room);
//   3. resident memory with the big room shown (bar: at most 20 MB above the same window showing the
//      100-message room).
// The refresh loop makes no request: it runs its first pass before the session is set and the
// virtual clock never moves.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "common/median.hpp"
#include "common/mixed_messages.hpp"
#include "common/pango_floor.hpp"
#include "ui/elements/text.hpp"
#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "view/theme.hpp"
#include "widgets/widgets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double resident_mb() {
    malloc_trim(0); // freed pages do not count
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 10 to 200 characters of mixed Chinese and Latin text, some with line feeds; a third are the user's.
std::vector<api::Message> messages(int count, unsigned seed) {
    return bench::mixed_messages(count, seed, [](std::string id, std::string body, bool own) {
        return api::Message{std::move(id), own ? "me" : "other", std::move(body)};
    });
}

// A signed-in chat window on the people page, talking with "small" (100 messages) or "big".
struct Fixture {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<view::Chat>> chat;
    ui::Window* window = nullptr;

    Fixture() {
        setenv("TALKMERE_API_URL", "http://127.0.0.1:9", 1);
        widgets::init(app);
        view::apply_theme(app);
        auto handle = ui::open_headless_window(
            app,
            {.bounds = ui::Bounds{{0, 0}, {1060, 720}}, .min_size = {}, .title = "bench", .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                chat = cx.new_entity<view::Chat>(
                    [&](ui::Context<view::Chat>& vcx) { return view::Chat::create(window, vcx); });
                return cx.new_entity<widgets::Root>(widgets::Root(*chat));
            });
        window = app.window(handle);
        frame();
        chat->update(app, [&](view::Chat& c, ui::Context<view::Chat>& cx) {
            c.session = api::Session{"token", {"me", "我"}};
            c.peers = {{"small", "小房间"}, {"big", "大房间"}};
            cx.notify();
        });
        frame();
    }

    void frame() {
        executor->run_until_parked();
        window->draw();
    }

    // A room change and its empty frame, then the refresh loop's result stored as it stores it.
    void enter(const char* room) {
        chat->update(app, [&](view::Chat& c, ui::Context<view::Chat>& cx) {
            c.change_room(view::Page::People, std::string(room), *window, cx);
        });
        frame();
    }
    void store(std::vector<api::Message> list) {
        chat->update(app, [&](view::Chat& c, ui::Context<view::Chat>& cx) {
            c.messages = std::move(list);
            c.loaded = true;
            c.scroll.scroll_to_bottom();
            cx.notify();
        });
    }
    void show(const char* room, std::vector<api::Message> list) {
        enter(room);
        store(std::move(list));
        frame();
    }

    // The view's own share of a frame: building its element tree, and releasing it.
    std::pair<double, double> build_and_drop() {
        std::optional<ui::Element> tree;
        auto start = Clock::now();
        chat->update(app, [&](view::Chat& c, ui::Context<view::Chat>& cx) {
            tree.emplace(ui::to_element(c.render(*window, cx)));
        });
        const double build = ms_since(start);
        start = Clock::now();
        tree.reset();
        return {build, ms_since(start)};
    }

    void focus_composer() {
        const ui::Bounds send = window->find("send")->bounds;
        window->click({send.left() - 40, send.top() + send.size.height / 2});
        frame();
    }
    // One character typed and deleted again: two keystrokes, two frames.
    void keystroke() {
        window->text_input("字");
        frame();
        window->press("backspace");
        frame();
    }
};

// Pango alone, each body at the width a full bubble gives it.
double pango_floor(const std::vector<api::Message>& list) {
    return bench::pango_floor(list, (1060 - 96 - 224 - 48) * 0.78f - 32);
}

// One switch on a thread of its own, whose text system has not seen the big room's texts: the window
// first shows the small room (fonts loaded), then the big room's frame is timed.
double switch_to_big_room(const std::vector<api::Message>& small, const std::vector<api::Message>& big) {
    double ms = 0;
    std::thread([&] {
        Fixture f;
        f.show("small", small);
        f.enter("big");
        f.store(big);
        auto start = Clock::now();
        f.frame();
        ms = ms_since(start);
    }).join();
    return ms;
}

void BM_PangoFloor(benchmark::State& state) {
    auto big = messages(10000, 2);
    for (auto _ : state) {
        state.SetIterationTime(pango_floor(big) / 1000);
    }
}
void BM_SwitchToBigRoom(benchmark::State& state) {
    auto small = messages(100, 1), big = messages(10000, 2);
    for (auto _ : state) {
        state.SetIterationTime(switch_to_big_room(small, big) / 1000);
    }
}
void BM_Keystroke(benchmark::State& state) {
    Fixture f;
    f.show("big", messages(static_cast<int>(state.range(0)), 3));
    f.focus_composer();
    for (auto _ : state) {
        f.keystroke();
    }
    state.counters["per_keystroke"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PangoFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SwitchToBigRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Keystroke)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    // Memory first, before other runs leave their high-water mark in the heap.
    double small_mb = 0, big_mb = 0;
    {
        Fixture f;
        f.show("small", messages(100, 1));
        f.focus_composer();
        f.keystroke();
        small_mb = resident_mb();
        f.show("big", messages(10000, 2));
        f.keystroke();
        big_mb = resident_mb();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Side by side: the switch and Pango's floor take turns, the fastest of each stands.
    auto small = messages(100, 1), big = messages(10000, 2);
    double switch_ms = 1e9, floor_ms = 1e9;
    for (int i = 0; i < 5; ++i) {
        switch_ms = std::min(switch_ms, switch_to_big_room(small, big));
        floor_ms = std::min(floor_ms, pango_floor(big));
    }

    // Keystrokes taking turns between the two rooms; the ratio is that of the medians.
    Fixture in_small, in_big;
    in_small.show("small", messages(100, 1));
    in_big.show("big", messages(10000, 2));
    in_small.focus_composer();
    in_big.focus_composer();
    std::vector<double> small_us, big_us;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        in_small.keystroke();
        small_us.push_back(ms_since(start) * 500);
        start = Clock::now();
        in_big.keystroke();
        big_us.push_back(ms_since(start) * 500);
    }
    const double key_small = bench::median(small_us), key_big = bench::median(big_us);
    std::vector<double> builds, drops;
    for (int i = 0; i < 20; ++i) {
        auto [build, drop] = in_big.build_and_drop();
        builds.push_back(build);
        drops.push_back(drop);
    }

    std::printf("switch to the 10,000-message room (frame after storing): %.2f ms; Pango alone: %.2f ms\n",
                switch_ms, floor_ms);
    std::printf("keystroke and frame, median: 100 messages %.0f us, 10,000 messages %.0f us\n", key_small,
                key_big);
    std::printf("of which the view's tree, 10,000 messages, median: built in %.2f ms, released in %.2f ms\n",
                bench::median(builds), bench::median(drops));
    std::printf("resident memory: 100 messages %.1f MB, 10,000 messages %.1f MB\n", small_mb, big_mb);
    std::printf("switch / Pango floor: %.2f (bar 0.5)\n", switch_ms / floor_ms);
    std::printf("keystroke 10,000 / 100 messages: %.2f (bar 3)\n", key_big / key_small);
    std::printf("memory growth with 10,000 messages: %.1f MB (bar 20)\n", big_mb - small_mb);
    return 0;
}
