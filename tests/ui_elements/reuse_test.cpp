// A fresh tree whose rows did not change reuses the last frame's row heights; whatever changed (a
// text, the width) is laid out again, and every box matches a layout made from nothing.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/elements/scene.hpp"

namespace {

std::vector<std::string> bodies(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("消息 " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 9, 'x') +
                      (i % 5 == 0 ? "\n第二行" : ""));
    return out;
}

ui::Element timeline(const std::vector<std::string>& texts, float text_size = 16) {
    std::vector<ui::Div> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        rows.push_back(ui::div()
                           .id("row-" + std::to_string(i))
                           .flex()
                           .w_full()
                           .flex_shrink_0()
                           .child(ui::div()
                                      .id("bubble-" + std::to_string(i))
                                      .max_w_frac(0.5f)
                                      .p(8)
                                      .child(ui::text(texts[i]))));
    }
    return ui::div()
        .flex()
        .flex_col()
        .size_full()
        .text_size(text_size) // inherited by rows whose own fingerprints do not change with it
        .child(ui::div().id("list").flex().flex_col().flex_1().min_h_0().overflow_y_scroll().gap(4).children(
            std::move(rows)))
        .into_element();
}

// Every row's and bubble's box, from a scene that lays out the whole tree.
std::vector<ui::Bounds> boxes(ui::Scene& scene, std::size_t count) {
    std::vector<ui::Bounds> out;
    for (std::size_t i = 0; i < count; ++i) {
        for (const char* prefix : {"row-", "bubble-"}) {
            auto info = scene.find(prefix + std::to_string(i));
            EXPECT_TRUE(info.has_value());
            out.push_back(info ? info->bounds : ui::Bounds{});
        }
    }
    return out;
}

void expect_same(const std::vector<ui::Bounds>& a, const std::vector<ui::Bounds>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].origin.x, b[i].origin.x) << i;
        EXPECT_EQ(a[i].origin.y, b[i].origin.y) << i;
        EXPECT_EQ(a[i].size.width, b[i].size.width) << i;
        EXPECT_EQ(a[i].size.height, b[i].size.height) << i;
    }
}

TEST(Reuse, FreshTreesMatchALayoutFromNothing) {
    struct Case {
        const char* name;
        float width;          // of the window at the second frame
        int changed;          // the row whose text grows, or -1
        float text_size = 16; // inherited from an ancestor at the second frame
    };
    const Case cases[] = {
        {"nothing changed", 400, -1},
        {"a text changed", 400, 37},
        {"a visible text changed", 400, 2},
        {"the width changed", 300, -1},
        {"the inherited text size changed", 400, -1, 24},
    };
    const std::size_t count = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = bodies(count);
        ui::Scene scene({400, 300});
        scene.draw(timeline(texts));
        auto before = boxes(scene, count);
        scene.draw(timeline(texts)); // the rows' heights are kept from here on
        if (c.changed >= 0)
            texts[static_cast<std::size_t>(c.changed)] += " 加长的文字，一直写到需要换行为止，再写几个字";
        scene.set_geometry({c.width, 300}, 1);
        scene.draw(timeline(texts, c.text_size));
        auto after = boxes(scene, count);

        ui::Scene fresh({c.width, 300});
        fresh.draw(timeline(texts, c.text_size));
        expect_same(after, boxes(fresh, count));
        if (c.changed >= 0) {
            auto i = static_cast<std::size_t>(c.changed) * 2;
            EXPECT_GT(after[i].size.height, before[i].size.height); // wrapped onto more lines
        }
    }
}

TEST(Reuse, UnchangedRowsOutsideTheViewAreNotLaidOutInside) {
    auto texts = bodies(60);
    ui::Scene scene({400, 300});
    scene.draw(timeline(texts));
    ASSERT_TRUE(scene.find("row-40")); // a query lays every row out exactly, which the next frame reuses
    texts[50] += "!";
    scene.draw(timeline(texts));
    auto& rows = scene.root()->node().children[0]->children;
    EXPECT_FALSE(rows[0]->deferred); // visible: laid out inside
    EXPECT_TRUE(rows[40]->deferred); // unchanged, outside the view: its height was reused
    EXPECT_FALSE(rows[40]->estimated);
    EXPECT_TRUE(rows[50]->estimated); // changed, outside the view: a guess until it is seen
}

