// walk_tree: the depth-first walk of a tree in list index and map key order, without
// recursion, that the streaming encoders write from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "read_ahead.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Calls, in document order, the visitor's
//   node(value, depth)            for every node (the root at depth 0); a list or map is then
//                                 opened and its children follow at depth + 1,
//   element(index, depth)         before each list element, with the list's depth,
//   key(key, position, depth)     before each map value, with the map's depth,
//   close(container, depth)       after a list's or map's last child.
// Each returns an error code; the first that is not 0 ends the walk and is returned.
template <class Visitor> uint32_t walk_tree(const zq_data& root, Visitor& visit) {
    // The lists and maps open on the way down (the one at depth d is open[d]), each with where
    // its walk goes on once the child being walked is done.
    struct open_container {
        const zq_data* node;
        const list_type* items;            // a list's elements; null for a map
        uint32_t count;                    // a list's element count
        uint32_t next;                     // the next element or key position
        ordered_map::const_iterator entry; // a map's next entry
    };
    std::vector<open_container> open;
    // The walk of the innermost open container, kept here while its children are visited (and
    // stored in its open_container when a child list or map opens): one visit of a node for
    // each, the scalars without a turn through the stack.
    const list_type* items = nullptr;
    uint32_t count = 0;
    uint32_t next = 0;
    ordered_map::const_iterator entry;
    const zq_data* node = &root;
    for (;;) {
        prefetch_walk(*node);
        if (uint32_t rc = visit.node(*node, open.size())) return rc;
        if (node->type == ZQDATA_LIST || node->type == ZQDATA_MAP) {
            if (!open.empty()) {
                open.back().next = next;
                open.back().entry = entry;
            }
            next = 0;
            if (node->type == ZQDATA_LIST) {
                items = &node->list();
                count = items->size();
            } else {
                items = nullptr;
                count = 0;
                entry = node->map().begin();
            }
            open.push_back({node, items, count, 0, entry});
        } else if (open.empty()) {
            return ZQDATA_OK;
        }
        // The next node: the innermost open container's next child, once the containers that
        // have none left are closed.
        for (;;) {
            const size_t depth = open.size() - 1;
            if (items) {
                if (next < count) {
                    if (uint32_t rc = visit.element(next, depth)) return rc;
                    node = (*items)[next++].get();
                    break;
                }
            } else if (!entry.at_end()) {
                if (uint32_t rc = visit.key(entry->key(), next, depth)) return rc;
                node = entry->value().get();
                ++entry;
                ++next;
                break;
            }
            const zq_data& done = *open.back().node;
            open.pop_back();
            if (uint32_t rc = visit.close(done, depth)) return rc;
            if (open.empty()) return ZQDATA_OK;
            const open_container& top = open.back();
            items = top.items;
            count = top.count;
            next = top.next;
            entry = top.entry;
        }
    }
}

} // namespace zq::encoding
