// walk_tree: the depth-first walk of a tree in list index and map key order, without
// recursion, that the streaming encoders write from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/errors.h"
#include "read_ahead.h"
#include "value/zq_data.h"

namespace zq::encoding {

// The walk of one open list or map.
struct walk_frame {
    const zq_data* node;
    // A list's element handles or a map's entry slots (dead ones hold an empty handle), as
    // bytes: at is the next child's, stored only while a child list or map is open (the walk
    // keeps the innermost one's in its locals).
    const char* at;
    const char* end;
    uint32_t next; // the next element index or key position
    bool list;
};

// The frames of the open lists and maps. Shallow trees keep them in a fixed array of the
// walk's own; a deeper one moves them to the heap, doubling the room each time it runs out.
struct walk_frames {
    static constexpr size_t local_count = 64;

    // Twice as many frames as base to limit holds, in heap, with those up to top copied;
    // returns the new base.
    [[gnu::noinline]] static walk_frame* grow(walk_frame* base, walk_frame* top, walk_frame*& limit,
                                              std::unique_ptr<walk_frame[]>& heap) {
        const size_t used = size_t(top - base), room = size_t(limit - base) * 2;
        std::unique_ptr<walk_frame[]> larger(new walk_frame[room]);
        std::memcpy(static_cast<void*>(larger.get()), base, used * sizeof(walk_frame));
        heap = std::move(larger);
        limit = heap.get() + room;
        return heap.get();
    }
};

// Calls, in document order, the visitor's
//   node(value, depth)            for every node (the root at depth 0); a list or map is then
//                                 opened and its children follow at depth + 1,
//   element(index, depth)         before each list element, with the list's depth,
//   key(key, position, depth)     before each map value, with the map's depth,
//   close(container, depth)       after a list's or map's last child.
// Each returns an error code; the first that is not 0 ends the walk and is returned.
template <class Visitor> uint32_t walk_tree(const zq_data& root, Visitor& visit) {
    using handle = heap_obj<zq_data>;
    using entry = ordered_map::entry;
    walk_frame local[walk_frames::local_count];
    std::unique_ptr<walk_frame[]> heap;
    // The innermost open container's frame is f, the frame at depth d is base[d] (base[0]
    // stands for the root's place and is never read). Its walk (at to end) stays in locals
    // while its children are visited; going back up reads only the frames.
    walk_frame* base = local;
    walk_frame* limit = local + walk_frames::local_count;
    walk_frame* f = base;
    const char* at = nullptr;
    const zq_data* node = &root;
    for (;;) {
        prefetch_walk(*node);
        const ZQDATA_TYPE type = node->type;
        if (uint32_t rc = visit.node(*node, size_t(f - base))) return rc;
        if (uint32_t(type) - ZQDATA_LIST <= ZQDATA_MAP - ZQDATA_LIST) {
            f->at = at;
            if (++f == limit) {
                const size_t depth = size_t(f - base);
                base = walk_frames::grow(base, f, limit, heap);
                f = base + depth;
            }
            f->node = node;
            f->next = 0;
            f->list = type == ZQDATA_LIST;
            if (f->list) {
                const list_type& items = node->list();
                at = reinterpret_cast<const char*>(items.data());
                f->end =
                    reinterpret_cast<const char*>(items.data() + (items.end() - items.begin()));
                prefetch_arrays(at);
            } else {
                const ordered_map& entries = node->map();
                at = reinterpret_cast<const char*>(entries.begin().operator->());
                f->end = reinterpret_cast<const char*>(entries.end().operator->());
            }
        } else if (f == base) {
            return ZQDATA_OK;
        }
        // The next node: the innermost open container's next child, once the containers that
        // have none left are closed.
        for (;;) {
            if (at != f->end) {
                if (f->list) {
                    if (uint32_t rc = visit.element(f->next++, size_t(f - base) - 1)) return rc;
                    node = reinterpret_cast<const handle*>(at)->get();
                    at += sizeof(handle);
                    break;
                }
                const entry& e = *reinterpret_cast<const entry*>(at);
                at += sizeof(entry);
                if (!e.value()) continue; // a dead slot
                if (uint32_t rc = visit.key(e.key(), f->next++, size_t(f - base) - 1)) return rc;
                node = e.value().get();
                break;
            }
            if (uint32_t rc = visit.close(*f->node, size_t(f - base) - 1)) return rc;
            if (--f == base) return ZQDATA_OK;
            at = f->at;
        }
    }
}

} // namespace zq::encoding
