// A window's new tree takes over the boxes of the last one that it builds again unchanged: they keep
// their nodes, while whatever changed, holds a listener or holds another id is built anew, and every
// box still lies where a layout made from nothing puts it.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/elements/scene.hpp"
#include "ui/runtime/app.hpp"
#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"

namespace {

struct Row {
    std::string id, text;
    ui::Color background = ui::rgb(0x303653);
};

ui::Div row(const Row& r) {
    return ui::div()
        .id("row-" + r.id)
        .flex()
        .w_full()
        .flex_shrink_0()
        .child(ui::div().max_w_frac(0.6f).px(12).py(8).bg(r.background).child(ui::text_view(r.text)));
}

// The texts are read where they lie, and copied only into the boxes the tree keeps: a row's when it is
// new or changed, the label's at once (it may hold a listener), the footer's (no id above it) when
// the tree is laid out.
ui::Element list(const std::vector<Row>& rows, const ui::Listener<ui::ClickEvent>& tap,
                 const std::string& label = "点", const std::string& footer = "页脚") {
    auto l = ui::div().id("list").flex().flex_col().flex_1().min_h_0().overflow_y_scroll().gap(4);
    for (const Row& r : rows)
        l = std::move(l).child(row(r));
    return ui::div()
        .size_full()
        .flex()
        .flex_col()
        .child(ui::div()
                   .id("tap")
                   .h(30)
                   .child(ui::text_view(label))
                   .when(static_cast<bool>(tap), [&](ui::Div d) { return d.on_click(tap); }))
        .child(ui::div().id("card").p(4).child(ui::div().id("card-title").child(ui::text("标题"))))
        .child(std::move(l))
        .child(ui::div().h(20).child(ui::text_view(footer)))
        .into_element();
}

struct Rows {
    std::vector<Row> rows;
    int value = 1; // what the tap listener reports
    std::vector<int> reported;
    std::string label = "点", footer = "页脚";

    ui::Element render(ui::Window&, ui::Context<Rows>& cx) {
        return list(rows,
                    cx.listener([v = value](Rows& self, const ui::ClickEvent&, ui::Window&,
                                            ui::Context<Rows>&) { self.reported.push_back(v); }),
                    label, footer);
    }
};

std::vector<Row> numbered(int count) {
    std::vector<Row> out;
    for (int i = 0; i < count; ++i)
        out.push_back({std::to_string(i), "第 " + std::to_string(i) + " 条" +
                                              std::string(static_cast<std::size_t>(i % 6) * 11, 'x')});
    return out;
}

struct Carry : ::testing::Test {
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<Rows>> view;
    ui::Window* window = nullptr;

    void SetUp() override {
        auto handle = ui::open_headless_window(
            app, ui::WindowOptions{.bounds = ui::Bounds{{0, 0}, {400, 300}}, .title = "t"},
            [&](ui::Window&, ui::App& cx) {
                view = cx.new_entity<Rows>([](ui::Context<Rows>&) {
                    Rows r;
                    r.rows = numbered(40);
                    return r;
                });
                return *view;
            });
        window = app.window(handle);
        window->draw();
    }

    void change(const std::function<void(Rows&)>& f) {
        view->update(app, [&](Rows& r, ui::Context<Rows>& cx) {
            f(r);
            cx.notify();
        });
        executor->run_until_parked();
        window->draw();
    }
    const ui::Node* node(const std::string& id) { return window->scene().node(id); }
    std::vector<const ui::Node*> nodes() {
        std::vector<const ui::Node*> out;
        for (const Row& r : view->read(app).rows)
            out.push_back(node("row-" + r.id));
        return out;
    }
    // The texts of the list's rows, in order.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const ui::Element& r : window->scene().node("list")->children)
            out.push_back(r->children[0]->children[0]->text);
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Row& r : view->read(app).rows)
            out.push_back(r.text);
        return out;
    }
};

TEST_F(Carry, UnchangedRowsKeepTheirNodesAndChangedOnesAreBuiltAnew) {
    auto before = nodes();
    change([](Rows&) {});
    EXPECT_EQ(nodes(), before);

    change([](Rows& r) {
        r.rows[3].text += "，改过";
        r.rows[5].background = ui::rgb(0xF87171);
    });
    auto after = nodes();
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i] == before[i], i != 3 && i != 5) << i;
    EXPECT_EQ(shown(), texts());
    EXPECT_EQ(window->find("row-5")->children.size(), 1u);
    EXPECT_EQ(node("row-5")->children[0]->style().background, ui::rgb(0xF87171));

    // Rows that move (one more at the top, one gone) are still found by their ids.
    before = nodes();
    change([](Rows& r) {
        r.rows.erase(r.rows.begin() + 10);
        r.rows.insert(r.rows.begin(), Row{"new", "最新"});
    });
    after = nodes();
    EXPECT_NE(after[0], before[0]);
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i < 11 ? i - 1 : i]) << i;
    EXPECT_EQ(shown(), texts());
}

