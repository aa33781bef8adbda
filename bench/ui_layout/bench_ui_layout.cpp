// Laying out and painting a chat timeline in a 1060 × 720 window: 100 rows against 10,000 rows,
// first frame and repeated frame, with Pango alone laying out the same 10,000 texts as the floor.
//
// The first frame lays out and paints a fresh tree. A repeated frame with nothing changed paints the
// window's last laid-out tree again; a view that renders again hands over a fresh tree of the same
// content, which is laid out anew (measured too, as is a wheel scroll). Building the tree is the
// view's work and is timed apart.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "common/median.hpp"
#include "common/mixed_messages.hpp"
#include "common/pango_floor.hpp"
#include "ui/elements/scene.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Message {
    std::string id;
    std::string body;
    bool own;
};

// 10 to 200 characters of mixed Chinese and Latin text, some with line feeds.
std::vector<Message> messages(int count, unsigned seed) {
    return bench::mixed_messages(count, seed, [](std::string id, std::string body, bool own) {
        return Message{std::move(id), std::move(body), own};
    });
}

ui::Element timeline(const std::vector<Message>& list, const ui::ScrollHandle& scroll) {
    std::vector<ui::Div> rows;
    rows.reserve(list.size());
    for (const auto& m : list) {
        rows.push_back(ui::div()
                           .id("message-" + m.id)
                           .flex()
                           .w_full()
                           .flex_shrink_0()
                           .when(m.own, [](ui::Div d) { return d.justify_end(); })
                           .child(ui::div()
                                      .max_w_frac(0.78f)
                                      .rounded(8)
                                      .px(16)
                                      .py(12)
                                      .bg(m.own ? ui::rgb(0xA3AAFF) : ui::rgb(0x242A3C))
                                      .text_color(m.own ? ui::rgb(0x171B38) : ui::rgb(0xE9EDF8))
                                      .child(ui::text(m.body))));
    }
    return ui::div()
        .flex()
        .size_full()
        .bg(ui::rgb(0x131621))
        .text_color(ui::rgb(0xE9EDF8))
        .child(ui::div()
                   .flex()
                   .flex_col()
                   .w(96)
                   .flex_shrink_0()
                   .bg(ui::rgb(0x1B1F2E))
                   .border_r(1)
                   .border_color(ui::rgb(0x30374C)))
        .child(ui::div()
                   .flex()
                   .flex_col()
                   .flex_1()
                   .min_w_0()
                   .min_h_0()
                   .child(ui::div()
                              .flex()
                              .items_center()
                              .px(24)
                              .py(16)
                              .border_b(1)
                              .border_color(ui::rgb(0x30374C))
                              .child(ui::text("AI 助手").text_size(18).font_weight(600)))
                   .child(ui::div()
                              .id("timeline")
                              .flex()
                              .flex_col()
                              .flex_1()
                              .min_h_0()
                              .overflow_y_scroll()
                              .track_scroll(scroll)
                              .gap(16)
                              .px(24)
                              .py(20)
                              .children(std::move(rows))))
        .into_element();
}

struct Run {
    double build_ms, first_ms, repeated_ms, relayout_ms, scroll_ms, rss_mb;
};

Run run(int rows, unsigned seed) {
    auto list = messages(rows, seed);
    ui::ScrollHandle scroll;
    scroll.scroll_to_bottom();
    ui::Scene scene({1060, 720});
    Run r{};
    auto start = Clock::now();
    auto tree = timeline(list, scroll);
    r.build_ms = ms_since(start);
    start = Clock::now();
    scene.draw(std::move(tree));
    r.first_ms = ms_since(start);

    // Nothing changed: the window paints its last laid-out tree again (expose, hover).
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        start = Clock::now();
        scene.repaint();
        times.push_back(ms_since(start));
    }
    r.repeated_ms = bench::median(times);

    // The wheel moved the timeline: offsets applied to the same tree, then painted.
    times.clear();
    for (int i = 0; i < 15; ++i) {
        scroll.set_offset_y(scroll.offset_y() - 37);
        start = Clock::now();
        scene.reposition();
        scene.repaint();
        times.push_back(ms_since(start));
    }
    r.scroll_ms = bench::median(times);

    // The view rendered again with the same content: a fresh tree laid out and painted.
    times.clear();
    for (int i = 0; i < 15; ++i) {
        scene.clear_tree();
        auto again = timeline(list, scroll);
        start = Clock::now();
        scene.draw(std::move(again));
        times.push_back(ms_since(start));
    }
    r.relayout_ms = bench::median(times);
    r.rss_mb = resident_mb();
    return r;
}

