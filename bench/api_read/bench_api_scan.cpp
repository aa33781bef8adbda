// The scan for the end of a plain run inside strings, two ways side by side over the string contents
// of a 10,485,760-byte list of messages: a plain byte loop, and eight bytes at a time as the reader
// does. The last line is the ratio of the eight-byte scan's time to the byte loop's.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/scan.hpp"
#include "common/side_by_side.hpp"
#include "message_list.hpp"

namespace {

const std::string& input() {
    static const std::string text = bench::message_list();
    return text;
}

// The contents of every string in the list, between its quotation marks, as the reader scans them.
const std::vector<std::string_view>& strings() {
    static const std::vector<std::string_view> all = [] {
        std::vector<std::string_view> out;
        const std::string& text = input();
        for (std::size_t at = text.find('"'); at != std::string::npos;) {
            std::size_t end = at + 1;
            while (text[end] != '"') {
                end += text[end] == '\\' ? 2 : 1;
            }
            out.emplace_back(text.data() + at + 1, end - at - 1);
            at = text.find('"', end + 1);
        }
        return out;
    }();
    return all;
}

// Scans each string to its end, stepping over escapes; returns the number of stops.
template <const char* (*Scan)(const char*, const char*)>
std::size_t scan_all() {
    std::size_t stops = 0;
    for (std::string_view s : strings()) {
        const char* p = s.data();
        const char* end = p + s.size();
        while ((p = Scan(p, end)) != end) {
            ++stops;
            p += 2; // an escape: the backslash and the byte after it
        }
    }
    return stops;
}

template <const char* (*Scan)(const char*, const char*)>
void run(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan_all<Scan>());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

const char* words(const char* p, const char* end) {
    return api::scan::words(p, end);
}

BENCHMARK(run<api::scan::bytes>)->Name("scan/bytes")->MinTime(0.5)->Apply(bench::fastest_of_five);
BENCHMARK(run<words>)->Name("scan/words")->MinTime(0.5)->Apply(bench::fastest_of_five);

} // namespace

int main(int argc, char** argv) {
    const std::size_t stops = scan_all<api::scan::bytes>();
    if (scan_all<words>() != stops) {
        std::fprintf(stderr, "the scans disagree\n");
        return 1;
    }
    std::size_t bytes = 0;
    for (std::string_view s : strings()) {
        bytes += s.size();
    }
    std::printf("%zu strings, %zu bytes inside them, %zu escapes\n", strings().size(), bytes, stops);
    benchmark::Initialize(&argc, argv);
    bench::FastestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double a = times["scan/words"];
    const double b = times["scan/bytes"];
    if (a <= 0 || b <= 0) {
        return 1;
    }
    std::printf("ratio scan words/bytes (fastest of 5 each): %.3f\n", a / b);
    return 0;
}
