#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/runtime/executor.hpp"

namespace ui {

// Part of the ui_testing library, which only tests and benchmarks link.
// The deterministic executor for tests. Time is virtual: it moves only in advance_clock. Background
// jobs wait in a FIFO queue; run_until_parked hands them, one at a time and in order, to one dedicated
// worker thread and waits for each to finish, so their results arrive in that order and the code after
// each co_await still runs on the test's own thread. A test that needs a job to stay in flight holds
// the queue (hold_background) and runs jobs one by one with run_background(index).
class TestExecutor final : public Executor {
public:
    TestExecutor();
    ~TestExecutor() override;

    // Runs ready work, due timers and (unless held) every queued background job with what follows
    // from them, until nothing is left to do at the current virtual time.
    void run_until_parked();
    // Moves virtual time forward by d, firing each timer due on the way at its own deadline (deadline
    // order, equal deadlines in creation order) and running until parked after each.
    void advance_clock(Duration d);

    // While held, run_until_parked leaves background jobs queued.
    void hold_background(bool held) noexcept { held_ = held; }
    std::size_t pending_background() const noexcept { return background_.size(); }
    // Runs one queued job (by queue position) on the worker and waits for it; its result is then
    // waiting for the next run_until_parked.
    void run_background(std::size_t index = 0);

    void spawn_background(Job job) override;
    bool settle_for_test() override {
        run_until_parked();
        return true;
    }
    void shutdown() override;

private:
    explicit TestExecutor(std::shared_ptr<std::atomic<Duration::rep>> now);
    void set_now(Instant t) noexcept;
    void worker();

    std::shared_ptr<std::atomic<Duration::rep>> now_;
    std::deque<Job> background_;
    bool held_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> handed_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ui
