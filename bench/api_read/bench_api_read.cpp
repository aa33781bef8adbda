// Reading a 10,485,760-byte list of messages into records, against nlohmann::json::parse of the same
// bytes into its DOM, side by side in one run. The last line is the ratio of the two times.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "api/reader.hpp"
#include "common/side_by_side.hpp"
#include "message_list.hpp"

namespace {

// Taken from the generator's own constant, so that main can stop with status 1 before any timing
// if the generated list is not exactly this size.
constexpr std::size_t SIZE = bench::MESSAGE_LIST_SIZE;

const std::string& input() {
    // A function-local static: the list is generated once, on main's first call, outside the timed
    // loops, and both benchmarks and the checks in main read the same bytes.
    static const std::string text = bench::message_list();
    return text;
}

void ours(benchmark::State& state) {
    for (auto _ : state) {
        auto messages = api::read<std::vector<api::Message>>(input());
        // A failed read ends the benchmark with an error, so its time is never reported as a
        // reading time.
        if (!messages) {
            state.SkipWithError("the list did not read");
            return;
        }
        benchmark::DoNotOptimize(messages->data());
    }
    // Throughput is iterations times the list's size; for example, 20 iterations give 209,715,200
    // bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

void nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(input());
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

BENCHMARK(ours)->Name("read_messages/ours")->MinTime(0.5)->Apply(bench::fastest_of_five);
BENCHMARK(nlohmann_parse)
    ->Name("read_messages/nlohmann_json_parse")
    ->MinTime(0.5)
    ->Apply(bench::fastest_of_five);

} // namespace

int main(int argc, char** argv) {
    if (input().size() != SIZE) {
        std::fprintf(stderr, "generated %zu bytes instead of %zu\n", input().size(), SIZE);
        return 1;
    }
    const auto messages = api::read<std::vector<api::Message>>(input());
    // The top-level array's element count from the library's DOM must equal the number of records
    // read, or the two timings would not be of the same work.
    if (!messages || nlohmann::json::parse(input()).size() != messages->size()) {
        std::fprintf(stderr, "the generated list does not read the same both ways\n");
        return 1;
    }
    std::printf("%zu bytes, %zu messages\n", input().size(), messages->size());
    benchmark::Initialize(&argc, argv);
    bench::FastestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    // Looked up by the names given with Name() above; a ratio below 1 means ours is faster, e.g.
    // 40 ms against 80 ms prints 0.500.
    const double a = times["read_messages/ours"];
    const double b = times["read_messages/nlohmann_json_parse"];
    if (a <= 0 || b <= 0) {
        return 1;
    }
    std::printf("ratio read_messages ours/nlohmann_json_parse (fastest of 5 each): %.3f\n", a / b);
    return 0;
}
