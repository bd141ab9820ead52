// JSON format: the encoder and decoder.
#include "json.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "entry_reader.h"
#include "in_place_reader.h"
#include "limits.h"
#include "piece_writer.h"
#include "read_ahead.h"
#include "shape_hints.h"
#include "tree_walk.h"

namespace zq::encoding {

namespace {

bool is_json_space(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

constexpr uint64_t byte_ones = 0x0101010101010101u, byte_highs = 0x8080808080808080u;

// The high bit of each byte of w (little-endian) that is a double quote; exact up to the first
// quote, so that the lowest bit set marks it.
template <class Word> Word quote_bits(Word w) {
    constexpr Word ones = Word(byte_ones), highs = Word(byte_highs);
    w ^= ones * Word('"');
    return (w - ones) & ~w & highs;
}

// How many words of a string the decoder scans itself before it leaves the rest to memchr;
// none where the first byte in memory is not the lowest of a word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int short_words = 0;
#else
constexpr int short_words = 4;
#endif

// Copies the n bytes at s (one to two words) to d as their first and their last word, which
// overlap where n is not two words; false (d untouched) when they hold a double quote.
template <class Word> bool copy_ends(char* d, const char* s, size_t n) {
    Word head, tail;
    std::memcpy(&head, s, sizeof head);
    std::memcpy(&tail, s + n - sizeof tail, sizeof tail);
    if (quote_bits(head) | quote_bits(tail)) return false;
    std::memcpy(d, &head, sizeof head);
    std::memcpy(d + n - sizeof tail, &tail, sizeof tail);
    return true;
}

// Copies the n bytes at s to d; false (d then holds some of them) when they hold a double
// quote. Whole words are tested and moved at once; a test on a word without a quote byte is
// exact, as no borrow then crosses its bytes.
bool copy_unquoted(char* d, const char* s, size_t n) {
    if (n > 64) { // long texts: the library's vector loops
        if (std::memchr(s, '"', n)) return false;
        std::memcpy(d, s, n);
        return true;
    }
    if (n >= 8) {
        uint64_t found = 0, w;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::memcpy(&w, s + i, 8);
            found |= quote_bits(w);
            std::memcpy(d + i, &w, 8);
        }
        if (i < n) { // the last word overlaps the one before
            std::memcpy(&w, s + n - 8, 8);
            found |= quote_bits(w);
            std::memcpy(d + n - 8, &w, 8);
        }
        return found == 0;
    }
    if (n >= 4) return copy_ends<uint32_t>(d, s, n);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"') return false;
        d[i] = s[i];
    }
    return true;
}

// The JSON subset's reader.
class json_reader : in_place_reader {
public:
    explicit json_reader(byte_istream& in) : in_place_reader(in) {}

    uint32_t run(zq_data& target) {
        return read_root(target, [this, &target] { return value(target, 1); });
    }

private:
    // The next byte, or end_of_input (which stays: nothing is read after it).
    int get() {
        if (p_ == end_) {
            at_end_ = true;
            return byte_istream::end_of_input;
        }
        return static_cast<unsigned char>(*p_++);
    }
    // The next byte that is not white space, or end_of_input.
    int get_nonspace() {
        while (p_ != end_) {
            const unsigned char b = static_cast<unsigned char>(*p_++);
            if (!is_json_space(b)) return b;
        }
        at_end_ = true;
        return byte_istream::end_of_input;
    }

    // One value into target; depth is the level target has if it is an array or object.
    uint32_t value(zq_data& target, uint32_t depth) {
        target.reset();
        const int b = get_nonspace();
        if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
        if (b >= '0' && b <= '9') return number(target, unsigned(b - '0'));
        switch (b) {
        case '"': {
            std::string_view s;
            if (uint32_t rc = string(s)) return rc;
            target.set_text(s.data(), s.size());
            return ZQDATA_OK;
        }
        case '[':
            if (depth > max_decode_depth) return ZQDATA_E_SHAPE;
            return array(target.as_list(), depth);
        case '{':
            if (depth > max_decode_depth) return ZQDATA_E_SHAPE;
            return object(target.as_map(), depth);
        default:
            return ZQDATA_E_SYNTAX;
        }
    }

    // Decimal digits after the first one. Past 2^64 - 1 the digits are still taken and the
    // value is INT 0.
    uint32_t number(zq_data& target, unsigned first) {
        uint64_t m = first;
        const bool fits = take_digits(m, UINT64_MAX, 1);
        target.set_uint64(fits ? m : 0);
        return fits ? ZQDATA_OK : ZQDATA_E_STREAM;
    }

