#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ui/runtime/app.hpp"

namespace ui {

namespace detail {
// Holds an update's lease on an entity for the scope of the update.
class Lease {
public:
    Lease(App& app, EntitySlot* slot) : app_(app), slot_(slot) { app_.begin_lease(slot_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { app_.end_lease(slot_); }

private:
    App& app_;
    EntitySlot* slot_;
};
} // namespace detail

// The entity's side of the application during an update (and while the entity is being built): it
// requests redraws, hands out handles, emits events, subscribes and spawns tasks. Converts to App&.
template <class T>
class Context {
public:
    Context(App& app, detail::EntitySlot* slot) noexcept : app_(app), slot_(slot) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    App& app() const noexcept { return app_; }
    operator App&() const noexcept { return app_; }

    EntityId entity_id() const noexcept { return slot_->id; }
    Entity<T> entity() const noexcept { return Entity<T>(slot_); }
    WeakEntity<T> weak_entity() const noexcept { return WeakEntity<T>(slot_); }

    // Asks for a redraw of the windows that show this entity.
    void notify() const { app_.notify(slot_->id); }

    // Queues an event for this entity's subscribers; they run once the current update has returned.
    template <class E>
    void emit(E event) const {
        using Event = std::decay_t<E>;
        app_.queue_event(slot_->id, typeid(Event), std::make_shared<const Event>(std::move(event)));
    }

    // handler(T&, Entity<U>&, const Event&, Context<T>&) runs on the UI thread for each event the
    // emitter emits, for as long as the returned subscription lives. Event is U::Event unless given.
    template <class Ev = void, class U, class F>
    Subscription subscribe(const Entity<U>& emitter, F handler) const {
        using Event = detail::event_of_t<Ev, U>;
        return app_.add_handler(emitter.id(), typeid(Event),
                                [self = weak_entity(), handler = std::move(handler)](
                                    App* app, detail::EntitySlot* source, const void* event) mutable {
                                    Entity<U> emitting = Entity<U>::from_slot(source);
                                    self.update(*app, [&](T& state, Context<T>& cx) {
                                        handler(state, emitting, *static_cast<const Event*>(event), cx);
                                    });
                                });
    }
    // The same within a window: handler(T&, Entity<U>&, const Event&, Window&, Context<T>&); events
    // arriving after the window is gone are not delivered.
    template <class Ev = void, class U, class F>
    Subscription subscribe_in(const Entity<U>& emitter, const Window& window, F handler) const {
        return subscribe_in<Ev>(emitter, app_.window_handle(window), std::move(handler));
    }
    template <class Ev = void, class U, class F>
    Subscription subscribe_in(const Entity<U>& emitter, WindowHandle window, F handler) const {
        using Event = detail::event_of_t<Ev, U>;
        return app_.add_handler(emitter.id(), typeid(Event),
                                [self = weak_entity(), window, handler = std::move(handler)](
                                    App* app, detail::EntitySlot* source, const void* event) mutable {
                                    Window* shown = app->window(window);
                                    if (!shown) {
                                        return;
                                    }
                                    Entity<U> emitting = Entity<U>::from_slot(source);
                                    self.update(*app, [&](T& state, Context<T>& cx) {
                                        handler(state, emitting, *static_cast<const Event*>(event), *shown,
                                                cx);
                                    });
                                });
    }

    // A listener for the element tree: (const Event&, Window&, App&) runs f(T&, const Event&, Window&,
    // Context<T>&) while the entity exists. Call it outside any update of this entity.
    template <class F>
    auto listener(F f) const {
        return [self = weak_entity(), f = std::move(f)](const auto& event, Window& window, App& app) mutable {
            self.update(app, [&](T& state, Context<T>& cx) { f(state, event, window, cx); });
        };
    }

