// Tasks on the deterministic executor: jobs, timers, cancellation, detaching and virtual time.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/runtime/app.hpp"
#include "ui/testing/test_executor.hpp"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh deterministic executor shared with the app. Tests spawn through app, and
// drive virtual time and queued work through executor.
struct Fixture : ::testing::Test {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    // app is declared after executor, so the executor already exists when the app takes it.
    // Members are destroyed in reverse order, so the app goes first.
    ui::App app{executor};
};

// Counts live copies so a test can see when a job's result has been dropped.
struct Tracked {
    // Every constructor adds one to *live and the destructor takes one away, so *live always
    // equals the number of Tracked objects alive. Copy assignment is deleted, so no path can
    // change an object without the count seeing it.
    explicit Tracked(int* live, int value) : live(live), value(value) { ++*live; }
    Tracked(const Tracked& other) : live(other.live), value(other.value) { ++*live; }
    // A moved-from Tracked is still destroyed later and decrements then, so the move must
    // increment too or the count would go negative.
    Tracked(Tracked&& other) noexcept : live(other.live), value(other.value) { ++*live; }
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { --*live; }
    int* live;
    int value;
};

using TaskTest = Fixture;

TEST_F(TaskTest, JobRunsOnAWorkerAndTheTaskResumesOnTheUiThreadWithItsResult) {
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id job_thread, after_job, after_timer;
    int result = 0;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<int> {
        int value = co_await cx.background([&] {
            job_thread = std::this_thread::get_id();
            return 41;
        });
        after_job = std::this_thread::get_id();
        co_await cx.timer(1100ms);
        after_timer = std::this_thread::get_id();
        result = value + 1;
        co_return result;
    });
    // spawn only queues the first resume. The body, and so the background job, has not started
    // when spawn returns.
    EXPECT_EQ(result, 0) << "spawning only queues the first resume";
    executor->run_until_parked();
    EXPECT_NE(job_thread, ui_thread);
    EXPECT_EQ(after_job, ui_thread);
    EXPECT_EQ(result, 0) << "waiting on the timer";
    // The timer was armed at virtual time 0 for 1100 ms, so after 1099 ms its deadline has not
    // been reached.
    executor->advance_clock(1099ms);
    EXPECT_EQ(result, 0);
    // This brings the clock to exactly 1100 ms, the deadline, so the timer fires and the task
    // finishes within the call.
    executor->advance_clock(1ms);
    EXPECT_EQ(after_timer, ui_thread);
    EXPECT_EQ(result, 42);
    ASSERT_TRUE(task.is_ready());
    EXPECT_EQ(task.take_result(), 42);
}

TEST_F(TaskTest, ADroppedTaskNeverResumesAndItsJobsResultIsDropped) {
    int live = 0;
    bool job_ran = false;
    bool resumed = false;
    // While held, background jobs stay queued until the test runs them. This lets the task be
    // dropped while its job is still pending.
    executor->hold_background(true);
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        Tracked got = co_await cx.background([&] {
            job_ran = true;
            return Tracked(&live, 7);
        });
        resumed = true;
        (void)got;
    });
    executor->run_until_parked();
    ASSERT_EQ(executor->pending_background(), 1u);
    // The job is already queued, so dropping the task cannot stop it. It can only stop the resume.
    task = {}; // dropped while the job is in flight
    executor->run_background();
    EXPECT_TRUE(job_ran) << "a job already handed out still runs";
    // Exactly one Tracked survives the job's return and moves, and it is the result waiting to be
    // delivered.
    EXPECT_EQ(live, 1) << "its result waits for the UI thread";
    executor->run_until_parked();
    EXPECT_FALSE(resumed);
    EXPECT_EQ(live, 0) << "and is dropped there";
}

TEST_F(TaskTest, DroppingATaskAtATimerRemovesTheTimer) {
    bool resumed = false;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        co_await cx.timer(1s);
        resumed = true;
    });
    executor->run_until_parked();
    EXPECT_EQ(executor->timer_count(), 1u);
    task = {};
    // The timer is removed as soon as the task is dropped, not at the executor's next turn.
    EXPECT_EQ(executor->timer_count(), 0u);
    EXPECT_FALSE(executor->next_deadline().has_value());
    executor->advance_clock(5s);
    EXPECT_FALSE(resumed);
}

