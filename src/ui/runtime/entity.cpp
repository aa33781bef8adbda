/*
 * Keeps the non-atomic strong and weak counts of entity slots, asks the App to release an entity's
 * state when its last strong handle goes, and deletes the slot itself once no handle, App
 * ownership or state still refers to it. In checked builds, each count change and upgrade first
 * checks that it runs on the slot's UI thread and aborts with a message if it does not.
 */
#include "ui/runtime/entity.hpp"

#include <cstdio>
#include <cstdlib>

#include "ui/runtime/app.hpp"

namespace ui::detail {

namespace {
#if !defined(NDEBUG) || defined(TALKMERE_CHECKS)
constexpr bool checks = true;
#else
constexpr bool checks = false;
#endif

// Compiles to nothing when checks is false, so release builds pay no thread-id comparison.
void check_thread(const EntitySlot* slot, const char* what) noexcept {
    if constexpr (checks) {
        if (slot->ui_thread != std::this_thread::get_id()) {
            std::fprintf(stderr,
                         "ui: a handle of entity %llu was %s off its UI thread; background jobs must hold "
                         "copies of values, never an entity handle\n",
                         static_cast<unsigned long long>(slot->id), what);
            std::abort();
        }
    }
}

void free_if_unused(EntitySlot* slot) noexcept {
    // All four must be clear: a slot with strong 0 but weak 1 stays until that last weak handle is
    // released.
    if (slot->strong == 0 && slot->weak == 0 && !slot->owned_by_app && !slot->state) {
        delete slot;
    }
}
} // namespace

void retain_strong(EntitySlot* slot) noexcept {
    if (slot) {
        check_thread(slot, "retained");
        ++slot->strong;
    }
}

void release_strong(EntitySlot* slot) noexcept {
    if (!slot) {
        return;
    }
    check_thread(slot, "released");
    // With an update under way (leases above 0) or no app left, the state is not released here
    // even at a strong count of zero.
    if (--slot->strong == 0 && slot->state && slot->leases == 0 && slot->app) {
        // The state's destructor may drop a weak handle to itself; hold one so the slot outlives it.
        ++slot->weak;
        slot->app->release_entity(slot);
        --slot->weak;
    }
    free_if_unused(slot);
}

void retain_weak(EntitySlot* slot) noexcept {
    if (slot) {
        check_thread(slot, "retained");
        ++slot->weak;
    }
}

void release_weak(EntitySlot* slot) noexcept {
    if (!slot) {
        return;
    }
    check_thread(slot, "released");
    --slot->weak;
    free_if_unused(slot);
}

bool reachable(const EntitySlot* slot) noexcept {
    // strong must be above 0: a slot whose state is still present after its last strong handle
    // went is already unreachable.
    return slot->state && slot->strong > 0 && slot->app && !slot->app->shutting_down();
}

bool upgradable(const EntitySlot* slot) noexcept {
    check_thread(slot, "upgraded");
    return reachable(slot);
}

bool thread_checks_enabled() noexcept {
    return checks;
}

void entity_fault(const char* what) noexcept {
    std::fprintf(stderr, "ui: %s\n", what);
    std::abort();
}

} // namespace ui::detail
