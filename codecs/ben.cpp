// Bencoding format: the encoder and decoder.
#include "ben.h"

#include <string_view>

#include "base/errors.h"
#include "entry_reader.h"
#include "limits.h"
#include "tree_walk.h"

namespace zq::encoding {

namespace {

void write_bytes(byte_ostream& out, std::string_view s) {
    out.write_uint(s.size());
    out.put(':');
    out.write(s);
}

class ben_reader {
public:
    explicit ben_reader(byte_istream& in) : in_(in) {}

    // One value into target; depth is the level target has if it is a list or dictionary.
    uint32_t value(zq_data& target, uint32_t depth) {
        target.reset();
        char c;
        if (!in_.extract(c)) return ZQDATA_E_STREAM;
        if (c >= '0' && c <= '9') {
            in_.unget();
            std::string_view s;
            if (uint32_t rc = counted_bytes(s)) return rc;
            target.set_text(s.data(), s.size());
            return ZQDATA_OK;
        }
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

private:
    // A signed length, ":" and that many bytes, left in the caller's buffer. A length that is
    // negative or beyond the input fails before anything is set aside for it.
    uint32_t counted_bytes(std::string_view& bytes) {
        int32_t length;
        if (!in_.extract(length)) return ZQDATA_E_STREAM;
        char c;
        if (!in_.extract(c)) return ZQDATA_E_STREAM;
        if (c != ':') return ZQDATA_E_BEN_SYNTAX;
        if (length < 0) return ZQDATA_E_STREAM;
        bytes = in_.take(size_t(length)); // reads what there is; fewer bytes fail
        return in_.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
    }

    uint32_t integer(zq_data& target) {
        target.set_uint64(0);
        uint64_t n;
        if (!in_.extract(n)) return ZQDATA_E_STREAM;
        char c;
        if (!in_.extract(c)) return ZQDATA_E_STREAM;
        if (c != 'e') return ZQDATA_E_BEN_SYNTAX;
        target.set_uint64(n);
        return ZQDATA_OK;
    }

    uint32_t list(list_type& items, uint32_t depth) {
        for (;;) {
            char c;
            if (!in_.extract(c)) return ZQDATA_E_STREAM;
            if (c == 'e') return ZQDATA_OK;
            in_.unget();
            if (uint32_t rc = value(items.append(), depth + 1)) return rc;
        }
    }

    uint32_t dictionary(ordered_map& entries, uint32_t depth) {
        for (;;) {
            char c;
            if (!in_.extract(c)) return ZQDATA_E_STREAM;
            if (c == 'e') return ZQDATA_OK;
            in_.unget();
            std::string_view key;
            if (uint32_t rc = counted_bytes(key)) return rc;
            const auto read = [this, depth](zq_data& v) { return value(v, depth + 1); };
            if (uint32_t rc = read_entry(entries, key, read)) return rc;
        }
    }

    byte_istream& in_;
};

} // namespace

// ---- encoder ----

uint32_t encode_ben(byte_ostream& out, const zq_data& v) {
    struct writer {
        byte_ostream& out;
        uint32_t node(const zq_data& n, size_t) {
            switch (n.type) {
            case ZQDATA_STR:
                write_bytes(out, n.get_string());
                return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
            case ZQDATA_INT:
                out.put('i');
                out.write_uint(n.get_int());
                out.put('e');
                return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
            case ZQDATA_LIST:
                out.put('l');
                return ZQDATA_OK;
            case ZQDATA_MAP:
                out.put('d');
                return ZQDATA_OK;
            default:
                return ZQDATA_E_SHAPE;
            }
        }
        uint32_t element(uint32_t, size_t) { return ZQDATA_OK; }
        uint32_t key(std::string_view k, uint32_t, size_t) {
            write_bytes(out, k);
            return ZQDATA_OK;
        }
        uint32_t close(const zq_data&, size_t) {
            out.put('e');
            return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
        }
    } w{out};
    return walk_tree(v, w);
}

// ---- decoder ----

uint32_t decode_ben(byte_istream& in, zq_data& target) { return ben_reader(in).value(target, 1); }

} // namespace zq::encoding
