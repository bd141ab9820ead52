// The zqdata command without its main: names, the conversion, the command line, file I/O.
#include "zqdata_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/errors.h"

namespace zq::tools {

using namespace encoding;
namespace fs = std::filesystem;

namespace {

// ---- names ----

struct format_entry {
    const char* name;
    uint8_t number;
    const char* about;
};
constexpr format_entry format_table[] = {
    {"bin", ZQDATA_FORMAT_BIN, "binary: payloads only, depth first; needs --template"},
    {"xml", ZQDATA_FORMAT_XML, "XML document (indented; compact with --flag xml-trim)"},
    {"ben", ZQDATA_FORMAT_BEN, "bencoding (torrent files), keys in the order read"},
    {"json", ZQDATA_FORMAT_JSON, "JSON subset: no escapes, unsigned integers"},
    {"http", ZQDATA_FORMAT_HTTP, "HTTP message: start line, header map, body"},
    {"ini", ZQDATA_FORMAT_INI, "INI sections of key=value entries"},
    {"log", ZQDATA_FORMAT_LOG, "readable log rendering; output only"},
};

struct flag_entry {
    const char* name;
    uint32_t mask;
    const char* about;
};
constexpr flag_entry flag_table[] = {
    {"bin-no-struct-size", ZQDATA_BIN_NO_STRUCT_SIZE, "binary: no block size before the map"},
    {"bin-hex-string", ZQDATA_BIN_HEX_STRING, "binary: the string is hex text, written as bytes"},
    {"xml-trim", ZQDATA_XML_TRIM, "XML: compact document"},
    {"log-keep-text", ZQDATA_LOG_KEEP_TEXT, "log: show the string as text"},
    {"log-ipv4", ZQDATA_LOG_IPV4, "log: show a 32-bit integer as an IPv4 address"},
    {"http-no-body", ZQDATA_HTTP_NO_BODY, "HTTP: neither write nor read the body"},
};

// A decimal number, or hexadecimal after 0x, that fits in 32 bits.
bool parse_uint32(std::string_view text, uint32_t& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
        if (d < 0) return false;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > UINT32_MAX) return false;
    }
    out = uint32_t(v);
    return true;
}

