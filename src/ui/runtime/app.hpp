#pragma once

// The application and what tasks see of it. In short:
//   ui::App app;  app.run([](ui::App& cx) { ... });           the real loop until cx.quit()
//   ui::App app(std::make_shared<ui::TestExecutor>());         deterministic: run_until_parked, advance_clock
//   auto e = cx.new_entity<T>([](ui::Context<T>& cx) { return T{...}; });
//   e.update(cx, [](T& t, ui::Context<T>& cx) { cx.notify(); });   e.read(cx)
//   weak.update(cx, fn) -> std::optional<R> (bool for void): nothing once the entity is gone
//   cx.emit(event); auto sub = cx.subscribe(other, handler); cx.subscribe_in(other, window, handler)
//   auto task = cx.spawn([](ui::WeakEntity<T> self, ui::AsyncApp cx) -> ui::Task<R> {
//       auto r = co_await cx.background(job, args...);  co_await cx.timer(1100ms);  cx.now(); });
//   cx.spawn_in(window, fn(WeakEntity<T>, AsyncWindowContext)).detach();  cx.background_spawn(job).detach();

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui/runtime/clock.hpp"
#include "ui/runtime/entity.hpp"
#include "ui/runtime/executor.hpp"
#include "ui/runtime/task.hpp"

namespace ui {

class SvgCache;
class TextSystem;

// Names a window registered with the application; stays valid (and comparable) after the window is gone.
struct WindowOptions;

struct WindowHandle {
    std::uint64_t id = 0;
    explicit operator bool() const noexcept { return id != 0; }
    auto operator<=>(const WindowHandle&) const = default;
};

// Looks up a named asset (an SVG icon's bytes).
using AssetSource = std::function<std::optional<std::string>(std::string_view name)>;

// Keeps a subscription or hook in force for as long as it lives.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            end();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~Subscription() { end(); }
    // Keeps it in force for the rest of the application's life.
    void detach() noexcept { cancel_ = nullptr; }

private:
    void end() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }
    std::move_only_function<void()> cancel_;
};

// The application as seen from a task: it may be gone by the time the task runs, so every use checks.
class AsyncApp {
public:
    // The application, or null once it is gone or shutting down.
    App* app() const noexcept { return link_->shutting_down ? nullptr : link_->app; }
    Instant now() const noexcept { return link_->clock.now(); }
    const Clock& clock() const noexcept { return link_->clock; }

    // co_await: runs job(args...) on the worker pool; the task resumes on the UI thread with its result.
    // Prefer a named job function with its arguments (copies of values; never an entity). A lambda
    // that captures anything with a destructor must be bound to a local first and passed as an lvalue:
    // g++ 12 destroys such a temporary twice inside a co_await expression, so it does not compile here.
    template <class F, class... Args>
    BackgroundAwaiter<std::decay_t<F>, std::decay_t<Args>...> background(F&& job, Args&&... args) const {
        static_assert(detail::safe_in_co_await<F&&>,
                      "bind a capturing lambda to a local before co_await cx.background(job), or pass a "
                      "job function and its arguments: cx.background(job, args...)");
        static_assert((detail::safe_in_co_await<Args&&> && ...),
                      "pass aggregate arguments of a background job as lvalues (they are copied)");
        static_assert(!(detail::is_ui_thread_only<std::decay_t<Args>> || ...),
                      "entities and contexts belong to the UI thread; hand a job copies of values");
        return BackgroundAwaiter<std::decay_t<F>, std::decay_t<Args>...>(link_, std::forward<F>(job),
                                                                         std::forward<Args>(args)...);
    }
    // co_await: resumes on the UI thread once d has passed.
    TimerAwaiter timer(Duration d) const { return TimerAwaiter(link_, d); }

    // Spawns fn(AsyncApp) -> Task<R> on the UI thread.
    template <class F>
    auto spawn(F fn) const;
    // Runs job(args...) on the worker pool as a task (the job is handed out at once); detach it to
    // ignore the result.
    template <class F, class... Args>
    auto background_spawn(F job, Args... args) const;

