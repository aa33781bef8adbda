#pragma once

#include <coroutine>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ui/runtime/executor.hpp"

namespace ui {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    // Set on spawned tasks: detach hands the frame to the executor, which frees it at shutdown. Held
    // through the application's link, so a handle outliving the application frees its frame directly.
    std::shared_ptr<AppLink> link;
    Executor* executor() const noexcept { return link ? link->executor : nullptr; }
    bool started = false;
    bool detached = false;

    struct InitialAwaiter {
        PromiseBase* promise;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept { promise->started = true; }
    };
    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> frame) const noexcept {
            PromiseBase& promise = frame.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            if (promise.detached) {
                if (Executor* executor = promise.executor()) {
                    executor->disown(frame);
                }
                frame.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    InitialAwaiter initial_suspend() noexcept { return {this}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    // Failures are values in this program; an exception escaping a task is a bug.
    void unhandled_exception() const noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U = T>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
};

struct TaskAccess;

} // namespace detail

// A note for coroutine bodies built with g++ 12: an aggregate temporary (a capturing lambda or a
// braced record) inside a co_await expression is destroyed twice. Such a temporary most easily hides in
// the arguments of a child task's call, so a task made by a call cannot be awaited in place: a child
// task is awaited as co_await ui::run_child(fn, args...), which refuses those temporaries at compile
// time, and a task held in a named variable is awaited as co_await task.

// A lazy, move-only coroutine. A task made by calling a coroutine function starts when it is awaited or
// spawned; a spawned task runs on the UI thread. Dropping the handle of a task that was not detached
// destroys its frame at its current wait: it never resumes, a pending timer is removed and the result
// of a background job still running is dropped when it arrives.
template <class T>
class [[nodiscard]] Task {
public:
    using value_type = T;
    using promise_type = detail::Promise<T>;

    Task() noexcept = default;
    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            frame_ = std::exchange(other.frame_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    // Whether this handle holds a task (not moved from, detached or default-made).
    bool valid() const noexcept { return static_cast<bool>(frame_); }
    // Whether the task has run to its end.
    bool is_ready() const noexcept { return frame_ && frame_.done(); }

    // Lets the task run to its end with no owner; a task that has not started yet starts now.
    void detach() {
        if (!frame_) {
            return;
        }
        auto frame = std::exchange(frame_, {});
        if (frame.done()) {
            frame.destroy();
            return;
        }
        auto& promise = frame.promise();
        promise.detached = true;
        if (Executor* executor = promise.executor()) {
            executor->adopt(frame);
        }
        if (!promise.started) {
            frame.resume();
        }
    }

    // The result of a finished task (moved out).
    T take_result() requires(!std::is_void_v<T>) {
        if (!is_ready()) {
            std::abort();
        }
        return std::move(*frame_.promise().value);
    }

    struct Awaiter {
        std::coroutine_handle<promise_type> frame;
        bool await_ready() const noexcept { return !frame || frame.done(); }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) const noexcept {
            frame.promise().continuation = awaiting;
            if (!frame.promise().started) {
                return frame;
            }
            return std::noop_coroutine();
        }
        T await_resume() const {
            if constexpr (!std::is_void_v<T>) {
                if (!frame) {
                    std::abort();
                }
                return std::move(*frame.promise().value);
            }
        }
    };
    // Awaiting a named task runs it (when it has not started) and resumes the awaiting one with its
    // result. A task made in the co_await expression itself is refused (see the note above): await
    // such a child with co_await ui::run_child(fn, args...).
    Awaiter operator co_await() & noexcept { return Awaiter{frame_}; }
    Awaiter operator co_await() && = delete;

private:
    friend struct detail::Promise<T>;
    friend struct detail::TaskAccess;
    explicit Task(std::coroutine_handle<promise_type> frame) noexcept : frame_(frame) {}

    void reset() noexcept {
        if (!frame_) {
            return;
        }
        auto frame = std::exchange(frame_, {});
        // A task may be dropped from inside its own body (its owner released by a write-back); its
        // frame is then freed once the running item returns.
        Executor* executor = frame.promise().executor();
        if (executor && executor->in_job()) {
            executor->defer([frame] { frame.destroy(); });
        } else {
            frame.destroy();
        }
    }

    std::coroutine_handle<promise_type> frame_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

struct TaskAccess {
    template <class T>
    static std::coroutine_handle<Promise<T>> frame(Task<T>& task) noexcept {
        return task.frame_;
    }
};

// Resumes the awaiting coroutine on a later turn of the executor.
class QueuedStart {
public:
    explicit QueuedStart(Executor& executor) : executor_(&executor) {}
    QueuedStart(const QueuedStart&) = delete;
    QueuedStart& operator=(const QueuedStart&) = delete;
    ~QueuedStart() {
        if (slot_) {
            *slot_ = {};
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> frame) {
        slot_ = std::make_shared<std::coroutine_handle<>>(frame);
        executor_->post([slot = slot_] {
            if (auto frame = std::exchange(*slot, {})) {
                frame.resume();
            }
        });
    }
    void await_resume() const noexcept {}

private:
    Executor* executor_;
    std::shared_ptr<std::coroutine_handle<>> slot_;
};

template <class F, class... A>
using task_result_t = typename std::invoke_result_t<F&, A...>::value_type;

// The frame of a spawned task: keeps the callable (and so a lambda's captures) alive for the whole run.
// Its callable and arguments are parameters of this frame, so the child is made from named values.
template <class R, class F, class... A>
Task<R> queued_task(Executor& executor, F fn, A... args) {
    co_await QueuedStart(executor);
    Task<R> child = std::invoke(fn, std::move(args)...);
    co_return co_await child;
}

template <class R, class F, class... A>
Task<R> started_task(F fn, A... args) {
    Task<R> child = std::invoke(fn, std::move(args)...);
    co_return co_await child;
}

} // namespace detail

enum class Start {
    Queued, // the first resume runs on a later turn of the executor
    Now,    // runs on the calling (UI) thread up to its first wait
};

// Starts fn(args...) (a function returning a Task) as a task of the application's executor.
template <class F, class... A>
Task<detail::task_result_t<F, A...>> start_task(std::shared_ptr<detail::AppLink> link, Start start, F fn,
                                                A... args) {
    using R = detail::task_result_t<F, A...>;
    if (!link->executor) {
        std::abort(); // a task started after its application was gone
    }
    Task<R> task = start == Start::Queued
                       ? detail::queued_task<R>(*link->executor, std::move(fn), std::move(args)...)
                       : detail::started_task<R>(std::move(fn), std::move(args)...);
    auto frame = detail::TaskAccess::frame(task);
    frame.promise().link = std::move(link);
    frame.resume();
    return task;
}

namespace detail {
// g++ 12 destroys an aggregate temporary (a capturing lambda included) inside a co_await expression
// twice. Values handed to cx.background(...) or ui::run_child(...) as rvalues must therefore be
// trivially destructible or non-aggregate; a capturing lambda is neither (and, unlike other callables,
// cannot be assigned).
template <class T>
inline constexpr bool safe_rvalue_in_co_await = std::is_trivially_destructible_v<T> ||
                                                (!std::is_aggregate_v<T> && std::is_move_assignable_v<T>);
template <class A>
inline constexpr bool safe_in_co_await =
    std::is_lvalue_reference_v<A> || safe_rvalue_in_co_await<std::remove_cvref_t<A>>;
} // namespace detail

// co_await ui::run_child(fn, args...): makes the child task fn(args...) when awaited and resumes with
// its result. Arguments are passed as in a direct call: a named value by reference (it outlives the
// co_await expression), an rvalue moved into the awaiter first. Dropping the awaiting task drops the
// child at its current wait.
template <class F, class... A>
class [[nodiscard]] ChildAwaiter {
public:
    using Child = std::invoke_result_t<F&, A&&...>;
    using Result = typename Child::value_type;

    template <class G, class... B>
    explicit ChildAwaiter(G&& fn, B&&... args) : fn_(std::forward<G>(fn)), args_(std::forward<B>(args)...) {}
    ChildAwaiter(const ChildAwaiter&) = delete;
    ChildAwaiter& operator=(const ChildAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) {
        child_ = std::apply([this](auto&&... a) { return std::invoke(fn_, std::forward<A>(a)...); }, args_);
        awaiter_.emplace(child_.operator co_await());
        if (awaiter_->await_ready()) {
            return awaiting;
        }
        return awaiter_->await_suspend(awaiting);
    }
    Result await_resume() { return awaiter_->await_resume(); }

private:
    // Declared first so that they outlive the child, which may refer to them.
    F fn_;
    std::tuple<A...> args_;
    Child child_;
    std::optional<typename Child::Awaiter> awaiter_;
};

template <class F, class... Args>
ChildAwaiter<F, Args...> run_child(F&& fn, Args&&... args) {
    static_assert(detail::safe_in_co_await<F&&>,
                  "bind a capturing lambda to a local before co_await ui::run_child(fn, args...)");
    static_assert((detail::safe_in_co_await<Args&&> && ...),
                  "pass aggregate arguments of an awaited child task as named values: build the record "
                  "in a local, then co_await ui::run_child(fn, record)");
    return ChildAwaiter<F, Args...>(std::forward<F>(fn), std::forward<Args>(args)...);
}

// co_await cx.background(job, args...): runs job(args...) on a worker and resumes on the UI thread with
// its result. The job and its arguments are copied (or moved) into the awaiter and from there to the
// worker; the UI thread keeps nothing the worker touches.
template <class F, class... Args>
class [[nodiscard]] BackgroundAwaiter {
public:
    using Result = std::invoke_result_t<F&, Args&&...>;

    template <class G, class... B>
    explicit BackgroundAwaiter(std::shared_ptr<detail::AppLink> link, G&& fn, B&&... args)
        : link_(std::move(link)), fn_(std::forward<G>(fn)), args_(std::forward<B>(args)...) {}
    BackgroundAwaiter(const BackgroundAwaiter&) = delete;
    BackgroundAwaiter& operator=(const BackgroundAwaiter&) = delete;
    ~BackgroundAwaiter() {
        if (slot_) {
            slot_->waiting = {};
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> frame) {
        Executor* executor = link_->executor;
        if (!executor || link_->shutting_down) {
            return; // the application is gone: never resumes; the owner frees the frame
        }
        slot_ = std::make_shared<Slot>();
        slot_->waiting = frame;
        executor->spawn_background(
            [executor, slot = slot_, fn = std::move(fn_), args = std::move(args_)]() mutable {
                // The slot is touched only on the UI thread; here it is merely carried along.
                executor->post_from_worker([slot, value = run(fn, args)]() mutable {
                    if (auto waiting = std::exchange(slot->waiting, {})) {
                        slot->value.emplace(std::move(value));
                        waiting.resume();
                    }
                });
            });
    }
    Result await_resume() {
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*slot_->value);
        }
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct Slot {
        std::coroutine_handle<> waiting;
        std::optional<Stored> value;
    };
    static Stored run(F& fn, std::tuple<Args...>& args) {
        auto call = [&fn](Args&... a) -> Result { return std::invoke(fn, std::move(a)...); };
        if constexpr (std::is_void_v<Result>) {
            std::apply(call, args);
            return {};
        } else {
            return std::apply(call, args);
        }
    }

    std::shared_ptr<detail::AppLink> link_;
    F fn_;
    std::tuple<Args...> args_;
    std::shared_ptr<Slot> slot_;
};

// co_await cx.timer(d): resumes on the UI thread once d has passed on the executor's clock.
class [[nodiscard]] TimerAwaiter {
public:
    TimerAwaiter(std::shared_ptr<detail::AppLink> link, Duration duration)
        : link_(std::move(link)), duration_(duration) {}
    TimerAwaiter(const TimerAwaiter&) = delete;
    TimerAwaiter& operator=(const TimerAwaiter&) = delete;
    ~TimerAwaiter() {
        if (key_ && link_->executor) {
            link_->executor->cancel_timer(*key_);
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> frame) {
        Executor* executor = link_->executor;
        if (!executor || link_->shutting_down) {
            return;
        }
        key_ = executor->add_timer(executor->now() + duration_, [this, frame] {
            key_.reset();
            frame.resume();
        });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<detail::AppLink> link_;
    Duration duration_;
    std::optional<TimerKey> key_;
};

} // namespace ui
