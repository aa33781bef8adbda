// talkmere signed in and idle, against the stand-in back end whose answers do not change.
//
// Method, all from outside the program: the back end starts on a free port with its request log
// (one line per request) on a pipe; talkmere starts with TALKMERE_API_URL pointing at it and a stand-in
// xdg-open that exits 0 first on PATH. An X11 client waits for the sign-in screen, finds the button
// at the card's bottom from the pixels and clicks it with xdotool; the back end approves the sign-in
// at once. After the first refresh pass has been answered and drawn (SETTLE more), the measurement
// runs for WALL: talkmere's CPU time (the run time of all its threads, /proc/<pid>/task/*/schedstat), the
// requests from the back end's log, the client's connections to the back end (distinct local ports
// in /proc/net/tcp, where a closed one stays listed in TIME_WAIT), and the frames presented into the
// window (the X server's damage reports). Also printed: the threads' context switches per pass and
// the CPU a bare thread spends waking from a sleep on this machine, since every wake-up of the
// program costs at least that. The last line is CPU ms per second of wall time.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "common/program_window.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto WALL = 60s;
constexpr auto SETTLE = 500ms;

// Reads what a pipe holds now, splitting it into lines.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    int fd() const { return fd_; }
    std::vector<std::string> read() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines;
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    int fd_;
    std::string pending_;
};

// Local ports of TCP sockets, in any state, whose remote end is 127.0.0.1:port (or ::1).
std::set<unsigned> client_ports(unsigned port) {
    std::set<unsigned> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote;
            fields >> slot >> local >> remote;
            auto local_port = std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16);
            auto remote_port = std::stoul(remote.substr(remote.rfind(':') + 1), nullptr, 16);
            if (remote_port == port) {
                ports.insert(static_cast<unsigned>(local_port));
            }
        }
    }
    return ports;
}

// Context switches of all the process's living threads, from /proc/<pid>/task/*/status.
long switches(pid_t pid) {
    long total = 0;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

// CPU time of each living thread in ns, from /proc/<pid>/task/*/schedstat: finer than the stat file's
// clock ticks, which at about 1 ms per s would leave a sixth of the figure to rounding.
std::map<long, long long> thread_cpu_ns(pid_t pid) {
    std::map<long, long long> out;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) {
            out[std::stol(task.path().filename().string())] = ns;
        }
    }
    return out;
}