// A long list met for the first time: rows out of view get a guessed height, the ones in view are
// laid out exactly, and a list with the same rows that cannot guess (rows without ids) is the
// reference for every exact box.
struct Guessed {
    static constexpr std::size_t count = 400;
    std::vector<std::string> texts = bodies(static_cast<int>(count));
    ui::ScrollHandle scroll, reference_scroll;
    ui::Scene scene{{400, 300}}, reference{{400, 300}};

    static ui::Element list(const std::vector<std::string>& texts, const ui::ScrollHandle& scroll, bool ids) {
        std::vector<ui::Div> rows;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            rows.push_back(ui::div()
                               .when(ids, [&](ui::Div d) { return d.id("row-" + std::to_string(i)); })
                               .flex()
                               .w_full()
                               .flex_shrink_0()
                               .child(ui::div().max_w_frac(0.5f).p(8).child(ui::text(texts[i]))));
        }
        return ui::div()
            .flex()
            .flex_col()
            .size_full()
            .child(ui::div()
                       .flex()
                       .flex_col()
                       .flex_1()
                       .min_h_0()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .gap(4)
                       .py(10)
                       .children(std::move(rows)))
            .into_element();
    }
    static ui::Children& rows(ui::Scene& s) { return s.root()->node().children[0]->children; }

    void draw() {
        scene.draw(list(texts, scroll, true));
        reference.draw(list(texts, reference_scroll, false));
    }
    // The rows whose boxes meet the 300 px window.
    std::vector<std::size_t> in_view(ui::Scene& s) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < count; ++i) {
            const ui::Bounds& b = rows(s)[i]->bounds;
            if (b.bottom() > 0 && b.top() < 300)
                out.push_back(i);
        }
        return out;
    }
    void expect_exact_in_view() {
        auto seen = in_view(scene);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen, in_view(reference));
        for (std::size_t i : seen) {
            const ui::Node& row = rows(scene)[i].node();
            const ui::Node& exact = rows(reference)[i].node();
            EXPECT_FALSE(row.estimated) << i;
            EXPECT_EQ(row.bounds.top(), exact.bounds.top()) << i;
            EXPECT_EQ(row.bounds.size.height, exact.bounds.size.height) << i;
            EXPECT_EQ(row.children[0]->bounds.size.width, exact.children[0]->bounds.size.width) << i;
        }
    }
};

TEST(Estimate, ScrolledToTheEndTheRowsInViewAreExactAndTheRestGuessed) {
    Guessed g;
    g.scroll.scroll_to_bottom();
    g.reference_scroll.scroll_to_bottom();
    g.draw();
    g.expect_exact_in_view();
    EXPECT_EQ(g.scroll.offset_y(), g.scroll.max_offset_y());         // the end is in view
    EXPECT_LT(g.scene.text().measured_count(), Guessed::count / 10); // the rest were never shaped
    EXPECT_TRUE(Guessed::rows(g.scene)[0]->estimated);

    // A query lays everything out exactly and keeps what is in view in its place, at the end.
    auto last = g.scene.find("row-" + std::to_string(Guessed::count - 1));
    ASSERT_TRUE(last);
    EXPECT_EQ(g.scroll.offset_y(), g.reference_scroll.offset_y());
    EXPECT_EQ(g.scroll.content_height(), g.reference_scroll.content_height());
    EXPECT_EQ(last->bounds.top(), Guessed::rows(g.reference)[Guessed::count - 1]->bounds.top());
    for (std::size_t i = 0; i < Guessed::count; ++i)
        EXPECT_EQ(Guessed::rows(g.scene)[i]->bounds.size.height,
                  Guessed::rows(g.reference)[i]->bounds.size.height)
            << i;
}

