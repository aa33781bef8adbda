// Load run of the talkmere-backend program: 50 clients, each with its own Api, fetch the contacts and a
// room every 100 ms for 10 s, as the chat window's refresh loop does (only faster). Prints the
// program's start-up time, failed requests, latencies, the program's memory during the run, and the
// request rate last.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/api.hpp"
#include "store.hpp"
#include "view/room_path.hpp"

// Passed to posix_spawn, so the back end inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The schedule is two requests per pass, one pass per INTERVAL per client: 50 × 2 / 0.1 s gives
// 1000 requests per second, about 100 passes per client over DURATION.
constexpr int CLIENTS = 50;
constexpr auto INTERVAL = 100ms;
constexpr auto DURATION = 10s;

// Resident memory of a process in KiB, from /proc/<pid>/status.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // stol skips the spaces after the colon and stops before " kB"; if the file cannot be
            // read, for example once the process has ended, the loop finds nothing and the
            // function returns -1.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The talkmere-backend program on a free port, its request log thrown away.
struct Program {
    pid_t pid = -1;
    int port = -1;
    double start_ms = -1; // from starting it to its first line

    // Standard output goes into a pipe whose first line is read as the port chosen for --port=0,
    // and standard error goes to /dev/null; on any failure port stays -1, which main checks.
    explicit Program(const std::string& users) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program = TALKMERE_BACKEND, port_arg = "--port=0", users_arg = "--users=" + users;
        char* argv[] = {program.data(), port_arg.data(), users_arg.data(), nullptr};
        auto start = Clock::now();
        bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the write end, so that a child that exits without writing makes read
        // return 0 instead of waiting.
        close(out[1]);
        if (!spawned) {
            pid = -1;
        } else {
            pollfd fd{out[0], POLLIN, 0};
            char buffer[32] = {};
            // Waits up to 10 s for the first output; the zeroed buffer keeps at most 31 bytes
            // terminated, and atoi stops at the first non-digit, so "43117\n" gives 43117.
            if (poll(&fd, 1, 10'000) == 1 && read(out[0], buffer, sizeof buffer - 1) > 0) {
                start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                port = std::atoi(buffer);
            }
        }
        close(out[0]);
    }

    // Runs on every return from main, so the back end is terminated and reaped whichever way main
    // ends.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Shared by all client threads: each one fills its own vector and counter and merges them here
// under the mutex only once, when its loop ends.
struct Tally {
    std::mutex mutex;
    std::vector<double> latencies_ms;
    long failed = 0;
};

} // namespace

