// An idle application: one task waiting on 1100 ms timers in a loop, no input, the real executor with
// its worker pool. Measures the process's CPU time (all threads) over a few seconds of wall time; the
// last line is the CPU time per second of wall time.

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

#include "ui/runtime/app.hpp"

namespace {

using namespace std::chrono_literals;

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main() {
    constexpr auto wall = 5s;
    ui::App app;
    int passes = 0;
    double cpu_start = 0;
    auto wall_start = std::chrono::steady_clock::now();
    app.run([&](ui::App& cx) {
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              for (;;) {
                  co_await cx.timer(1100ms);
                  ++passes;
              }
          }).detach();
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              co_await cx.timer(wall);
              cx.app()->quit();
          }).detach();
        // Measure from here: the pool's threads are up and the loop is about to sleep.
        cpu_start = cpu_ms();
        wall_start = std::chrono::steady_clock::now();
    });
    const double cpu = cpu_ms() - cpu_start;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("timer passes: %d over %.2f s of wall time, %.3f ms of CPU\n", passes, seconds, cpu);
    std::printf("idle: %.4f CPU ms per wall second (bar: under 1)\n", cpu / seconds);
    return 0;
}
