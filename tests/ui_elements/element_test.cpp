// The element tree's own storage: child lists in order at every length, and nodes whose memory goes
// to the next tree once one is released.

#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/elements/element.hpp"

namespace {

ui::Element list_of(int count) {
    ui::Div d = ui::div();
    for (int i = 0; i < count; ++i)
        d = std::move(d).child(ui::div().id(std::to_string(i)).child(ui::text("x" + std::to_string(i))));
    return std::move(d).into_element();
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

// What the heap holds, including blocks mapped on their own.
std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Nodes, AReleasedTreeLeavesItsMemoryToTheNext) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed memory aside";
#endif
    { const ui::Element warm = list_of(3000); } // many chunks' worth, then a taller one
    { const ui::Element warm = list_of(6000); }
    const std::size_t before = heap_in_use();
    for (int i = 0; i < 20; ++i) {
        const ui::Element tree = list_of(i % 2 ? 6000 : 3000);
        ASSERT_EQ(tree->children.size(), i % 2 ? 6000u : 3000u);
    }
    EXPECT_LE(heap_in_use(), before + 64 * 1024);
}

TEST(Nodes, OutliveTheThreadThatBuiltThem) {
    std::vector<ui::Element> kept;
    std::thread([&] {
        kept.push_back(list_of(500));
        ui::Element dropped = list_of(10);
    }).join();
    ASSERT_EQ(kept[0]->children.size(), 500u);
    EXPECT_EQ(kept[0]->children[499]->id, "499");
    kept.clear(); // released here, after the thread's own storage is gone
    EXPECT_EQ(list_of(2)->children.size(), 2u);
}

} // namespace