bool is_space_only(std::string_view bytes) {
    for (char c : bytes)
        if (!is_stream_space(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool parse_format(std::string_view text, uint8_t& format) {
    uint32_t number;
    const bool numeric = parse_uint32(text, number);
    for (const format_entry& f : format_table) {
        if (text == f.name || (numeric && number == f.number)) {
            format = f.number;
            return true;
        }
    }
    return false;
}

std::string format_name(uint8_t format) {
    for (const format_entry& f : format_table)
        if (f.number == format) return f.name;
    return "format " + std::to_string(format);
}

bool parse_flag(std::string_view text, uint32_t& mask) {
    for (const flag_entry& f : flag_table) {
        if (text == f.name) {
            mask = f.mask;
            return true;
        }
    }
    return parse_uint32(text, mask);
}

// ---- conversion ----

convert_result convert(std::string_view input, const convert_options& opt, byte_ostream& out) {
    convert_result r;
    zq_data root;
    root.set_format(opt.from);
    zq_data shape; // the shape for binary output
    const bool shape_in = opt.has_shape && opt.from == ZQDATA_FORMAT_BIN;
    const bool shape_out = opt.has_shape && opt.to == ZQDATA_FORMAT_BIN;
    if ((shape_in && !parse_shape(opt.shape, root, r.shape_failure)) ||
        (shape_out && !parse_shape(opt.shape, shape, r.shape_failure))) {
        r.outcome = convert_result::bad_shape;
        return r;
    }
    root.set_flag(opt.in_flags, true);

    byte_istream in(input);
    r.code = root.decode(in);
    if (r.code != ZQDATA_OK) {
        r.outcome = convert_result::decode_failed;
        // The XML reader rewinds its stream on failure; every other decoder stops where it
        // found the fault.
        r.offset_known = opt.from != ZQDATA_FORMAT_XML;
        r.offset = in.tell();
        return r;
    }
    if (shape_in) {
        // A second decoding into a marked template tells the lists it did not reach.
        zq_data marked;
        marked.set_format(opt.from);
        parse_shape(opt.shape, marked, r.shape_failure, true);
        marked.set_flag(opt.in_flags, true);
        byte_istream again(input);
        if (marked.decode(again) == ZQDATA_OK) empty_unread_lists(root, marked);
    }
    // An INI file without a section (empty, or comments only) decodes to nothing, which no
    // encoder takes: it is a file of no sections.
    if (opt.from == ZQDATA_FORMAT_INI && root.type == ZQDATA_NONE) root.as_map();
    const std::string_view rest = input.substr(in.tell());
    if (!is_space_only(rest)) {
        r.offset = in.tell();
        r.offset_known = true;
        r.unread = rest.size();
        if (opt.strict) {
            r.outcome = convert_result::trailing_bytes;
            return r;
        }
    }

    zq_data fitted;
    if (shape_out) {
        fitted.set_format(ZQDATA_FORMAT_BIN);
        if (!fit_to_shape(root, shape, fitted, r.fit)) {
            r.outcome = convert_result::encode_failed;
            r.code = r.fit.code;
            return r;
        }
    } else {
        root.set_format(opt.to);
    }
    zq_data& result = shape_out ? fitted : root;
    result.set_flag(opt.out_flags, true);
    if (opt.to == ZQDATA_FORMAT_HTTP && !fits_http(result, r.fit)) {
        r.outcome = convert_result::encode_failed;
        r.code = r.fit.code;
        return r;
    }
    r.code = result.encode(out);
    if (r.code != ZQDATA_OK) r.outcome = convert_result::encode_failed;
    // The JSON encoder does not say where it met a double quote; the command does.
    if (r.code == ZQDATA_E_UNEXPECTED_CONTENT && opt.to == ZQDATA_FORMAT_JSON)
        find_json_quote(result, r.fit);
    return r;
}

std::string describe(const convert_result& r, const convert_options& opt) {
    const std::string from = format_name(opt.from);
    auto unread = [&] {
        return std::to_string(r.unread) + " bytes after the " + from +
               " value were not read, from byte offset " + std::to_string(r.offset);
    };
    auto code = [&] { return std::to_string(r.code) + " " + error_message(r.code); };
    switch (r.outcome) {
    case convert_result::converted:
        return r.unread ? "zqdata: warning: " + unread() + "\n" : std::string();
    case convert_result::bad_shape:
        return describe_shape_error(opt.shape, r.shape_failure);
    case convert_result::decode_failed:
        return "zqdata: cannot decode " + from + ": " + code() +
               (r.offset_known ? " (at byte offset " + std::to_string(r.offset) + ")" : "") + "\n";
    case convert_result::trailing_bytes:
        return "zqdata: cannot decode " + from + ": " + unread() + " (--strict)\n";
    case convert_result::encode_failed:
        return "zqdata: cannot encode " + format_name(opt.to) + ": " + code() +
               (r.fit.path.empty() ? "" : " (at " + r.fit.path + ": " + r.fit.message + ")") + "\n";
    }
    return std::string();
}

std::string describe_shape_error(std::string_view text, const shape_error& err) {
    const size_t offset = err.offset < text.size() ? err.offset : text.size();
    size_t line_start = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line_end = text.find('\n', offset);
    if (line_end == std::string::npos) line_end = text.size();
    size_t line_number = 1;
    for (size_t i = 0; i < line_start; ++i)
        if (text[i] == '\n') ++line_number;
    // A long line is shown from 40 bytes before the character to 40 after it.
    const size_t from = offset - line_start > 40 ? offset - 40 : line_start;
    const size_t to = line_end - offset > 40 ? offset + 40 : line_end;
    std::string shown = from > line_start ? "..." : "";
    std::string caret(shown.size(), ' ');
    // Control bytes are shown as "?", so that a binary file given as @FILE cannot drive the
    // terminal; the caret skips the continuation bytes of UTF-8 characters.
    for (size_t i = from; i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : char(c);
        if (i < offset && (c & 0xc0) != 0x80) caret += c == '\t' ? '\t' : ' ';
    }
    if (to < line_end) shown += "...";
    return "zqdata: bad --template at line " + std::to_string(line_number) + ", column " +
           std::to_string(offset - line_start + 1) + ": " + err.message + "\n  " + shown + "\n  " +
           caret + "^\n";
}

// ---- command line ----

std::string usage_text() {
    return "usage: zqdata convert --from FMT --to FMT [--in-flag NAME]... [--flag NAME]...\n"
           "                      [--template SHAPE] [--strict] [INPUT [OUTPUT]]\n"
           "       zqdata formats\n"
           "       zqdata --help | --version\n";
}

std::string help_text() {
    return usage_text() + R"(
Converts INPUT from one format to another and writes OUTPUT. INPUT and OUTPUT are files;
absent or "-" means standard input and output. OUTPUT is written only when the conversion
succeeds, through a temporary file beside it that is renamed over it at the end (through
a link, the file it names; a device or pipe is written in place).

  --from FMT, --to FMT  bin, xml, ben, json, http, ini or log (output only), or the number
  --in-flag NAME        set a codec flag on the value before decoding (http-no-body)
  --flag NAME           set a codec flag on the root after the switch to the output format
                        (xml-trim, log-keep-text, log-ipv4, bin-no-struct-size,
                        bin-hex-string, http-no-body); a flag may be given by number
  --template SHAPE      the shape of a binary record, for --from bin and --to bin; SHAPE is
                        the text itself or @FILE
  --strict              fail when bytes other than white space follow the decoded value
                        (otherwise a warning names their offset and count)

SHAPE states every node of the record (white space between tokens is ignored):
  u8 i8 u16 i16 u32 i32 u64 i64   an integer of that width and signedness
  str                             a string (32-bit length, then the bytes)
  hex                             a string held as hex text, written as bytes
  [SHAPE]                         a list whose items have that shape
  {KEY:SHAPE, ...}                a map with its keys in that order and its block size
  flat{KEY:SHAPE, ...}            the same map without the block size
  A KEY is a run of letters, digits, "_", "-" and ".", or a double-quoted text in which a
  backslash escapes the next byte. Example: {id:u32, name:str, tags:[u8], raw:flat{a:u16, b:hex}}
With --to bin the tree is written in the shape; a tree that does not fit it fails with
25000001 and names the node, such as .raw.a. Without --template, --to bin writes the tree as
it is (every integer decoded from text is 64-bit). With --to http, a part that a message
has no place for fails the same way instead of being left out.

Exit status: 0 on success; 1 when the conversion fails (a codec error, named with its code
and meaning, a file that cannot be read or written, or --strict); 2 for a usage error.
"zqdata formats" lists the formats, flags and error codes.
)";
}

std::string formats_text() {
    std::string s = "Formats (--from, --to: name or number):\n";
    char line[160];
    for (const format_entry& f : format_table) {
        std::snprintf(line, sizeof line, "  %-5s %3u  %s\n", f.name, unsigned(f.number), f.about);
        s += line;
    }
    s += "\nFlags (--in-flag, --flag: name or number):\n";
    for (const flag_entry& f : flag_table) {
        std::snprintf(line, sizeof line, "  %-18s 0x%08X  %s\n", f.name, unsigned(f.mask), f.about);
        s += line;
    }
    s += "\nError codes:\n";
    for (uint32_t code : error_codes) {
        std::snprintf(line, sizeof line, "  %8u  %s\n", unsigned(code), error_message(code));
        s += line;
    }
    return s;
}

bool parse_command_line(const std::vector<std::string>& args, command& cmd, std::string& error) {
    cmd = command();
    if (args.empty()) {
        error = "zqdata: no command given\n";
        return false;
    }
    const std::string& verb = args[0];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        cmd.kind = command::help;
        return true;
    }
    if (verb == "--version") {
        cmd.kind = command::version;
        return true;
    }
    if (verb == "formats") {
        cmd.kind = command::formats;
        if (args.size() > 1) {
            error = "zqdata: formats takes no arguments\n";
            return false;
        }
        return true;
    }
    if (verb != "convert") {
        error = "zqdata: unknown command '" + verb + "'\n";
        return false;
    }
    cmd.kind = command::convert;
    convert_options& opt = cmd.options;
    bool have_from = false, have_to = false, options_done = false;
    std::string shape_arg;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (options_done || arg == "-" || arg.compare(0, 2, "--") != 0) {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help") {
            cmd.kind = command::help;
            return true;
        }
        if (arg == "--strict") {
            opt.strict = true;
            continue;
        }
        std::string value;
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg == "--from" || arg == "--to" || arg == "--in-flag" || arg == "--flag" ||
                   arg == "--template") {
            if (i + 1 == args.size()) {
                error = "zqdata: " + arg + " needs a value\n";
                return false;
            }
            value = args[++i];
        }
        if (arg == "--from" || arg == "--to") {
            uint8_t format;
            if (!parse_format(value, format)) {
                error = "zqdata: unknown format '" + value + "' (see zqdata formats)\n";
                return false;
            }
            bool& have = arg == "--from" ? have_from : have_to;
            if (have) {
                error = "zqdata: " + arg + " given twice\n";
                return false;
            }
            have = true;
            (arg == "--from" ? opt.from : opt.to) = format;
        } else if (arg == "--in-flag" || arg == "--flag") {
            uint32_t mask;
            if (!parse_flag(value, mask)) {
                error = "zqdata: unknown flag '" + value + "' (see zqdata formats)\n";
                return false;
            }
            (arg == "--in-flag" ? opt.in_flags : opt.out_flags) |= mask;
        } else if (arg == "--template") {
            if (opt.has_shape) {
                error = "zqdata: --template given twice\n";
                return false;
            }
            opt.has_shape = true;
            shape_arg = value;
        } else {
            error = "zqdata: unknown option '" + args[i] + "'\n";
            return false;
        }
    }
    if (!have_from || !have_to) {
        error = "zqdata: convert needs --from and --to\n";
        return false;
    }
    if (opt.from == ZQDATA_FORMAT_LOG) {
        error = "zqdata: log is an output format only\n";
        return false;
    }
    if (files.size() > 2) {
        error = "zqdata: too many files: '" + files[2] + "'\n";
        return false;
    }
    if (!files.empty()) cmd.input = files[0];
    if (files.size() > 1) cmd.output = files[1];
    if (opt.from == ZQDATA_FORMAT_BIN && !opt.has_shape) {
        error = "zqdata: --from bin needs --template SHAPE\n";
        return false;
    }
    if (opt.has_shape && opt.from != ZQDATA_FORMAT_BIN && opt.to != ZQDATA_FORMAT_BIN) {
        error = "zqdata: --template is for --from bin or --to bin\n";
        return false;
    }
    if (opt.has_shape) {
        if (!shape_arg.empty() && shape_arg[0] == '@') {
            std::string why;
            if (!read_input(shape_arg.substr(1), opt.shape, why)) {
                error = "zqdata: cannot read the --template file: " + why + "\n";
                return false;
            }
        } else {
            opt.shape = shape_arg;
        }
        zq_data check;
        shape_error err;
        if (!parse_shape(opt.shape, check, err)) {
            error = describe_shape_error(opt.shape, err);
            return false;
        }
    }
    return true;
}

