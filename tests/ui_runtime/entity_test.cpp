// Entities, handles, contexts, events and window-bound tasks on the deterministic executor.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/runtime/app.hpp"
#include "ui/testing/test_executor.hpp"

namespace {

using namespace std::chrono_literals;

struct Fixture : ::testing::Test {
    // Each test gets its own deterministic executor and an app that runs on it.
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
};
using EntityTest = Fixture;

// Records the order in which its fields are released.
struct Field {
    // Must outlive the Field; each Field appends its name when it is destroyed.
    std::vector<std::string>* log;
    std::string name;
    ~Field() { log->push_back(name); }
};

struct Counter {
    int value = 0;
};

struct Input {
    struct Changed {
        std::string text;
    };
    using Event = Changed;
    std::string text;
    // Stores the text, emits an event carrying a copy of it, and marks the entity as changed.
    void set(std::string next, ui::Context<Input>& cx) {
        text = std::move(next);
        cx.emit(Changed{text});
        cx.notify();
    }
};

TEST_F(EntityTest, UpdatesRunWithExclusiveAccessAndReturnTheirResult) {
    auto counter = app.new_entity<Counter>(Counter{5});
    // The callback's return value is passed back; the prefix increment turns 5 into 6.
    int got = counter.update(app, [](Counter& c, ui::Context<Counter>&) { return ++c.value; });
    EXPECT_EQ(got, 6);
    EXPECT_EQ(counter.read(app).value, 6);
    auto weak = counter.downgrade();
    // While the entity lives, a weak update returns its result wrapped in an optional: 6 × 2 = 12.
    std::optional<int> through_weak =
        weak.update(app, [](Counter& c, ui::Context<Counter>&) { return c.value * 2; });
    EXPECT_EQ(through_weak, 12);
}

TEST_F(EntityTest, AWeakUpdateAfterReleaseDoesNothingAndReportsIt) {
    bool ran = false;
    ui::WeakEntity<Counter> weak;
    {
        auto counter = app.new_entity<Counter>(Counter{});
        weak = counter.downgrade();
        EXPECT_TRUE(weak.alive());
    }
    EXPECT_FALSE(weak.alive());
    EXPECT_FALSE(weak.upgrade().has_value());
    // With the entity gone, the callback is not run and the optional stays empty.
    std::optional<int> value = weak.update(app, [&](Counter& c, ui::Context<Counter>&) {
        ran = true;
        return c.value;
    });
    // A callback that returns nothing reports, as a bool, whether it ran.
    bool updated = weak.update(app, [&](Counter&, ui::Context<Counter>&) { ran = true; });
    EXPECT_FALSE(value.has_value());
    EXPECT_FALSE(updated);
    EXPECT_FALSE(ran);
    // A default-constructed weak handle refers to no entity, so its update fails too.
    EXPECT_FALSE(ui::WeakEntity<Counter>().update(app, [](Counter&, ui::Context<Counter>&) {}));
}

struct Owner {
    // C++ releases members in reverse order of declaration.
    Field first;
    Field second;
};

TEST_F(EntityTest, ReleasingTheLastStrongHandleReleasesTheState) {
    std::vector<std::string> log;
    auto owner = app.new_entity<Owner>([&](ui::Context<Owner>&) {
        return Owner{{&log, "first"}, {&log, "second"}};
    });
    auto copy = owner;
    // A strong handle still exists during the copy and the move, so nothing is released.
    owner = std::move(copy);
    EXPECT_TRUE(log.empty());
    { auto dropped = std::move(owner); }
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

struct SelfHolder {
    // A strong handle to the entity itself, stored in its own state.
    std::optional<ui::Entity<SelfHolder>> self;
    std::vector<std::string>* log;
    ~SelfHolder() { log->push_back("released"); }
};

TEST_F(EntityTest, ALastStrongHandleReleasedInsideAnUpdateOfTheSameEntityIsSafe) {
    std::vector<std::string> log;
    auto weak = [&] {
        auto holder = app.new_entity<SelfHolder>([&](ui::Context<SelfHolder>& cx) {
            // A strong handle to the entity is available while it is being built.
            return SelfHolder{cx.entity(), &log};
        });
        return holder.downgrade();
    }();
    // Only the entity's own field keeps it alive now; dropping that from within its update must wait
    // until the update has returned.
    bool updated = weak.update(app, [&](SelfHolder& state, ui::Context<SelfHolder>&) {
        // Drops the last strong handle while the update is running; the state must stay usable
        // until the update returns.
        state.self.reset();
        log.push_back("update continues");
        EXPECT_FALSE(state.self.has_value());
    });
    EXPECT_TRUE(updated);
    EXPECT_EQ(log, (std::vector<std::string>{"update continues", "released"}));
    EXPECT_FALSE(weak.alive());
}

struct Listener {
    std::vector<std::string> seen;
    ui::Subscription subscription;
};

TEST_F(EntityTest, ASubscriptionDeliversEventsUntilItsHandleIsDropped) {
    auto input = app.new_entity<Input>(Input{});
    auto listener = app.new_entity<Listener>([&](ui::Context<Listener>& cx) {
        Listener state;
        // The handler runs in the listener's own update and also gets the emitter.
        state.subscription = cx.subscribe(input, [](Listener& self, ui::Entity<Input>& emitter,
                                                    const Input::Changed& event, ui::Context<Listener>& cx) {
            // Delivered once the emitter's update has returned, so the emitter can be read.
            self.seen.push_back(event.text + "/" + emitter.read(cx).text);
        });
        return state;
    });
    // One event in one update: "a/a".
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("a", cx); });
    // Both events are queued during the update and delivered after it returns, when the emitter
    // already reads "c": "b/c", then "c/c".
    input.update(app, [](Input& in, ui::Context<Input>& cx) {
        in.set("b", cx);
        in.set("c", cx);
    });
    EXPECT_EQ(listener.read(app).seen, (std::vector<std::string>{"a/a", "b/c", "c/c"}));
    // Replacing the subscription with an empty one ends delivery.
    listener.update(app, [](Listener& self, ui::Context<Listener>&) { self.subscription = {}; });
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("d", cx); });
    EXPECT_EQ(listener.read(app).seen.size(), 3u);
}

