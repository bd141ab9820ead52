// JSON format: the encoder and decoder.
#include "json.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "entry_reader.h"
#include "limits.h"
#include "shape_hints.h"
#include "tree_walk.h"

namespace zq::encoding {

namespace {

bool is_json_space(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

constexpr uint64_t byte_ones = 0x0101010101010101u, byte_highs = 0x8080808080808080u;

// The high bit of each byte of w (little-endian) that is a double quote; exact up to the first
// quote, so that the lowest bit set marks it.
inline uint64_t quote_bits(uint64_t w) {
    w ^= byte_ones * uint64_t('"');
    return (w - byte_ones) & ~w & byte_highs;
}

// How many words of a string the decoder scans itself before it leaves the rest to memchr;
// none where the first byte in memory is not the lowest of a word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int short_words = 0;
#else
constexpr int short_words = 4;
#endif

// Eight bytes at a time: a word holds a quote when the word XOR eight quotes has a zero byte.
bool has_quote(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (quote_bits(w)) return true;
    }
    for (; n; ++p, --n)
        if (*p == '"') return true;
    return false;
}

// Writes lead (when not 0), s in double quotes, then trail (when not 0), in one piece.
void write_quoted(byte_ostream& out, char lead, std::string_view s, char trail) {
    char* p = out.claim(s.size() + 4);
    if (!p) return;
    char* const start = p;
    if (lead) *p++ = lead;
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (trail) *p++ = trail;
    out.commit(size_t(p - start));
}

// Reads through a pointer over the caller's bytes and sets the stream to where it stopped.
class json_reader {
public:
    explicit json_reader(byte_istream& in)
        : in_(in), p_(in.current()), end_(in.data() + in.size()) {}

    uint32_t run(zq_data& target) {
        if (!in_.good()) {
            target.reset();
            in_.get(); // fails as any read would
            return ZQDATA_E_STREAM;
        }
        const uint32_t rc = value(target, 1);
        in_.seek(size_t(p_ - in_.data()));
        if (at_end_) in_.setstate(stream_eof | (rc == ZQDATA_OK ? 0 : stream_fail));
        if (rc == ZQDATA_E_STREAM) in_.setstate(stream_fail);
        return rc;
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
        const char* p = p_;
        // Nineteen digits always fit in 64 bits: those go without a range check.
        const char* const fast_end = end_ - p > 18 ? p + 18 : end_;
        while (p != fast_end && unsigned(*p - '0') < 10) m = m * 10 + unsigned(*p++ - '0');
        bool overflow = false;
        for (; p != end_ && unsigned(*p - '0') < 10; ++p) {
            const unsigned d = unsigned(*p - '0');
            if (m > (UINT64_MAX - d) / 10)
                overflow = true;
            else if (!overflow)
                m = m * 10 + d;
        }
        p_ = p;
        if (p_ == end_) at_end_ = true;
        target.set_uint64(overflow ? 0 : m);
        return overflow ? ZQDATA_E_STREAM : ZQDATA_OK;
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
        hints_.prepare(items, depth);
        for (;;) {
            const int b = get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == ']') {
                hints_.finished(items, depth);
                return ZQDATA_OK;
            }
            --p_;
            if (uint32_t rc = value(items.append(), depth + 1)) return rc;
            if (uint32_t rc = separator(']')) return rc;
        }
    }

    uint32_t object(ordered_map& entries, uint32_t depth) {
        hints_.prepare(entries, depth);
        key_signature keys;
        for (;;) {
            int b = get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == '}') {
                hints_.finished(entries, depth);
                return ZQDATA_OK;
            }
            if (is_json_space(b)) b = get_nonspace();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            std::string_view key;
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
            const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
            if (uint32_t rc = read_entry(entries, key, keys, read)) return rc;
            if (uint32_t rc = separator('}')) return rc;
        }
    }

    byte_istream& in_;
    const char* p_;
    const char* end_;
    bool at_end_ = false; // a read found no byte left
    size_hints hints_;
};

} // namespace

// ---- encoder ----

uint32_t encode_json(byte_ostream& out, const zq_data& v) {
    struct writer {
        byte_ostream& out;
        uint32_t node(const zq_data& n, size_t) {
            switch (n.type) {
            case ZQDATA_STR: {
                const std::string& s = n.get_string();
                if (has_quote(s)) return ZQDATA_E_UNEXPECTED_CONTENT;
                write_quoted(out, 0, s, 0);
                return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
            }
            case ZQDATA_INT:
                out.write_uint(n.get_int());
                return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
            case ZQDATA_LIST:
                out.put('[');
                return ZQDATA_OK;
            case ZQDATA_MAP:
                out.put('{');
                return ZQDATA_OK;
            default:
                return ZQDATA_E_SHAPE;
            }
        }
        uint32_t element(uint32_t index, size_t) {
            if (index) out.put(',');
            return ZQDATA_OK;
        }
        uint32_t key(std::string_view k, uint32_t position, size_t) {
            if (has_quote(k)) return ZQDATA_E_UNEXPECTED_CONTENT;
            write_quoted(out, position ? ',' : 0, k, ':');
            return ZQDATA_OK;
        }
        uint32_t close(const zq_data& container, size_t) {
            out.put(container.type == ZQDATA_LIST ? ']' : '}');
            return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
        }
    } w{out};
    return walk_tree(v, w);
}

// ---- decoder ----

uint32_t decode_json(byte_istream& in, zq_data& target) { return json_reader(in).run(target); }

} // namespace zq::encoding
