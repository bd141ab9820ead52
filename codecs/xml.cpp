// XML format (1): the document writer and the reader on expat.
#include "xml.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/large_pages.h"
#include "hex_base64.h"
#include "limits.h"
#include "shape_hints.h"

namespace zq::encoding {

namespace {

// ---- document pieces ----

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr std::string_view string_open = "<zq_data type=\"str\"";
constexpr std::string_view base64_attribute = " encoding=\"base64\"";
constexpr char tag_end = '>';
constexpr std::string_view value_close = "</zq_data>";
constexpr std::string_view int_open = "<zq_data type=\"int\">";
constexpr std::string_view list_open = "<zq_data type=\"list\">";
constexpr std::string_view map_open = "<zq_data type=\"map\">";
constexpr std::string_view entry_open = "<item key=\"";
constexpr char key_end = '"';
constexpr std::string_view entry_close = "</item>";

// The reader hands expat the input in pieces this large, so that a document comes in one parse
// call; expat parses a piece where it lies or in its own copy, as it was built, and joins
// tokens across the edges of pieces. XML_Parse takes an int length.
constexpr size_t chunk_size = size_t(1) << 30;

// ---- writer ----

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// True when s is valid UTF-8 made only of characters an XML 1.0 document may hold: no
// control byte but tab, line feed and carriage return, no surrogate, no U+FFFE or U+FFFF.
bool xml_can_carry(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (size_t(end - p) < n || p[1] < lo || p[1] > hi) return false;
        for (size_t i = 2; i < n; ++i)
            if (!is_continuation(p[i])) return false;
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return false; // U+FFFE, U+FFFF
        p += n;
    }
    return true;
}

bool has_control_or_high_byte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x80) return true;
    return false;
}

// Whether the content or attribute text for a key or a string goes in Base64. Text (keys and
// strings set from wide text) goes in Base64 only when XML cannot carry it; other strings as
// soon as they hold a control byte or a byte from 0x80 up. Everything else is escaped.
bool goes_in_base64(std::string_view text, bool holds_text) {
    if (text.empty()) return false;
    return holds_text ? !xml_can_carry(text) : has_control_or_high_byte(text);
}

// The bytes that are written as entities.
constexpr bool needs_entity(unsigned char c) {
    return c == '<' || c == '>' || c == '&' || c == '\'' || c == '"';
}

// Writes text with < > & ' " as entities and the runs between them as they stand.
void write_escaped(byte_ostream& out, std::string_view text) {
    static constexpr auto table = [] {
        struct {
            bool special[256] = {};
        } t;
        for (unsigned c = 0; c < 256; ++c)
            t.special[c] = needs_entity(static_cast<unsigned char>(c));
        return t;
    }();
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        if (!table.special[static_cast<unsigned char>(*p)]) continue;
        out.write(run, size_t(p - run));
        switch (*p) {
        case '<':
            out.write("&lt;", 4);
            break;
        case '>':
            out.write("&gt;", 4);
            break;
        case '&':
            out.write("&amp;", 5);
            break;
        case '\'':
            out.write("&apos;", 6);
            break;
        default:
            out.write("&quot;", 6);
            break;
        }
        run = p + 1;
    }
    out.write(run, size_t(end - run));
}

void write_document_text(byte_ostream& out, std::string_view text, bool base64) {
    if (!base64) return write_escaped(out, text);
    std::string encoded;
    base64_encode(text, encoded);
    out.write(encoded);
}

// A line break and tabs tabs of indentation.
void write_line(byte_ostream& out, uint32_t tabs) {
    static constexpr char tab_run[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr uint32_t run = sizeof tab_run - 1;
    out.write("\r\n", 2);
    for (; tabs > run; tabs -= run) out.write(tab_run, run);
    out.write(tab_run, tabs);
}

// ---- reader ----

// One value open on the reader's stack.
struct open_value {
    zq_data* value = nullptr;
    key_signature keys;      // the keys a map has taken since it was configured empty
    size_t first = 0;        // a gathering list's first element in the element stack
    bool from_item = false;  // pushed by an item and not yet configured by a zq_data element
    bool base64 = false;     // a str element marked encoding="base64" configured it
    bool keys_known = false; // a map configured empty: keys rules out repeats
    bool gathering = false;  // a list whose new elements wait in the element stack
};

// The stack of open values, made once per call with room for the deepest document the nesting
// limit lets through: only a list or a map pushes (an element, an entry's value), each was
// configured no deeper than max_decode_depth, and the value that configuration applied to
// sits at the same depth when it is opened again under a repeated key.
class value_stack {
public:
    static constexpr size_t room = max_decode_depth + 1;

    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == room; }
    size_t size() const { return size_; }
    open_value& back() { return entries_[size_ - 1]; }
    open_value* begin() { return entries_.get(); }
    open_value* end() { return entries_.get() + size_; }
    // Opens v; the caller has checked that the stack is not full. The entry is stored field
    // by field: a copy of a temporary, stored a field at a time and then read back whole,
    // would wait for the stores to drain.
    void push(zq_data* v, bool item) {
        open_value& e = entries_[size_++];
        e.value = v;
        e.keys = key_signature();
        e.first = 0;
        e.from_item = item;
        e.base64 = false;
        e.keys_known = false;
        e.gathering = false;
    }
    void pop() { --size_; }

private:
    std::unique_ptr<open_value[]> entries_{new open_value[room]};
    size_t size_ = 0;
};