    // Spawns fn(WeakEntity<T>, AsyncApp) -> Task<R>; its first resume runs on a later turn.
    template <class F>
    auto spawn(F fn) const {
        return start_task(app_.link(), Start::Queued, std::move(fn), weak_entity(), app_.to_async());
    }
    // Spawns fn(WeakEntity<T>, AsyncWindowContext) -> Task<R>, bound to the window: its write-backs fail
    // once the window is gone.
    template <class F>
    auto spawn_in(const Window& window, F fn) const {
        return spawn_in(app_.window_handle(window), std::move(fn));
    }
    template <class F>
    auto spawn_in(WindowHandle window, F fn) const {
        return start_task(app_.link(), Start::Queued, std::move(fn), weak_entity(), app_.to_async(window));
    }
    template <class F, class... Args>
    auto background_spawn(F job, Args... args) const {
        return app_.background_spawn(std::move(job), std::move(args)...);
    }

    template <class U, class Build>
    Entity<U> new_entity(Build&& build) const {
        return app_.template new_entity<U>(std::forward<Build>(build));
    }

    Instant now() const noexcept { return app_.now(); }
    const Clock& clock() const noexcept { return app_.clock(); }

private:
    App& app_;
    detail::EntitySlot* slot_;
};

template <class T, class Build>
Entity<T> App::new_entity(Build&& build) {
    detail::EntitySlot* slot = create_slot();
    Entity<T> handle(slot);
    {
        detail::Lease lease(*this, slot);
        Context<T> cx(*this, slot);
        T* state;
        if constexpr (std::is_invocable_v<Build&, Context<T>&>) {
            state = new T(std::invoke(build, cx));
        } else {
            state = new T(std::forward<Build>(build));
        }
        slot->state = state;
        slot->drop = [](void* p) { delete static_cast<T*>(p); };
    }
    return handle;
}

template <class T>
const T& Entity<T>::read(const App&) const {
    if (!slot_ || !slot_->state) {
        detail::entity_fault("read of a released entity");
    }
    return *static_cast<const T*>(slot_->state);
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
    if (!slot_ || !slot_->state) {
        detail::entity_fault("update of a released entity");
    }
    detail::Lease lease(app, slot_);
    Context<T> cx(app, slot_);
    return std::invoke(std::forward<F>(f), *static_cast<T*>(slot_->state), cx);
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& f) const {
    using R = std::invoke_result_t<F&, T&, Context<T>&>;
    if constexpr (std::is_void_v<R>) {
        if (!alive() || app.shutting_down()) {
            return false;
        }
        detail::Lease lease(app, slot_);
        Context<T> cx(app, slot_);
        std::invoke(f, *static_cast<T*>(slot_->state), cx);
        return true;
    } else {
        if (!alive() || app.shutting_down()) {
            return std::optional<R>();
        }
        detail::Lease lease(app, slot_);
        Context<T> cx(app, slot_);
        return std::optional<R>(std::invoke(f, *static_cast<T*>(slot_->state), cx));
    }
}

template <class T>
template <class F>
auto WeakEntity<T>::update(const AsyncApp& cx, F&& f) const {
    App* app = cx.app();
    using R = std::invoke_result_t<F&, T&, Context<T>&>;
    if (!app) {
        return detail::Updated<R>();
    }
    return update(*app, std::forward<F>(f));
}

template <class T>
template <class F>
auto WeakEntity<T>::update(const AsyncWindowContext& cx, F&& f) const {
    App* app = cx.app();
    Window* window = cx.window();
    if constexpr (std::is_invocable_v<F&, T&, Window&, Context<T>&>) {
        using R = std::invoke_result_t<F&, T&, Window&, Context<T>&>;
        if (!app || !window) {
            return detail::Updated<R>();
        }
        return update(*app, [&](T& state, Context<T>& context) { return f(state, *window, context); });
    } else {
        using R = std::invoke_result_t<F&, T&, Context<T>&>;
        if (!app || !window) {
            return detail::Updated<R>();
        }
        return update(*app, std::forward<F>(f));
    }
}

} // namespace ui