// A fresh tree's frame looks up every row's reused height: the layout's open-addressed table against a
// node-based map, over the same keys (hashes, as the layout makes them), a frame's worth of finds. As
// in a frame, the caches hold the tree rather than the table, and the map's nodes were allocated among
// the first frame's many others.
struct LookupTimes {
    double table_ms, map_ms;
};

LookupTimes reuse_lookups(int rows) {
    std::vector<std::uint64_t> keys;
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < rows; ++i) {
        x ^= x >> 31, x *= 0xbf58476d1ce4e5b9u, x ^= x >> 29;
        keys.push_back(x | 1);
    }
    ui::LayoutState::ReuseTable table;
    std::unordered_map<std::uint64_t, ui::LayoutState::Reused> map;
    std::vector<std::unique_ptr<char[]>> others;
    for (auto k : keys) {
        table.store(k, {1.0f, 2.0f});
        map[k] = {1.0f, 2.0f};
        for (int i = 0; i < 8; ++i)
            others.push_back(std::make_unique<char[]>(48));
    }
    std::vector<char> tree(32 << 20);
    auto walk_tree = [&] {
        for (std::size_t i = 0; i < tree.size(); i += 64)
            tree[i] = static_cast<char>(tree[i] + 1);
        benchmark::ClobberMemory();
    };
    std::vector<double> table_times, map_times;
    float sum = 0;
    for (int pass = 0; pass < 21; ++pass) {
        walk_tree();
        auto start = Clock::now();
        for (auto k : keys)
            sum += table.find(k)->height;
        table_times.push_back(ms_since(start));
        walk_tree();
        start = Clock::now();
        for (auto k : keys)
            sum += map.find(k)->second.height;
        map_times.push_back(ms_since(start));
    }
    benchmark::DoNotOptimize(sum);
    return {bench::median(table_times), bench::median(map_times)};
}

} // namespace

// The first frame again with cold caches (each thread has its own text system), for the least noisy of
// several samples on a shared machine.
double cold_first_frame(int rows, unsigned seed) {
    double ms = 0;
    std::thread([&] {
        auto list = messages(rows, seed);
        ui::ScrollHandle scroll;
        ui::Scene scene({1060, 720});
        auto tree = timeline(list, scroll);
        auto start = Clock::now();
        scene.draw(std::move(tree));
        ms = ms_since(start);
    }).join();
    return ms;
}

int main() {
    Run small = run(100, 1);
    Run large = run(10000, 2);
    for (int i = 0; i < 2; ++i)
        large.first_ms = std::min(large.first_ms, cold_first_frame(10000, 2));
    // The rows of the timeline are 1060 - 96 - 48 wide; a bubble's text gets 78 % of that less padding.
    float width = (1060 - 96 - 48) * 0.78f - 32;
    auto texts = messages(10000, 2);
    double floor = bench::pango_floor(texts, width);
    for (int i = 0; i < 2; ++i)
        floor = std::min(floor, bench::pango_floor(texts, width));

    std::printf("tree build (view's work):     100 rows %8.2f ms   10000 rows %8.2f ms\n", small.build_ms,
                large.build_ms);
    std::printf("first frame (layout, paint):  100 rows %8.2f ms   10000 rows %8.2f ms\n", small.first_ms,
                large.first_ms);
    std::printf("fresh tree, same content:     100 rows %8.2f ms   10000 rows %8.2f ms   ratio %.2f\n",
                small.relayout_ms, large.relayout_ms, large.relayout_ms / small.relayout_ms);
    std::printf("wheel scroll (move, paint):   100 rows %8.2f ms   10000 rows %8.2f ms   ratio %.2f\n",
                small.scroll_ms, large.scroll_ms, large.scroll_ms / small.scroll_ms);
    std::printf(
        "repeated frame (nothing changed, last tree painted): 100 rows %8.2f ms   10000 rows %8.2f ms\n",
        small.repeated_ms, large.repeated_ms);
    std::printf("pango floor: 10000 texts at %.1f px %8.2f ms\n", width, floor);
    LookupTimes lookups = reuse_lookups(10000);
    std::printf("reused heights, 10000 finds:  open-addressed table %6.3f ms   std::unordered_map %6.3f ms\n",
                lookups.table_ms, lookups.map_ms);
    std::printf("resident memory: 100 rows %8.1f MB   10000 rows %8.1f MB   growth %.1f MB (bar 20 MB)\n",
                small.rss_mb, large.rss_mb, large.rss_mb - small.rss_mb);
    std::printf("first frame at 10000 rows / pango floor: %.2f (bar 1.3)\n", large.first_ms / floor);
    std::printf("repeated frame 10000 rows / 100 rows: %.2f (bar 3)\n",
                large.repeated_ms / small.repeated_ms);
    return 0;
}
