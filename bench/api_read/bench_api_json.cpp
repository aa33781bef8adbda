// Reading 10 MiB answers as generic values: nested brackets and a list of digits (both refused for
// the memory their values would take), an object of 160,000 keys (once quadratic) and a list of
// messages. For each: the fastest time, and the peak of heap memory over reading and releasing the
// value, beyond the body. The last line is the largest peak as a multiple of the body's size.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/reader.hpp"
#include "common/side_by_side.hpp"
#include "message_list.hpp"

namespace {

// Heap bytes in use, and the most since the last reset, counted in the global allocation functions.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) {
        throw std::bad_alloc();
    }
    const std::size_t now = live += malloc_usable_size(p);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void release(void* p) {
    if (p) {
        live -= malloc_usable_size(p);
        std::free(p);
    }
}

constexpr std::size_t SIZE = 10'485'760;

struct Shape {
    const char* name;
    std::string body;
};

std::vector<Shape>& shapes() {
    static std::vector<Shape> all = [] {
        std::vector<Shape> out;
        out.push_back({"nested_brackets", std::string(SIZE / 2, '[') + std::string(SIZE / 2, ']')});
        std::string digits = "[";
        while (digits.size() + 4 <= SIZE) {
            digits += "0,";
        }
        digits += "0]";
        out.push_back({"digit_list", std::move(digits)});
        std::string keys = "{";
        for (int i = 0; i < 160'000; ++i) {
            keys += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
        }
        out.push_back({"object_of_160000_keys", keys + "}"});
        out.push_back({"message_list", bench::message_list()});
        return out;
    }();
    return all;
}

void read_shape(benchmark::State& state, const Shape* shape) {
    for (auto _ : state) {
        auto value = api::read_json(shape->body);
        benchmark::DoNotOptimize(value.has_value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape->body.size()));
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

int main(int argc, char** argv) {
    struct Measured {
        bool read;
        std::size_t peak;
    };
    std::vector<Measured> measured;
    for (const auto& shape : shapes()) {
        peak = live.load();
        const std::size_t before = live.load();
        const bool read = api::read_json(shape.body).has_value(); // read and released
        measured.push_back({read, peak.load() - before});
    }
    if (!measured[2].read || !measured[3].read) {
        std::fprintf(stderr, "an answer that should read did not\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    for (const auto& shape : shapes()) {
        benchmark::RegisterBenchmark((std::string("read_json/") + shape.name).c_str(), read_shape, &shape)
            ->MinTime(0.5)
            ->Apply(bench::fastest_of_five);
    }
    bench::FastestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    double largest = 0;
    for (std::size_t i = 0; i < shapes().size(); ++i) {
        const auto& shape = shapes()[i];
        const double ratio = static_cast<double>(measured[i].peak) / static_cast<double>(shape.body.size());
        largest = std::max(largest, ratio);
        std::printf("%-24s %9zu bytes  %-7s %9.2f ms  peak %8.2f MiB  (%.2f x body)\n", shape.name,
                    shape.body.size(), measured[i].read ? "read" : "refused",
                    times[std::string("read_json/") + shape.name], measured[i].peak / 1048576.0, ratio);
    }
    std::printf("largest peak heap beyond the body, as a multiple of its size: %.2f\n", largest);
    return 0;
}
