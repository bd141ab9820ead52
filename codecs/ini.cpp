// INI sections format: the encoder and decoder of [section] and key=value lines.
#include "ini.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

// The entries of the section being read, gathered from lines read in place and stored in one
// step, so that the section's entry array is allocated once at its size. A line gathered into
// the spare buffer is stored at once, after those before it.
class section_writer {
public:
    // Stores what is pending, then makes name's section (created if new, a map met before
    // keeping its entries) the current one.
    void open(zq_data& root, std::string_view name) {
        flush();
        zq_data& s = root.map_item(name);
        map_ = &s.as_map();
    }
    bool is_open() const { return map_ != nullptr; }
    // key = value of the current section, once pending ones are stored; in_place: key and
    // value stay valid until the next flush.
    void add(std::string_view key, std::string_view value, bool in_place) {
        pending_.push_back({key, value});
        if (!in_place || pending_.size() == batch) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        map_->reserve(size_t(map_->key_count()) + pending_.size());
        for (const entry& e : pending_) {
            zq_data& v = map_->get_or_create(e.key);
            v.as_string().assign(e.value.data(), e.value.size());
            v.subtype = subtype_narrow;
        }
        pending_.clear();
    }

private:
    struct entry {
        std::string_view key, value;
    };
    static constexpr size_t batch = 256; // a long section grows by its own steps
    ordered_map* map_ = nullptr;
    std::vector<entry> pending_;
};

// The value without its comment: the bytes before its last "#", if it has one.
std::string_view cut_comment(std::string_view value) {
    const char* const end = value.data() + value.size();
    const char* hash = static_cast<const char*>(std::memchr(value.data(), '#', value.size()));
    if (!hash) return value;
    while (const void* next = std::memchr(hash + 1, '#', size_t(end - hash - 1)))
        hash = static_cast<const char*>(next);
    return value.substr(0, size_t(hash - value.data()));
}

} // namespace

uint32_t decode_ini(byte_istream& in, zq_data& target) {
    if (in.fail()) return ZQDATA_E_INVALID_ARG;
    target.reset();
    if (in.remaining() == 0) return ZQDATA_OK;

    std::string spare; // a line with carriage returns inside it, without them
    section_writer section;
    uint32_t rc = ZQDATA_OK;
    while (in.remaining() != 0) {
        const std::string_view line = read_line(in, spare);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == line.npos || close == 1) {
                rc = ZQDATA_E_SYNTAX;
                break;
            }
            section.open(target, line.substr(1, close - 1));
            continue;
        }
        const void* eq = std::memchr(line.data(), '=', line.size());
        if (!eq) continue;
        const size_t at = size_t(static_cast<const char*>(eq) - line.data());
        if (at == 0 || !section.is_open()) {
            rc = ZQDATA_E_SYNTAX;
            break;
        }
        const bool in_place = line.data() != spare.data(); // else gone with the next line
        section.add(line.substr(0, at), cut_comment(line.substr(at + 1)), in_place);
    }
    section.flush(); // what was read before a failing line stays in the target
    return rc;
}

} // namespace zq::encoding
