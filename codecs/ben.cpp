// Bencoding format: the encoder and decoder.
#include "ben.h"

#include <string_view>
#include <vector>

#include "errors.h"
#include "limits.h"

namespace zq::encoding {

namespace {

void write_bytes(byte_ostream& out, std::string_view s) {
    out.write_uint(s.size());
    out.put(':');
    out.write(s);
}

// A list or map being written, and the position of its next element or key.
struct open_node {
    const zq_data* node;
    uint32_t next;
};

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
            zq_data item;
            if (uint32_t rc = value(item, depth + 1)) return rc;
            // A repeated key keeps its first position and takes the later value.
            entries.get_or_create(key).take(item);
        }
    }

    byte_istream& in_;
};

} // namespace

// ---- encoder ----

uint32_t encode_ben(byte_ostream& out, const zq_data& v) {
    // Containers wait on an explicit stack, so that no tree is too deep to write.
    std::vector<open_node> open;
    const zq_data* node = &v;
    for (;;) {
        if (node) {
            switch (node->type) {
            case ZQDATA_STR:
                write_bytes(out, node->get_string());
                if (out.fail()) return ZQDATA_E_STREAM;
                break;
            case ZQDATA_INT:
                out.put('i');
                out.write_uint(node->get_int());
                out.put('e');
                if (out.fail()) return ZQDATA_E_STREAM;
                break;
            case ZQDATA_LIST:
                out.put('l');
                open.push_back({node, 0});
                break;
            case ZQDATA_MAP:
                out.put('d');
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
                node = &*items[top.next++];
                continue;
            }
        } else {
            const ordered_map& m = top.node->map();
            if (top.next < m.key_order.size()) {
                const std::string& key = m.key_order[top.next++];
                const ordered_map::handle* h = m.find(key);
                if (!h) return ZQDATA_E_MISSING_ENTRY;
                write_bytes(out, key);
                node = &**h;
                continue;
            }
        }
        out.put('e');
        open.pop_back();
        if (out.fail()) return ZQDATA_E_STREAM;
    }
}

// ---- decoder ----

uint32_t decode_ben(byte_istream& in, zq_data& target) { return ben_reader(in).value(target, 1); }

} // namespace zq::encoding