TEST_F(EntityTest, ASubscriptionEndsWhenItsSubscriberIsReleased) {
    auto input = app.new_entity<Input>(Input{});
    int calls = 0;
    {
        auto listener = app.new_entity<Listener>([&](ui::Context<Listener>& cx) {
            Listener state;
            state.subscription =
                cx.subscribe(input, [&calls](Listener&, ui::Entity<Input>&, const Input::Changed&,
                                             ui::Context<Listener>&) { ++calls; });
            return state;
        });
        // Delivered once, while the listener still exists.
        input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("x", cx); });
    }
    // The listener is gone, so this event reaches no handler and calls stays 1.
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("y", cx); });
    EXPECT_EQ(calls, 1);
}

TEST_F(EntityTest, AHandlerMayDropItsOwnSubscription) {
    auto input = app.new_entity<Input>(Input{});
    auto listener = app.new_entity<Listener>([&](ui::Context<Listener>& cx) {
        Listener state;
        state.subscription = cx.subscribe(input, [](Listener& self, ui::Entity<Input>&,
                                                    const Input::Changed& event, ui::Context<Listener>&) {
            self.seen.push_back(event.text);
            // The handler ends its own subscription, so the second event, queued in the same
            // update, is not delivered.
            self.subscription = {};
        });
        return state;
    });
    input.update(app, [](Input& in, ui::Context<Input>& cx) {
        in.set("once", cx);
        in.set("twice", cx);
    });
    EXPECT_EQ(listener.read(app).seen, (std::vector<std::string>{"once"}));
}

TEST_F(EntityTest, NotifyReachesTheRedrawHooksWithTheEntity) {
    std::vector<ui::EntityId> notified;
    // The hook receives the id of each entity that notifies, for as long as the returned handle is
    // held.
    auto hook = app.on_notify([&](ui::EntityId id) { notified.push_back(id); });
    auto input = app.new_entity<Input>(Input{});
    EXPECT_FALSE(app.take_redraw_request());
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("a", cx); });
    EXPECT_EQ(notified, (std::vector<ui::EntityId>{input.id()}));
    EXPECT_TRUE(app.take_redraw_request());
    // Taking the redraw request clears it, so a second take reports nothing.
    EXPECT_FALSE(app.take_redraw_request());
    // Dropping the hook's handle removes it, so the next notify is not recorded.
    hook = {};
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("b", cx); });
    EXPECT_EQ(notified.size(), 1u);
}

