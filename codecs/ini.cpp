// INI sections format: the encoder and decoder of [section] and key=value lines.
#include "ini.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace zq::encoding {

namespace {

constexpr std::string_view crlf = "\r\n";

// A name or value with a line break would start lines, entries or sections of its own.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

// What the reader takes for the section's name: bytes up to the first "]", never empty.
bool is_writable_section(std::string_view name) {
    return !name.empty() && !has_line_break(name) && name.find(']') == name.npos;
}

// What the reader takes for an entry's key: bytes up to the first "=", on a line that is no
// comment and no section.
bool is_writable_key(std::string_view key) {
    return !key.empty() && key[0] != '#' && key[0] != '[' && !has_line_break(key) &&
           key.find('=') == key.npos;
}

// What the reader takes for an entry's value: it cuts the value at its last "#".
bool is_writable_value(std::string_view value) {
    return !has_line_break(value) && value.find('#') == value.npos;
}

// The next line into line (reused), its line feed consumed and every carriage return dropped.
void read_line(byte_istream& in, std::string& line) {
    line.clear();
    const size_t avail = in.remaining();
    const char* p = in.current();
    const void* lf = std::memchr(p, '\n', avail);
    const size_t n = lf ? size_t(static_cast<const char*>(lf) - p) : avail;
    for (size_t i = 0; i < n;) {
        const void* cr = std::memchr(p + i, '\r', n - i);
        const size_t end = cr ? size_t(static_cast<const char*>(cr) - p) : n;
        line.append(p + i, end - i);
        i = end + 1;
    }
    in.take(lf ? n + 1 : n);
}

} // namespace

// ---- encoder ----

uint32_t encode_ini(byte_ostream& out, const zq_data& v) {
    if (v.type != ZQDATA_MAP) return ZQDATA_E_SHAPE;
    const ordered_map& root = v.map();
    for (const std::string& name : root.key_order) {
        const ordered_map::handle* sh = root.find(name);
        if (!sh) return ZQDATA_E_MISSING_ENTRY;
        if (!is_writable_section(name)) return ZQDATA_E_SHAPE;
        out << '[' << name << "]" << crlf;
        const zq_data& section = **sh;
        if (section.type != ZQDATA_MAP) return ZQDATA_E_SHAPE;
        const ordered_map& m = section.map();
        for (const std::string& key : m.key_order) {
            const ordered_map::handle* eh = m.find(key);
            if (!eh) return ZQDATA_E_MISSING_ENTRY;
            const zq_data& e = **eh;
            if (!is_writable_key(key)) return ZQDATA_E_SHAPE;
            if (e.type == ZQDATA_STR) {
                const std::string& s = e.get_string();
                if (!is_writable_value(s)) return ZQDATA_E_SHAPE;
                out << key << '=' << s << crlf;
            } else if (e.type == ZQDATA_INT) {
                out << key << '=';
                out.write_uint(e.get_int());
                out.write(crlf);
            } else {
                return ZQDATA_E_SHAPE;
            }
        }
        out.write(crlf);
    }
    return out.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
}

// ---- decoder ----

uint32_t decode_ini(byte_istream& in, zq_data& target) {
    if (in.fail()) return ZQDATA_E_INVALID_ARG;
    target.reset();
    if (in.remaining() == 0) return ZQDATA_OK;

    std::string line;
    line.reserve(1024);
    zq_data* section = nullptr;
    while (in.remaining() != 0) {
        read_line(in, line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == line.npos || close == 1) return ZQDATA_E_SYNTAX;
            zq_data& s = target.map_item(std::string_view(line).substr(1, close - 1));
            s.as_map(); // a section met before keeps its entries
            section = &s;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == line.npos) continue;
        if (eq == 0 || !section) return ZQDATA_E_SYNTAX;
        std::string_view value = std::string_view(line).substr(eq + 1);
        const size_t hash = value.rfind('#');
        if (hash != value.npos) value = value.substr(0, hash);
        section->map_item(std::string_view(line).substr(0, eq))
            .set_text(value.data(), value.size());
    }
    return ZQDATA_OK;
}

} // namespace zq::encoding
