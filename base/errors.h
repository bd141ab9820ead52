// The error codes of every codec and of the automation layer, with their English meanings.
#pragma once

#include <cstdint>

namespace zq::encoding {

enum zq_error : uint32_t {
    ZQDATA_OK = 0,
    // No codec for the direction, a stream already failed at the start, an HTTP part of an
    // unusable type, or an argument refused by an automation member. e.g. decode in format 255
    ZQDATA_E_INVALID_ARG = 20100001,
    // The caller's buffer is smaller than the encoding; the needed size comes back.
    ZQDATA_E_BUFFER_TOO_SMALL = 20100006,
    // Unexpected content, e.g. JSON {"a":1 x} or a quote inside a JSON key
    ZQDATA_E_UNEXPECTED_CONTENT = 20100007,
    // The byte array for an encoding cannot be created.
    ZQDATA_E_ARRAY_CREATE = 20100008,
    // A node of a type or shape the format cannot take, e.g. encoding a NONE value
    ZQDATA_E_SHAPE = 25000001,
    // Binary: a map with no entries, a map block of length 0, or no field in a map
    ZQDATA_E_BIN_EMPTY_MAP = 25000002,
    // A key of the key order without an entry in the map. Kept in the table; maps hold each
    // key once beside its value, so no encoder meets it any more.
    ZQDATA_E_MISSING_ENTRY = 25000003,
    // Binary decoding: a length, count or block size above 65535, e.g. FF FF 01 00
    ZQDATA_E_BIN_TOO_LONG = 25000004,
    // Stream failure: output failed, input ended early or a number cannot be extracted,
    // e.g. bencoding "4:ab"
    ZQDATA_E_STREAM = 25000005,
    // Binary decoding: no byte at all where a field, length or count starts.
    ZQDATA_E_BIN_NO_BYTE = 25000006,
    // Binary decoding: a list element failed.
    ZQDATA_E_BIN_LIST_ELEMENT = 25000007,
    // XML: not well-formed, or the input ends before the root closes, e.g. "<zq_data"
    ZQDATA_E_XML_SYNTAX = 25000008,
    // XML: the declaration names an encoding other than utf-8, e.g. encoding="latin1"
    ZQDATA_E_XML_ENCODING = 25000009,
    // XML: an item element with a key while the open value is not a map.
    ZQDATA_E_XML_ITEM_NOT_MAP = 25000010,
    // XML: an item element without a key.
    ZQDATA_E_XML_ITEM_NO_KEY = 25000011,
    // XML: an element named neither zq_data nor item, e.g. <foo/>
    ZQDATA_E_XML_ELEMENT = 25000012,
    // Bencoding: a syntax error, e.g. "x" or "i5x"
    ZQDATA_E_BEN_SYNTAX = 25000017,
    // Binary encoding: a hex-string value whose text is not hexadecimal, e.g. "0g"
    ZQDATA_E_BIN_HEX = 25000020,
    // Text syntax error in JSON, an HTTP line or an INI line, e.g. JSON "-1" or INI "[]"
    ZQDATA_E_SYNTAX = 25000021,
};

// Every code above, ascending: the table a listing walks (error_message gives each meaning).
inline constexpr zq_error error_codes[] = {
    ZQDATA_OK,
    ZQDATA_E_INVALID_ARG,
    ZQDATA_E_BUFFER_TOO_SMALL,
    ZQDATA_E_UNEXPECTED_CONTENT,
    ZQDATA_E_ARRAY_CREATE,
    ZQDATA_E_SHAPE,
    ZQDATA_E_BIN_EMPTY_MAP,
    ZQDATA_E_MISSING_ENTRY,
    ZQDATA_E_BIN_TOO_LONG,
    ZQDATA_E_STREAM,
    ZQDATA_E_BIN_NO_BYTE,
    ZQDATA_E_BIN_LIST_ELEMENT,
    ZQDATA_E_XML_SYNTAX,
    ZQDATA_E_XML_ENCODING,
    ZQDATA_E_XML_ITEM_NOT_MAP,
    ZQDATA_E_XML_ITEM_NO_KEY,
    ZQDATA_E_XML_ELEMENT,
    ZQDATA_E_BEN_SYNTAX,
    ZQDATA_E_BIN_HEX,
    ZQDATA_E_SYNTAX,
};

// A short English sentence for a code; numbers from outside the table get a generic one.
const char* error_message(uint32_t code);

} // namespace zq::encoding
