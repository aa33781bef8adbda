// The element tree's own storage: child lists in order at every length, nodes whose memory goes to
// the next tree once one is released, and styles shared by the nodes that look alike.

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <malloc.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "ui/elements/element.hpp"

namespace {

// Rows of a box and its text, as a timeline builds them.
ui::Element list_of(
    int count, const std::function<std::string(int)>& text = [](int i) { return "x" + std::to_string(i); }) {
    ui::Div d = ui::div();
    for (int i = 0; i < count; ++i)
        d = std::move(d).child(ui::div().id(std::to_string(i)).child(ui::text(text(i))));
    return std::move(d).into_element();
}

// Texts too long to live inside a string, of a length that changes with the round.
std::string long_text(int i, int round) {
    return std::string(static_cast<std::size_t>(20 + (i * 7 + round * 13) % 300),
                       static_cast<char>('a' + i % 26));
}

TEST(Children, KeepTheirOrderAtEveryLength) {
    // 0 and 1 fit inside the list; 2, 5 and 40 move it to the heap and grow it again.
    for (int count : {0, 1, 2, 5, 40}) {
        const ui::Element e = list_of(count);
        const ui::Children& c = e->children;
        ASSERT_EQ(c.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(c.empty(), count == 0);
        int i = 0;
        for (const ui::Element& child : c) {
            EXPECT_EQ(child->id, std::to_string(i)) << count;
            EXPECT_EQ(child->children[0]->text, "x" + std::to_string(i)) << count;
            ++i;
        }
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            EXPECT_EQ((*it)->id, std::to_string(--i)) << count;
        if (count > 0) {
            EXPECT_EQ(c.back()->id, std::to_string(count - 1));
        }
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// What the heap holds in use, and all that is mapped (node chunks are mapped on their own).
std::size_t memory_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return mallinfo2().uordblks + pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(Nodes, AReleasedTreeLeavesItsMemoryToTheNext) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed memory aside";
#elif !defined(__linux__)
    GTEST_SKIP() << "memory in use is read from Linux's accounts";
#else
    // Many chunks' worth, then a taller tree; texts of every length up to the longest seen.
    auto text = [](int i) { return std::string(static_cast<std::size_t>(20 + i % 300), 'a'); };
    { const ui::Element warm = list_of(3000, text); }
    { const ui::Element warm = list_of(6000, text); }
    const std::size_t before = memory_in_use();
    for (int i = 0; i < 20; ++i) {
        const ui::Element tree = list_of(i % 2 ? 6000 : 3000, text);
        ASSERT_EQ(tree->children.size(), i % 2 ? 6000u : 3000u);
    }
    EXPECT_LE(memory_in_use(), before + 1024 * 1024); // a leak would be megabytes a round
#endif
}

TEST(Nodes, TextsBuiltWhereReleasedOnesWereAreTheirOwn) {
    // Longer, shorter, empty and short texts in the places of the last tree's; every other round
    // starts with one node more, so that boxes land where texts were and texts where boxes were.
    for (int round = 0; round < 4; ++round) {
        auto text = [&](int i) { return round == 2 && i % 5 == 0 ? std::string() : long_text(i, round); };
        ui::Div list = ui::div().when(round % 2 == 1, [](ui::Div d) { return d.child(ui::text("lead")); });
        for (int i = 0; i < 700; ++i)
            list = std::move(list).child(ui::div().child(ui::text(text(i))));
        const ui::Element tree = std::move(list).into_element();
        const std::size_t first = round % 2;
        for (int i = 0; i < 700; ++i) {
            const ui::Node& row = tree->children[first + static_cast<std::size_t>(i)].node();
            ASSERT_EQ(row.children[0]->text, text(i)) << round << " " << i;
            ASSERT_EQ(row.text, "") << round << " " << i; // a box keeps no text of the place's last node
        }
    }
}

// A sealed box with a padding of its own.
ui::Element padded(float v) {
    return ui::sealed(ui::div().id("box").px(v).bg(ui::rgb(0x303653)).child(ui::text("字")).into_element());
}

TEST(Styles, EqualOnesAreSharedAndAnEditedOneIsItsOwn) {
    ui::Element a = padded(4), b = padded(4), c = padded(5);
    ASSERT_TRUE(a->style_ref.is_shared());
    EXPECT_EQ(a->style_ref.shared(), b->style_ref.shared());
    EXPECT_NE(a->style_ref.shared(), c->style_ref.shared());
    EXPECT_TRUE(a->children[0]->style_ref.is_default());
    const ui::Element reordered =
        ui::sealed(ui::div().id("box").bg(ui::rgb(0x303653)).px(4).child(ui::text("字")).into_element());
    EXPECT_EQ(reordered->style_ref.shared(), a->style_ref.shared());

    b->edit_style().padding.left = 9;
    EXPECT_FALSE(b->style_ref.is_shared());
    EXPECT_EQ(a->style().padding.left, 4);
    EXPECT_EQ(b->style().padding.left, 9);
    EXPECT_EQ(b->style().padding.right, 4);
    // One of two holders dropped: the other keeps the style, still listed for the next that looks alike.
    ui::Element d = padded(5);
    EXPECT_EQ(d->style_ref.shared(), c->style_ref.shared());
    c = padded(6);
    ASSERT_TRUE(d->style_ref.is_shared());
    EXPECT_EQ(d->style().padding.left, 5);
    EXPECT_EQ(padded(5)->style_ref.shared(), d->style_ref.shared());
    // The last holder dropped: the style goes, and the next that looks alike starts anew.
    a = padded(7);
    EXPECT_EQ(padded(4)->style().padding.left, 4);
}

TEST(Nodes, OutliveTheThreadThatBuiltThem) {
    std::vector<ui::Element> kept;
    std::thread([&] {
        kept.push_back(list_of(500));
        ui::Element dropped = list_of(10);
        kept.push_back(padded(4));
        kept.push_back(padded(4)); // sharing the first one's style
    }).join();
    ASSERT_EQ(kept[0]->children.size(), 500u);
    EXPECT_EQ(kept[0]->children[499]->id, "499");
    EXPECT_EQ(kept[2]->style().padding.left, 4);
    kept.clear(); // released here, after the thread's own storage is gone
    EXPECT_EQ(list_of(2)->children.size(), 2u);
}

} // namespace
