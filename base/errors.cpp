// English meanings of the error codes.
#include "errors.h"

namespace zq::encoding {

const char* error_message(uint32_t code) {
    switch (static_cast<zq_error>(code)) {
    case ZQDATA_OK:
        return "success";
    case ZQDATA_E_INVALID_ARG:
        return "invalid argument or unusable state";
    case ZQDATA_E_BUFFER_TOO_SMALL:
        return "the buffer is smaller than the encoding";
    case ZQDATA_E_UNEXPECTED_CONTENT:
        return "unexpected content";
    case ZQDATA_E_ARRAY_CREATE:
        return "the byte array for the encoding cannot be created";
    case ZQDATA_E_SHAPE:
        return "a value of a type or shape the format cannot take";
    case ZQDATA_E_BIN_EMPTY_MAP:
        return "binary: a map without entries or an empty map block";
    case ZQDATA_E_MISSING_ENTRY:
        return "a key of the key order has no entry in the map";
    case ZQDATA_E_BIN_TOO_LONG:
        return "binary: a length, count or block size above 65535";
    case ZQDATA_E_STREAM:
        return "stream failure: the output failed, the input ended early or a number is unreadable";
    case ZQDATA_E_BIN_NO_BYTE:
        return "binary: no byte where a field, length or count starts";
    case ZQDATA_E_BIN_LIST_ELEMENT:
        return "binary: a list element failed";
    case ZQDATA_E_XML_SYNTAX:
        return "XML: the document is not well-formed or ends before the root element closes";
    case ZQDATA_E_XML_ENCODING:
        return "XML: the declaration names an encoding other than utf-8";
    case ZQDATA_E_XML_ITEM_NOT_MAP:
        return "XML: an item element with a key inside a value that is not a map";
    case ZQDATA_E_XML_ITEM_NO_KEY:
        return "XML: an item element without a key";
    case ZQDATA_E_XML_ELEMENT:
        return "XML: an element that is neither zq_data nor item";
    case ZQDATA_E_BEN_SYNTAX:
        return "bencoding: syntax error";
    case ZQDATA_E_BIN_HEX:
        return "binary: a hex-string value that is not hexadecimal";
    case ZQDATA_E_SYNTAX:
        return "text syntax error";
    }
    return "unknown error code";
}

} // namespace zq::encoding
