// JSON format: the encoder and decoder.
#include "json.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "errors.h"
#include "limits.h"

namespace zq::encoding {

namespace {

bool is_json_space(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

bool has_quote(std::string_view s) { return s.find('"') != s.npos; }

// A list or map being written, and the position of its next element or key.
struct open_node {
    const zq_data* node;
    uint32_t next;
};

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
    // Containers wait on an explicit stack, so that no tree is too deep to write.
    std::vector<open_node> open;
    const zq_data* node = &v;
    for (;;) {
        if (node) {
            switch (node->type) {
            case ZQDATA_STR: {
                const std::string& s = node->get_string();
                if (has_quote(s)) return ZQDATA_E_UNEXPECTED_CONTENT;
                out.put('"');
                out.write(s);
                out.put('"');
                if (out.fail()) return ZQDATA_E_STREAM;
                break;
            }
            case ZQDATA_INT:
                out.write_uint(node->get_int());
                if (out.fail()) return ZQDATA_E_STREAM;
                break;
            case ZQDATA_LIST:
                out.put('[');
                open.push_back({node, 0});
                break;
            case ZQDATA_MAP:
                out.put('{');
                open.push_back({node, 0});
                break;
            default:
                return ZQDATA_E_SHAPE;
            }
            node = nullptr;
        }
        if (open.empty()) return ZQDATA_OK;
        open_node& top = open.back();
        if (top.node->type == ZQDATA_LIST) {
            const list_type& items = top.node->list();
            if (top.next < items.size()) {
                if (top.next) out.put(',');
                node = &*items[top.next++];
                continue;
            }
            out.put(']');
        } else {
            const ordered_map& m = top.node->map();
            if (top.next < m.key_order.size()) {
                const std::string& key = m.key_order[top.next];
                const ordered_map::handle* h = m.find(key);
                if (!h) return ZQDATA_E_MISSING_ENTRY;
                if (has_quote(key)) return ZQDATA_E_UNEXPECTED_CONTENT;
                if (top.next++) out.put(',');
                out.put('"');
                out.write(key);
                out.put('"');
                out.put(':');
                node = &**h;
                continue;
            }
            out.put('}');
        }
        open.pop_back();
        if (out.fail()) return ZQDATA_E_STREAM;
    }
}

// ---- decoder ----

uint32_t decode_json(byte_istream& in, zq_data& target) { return json_reader(in).value(target, 1); }

} // namespace zq::encoding
