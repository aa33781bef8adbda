// An idle window holding a 2,000-message timeline and a chat composer: the CPU it spends over one
// full frame followed by 10 s of idleness, with the composer focused (its caret blinking twice a
// second) against the same window unfocused. A blink should repaint the field only, not build and lay
// out the timeline again. The loop is the event loop's: after each turn, a window that asked is drawn.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace {

using namespace std::chrono_literals;

// Each of these messages becomes one row, and every full render builds all of them again, so a
// blink that rebuilt the timeline would cost about as much as a full frame.
constexpr int message_count = 2000;
// Idle time is walked in 500 ms steps, so one call of frame_then_idle makes 20 clock advances.
constexpr auto idle_span = 10s;

// The view state: one timeline row per body, the composer's input entity that the TextArea draws,
// and the scroll handle the timeline tracks.
struct Chat {
    std::vector<std::string> bodies;
    ui::Entity<widgets::InputState> input;
    ui::ScrollHandle scroll;

    // Builds a whole new tree on each call. Rows get the id "message-i", and the sender label
    // alternates by index parity: odd rows read 助手 and even rows read 我.
    ui::Div render(ui::Window&, ui::Context<Chat>&) {
        const auto& theme = widgets::current_theme();
        std::vector<ui::Div> rows;
        rows.reserve(bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            rows.push_back(ui::div()
                               .id("message-" + std::to_string(i))
                               .flex()
                               .flex_col()
                               .gap(4)
                               .px(16)
                               .py(8)
                               .child(ui::text(i % 2 ? "助手" : "我").font_weight(600))
                               .child(ui::text(bodies[i]).text_color(theme.colors.foreground)));
        }
        // The timeline has flex_1 and min_h_0 so it can shrink below its content and scroll. That
        // leaves the composer row pinned under it at the bottom of the window.
        return ui::div()
            .flex()
            .flex_col()
            .size_full()
            .child(ui::div()
                       .id("timeline")
                       .flex_1()
                       .min_h_0()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .children(std::move(rows)))
            .child(
                ui::div()
                    .flex()
                    .flex_row()
                    .items_end()
                    .m(16)
                    .p(12)
                    .gap(8)
                    .border(1)
                    .border_color(theme.colors.border)
                    .rounded(8)
                    .child(ui::div().flex_1().min_w_0().child(
                        widgets::TextArea(input).appearance(widgets::Appearance::Borderless).id("composer")))
                    .child(widgets::Button("send").primary().label("发送")));
    }
};

std::vector<std::string> bodies() {
    std::vector<std::string> out;
    out.reserve(message_count);
    for (int i = 0; i < message_count; ++i) {
        out.push_back("第 " + std::to_string(i) +
                      " 条消息：今天下午的会议改到三点，please review the draft before then.");
    }
    return out;
}

// The executor is declared before app because app is built from it; member order decides
// construction order.
struct Fixture {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    ui::Window* window = nullptr;
    std::optional<ui::Entity<Chat>> view;

    // When focused, the click comes before run_until_parked and the first draw. That way whatever
    // the focus sets going, such as the caret's blink timer, is already in place when idling
    // starts.
    explicit Fixture(bool focused) {
        widgets::init(app);
        const auto handle = ui::open_headless_window(
            app,
            {.bounds = ui::Bounds{{0, 0}, {1060, 720}}, .min_size = {}, .title = "bench", .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                view = cx.new_entity<Chat>([&](ui::Context<Chat>& cx) {
                    auto input =
                        cx.new_entity<widgets::InputState>([&](ui::Context<widgets::InputState>& cx) {
                            return widgets::InputState(window, cx)
                                .multi_line()
                                .auto_grow(2, 5)
                                .placeholder("输入消息…");
                        });
                    // Aggregate order is bodies, input, scroll; the scroll handle starts default.
                    return Chat{bodies(), input, {}};
                });
                return cx.new_entity<widgets::Root>(widgets::Root(*view));
            });
        window = app.window(handle);
        if (focused) {
            window->click_element("composer");
        }
        executor->run_until_parked();
        window->draw();
    }

    // One full frame, then idle time in blink-sized steps, drawing whatever asked.
    void frame_then_idle() {
        // Forces a full frame, so every call pays for building and laying out all 2,000 rows once
        // before idling.
        window->refresh();
        window->draw();
        // Each advance fires whatever the test executor has due within those 500 ms. The window is
        // drawn only when something asked for a redraw, so an unfocused window should spend almost
        // nothing here.
        for (auto t = 0ms; t < idle_span; t += 500ms) {
            executor->advance_clock(500ms);
            if (window->needs_redraw()) {
                window->draw();
            }
        }
    }
};

// Counts CPU time of every thread in the process, not just the calling one.
double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_IdleUnfocused(benchmark::State& state) {
    Fixture fixture(false);
    for (auto _ : state) {
        fixture.frame_then_idle();
    }
}
void BM_IdleFocusedBlinking(benchmark::State& state) {
    Fixture fixture(true);
    for (auto _ : state) {
        fixture.frame_then_idle();
    }
}
BENCHMARK(BM_IdleUnfocused)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(BM_IdleFocusedBlinking)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);

// The two windows taking turns, so that both see the same load on a shared machine; the ratio is
// that of the medians of process CPU time.
double interleaved_ratio(int rounds) {
    // Both windows stay alive for all rounds, so each round runs against the same two fixtures.
    Fixture unfocused(false);
    Fixture focused(true);
    std::vector<double> unfocused_ms, focused_ms;
    const auto cpu = [](Fixture& f) {
        const double start = process_cpu_ms();
        f.frame_then_idle();
        return process_cpu_ms() - start;
    };
    // Each round measures the unfocused window first, then the focused one.
    for (int i = 0; i < rounds; ++i) {
        unfocused_ms.push_back(cpu(unfocused));
        focused_ms.push_back(cpu(focused));
    }
    // Reorders the vector in place and takes the element at size/2, the upper middle for even
    // sizes. With 30 rounds that is index 15. It needs at least one round.
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double u = median(unfocused_ms), f = median(focused_ms);
    std::printf("interleaved, median CPU per full frame and 10 s idle: unfocused %.2f ms, focused %.2f ms\n",
                u, f);
    // Above 1 means the blinking caret costs more than idling unfocused; main compares this
    // against a bar of 1.5.
    return f / u;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks with 30 rounds, which makes 60 calls of frame_then_idle
    // in all.
    std::printf(
        "focused, blinking composer vs unfocused, CPU over a frame and 10 s idle: %.2f (bar: at most 1.5)\n",
        interleaved_ratio(30));
    return 0;
}
