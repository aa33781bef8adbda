#include "ui/elements/element.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace ui::detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false; // every node is freed on its own, so that a use after release is caught
#else
constexpr bool pooled = true;
#endif

// Nodes come from 64 KiB chunks, handed out in the order a tree is built: layout, painting and release
// then walk memory forwards, as the prefetcher likes. A chunk counts its live nodes and is reused once
// they are all gone. Elements live on the thread that made them.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

struct alignas(alignof(Node)) Chunk {
    std::size_t live = 0, next = 0;
};

constexpr std::size_t slots = (chunk_bytes - sizeof(Chunk)) / sizeof(Node);
static_assert(slots >= 64);

Node* slot(Chunk* c, std::size_t i) {
    return reinterpret_cast<Node*>(reinterpret_cast<std::byte*>(c) + sizeof(Chunk) + i * sizeof(Node));
}

Chunk* chunk_of(Node* n) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(n) & ~(chunk_bytes - 1));
}

Chunk* new_chunk() {
    void* memory = std::aligned_alloc(chunk_bytes, chunk_bytes);
    if (!memory)
        throw std::bad_alloc();
    return ::new (memory) Chunk;
}

struct Arena {
    // Empty chunks kept for the next frame: a long timeline's worth, so that its tree, dropped just
    // before the next one is built, is built again in the same memory.
    static constexpr std::size_t spare_limit = 256;
    Chunk* current = nullptr;
    std::vector<Chunk*> spare;

    Chunk* fresh() {
        if (spare.empty())
            return new_chunk();
        Chunk* c = spare.back();
        spare.pop_back();
        c->next = 0;
        return c;
    }

    // A chunk whose nodes are all released.
    void emptied(Chunk* c) {
        if (c == current) {
            c->next = 0;
        } else if (spare.size() < spare_limit) {
            spare.reserve(spare_limit);
            spare.push_back(c);
        } else {
            std::free(c);
        }
    }

    // Chunks that still hold nodes are freed by the last of them.
    ~Arena() {
        for (Chunk* c : spare)
            std::free(c);
        if (current && current->live == 0)
            std::free(current);
    }
};

// Trivially destructible, so it can still be read while other thread-local objects are destroyed.
thread_local bool arena_gone = false;

struct ArenaHolder {
    Arena arena;
    ~ArenaHolder() { arena_gone = true; }
};

Arena& arena() {
    thread_local ArenaHolder holder;
    return holder.arena;
}

} // namespace

Node* take_node() {
    if (!pooled)
        return new Node;
    if (arena_gone) { // the thread is ending: a chunk of its own, freed with the node
        Chunk* c = new_chunk();
        c->next = c->live = 1;
        return ::new (slot(c, 0)) Node;
    }
    Arena& a = arena();
    if (!a.current || a.current->next == slots)
        a.current = a.fresh(); // the full one is left to its nodes
    Chunk* c = a.current;
    Node* n = ::new (slot(c, c->next)) Node;
    ++c->next;
    ++c->live;
    return n;
}

void recycle_node(Node* n) noexcept {
    if (!n)
        return;
    if (!pooled) {
        delete n;
        return;
    }
    Chunk* c = chunk_of(n);
    n->~Node();
    if (--c->live != 0)
        return;
    if (arena_gone)
        std::free(c);
    else
        arena().emptied(c);
}

} // namespace ui::detail