TEST_F(TaskTest, DroppingATaskBeforeItsFirstTurnMeansItNeverRuns) {
    bool ran = false;
    {
        // The task handle dies at the end of this block, before any turn has resumed the body.
        auto task = app.spawn([&](ui::AsyncApp) -> ui::Task<void> {
            ran = true;
            co_return;
        });
    }
    executor->run_until_parked();
    EXPECT_FALSE(ran);
}

TEST_F(TaskTest, DroppingAParentCancelsTheChildItAwaits) {
    bool child_done = false;
    bool parent_done = false;
    auto child = [&](ui::AsyncApp cx) -> ui::Task<int> {
        co_await cx.timer(2s);
        child_done = true;
        co_return 5;
    };
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        int value = co_await ui::run_child(child, cx);
        parent_done = value == 5;
    });
    executor->run_until_parked();
    // The only timer is the child's 2 s wait, which shows that the parent is suspended inside the
    // child.
    EXPECT_EQ(executor->timer_count(), 1u);
    task = {};
    // Dropping the parent also removes the child's timer, so the child frame was destroyed along
    // with it.
    EXPECT_EQ(executor->timer_count(), 0u);
    executor->advance_clock(3s);
    EXPECT_FALSE(child_done);
    EXPECT_FALSE(parent_done);
}

TEST_F(TaskTest, AwaitedChildTasksReturnTheirResults) {
    std::vector<int> seen;
    auto child = [](ui::AsyncApp cx, int n) -> ui::Task<int> {
        co_await cx.timer(std::chrono::seconds(n));
        co_return co_await cx.background([n] { return n * 10; });
    };
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        for (int n = 1; n <= 3; ++n) {
            seen.push_back(co_await ui::run_child(child, cx, n));
        }
    });
    // Child n waits n seconds and then returns n*10 from a worker. The waits run one after
    // another, 1 + 2 + 3 = 6 s, so advancing 6 s delivers 10, 20 and 30.
    executor->advance_clock(6s);
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
    EXPECT_TRUE(task.is_ready());
}

// A child given a record with long strings (heap-held) after a wait: with the record built inside the
// co_await expression g++ 12 freed its strings twice; built in a local and passed by name, the child
// sees exactly the record and each string is freed once (the sanitizer build checks the latter).
TEST_F(TaskTest, AChildTaskGetsARecordPassedByNameIntact) {
    struct Snap {
        std::string token;
        std::string room;
    };
    auto fetch_child = [](ui::AsyncApp cx, Snap snap) -> ui::Task<std::string> {
        co_await cx.timer(1s);
        co_return snap.token + "/" + snap.room;
    };
    std::string seen;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        Snap snap{"tok-" + std::string(40, 'x'), std::string("assistant")};
        seen = co_await ui::run_child(fetch_child, cx, snap);
        seen += "|" + co_await ui::run_child(fetch_child, cx, std::as_const(snap));
    });
    // Each child waits 1 s, and the two run in sequence, so 2 s covers both.
    executor->advance_clock(2s);
    const std::string one = "tok-" + std::string(40, 'x') + "/assistant";
    EXPECT_EQ(seen, one + "|" + one);
}

TEST_F(TaskTest, ADetachedTaskRunsToItsEndWithNoOwner) {
    int steps = 0;
    app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
           for (int i = 0; i < 3; ++i) {
               co_await cx.timer(1s);
               steps += co_await cx.background([] { return 1; });
           }
       })
        .detach();
    // The three 1 s timers need only 3 s. The extra time shows the task ends on its own after
    // three steps, with no handle keeping it.
    executor->advance_clock(10s);
    EXPECT_EQ(steps, 3);
}

TEST_F(TaskTest, ACapturingLambdaKeepsItsCapturesForTheWholeTask) {
    std::string seen;
    {
        std::string text = "发送中…";
        app.spawn([text](ui::AsyncApp cx) -> ui::Task<void> {
               co_await cx.timer(1s);
               co_return;
           })
            .detach();
        // Both lambdas are temporaries that die with this block, before the 1 s timers fire. seen
        // is right only if the task keeps its own copy of text.
        app.spawn([text, &seen](ui::AsyncApp cx) -> ui::Task<void> {
               co_await cx.timer(1s);
               seen = text;
           })
            .detach();
    }
    executor->advance_clock(1s);
    EXPECT_EQ(seen, "发送中…");
}

