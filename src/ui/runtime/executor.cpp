/*
 * Runs jobs on a single thread from a ready queue, from timers keyed by deadline and sequence, and
 * from an inbox that worker threads fill under a mutex. run_ready takes in the inbox, then runs
 * ready jobs ahead of timers that are due, one job per turn. Work passed to defer waits until the
 * outermost job returns. wait_for_work blocks until woken, until the inbox has jobs or until the
 * deadline passes. clear destroys the adopted coroutine frames and drops all queued work.
 * RealExecutor adds a thread pool for background jobs and stops it before clearing.
 */
#include "ui/runtime/executor.hpp"

#include <algorithm>
#include <thread>

#include "ui/runtime/pool.hpp"

namespace ui {

Executor::Executor(Clock clock) : clock_(std::move(clock)) {}

Executor::~Executor() = default;

void Executor::post(Job job) {
    ready_.push_back(std::move(job));
}

TimerKey Executor::add_timer(Instant deadline, Job job) {
    // The rising sequence gives two timers with the same deadline distinct keys.
    TimerKey key{deadline, ++timer_sequence_};
    timers_.emplace(key, std::move(job));
    return key;
}

bool Executor::cancel_timer(TimerKey key) {
    return timers_.erase(key) > 0;
}

std::optional<Instant> Executor::next_deadline() const {
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.deadline;
}

std::size_t Executor::run_ready() {
    std::size_t ran = 0;
    for (;;) {
        take_inbox();
        Job job;
        // Ready jobs always go first; only one due timer runs per turn, so jobs that a timer posts
        // run before the next timer.
        if (!ready_.empty()) {
            job = std::move(ready_.front());
            ready_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first.deadline <= now()) {
            // The node leaves the map before its job runs, so the job may add timers freely, and
            // cancel_timer with its own key returns false.
            auto node = timers_.extract(timers_.begin());
            job = std::move(node.mapped());
        } else {
            break;
        }
        run_job(job);
        ++ran;
    }
    return ran;
}

void Executor::run_job(Job& job) {
    ++depth_;
    job();
    // Destroying the job's captures while depth_ is still raised queues any work they defer
    // instead of running it inside the destruction.
    job = nullptr;
    --depth_;
    // Only the outermost job drains deferred work; a nested run at depth 2 leaves it for the outer
    // one.
    if (depth_ == 0) {
        run_deferred();
    }
}

void Executor::defer(Job job) {
    // Outside any job there is nothing to wait for, so the work runs at once.
    if (depth_ == 0) {
        job();
        return;
    }
    deferred_.push_back(std::move(job));
}

void Executor::run_deferred() {
    while (!deferred_.empty()) {
        Job job = std::move(deferred_.front());
        deferred_.pop_front();
        job();
    }
}

void Executor::adopt(std::coroutine_handle<> frame) {
    adopted_.insert(frame.address());
}

void Executor::disown(std::coroutine_handle<> frame) noexcept {
    adopted_.erase(frame.address());
}

void Executor::take_inbox() {
    // This acquire load pairs with the release store in post_from_worker, so the lock is taken
    // only when a worker has posted.
    if (!inbox_hint_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(inbox_mutex_);
    for (auto& job : inbox_) {
        ready_.push_back(std::move(job));
    }
    inbox_.clear();
    inbox_hint_.store(false, std::memory_order_relaxed);
}

void Executor::post_from_worker(Job job) {
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(job));
        inbox_hint_.store(true, std::memory_order_release);
        // woken_ is set under the same mutex that wait_for_work's predicate reads, so the wake
        // cannot be missed between its check and its wait.
        woken_ = true;
    }
    inbox_ready_.notify_one();
    call_wake_hook();
}

void Executor::wake() {
    {
        std::lock_guard lock(inbox_mutex_);
        woken_ = true;
    }
    inbox_ready_.notify_one();
    call_wake_hook();
}

// The hook has a lock of its own: the UI thread it wakes goes straight for the inbox, which must not
// still be held by the waker.
void Executor::call_wake_hook() {
    std::lock_guard lock(hook_mutex_);
    if (wake_hook_) {
        wake_hook_();
    }
}

void Executor::set_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    wake_hook_ = std::move(hook);
}

void Executor::wait_for_work(std::optional<Instant> deadline) {
    std::unique_lock lock(inbox_mutex_);
    auto woken = [this] { return woken_ || !inbox_.empty(); };
    if (deadline) {
        inbox_ready_.wait_until(lock, *deadline, woken);
    } else {
        inbox_ready_.wait(lock, woken);
    }
    // The flag is reset however the wait ended, so one wake satisfies one wait.
    woken_ = false;
}

void Executor::clear() {
    // Destroying a frame may cancel timers, drop tasks or adopt nothing new; loop until all is gone.
    while (!adopted_.empty()) {
        void* address = *adopted_.begin();
        adopted_.erase(adopted_.begin());
        std::coroutine_handle<>::from_address(address).destroy();
    }
    run_deferred();
    // Inbox jobs are moved out under the lock and destroyed after it is released, so their
    // destructors may post again without deadlocking.
    std::deque<Job> inbox;
    {
        std::lock_guard lock(inbox_mutex_);
        inbox.swap(inbox_);
        inbox_hint_.store(false, std::memory_order_relaxed);
    }
    inbox.clear();
    ready_.clear();
    timers_.clear();
    // Catches work deferred by destroying the cleared inbox, ready and timer jobs.
    run_deferred();
}

void Executor::shutdown() {
    clear();
}

namespace {
unsigned default_workers() {
    // Workers mostly block on the network (up to the request time-out each), so keep a few even on
    // small machines.
    return std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
}
} // namespace

RealExecutor::RealExecutor(unsigned workers)
    : Executor(Clock()), pool_(std::make_unique<ThreadPool>(workers ? workers : default_workers())) {}

RealExecutor::~RealExecutor() {
    // The base destructor is defaulted and does not shut down, so the pool is stopped here while
    // pool_ still exists.
    shutdown();
}

void RealExecutor::spawn_background(Job job) {
    pool_->submit(std::move(job));
}

void RealExecutor::shutdown() {
    // The pool is stopped before clear() empties the inbox.
    pool_->stop();
    clear();
}

} // namespace ui
