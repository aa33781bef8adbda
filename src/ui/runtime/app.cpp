/*
 * Holds the application's registries: entity slots keyed by ids that only grow, windows keyed by
 * handle, globals, per-emitter event handlers and notify hooks. Events emitted while any entity is
 * leased for an update are queued and delivered only when the outermost lease ends, so handlers
 * never see a borrowed entity. run drives the executor, sleeping in the installed event loop or
 * else in the executor. Tasks reach the App only through the shared link, which the destructor
 * marks as shutting down first and clears last.
 */
#include "ui/runtime/app.hpp"

#include <algorithm>

#include "ui/elements/svg.hpp"
#include "ui/elements/text.hpp"

namespace ui {

Window* AsyncWindowContext::window() const noexcept {
    // app() is null once shutting down, so this also yields null during teardown.
    App* target = app();
    return target ? target->window(window_) : nullptr;
}

App::App() : App(std::make_shared<RealExecutor>()) {}

App::App(std::shared_ptr<Executor> executor)
    : executor_(std::move(executor)), link_(std::make_shared<detail::AppLink>()) {
    // The link can outlive the App through AsyncApp copies; the destructor clears these pointers.
    link_->app = this;
    link_->executor = executor_.get();
    link_->clock = executor_->clock();
}

App::~App() {
    // Set first so tasks resumed during teardown see app() as null.
    link_->shutting_down = true;
    // Windows hold the root views; detached tasks and queued work go with the executor's shutdown (the
    // pool lets running jobs finish first); then globals, then every entity still held, newest first.
    auto windows = std::move(windows_);
    windows.clear();
    executor_->shutdown();
    globals_.clear();
    while (!entities_.empty()) {
        // The last map entry has the highest id, the newest entity; both branches erase it, so the
        // loop advances.
        detail::EntitySlot* slot = std::prev(entities_.end())->second;
        if (slot->state) {
            // The weak reference brackets release_entity so the slot is still referenced while its
            // state is dropped.
            detail::retain_weak(slot);
            release_entity(slot);
            detail::release_weak(slot);
        } else {
            // Still being built or released further up the stack: just disown it.
            entities_.erase(slot->id);
            slot->owned_by_app = false;
            slot->app = nullptr;
        }
    }
    handlers_.clear();
    events_.clear();
    notify_hooks_.clear();
    // Runs again after the entity and global drops.
    executor_->shutdown();
    // Cleared before the loop is reset, since the hook captures the loop's raw pointer.
    executor_->set_wake_hook(nullptr);
    event_loop_.reset();
    link_->app = nullptr;
    link_->executor = nullptr;
}

void App::run(std::function<void(App&)> launch) {
    quit_ = false;
    launch(*this);
    // A deterministic executor returns true here, and the test drives time itself.
    if (executor_->settle_for_test()) {
        return;
    }
    while (!quit_) {
        executor_->run_ready();
        // A task run above may have called quit().
        if (quit_) {
            break;
        }
        // Waiting up to the next deadline lets timers fire on time.
        auto deadline = executor_->next_deadline();
        if (event_loop_) {
            event_loop_->wait(deadline);
        } else {
            executor_->wait_for_work(deadline);
        }
    }
}

TextSystem& App::text_system() {
    if (!text_system_) {
        text_system_ = std::make_unique<TextSystem>();
    }
    return *text_system_;
}

SvgCache& App::svg_cache() {
    if (!svg_cache_) {
        svg_cache_ = std::make_unique<SvgCache>();
    }
    return *svg_cache_;
}

void App::quit() noexcept {
    quit_ = true;
    executor_->wake();
}

detail::EntitySlot* App::create_slot() {
    auto* slot = new detail::EntitySlot;
    // Ids start at 1 and are never reused, so map order is creation order.
    slot->id = ++next_entity_;
    slot->app = this;
    entities_.emplace(slot->id, slot);
    return slot;
}

detail::EntitySlot* App::entity_slot(EntityId id) const noexcept {
    auto it = entities_.find(id);
    return it == entities_.end() ? nullptr : it->second;
}

void App::begin_lease(detail::EntitySlot* slot) {
    // A second lease on the same slot means a nested update of one entity.
    if (slot->leases > 0) {
        detail::entity_fault("entity updated while an update of it is under way");
    }
    ++slot->leases;
    ++update_depth_;
}

void App::end_lease(detail::EntitySlot* slot) {
    --slot->leases;
    --update_depth_;
    // Release was deferred while the state was borrowed.
    if (slot->strong == 0 && slot->state) {
        // The last strong handle went during the update; release now that the state is free.
        detail::retain_weak(slot);
        release_entity(slot);
        detail::release_weak(slot);
    }
    // Example: updating A inside B's update takes the depth 1→2→1→0; events flush only at 0.
    if (update_depth_ == 0) {
        flush_events();
    }
}

void App::release_entity(detail::EntitySlot* slot) {
    // State is taken and the slot unregistered before drop runs, so code run by drop sees the
    // entity as gone; its handlers as emitter go too.
    void* state = std::exchange(slot->state, nullptr);
    auto drop = slot->drop;
    entities_.erase(slot->id);
    slot->owned_by_app = false;
    slot->app = nullptr;
    handlers_.erase(slot->id);
    if (state) {
        drop(state);
    }
}

void App::queue_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event) {
    events_.push_back({emitter, type, std::move(event)});
    // Outside any update, events are delivered immediately.
    if (update_depth_ == 0) {
        flush_events();
    }
}

