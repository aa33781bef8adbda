#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace ui {

class App;
class AsyncApp;
class AsyncWindowContext;
class Window;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

using EntityId = std::uint64_t;

namespace detail {

// The bookkeeping of one entity. Handles count themselves here without atomics: entities, their handles
// and their contexts live on the UI thread only (background jobs never hold one).
struct EntitySlot {
    EntityId id = 0;
    App* app = nullptr; // null once the application has released every entity
    void* state = nullptr;
    void (*drop)(void*) = nullptr;
    std::uint32_t strong = 0;
    std::uint32_t weak = 0;
    std::uint32_t leases = 0; // updates of this entity under way
    bool owned_by_app = true;
    std::thread::id ui_thread = std::this_thread::get_id(); // where its counts may change
};

void retain_strong(EntitySlot* slot) noexcept;
void release_strong(EntitySlot* slot) noexcept;
void retain_weak(EntitySlot* slot) noexcept;
void release_weak(EntitySlot* slot) noexcept;
// Whether a weak handle may reach the state now.
bool reachable(const EntitySlot* slot) noexcept;
// reachable(), checked to be on the entity's UI thread.
bool upgradable(const EntitySlot* slot) noexcept;
// In builds with checks (NDEBUG unset, or TALKMERE_CHECKS defined, as the sanitizer builds do), every
// retain, release and upgrade of a handle stops the program when it happens off the entity's UI thread:
// the counts are not atomic, so a handle carried into a background job would corrupt them silently.
bool thread_checks_enabled() noexcept;
[[noreturn]] void entity_fault(const char* what) noexcept;

// The result of an update through a weak handle: the function's result, or nothing when the entity is
// gone; a function returning void gives a bool.
template <class R>
using Updated = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// Handles and contexts a background job must never hold.
template <class T>
inline constexpr bool is_ui_thread_only = false;
template <class T>
inline constexpr bool is_ui_thread_only<Entity<T>> = true;
template <class T>
inline constexpr bool is_ui_thread_only<WeakEntity<T>> = true;
template <class T>
inline constexpr bool is_ui_thread_only<Context<T>*> = true;
template <>
inline constexpr bool is_ui_thread_only<App*> = true;

} // namespace detail

// A strong handle: keeps its entity alive. Copyable; compares by identity. Releasing the last strong
// handle releases the state (right away, or when an update of it under way returns).
template <class T>
class Entity {
public:
    Entity(const Entity& other) noexcept : slot_(other.slot_) { detail::retain_strong(slot_); }
    Entity(Entity&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Entity& operator=(const Entity& other) noexcept {
        Entity copy(other);
        std::swap(slot_, copy.slot_);
        return *this;
    }
    Entity& operator=(Entity&& other) noexcept {
        Entity moved(std::move(other));
        std::swap(slot_, moved.slot_);
        return *this;
    }
// g++ 12 with the sanitizers reports a handle inside a std::optional as maybe uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    ~Entity() {
        detail::release_strong(slot_);
    }
#pragma GCC diagnostic pop

    EntityId id() const noexcept {
        return slot_ ? slot_->id : 0;
    }
    WeakEntity<T> downgrade() const noexcept {
        return WeakEntity<T>(slot_);
    }

    const T& read(const App& app) const;
    // Runs f(T&, Context<T>&) with exclusive access and returns its result.
    template <class F>
    decltype(auto) update(App& app, F&& f) const;

    friend bool operator==(const Entity& a, const Entity& b) noexcept {
        return a.slot_ == b.slot_;
    }

    // The handle of a slot that holds a T (used by the run time's own templates).
    static Entity from_slot(detail::EntitySlot* slot) noexcept {
        return Entity(slot);
    }

private:
    friend class App;
    template <class>
    friend class Context;
    template <class>
    friend class WeakEntity;
    explicit Entity(detail::EntitySlot* slot) noexcept : slot_(slot) {
        detail::retain_strong(slot_);
    }

    detail::EntitySlot* slot_ = nullptr;
};

// A weak handle: does not keep its entity alive. Updates through it run only while the entity exists
// (and the application is not shutting down) and report otherwise.
template <class T>
class WeakEntity {
public:
    WeakEntity() noexcept = default;
    WeakEntity(const WeakEntity& other) noexcept : slot_(other.slot_) { detail::retain_weak(slot_); }
    WeakEntity(WeakEntity&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    WeakEntity& operator=(const WeakEntity& other) noexcept {
        WeakEntity copy(other);
        std::swap(slot_, copy.slot_);
        return *this;
    }
    WeakEntity& operator=(WeakEntity&& other) noexcept {
        WeakEntity moved(std::move(other));
        std::swap(slot_, moved.slot_);
        return *this;
    }
    ~WeakEntity() { detail::release_weak(slot_); }

    EntityId id() const noexcept { return slot_ ? slot_->id : 0; }
    // Whether the entity still exists and can be updated.
    bool alive() const noexcept { return slot_ && detail::reachable(slot_); }
    std::optional<Entity<T>> upgrade() const noexcept {
        if (!slot_ || !detail::upgradable(slot_)) {
            return std::nullopt;
        }
        return Entity<T>(slot_);
    }

    // Runs f(T&, Context<T>&) and returns its result, or nothing when the entity is gone.
    template <class F>
    auto update(App& app, F&& f) const;
    template <class F>
    auto update(const AsyncApp& cx, F&& f) const;
    // Within a window: f(T&, Window&, Context<T>&) or f(T&, Context<T>&); nothing also when the window
    // no longer exists.
    template <class F>
    auto update(const AsyncWindowContext& cx, F&& f) const;

    friend bool operator==(const WeakEntity& a, const WeakEntity& b) noexcept { return a.slot_ == b.slot_; }

private:
    friend class Entity<T>;
    friend class Context<T>;
    explicit WeakEntity(detail::EntitySlot* slot) noexcept : slot_(slot) { detail::retain_weak(slot_); }

    detail::EntitySlot* slot_ = nullptr;
};

} // namespace ui
