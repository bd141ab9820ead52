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

// The next line, its line feed consumed and every carriage return dropped: the caller's bytes
// in place when a carriage return can only end the line, else gathered into spare (reused).
std::string_view read_line(byte_istream& in, std::string& spare) {
    const size_t avail = in.remaining();
    const char* p = in.current();
    const void* lf = std::memchr(p, '\n', avail);
    const size_t n = lf ? size_t(static_cast<const char*>(lf) - p) : avail;
    in.take(lf ? n + 1 : n);
    const size_t body = n && p[n - 1] == '\r' ? n - 1 : n;
    if (!std::memchr(p, '\r', body)) return {p, body};
    spare.clear();
    for (size_t i = 0; i < n;) {
        const void* cr = std::memchr(p + i, '\r', n - i);
        const size_t end = cr ? size_t(static_cast<const char*>(cr) - p) : n;
        spare.append(p + i, end - i);
        i = end + 1;
    }
    return spare;
}

} // namespace

// ---- encoder ----

uint32_t encode_ini(byte_ostream& out, const zq_data& v) {
    if (v.type != ZQDATA_MAP) return ZQDATA_E_SHAPE;
    const ordered_map& root = v.map();
    for (const ordered_map::entry& se : root) {
        const std::string_view name = se.key();
        if (!is_writable_section(name)) return ZQDATA_E_SHAPE;
        out << '[' << name << "]" << crlf;
        const zq_data& section = *se.value();
        if (section.type != ZQDATA_MAP) return ZQDATA_E_SHAPE;
        const ordered_map& m = section.map();
        for (const ordered_map::entry& entry : m) {
            const std::string_view key = entry.key();
            const zq_data& e = *entry.value();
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

    std::string spare; // a line with carriage returns inside it, without them
    zq_data* section = nullptr;
    while (in.remaining() != 0) {
        const std::string_view line = read_line(in, spare);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == line.npos || close == 1) return ZQDATA_E_SYNTAX;
            zq_data& s = target.map_item(line.substr(1, close - 1));
            s.as_map(); // a section met before keeps its entries
            section = &s;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == line.npos) continue;
        if (eq == 0 || !section) return ZQDATA_E_SYNTAX;
        std::string_view value = line.substr(eq + 1);
        const size_t hash = value.rfind('#');
        if (hash != value.npos) value = value.substr(0, hash);
        section->map_item(line.substr(0, eq)).set_text(value.data(), value.size());
    }
    return ZQDATA_OK;
}

} // namespace zq::encoding
