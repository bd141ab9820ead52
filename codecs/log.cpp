// Log rendering: one line per node, indented by depth, and the UTF-8 to ANSI conversion.
#include "log.h"

#include <climits>
#include <string_view>

#include "base/errors.h"
#include "hex_base64.h"
#include "platform/platform.h"
#include "tree_walk.h"

namespace zq::encoding {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr size_t max_shown = 256; // longer strings show their size only

bool is_printable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool has_control_byte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

void write_spaces(byte_ostream& out, size_t n) {
    static constexpr std::string_view spaces = "                                                ";
    for (; n > spaces.size(); n -= spaces.size()) out.write(spaces);
    out.write(spaces.substr(0, n));
}

void write_string(byte_ostream& out, const zq_data& node) {
    const std::string& s = node.get_string();
    if (s.size() > max_shown) {
        out << "...[size=";
        out.write_uint(s.size());
        out << ']';
    } else if (node.has_flag(ZQDATA_LOG_KEEP_TEXT) || is_printable(s)) {
        out.write(s);
    } else if (node.subtype == subtype_wide) {
        std::string ansi;
        utf8_to_ansi(s.data(), s.size(), ansi);
        out.write(ansi);
    } else {
        out << "[hex]" << hex_encode(s);
    }
    out.write(crlf);
}

void write_int(byte_ostream& out, const zq_data& node) {
    const uint64_t n = node.get_int();
    if ((node.subtype == subtype_int32 || node.subtype == subtype_uint32) &&
        node.has_flag(ZQDATA_LOG_IPV4)) {
        for (int i = 0; i < 4; ++i) {
            if (i) out.put('.');
            out.write_uint((n >> (8 * i)) & 0xFF);
        }
    } else {
        out.write_uint(n);
    }
    out.write(crlf);
}

// A map key as it stands, or as "[hex]" text when it holds a control byte that could break
// the line or forge another one.
void write_key(byte_ostream& out, std::string_view key) {
    if (has_control_byte(key))
        out << "[hex]" << hex_encode(key);
    else
        out.write(key);
}

} // namespace

// ---- encoder ----

uint32_t encode_log(byte_ostream& out, const zq_data& v) {
    struct renderer {
        byte_ostream& out;
        // A node's line, or a container's header line.
        uint32_t node(const zq_data& n, size_t) {
            switch (n.type) {
            case ZQDATA_STR:
                write_string(out, n);
                break;
            case ZQDATA_INT:
                write_int(out, n);
                break;
            case ZQDATA_LIST:
                out << "list size(";
                out.write_uint(n.list().size());
                out << "):" << crlf;
                return ZQDATA_OK; // checked once its elements are done
            case ZQDATA_MAP:
                out << "map size(";
                out.write_uint(n.map().key_count());
                out << "):" << crlf;
                return ZQDATA_OK;
            default:
                return ZQDATA_E_SHAPE;
            }
            return out.good() ? ZQDATA_OK : ZQDATA_E_STREAM;
        }
        uint32_t element(uint32_t index, size_t depth) {
            write_spaces(out, 4 * depth);
            out.write_uint(index);
            out.put(':');
            return ZQDATA_OK;
        }
        uint32_t key(std::string_view k, uint32_t, size_t depth) {
            write_spaces(out, 4 * depth);
            write_key(out, k);
            out.put(':');
            return ZQDATA_OK;
        }
        uint32_t close(const zq_data&, size_t) { return out.good() ? ZQDATA_OK : ZQDATA_E_STREAM; }
    } r{out};
    return walk_tree(v, r);
}

// ---- text conversion ----

void utf8_to_ansi(const char* bytes, size_t length, std::string& out) {
    out.clear();
    // The converters count in int; longer input goes in pieces cut before a lead byte, small
    // enough that even three output bytes per input byte (U+FFFD for each) still fit.
    constexpr size_t max_piece = size_t(1) << 28;
    std::basic_string<WCHAR> wide;
    while (length) {
        size_t n = length;
        if (n > max_piece) {
            n = max_piece;
            for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80;
                 ++back)
                --n;
        }
        const int wide_len = MultiByteToWideChar(CP_UTF8, 0, bytes, int(n), nullptr, 0);
        if (wide_len > 0) {
            wide.resize(size_t(wide_len));
            MultiByteToWideChar(CP_UTF8, 0, bytes, int(n), wide.data(), wide_len);
            const int ansi_len =
                WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
            if (ansi_len > 0) {
                const size_t at = out.size();
                out.resize(at + size_t(ansi_len));
                WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_len, out.data() + at, ansi_len,
                                    nullptr, nullptr);
            }
        }
        bytes += n;
        length -= n;
    }
}

} // namespace zq::encoding
