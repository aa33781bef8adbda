#include "ui/elements/element.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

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

// A place below `high` holds a node while it lives and the storage of the text it held once released:
// the next node built there (a row built again, or a copy dropped for the old node it equals, see
// ui::Carry) then needs no allocation for its text.
struct alignas(alignof(Node)) Chunk {
    std::size_t live = 0, next = 0, high = 0;
};

constexpr std::size_t slots = (chunk_bytes - sizeof(Chunk)) / sizeof(Node);
static_assert(slots >= 64);

Node* slot(Chunk* c, std::size_t i) {
    return reinterpret_cast<Node*>(reinterpret_cast<std::byte*>(c) + sizeof(Chunk) + i * sizeof(Node));
}

Chunk* chunk_of(Node* n) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(n) & ~(chunk_bytes - 1));
}

std::string* kept_text(Chunk* c, std::size_t i) {
    return std::launder(reinterpret_cast<std::string*>(slot(c, i)));
}

void free_chunk(Chunk* c) {
    for (std::size_t i = 0; i < c->high; ++i)
        std::destroy_at(kept_text(c, i));
    std::destroy_at(c);
    munmap(c, chunk_bytes);
}

// Mapped twice the size and trimmed to an aligned chunk: the heap's aligned allocation would leave a
// chunk's worth of gap beside each one, some 2 MB beside a long timeline's tree.
Chunk* new_chunk() {
    void* mapped = mmap(nullptr, 2 * chunk_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + chunk_bytes - 1) & ~(chunk_bytes - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = aligned + chunk_bytes; tail < start + 2 * chunk_bytes)
        munmap(reinterpret_cast<void*>(tail), start + 2 * chunk_bytes - tail);
    return ::new (reinterpret_cast<void*>(aligned)) Chunk;
}

struct Arena {
    // Empty chunks kept for the next trees: a long timeline's worth, so that a long tree built anew
    // (another room's) goes into the memory the last one left.
    static constexpr std::size_t spare_limit = 256;
    Chunk* current = nullptr;
    std::vector<Chunk*> spare;

    Arena() { spare.reserve(spare_limit); } // releasing a node then never allocates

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
            spare.push_back(c);
        } else {
            free_chunk(c);
        }
    }

    // Chunks that still hold nodes are freed by the last of them.
    ~Arena() {
        for (Chunk* c : spare)
            free_chunk(c);
        if (current && current->live == 0)
            free_chunk(current);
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

// A node in the next place of the chunk, with the text storage kept there.
Node* build_in(Chunk* c) {
    const std::size_t i = c->next;
    std::string kept;
    if (i < c->high) {
        kept = std::move(*kept_text(c, i));
        std::destroy_at(kept_text(c, i));
    } else {
        c->high = i + 1;
    }
    Node* n = ::new (slot(c, i)) Node;
    n->text = std::move(kept);
    ++c->next;
    ++c->live;
    return n;
}

} // namespace

Node* take_node() {
    if (!pooled)
        return new Node;
    if (arena_gone) // the thread is ending: a chunk of its own, freed with the node
        return build_in(new_chunk());
    Arena& a = arena();
    if (!a.current || a.current->next == slots)
        a.current = a.fresh(); // the full one is left to its nodes
    return build_in(a.current);
}

void recycle_node(Node* n) noexcept {
    if (!n)
        return;
    if (!pooled) {
        delete n;
        return;
    }
    Chunk* c = chunk_of(n);
    std::string kept = std::move(n->text);
    kept.clear();
    n->~Node();
    ::new (static_cast<void*>(n)) std::string(std::move(kept));
    // The last node built goes back at once: a box built and then dropped for the old one it equals
    // (ui::Carry) leaves its place, still in the cache, to the next.
    if (slot(c, c->next - 1) == n)
        --c->next;
    if (--c->live != 0)
        return;
    if (arena_gone)
        free_chunk(c);
    else
        arena().emptied(c);
}

namespace {

// The shared styles of this thread by hash, and styles of nodes' own kept for the next.
struct Styles {
    static constexpr std::size_t spare_limit = 64;
    std::unordered_multimap<std::uint64_t, SharedStyle*> shared;
    std::vector<SharedStyle*> spare;

    ~Styles() {
        for (SharedStyle* s : spare)
            delete s;
        for (auto& [hash, s] : shared)
            s->shared = false; // freed by their last node, wherever that is released
    }
};

thread_local bool styles_gone = false;

struct StylesHolder {
    Styles styles;
    ~StylesHolder() { styles_gone = true; }
};

Styles& styles() {
    thread_local StylesHolder holder;
    return holder.styles;
}

} // namespace

SharedStyle* own_style(const Style& from) {
    SharedStyle* s = nullptr;
    if (auto* spare = pooled && !styles_gone ? &styles().spare : nullptr; spare && !spare->empty()) {
        s = spare->back();
        spare->pop_back();
    } else {
        s = new SharedStyle;
    }
    std::memcpy(&s->style, &from, sizeof(Style)); // padding too: see same_bits
    return s;
}

void release_style(SharedStyle* s) noexcept {
    if (--s->refs != 0)
        return;
    if (styles_gone) {
        delete s;
        return;
    }
    Styles& all = styles();
    if (s->shared) {
        auto [first, last] = all.shared.equal_range(s->hash);
        for (auto it = first; it != last; ++it) {
            if (it->second == s) {
                all.shared.erase(it);
                break;
            }
        }
        s->shared = false;
    }
    if (pooled && all.spare.size() < Styles::spare_limit) {
        s->refs = 1;
        all.spare.push_back(s);
    } else {
        delete s;
    }
}

SharedStyle* share_style(SharedStyle* s, std::uint64_t hash) {
    if (s->shared)
        return s;
    s->hash = hash;
    if (styles_gone)
        return s;
    Styles& all = styles();
    auto [first, last] = all.shared.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (same_bits(it->second->style, s->style)) {
            ++it->second->refs;
            release_style(s);
            return it->second;
        }
    }
    s->shared = true;
    all.shared.emplace(hash, s);
    return s;
}

} // namespace ui::detail