// ---- files ----

namespace {

constexpr size_t block_size = size_t(1) << 20;

#ifdef _WIN32
// The C runtime's descriptors, in binary mode.
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int create_flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int overwrite_flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;
constexpr int create_mode = _S_IREAD | _S_IWRITE;
int read_some(int fd, char* p, size_t n) {
    return ::_read(fd, p, unsigned(std::min(n, block_size * 8)));
}
int write_some(int fd, const char* p, size_t n) {
    return ::_write(fd, p, unsigned(std::min(n, block_size * 8)));
}
int open_file(const char* path, int flags, int mode = 0) { return ::_open(path, flags, mode); }
int close_file(int fd) { return ::_close(fd); }
int process_id() { return ::_getpid(); }
bool may_write(const char* path) { return ::_access(path, 2) == 0; }
void keep_owner(const char*, const char*) {}
#else
constexpr int read_flags = O_RDONLY | O_CLOEXEC;
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int overwrite_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int create_mode = 0666; // less the umask, as for any new file
ssize_t read_some(int fd, char* p, size_t n) { return ::read(fd, p, std::min(n, block_size * 8)); }
ssize_t write_some(int fd, const char* p, size_t n) {
    return ::write(fd, p, std::min(n, block_size * 8));
}
int open_file(const char* path, int flags, int mode = 0) { return ::open(path, flags, mode); }
int close_file(int fd) { return ::close(fd); }
int process_id() { return int(::getpid()); }
bool may_write(const char* path) { return ::access(path, W_OK) == 0; }
// The owner and group of the file at from, given to the file at to where the user may.
void keep_owner(const char* from, const char* to) {
    struct stat st;
    if (::stat(from, &st) == 0 && ::chown(to, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; the new file then stays the user's own.
    }
}
#endif

std::string errno_text(const std::string& path) { return path + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto w = write_some(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(w));
    }
    return true;
}

} // namespace

