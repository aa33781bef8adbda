// The real executor: a worker pool, the UI thread's own sleeping loop and the window module's hook.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ui/runtime/app.hpp"

namespace {

using namespace std::chrono_literals;

// Lets a test hold a job on its worker until the test says go.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(RealExecutor, JobsRunOnWorkersAndResultsComeBackOnTheUiThread) {
    ui::App app;
    const auto ui_thread = std::this_thread::get_id();
    constexpr int jobs = 200;
    std::atomic<int> on_ui_thread = 0;
    long sum = 0;
    bool timer_fired = false;
    app.run([&](ui::App& cx) {
        for (int i = 1; i <= jobs; ++i) {
            cx.spawn([&, i](ui::AsyncApp cx) -> ui::Task<void> {
                  auto worker = co_await cx.background([] { return std::this_thread::get_id(); });
                  EXPECT_NE(worker, std::this_thread::get_id());
                  if (std::this_thread::get_id() == ui_thread) {
                      ++on_ui_thread;
                  }
                  sum += i;
                  if (on_ui_thread == jobs) {
                      co_await cx.timer(1ms);
                      timer_fired = true;
                      cx.app()->quit();
                  }
              }).detach();
        }
    });
    EXPECT_EQ(on_ui_thread, jobs);
    EXPECT_EQ(sum, jobs * (jobs + 1) / 2);
    EXPECT_TRUE(timer_fired);
}

TEST(RealExecutor, ADroppedTasksRunningJobFinishesAndItsResultIsDropped) {
    ui::App app;
    Gate gate;
    std::atomic<bool> job_done = false;
    auto result = std::make_shared<int>(1);
    std::weak_ptr<int> watch = result;
    bool resumed = false;
    app.run([&](ui::App& cx) {
        auto task = std::make_shared<ui::Task<void>>();
        *task = cx.spawn([&, result = std::move(result)](ui::AsyncApp cx) mutable -> ui::Task<void> {
            co_await cx.background(
                [&gate, &job_done](std::shared_ptr<int> held) {
                    gate.wait();
                    job_done = true;
                    return held;
                },
                std::move(result));
            resumed = true;
        });
        // Once the job is under way, drop the task, then let the job finish.
        cx.spawn([&, task](ui::AsyncApp cx) -> ui::Task<void> {
              co_await cx.timer(1ms);
              *task = {};
              gate.open();
              // The dropped result reaches the UI thread after the job; wait for that, with a generous bound.
              const auto give_up = cx.now() + 10s;
              while (!watch.expired() && cx.now() < give_up) {
                  co_await cx.timer(1ms);
              }
              cx.app()->quit();
          }).detach();
    });
    EXPECT_TRUE(job_done);
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(watch.expired());
}

// A stand-in for the window module's event loop: counts wakes, sleeps on its own condition variable.
class CountingLoop : public ui::EventLoop {
public:
    void wait(std::optional<ui::Instant> deadline) override {
        std::unique_lock lock(mutex_);
        auto woken = [this] { return pending_ > 0; };
        if (deadline) {
            changed_.wait_until(lock, *deadline, woken);
        } else {
            changed_.wait(lock, woken);
        }
        pending_ = 0;
        ++waits;
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
            ++wakes;
        }
        changed_.notify_one();
    }
    std::atomic<int> wakes = 0;
    int waits = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pending_ = 0;
};

TEST(RealExecutor, AnInstalledEventLoopIsWokenByCompletedJobs) {
    ui::App app;
    auto loop = std::make_unique<CountingLoop>();
    CountingLoop* counting = loop.get();
    app.set_event_loop(std::move(loop));
    int done = 0;
    app.run([&](ui::App& cx) {
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              for (int i = 0; i < 5; ++i) {
                  done += co_await cx.background([] { return 1; });
              }
              cx.app()->quit();
          }).detach();
    });
    EXPECT_EQ(done, 5);
    EXPECT_GE(counting->wakes, 5);
}

// CPU time of the calling thread.
std::chrono::duration<double, std::milli> thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::duration<double, std::milli>(static_cast<double>(ts.tv_sec) * 1e3 +
                                                     static_cast<double>(ts.tv_nsec) / 1e6);
}

// Idle means asleep: waiting 200 ms for a timer, the UI thread spends a small part of that on the CPU
// (a loop that polled would spend nearly all of it), and the timer does not fire early.
TEST(RealExecutor, TheLoopSleepsUntilTheNextTimer) {
    ui::App app;
    ui::Instant started, fired;
    std::chrono::duration<double, std::milli> cpu_at_start{}, cpu_while_idle{};
    app.run([&](ui::App& cx) {
        started = cx.now();
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              cpu_at_start = thread_cpu();
              co_await cx.timer(200ms);
              cpu_while_idle = thread_cpu() - cpu_at_start;
              fired = cx.now();
              cx.app()->quit();
          }).detach();
    });
    EXPECT_GE(fired - started, 200ms);
    EXPECT_LT(cpu_while_idle.count(), 40.0);
}

// With the window module's loop installed, a pending timer means one wait until its deadline, not a
// turn of the loop after another.
TEST(RealExecutor, AnInstalledEventLoopWaitsForTheTimerInOneGo) {
    ui::App app;
    auto loop = std::make_unique<CountingLoop>();
    CountingLoop* counting = loop.get();
    app.set_event_loop(std::move(loop));
    int waits_before = 0;
    ui::Instant started, fired;
    app.run([&](ui::App& cx) {
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              waits_before = counting->waits;
              started = cx.now();
              co_await cx.timer(50ms);
              fired = cx.now();
              cx.app()->quit();
          }).detach();
    });
    EXPECT_GE(fired - started, 50ms);
    EXPECT_LE(counting->waits - waits_before, 2);
}

TEST(RealExecutor, ShutdownLetsARunningJobFinishAndFreesEverything) {
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    Gate gate;
    {
        ui::App app;
        app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
               co_await cx.background([&] {
                   started = true;
                   gate.wait();
                   finished = true;
               });
           })
            .detach();
        app.run([&](ui::App& cx) {
            cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
                  const auto give_up = cx.now() + 10s;
                  while (!started && cx.now() < give_up) {
                      co_await cx.timer(1ms);
                  }
                  cx.app()->quit();
              }).detach();
        });
        ASSERT_TRUE(started);
        gate.open(); // the app goes while its job is (most likely) still on its worker
    }
    EXPECT_TRUE(finished);
}

} // namespace
