// The SHAPE notation: a recursive-descent parser with a depth bound, and the fitting of a
// decoded tree to a shape for binary output.
#include "zqdata_shape.h"

#include "codecs/hex_base64.h"
#include "codecs/limits.h"

namespace zq::tools {

using namespace encoding;

namespace {

// ---- parser ----

bool is_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_key_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

struct integer_word {
    const char* word;
    data_subtype subtype;
};
constexpr integer_word integer_words[] = {
    {"u8", subtype_uint8},   {"i8", subtype_int8},    {"u16", subtype_uint16},
    {"i16", subtype_int16},  {"u32", subtype_uint32}, {"i32", subtype_int32},
    {"u64", subtype_uint64}, {"i64", subtype_int64},
};

class shape_parser {
public:
    shape_parser(std::string_view text, shape_error& err, bool marked)
        : text_(text), err_(err), marked_(marked) {}

    bool parse(zq_data& out) {
        skip_space();
        if (!node(out, 1)) return false;
        skip_space();
        if (pos_ < text_.size()) return fail("unexpected text after the shape");
        return true;
    }

private:
    bool fail(const char* message) { return fail_at(pos_, message); }
    bool fail_at(size_t offset, std::string message) {
        err_.offset = offset;
        err_.message = std::move(message);
        return false;
    }
    void skip_space() {
        while (pos_ < text_.size() && is_stream_space(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // One node at nesting depth.
    bool node(zq_data& out, uint32_t depth) {
        if (depth > max_decode_depth) return fail("the shape nests too deep");
        if (pos_ == text_.size()) return fail("expected a shape: u8 ... i64, str, hex, [ or {");
        const size_t start = pos_;
        if (at('[')) return list(out, depth);
        if (at('{')) return map(out, depth, false);
        while (pos_ < text_.size() && is_alnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        const std::string_view word = text_.substr(start, pos_ - start);
        for (const integer_word& w : integer_words) {
            if (word == w.word) {
                out.as_int() = marked_ ? 1 : 0;
                out.subtype = w.subtype;
                return true;
            }
        }
        if (word == "str" || word == "hex") {
            out.set_text(marked_ ? "x" : "");
            if (word == "hex") out.set_flag(ZQDATA_BIN_HEX_STRING, true);
            return true;
        }
        if (word == "flat") {
            skip_space();
            if (!at('{')) return fail("expected { after flat");
            return map(out, depth, true);
        }
        return fail_at(start, "expected a shape: u8, i8, u16, i16, u32, i32, u64, i64, str, "
                              "hex, [SHAPE], {KEY:SHAPE, ...} or flat{KEY:SHAPE, ...}");
    }

    bool list(zq_data& out, uint32_t depth) {
        ++pos_; // [
        skip_space();
        if (at(']')) return fail("a list needs the shape of its items");
        list_type& l = out.as_list();
        l.clear();
        // The binary decoder makes each new element a copy of the item type, and a copied
        // list takes its own item type from its first element. So a list inside an item
        // shape holds its item shape as its one element, which the copies carry along (the
        // decoder decodes it in place, or removes it for a count of 0), and needs no item
        // type of its own; any other list holds its item shape as its item type. Each
        // shape node is thus built once, and the template grows with the text alone.
        const bool copied = item_shapes_open_ > 0;
        ++item_shapes_open_;
        if (!node(copied ? l.append() : *l.item_type, depth + 1)) return false;
        --item_shapes_open_;
        skip_space();
        if (!at(']')) return fail("expected ] after the shape of the list's items");
        ++pos_;
        return true;
    }

    bool map(zq_data& out, uint32_t depth, bool flat) {
        ++pos_; // {
        ordered_map& m = out.as_map();
        m.clear();
        if (flat) out.set_flag(ZQDATA_BIN_NO_STRUCT_SIZE, true);
        skip_space();
        if (at('}')) return fail("a map needs at least one key");
        std::string key;
        for (;;) {
            const size_t key_start = pos_;
            if (!read_key(key)) return false;
            if (m.contains(key)) return fail_at(key_start, "the key is given twice");
            skip_space();
            if (!at(':')) return fail("expected : after the key");
            ++pos_;
            skip_space();
            if (!node(m.get_or_create(key), depth + 1)) return false;
            skip_space();
            if (at('}')) break;
            if (!at(',')) return fail("expected , or } after a map entry");
            ++pos_;
            skip_space();
        }
        ++pos_;
        return true;
    }

    bool read_key(std::string& key) {
        key.clear();
        if (at('"')) {
            const size_t start = pos_++;
            for (;;) {
                if (pos_ == text_.size()) return fail_at(start, "the quoted key is not closed");
                char c = text_[pos_++];
                if (c == '"') return true;
                if (c == '\\') {
                    if (pos_ == text_.size()) return fail_at(start, "the quoted key is not closed");
                    c = text_[pos_++];
                }
                key += c;
            }
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && is_key_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == start) return fail("expected a key: letters, digits, _ - . or a quoted text");
        key.assign(text_.substr(start, pos_ - start));
        return true;
    }

    std::string_view text_;
    shape_error& err_;
    size_t pos_ = 0;
    const bool marked_;             // leaves hold 1 and "x" instead of 0 and ""
    uint32_t item_shapes_open_ = 0; // lists whose item shape is being read
};

// ---- fitting ----

// The shape of a list's items: its item type, or for a list inside an item shape (which
// has none) its one element.
const zq_data& item_shape(const list_type& l) {
    return l.item_type->type == ZQDATA_NONE && !l.empty() ? *l[0] : *l.item_type;
}

// A path step for a key: ".key" when the key is plain, else the quoted form.
void append_key(std::string& path, std::string_view key) {
    path += '.';
    bool plain = !key.empty();
    for (unsigned char c : key)
        if (!is_key_char(c) || c == '.') plain = false;
    if (plain) {
        path += key;
        return;
    }
    path += '"';
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) { // shown, not written raw to a terminal
            static const char digits[] = "0123456789ABCDEF";
            path += "\\x";
            path += digits[c >> 4];
            path += digits[c & 15];
            continue;
        }
        if (c == '"' || c == '\\') path += '\\';
        path += char(c);
    }
    path += '"';
}

const char* type_name(ZQDATA_TYPE t) {
    switch (t) {
    case ZQDATA_NONE:
        return "nothing";
    case ZQDATA_STR:
        return "a string";
    case ZQDATA_INT:
        return "an integer";
    case ZQDATA_LIST:
        return "a list";
    case ZQDATA_MAP:
        return "a map";
    }
    return "an unknown type";
}

// Whether the 64-bit payload v fits the integer subtype st, as a bit pattern of its width or,
// for a signed width, as the 64-bit two's complement of a value in its range.
bool fits_width(uint64_t v, data_subtype st) {
    uint32_t bits;
    bool is_signed;
    switch (st) {
    case subtype_int8:
    case subtype_uint8:
        bits = 8;
        break;
    case subtype_int16:
    case subtype_uint16:
        bits = 16;
        break;
    case subtype_int32:
    case subtype_uint32:
        bits = 32;
        break;
    default:
        return true;
    }
    is_signed = st == subtype_int8 || st == subtype_int16 || st == subtype_int32;
    if (v < (uint64_t(1) << bits)) return true;
    return is_signed && v >= uint64_t(0) - (uint64_t(1) << (bits - 1));
}

class fitter {
public:
    explicit fitter(fit_error& err) : err_(err) {}

    bool fit(const zq_data& tree, const zq_data& shape, zq_data& out) {
        if (tree.type != shape.type) {
            std::string why =
                std::string(type_name(tree.type)) + " where the shape has " + type_name(shape.type);
            return fail(ZQDATA_E_SHAPE, why);
        }
        switch (shape.type) {
        case ZQDATA_INT: {
            const uint64_t v = tree.get_int();
            if (!fits_width(v, shape.subtype))
                return fail(ZQDATA_E_SHAPE,
                            "the integer " + std::to_string(v) + " is too wide for its width");
            const uint64_t low = shape.subtype == subtype_int64 || shape.subtype == subtype_uint64
                                     ? v
                                     : v & ((uint64_t(1) << (8 * width(shape.subtype))) - 1);
            out.as_int() = low;
            out.subtype = shape.subtype;
            break;
        }
        case ZQDATA_STR:
            if (shape.has_flag(ZQDATA_BIN_HEX_STRING) && !tree.get_string().empty() &&
                hex_decode(tree.get_string()).empty())
                return fail(ZQDATA_E_BIN_HEX, "the string is not hexadecimal text");
            out.set_text(tree.get_string());
            break;
        case ZQDATA_LIST: {
            const list_type& items = tree.list();
            list_type& l = out.as_list();
            l.reserve(items.size());
            for (uint32_t i = 0; i < items.size(); ++i) {
                const size_t mark = path_.size();
                path_ += (path_.empty() ? ".[" : "[") + std::to_string(i) + ']';
                if (!fit(*items[i], item_shape(shape.list()), l.append())) return false;
                path_.resize(mark);
            }
            break;
        }
        case ZQDATA_MAP: {
            const ordered_map& fields = shape.map();
            const ordered_map& entries = tree.map();
            for (const ordered_map::entry& field : fields) {
                const std::string_view key = field.key();
                const size_t mark = path_.size();
                append_key(path_, key);
                const ordered_map::handle* h = entries.find(key);
                if (!h) return fail(ZQDATA_E_SHAPE, "the key is missing");
                if (!fit(**h, *field.value(), out.map_item(key))) return false;
                path_.resize(mark);
            }
            for (const ordered_map::entry& e : entries) {
                if (fields.contains(e.key())) continue;
                append_key(path_, e.key());
                return fail(ZQDATA_E_SHAPE, "the key is not in the shape");
            }
            break;
        }
        case ZQDATA_NONE:
            return fail(ZQDATA_E_SHAPE, "a value is missing");
        }
        out.set_flag(shape.flags & (ZQDATA_BIN_NO_STRUCT_SIZE | ZQDATA_BIN_HEX_STRING), true);
        return true;
    }

private:
    static uint32_t width(data_subtype st) {
        return st <= subtype_uint8 ? 1 : st <= subtype_uint16 ? 2 : 4;
    }
    bool fail(uint32_t code, std::string message) {
        err_.code = code;
        err_.path = path_.empty() ? "." : path_;
        err_.message = std::move(message);
        return false;
    }

    fit_error& err_;
    std::string path_;
};

// A message map's part that the HTTP encoder leaves out: a key with no place in a message,
// a status line beside a request line, or a start-line field of another name.
bool http_misfit(const zq_data& tree, fit_error& err) {
    static const char* const request[] = {"Method", "Request-URI", "HTTP-Version"};
    static const char* const status[] = {"HTTP-Version", "Status-Code", "Reason-Phrase"};
    auto fail = [&](std::string path, std::string message) {
        err.code = ZQDATA_E_SHAPE;
        err.path = std::move(path);
        err.message = std::move(message);
        return true;
    };
    if (tree.type != ZQDATA_MAP) return false; // a STR is written as it is; others fail
    const ordered_map& m = tree.map();
    for (const ordered_map::entry& e : m) {
        const std::string_view key = e.key();
        std::string path;
        append_key(path, key);
        const bool request_line = key == "Request-Line", status_line = key == "Status-Line";
        if (key == "Header" || key == "Body") continue; // http-no-body drops it as asked
        if (!request_line && !status_line)
            return fail(path, "an HTTP message has no place for the key");
        if (status_line && m.contains("Request-Line"))
            return fail(path, "a message has a request line or a status line, not both");
        const zq_data& line = *e.value();
        if (line.type != ZQDATA_MAP) continue;
        for (const ordered_map::entry& f : line.map()) {
            const std::string_view field = f.key();
            bool known = false;
            for (const char* name : request_line ? request : status) known |= field == name;
            if (known) continue;
            append_key(path, field);
            return fail(path, "a start line has no place for the field");
        }
    }
    return false;
}

// The first string or key, depth first, that holds a double quote, which JSON cannot write.
bool json_quote(const zq_data& tree, std::string& path, fit_error& err) {
    auto fail = [&](const char* message) {
        err.code = ZQDATA_E_UNEXPECTED_CONTENT;
        err.path = path.empty() ? "." : path;
        err.message = message;
        return true;
    };
    switch (tree.type) {
    case ZQDATA_STR:
        return tree.get_string().find('"') != std::string::npos &&
               fail("the string holds a double quote, which JSON cannot escape");
    case ZQDATA_LIST:
        for (uint32_t i = 0; i < tree.list().size(); ++i) {
            const size_t mark = path.size();
            path += (path.empty() ? ".[" : "[") + std::to_string(i) + ']';
            if (json_quote(*tree.list()[i], path, err)) return true;
            path.resize(mark);
        }
        return false;
    case ZQDATA_MAP:
        for (const ordered_map::entry& e : tree.map()) {
            const size_t mark = path.size();
            append_key(path, e.key());
            if (e.key().find('"') != std::string_view::npos)
                return fail("the key holds a double quote, which JSON cannot escape");
            if (json_quote(*e.value(), path, err)) return true;
            path.resize(mark);
        }
        return false;
    default:
        return false;
    }
}

} // namespace

bool parse_shape(std::string_view text, zq_data& out, shape_error& err, bool marked) {
    out.reset();
    return shape_parser(text, err, marked).parse(out);
}

namespace {

// Whether the decoder left the node of a (decoded into a plain template) and b (the same
// input, decoded into a marked one) as it was in the template: each leaf differs, and each
// list holds the one element of a list inside an item shape. A node the decoder reached has
// a leaf it read, or a list of another length, or a first element it reached.
bool unread(const zq_data& a, const zq_data& b) {
    switch (a.type) {
    case ZQDATA_INT:
        return a.get_int() != b.get_int();
    case ZQDATA_STR:
        return a.get_string() != b.get_string();
    case ZQDATA_LIST:
        return a.list().size() == 1 && b.list().size() == 1 && unread(*a.list()[0], *b.list()[0]);
    case ZQDATA_MAP:
        for (const ordered_map::entry& e : a.map())
            if (!unread(*e.value(), **b.map().find(e.key()))) return false;
        return true;
    case ZQDATA_NONE:
        break;
    }
    return false;
}

} // namespace

void empty_unread_lists(zq_data& a, const zq_data& b) {
    if (a.type == ZQDATA_LIST) {
        list_type& l = a.as_list();
        if (unread(a, b)) {
            l.clear();
            return;
        }
        for (uint32_t i = 0; i < l.size(); ++i) empty_unread_lists(*l[i], *b.list()[i]);
    } else if (a.type == ZQDATA_MAP) {
        for (ordered_map::entry& e : a.as_map())
            empty_unread_lists(*e.value(), **b.map().find(e.key()));
    }
}

bool fit_to_shape(const zq_data& tree, const zq_data& shape, zq_data& out, fit_error& err) {
    out.reset();
    return fitter(err).fit(tree, shape, out);
}

bool fits_http(const zq_data& tree, fit_error& err) { return !http_misfit(tree, err); }

bool find_json_quote(const zq_data& tree, fit_error& err) {
    std::string path;
    return json_quote(tree, path, err);
}

} // namespace zq::tools
