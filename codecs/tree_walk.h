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
    struct open_container {
        const zq_data* node;
        size_t depth;
        uint32_t next;                     // the next element or key position
        ordered_map::const_iterator entry; // a map's next entry
    };
    std::vector<open_container> open;
    const zq_data* node = &root;
    size_t depth = 0;
    for (;;) {
        if (node) {
            prefetch_walk(*node);
            if (uint32_t rc = visit.node(*node, depth)) return rc;
            if (node->type == ZQDATA_LIST || node->type == ZQDATA_MAP)
                open.push_back({node, depth, 0,
                                node->type == ZQDATA_MAP ? node->map().begin()
                                                         : ordered_map::const_iterator()});
            node = nullptr;
        }
        if (open.empty()) return ZQDATA_OK;
        open_container& top = open.back();
        if (top.node->type == ZQDATA_LIST) {
            const list_type& items = top.node->list();
            if (top.next < items.size()) {
                if (uint32_t rc = visit.element(top.next, top.depth)) return rc;
                node = items[top.next++].get();
                depth = top.depth + 1;
                continue;
            }
        } else {
            const ordered_map& m = top.node->map();
            if (top.entry != m.end()) {
                if (uint32_t rc = visit.key(top.entry->key(), top.next, top.depth)) return rc;
                node = top.entry->value().get();
                ++top.next;
                ++top.entry;
                depth = top.depth + 1;
                continue;
            }
        }
        const open_container done = top;
        open.pop_back();
        if (uint32_t rc = visit.close(*done.node, done.depth)) return rc;
    }
}

} // namespace zq::encoding