TEST(Estimate, RowsScrolledIntoViewAreLaidOutExactly) {
    Guessed g;
    g.draw(); // at the top: the first rows exact, the rest guessed
    g.expect_exact_in_view();
    EXPECT_TRUE(Guessed::rows(g.scene)[Guessed::count / 2]->estimated);

    // A wheel turn to the middle settles the rows it brings into view; the next frame, a fresh tree,
    // keeps them exact, and so the positions of those above them stay exact.
    for (float offset : {1500.0f, 1530.0f}) {
        g.scroll.set_offset_y(offset);
        g.reference_scroll.set_offset_y(offset);
        g.scene.reposition();
        g.reference.reposition();
        ASSERT_FALSE(g.in_view(g.scene).empty());
        for (std::size_t i : g.in_view(g.scene))
            EXPECT_EQ(Guessed::rows(g.scene)[i]->bounds.size.height,
                      Guessed::rows(g.reference)[i]->bounds.size.height)
                << i;
    }
}

// Random trees of the builder's subset, every element with an id: a frame that reuses the last one's
// heights (and lays out insides only when visible) ends with the boxes a layout from nothing gives.
struct Random {
    unsigned state;
    unsigned next(unsigned n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

ui::Element random_tree(Random& r, int depth, int& counter) {
    std::string id = "n" + std::to_string(counter++);
    if (depth == 0 || r.next(5) == 0)
        return ui::text(std::string(1 + r.next(40), 'x') + " 文字 " + std::string(r.next(20), 'y'))
            .id(id)
            .into_element();
    auto d = ui::div().id(id);
    switch (r.next(3)) {
    case 0:
        break;
    case 1:
        d = d.flex_row();
        break;
    default:
        d = d.flex_col();
        break;
    }
    auto length = [&](auto px, auto frac) {
        switch (r.next(6)) {
        case 0:
            return px(static_cast<float>(20 + r.next(300)));
        case 1:
            return frac(0.25f * static_cast<float>(1 + r.next(4)));
        default:
            return std::move(d);
        }
    };
    d = length([&](float v) { return std::move(d).w(v); }, [&](float f) { return std::move(d).w_frac(f); });
    d = length([&](float v) { return std::move(d).h(v); }, [&](float f) { return std::move(d).h_frac(f); });
    const float pads[] = {0, 4, 12};
    d = d.pl(pads[r.next(3)]).pt(pads[r.next(3)]).mb(pads[r.next(3)]);
    d = d.when(r.next(3) == 0, [](ui::Div x) { return x.flex_1(); })
            .when(r.next(4) == 0, [](ui::Div x) { return x.flex_shrink_0(); })
            .when(r.next(5) == 0, [&](ui::Div x) { return x.flex_basis(static_cast<float>(r.next(200))); })
            .when(r.next(5) == 0, [&](ui::Div x) { return x.min_w(static_cast<float>(r.next(120))); })
            .when(r.next(5) == 0, [&](ui::Div x) { return x.max_w_frac(0.78f); })
            .when(r.next(6) == 0, [](ui::Div x) { return x.min_h_0(); })
            .when(r.next(4) == 0, [](ui::Div x) { return x.items_center(); })
            .when(r.next(6) == 0, [](ui::Div x) { return x.text_size(24); })
            .when(r.next(3) == 0, [](ui::Div x) { return x.gap(6); });
    for (unsigned i = 0, n = r.next(4); i < n; ++i)
        d = d.child(random_tree(r, depth - 1, counter));
    return std::move(d).into_element();
}

TEST(Reuse, RandomTreesMatchALayoutFromNothing) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        auto tree = [&] {
            Random r{seed};
            int counter = 0;
            return ui::div().flex_col().size_full().child(random_tree(r, 5, counter)).into_element();
        };
        int count = 0;
        {
            Random r{seed};
            random_tree(r, 5, count);
        }
        ui::Scene reused({500, 400}), fresh({500, 400});
        reused.draw(tree());
        reused.draw(tree());
        fresh.draw(tree());
        for (int i = 0; i < count; ++i) {
            std::string id = "n" + std::to_string(i);
            auto a = reused.find(id), b = fresh.find(id);
            ASSERT_TRUE(a && b) << id;
            EXPECT_EQ(a->bounds, b->bounds)
                << id << ": " << a->bounds.origin.x << "," << a->bounds.origin.y << " "
                << a->bounds.size.width << "x" << a->bounds.size.height << " against " << b->bounds.origin.x
                << "," << b->bounds.origin.y << " " << b->bounds.size.width << "x" << b->bounds.size.height;
            EXPECT_FALSE(std::isnan(a->bounds.size.width) || std::isnan(a->bounds.size.height)) << id;
        }
    }
}

} // namespace
