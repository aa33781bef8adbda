// Compiled by ctest, once per GUARD_CASE: "ok" must compile; every other case must be refused with the
// message the ctest entry expects. g++ 12 destroys an aggregate temporary inside a co_await expression
// twice, so the forms that would put one there must not compile.
#include <string>
#include <utility>

#include "ui/runtime/app.hpp"

namespace {

struct Snap {
    std::string token;
    std::string room;
};

ui::Task<std::size_t> fetch_child(ui::AsyncApp cx, Snap snap) {
    co_await cx.timer(std::chrono::milliseconds(1));
    co_return snap.token.size() + snap.room.size();
}

[[maybe_unused]] ui::Task<std::size_t> parent(ui::AsyncApp cx) {
    std::size_t total = 0;
#if defined(GUARD_OK)
    // A record built in a local, then handed over by name; a task held by name awaited directly.
    Snap snap{"tok-" + std::string(40, 'x'), std::string("assistant")};
    total += co_await ui::run_child(fetch_child, cx, snap);
    auto held = fetch_child(cx, snap);
    total += co_await held;
    auto job = [](int n) { return n; };
    total += static_cast<std::size_t>(co_await cx.background(job, 1));
#elif defined(GUARD_TASK_TEMPORARY)
    total += co_await fetch_child(cx, Snap{"tok-" + std::string(40, 'x'), std::string("assistant")});
#elif defined(GUARD_TASK_BY_MOVE)
    auto held = fetch_child(cx, Snap{"tok", "assistant"});
    total += co_await std::move(held);
#elif defined(GUARD_RECORD_TEMPORARY)
    total += co_await ui::run_child(fetch_child, cx, Snap{"tok-" + std::string(40, 'x'), "assistant"});
#elif defined(GUARD_CAPTURING_LAMBDA)
    total += co_await ui::run_child(
        [room = std::string("assistant")](ui::AsyncApp cx) -> ui::Task<std::size_t> {
            co_await cx.timer(std::chrono::milliseconds(1));
            co_return room.size();
        },
        cx);
#else
#error "GUARD_CASE names no case"
#endif
    co_return total;
}

} // namespace