// What waking from a sleep costs a bare thread here, in µs of CPU: a floor for every wake-up of the
// program's threads, which varies much between machines.
double bare_wake_us() {
    constexpr int WAKES = 20;
    auto thread_cpu_us = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    const double start = thread_cpu_us();
    for (int i = 0; i < WAKES; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    return (thread_cpu_us() - start) / WAKES;
}

struct Processes {
    pid_t backend = -1, client = -1;
    std::filesystem::path bin;
    ~Processes() {
        bench::stop(client);
        bench::stop(backend);
        if (!bin.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(bin, ignored);
        }
    }
};

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_idle: %s\n", why.c_str());
    return 1;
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
    Processes run;

    // A browser that opens nothing and succeeds.
    char bin_template[] = "/tmp/talkmere-idle-XXXXXX";
    if (!mkdtemp(bin_template)) {
        return fail("cannot make a temporary folder");
    }
    run.bin = bin_template;
    {
        std::ofstream opener(run.bin / "xdg-open");
        opener << "#!/bin/sh\nexit 0\n";
    }
    chmod((run.bin / "xdg-open").c_str(), 0755);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return fail("cannot make pipes");
    }
    run.backend = bench::spawn({TALKMERE_BACKEND, "--port=0"}, {}, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    if (run.backend < 0) {
        return fail("cannot start the back end");
    }
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        first += c;
    }
    const unsigned port = static_cast<unsigned>(std::atoi(first.c_str()));
    if (port == 0) {
        return fail("the back end printed no port");
    }
    LineReader log(err[0]);

    // The pointer away from where the button will be, so that the first frame shows it unhovered.
    pid_t away = bench::spawn({"/usr/bin/xdotool", "mousemove", "--sync", "0", "0"});
    int status = 0;
    if (away < 0 || waitpid(away, &status, 0) < 0) {
        return fail("cannot run xdotool");
    }
    const char* path = std::getenv("PATH");
    run.client =
        bench::spawn({TALKMERE_PROGRAM}, {"PATH=" + run.bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                                          "TALKMERE_API_URL=http://127.0.0.1:" + std::to_string(port)});
    if (run.client < 0) {
        return fail("cannot start talkmere");
    }
    std::pair<int, int> button{-1, -1};
    auto shown = watch.wait_for_frame(
        [&](XImage* image) {
            auto found = bench::SignInScreen::button(image);
            button = found.value_or(button);
            return found.has_value();
        },
        bench::Clock::now() + 20s);
    if (!shown) {
        return fail("talkmere showed no sign-in screen within 20 s");
    }
    const ::Window window = shown->first;
    auto [wx, wy] = watch.screen_origin(window);
    pid_t click = bench::spawn({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(wx + button.first),
                                std::to_string(wy + button.second), "click", "1"});
    if (click < 0 || waitpid(click, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail("xdotool could not click the sign-in button");
    }

    // Until the first pass is answered: both of its requests.
    std::map<std::string, int> requests;
    auto signed_in_deadline = bench::Clock::now() + 20s;
    bool peers = false, room = false;
    int signing_frames = 0; // shows that frames are seen at all
    while (!(peers && room)) {
        if (bench::Clock::now() > signed_in_deadline) {
            return fail("no refresh pass reached the back end within 20 s of the click");
        }
        pollfd p{log.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        for (const auto& line : log.read()) {
            peers = peers || line.starts_with("GET /api/peers ");
            room = room || (peers && line.starts_with("GET /api/chats/assistant "));
        }
        signing_frames += watch.count_frames(window);
    }
    auto settle_end = bench::Clock::now() + SETTLE;
    while (bench::Clock::now() < settle_end) {
        pollfd p{watch.fd(), POLLIN, 0};
        poll(&p, 1, 50);
        signing_frames += watch.count_frames(window);
        log.read();
    }

    // The measured time.
    std::set<unsigned> connections = client_ports(port);
    const std::size_t before = connections.size();
    int frames = 0;
    const long switches_start = switches(run.client);
    const double cpu_start = bench::cpu_ms(run.client);
    const auto threads_start = thread_cpu_ns(run.client);
    const auto start = bench::Clock::now();
    const auto end = start + WALL;
    auto next_snapshot = start;
    for (auto now = start; now < end; now = bench::Clock::now()) {
        if (now >= next_snapshot) {
            auto ports = client_ports(port);
            connections.insert(ports.begin(), ports.end());
            next_snapshot = now + 1s;
        }
        pollfd p[2] = {{watch.fd(), POLLIN, 0}, {log.fd(), POLLIN, 0}};
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(end, next_snapshot) - now).count();
        poll(p, 2, static_cast<int>(std::max<long long>(wait, 1)));
        frames += watch.count_frames(window);
        for (const auto& line : log.read()) {
            ++requests[line];
        }
    }
    const auto threads_end = thread_cpu_ns(run.client);
    const double ticked = bench::cpu_ms(run.client) - cpu_start;
    // Exact while every thread lives to the end; a thread that ended took its time with it, and then
    // only the ticks count it.
    bool exact = !threads_end.empty();
    long long ns = 0;
    for (const auto& [tid, start_ns] : threads_start) {
        exact = exact && threads_end.contains(tid);
    }
    for (const auto& [tid, end_ns] : threads_end) {
        auto it = threads_start.find(tid);
        ns += end_ns - (it == threads_start.end() ? 0 : it->second);
    }
    const double cpu = exact ? static_cast<double>(ns) / 1e6 : ticked;
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
    const long switched = switches(run.client) - switches_start;
    if (kill(run.client, 0) != 0) {
        return fail("talkmere ended during the measurement");
    }

    int total = 0;
    for (const auto& [line, count] : requests) {
        std::printf("  %5d × %s\n", count, line.c_str());
        total += count;
    }
    const int passes = requests["GET /api/peers 200"];
    if (passes == 0) {
        return fail("no refresh pass during the measurement");
    }
    std::printf("refresh passes: %d in %.1f s (%.2f s each); requests per pass: %.2f (bar: 2)\n", passes,
                seconds, seconds / passes, static_cast<double>(total) / passes);
    std::printf("connections to the back end: %zu (%zu open at the start; bar: 1 kept alive)\n",
                connections.size(), before);
    std::printf("frames presented: %d (bar: 0); %d from the click until the first pass was drawn\n", frames,
                signing_frames);
    std::printf("talkmere CPU: %.1f ms over %.1f s (%s; %.0f ms in clock ticks); %.1f context switches per "
                "pass\n",
                cpu, seconds, exact ? "per-thread run time" : "a thread ended: clock ticks", ticked,
                static_cast<double>(switched) / passes);
    std::printf("this machine: a bare thread's wake from a sleep costs %.0f µs of CPU\n", bare_wake_us());
    std::printf("idle: %.3f CPU ms per wall second (bar: under 1)\n", cpu / seconds);
    return 0;
}