    // Runs f(App&) and returns its result, or nothing when the application is gone.
    template <class F>
    auto update(F&& f) const -> detail::Updated<std::invoke_result_t<F&, App&>>;

protected:
    friend class App;
    explicit AsyncApp(std::shared_ptr<detail::AppLink> link) : link_(std::move(link)) {}
    std::shared_ptr<detail::AppLink> link_;
};

// The application as seen from a task bound to a window: write-backs through it fail once the window
// is gone, which ends the flows that check them.
class AsyncWindowContext : public AsyncApp {
public:
    WindowHandle window_handle() const noexcept { return window_; }
    // The window, or null when it (or the application) is gone.
    Window* window() const noexcept;

private:
    friend class App;
    AsyncWindowContext(std::shared_ptr<detail::AppLink> link, WindowHandle window)
        : AsyncApp(std::move(link)), window_(window) {}
    WindowHandle window_;
};

namespace detail {
struct Handler {
    std::move_only_function<void(App*, EntitySlot*, const void*)> fn;
    bool active = true;
    bool running = false;
};
struct NotifyHook {
    std::function<void(EntityId)> fn;
    bool active = true;
};
template <class Ev, class U>
struct EventOf {
    using type = Ev;
};
template <class U>
struct EventOf<void, U> {
    using type = typename U::Event;
};
template <class Ev, class U>
using event_of_t = typename EventOf<Ev, U>::type;
} // namespace detail

// The application: owns every entity and window, the foreground executor on the thread that runs it
// (the UI thread) and the background pool. Not thread-safe: use it on the UI thread only.
class App {
public:
    // A real application: steady clock, worker pool, its own sleeping loop until a window module
    // installs an EventLoop.
    App();
    // An application on a given executor, e.g. a shared TestExecutor in tests.
    explicit App(std::shared_ptr<Executor> executor);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Calls launch, then runs the loop until quit(). On a deterministic executor it returns once the
    // executor is parked instead (tests drive time themselves).
    void run(std::function<void(App&)> launch);
    void quit() noexcept;
    bool quitting() const noexcept { return quit_; }

    Executor& executor() noexcept { return *executor_; }
    Instant now() const noexcept { return executor_->now(); }
    const Clock& clock() const noexcept { return executor_->clock(); }
    AsyncApp to_async() const { return AsyncApp(link_); }
    AsyncWindowContext to_async(WindowHandle window) const { return AsyncWindowContext(link_, window); }

    // Creates an entity from build(Context<T>&) -> T (or from a T).
    template <class T, class Build>
    Entity<T> new_entity(Build&& build);
    template <class F>
    auto spawn(F fn) {
        return to_async().spawn(std::move(fn));
    }
    template <class F, class... Args>
    auto background_spawn(F job, Args... args) {
        return to_async().background_spawn(std::move(job), std::move(args)...);
    }

    // Globals: one value per type, owned by the application.
    template <class G>
    void set_global(G value) {
        globals_[typeid(G)] = std::make_shared<G>(std::move(value));
    }
    template <class G>
    bool has_global() const {
        return globals_.contains(typeid(G));
    }
    template <class G>
    G& global() const {
        auto it = globals_.find(typeid(G));
        if (it == globals_.end()) {
            detail::entity_fault("global read before it was set");
        }
        return *static_cast<G*>(it->second.get());
    }
    // Runs f(G&, App&) with the global (default-made when absent) and returns its result.
    template <class G, class F>
    decltype(auto) update_global(F&& f) {
        if (!has_global<G>()) {
            set_global(G{});
        }
        auto keep = globals_.at(typeid(G));
        return std::invoke(std::forward<F>(f), *static_cast<G*>(keep.get()), *this);
    }

    // Redraw requests: notify(entity) calls every hook (the window module redraws what shows it).
    void notify(EntityId entity);
    Subscription on_notify(std::function<void(EntityId)> hook);
    // Whether any notify happened since the last call.
    bool take_redraw_request() noexcept { return std::exchange(redraw_requested_, false); }

    // Windows, registered by the window module; the application keeps them alive until removed.
    WindowHandle add_window(std::shared_ptr<Window> window);
    bool remove_window(WindowHandle handle);
    Window* window(WindowHandle handle) const noexcept;
    WindowHandle window_handle(const Window& window) const noexcept;
    std::vector<WindowHandle> windows() const;