// The reader's state for one decoding call.
class zq_data_xml {
public:
    explicit zq_data_xml(XML_Parser& p) : parser(p) {}
    zq_data_xml(const zq_data_xml&) = delete;
    zq_data_xml& operator=(const zq_data_xml&) = delete;
    virtual ~zq_data_xml() = default;

    XML_Parser& parser;
    // The current element's text: one run of character data that stays where the parser
    // read it until the parse call returns is only pointed at (in_place); anything more is
    // gathered in text.
    std::string_view in_place;
    std::string text;
    std::string_view input;      // the caller's bytes
    std::string_view read_bytes; // the parser's copy of the input in this parse call, once asked
    value_stack stack;
    element_stack elements; // the new elements of the open lists, moved in as each closes
    size_hints sizes;       // the sizes of the maps closed last, by depth
    uint32_t result = ZQDATA_OK;
    bool stopped = false;
    size_t used = 0;
    size_t input_size = 0;
    uint32_t entity_count = 0;  // entities the document declares
    std::exception_ptr failure; // an exception caught in a handler, rethrown after the parse

    // Ends the parse with code; success records the offset just past the current event.
    void stop(uint32_t code) {
        result = code;
        stopped = true;
        if (code == ZQDATA_OK) {
            XML_Index index = XML_GetCurrentByteIndex(parser);
            if (index < 0) index = 0;
            size_t end = size_t(index) + size_t(XML_GetCurrentByteCount(parser));
            used = std::min(end, input_size);
        }
        XML_StopParser(parser, XML_FALSE);
    }
    std::string_view current_text() const { return in_place.empty() ? text : in_place; }
    // Moves text that is only pointed at into text; the parser's buffer may move or be
    // refilled once a parse call has returned.
    void keep_text() {
        if (in_place.empty()) return;
        text.assign(in_place);
        in_place = {};
    }
    void clear_text() {
        in_place = {};
        text.clear();
    }
    // Moves the waiting elements of the lists still open (after a failure) into their lists,
    // innermost first: what was read before the failure stays in the target.
    void close_open_lists() {
        for (open_value* i = stack.end(); i != stack.begin();)
            if ((--i)->gathering) elements.move_into(i->value->as_list(), i->first);
    }
    // Stops with a placeholder code and keeps the exception for decode_xml to rethrow.
    void fail_with_exception() {
        failure = std::current_exception();
        stop(ZQDATA_E_STREAM);
    }
};

// True when the NUL-ended s is the literal; stops at the first byte that differs, so that no
// byte past the end of a shorter s is read. Unrolled, with the literal's bytes as constants.
template <size_t N, size_t... I>
bool same_bytes(const char* s, const char (&literal)[N], std::index_sequence<I...>) {
    return ((s[I] == literal[I]) && ...);
}
template <size_t N> bool same(const char* s, const char (&literal)[N]) {
    return same_bytes(s, literal, std::make_index_sequence<N>());
}

template <size_t N> const char* find_attribute(const XML_Char** atts, const char (&name)[N]) {
    for (; atts[0]; atts += 2)
        if (same(atts[0], name)) return atts[1];
    return nullptr;
}

template <size_t N> bool is_text(const char* s, const char (&expected)[N]) {
    return s && same(s, expected);
}

// An XML integer's text: white space, an optional sign, digits modulo 2^64. Unlike get_int,
// which saturates at the signed 64-bit range, every unsigned 64-bit payload reads back.
uint64_t read_decimal(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t v = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + uint64_t(s[i] - '0');
    return negative ? uint64_t(0) - v : v;
}

