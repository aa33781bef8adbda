/*
 * Runs jobs on a fixed set of threads, each waiting on its own condition variable and flag under
 * the shared mutex. submit hands each new job's wake-up to the worker that went idle last; stop
 * raises the stopping flag, takes the unstarted jobs, then wakes and joins every thread.
 */
#include "ui/runtime/pool.hpp"

namespace ui {

ThreadPool::ThreadPool(unsigned workers) {
    workers_.reserve(workers);
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<Worker>());
    }
    for (auto& worker : workers_) {
        threads_.emplace_back([this, w = worker.get()] { work(*w); });
    }
}

ThreadPool::~ThreadPool() {
    stop();
}

void ThreadPool::submit(Job job) {
    Worker* woken = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(job));
        if (!idle_.empty()) {
            woken = idle_.back();
            idle_.pop_back();
            // A worker is on the idle list only while it waits, and is taken off before its flag
            // is set, so one submit wakes at most one worker.
            woken->signalled = true;
        }
    }
    if (woken) {
        woken->wake.notify_one();
    }
}

void ThreadPool::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        for (Worker* w : idle_) {
            w->signalled = true;
        }
        idle_.clear();
    }
    for (auto& w : workers_) {
        w->wake.notify_one();
    }
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Queued jobs that never started are released here, on the stopping thread.
}

void ThreadPool::work(Worker& self) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            while (!stopping_ && queue_.empty()) {
                idle_.push_back(&self);
                self.wake.wait(lock, [&self] { return self.signalled; });
                self.signalled = false;
            }
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock so that submit and the other workers are not held up while it
        // runs.
        job();
    }
}

} // namespace ui
