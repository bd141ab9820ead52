// Bencoding format: the encoder and decoder.
#include "ben.h"

#include <cstdint>
#include <cstring>
#include <string_view>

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

// The bencoding reader. Token bytes and numbers may follow white space (space, tab, line feed,
// vertical tab, form feed, carriage return), as formatted extraction skips it.
class ben_reader : in_place_reader {
public:
    explicit ben_reader(byte_istream& in) : in_place_reader(in) {}

    uint32_t run(zq_data& target) {
        return read_root(target, [this, &target] { return value(target, 1); });
    }

private:
    // Skips white space; false at the end of the input.
    bool skip_space() {
        while (p_ != end_ && is_stream_space(static_cast<unsigned char>(*p_))) ++p_;
        if (p_ != end_) return true;
        at_end_ = true;
        return false;
    }
    // The next token byte, taken; false at the end.
    bool token(char& c) {
        if (p_ == end_ || is_stream_space(static_cast<unsigned char>(*p_))) {
            if (!skip_space()) return false;
        }
        c = *p_++;
        return true;
    }
    // The next token byte, left in place; false at the end.
    bool peek_token(char& c) {
        if (p_ == end_ || is_stream_space(static_cast<unsigned char>(*p_))) {
            if (!skip_space()) return false;
        }
        c = *p_;
        return true;
    }

    // An optional sign and decimal digits, after white space. False when there are no digits
    // or the magnitude passes limit; the digits are taken either way.
    bool number(bool& negative, uint64_t& magnitude, uint64_t limit) {
        if (!skip_space()) return false;
        negative = false;
        if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
        const char* const digits = p_;
        magnitude = 0;
        const bool fits = take_digits(magnitude, limit, 0);
        return p_ != digits && fits;
    }

    // One value into target; depth is the level target has if it is a list or dictionary.
    uint32_t value(zq_data& target, uint32_t depth) {
        target.reset();
        char c;
        if (!peek_token(c)) return ZQDATA_E_STREAM;
        if (c >= '0' && c <= '9') {
            std::string_view s;
            if (uint32_t rc = counted_bytes(s)) return rc;
            target.set_text(s.data(), s.size());
            return ZQDATA_OK;
        }
        ++p_;
        switch (c) {
        case 'i':
            return integer(target);
        case 'l':
            if (depth > max_decode_depth) return ZQDATA_E_SHAPE;
            return list(target.as_list(), depth);
        case 'd':
            if (depth > max_decode_depth) return ZQDATA_E_SHAPE;
            return dictionary(target.as_map(), depth);
        default:
            return ZQDATA_E_BEN_SYNTAX;
        }
    }

    // A signed 32-bit length, ":" and that many bytes, left in the caller's buffer. A length
    // that is negative or beyond the input fails before anything is set aside for it.
    uint32_t counted_bytes(std::string_view& bytes) {
        bool negative;
        uint64_t magnitude;
        if (!number(negative, magnitude, uint64_t(INT32_MAX) + 1)) return ZQDATA_E_STREAM;
        if (!negative && magnitude > uint64_t(INT32_MAX)) return ZQDATA_E_STREAM;
        char c;
        if (!token(c)) return ZQDATA_E_STREAM;
        if (c != ':') return ZQDATA_E_BEN_SYNTAX;
        if (negative && magnitude) return ZQDATA_E_STREAM;
        if (magnitude > uint64_t(end_ - p_)) { // reads what there is; fewer bytes fail
            p_ = end_;
            at_end_ = true;
            return ZQDATA_E_STREAM;
        }
        bytes = std::string_view(p_, size_t(magnitude));
        p_ += magnitude;
        return ZQDATA_OK;
    }

    uint32_t integer(zq_data& target) {
        target.set_uint64(0);
        bool negative;
        uint64_t magnitude;
        if (!number(negative, magnitude, UINT64_MAX)) return ZQDATA_E_STREAM;
        char c;
        if (!token(c)) return ZQDATA_E_STREAM;
        if (c != 'e') return ZQDATA_E_BEN_SYNTAX;
        // A minus sign negates, as the standard extraction does.
        target.set_uint64(negative ? uint64_t(0) - magnitude : magnitude);
        return ZQDATA_OK;
    }