    // The bytes up to the next double quote, taken as they are, in place; the quote is
    // consumed. Short strings, the most, are scanned eight bytes at a time right here.
    uint32_t string(std::string_view& s) {
        const char* p = p_;
        for (int words = 0; words < short_words && end_ - p >= 8; ++words, p += 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (const uint64_t found = quote_bits(w)) {
                const char* close = p + __builtin_ctzll(found) / 8;
                s = std::string_view(p_, size_t(close - p_));
                p_ = close + 1;
                return ZQDATA_OK;
            }
        }
        const void* quote = std::memchr(p, '"', size_t(end_ - p));
        if (!quote) {
            p_ = end_;
            at_end_ = true;
            return ZQDATA_E_STREAM;
        }
        const char* close = static_cast<const char*>(quote);
        s = std::string_view(p_, size_t(close - p_));
        p_ = close + 1;
        return ZQDATA_OK;
    }

    // After an element or entry: white space up to "," (taken) or the closing byte (left).
    uint32_t separator(int closing) {
        for (;;) {
            const int b = get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == ',') return ZQDATA_OK;
            if (b == closing) {
                --p_;
                return ZQDATA_OK;
            }
            if (!is_json_space(b)) return ZQDATA_E_UNEXPECTED_CONTENT;
        }
    }

    uint32_t array(list_type& items, uint32_t depth) {
        int b = get();
        if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
        if (b == ']') return ZQDATA_OK;
        --p_;
        // The first element is read aside, the further ones onto the element stack: a list of
        // one (as lists nested in lists are) goes without the stack.
        element_stack::handle first;
        uint32_t rc = value(*first, depth + 1);
        if (rc == ZQDATA_OK) rc = separator(']');
        const size_t mark = elements_.mark();
        // The separator leaves a closing "]" unread; a comma it took is the byte before.
        if (rc == ZQDATA_OK && p_[-1] == ',') {
            for (;;) {
                b = get();
                if (b == byte_istream::end_of_input) {
                    rc = ZQDATA_E_STREAM;
                    break;
                }
                if (b == ']') break;
                --p_;
                if ((rc = value(elements_.push(), depth + 1)) || (rc = separator(']'))) break;
            }
        } else if (rc == ZQDATA_OK) {
            ++p_;
        }
        elements_.move_into(items, std::move(first), mark); // on a failure too: what was read stays
        return rc;
    }

    uint32_t object(ordered_map& entries, uint32_t depth) {
        hints_.prepare(entries, depth);
        key_signature keys;
        for (;;) {
            std::string_view key;
            bool closed = false;
            if (uint32_t rc = next_key(key, closed, depth)) return rc;
            if (closed) {
                hints_.finished(entries, depth);
                return ZQDATA_OK;
            }
            if (entries.key_count() == ordered_map::small_limit)
                return large_object(entries, key, depth);
            const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
            if (uint32_t rc = read_entry(entries, key, keys, read)) return rc;
            if (uint32_t rc = separator('}')) return rc;
        }
    }

    // An object's next key and the colon after it, or its closing "}" (closed is set then).
    // Inline in both loops that read keys: a call per key costs small objects some 8% of
    // their decode.
    [[gnu::always_inline]] uint32_t next_key(std::string_view& key, bool& closed, uint32_t depth) {
        int b = get();
        if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
        if (b == '}') {
            closed = true;
            return ZQDATA_OK;
        }
        if (is_json_space(b)) b = get_nonspace();
        if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
        if (b == '"') {
            if (uint32_t rc = string(key)) return rc;
        } else {
            --p_;
            zq_data other_key; // a key that is not a plain string, read to be refused
            if (uint32_t rc = value(other_key, depth + 1)) return rc;
            return ZQDATA_E_SYNTAX; // only a string starts with a quote
        }
        if (key.empty()) return ZQDATA_E_SYNTAX;
        do {
            b = get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b != ':' && !is_json_space(b)) return ZQDATA_E_UNEXPECTED_CONTENT;
        } while (b != ':');
        return ZQDATA_OK;
    }

    // The rest of an object that has small_limit keys, from its next key on, appended
    // unchecked. (Counting the keys ahead, to make the entry array once, cost more than its
    // growth.)
    uint32_t large_object(ordered_map& entries, std::string_view key, uint32_t depth) {
        const uint32_t rc = read_unchecked_entries(entries, [&entries, key, depth, this] {
            return unchecked_entries(entries, key, depth);
        });
        if (rc == ZQDATA_OK) hints_.finished(entries, depth);
        return rc;
    }

    uint32_t unchecked_entries(ordered_map& entries, std::string_view key, uint32_t depth) {
        const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
        for (;;) {
            if (uint32_t rc = read_unchecked_entry(entries, key, read)) return rc;
            if (uint32_t rc = separator('}')) return rc;
            bool closed = false;
            if (uint32_t rc = next_key(key, closed, depth)) return rc;
            if (closed) return ZQDATA_OK;
        }
    }

    size_hints hints_;
    element_stack elements_;
};

} // namespace