    // The window module's event loop; the pool's wake hook then wakes it.
    void set_event_loop(std::unique_ptr<EventLoop> loop);
    EventLoop* event_loop() const noexcept { return event_loop_.get(); }

    // What the application's windows shape text and draw images with (made on first use).
    TextSystem& text_system();
    SvgCache& svg_cache();

    void set_assets(AssetSource assets) { assets_ = std::move(assets); }
    std::optional<std::string> asset(std::string_view name) const {
        return assets_ ? assets_(name) : std::nullopt;
    }

    // Bringing the application to the front is the window module's; it installs the hook.
    void set_activate_hook(std::function<void(bool)> hook) { activate_hook_ = std::move(hook); }
    void activate(bool ignoring_other_apps) {
        if (activate_hook_) {
            activate_hook_(ignoring_other_apps);
        }
    }
    // Opening a window is the window module's: it provides open_app_window(App&, ...) in namespace ui.
    // The options are a plain parameter so that callers may write them as a braced list.
    template <class Build>
    decltype(auto) open_window(const WindowOptions& options, Build&& build) {
        return open_app_window(*this, options, std::forward<Build>(build));
    }

    // --- used by the handle and context templates ---
    detail::EntitySlot* entity_slot(EntityId id) const noexcept;
    void begin_lease(detail::EntitySlot* slot);
    void end_lease(detail::EntitySlot* slot);
    void release_entity(detail::EntitySlot* slot);
    void queue_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event);
    Subscription add_handler(EntityId emitter, std::type_index type,
                             std::move_only_function<void(App*, detail::EntitySlot*, const void*)> fn);
    bool shutting_down() const noexcept { return link_->shutting_down; }
    const std::shared_ptr<detail::AppLink>& link() const noexcept { return link_; }

private:
    detail::EntitySlot* create_slot();
    void flush_events();
    std::vector<std::shared_ptr<detail::Handler>>* handler_list(EntityId emitter, std::type_index type);

    std::shared_ptr<Executor> executor_;
    std::shared_ptr<detail::AppLink> link_;
    std::map<EntityId, detail::EntitySlot*> entities_;
    EntityId next_entity_ = 0;
    int update_depth_ = 0;

    struct PendingEvent {
        EntityId emitter;
        std::type_index type;
        std::shared_ptr<const void> event;
    };
    std::deque<PendingEvent> events_;
    bool flushing_ = false;
    std::map<EntityId, std::map<std::type_index, std::vector<std::shared_ptr<detail::Handler>>>> handlers_;

    std::vector<std::shared_ptr<detail::NotifyHook>> notify_hooks_;
    bool redraw_requested_ = false;

    std::map<std::uint64_t, std::shared_ptr<Window>> windows_;
    std::uint64_t next_window_ = 0;
    std::unique_ptr<EventLoop> event_loop_;

    std::unordered_map<std::type_index, std::shared_ptr<void>> globals_;
    std::unique_ptr<TextSystem> text_system_;
    std::unique_ptr<SvgCache> svg_cache_;
    AssetSource assets_;
    std::function<void(bool)> activate_hook_;
    bool quit_ = false;
};

template <class F>
auto AsyncApp::spawn(F fn) const {
    return start_task(link_, Start::Queued, std::move(fn), *this);
}

template <class F, class... Args>
auto AsyncApp::background_spawn(F job, Args... args) const {
    using R = std::invoke_result_t<F&, Args&&...>;
    // The job is a parameter of this frame, so the awaiter is built from it with no temporary.
    return start_task(
        link_, Start::Now,
        [](std::shared_ptr<detail::AppLink> link, F job, Args... args) -> Task<R> {
            co_return co_await BackgroundAwaiter<F, Args...>(std::move(link), std::move(job),
                                                             std::move(args)...);
        },
        link_, std::move(job), std::move(args)...);
}

template <class F>
auto AsyncApp::update(F&& f) const -> detail::Updated<std::invoke_result_t<F&, App&>> {
    using R = std::invoke_result_t<F&, App&>;
    App* target = app();
    if constexpr (std::is_void_v<R>) {
        if (!target) {
            return false;
        }
        f(*target);
        return true;
    } else {
        if (!target) {
            return std::nullopt;
        }
        return std::optional<R>(f(*target));
    }
}

} // namespace ui

#include "ui/runtime/context.hpp"