void XMLCALL on_xml_decl(void* user, const XML_Char*, const XML_Char* encoding, int) {
    auto& s = *static_cast<zq_data_xml*>(user);
    if (s.stopped) return;
    // A declaration that names no encoding reads as UTF-8.
    if (encoding && std::strcmp(encoding, "utf-8") != 0) s.stop(ZQDATA_E_XML_ENCODING);
}

// The parser expands entity references by recursion, one level per entity in the chain, so
// a long chain of entities defined through each other would exhaust the call stack. A chain
// is never longer than the number of entities declared: that number is held to the nesting
// limit of values.
void XMLCALL on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& s = *static_cast<zq_data_xml*>(user);
    if (s.stopped) return;
    if (++s.entity_count > max_decode_depth) s.stop(ZQDATA_E_SHAPE);
}

void XMLCALL on_character_data(void* user, const XML_Char* bytes, int length) {
    auto& s = *static_cast<zq_data_xml*>(user);
    if (s.stopped || s.stack.empty()) return;
    // Only a str or int element reads its text, at its end tag; any other tag event clears
    // the text first, and none comes between this text and that tag, so the value open now
    // is the one that end tag reads for. Text anywhere else (indentation) is not kept.
    const ZQDATA_TYPE open_type = s.stack.back().value->type;
    if (open_type != ZQDATA_STR && open_type != ZQDATA_INT) return;
    // Text in the input the parser reads (the caller's bytes, or the parser's copy of them)
    // stays put until the parse call returns, where the bytes of entities and line ends lie
    // in buffers that the next event reuses.
    if (s.in_place.empty() && s.text.empty()) {
        if (s.read_bytes.empty()) {
            int offset = 0, size = 0;
            const char* context = XML_GetInputContext(s.parser, &offset, &size);
            if (context && size > 0) s.read_bytes = std::string_view(context, size_t(size));
        }
        const std::less<const char*> before;
        const auto within = [&](std::string_view range) {
            return !range.empty() && !before(bytes, range.data()) &&
                   !before(range.data() + range.size(), bytes + length);
        };
        if (within(s.read_bytes) || within(s.input)) {
            s.in_place = std::string_view(bytes, size_t(length));
            return;
        }
    }
    try {
        s.keep_text();
        s.text.append(bytes, size_t(length));
    } catch (...) {
        s.fail_with_exception();
    }
}

void start_element(zq_data_xml& s, const XML_Char* name, const XML_Char** atts) {
    if (s.stack.empty()) return s.stop(ZQDATA_E_UNEXPECTED_CONTENT);
    const bool is_value = same(name, "zq_data");
    // A zq_data element inside a configured list is a new element. One directly inside an
    // item configures the value the item pushed, even when that is a list already (a key
    // seen twice), so a second list value appends its elements to the first.
    if (is_value && s.stack.back().value->type == ZQDATA_LIST && !s.stack.back().from_item) {
        if (s.stack.full()) return s.stop(ZQDATA_E_SHAPE);
        open_value& list = s.stack.back();
        zq_data& element = list.gathering ? s.elements.push() : list.value->as_list().append();
        s.stack.push(&element, false);
    }
    s.clear_text();
    open_value& top = s.stack.back();
    if (is_value) {
        const char* type = find_attribute(atts, "type");
        top.from_item = false;
        // A value of the type keeps its content; another becomes an empty one of the type.
        // Every value below the top is a list or map, so the stack size is the nesting depth
        // a list or map here would have.
        const uint32_t depth = uint32_t(s.stack.size());
        const bool too_deep = depth > max_decode_depth;
        switch (type ? type[0] : 0) {
        case 's':
            if (!same(type, "str")) break;
            top.value->as_string();
            top.base64 = is_text(find_attribute(atts, "encoding"), "base64");
            return;
        case 'i':
            if (!same(type, "int")) break;
            top.value->as_int();
            return;
        case 'l':
            if (!same(type, "list") || too_deep) break;
            top.value->as_list();
            // Its new elements wait aside until it closes, so that its array is made once.
            if (!top.gathering) {
                top.gathering = true;
                top.first = s.elements.mark();
            }
            return;
        case 'm': {
            if (!same(type, "map") || too_deep) break;
            ordered_map& entries = top.value->as_map();
            // The keys of a map read from empty are known, so a key can be ruled out as a
            // repeat without a lookup; one with entries already (a key seen twice) is not.
            top.keys_known = entries.key_count() == 0;
            if (top.keys_known) {
                top.keys = key_signature();
                s.sizes.prepare(entries, depth);
            }
            return;
        }
        }
        return s.stop(ZQDATA_E_SHAPE);
    }
    if (same(name, "item")) {
        const char* key_attr = nullptr;
        const char* encoding = nullptr;
        for (; atts[0]; atts += 2) {
            if (!key_attr && same(atts[0], "key"))
                key_attr = atts[1];
            else if (!encoding && same(atts[0], "encoding"))
                encoding = atts[1];
        }
        if (!key_attr) return s.stop(ZQDATA_E_XML_ITEM_NO_KEY);
        if (top.value->type != ZQDATA_MAP) return s.stop(ZQDATA_E_XML_ITEM_NOT_MAP);
        std::string_view key = key_attr;
        std::string decoded;
        // Text that is not Base64 stays the key as it stood.
        if (!key.empty() && is_text(encoding, "base64") && base64_decode(key, decoded))
            key = decoded;
        if (s.stack.full()) return s.stop(ZQDATA_E_SHAPE);
        ordered_map& entries = top.value->as_map();
        zq_data& entry = top.keys_known && !top.keys.may_repeat(key) ? entries.append_new(key)
                                                                     : entries.get_or_create(key);
        s.stack.push(&entry, true);
        return;
    }
    s.stop(ZQDATA_E_XML_ELEMENT);
}

