#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "ui/runtime/clock.hpp"

namespace ui {

class App;

// A move-only callable run once.
using Job = std::move_only_function<void()>;

// Names one pending timer; timers fire in deadline order, equal deadlines in the order they were added.
struct TimerKey {
    Instant deadline;
    std::uint64_t sequence = 0;
    auto operator<=>(const TimerKey&) const = default;
};

// How the UI thread sleeps between turns of the run loop. The window module installs one that waits in
// the windowing system's event queue; without it the executor's own condition variable serves.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // UI thread: sleep until wake() is called, an input event arrives or the deadline passes, and handle
    // the input events that arrived. Returns at once when wake() was called since the last wait. No
    // deadline means no timer is pending: sleep until woken. Round a timeout up to whole milliseconds, or
    // a deadline less than 1 ms away makes the loop spin.
    virtual void wait(std::optional<Instant> deadline) = 0;
    // Any thread: end the current or next wait.
    virtual void wake() = 0;
};

// The foreground executor: a queue of ready work, timers and an inbox for results coming back from the
// background pool. Everything except post_from_worker, wake and set_wake_hook belongs to the UI thread.
class Executor {
public:
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    virtual ~Executor();

    // --- UI thread ---
    Instant now() const noexcept { return clock_.now(); }
    const Clock& clock() const noexcept { return clock_; }

    // Runs job on a later turn, after the work queued before it.
    void post(Job job);
    TimerKey add_timer(Instant deadline, Job job);
    // Returns whether the timer was still pending.
    bool cancel_timer(TimerKey key);
    std::optional<Instant> next_deadline() const;
    std::size_t timer_count() const noexcept { return timers_.size(); }

    // Runs ready work, arrived results and due timers until none remains; returns how many items ran.
    std::size_t run_ready();
    // Whether a queued item is running; work that must not happen under a running coroutine (freeing
    // its frame) is deferred with defer() until the item returns.
    bool in_job() const noexcept { return depth_ > 0; }
    void defer(Job job);

    // Runs job on a worker; the job posts its own completion with post_from_worker.
    virtual void spawn_background(Job job) = 0;
    // What App::run does after its launch callback on an executor under a test's control: runs until
    // nothing is left at the current time and returns true (run then returns; the test drives time).
    // A real executor returns false and App::run enters its loop.
    virtual bool settle_for_test() { return false; }

    // Detached task frames: owned by the executor until they finish, destroyed at shutdown.
    void adopt(std::coroutine_handle<> frame);
    void disown(std::coroutine_handle<> frame) noexcept;

    // Sleeps until a result arrives, wake() is called or the deadline passes (the loop used when no
    // EventLoop is installed).
    void wait_for_work(std::optional<Instant> deadline);

    // Drops all queued work and destroys detached frames; the pool stops first (App's destructor).
    virtual void shutdown();

    // --- any thread ---
    void post_from_worker(Job job);
    void wake();
    // Called after every post_from_worker and wake (the window module pushes a user event from it).
    void set_wake_hook(std::function<void()> hook);

protected:
    explicit Executor(Clock clock);
    void clear();

private:
    void take_inbox();
    void call_wake_hook();
    void run_job(Job& job);
    void run_deferred();

    Clock clock_;
    std::deque<Job> ready_;
    std::map<TimerKey, Job> timers_;
    std::uint64_t timer_sequence_ = 0;
    std::deque<Job> deferred_;
    int depth_ = 0;
    std::unordered_set<void*> adopted_;

    std::mutex inbox_mutex_;
    std::condition_variable inbox_ready_;
    std::deque<Job> inbox_;
    bool woken_ = false;
    std::atomic<bool> inbox_hint_ = false;
    std::mutex hook_mutex_;
    std::function<void()> wake_hook_;
};

class ThreadPool;

// The executor of a real application: steady clock, a pool of worker threads.
class RealExecutor final : public Executor {
public:
    explicit RealExecutor(unsigned workers = 0);
    ~RealExecutor() override;
    void spawn_background(Job job) override;
    void shutdown() override;

private:
    std::unique_ptr<ThreadPool> pool_;
};

namespace detail {
// What a task needs of its application; outlives the App so that late frames can tell it is gone.
struct AppLink {
    App* app = nullptr;
    Executor* executor = nullptr;
    Clock clock;
    bool shutting_down = false;
};
} // namespace detail

} // namespace ui
