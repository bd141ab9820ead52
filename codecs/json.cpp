// JSON format: the encoder and decoder.
#include "json.h"

#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "limits.h"
#include "tree_walk.h"

namespace zq::encoding {

namespace {

bool is_json_space(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

bool has_quote(std::string_view s) { return s.find('"') != s.npos; }

class json_reader {
public:
    explicit json_reader(byte_istream& in) : in_(in) {}

    // One value into target; depth is the level target has if it is an array or object.
    uint32_t value(zq_data& target, uint32_t depth) {
        target.reset();
        int b;
        do {
            b = in_.get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
        } while (is_json_space(b));
        if (b >= '0' && b <= '9') {
            in_.unget();
            target.set_uint64(0);
            uint64_t n;
            if (!in_.extract(n)) return ZQDATA_E_STREAM; // overflow leaves INT 0
            target.set_uint64(n);
            return ZQDATA_OK;
        }
        switch (b) {
        case '"':
            return string(target);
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

private:
    // The bytes up to the next double quote, taken as they are; the quote is consumed.
    uint32_t string(zq_data& target) {
        const char* start = in_.current();
        const size_t rest = in_.remaining();
        const void* quote = std::memchr(start, '"', rest);
        if (!quote) {
            in_.take(rest);
            in_.get(); // finds the end
            return ZQDATA_E_STREAM;
        }
        const size_t length = size_t(static_cast<const char*>(quote) - start);
        in_.take(length + 1);
        target.set_text(start, length);
        return ZQDATA_OK;
    }

    // After an element or entry: white space up to "," (taken) or the closing byte (left).
    uint32_t separator(int closing) {
        for (;;) {
            const int b = in_.get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == ',') return ZQDATA_OK;
            if (b == closing) {
                in_.unget();
                return ZQDATA_OK;
            }
            if (!is_json_space(b)) return ZQDATA_E_UNEXPECTED_CONTENT;
        }
    }

    uint32_t array(list_type& items, uint32_t depth) {
        for (;;) {
            const int b = in_.get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == ']') return ZQDATA_OK;
            in_.unget();
            if (uint32_t rc = value(items.append(), depth + 1)) return rc;
            if (uint32_t rc = separator(']')) return rc;
        }
    }

    uint32_t object(ordered_map& entries, uint32_t depth) {
        for (;;) {
            int b = in_.get();
            if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
            if (b == '}') return ZQDATA_OK;
            in_.unget();
            zq_data key;
            if (uint32_t rc = value(key, depth + 1)) return rc;
            if (key.type != ZQDATA_STR || key.get_string().empty()) return ZQDATA_E_SYNTAX;
            do {
                b = in_.get();
                if (b == byte_istream::end_of_input) return ZQDATA_E_STREAM;
                if (b != ':' && !is_json_space(b)) return ZQDATA_E_UNEXPECTED_CONTENT;
            } while (b != ':');
            zq_data item;
            if (uint32_t rc = value(item, depth + 1)) return rc;
            // A repeated key keeps its first position and takes the later value.
            entries.get_or_create(key.get_string()).take(item);
            if (uint32_t rc = separator('}')) return rc;
        }
    }

    byte_istream& in_;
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
                out.put('"');
                out.write(s);
                out.put('"');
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
            if (position) out.put(',');
            out.put('"');
            out.write(k);
            out.put('"');
            out.put(':');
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

uint32_t decode_json(byte_istream& in, zq_data& target) { return json_reader(in).value(target, 1); }

} // namespace zq::encoding