void XMLCALL on_start_element(void* user, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<zq_data_xml*>(user);
    if (s.stopped) return;
    try {
        start_element(s, name, atts);
    } catch (...) {
        s.fail_with_exception();
    }
}

void end_element(zq_data_xml& s, const XML_Char* name) {
    if (s.stack.empty()) return s.stop(ZQDATA_E_UNEXPECTED_CONTENT);
    if (same(name, "zq_data")) {
        const open_value& top = s.stack.back();
        zq_data& v = *top.value;
        switch (v.type) {
        case ZQDATA_STR: {
            std::string& str = v.as_string();
            str.clear();
            // Text that is not Base64 stays as it stood.
            const std::string_view text = s.current_text();
            const bool decoded = top.base64 && !text.empty() && base64_decode(text, str);
            if (!decoded && !s.in_place.empty()) {
                if (s.in_place.size() <= str.capacity())
                    str.assign(s.in_place);
                else
                    str = std::string(s.in_place); // sized exactly, where assign would double
            } else if (!decoded) {
                // The value takes the text's buffer, saving a copy, unless the buffer grew
                // well past the text (strings grow by doubling): a copy is sized exactly.
                if (s.text.capacity() - s.text.size() <= s.text.size() / 4)
                    str.swap(s.text);
                else
                    str = std::string(s.text);
            }
            v.subtype = top.base64 ? subtype_narrow : subtype_wide;
            break;
        }
        case ZQDATA_INT: // as set_uint64, on a value that is an INT already
            v.as_int() = read_decimal(s.current_text());
            v.subtype = subtype_uint64;
            break;
        case ZQDATA_LIST:
            if (top.gathering) s.elements.move_into(v.as_list(), top.first);
            break;
        case ZQDATA_MAP:
            s.sizes.finished(v.as_map(), uint32_t(s.stack.size()));
            break;
        case ZQDATA_NONE:
            return s.stop(ZQDATA_E_SHAPE);
        }
        s.clear_text();
        s.stack.pop();
        if (s.stack.empty()) s.stop(ZQDATA_OK);
        return;
    }
    s.clear_text();
    if (same(name, "item")) {
        // The entry's value was popped by its own zq_data end.
        if (s.stack.empty()) s.stop(ZQDATA_OK);
        return;
    }
    s.stop(ZQDATA_E_XML_ELEMENT);
}

void XMLCALL on_end_element(void* user, const XML_Char* name) {
    auto& s = *static_cast<zq_data_xml*>(user);
    if (s.stopped) return;
    try {
        end_element(s, name);
    } catch (...) {
        s.fail_with_exception();
    }
}

// The parser's memory. It copies its input into a buffer of its own, as large as the whole
// document here, which for a large document is mapped afresh from the system at every decode:
// faulting in 4 KiB pages cost about 2.6 us each on the machine measured (16 MiB of them some
// 10 ms, twenty times the copy itself). Such blocks are asked for in huge pages where the
// system offers them on request; everything else is plain malloc.
constexpr size_t huge_block = 2 * large_page; // from this size on, at least one large page fits

void* parser_malloc(size_t size) {
    void* p = std::malloc(size);
    if (p && size >= huge_block) advise_large_pages(p, size);
    return p;
}
void* parser_realloc(void* p, size_t size) { return std::realloc(p, size); }
void parser_free(void* p) { std::free(p); }
constexpr XML_Memory_Handling_Suite parser_memory = {parser_malloc, parser_realloc, parser_free};

