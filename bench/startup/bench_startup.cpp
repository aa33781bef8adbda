// Start-up of talkmere against a bare program (reference.cpp: same libraries, a window of the same size,
// one hand-painted frame of the same sign-in screen).
//
// Method: an X11 client watches the screen from outside. It notes each new top-level window of
// 1060 × 720, asks the X server for damage reports on it, and after each presented frame reads the
// window's pixels; the start-up time runs from just before the process is spawned to the first frame
// that shows the sign-in screen (background, the card, and the button at the card's bottom). The two
// programs run alternately, one unmeasured warm-up run each and then RUNS measured ones; as in the
// other side-by-side benchmarks the fastest run of each stands for it, since the machine may be
// shared (the medians' ratio is printed too). Resident memory (VmRSS from /proc/<pid>/status) is read 200 ms
// after the first frame, the largest over the runs. The last line is talkmere's time over the reference's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/median.hpp"
#include "common/program_window.hpp"

namespace {

constexpr int RUNS = 9;

struct Run {
    double ms = -1;
    double cpu_ms = -1; // of the program until its first frame: a shared machine stretches wall time
    long rss_kib = -1;
};

Run start_once(bench::WindowWatch& watch, const char* program) {
    watch.reset();
    auto start = bench::Clock::now();
    pid_t pid = bench::spawn({program});
    if (pid < 0) {
        return {};
    }
    auto shown =
        watch.wait_for_frame([](XImage* image) { return bench::SignInScreen::button(image).has_value(); },
                             start + std::chrono::seconds(20));
    Run run;
    if (shown) {
        run.ms = bench::ms_between(start, shown->second);
        run.cpu_ms = bench::cpu_ms(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.rss_kib = bench::status_kib(pid, "VmRSS");
    }
    bench::stop(pid);
    return run;
}

} // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::printf("skipped: no DISPLAY (run under an X server, e.g. Xvfb)\n");
        return 0;
    }
    bench::WindowWatch watch(bench::SignInScreen::WIDTH, bench::SignInScreen::HEIGHT);
    if (!watch.ok()) {
        std::printf("skipped: cannot open the display or it has no DAMAGE extension\n");
        return 0;
    }
    const char* programs[2] = {REFERENCE_PROGRAM, TALKMERE_PROGRAM};
    const char* names[2] = {"reference", "talkmere"};
    std::vector<double> times[2], cpu[2];
    long rss[2] = {0, 0};
    for (int i = 0; i <= RUNS; ++i) {
        for (int p = 0; p < 2; ++p) {
            Run run = start_once(watch, programs[p]);
            if (run.ms < 0) {
                std::fprintf(stderr, "%s showed no sign-in screen within 20 s\n", names[p]);
                return 1;
            }
            if (i == 0) {
                continue; // warm-up: caches of the file system and fontconfig
            }
            times[p].push_back(run.ms);
            cpu[p].push_back(run.cpu_ms);
            rss[p] = std::max(rss[p], run.rss_kib);
        }
    }
    for (int p = 0; p < 2; ++p) {
        std::printf(
            "%-9s first frame: median %.1f ms, fastest %.1f ms over %d runs; its CPU until then: median "
            "%.0f ms; VmRSS %.1f MB\n",
            names[p], bench::median(times[p]), *std::min_element(times[p].begin(), times[p].end()), RUNS,
            bench::median(cpu[p]), static_cast<double>(rss[p]) / 1024);
    }
    std::printf("talkmere resident memory after the first frame: %.1f MB (bar: under 50)\n",
                static_cast<double>(rss[1]) / 1024);
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("medians' ratio: %.3f\n", bench::median(times[1]) / bench::median(times[0]));
    std::printf("start-up: %.3f talkmere over reference, fastest runs (bar: at most 1.3)\n",
                fastest(times[1]) / fastest(times[0]));
    return 0;
}
