/*
 * Runs an executor on virtual time with one helper thread for background jobs. spawn_background
 * only queues a job; run_background hands one to the helper and blocks until it has run, so the
 * result it posts is in the inbox before the UI thread goes on. advance_clock moves the shared
 * clock through each due timer deadline up to its target, draining ready work and queued
 * background jobs at every step.
 */
#include "ui/testing/test_executor.hpp"

namespace ui {

namespace {
// Virtual time starts at an arbitrary, clearly non-zero instant.
constexpr Duration start_time = std::chrono::hours(24);

std::shared_ptr<std::atomic<Duration::rep>> make_virtual_now() {
    return std::make_shared<std::atomic<Duration::rep>>(start_time.count());
}
} // namespace

TestExecutor::TestExecutor() : TestExecutor(make_virtual_now()) {}

TestExecutor::TestExecutor(std::shared_ptr<std::atomic<Duration::rep>> now)
    : Executor(Clock(now)), now_(std::move(now)), thread_([this] { worker(); }) {}

TestExecutor::~TestExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    clear();
}

void TestExecutor::set_now(Instant t) noexcept {
    now_->store(t.time_since_epoch().count(), std::memory_order_release);
}

void TestExecutor::spawn_background(Job job) {
    background_.push_back(std::move(job));
}

void TestExecutor::run_background(std::size_t index) {
    if (index >= background_.size()) {
        return;
    }
    Job job = std::move(background_[index]);
    background_.erase(background_.begin() + static_cast<std::ptrdiff_t>(index));
    std::unique_lock lock(mutex_);
    handed_.emplace(std::move(job));
    busy_ = true;
    changed_.notify_all();
    // The helper destroys the job before clearing busy_, so its captures are gone as well when
    // this returns.
    changed_.wait(lock, [this] { return !busy_; });
}

void TestExecutor::worker() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || handed_.has_value(); });
            if (stopping_) {
                return;
            }
            job = std::move(*handed_);
            handed_.reset();
        }
        job();
        job = nullptr;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

void TestExecutor::run_until_parked() {
    for (;;) {
        run_ready();
        if (held_ || background_.empty()) {
            return;
        }
        run_background(0);
    }
}

void TestExecutor::advance_clock(Duration d) {
    const Instant target = now() + d;
    run_until_parked();
    for (auto next = next_deadline(); next && *next <= target; next = next_deadline()) {
        // For example, from now = T with d = 5 s and timers at T+2 s and T+7 s: the clock steps to
        // T+2 s, the T+7 s timer lies past the target, and the clock ends at T+5 s. A deadline
        // already behind now leaves the clock where it is.
        if (*next > now()) {
            set_now(*next);
        }
        run_until_parked();
    }
    set_now(target);
    run_until_parked();
}

void TestExecutor::shutdown() {
    background_.clear();
    clear();
}

} // namespace ui