// Frees the parser on every way out of decode_xml.
struct parser_guard {
    XML_Parser parser;
    ~parser_guard() { XML_ParserFree(parser); }
};

} // namespace

// ---- writer ----

bool xml_escape(std::string& text, bool base64_allowed) {
    if (text.empty()) return false;
    if (base64_allowed && has_control_or_high_byte(text)) {
        std::string encoded;
        base64_encode(text, encoded);
        text.swap(encoded);
        return true;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    text.swap(out);
    return false;
}

std::string xml_escape(std::string_view text, bool base64_allowed, bool& used_base64) {
    std::string out(text);
    used_base64 = xml_escape(out, base64_allowed);
    return out;
}

uint32_t encode_xml(byte_ostream& out, const zq_data& root, bool compact) {
    if (!out.good()) return ZQDATA_E_INVALID_ARG;
    out << xml_declaration;
    return encode_xml_node(out, root, 0, compact);
}

uint32_t encode_xml_node(byte_ostream& out, const zq_data& v, uint32_t depth, bool compact) {
    if (!out.good()) return ZQDATA_E_INVALID_ARG;
    const auto line = [&out, compact](uint32_t tabs) {
        if (!compact) write_line(out, tabs);
    };
    switch (v.type) {
    case ZQDATA_STR: {
        const std::string& text = v.get_string();
        const bool base64 = goes_in_base64(text, v.subtype == subtype_wide);
        line(depth);
        out << string_open;
        if (base64) out << base64_attribute;
        out << tag_end;
        write_document_text(out, text, base64);
        out << value_close;
        break;
    }
    case ZQDATA_INT:
        line(depth);
        out << int_open;
        out.write_uint(v.get_int());
        out << value_close;
        break;
    case ZQDATA_LIST: {
        line(depth);
        out << list_open;
        const list_type& items = v.list();
        for (uint32_t i = 0; i < items.size(); ++i) {
            const uint32_t rc = encode_xml_node(out, *items[i], depth + 1, compact);
            if (rc != ZQDATA_OK) return rc;
        }
        line(depth);
        out << value_close;
        break;
    }
    case ZQDATA_MAP: {
        line(depth);
        out << map_open;
        const ordered_map& m = v.map();
        for (const ordered_map::entry& e : m) {
            const bool base64 = goes_in_base64(e.key(), true);
            line(depth + 1);
            out << entry_open;
            write_document_text(out, e.key(), base64);
            out << key_end;
            if (base64) out << base64_attribute;
            out << tag_end;
            const uint32_t rc = encode_xml_node(out, *e.value(), depth + 2, compact);
            if (rc != ZQDATA_OK) return rc;
            line(depth + 1);
            out << entry_close;
        }
        line(depth);
        out << value_close;
        break;
    }
    case ZQDATA_NONE:
        return ZQDATA_E_SHAPE;
    }
    return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
}

// ---- reader ----

uint32_t decode_xml(byte_istream& in, zq_data& target) {
    if (!in.good()) return ZQDATA_E_INVALID_ARG;
    target.reset();
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &parser_memory, nullptr);
    if (!parser) return ZQDATA_E_INVALID_ARG;
    parser_guard guard{parser};
    zq_data_xml state(parser);
    state.stack.push(&target, false);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, on_start_element, on_end_element);
    XML_SetXmlDeclHandler(parser, on_xml_decl);
    XML_SetCharacterDataHandler(parser, on_character_data);
    XML_SetEntityDeclHandler(parser, on_entity_decl);

    state.input_size = in.size();
    state.input = std::string_view(in.data(), in.size());
    in.seek(0);
    for (;;) {
        const std::string_view chunk = in.take(std::min(chunk_size, in.remaining()));
        const bool last = in.remaining() == 0;
        const XML_Status status = XML_Parse(parser, chunk.data(), int(chunk.size()), last);
        if (state.stopped) break;
        try {
            state.keep_text();
        } catch (...) {
            state.failure = std::current_exception();
            break;
        }
        state.read_bytes = {};
        if (status != XML_STATUS_OK || last) {
            state.result = ZQDATA_E_XML_SYNTAX;
            break;
        }
    }
    try {
        state.close_open_lists();
    } catch (...) { // the elements still waiting go; an earlier exception is the one reported
        if (!state.failure) throw;
    }
    if (state.failure) std::rethrow_exception(state.failure);
    in.seek(state.result == ZQDATA_OK ? state.used : 0);
    return state.result;
}

} // namespace zq::encoding
