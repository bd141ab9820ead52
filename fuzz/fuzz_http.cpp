// Fuzz target of the HTTP decoder: decode, write the message again and read it back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codecs/http.h"
#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What the encoder makes of a decoded message: empty start-line fields take their defaults
// and empty header values are left out.
void normalize(zq_data& v) {
    struct field {
        const char* part;
        const char* name;
        const char* fallback;
    };
    static const field fields[] = {{"Request-Line", "Method", "GET"},
                                   {"Request-Line", "Request-URI", "/"},
                                   {"Request-Line", "HTTP-Version", "HTTP/1.1"},
                                   {"Status-Line", "HTTP-Version", "HTTP/1.1"},
                                   {"Status-Line", "Status-Code", "200"},
                                   {"Status-Line", "Reason-Phrase", "OK"}};
    for (const field& f : fields) {
        if (!v.has_key(f.part)) continue;
        zq_data& x = v.map_item(f.part).map_item(f.name);
        if (x.get_string().empty()) x.set_text(f.fallback);
    }
    if (!v.has_key("Header")) return;
    ordered_map& h = v.map_item("Header").as_map();
    std::vector<std::string> empty;
    for (const auto& e : h)
        if (e.value()->get_string().empty()) empty.emplace_back(e.key());
    for (const std::string& key : empty) h.erase(key);
    if (h.key_count() == 0) v.as_map().erase("Header");
}

bool has_long_line(std::string_view text) {
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        size_t end = lf == text.npos ? text.size() : lf;
        if (end - start > 1023) return true;
        if (lf == text.npos) return false;
        start = lf + 1;
    }
}

bool is_decode_code(uint32_t rc) {
    return rc == ZQDATA_OK || rc == ZQDATA_E_STREAM || rc == ZQDATA_E_SYNTAX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq_data v;
    byte_istream in(data, size);
    const uint32_t rc = decode_http(in, v);
    check(is_decode_code(rc));
    check(in.tell() <= size);

    zq_data head;
    head.set_flag(ZQDATA_HTTP_NO_BODY, true);
    byte_istream head_in(data, size);
    const uint32_t head_rc = decode_http(head_in, head);
    check(is_decode_code(head_rc));
    if (rc != ZQDATA_OK) return 0;
    check(head_rc == ZQDATA_OK && head_in.tell() <= in.tell() && !head.has_key("Body"));

    byte_ostream out;
    const uint32_t erc = encode_http(out, v);
    // Only a line break inside a field, name or value stops a decoded message being written.
    check(erc == ZQDATA_OK || erc == ZQDATA_E_INVALID_ARG);
    if (erc != ZQDATA_OK) return 0;

    zq_data back;
    byte_istream again(out.data(), out.size());
    const uint32_t brc = decode_http(again, back);
    if (brc == ZQDATA_E_STREAM && has_long_line(out.view())) return 0; // defaults made it longer
    check(brc == ZQDATA_OK && again.tell() == out.size());
    normalize(v);
    check(back.is_equal(v));
    byte_ostream twice;
    check(encode_http(twice, back) == ZQDATA_OK);
    check(twice.view() == out.view());
    return 0;
}
