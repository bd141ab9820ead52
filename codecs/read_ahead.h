// read_ahead: the prefetches that encoders issue ahead of themselves, so that a tree or an
// output larger than the caches is not read or written one miss at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// The prefetches below change nothing the compiler can see; the empty volatile statement in
// each keeps it from taking the function for one without effects and dropping its calls.

// ---- by address, ahead of a walk in document order ----

// A tree lies in memory in the order a depth-first walk reads it: its value blocks come from
// pools that hand them out in order, and its heap texts from malloc in the order they were
// made, whether the tree was built, decoded or copied. So what such a walk reads next of each
// kind lies just past what it reads now, and is asked for by address, the distances below
// ahead. Nothing is read at the addresses ahead (a prefetch does not fault), so a tree laid
// out otherwise costs only the prefetches. The texts' distance is short because the pools'
// slabs come from malloc too and may lie between runs of texts: in the benchmarks' trees
// the line 2 KiB past a long text held a later text for 0 to 16% of them, 256 bytes past it
// for 48 to 84%. The blocks' distance is long for trees that leave the caches: lists nested
// deep read only a block and a handle a level, and 1 KiB ahead was some ten levels, shorter
// than a miss to memory takes (their encode went 0.75 -> 1.1 of RapidJSON's at 4 KiB).
// (Asking the same way for the entry arrays ahead, and for the heap text ahead of long keys,
// measured no faster.)
constexpr uintptr_t blocks_ahead = 4096;
constexpr uintptr_t texts_ahead = 256;

// Asks for the memory ahead bytes past p, without pointer arithmetic beyond p's object.
inline void prefetch_past(const void* p, uintptr_t ahead) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + ahead));
    __asm__ __volatile__("");
}

// As a walk reaches v: the value blocks ahead of v's.
inline void prefetch_walk(const zq_data& v) { prefetch_past(&v, blocks_ahead); }

// As a walk opens a list: the element arrays on both sides of its own. Arrays come from pools
// of their own, in the order their lists were made (built trees: a parent's before its
// children's) or closed (decoded trees: the children's first), so a walk down nested lists
// reads them upwards or downwards in memory.
constexpr uintptr_t arrays_ahead = 256;
inline void prefetch_arrays(const void* elements) {
    prefetch_past(elements, arrays_ahead);
    prefetch_past(elements, uintptr_t(0) - arrays_ahead);
}

// As a walk writes a string's text: the heap texts ahead of it (a string of up to 15 bytes
// holds its text in its value block).
inline void prefetch_text(std::string_view text) {
    if (text.size() > 15) prefetch_past(text.data(), texts_ahead);
}

// ---- the output ----

// An encoder's output goes to the end of one growing buffer, which past the caches' size is not
// in them: every line it writes would first be fetched while the writing waits. How far past
// the end the lines are asked for, for writing, before they are written.
constexpr size_t output_ahead = 2048;

// Asks for the n bytes (at most 8 KiB: a longer copy streams by itself) of out's buffer that
// lie output_ahead bytes past its end, for writing. They may lie past the buffer's room (it
// grows before they are written) or move with it: the prefetches then only miss.
inline void prefetch_output(const byte_ostream& out, size_t n) {
    if (n > 8192) n = 8192;
    const uintptr_t from = reinterpret_cast<uintptr_t>(out.data()) + out.size() + output_ahead;
    for (uintptr_t p = from & ~uintptr_t(63); p < from + n; p += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(p), 1);
    __asm__ __volatile__("");
}

// ---- staged, over a list's elements ----

// How far ahead of a walk over a list's elements their blocks are asked for; the later stages
// follow at three quarters, a half and a quarter of it.
constexpr uint32_t element_ahead = 16;

// A small map's entries as the array they lie in, from the first live one, with their count
// in n (as many slots as the map has entries lie there, even where erased keys left dead
// slots, whose handles are empty); null for any other value.
inline const ordered_map::entry* small_map_entries(const zq_data& v, uint32_t& n) {
    if (v.type != ZQDATA_MAP) return nullptr;
    const ordered_map& m = v.map();
    n = m.entry_count();
    if (n == 0 || n > ordered_map::small_limit) return nullptr;
    return &*m.begin();
}

// Asks for a small map's entry array, found from its end, which the map's end iterator gives
// without reading an entry. A map whose erased keys left dead slots has more slots than
// entries; its first few are then not asked for.
inline void prefetch_entries(const zq_data& v) {
    if (v.type != ZQDATA_MAP) return;
    const ordered_map& m = v.map();
    const uint32_t n = m.entry_count();
    if (n == 0 || n > ordered_map::small_limit) return;
    const char* end = reinterpret_cast<const char*>(m.end().operator->());
    for (const char* p = end - n * sizeof(ordered_map::entry); p < end; p += 64)
        __builtin_prefetch(p);
    __builtin_prefetch(end - 1);
    __asm__ __volatile__("");
}

// Asks for the blocks of a small map's fields.
inline void prefetch_fields(const zq_data& v) {
    uint32_t n;
    const ordered_map::entry* e = small_map_entries(v, n);
    if (!e) return;
    for (uint32_t i = 0; i < n; ++i) __builtin_prefetch(e[i].value().get());
    __asm__ __volatile__("");
}

// Asks for the heap text of a small map's longer strings, once the fields' blocks are near.
inline void prefetch_texts(const zq_data& v) {
    uint32_t n;
    const ordered_map::entry* e = small_map_entries(v, n);
    if (!e) return;
    for (uint32_t i = 0; i < n; ++i) {
        const zq_data* f = e[i].value().get();
        if (!f || f->type != ZQDATA_STR) continue;
        const std::string& text = f->get_string();
        if (text.size() > 15) __builtin_prefetch(text.data()); // past what a string holds itself
    }
    __asm__ __volatile__("");
}

// Asks for what a walk over the first n elements of l reads further on, as it reaches element
// i: an element's block, then (once that is near) a map element's entry array, its field
// blocks and, with texts, its longer strings' heap text; each stage reads what the one before
// it brought in.
inline void prefetch_elements(const list_type& l, uint32_t i, uint32_t n, bool texts) {
    if (i + element_ahead < n) __builtin_prefetch(l[i + element_ahead].get());
    if (i + element_ahead * 3 / 4 < n) prefetch_entries(*l[i + element_ahead * 3 / 4]);
    if (i + element_ahead / 2 < n) prefetch_fields(*l[i + element_ahead / 2]);
    if (texts && i + element_ahead / 4 < n) prefetch_texts(*l[i + element_ahead / 4]);
}

} // namespace zq::encoding