TEST_F(Carry, TextsReadWhereTheyLieAreCopiedIntoTheBoxesKept) {
    change([](Rows& r) { r.rows[2].text += "，新"; }); // one row built anew, the others taken over
    const std::vector<std::string> before = texts();
    const auto footer = [&] { return window->scene().root()->node().children.back()->children[0]->text; };
    // The view's texts change under the tree with no frame between: what the tree shows is its own.
    view->update(app, [](Rows& r, ui::Context<Rows>&) {
        for (Row& row : r.rows)
            std::fill(row.text.begin(), row.text.end(), '?');
        r.label = "改";
        r.footer = "改过";
    });
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(node("tap")->children[0]->text, "点");
    EXPECT_EQ(footer(), "页脚");

    change([](Rows&) {});
    EXPECT_EQ(shown(), texts());
    EXPECT_EQ(node("tap")->children[0]->text, "改");
    EXPECT_EQ(footer(), "改过");
}

TEST(CarryTexts, ATextReadWhereItLiesIsCopiedWhenSealedIntoABoxWithAnId) {
    std::string source = "原文";
    ui::Element kept = ui::sealed(ui::div().id("kept").child(ui::text_view(source)).into_element());
    source.assign(64, '?'); // moves the text elsewhere
    EXPECT_EQ(kept->children[0]->text, "原文");
    EXPECT_FALSE(kept->viewing_inside);
}

TEST_F(Carry, TwoRowsWithOneIdEachShowTheirOwnText) {
    change([](Rows& r) {
        r.rows[7] = Row{"same", "甲"};
        r.rows[8] = Row{"same", "乙"};
    });
    change([](Rows&) {});
    EXPECT_EQ(shown(), texts());
    change([](Rows& r) { std::swap(r.rows[7].text, r.rows[8].text); });
    EXPECT_EQ(shown(), texts());
}

TEST_F(Carry, BoxesWithListenersOrIdsInsideAreBuiltAnew) {
    const ui::Node* tap = node("tap");
    const ui::Node* card = node("card");
    const ui::Node* title = node("card-title");
    change([](Rows& r) { r.value = 2; });
    EXPECT_NE(node("tap"), tap);
    EXPECT_NE(node("card"), card);
    EXPECT_EQ(node("card-title"), title);
    // The listener is this frame's, with the value it was built with.
    ASSERT_TRUE(window->click_element("tap"));
    EXPECT_EQ(view->read(app).reported, std::vector<int>{2});
}

TEST_F(Carry, RowsTakenOverLieWhereAFreshLayoutPutsThem) {
    for (float width : {400.0f, 260.0f}) {
        SCOPED_TRACE(width);
        window->resize({width, 300}, 1);
        window->draw();
        change([](Rows&) {});
        ui::Scene fresh({width, 300});
        const Rows& state = view->read(app);
        fresh.draw(list(state.rows, {}));
        for (const Row& r : state.rows) {
            const std::string id = "row-" + r.id;
            auto got = window->find(id), want = fresh.find(id);
            ASSERT_TRUE(got && want) << id;
            EXPECT_EQ(got->bounds.origin.y, want->bounds.origin.y) << id;
            EXPECT_EQ(got->bounds.size.height, want->bounds.size.height) << id;
            const ui::Bounds& bubble = got->node->children[0]->bounds;
            const ui::Bounds& exact = want->node->children[0]->bounds;
            EXPECT_EQ(bubble.size.width, exact.size.width) << id;
            EXPECT_EQ(bubble.size.height, exact.size.height) << id;
        }
    }
}

// A view that asks the window where a focusable box is while it builds, after a box before it in the
// same parent went over to the new tree: the query meets no half-taken tree.
struct Asking {
    ui::FocusHandle field;
    int asked = 0;

    ui::Element render(ui::Window& window, ui::Context<Asking>&) {
        auto row = ui::div().id("label").child(ui::text("标签"));
        auto box = ui::div().flex().flex_col().child(std::move(row)); // the label is taken over here
        window.bounds_of(field);
        ++asked;
        return std::move(box).child(ui::div().id("field").h(20).track_focus(field)).into_element();
    }
};

TEST(CarryQueries, AQueryDuringTheBuildMeetsNoHalfTakenTree) {
    auto executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<Asking>> view;
    auto handle = ui::open_headless_window(
        app, ui::WindowOptions{.bounds = ui::Bounds{{0, 0}, {200, 100}}, .title = "t"},
        [&](ui::Window&, ui::App& cx) {
            view = cx.new_entity<Asking>([](ui::Context<Asking>&) { return Asking{}; });
            return *view;
        });
    ui::Window* window = app.window(handle);
    const int asked = view->read(app).asked;
    for (int i = 0; i < 3; ++i) {
        const ui::Node* label = window->scene().node("label");
        window->refresh();
        window->draw();
        if (label) {
            EXPECT_EQ(window->scene().node("label"), label); // it did go over
        }
    }
    EXPECT_EQ(view->read(app).asked, asked + 3);
    ASSERT_TRUE(window->bounds_of(view->read(app).field));
}

} // namespace
