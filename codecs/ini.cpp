// INI sections format: the encoder and decoder of [section] and key=value lines.
#include "ini.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "line_break.h"

// The line scan takes sixteen bytes at a time where SSE2 and the GNU bit-scan builtins are
// there, a byte at a time elsewhere.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define ZQ_INI_SCAN_SSE2 1
#endif

namespace zq::encoding {

namespace {

constexpr std::string_view crlf = "\r\n";

// A name or value with a line break would start lines, entries or sections of its own: the
// checks below refuse it.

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

// What one pass over a line finds: its length up to the line feed (or the end of the
// input), and the offsets of its first carriage return, first "=", first "]" and last "#"
// (npos where there is none).
struct line_marks {
    static constexpr size_t npos = std::string_view::npos;
    size_t length = 0;
    bool ends_in_feed = false;
    size_t first_cr = npos, first_eq = npos, first_close = npos, last_hash = npos;

    // Takes in the byte at offset i.
    bool scalar_step(char c, size_t i) {
        switch (c) {
        case '\n':
            length = i;
            ends_in_feed = true;
            return true;
        case '\r':
            if (first_cr == npos) first_cr = i;
            break;
        case '=':
            if (first_eq == npos) first_eq = i;
            break;
        case ']':
            if (first_close == npos) first_close = i;
            break;
        case '#':
            last_hash = i;
            break;
        default:
            break;
        }
        return false;
    }
};

line_marks scan_line(const char* p, size_t avail) {
    line_marks m;
    size_t i = 0;
#ifdef ZQ_INI_SCAN_SSE2
    // Sixteen bytes at a time: a mask of each byte looked for, cut at the line feed.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eq = _mm_set1_epi8('='),
                  close = _mm_set1_epi8(']'), hash = _mm_set1_epi8('#');
    for (; avail - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned at_lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const unsigned before = at_lf ? (at_lf & (0u - at_lf)) - 1 : 0xFFFFu;
        const unsigned at_cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) & before;
        const unsigned at_eq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq))) & before;
        const unsigned at_close = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, close))) & before;
        const unsigned at_hash = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, hash))) & before;
        if (at_cr && m.first_cr == m.npos) m.first_cr = i + size_t(__builtin_ctz(at_cr));
        if (at_eq && m.first_eq == m.npos) m.first_eq = i + size_t(__builtin_ctz(at_eq));
        if (at_close && m.first_close == m.npos)
            m.first_close = i + size_t(__builtin_ctz(at_close));
        if (at_hash) m.last_hash = i + size_t(31 - __builtin_clz(at_hash));
        if (at_lf) {
            m.length = i + size_t(__builtin_ctz(at_lf));
            m.ends_in_feed = true;
            return m;
        }
    }
#endif
    for (; i < avail; ++i)
        if (m.scalar_step(p[i], i)) return m;
    m.length = avail;
    return m;
}

// The next line, its line feed consumed and every carriage return dropped, with its marks:
// the caller's bytes in place when a carriage return can only end the line, else gathered
// into spare (reused).
std::string_view read_line(byte_istream& in, std::string& spare, line_marks& m) {
    const char* p = in.current();
    m = scan_line(p, in.remaining());
    in.take(m.length + (m.ends_in_feed ? 1 : 0));
    if (m.first_cr == m.npos) return {p, m.length};
    if (m.first_cr + 1 == m.length) return {p, m.length - 1};
    spare.clear();
    for (size_t i = 0; i < m.length; ++i)
        if (p[i] != '\r') spare += p[i];
    m = scan_line(spare.data(), spare.size());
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
        for (const entry& e : pending_)
            map_->get_or_create(e.key).set_text(e.value.data(), e.value.size());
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

} // namespace

uint32_t decode_ini(byte_istream& in, zq_data& target) {
    if (in.fail()) return ZQDATA_E_INVALID_ARG;
    target.reset();
    if (in.remaining() == 0) return ZQDATA_OK;

    std::string spare; // a line with carriage returns inside it, without them
    section_writer section;
    line_marks marks;
    uint32_t rc = ZQDATA_OK;
    while (in.remaining() != 0) {
        const std::string_view line = read_line(in, spare, marks);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = marks.first_close;
            if (close == marks.npos || close == 1) {
                rc = ZQDATA_E_SYNTAX;
                break;
            }
            section.open(target, line.substr(1, close - 1));
            continue;
        }
        const size_t eq = marks.first_eq;
        if (eq == marks.npos) continue;
        if (eq == 0 || !section.is_open()) {
            rc = ZQDATA_E_SYNTAX;
            break;
        }
        // The value is cut before its last "#", the line's last if it lies past the "=".
        const size_t end =
            marks.last_hash != marks.npos && marks.last_hash > eq ? marks.last_hash : line.size();
        const bool in_place = line.data() != spare.data(); // else gone with the next line
        section.add(line.substr(0, eq), line.substr(eq + 1, end - eq - 1), in_place);
    }
    section.flush(); // what was read before a failing line stays in the target
    return rc;
}

} // namespace zq::encoding