// A view owning its refresh loop, shaped like the chat view.
struct View {
    int passes = 0;
    // Owned by the view, so releasing the view also drops its loop.
    ui::Task<void> loop;
    static View create(ui::Context<View>& cx) {
        View view;
        view.loop = cx.spawn([](ui::WeakEntity<View> self, ui::AsyncApp cx) -> ui::Task<void> {
            for (;;) {
                // The update fails once the view is released, which ends the loop.
                if (!self.update(cx, [](View& v, ui::Context<View>& cx) {
                        ++v.passes;
                        cx.notify();
                    })) {
                    co_return;
                }
                // Each pass waits on a background job, then on a 1100 ms timer.
                co_await cx.background([] { return 0; });
                co_await cx.timer(1100ms);
            }
        });
        return view;
    }
};

TEST_F(EntityTest, AViewsLoopStopsWithTheView) {
    std::optional<ui::Entity<View>> view = app.new_entity<View>(&View::create);
    auto weak = view->downgrade();
    // Passes run at 0, 1100, 2200 and 3300 ms: four in all.
    executor->advance_clock(3300ms);
    EXPECT_EQ(view->read(app).passes, 4);
    view.reset();
    // Dropping the view dropped its task, which removed the timer it was waiting on.
    EXPECT_EQ(executor->timer_count(), 0u) << "the loop was cancelled at its timer";
    executor->advance_clock(10s);
    EXPECT_FALSE(weak.alive());
}

TEST_F(EntityTest, ADetachedTaskOutlivesItsSpawnerAndEndsAtItsNextWriteBack) {
    std::vector<std::string> log;
    std::optional<ui::Entity<Counter>> counter = app.new_entity<Counter>(Counter{});
    counter->update(app, [&](Counter&, ui::Context<Counter>& cx) {
        cx.spawn([&log](ui::WeakEntity<Counter> self, ui::AsyncApp cx) -> ui::Task<void> {
              for (;;) {
                  log.push_back("job " + std::to_string(co_await cx.background([] { return 1; })));
                  if (!self.update(cx, [](Counter& c, ui::Context<Counter>&) { ++c.value; })) {
                      log.push_back("gone");
                      co_return;
                  }
                  co_await cx.timer(1s);
              }
          }).detach();
    });
    // The first pass logs "job 1" and raises the value to 1, then waits on its timer.
    executor->run_until_parked();
    EXPECT_EQ(counter->read(app).value, 1);
    counter.reset();
    // The timer fires, the job logs "job 1" again, then the update fails and "gone" ends the loop.
    executor->advance_clock(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"job 1", "job 1", "gone"}));
    EXPECT_EQ(executor->timer_count(), 0u);
}

// A task dropped from inside its own body: the write-back releases the view that owns the task.
struct Doomed {
    ui::Task<void> loop;
    // A strong handle to itself, so releasing it from the task releases the entity and the task
    // that holds the loop.
    std::optional<ui::Entity<Doomed>> self;
};

TEST_F(EntityTest, ATaskReleasedByItsOwnWriteBackIsFreedSafely) {
    bool after_update = false;
    bool resumed_later = false;
    auto weak = [&] {
        auto doomed = app.new_entity<Doomed>([&](ui::Context<Doomed>& cx) {
            Doomed d;
            d.self = cx.entity();
            d.loop = cx.spawn([&](ui::WeakEntity<Doomed> self, ui::AsyncApp cx) -> ui::Task<void> {
                co_await cx.timer(1s);
                // Resetting self releases the entity, and with it the task whose body is running;
                // the body still goes on to set after_update.
                self.update(cx, [](Doomed& d, ui::Context<Doomed>&) { d.self.reset(); });
                after_update = true;
                co_await cx.timer(1s);
                resumed_later = true;
            });
            return d;
        });
        return doomed.downgrade();
    }();
    executor->advance_clock(1s);
    EXPECT_TRUE(after_update);
    EXPECT_FALSE(weak.alive());
    executor->advance_clock(5s);
    // The freed task never resumes, and its second timer is gone.
    EXPECT_FALSE(resumed_later);
    EXPECT_EQ(executor->timer_count(), 0u);
}

TEST_F(EntityTest, ChildEntitiesAndTasksCanBeMadeWhileBuilding) {
    struct Parent {
        ui::Entity<Counter> child;
        ui::Task<void> task;
    };
    auto parent = app.new_entity<Parent>([](ui::Context<Parent>& cx) {
        auto child = cx.new_entity<Counter>([](ui::Context<Counter>&) { return Counter{1}; });
        // The task captures a strong handle to the child, so the child stays reachable from inside
        // it.
        auto task = cx.spawn([child](ui::WeakEntity<Parent> self, ui::AsyncApp cx) -> ui::Task<void> {
            self.update(cx, [&](Parent&, ui::Context<Parent>& cx) {
                // A child entity is updated through the parent's context, from within the parent's
                // update.
                child.update(cx, [](Counter& c, ui::Context<Counter>&) { c.value += 10; });
            });
            co_return;
        });
        return Parent{child, std::move(task)};
    });
    executor->run_until_parked();
    // The child starts at 1 and the task adds 10.
    EXPECT_EQ(parent.read(app).child.read(app).value, 11);
}