Subscription App::add_handler(EntityId emitter, std::type_index type,
                              std::move_only_function<void(App*, detail::EntitySlot*, const void*)> fn) {
    auto handler = std::make_shared<detail::Handler>();
    handler->fn = std::move(fn);
    handlers_[emitter][type].push_back(handler);
    return Subscription([weak = std::weak_ptr<detail::Handler>(handler)] {
        if (auto handler = weak.lock()) {
            handler->active = false;
            // A handler cancelled while running keeps its function until it returns; flush_events
            // clears it then.
            if (!handler->running) {
                handler->fn = nullptr;
            }
        }
    });
}

void App::flush_events() {
    // Events queued by handlers append to the deque and the outer loop delivers them in order.
    if (flushing_) {
        return;
    }
    flushing_ = true;
    while (!events_.empty()) {
        PendingEvent pending = std::move(events_.front());
        events_.pop_front();
        detail::EntitySlot* source = entity_slot(pending.emitter);
        auto* list = handler_list(pending.emitter, pending.type);
        // Events from released emitters or with no handlers are dropped.
        if (!source || !list) {
            continue;
        }
        // Iterates a copy, so handlers added during dispatch don't get this event and removals
        // don't invalidate the loop.
        auto handlers = *list;
        for (auto& handler : handlers) {
            if (!handler->active) {
                continue;
            }
            // Dispatch stops once the emitter is no longer reachable.
            if (!detail::reachable(source)) {
                break;
            }
            handler->running = true;
            handler->fn(this, source, pending.event.get());
            handler->running = false;
            if (!handler->active) {
                handler->fn = nullptr;
            }
        }
        // Looked up again because dispatch may have erased the emitter's handlers.
        if (auto* list = handler_list(pending.emitter, pending.type)) {
            std::erase_if(*list, [](const auto& handler) { return !handler->active; });
        }
    }
    flushing_ = false;
}

std::vector<std::shared_ptr<detail::Handler>>* App::handler_list(EntityId emitter, std::type_index type) {
    auto by_emitter = handlers_.find(emitter);
    if (by_emitter == handlers_.end()) {
        return nullptr;
    }
    auto by_type = by_emitter->second.find(type);
    return by_type == by_emitter->second.end() ? nullptr : &by_type->second;
}

void App::notify(EntityId entity) {
    redraw_requested_ = true;
    // A copy, so hooks may subscribe or cancel while being called.
    auto hooks = notify_hooks_;
    for (auto& hook : hooks) {
        if (hook->active) {
            hook->fn(entity);
        }
    }
    std::erase_if(notify_hooks_, [](const auto& hook) { return !hook->active; });
}

Subscription App::on_notify(std::function<void(EntityId)> hook) {
    auto entry = std::make_shared<detail::NotifyHook>();
    entry->fn = std::move(hook);
    notify_hooks_.push_back(entry);
    return Subscription([weak = std::weak_ptr<detail::NotifyHook>(entry)] {
        if (auto entry = weak.lock()) {
            entry->active = false;
        }
    });
}

WindowHandle App::add_window(std::shared_ptr<Window> window) {
    WindowHandle handle{++next_window_};
    windows_.emplace(handle.id, std::move(window));
    return handle;
}

bool App::remove_window(WindowHandle handle) {
    auto node = windows_.extract(handle.id);
    // The window (and with it its root view) is released here, after it has left the registry.
    return !node.empty();
}

Window* App::window(WindowHandle handle) const noexcept {
    auto it = windows_.find(handle.id);
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowHandle App::window_handle(const Window& window) const noexcept {
    // Linear scan; an unknown window gives a zero handle, which tests false.
    for (const auto& [id, held] : windows_) {
        if (held.get() == &window) {
            return WindowHandle{id};
        }
    }
    return {};
}

std::vector<WindowHandle> App::windows() const {
    std::vector<WindowHandle> handles;
    handles.reserve(windows_.size());
    for (const auto& [id, held] : windows_) {
        handles.push_back(WindowHandle{id});
    }
    return handles;
}

void App::set_event_loop(std::unique_ptr<EventLoop> loop) {
    EventLoop* raw = loop.get();
    executor_->set_wake_hook(raw ? std::function<void()>([raw] { raw->wake(); }) : nullptr);
    // After the swap, loop holds the previous event loop, destroyed on return, once the hook
    // already points at the new one.
    std::swap(event_loop_, loop);
}

} // namespace ui