// ---- encoder ----

namespace {

// The JSON writer: walk_tree's visitor. Its parts are inline in the walk (gcc would otherwise
// leave some of them out, as calls per node).
class json_writer : piece_writer {
public:
    explicit json_writer(byte_ostream& out) : piece_writer(out, true) {}

    [[gnu::always_inline]] uint32_t node(const zq_data& n, size_t) {
        zq_data& v = const_cast<zq_data&>(n); // for the inline reads of the payload
        switch (n.type) {
        case ZQDATA_STR: {
            const std::string& text = v.as_string();
            prefetch_text(text);
            if (!value_text(text)) return ZQDATA_E_UNEXPECTED_CONTENT;
            return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
        }
        case ZQDATA_INT:
            if (char* d = room(20)) w_ = write_decimal(d, v.as_int());
            return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
        case ZQDATA_LIST:
            put('[');
            return ZQDATA_OK;
        case ZQDATA_MAP:
            put('{');
            return ZQDATA_OK;
        default:
            return ZQDATA_E_SHAPE;
        }
    }
    [[gnu::always_inline]] uint32_t element(uint32_t index, size_t) {
        if (index) put(',');
        return ZQDATA_OK;
    }
    [[gnu::always_inline]] uint32_t key(std::string_view k, uint32_t position, size_t) {
        return quoted(position ? ',' : 0, k, ':') ? ZQDATA_OK : ZQDATA_E_UNEXPECTED_CONTENT;
    }
    [[gnu::always_inline]] uint32_t close(const zq_data& container, size_t) {
        put(container.type == ZQDATA_LIST ? ']' : '}');
        return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
    }

private:
    // A string value in double quotes; false when it holds one. A text of up to 15 bytes is
    // tested and moved as one vector of 16 bytes (with SSE2; else as two words): the string's
    // buffer holds capacity() + 1 bytes, at least 16, and the bytes past the text are masked
    // off before the test (and written over by the closing quote and what follows).
    [[gnu::always_inline]] bool value_text(const std::string& s) {
        const size_t n = s.size();
        if (n > 15 || s.capacity() < 15) return quoted(0, s, 0);
        char* d = room(18);
        if (!d) return std::memchr(s.data(), '"', n) == nullptr;
#if defined(__SSE2__)
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
        const unsigned quotes =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('"'))));
        if (quotes & ((1u << n) - 1)) return false;
        *d = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), text);
#else
        uint64_t low, high;
        std::memcpy(&low, s.data(), 8);
        std::memcpy(&high, s.data() + 8, 8);
        const uint64_t keep_low = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
        const uint64_t keep_high = n > 8 ? (uint64_t(1) << (8 * (n - 8))) - 1 : 0;
        if (quote_bits(low & keep_low) | quote_bits(high & keep_high)) return false;
        *d = '"';
        std::memcpy(d + 1, &low, 8);
        std::memcpy(d + 9, &high, 8);
#endif
        d[n + 1] = '"';
        w_ = d + n + 2;
        return true;
    }

    // Writes lead (when not 0), s in double quotes and trail (when not 0); false when s holds
    // a double quote. Texts of 4 to 16 bytes go in two loads and stores of fixed size, which
    // overlap where the length is not a power of two.
    [[gnu::always_inline]] bool quoted(char lead, std::string_view s, char trail) {
        const size_t n = s.size();
        char* d = room(n + 4);
        if (!d) return std::memchr(s.data(), '"', n) == nullptr;
        if (lead) *d++ = lead;
        *d++ = '"';
        const bool copied = n >= 8 && n <= 16 ? copy_ends<uint64_t>(d, s.data(), n)
                            : n >= 4 && n < 8 ? copy_ends<uint32_t>(d, s.data(), n)
                                              : copy_unquoted(d, s.data(), n);
        if (!copied) return false;
        d += n;
        *d++ = '"';
        if (trail) *d++ = trail;
        w_ = d;
        return true;
    }
};

} // namespace

[[gnu::flatten]] uint32_t encode_json(byte_ostream& out, const zq_data& v) {
    json_writer w(out);
    return walk_tree(v, w);
}

// ---- decoder ----

uint32_t decode_json(byte_istream& in, zq_data& target) { return json_reader(in).run(target); }

} // namespace zq::encoding
