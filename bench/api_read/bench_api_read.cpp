// Reading a 10,485,760-byte list of messages into records, against nlohmann::json::parse of the same
// bytes into its DOM, side by side in one run. The last line is the ratio of the two times.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "api/reader.hpp"
#include "common/side_by_side.hpp"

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
    if (!messages || nlohmann::json::parse(input()).size() != messages->size()) {
        std::fprintf(stderr, "the generated list does not read the same both ways\n");
        return 1;
    }
    std::printf("%zu bytes, %zu messages\n", input().size(), messages->size());
    benchmark::Initialize(&argc, argv);
    bench::FastestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double a = times["read_messages/ours"];
    const double b = times["read_messages/nlohmann_json_parse"];
    if (a <= 0 || b <= 0) {
        return 1;
    }
    std::printf("ratio read_messages ours/nlohmann_json_parse (fastest of 5 each): %.3f\n", a / b);
    return 0;
}