    uint32_t list(list_type& items, uint32_t depth) {
        const size_t first = elements_.mark();
        uint32_t rc = ZQDATA_OK;
        for (;;) {
            char c;
            if (!peek_token(c)) {
                rc = ZQDATA_E_STREAM;
                break;
            }
            if (c == 'e') {
                ++p_;
                break;
            }
            if ((rc = value(elements_.push(), depth + 1))) break;
        }
        elements_.move_into(items, first); // on a failure too: what was read stays
        return rc;
    }

    uint32_t dictionary(ordered_map& entries, uint32_t depth) {
        hints_.prepare(entries, depth);
        key_signature keys;
        for (;;) {
            char c;
            if (!peek_token(c)) return ZQDATA_E_STREAM;
            if (c == 'e') {
                ++p_;
                hints_.finished(entries, depth);
                return ZQDATA_OK;
            }
            if (entries.key_count() == ordered_map::small_limit)
                return large_dictionary(entries, depth);
            std::string_view key;
            if (uint32_t rc = counted_bytes(key)) return rc;
            const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
            if (uint32_t rc = read_entry(entries, key, keys, read)) return rc;
        }
    }

    // The rest of a dictionary that has small_limit keys, appended unchecked.
    uint32_t large_dictionary(ordered_map& entries, uint32_t depth) {
        const uint32_t rc = read_unchecked_entries(
            entries, [&entries, depth, this] { return unchecked_entries(entries, depth); });
        if (rc == ZQDATA_OK) hints_.finished(entries, depth);
        return rc;
    }

    uint32_t unchecked_entries(ordered_map& entries, uint32_t depth) {
        const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
        for (;;) {
            char c;
            if (!peek_token(c)) return ZQDATA_E_STREAM;
            if (c == 'e') {
                ++p_;
                return ZQDATA_OK;
            }
            std::string_view key;
            if (uint32_t rc = counted_bytes(key)) return rc;
            if (uint32_t rc = read_unchecked_entry(entries, key, read)) return rc;
        }
    }

    size_hints hints_;
    element_stack elements_;
};

} // namespace

// ---- encoder ----

namespace {

// The bencoding writer: walk_tree's visitor.
class ben_writer : piece_writer {
public:
    explicit ben_writer(byte_ostream& out) : piece_writer(out, true) {}

    uint32_t node(const zq_data& n, size_t) {
        switch (n.type) {
        case ZQDATA_STR: {
            const std::string& text = n.get_string();
            prefetch_text(text);
            bytes(text);
            return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
        }
        case ZQDATA_INT:
            if (char* d = room(22)) {
                *d++ = 'i';
                d = write_decimal(d, n.get_int());
                *d++ = 'e';
                w_ = d;
            }
            return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
        case ZQDATA_LIST:
            put('l');
            return ZQDATA_OK;
        case ZQDATA_MAP:
            put('d');
            return ZQDATA_OK;
        default:
            return ZQDATA_E_SHAPE;
        }
    }
    uint32_t element(uint32_t, size_t) { return ZQDATA_OK; }
    uint32_t key(std::string_view k, uint32_t, size_t) {
        bytes(k);
        return ZQDATA_OK;
    }
    uint32_t close(const zq_data&, size_t) {
        put('e');
        return failed_ ? ZQDATA_E_STREAM : ZQDATA_OK;
    }

private:
    // The length, ":" and the bytes.
    void bytes(std::string_view s) {
        char* d = room(s.size() + 21);
        if (!d) return;
        d = write_decimal(d, s.size());
        *d++ = ':';
        if (!s.empty()) std::memcpy(d, s.data(), s.size());
        w_ = d + s.size();
    }
};

} // namespace

uint32_t encode_ben(byte_ostream& out, const zq_data& v) {
    ben_writer w(out);
    return walk_tree(v, w);
}

// ---- decoder ----

uint32_t decode_ben(byte_istream& in, zq_data& target) { return ben_reader(in).run(target); }

} // namespace zq::encoding
