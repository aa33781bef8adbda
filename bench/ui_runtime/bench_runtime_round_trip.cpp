// 100,000 foreground-to-background-and-back round trips (a task awaiting a job that returns a value)
// against the same number of bare std::function calls posted to the pool, each awaited by the
// posting thread on a condition variable. The last line is the ratio of one round trip to one call.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "common/side_by_side.hpp"
#include "ui/runtime/app.hpp"
#include "ui/runtime/pool.hpp"

namespace {

constexpr int ROUND_TRIPS = 100'000;

void round_trips(benchmark::State& state) {
    for (auto _ : state) {
        ui::App app;
        long sum = 0;
        app.run([&](ui::App& cx) {
            cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
                  for (int i = 0; i < ROUND_TRIPS; ++i) {
                      sum += co_await cx.background([](int n) { return n + 1; }, i);
                  }
                  cx.app()->quit();
              }).detach();
        });
        if (sum != static_cast<long>(ROUND_TRIPS) * (ROUND_TRIPS + 1) / 2) {
            state.SkipWithError("wrong sum");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}

void bare_pool_calls(benchmark::State& state) {
    for (auto _ : state) {
        ui::ThreadPool pool(4);
        std::mutex mutex;
        std::condition_variable done;
        long sum = 0;
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            bool finished = false;
            std::function<void()> call = [&, i] {
                {
                    std::lock_guard lock(mutex);
                    sum += i + 1;
                    finished = true;
                }
                done.notify_one();
            };
            pool.submit(std::move(call));
            std::unique_lock lock(mutex);
            done.wait(lock, [&] { return finished; });
        }
        if (sum != static_cast<long>(ROUND_TRIPS) * (ROUND_TRIPS + 1) / 2) {
            state.SkipWithError("wrong sum");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}

BENCHMARK(round_trips)->Name("round_trips/task_background")->Iterations(1)->Apply(bench::fastest_of_five);
BENCHMARK(bare_pool_calls)->Name("round_trips/bare_pool_call")->Iterations(1)->Apply(bench::fastest_of_five);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::FastestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double ours = times["round_trips/task_background"];
    const double bare = times["round_trips/bare_pool_call"];
    if (ours <= 0 || bare <= 0) {
        return 1;
    }
    // Reported times are in ms per 100,000.
    std::printf("one round trip: %.2f us; one bare pool call: %.2f us (fastest of 5 runs of %d each)\n",
                ours * 1e3 / ROUND_TRIPS, bare * 1e3 / ROUND_TRIPS, ROUND_TRIPS);
    std::printf("ratio round_trip/bare_pool_call: %.3f\n", ours / bare);
    return 0;
}
