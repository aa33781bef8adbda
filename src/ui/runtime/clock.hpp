#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace ui {

// Instants and durations of the monotonic clock that every flow reads. On Linux and macOS this is the
// system's steady clock, which stands still while the computer sleeps.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A copyable reading of the executor's time, safe to read from any thread (a background job may take
// one along). Default-constructed it reads the steady clock; the test executor hands out a virtual one.
class Clock {
public:
    Clock() = default;

    Instant now() const noexcept {
        if (!virtual_now_) {
            return std::chrono::steady_clock::now();
        }
        return Instant(Duration(virtual_now_->load(std::memory_order_acquire)));
    }

    bool is_virtual() const noexcept { return virtual_now_ != nullptr; }

private:
    friend class TestExecutor;
    explicit Clock(std::shared_ptr<std::atomic<Duration::rep>> virtual_now)
        : virtual_now_(std::move(virtual_now)) {}

    std::shared_ptr<std::atomic<Duration::rep>> virtual_now_;
};

} // namespace ui