int main() {
    std::string users;
    for (int i = 0; i < CLIENTS; ++i) {
        users += (i ? ",用户" : "用户") + std::to_string(i + 1);
    }
    Program program(users);
    if (program.port <= 0) {
        std::fprintf(stderr, "talkmere-backend did not start\n");
        return 1;
    }
    std::printf("start-up of talkmere-backend --port 0: %.1f ms\n", program.start_ms);
    auto url = "http://127.0.0.1:" + std::to_string(program.port);
    // Each Api::create gets this lookup, which answers only TALKMERE_API_URL with the spawned back
    // end's address.
    auto environment = [url](const std::string& name) -> std::optional<std::string> {
        return name == "TALKMERE_API_URL" ? std::optional(url) : std::nullopt;
    };

    Tally tally;
    long rss_before = 0;
    std::atomic<bool> signed_in_done = false;
    Clock::time_point run_start;
    // The completion step runs once, after all 50 have arrived and before any is released, so
    // run_start is set before any client reads it; the sampler is not a participant and waits on
    // the atomic flag instead.
    std::barrier signed_in(CLIENTS, [&]() noexcept {
        rss_before = rss_kib(program.pid);
        run_start = Clock::now();
        signed_in_done = true;
        signed_in_done.notify_all();
    });

    // Readings once every client has made a few passes and just before the end, while all clients still
    // run, so that growth during the run shows apart from what signing in and the first answers took.
    long rss_warm = 0;
    long rss_after = 0;
    std::thread sampler([&] {
        signed_in_done.wait(false);
        // Readings at 1 s and at DURATION − 2 × INTERVAL = 9.8 s after run_start.
        std::this_thread::sleep_until(run_start + 1s);
        rss_warm = rss_kib(program.pid);
        std::this_thread::sleep_until(run_start + DURATION - 2 * INTERVAL);
        rss_after = rss_kib(program.pid);
    });

    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
            auto client = api::Api::create(environment);
            std::vector<double> latencies;
            // Room for 2 × (100 + 1) = 202 latencies, so pushes during the timed loop do not
            // reallocate.
            latencies.reserve(2 * (DURATION / INTERVAL + 1));
            long failed = 0;
            auto timed = [&](auto&& call) {
                auto start = Clock::now();
                bool ok = call();
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                failed += ok ? 0 : 1;
            };

            // Sign in, then leave a message in the room with the next client, which this one polls.
            auto login = client.request<api::Login>("/auth/google", std::nullopt, api::Json::object());
            std::optional<api::Session> session;
            if (login) {
                api::Json body;
                body["state"] = login->state;
                body["ticket"] = login->ticket;
                session = client.request<std::optional<api::Session>>("/auth/google/poll", std::nullopt, body)
                              .value_or(std::nullopt);
            }
            // The users form a ring: client i is 用户(i+1) and talks to 用户((i+1) % 50 + 1), so
            // client 49 is 用户50 and talks to 用户1.
            const auto peer =
                view::encode_room(backend::user_id_for("用户" + std::to_string((i + 1) % CLIENTS + 1)));
            // Every thread arrives, even one whose sign-in failed, or the barrier would never
            // complete and all threads would wait forever; the failure is counted only afterwards.
            signed_in.arrive_and_wait();
            if (!session) {
                std::lock_guard lock(tally.mutex);
                ++tally.failed;
                return;
            }
            const auto room = "/api/chats/" + peer;
            api::Json message;
            message["body"] = "来自" + session->user.name + "的问候";
            client.request<api::Json>(room, session->token, message);

            // Starts are staggered by INTERVAL / CLIENTS = 2 ms, spreading the 50 clients over one
            // interval.
            auto next = run_start + i * (INTERVAL / CLIENTS);
            while (next < run_start + DURATION) {
                // Absolute deadlines: a slow pass delays only itself, and a client that falls
                // behind runs its missed passes back to back.
                std::this_thread::sleep_until(next);
                timed([&] {
                    return client.request<std::vector<api::Person>>("/api/peers", session->token, {})
                        .has_value();
                });
                timed([&] {
                    return client.request<std::vector<api::Message>>(room, session->token, {}).has_value();
                });
                next += INTERVAL;
            }
            std::lock_guard lock(tally.mutex);
            tally.latencies_ms.insert(tally.latencies_ms.end(), latencies.begin(), latencies.end());
            tally.failed += failed;
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    sampler.join();
    // Measured after every client has joined, so it includes the final passes.
    auto elapsed = std::chrono::duration<double>(Clock::now() - run_start).count();

    auto& latencies = tally.latencies_ms;
    std::sort(latencies.begin(), latencies.end());
    // Takes the element at index floor(q × (n − 1)) of the sorted latencies, e.g. n = 10,000 and q
    // = 0.99 give index 9899; with no latencies it gives 0.
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    double rate = static_cast<double>(latencies.size()) / elapsed;
    double ideal = CLIENTS * 2.0 / std::chrono::duration<double>(INTERVAL).count();
    std::printf("clients: %d, each fetching contacts and a room every %lld ms for %lld s\n", CLIENTS,
                static_cast<long long>(INTERVAL.count()), static_cast<long long>(DURATION.count()));
    std::printf("requests: %zu, failed: %ld\n", latencies.size(), tally.failed);
    std::printf("latency: median %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), at(0.99), at(1.0));
    std::printf("VmRSS of the back end signed in: %ld kB, after 1 s: %ld kB, at the end: %ld kB, growth "
                "after 1 s: %ld kB\n",
                rss_before, rss_warm, rss_after, rss_after - rss_warm);
    // Near 1 when the back end kept to the schedule; lower when requests slowed the clients'
    // passes.
    std::printf("rate against the schedule's %.0f requests per second: %.3f\n", ideal, rate / ideal);
    std::printf("requests per second: %.1f\n", rate);
    return tally.failed == 0 ? 0 : 1;
}
