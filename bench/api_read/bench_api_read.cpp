// Reading a 10,485,760-byte list of messages into records, against nlohmann::json::parse of the same
// bytes into its DOM, side by side in one run. The last line is the ratio of the two times.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "api/reader.hpp"

namespace {

constexpr std::size_t SIZE = 10'485'760;

// A list of messages of exactly SIZE bytes: ASCII and Chinese texts, some escapes, both record forms.
std::string message_list() {
    static const char* words[] = {"hello",    "你好", "message", "消息",           "the",
                                  "稍后再说", "ok",   "\\n",     "\\\"quoted\\\"", "emoji 😀",
                                  "round",    "同步", "talk",    "\\u00e9t\\u00e9"};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::string out = "[";
    for (int i = 0;; ++i) {
        std::string body;
        const int count = 5 + static_cast<int>(next() % 40);
        for (int w = 0; w < count; ++w) {
            body += (w ? " " : "");
            body += words[next() % std::size(words)];
        }
        std::string record = (i ? "," : "");
        if (i % 10 == 9) {
            record +=
                "[\"m" + std::to_string(i) + "\",\"u" + std::to_string(next() % 50) + "\",\"" + body + "\"]";
        } else {
            record += "{\"id\":\"m" + std::to_string(i) + "\",\"sender_id\":\"u" +
                      std::to_string(next() % 50) + "\",\"body\":\"" + body + "\"}";
        }
        // Stop while the last record can still be padded to the exact size.
        if (out.size() + record.size() + 300 > SIZE) {
            std::string last = ",{\"id\":\"last\",\"sender_id\":\"u0\",\"body\":\"\"}]";
            out +=
                last.substr(0, last.size() - 3) + std::string(SIZE - out.size() - last.size(), 'x') + "\"}]";
            return out;
        }
        out += record;
    }
}

const std::string& input() {
    static const std::string text = message_list();
    return text;
}

void ours(benchmark::State& state) {
    for (auto _ : state) {
        auto messages = api::read<std::vector<api::Message>>(input());
        if (!messages) {
            state.SkipWithError("the list did not read");
            return;
        }
        benchmark::DoNotOptimize(messages->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

void nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(input());
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

// The machine is shared while benchmarks run; the fastest of several repetitions is the least disturbed.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(ours)
    ->Name("read_messages/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(nlohmann_parse)
    ->Name("read_messages/nlohmann_json_parse")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

class Collecting : public benchmark::ConsoleReporter {
public:
    Collecting() : ConsoleReporter(OO_Tabular) {} // no colours: the ratio line stays clean in logs

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    if (input().size() != SIZE) {
        std::fprintf(stderr, "generated %zu bytes instead of %zu\n", input().size(), SIZE);
        return 1;
    }
    const auto messages = api::read<std::vector<api::Message>>(input());
    if (!messages || nlohmann::json::parse(input()).size() != messages->size()) {
        std::fprintf(stderr, "the generated list does not read the same both ways\n");
        return 1;
    }
    std::printf("%zu bytes, %zu messages\n", input().size(), messages->size());
    benchmark::Initialize(&argc, argv);
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.times["read_messages/ours"];
    const double b = reporter.times["read_messages/nlohmann_json_parse"];
    if (a <= 0 || b <= 0) {
        return 1;
    }
    std::printf("ratio read_messages ours/nlohmann_json_parse (fastest of 5 each): %.3f\n", a / b);
    return 0;
}
