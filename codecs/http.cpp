// HTTP message format: the encoder and decoder of a start line, header map and body.
#include "http.h"

#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "line_break.h"
#include "read_ahead.h"

namespace zq::encoding {

namespace {

constexpr std::string_view crlf = "\r\n";

// How a start-line field or header entry may be written.
enum class field_check { ok, unusable_type, line_break };

// Writes one start-line field of m: the default when it is missing or an empty STR, the bytes
// of a STR, the decimal of an INT where integers are allowed. Any other entry fails the stream.
field_check write_field(byte_ostream& out, const ordered_map& m, std::string_view name,
                        std::string_view fallback, bool int_allowed) {
    if (!out.good()) return field_check::ok;
    const ordered_map::handle* h = m.find(name);
    if (!h) {
        out.write(fallback);
        return field_check::ok;
    }
    const zq_data& f = **h;
    if (f.type == ZQDATA_STR) {
        const std::string& s = f.get_string();
        // A line break would end the start line early and smuggle in lines of its own.
        if (has_line_break(s)) return field_check::line_break;
        out.write(s.empty() ? fallback : std::string_view(s));
        return field_check::ok;
    }
    if (f.type == ZQDATA_INT && int_allowed) {
        out.write_uint(f.get_int());
        return field_check::ok;
    }
    out.setstate(stream_fail);
    return field_check::unusable_type;
}

struct line_fields {
    std::string_view f1, d1, f2, d2, f3, d3;
    bool int2; // the second field may be an INT
};

constexpr line_fields request_fields{"Method",       "GET",      "Request-URI", "/",
                                     "HTTP-Version", "HTTP/1.1", false};
constexpr line_fields status_fields{"HTTP-Version",  "HTTP/1.1", "Status-Code", "200",
                                    "Reason-Phrase", "OK",       true};

// The start line from a "Request-Line" or "Status-Line" entry.
uint32_t write_start_line(byte_ostream& out, const zq_data& line, const line_fields& lf) {
    if (line.type == ZQDATA_STR) {
        out.write(line.get_string()); // finished text: written as it stands
        return ZQDATA_OK;
    }
    if (line.type != ZQDATA_MAP) return ZQDATA_E_INVALID_ARG;
    const ordered_map& m = line.map();
    if (write_field(out, m, lf.f1, lf.d1, false) == field_check::line_break) {
        return ZQDATA_E_INVALID_ARG;
    }
    out.put(' ');
    if (write_field(out, m, lf.f2, lf.d2, lf.int2) == field_check::line_break) {
        return ZQDATA_E_INVALID_ARG;
    }
    out.put(' ');
    if (write_field(out, m, lf.f3, lf.d3, false) == field_check::line_break) {
        return ZQDATA_E_INVALID_ARG;
    }
    out.write(crlf);
    return out.fail() ? ZQDATA_E_INVALID_ARG : ZQDATA_OK;
}

// The header lines from a "Header" entry.
uint32_t write_header(byte_ostream& out, const zq_data& header) {
    if (header.type == ZQDATA_STR) {
        out.write(header.get_string()); // finished header lines
        return ZQDATA_OK;
    }
    if (header.type != ZQDATA_MAP) return ZQDATA_E_INVALID_ARG;
    const ordered_map& m = header.map();
    for (const ordered_map::entry& entry : m) {
        const std::string_view name = entry.key();
        const zq_data& e = *entry.value();
        if (has_line_break(name)) return ZQDATA_E_INVALID_ARG;
        if (e.type == ZQDATA_STR) {
            const std::string& s = e.get_string();
            if (has_line_break(s)) return ZQDATA_E_INVALID_ARG;
            if (!s.empty()) out << name << ": " << s << crlf;
        } else if (e.type == ZQDATA_INT) {
            out << name << ": ";
            out.write_uint(e.get_int());
            out.write(crlf);
        } else {
            out.setstate(stream_fail);
        }
        if (out.fail()) return ZQDATA_E_INVALID_ARG;
    }
    return ZQDATA_OK;
}

// A signed 32-bit decimal as the standard extraction reads it: white space skipped, an
// optional sign, digits up to the first other byte. No digits read as 0.
enum class length_kind { ok, negative, too_large };

length_kind read_content_length(std::string_view s, uint32_t& length) {
    size_t i = 0;
    while (i < s.size() && is_stream_space(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t v = 0;
    bool over = false;
    for (; i < s.size() && unsigned(s[i] - '0') < 10; ++i) {
        v = v * 10 + unsigned(s[i] - '0');
        if (v > 0x7FFFFFFFu) {
            over = true;
            v = 0x80000000u; // stays past the limit without overflowing
        }
    }
    length = 0;
    if (negative && (v != 0 || over)) return length_kind::negative;
    if (over) return length_kind::too_large;
    length = static_cast<uint32_t>(v);
    return length_kind::ok;
}

constexpr size_t max_line = 1023; // bytes of a head line before its line feed

// One head line without its line feed, in place. False when no byte is left or the line runs
// past max_line bytes.
bool read_line(byte_istream& in, std::string_view& line) {
    if (!in.good() || in.remaining() == 0) return false;
    const size_t avail = in.remaining();
    const size_t scan = avail < max_line + 1 ? avail : max_line + 1;
    const void* lf = std::memchr(in.current(), '\n', scan);
    if (lf) {
        const size_t n = size_t(static_cast<const char*>(lf) - in.current());
        line = in.take(n);
        in.get(); // the line feed
        return true;
    }
    if (avail > max_line) return false;
    line = in.take(avail); // the last line, ended by the end of the input
    return true;
}

} // namespace

// ---- encoder ----

uint32_t encode_http(byte_ostream& out, const zq_data& v) {
    if (v.type == ZQDATA_STR) {
        out.write(v.get_string());
    } else if (v.type != ZQDATA_MAP) {
        return ZQDATA_E_SHAPE;
    } else {
        const ordered_map& m = v.map();
        // What this message will write (its body and about a head's worth), asked for ahead.
        const ordered_map::handle* body = m.find("Body");
        prefetch_output(out, (body ? (*body)->get_string().size() : 0) + 1024);
        uint32_t rc = ZQDATA_OK;
        if (const ordered_map::handle* h = m.find("Request-Line")) {
            rc = write_start_line(out, **h, request_fields);
        } else if (const ordered_map::handle* s = m.find("Status-Line")) {
            rc = write_start_line(out, **s, status_fields);
        } else {
            out << "GET"
                << " / "
                << "HTTP/1.1" << crlf;
        }
        if (rc != ZQDATA_OK) return rc;
        if (const ordered_map::handle* h = m.find("Header")) {
            rc = write_header(out, **h);
            if (rc != ZQDATA_OK) return rc;
        }
        out.write(crlf);
        if (body && !v.has_flag(ZQDATA_HTTP_NO_BODY)) {
            if ((*body)->type != ZQDATA_STR) return ZQDATA_E_INVALID_ARG;
            out.write((*body)->get_string());
        }
    }
    return out.good() ? ZQDATA_OK : ZQDATA_E_STREAM;
}

// ---- decoder ----

uint32_t decode_http(byte_istream& in, zq_data& target) {
    target.reset();

    std::string_view line;
    if (!read_line(in, line)) return ZQDATA_E_STREAM;
    if (line.empty() || line.back() != '\r') return ZQDATA_E_SYNTAX;
    line.remove_suffix(1);
    const size_t sp1 = line.find(' ');
    if (sp1 == line.npos) return ZQDATA_E_SYNTAX;
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == line.npos) return ZQDATA_E_SYNTAX;
    const std::string_view p1 = line.substr(0, sp1);
    const std::string_view p2 = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view p3 = line.substr(sp2 + 1);
    if (p1 == "HTTP/1.1" || p1 == "HTTP/1.0") {
        zq_data& s = target.map_item("Status-Line");
        s.map_item("HTTP-Version").set_text(p1.data(), p1.size());
        s.map_item("Status-Code").set_text(p2.data(), p2.size());
        s.map_item("Reason-Phrase").set_text(p3.data(), p3.size());
    } else {
        zq_data& r = target.map_item("Request-Line");
        r.map_item("Method").set_text(p1.data(), p1.size());
        r.map_item("Request-URI").set_text(p2.data(), p2.size());
        r.map_item("HTTP-Version").set_text(p3.data(), p3.size());
    }

    uint32_t body_length = 0;
    length_kind body_kind = length_kind::ok;
    zq_data* header = nullptr;
    for (;;) {
        if (!read_line(in, line)) return ZQDATA_E_STREAM;
        if (line.empty() || line.back() != '\r') return ZQDATA_E_SYNTAX;
        line.remove_suffix(1);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == line.npos || colon + 1 == line.size()) return ZQDATA_E_SYNTAX;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (!header) header = &target.map_item("Header");
        header->map_item(name).set_text(value.data(), value.size());
        if (name == "Content-Length") body_kind = read_content_length(value, body_length);
    }

    if (target.has_flag(ZQDATA_HTTP_NO_BODY)) return ZQDATA_OK;
    // A negative length is no size at all: no body is read.
    if (body_kind == length_kind::negative) return ZQDATA_E_SYNTAX;
    if (body_kind == length_kind::ok && body_length == 0) return ZQDATA_OK;
    // The claim is never trusted for memory: only the bytes that are there are taken.
    const size_t avail = in.good() ? in.remaining() : 0;
    const bool short_body = body_kind == length_kind::too_large || avail < body_length;
    const size_t n = short_body ? avail : body_length;
    std::string& body = target.map_item("Body").as_string();
    if (n) body.assign(in.take(n));
    return short_body ? ZQDATA_E_SYNTAX : ZQDATA_OK;
}

} // namespace zq::encoding