TEST_F(TaskTest, ADetachedBackgroundJobRunsAndItsResultIsIgnored) {
    int live = 0;
    bool ran = false;
    app.background_spawn([&] {
           ran = true;
           return Tracked(&live, 1);
       })
        .detach();
    executor->run_until_parked();
    EXPECT_TRUE(ran);
    // live is back to 0, so the ignored Tracked result was destroyed once the job finished.
    EXPECT_EQ(live, 0);
}

TEST_F(TaskTest, AnAwaitedBackgroundSpawnGivesItsResult) {
    int got = 0;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        // background_spawn returns a handle that can be named and awaited later, unlike
        // background, which is awaited in place.
        auto job = cx.background_spawn([] { return 3; });
        got = co_await job;
    });
    executor->run_until_parked();
    EXPECT_EQ(got, 3);
}

TEST_F(TaskTest, TimersFireInDeadlineOrderAndEqualDeadlinesInCreationOrder) {
    struct Case {
        const char* name;
        std::vector<int> delays_ms;
        std::vector<int> expected;
    };
    // In the mixed case the 0 ms timer (index 4) fires first, then the 100 ms timers in creation
    // order (1, 3), then the 200 ms timers (0, 2), giving {4, 1, 3, 0, 2}.
    const std::vector<Case> cases = {
        {"different deadlines", {300, 100, 200}, {1, 2, 0}},
        {"equal deadlines", {100, 100, 100}, {0, 1, 2}},
        {"mixed", {200, 100, 200, 100, 0}, {4, 1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        std::vector<int> order;
        // The tasks are kept in this vector because dropping a task removes its timer. The app
        // clock keeps running across cases, but each delay is relative, so order is unaffected.
        std::vector<ui::Task<void>> tasks;
        for (int i = 0; i < static_cast<int>(c.delays_ms.size()); ++i) {
            tasks.push_back(app.spawn([&order, i, d = c.delays_ms[i]](ui::AsyncApp cx) -> ui::Task<void> {
                co_await cx.timer(std::chrono::milliseconds(d));
                order.push_back(i);
            }));
        }
        executor->advance_clock(1s);
        EXPECT_EQ(order, c.expected) << c.name;
    }
}

TEST_F(TaskTest, EachTimerFiresAtItsOwnDeadlineWhileTheClockAdvances) {
    std::vector<ui::Duration> fired_at;
    const ui::Instant start = app.now();
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        for (;;) {
            // Each timer is armed when the task resumes, so deadlines fall at 1100, 2200, 3300 and
            // then 4400 ms. Only the first three fall inside 3500 ms. The endless task is dropped
            // at the end of the test.
            co_await cx.timer(1100ms);
            fired_at.push_back(cx.now() - start);
        }
    });
    executor->advance_clock(3500ms);
    EXPECT_EQ(fired_at, (std::vector<ui::Duration>{1100ms, 2200ms, 3300ms}));
    EXPECT_EQ(app.now() - start, 3500ms);
}

// A poll loop shaped like the sign-in flow: a job reads the clock on its worker to set a deadline,
// then the task polls every second until the deadline has passed. 300 s pass in no real time.
TEST_F(TaskTest, ThreeHundredVirtualSecondsPassAtOnce) {
    int polls = 0;
    bool timed_out = false;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        ui::Instant deadline =
            co_await cx.background([](ui::Clock clock) { return clock.now() + 300s; }, cx.clock());
        for (;;) {
            if (cx.now() >= deadline) {
                timed_out = true;
                co_return;
            }
            // Polls happen at t = 0, 1, …, 299 s, which makes 300 polls. At t = 300 s the check at
            // the top of the loop sees the deadline and returns instead.
            polls += co_await cx.background([] { return 1; });
            co_await cx.timer(1s);
        }
    });
    const auto real_start = std::chrono::steady_clock::now();
    // At 299 s the last poll has run and a timer is pending until 300 s, so the task has not yet
    // timed out.
    executor->advance_clock(299s);
    EXPECT_FALSE(timed_out);
    executor->advance_clock(1s);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(polls, 300);
    // Not a timing assertion: only a sanity bound that no real waiting happened.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 60s);
}

