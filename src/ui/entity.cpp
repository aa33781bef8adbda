/*
 * Reference counting for entity slots: strong handles keep an entity's state alive, and weak
 * handles keep only the slot. When the last strong handle goes while no lease is held, the app is
 * asked to release the state. A slot is deleted once no handle counts it, the app does not own it
 * and its state is gone.
 */
#include "ui/entity.hpp"

#include <cstdio>
#include <cstdlib>

#include "ui/app.hpp"

namespace ui::detail {

namespace {
void free_if_unused(EntitySlot* slot) noexcept {
    if (slot->strong == 0 && slot->weak == 0 && !slot->owned_by_app && !slot->state) {
        delete slot;
    }
}
} // namespace

void retain_strong(EntitySlot* slot) noexcept {
    if (slot) {
        ++slot->strong;
    }
}

void release_strong(EntitySlot* slot) noexcept {
    if (!slot) {
        return;
    }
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
        ++slot->weak;
    }
}

void release_weak(EntitySlot* slot) noexcept {
    if (!slot) {
        return;
    }
    --slot->weak;
    free_if_unused(slot);
}

// An entity is usable only while its state exists, a strong handle holds it and its app is not
// shutting down.
bool reachable(const EntitySlot* slot) noexcept {
    return slot->state && slot->strong > 0 && slot->app && !slot->app->shutting_down();
}

void entity_fault(const char* what) noexcept {
    std::fprintf(stderr, "ui: %s\n", what);
    std::abort();
}

} // namespace ui::detail
