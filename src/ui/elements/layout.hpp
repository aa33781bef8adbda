#pragma once

// Layout of an element tree with CSS flexbox and block semantics for the builder's subset: a plain
// function over the tree that writes each node's bounds.
//
// Where it differs from a browser, on purpose:
// - Borders are drawn over the edge of the padding box and take no room: the design measures a 384 px
//   card with 32 px padding and a 1 px border as 320 px inside.
// - Margins never collapse, in block layout either: a box's place depends on its own margins only, so a
//   reused row's position needs nothing from its neighbours.
// - A content-sized row's minimum width is the sum of its items' minimum widths. Its max-content width
//   flexes the items from their flex basis (Flexbox 9.9.1), but doing so for the minimum would let one
//   wide item's share raise the minimum of all, and a row of texts could no longer shrink.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/elements/element.hpp"
#include "ui/elements/scroll.hpp"
#include "ui/elements/text.hpp"

namespace ui {

// State that outlives one tree: scroll offsets of containers that have an id but no handle.
// Containers that are not laid out in a pass lose their offset.
struct LayoutState {
    struct IdScroll {
        std::shared_ptr<ScrollState> state;
        std::uint32_t pass = 0;
    };
    std::unordered_map<std::string, IdScroll> scroll_by_id;
    std::uint32_t pass = 0;

    // The height each element with an id took last when fitting its content at a width, by its
    // fingerprint and the text style it inherits: a fresh tree with unchanged rows is not measured
    // again. Cleared when most entries went unused (rows gone or changed).
    struct Reused {
        float width = -1, height = 0;
    };
    // Open addressing in one array, at most three quarters full: a frame looks up every row, and
    // against a node-based map this takes about a third off a fresh tree's frame at 10,000 rows
    // (bench/ui_layout). Keys are hashes; 0 marks an empty slot and is never one.
    class ReuseTable {
    public:
        const Reused* find(std::uint64_t key) const;
        void store(std::uint64_t key, Reused value);
        std::size_t size() const { return used_; }
        void clear() { slots_.clear(), used_ = 0; }

    private:
        struct Slot {
            std::uint64_t key = 0;
            Reused value;
        };
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };
    ReuseTable reused;
    std::size_t reused_lookups = 0; // in the current pass
    Size viewport;
    bool deferred = false; // some reused element outside the visible area is not laid out inside
    // The plain boxes with an id of the tree last laid out, in document order (Node::plain): what a
    // new build may take over. Valid while that tree lives.
    std::vector<Element*> carry;
};

// Holds the tree last laid out with the state while a new one is built on this thread, and releases
// it after. Meanwhile a box with an id that the build seals is swapped for the old tree's node with
// that id when both are plain and equal in every field the builder sets: the old node keeps its
// memory, its texts and its last fit, so an unchanged long list is neither built nor released again.
// The old tree is left with empty places, which is why nothing but the carry may hold it.
class Carry {
public:
    Carry(LayoutState& state, std::optional<Element> last_tree);
    ~Carry();
    Carry(const Carry&) = delete;
    Carry& operator=(const Carry&) = delete;

    struct Source;

private:
    std::unique_ptr<Source> source_;
    Source* previous_;
    std::optional<Element> last_tree_;
};

// Lays the root out in a viewport of the given size (the root behaves as a block-level child of
// the viewport: an automatic width fills it, an automatic height fits the content).
void layout(Element& root, Size viewport, LayoutState& state, TextSystem& text,
            const TextStyle& root_text = TextStyle{});

// Moves a laid-out tree to its scroll containers' current offsets; sizes stay as they are.
void reposition(Element& root, LayoutState& state, TextSystem& text,
                const TextStyle& root_text = TextStyle{});

// Lays out the inside of every reused element, visible or not (for queries of the whole tree).
void complete_layout(Element& root, LayoutState& state, TextSystem& text,
                     const TextStyle& root_text = TextStyle{});

} // namespace ui