TEST_F(EntityTest, GlobalsHoldOneValuePerType) {
    struct Theme {
        int mode = 0;
    };
    EXPECT_FALSE(app.has_global<Theme>());
    // The type had no global, yet the update runs and leaves mode at 2.
    app.update_global<Theme>([](Theme& t, ui::App&) { t.mode = 2; });
    EXPECT_EQ(app.global<Theme>().mode, 2);
    // Setting a global replaces the value held for its type.
    app.set_global(Theme{3});
    EXPECT_EQ(app.global<Theme>().mode, 3);
}

// The window module owns the real window type; the run time only registers and resolves it, so a
// stand-in object serves here.
std::shared_ptr<ui::Window> stand_in_window() {
    // The aliasing constructor shares ownership of the int while pointing at its storage, so the
    // window pointer lives exactly as long as the int.
    auto storage = std::make_shared<int>(0);
    return std::shared_ptr<ui::Window>(storage, reinterpret_cast<ui::Window*>(storage.get()));
}

TEST_F(EntityTest, AWindowBoundTaskFailsItsWriteBackOnceTheWindowIsGone) {
    auto window = app.add_window(stand_in_window());
    ui::Window* shown = app.window(window);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(app.window_handle(*shown), window);
    auto counter = app.new_entity<Counter>(Counter{});
    std::vector<std::string> log;
    auto spawn_send = [&] {
        counter.update(app, [&](Counter&, ui::Context<Counter>& cx) {
            cx.spawn_in(
                  *shown,
                  [&log, shown](ui::WeakEntity<Counter> self, ui::AsyncWindowContext cx) -> ui::Task<void> {
                      co_await cx.background([] { return 0; });
                      // The window-bound update also passes the window; it returns false once the
                      // window is gone.
                      bool applied = self.update(cx, [&](Counter& c, ui::Window& w, ui::Context<Counter>&) {
                          EXPECT_EQ(&w, shown);
                          ++c.value;
                      });
                      log.push_back(applied ? "applied" : "window gone");
                  })
                .detach();
        });
    };
    // The first task runs to the end while the window exists: "applied".
    spawn_send();
    executor->run_until_parked();
    spawn_send();
    // Holds the second task's background job so the window can be removed before the write-back.
    executor->hold_background(true);
    executor->run_until_parked();
    EXPECT_TRUE(app.remove_window(window));
    EXPECT_EQ(app.window(window), nullptr);
    executor->hold_background(false);
    // The held job finishes, the write-back finds the window gone and logs "window gone", so the
    // value stays at 1.
    executor->run_until_parked();
    EXPECT_EQ(log, (std::vector<std::string>{"applied", "window gone"}));
    EXPECT_EQ(counter.read(app).value, 1) << "the view itself still exists";
}

TEST_F(EntityTest, AListenerRunsOnTheViewWhileItExists) {
    struct Click {
        int x;
    };
    auto window = app.add_window(stand_in_window());
    ui::Window& shown = *app.window(window);
    std::optional<ui::Entity<Counter>> counter = app.new_entity<Counter>(Counter{});
    auto on_click = counter->update(app, [](Counter&, ui::Context<Counter>& cx) {
        // The listener holds only a weak handle to the view and runs the callback in an update of
        // it.
        return cx.listener(
            [](Counter& c, const Click& click, ui::Window&, ui::Context<Counter>&) { c.value += click.x; });
    });
    // The listener converts to a plain function taking the event, the window and the app.
    std::function<void(const Click&, ui::Window&, ui::App&)> erased = on_click;
    erased(Click{3}, shown, app);
    EXPECT_EQ(counter->read(app).value, 3);
    counter.reset();
    erased(Click{3}, shown, app); // nothing happens once the view is gone
}

TEST(EntityShutdown, EntitiesStillHeldAreReleasedWithTheAppAndWeakHandlesReportIt) {
    std::vector<std::string> log;
    auto executor = std::make_shared<ui::TestExecutor>();
    ui::WeakEntity<Owner> weak;
    std::optional<ui::Entity<Owner>> strong;
    {
        // The app is destroyed at the end of this scope while a strong handle is still held.
        ui::App app(executor);
        strong = app.new_entity<Owner>([&](ui::Context<Owner>&) { return Owner{{&log, "a"}, {&log, "b"}}; });
        weak = strong->downgrade();
    }
    // The entity's state is released along with the app, its members in reverse order.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(weak.alive());
    strong.reset();
}

} // namespace

