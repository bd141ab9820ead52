// The codec frame: format and flag rules, dispatch by format, and the buffer entry points.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "ben.h"
#include "bin.h"
#include "http.h"
#include "ini.h"
#include "json.h"
#include "log.h"
#include "value/zq_data.h"
#include "xml.h"

namespace zq::encoding {

namespace {

// True when the n bytes at from touch the storage of a string anywhere in the tree of v (its
// terminating zero included): a host may hand back a value's own bytes, and decoding
// replaces or resizes those strings while it reads. The walk keeps its own stack.
bool touches_own_strings(const zq_data& v, const char* from, size_t n) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(from);
    const uintptr_t hi = lo + n;
    std::vector<const zq_data*> pending{&v};
    while (!pending.empty()) {
        const zq_data* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case ZQDATA_STR: {
            const std::string& s = node->get_string();
            const uintptr_t begin = reinterpret_cast<uintptr_t>(s.data());
            if (lo < begin + s.size() + 1 && begin < hi) return true;
            break;
        }
        case ZQDATA_LIST:
            if (const zq_data* proto = node->list().item_type.made_handle().get())
                pending.push_back(proto);
            for (const auto& element : node->list()) pending.push_back(element.get());
            break;
        case ZQDATA_MAP:
            for (const auto& entry : node->map()) pending.push_back(entry.value().get());
            break;
        case ZQDATA_NONE:
        case ZQDATA_INT:
            break;
        }
    }
    return false;
}

} // namespace

bool zq_data::set_format(uint8_t new_format) {
    if (new_format > ZQDATA_FORMAT_INI && new_format != ZQDATA_FORMAT_LOG) return false;
    if (new_format != format) {
        flags = 0;
        format = new_format;
    }
    return true;
}

uint32_t zq_data::encode(byte_ostream& out) const {
    switch (format) {
    case ZQDATA_FORMAT_BIN:
        return encode_bin(out, *this);
    case ZQDATA_FORMAT_XML:
        return encode_xml(out, *this, has_flag(ZQDATA_XML_TRIM));
    case ZQDATA_FORMAT_BEN:
        return encode_ben(out, *this);
    case ZQDATA_FORMAT_JSON:
        return encode_json(out, *this);
    case ZQDATA_FORMAT_HTTP:
        return encode_http(out, *this);
    case ZQDATA_FORMAT_INI:
        return encode_ini(out, *this);
    case ZQDATA_FORMAT_LOG:
        return encode_log(out, *this);
    default:
        return ZQDATA_E_INVALID_ARG;
    }
}

uint32_t zq_data::decode(byte_istream& in) {
    switch (format) {
    case ZQDATA_FORMAT_BIN:
        return decode_bin(in, *this);
    case ZQDATA_FORMAT_XML:
        return decode_xml(in, *this);
    case ZQDATA_FORMAT_BEN:
        return decode_ben(in, *this);
    case ZQDATA_FORMAT_JSON:
        return decode_json(in, *this);
    case ZQDATA_FORMAT_HTTP:
        return decode_http(in, *this);
    case ZQDATA_FORMAT_INI:
        return decode_ini(in, *this);
    default:
        return ZQDATA_E_INVALID_ARG;
    }
}

uint32_t zq_data::encode_to_buffer(void* dst, uint32_t& length) const {
    byte_ostream out;
    uint32_t rc = encode(out);
    if (rc != ZQDATA_OK) return rc;
    const uint32_t capacity = dst ? length : 0; // a missing buffer holds nothing
    length = static_cast<uint32_t>(out.size());
    if (capacity < out.size()) return ZQDATA_E_BUFFER_TOO_SMALL;
    if (out.size()) std::memcpy(dst, out.data(), out.size());
    return ZQDATA_OK;
}

uint32_t zq_data::decode_from_buffer(const void* src, uint32_t& length) {
    const char* bytes = src ? static_cast<const char*>(src) : ""; // a missing buffer is empty
    const size_t n = !src ? 0 : length ? length : std::strlen(bytes);
    std::string copy;
    if (n && format <= ZQDATA_FORMAT_INI && touches_own_strings(*this, bytes, n)) {
        copy.assign(bytes, n);
        bytes = copy.data();
    }
    byte_istream in(bytes, n);
    uint32_t rc = decode(in);
    length = rc == ZQDATA_OK ? static_cast<uint32_t>(in.tell()) : 0;
    return rc;
}

} // namespace zq::encoding