TEST_F(TaskTest, HeldJobsCompleteInTheOrderTheTestChooses) {
    std::vector<int> order;
    executor->hold_background(true);
    std::vector<ui::Task<void>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(app.spawn([&order, i](ui::AsyncApp cx) -> ui::Task<void> {
            order.push_back(co_await cx.background([i] { return i; }));
        }));
    }
    executor->run_until_parked();
    ASSERT_EQ(executor->pending_background(), 3u);
    // With an argument, run_background runs one chosen held job: here the third queued, then the
    // first. Their tasks record 2 and then 0 once the UI thread resumes them.
    executor->run_background(2);
    executor->run_background(0);
    executor->run_until_parked();
    EXPECT_EQ(order, (std::vector<int>{2, 0}));
    // Releasing the hold lets the remaining job run at the next run_until_parked, which appends 1.
    executor->hold_background(false);
    executor->run_until_parked();
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

TEST_F(TaskTest, RunReturnsOnceParkedUnderTheTestExecutor) {
    bool launched = false;
    bool finished = false;
    // Under the test executor, run returns once nothing is left to do, with no quit call. The job
    // has finished by then.
    app.run([&](ui::App& cx) {
        launched = true;
        cx.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
              co_await cx.background([] {});
              finished = true;
          }).detach();
    });
    EXPECT_TRUE(launched);
    EXPECT_TRUE(finished);
}

TEST(TaskShutdown, DetachedTasksAndPendingWorkAreFreedWithTheApp) {
    int live = 0;
    // The test holds the executor itself, so it outlives the app and its counts can be checked
    // after the app is gone.
    auto executor = std::make_shared<ui::TestExecutor>();
    {
        ui::App app(executor);
        app.spawn([&live](ui::AsyncApp cx) -> ui::Task<void> {
               Tracked held(&live, 1);
               co_await cx.timer(1h);
           })
            .detach();
        executor->hold_background(true);
        app.spawn([&live](ui::AsyncApp cx) -> ui::Task<void> {
               Tracked held(&live, 2);
               co_await cx.background([] { return 0; });
           })
            .detach();
        executor->run_until_parked();
        // One task is parked on a 1 h timer holding Tracked 1. The other is parked on a held job
        // holding Tracked 2.
        EXPECT_EQ(live, 2);
    }
    // Destroying the app destroyed both suspended frames, and with them their Tracked locals.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(executor->timer_count(), 0u);
    EXPECT_EQ(executor->pending_background(), 0u);
}

} // namespace

namespace guard {
// g++ 12 destroys a capturing lambda twice when it is a temporary inside a co_await expression, so
// cx.background refuses such rvalues at compile time and takes a named job with its arguments instead.
auto capturing = [text = std::string("x")] { return text.size(); };
using Capturing = decltype(capturing);
auto plain = [](std::string text) { return text.size(); };
// The trait rejects a capturing lambda passed as an rvalue but accepts it as an lvalue.
static_assert(!ui::detail::safe_in_co_await<Capturing&&>);
static_assert(ui::detail::safe_in_co_await<Capturing&>);
// A captureless lambda and a std::string are accepted even as rvalues.
static_assert(ui::detail::safe_in_co_await<decltype(plain)&&>);
static_assert(ui::detail::safe_in_co_await<std::string&&>);
struct Record {
    std::string id;
};
// A record holding a string is rejected as an rvalue and accepted as a const lvalue. This matches
// how the child test passes snap by name and with std::as_const.
static_assert(!ui::detail::safe_in_co_await<Record&&>);
static_assert(ui::detail::safe_in_co_await<const Record&>);
} // namespace guard

TEST_F(TaskTest, JobArgumentsAreHandedOverOnceAndFreedOnce) {
    auto held = std::make_shared<int>(9);
    std::weak_ptr<int> watch = held;
    std::string text = "发送";
    int got = 0;
    auto task = app.spawn([&](ui::AsyncApp cx) -> ui::Task<void> {
        auto job = [](std::shared_ptr<int> value, std::string s) {
            return *value + static_cast<int>(s.size());
        };
        // held is moved in, so the job's copy is the last owner and watch expires once it is
        // freed. text is passed as an lvalue, so the caller's string is left unchanged.
        got = co_await cx.background(job, std::move(held), text);
    });
    executor->run_until_parked();
    // s.size() counts UTF-8 bytes, and the two characters take three bytes each, giving 6.
    EXPECT_EQ(got, 9 + 6);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(text, "发送");
}

namespace guard {
// The trait flags entity handles, strong and weak, as UI-thread-only, and leaves ordinary values
// like std::string unflagged.
static_assert(ui::detail::is_ui_thread_only<ui::Entity<Record>>);
static_assert(ui::detail::is_ui_thread_only<ui::WeakEntity<Record>>);
static_assert(!ui::detail::is_ui_thread_only<std::string>);
} // namespace guard
