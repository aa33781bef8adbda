// One keystroke into a chat composer's text area up to the next laid-out and painted frame of a
// 1060 × 720 window: into a text area that already holds 2,000 characters of mixed text, against
// the same keystroke into an empty one. Each iteration types one character and deletes it again
// (two keystrokes, two frames), so that the text stays the same size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace {

// 2,000 characters: Chinese and Latin words, punctuation, digits and an emoji, in paragraphs of a
// few hundred characters that wrap over several lines.
std::string mixed_text(std::size_t characters) {
    static const char* pieces[] = {"今天下午的会议改到三点，",
                                   "please review the draft ",
                                   "好的，我看一下。",
                                   "v2.1 release notes ",
                                   "谢谢👍 ",
                                   "明天见"};
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; count < characters; ++i) {
        const std::string_view piece = i % 25 == 24 ? "\n" : pieces[(i * 5 + i / 7) % std::size(pieces)];
        for (std::size_t b = 0; b < piece.size() && count < characters; ++count) {
            std::size_t len = 1;
            const auto c = static_cast<unsigned char>(piece[b]);
            len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out.append(piece.substr(b, len));
            b += len;
        }
    }
    return out;
}

struct Composer {
    ui::Entity<widgets::InputState> input;
    ui::Element render(ui::Window&, ui::Context<Composer>&) {
        const auto& theme = widgets::current_theme();
        return ui::div()
            .flex()
            .flex_col()
            .size_full()
            .child(ui::div().flex_1().min_h_0())
            .child(
                ui::div()
                    .flex()
                    .flex_row()
                    .items_end()
                    .m(16)
                    .p(12)
                    .gap(8)
                    .bg(theme.colors.sidebar_background)
                    .border(1)
                    .border_color(theme.colors.border)
                    .rounded(8)
                    .child(ui::div().flex_1().min_w_0().child(
                        widgets::TextArea(input).appearance(widgets::Appearance::Borderless).id("composer")))
                    .child(widgets::Button("send").primary().label("发送")))
            .into_element();
    }
};

struct Fixture {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    ui::Window* window = nullptr;
    std::optional<ui::Entity<Composer>> view;

    explicit Fixture(const std::string& text) {
        widgets::init(app);
        const auto handle = ui::open_headless_window(
            app,
            {.bounds = ui::Bounds{{0, 0}, {1060, 720}}, .min_size = {}, .title = "bench", .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                view = cx.new_entity<Composer>([&](ui::Context<Composer>& cx) {
                    auto input =
                        cx.new_entity<widgets::InputState>([&](ui::Context<widgets::InputState>& cx) {
                            return widgets::InputState(window, cx)
                                .multi_line()
                                .auto_grow(2, 5)
                                .submit_on_enter(true)
                                .placeholder("输入消息…");
                        });
                    input.update(cx, [&](widgets::InputState& s, ui::Context<widgets::InputState>& cx) {
                        s.set_value(text, window, cx);
                    });
                    return Composer{input};
                });
                return cx.new_entity<widgets::Root>(widgets::Root(*view));
            });
        window = app.window(handle);
        // Focus by a click in the middle of the field: the caret lands inside the text, so that
        // each edit has lines after it to bring back in line.
        window->click_element("composer");
        executor->run_until_parked();
        window->draw();
    }

    void keystroke(const char* text) {
        window->text_input(text);
        executor->run_until_parked();
        window->draw();
        window->press("backspace");
        executor->run_until_parked();
        window->draw();
    }
};

std::map<std::string, double> seconds_per_iteration;

void run(benchmark::State& state, const std::string& text) {
    Fixture fixture(text);
    for (auto _ : state) {
        fixture.keystroke("字");
    }
    state.counters["per_keystroke_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KeystrokeIntoEmpty(benchmark::State& state) {
    run(state, "");
}
void BM_KeystrokeInto2000Characters(benchmark::State& state) {
    run(state, mixed_text(2000));
}

BENCHMARK(BM_KeystrokeIntoEmpty)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_KeystrokeInto2000Characters)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Keeps each run's real time per iteration for the ratio.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            seconds_per_iteration[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The two cases taking turns, keystroke for keystroke, so that both see the same load on a shared
// machine; the ratio is that of the medians.
double interleaved_ratio(int rounds) {
    Fixture empty("");
    Fixture full(mixed_text(2000));
    std::vector<double> empty_us, full_us;
    const auto time = [](Fixture& f) {
        const auto start = std::chrono::steady_clock::now();
        f.keystroke("字");
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
               2;
    };
    for (int i = 0; i < rounds; ++i) {
        empty_us.push_back(time(empty));
        full_us.push_back(time(full));
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double e = median(empty_us), f = median(full_us);
    std::printf("interleaved, median per keystroke and frame: empty %.0f us, 2,000 characters %.0f us\n", e,
                f);
    return f / e;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const double empty = seconds_per_iteration["BM_KeystrokeIntoEmpty"];
    const double full = seconds_per_iteration["BM_KeystrokeInto2000Characters"];
    if (empty > 0 && full > 0) {
        std::printf("separate runs: %.2f\n", full / empty);
    }
    std::printf("keystroke into 2,000 characters vs into an empty text area: %.2f (bar: at most 2)\n",
                interleaved_ratio(600));
    return 0;
}
