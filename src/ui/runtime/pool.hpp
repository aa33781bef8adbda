#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/runtime/executor.hpp"

namespace ui {

// A fixed set of worker threads taking jobs in FIFO order. Idle workers block; stop() lets running jobs
// finish, drops the queued ones and joins. The worker that went idle last takes the next job: one that
// has just run wakes cheaper than one asleep for long, and a lightly loaded pool keeps the rest asleep.
class ThreadPool {
public:
    explicit ThreadPool(unsigned workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(Job job);
    void stop();
    unsigned size() const noexcept { return static_cast<unsigned>(threads_.size()); }

private:
    struct Worker {
        std::condition_variable wake;
        bool signalled = false; // under mutex_
    };
    void work(Worker& self);

    std::mutex mutex_;
    std::deque<Job> queue_;
    std::vector<Worker*> idle_; // most recently idle last
    bool stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

} // namespace ui