bool read_input(const std::string& path, std::string& bytes, std::string& error) {
    const bool is_stdin = path == "-";
    std::error_code ec;
    if (!is_stdin && fs::is_directory(path, ec)) {
        errno = EISDIR;
        error = errno_text(path);
        return false;
    }
#ifdef _WIN32
    if (is_stdin) ::_setmode(0, _O_BINARY);
#endif
    const int fd = is_stdin ? 0 : open_file(path.c_str(), read_flags);
    if (fd < 0) {
        error = errno_text(path);
        return false;
    }
    // A regular file is read at its size, with one byte to spare for the read that finds its
    // end; other inputs grow by large blocks.
    const uintmax_t size = is_stdin ? 0 : fs::file_size(path, ec);
    bytes.resize(!ec && size > 0 && size < SIZE_MAX ? size_t(size) + 1 : block_size);
    size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == bytes.size()) bytes.resize(used + std::max(block_size, used / 2));
        const auto n = read_some(fd, &bytes[used], bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno_text(path);
            ok = false;
            break;
        }
        if (n == 0) break;
        used += size_t(n);
    }
    bytes.resize(used);
    if (!is_stdin) close_file(fd);
    return ok;
}

bool write_output(const std::string& path, std::string_view bytes, std::string& error) {
    if (path == "-") {
#ifdef _WIN32
        std::fflush(stdout);
        ::_setmode(1, _O_BINARY);
#endif
        if (write_all(1, bytes)) return true;
        error = errno_text("standard output");
        return false;
    }
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    const fs::file_status target = fs::status(path, ec);
    if (fs::is_directory(target)) {
        errno = EISDIR;
        error = errno_text(path);
        return false;
    }
    // A device, a pipe or a link to nowhere is written in place: renaming a new file over
    // it would replace it (as root, even /dev/null) instead of writing to it.
    if (fs::exists(target) ? !fs::is_regular_file(target) : fs::is_symlink(link)) {
        const int fd = open_file(path.c_str(), overwrite_flags, create_mode);
        bool ok = fd >= 0 && write_all(fd, bytes);
        if (!ok) error = errno_text(path);
        if (fd >= 0 && close_file(fd) != 0 && ok) {
            error = errno_text(path);
            ok = false;
        }
        return ok;
    }
    // A file the user may not write is refused, as a shell's redirection would refuse it;
    // the rename alone would replace it.
    if (fs::exists(target) && !may_write(path.c_str())) {
        error = errno_text(path);
        return false;
    }
    // A link to a file: the file it names is replaced, and the link stays.
    ec.clear();
    const std::string file = fs::is_symlink(link) ? fs::canonical(path, ec).string() : path;
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    // The temporary lies in the file's folder, so that the rename stays on one file system.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = file + ".zqdata-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        fd = open_file(temp.c_str(), create_flags, create_mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errno_text(path);
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (!ok) error = errno_text(path);
    if (close_file(fd) != 0 && ok) {
        error = errno_text(path);
        ok = false;
    }
    // An existing OUTPUT keeps its owner and permissions.
    if (ok && fs::exists(target)) {
        keep_owner(file.c_str(), temp.c_str());
        fs::permissions(temp, target.permissions(), ec);
    }
    if (ok) {
        fs::rename(temp, file, ec);
        if (ec) {
            error = path + ": " + ec.message();
            ok = false;
        }
    }
    if (!ok) fs::remove(temp, ec);
    return ok;
}

} // namespace zq::tools