namespace {

TEST_F(EntityTest, AWindowSubscriptionStopsDeliveringOnceTheWindowIsGone) {
    auto window = app.add_window(stand_in_window());
    auto input = app.new_entity<Input>(Input{});
    auto listener = app.new_entity<Listener>([&](ui::Context<Listener>& cx) {
        Listener state;
        state.subscription =
            cx.subscribe_in(input, *cx.app().window(window),
                            [](Listener& self, ui::Entity<Input>&, const Input::Changed& event, ui::Window&,
                               ui::Context<Listener>&) { self.seen.push_back(event.text); });
        return state;
    });
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("shown", cx); });
    // After the window is removed, the "closed" event is not delivered.
    app.remove_window(window);
    input.update(app, [](Input& in, ui::Context<Input>& cx) { in.set("closed", cx); });
    EXPECT_EQ(listener.read(app).seen, (std::vector<std::string>{"shown"}));
}

TEST(TaskLifetime, ATaskHandleOutlivingItsAppFreesItsFrame) {
    int live = 0;
    struct Guard {
        int* live;
        ~Guard() { --*live; }
    };
    ui::Task<void> task;
    auto executor = std::make_shared<ui::TestExecutor>();
    {
        ui::App app(executor);
        // The task's frame holds a Guard whose destruction lowers the live count.
        task = app.spawn([&live](ui::AsyncApp cx) -> ui::Task<void> {
            ++live;
            Guard guard{&live};
            co_await cx.timer(1h);
        });
        executor->run_until_parked();
        EXPECT_EQ(live, 1);
        // An update through the async handle works while the app lives and reports once it is gone.
        auto async = app.to_async();
        // While the app lives, an update through the async handle returns its result: no windows
        // are open.
        EXPECT_EQ(async.update([](ui::App& cx) { return cx.windows().size(); }),
                  std::optional<std::size_t>(0));
    }
    // The app is gone, but the frame, suspended at its timer, still exists.
    EXPECT_EQ(live, 1) << "the frame belongs to its handle";
    // Dropping the handle destroys the frame, and with it the Guard.
    task = {};
    EXPECT_EQ(live, 0);
}

} // namespace

// Handle counts are not atomic, so a handle that reaches a worker (here inside a job's function object,
// which the argument check cannot see into) must stop the program where the checks are built in.
enum class Misuse { Release, Retain, Upgrade };

void touch_a_handle_on_a_worker(Misuse misuse) {
    auto executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    auto counter = app.new_entity<Counter>([](ui::Context<Counter>&) { return Counter{}; });
    // The job captures a weak handle; Retain copies it and Upgrade upgrades it on the worker,
    // while Release only releases the job, and the handle in it, there.
    auto job = [weak = counter.downgrade(), misuse] {
        if (misuse == Misuse::Retain) {
            auto copy = weak;
            return copy.id();
        }
        if (misuse == Misuse::Upgrade) {
            return weak.upgrade() ? weak.id() : 0;
        }
        return weak.id(); // the job, and the handle in it, is released on the worker
    };
    // The background job runs on a worker thread; the task handle is kept until the function
    // returns.
    auto task = app.spawn([&job](ui::AsyncApp cx) -> ui::Task<void> { co_await cx.background(job); });
    executor->run_until_parked();
}

TEST(EntityThreadDeathTest, AHandleTouchedOnAWorkerStopsTheProgramNamingTheFault) {
    if (!ui::detail::thread_checks_enabled()) {
        GTEST_SKIP() << "thread checks are built only without NDEBUG or with TALKMERE_CHECKS";
    }
    // Each death test re-runs the test binary, which is needed here because the program uses
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        Misuse misuse;
        const char* expected;
    };
    const Case cases[] = {
        {Misuse::Release, "a handle of entity 1 was released off its UI thread"},
        {Misuse::Retain, "a handle of entity 1 was retained off its UI thread"},
        {Misuse::Upgrade, "a handle of entity 1 was upgraded off its UI thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The program must stop with the message that names the entity and the operation done off
        // its UI thread.
        EXPECT_DEATH(touch_a_handle_on_a_worker(c.misuse), c.expected);
    }
}
