"""The system's error codes with their meanings, and the exceptions failed members raise.

The table is the library's own (base/errors.h and base/errors.cpp); a test checks that the two
agree, code for code and text for text.
"""

from . import _constants as K
from ._constants import HRESULT_NAMES

# code: (name, meaning)
ERROR_CODES = {
    0: ("ZQDATA_OK", "success"),
    20100001: ("ZQDATA_E_INVALID_ARG", "invalid argument or unusable state"),
    20100006: ("ZQDATA_E_BUFFER_TOO_SMALL", "the buffer is smaller than the encoding"),
    20100007: ("ZQDATA_E_UNEXPECTED_CONTENT", "unexpected content"),
    20100008: ("ZQDATA_E_ARRAY_CREATE", "the byte array for the encoding cannot be created"),
    25000001: ("ZQDATA_E_SHAPE", "a value of a type or shape the format cannot take"),
    25000002: ("ZQDATA_E_BIN_EMPTY_MAP", "binary: a map without entries or an empty map block"),
    25000003: ("ZQDATA_E_MISSING_ENTRY", "a key of the key order has no entry in the map"),
    25000004: ("ZQDATA_E_BIN_TOO_LONG", "binary: a length, count or block size above 65535"),
    25000005: (
        "ZQDATA_E_STREAM",
        "stream failure: the output failed, the input ended early or a number is unreadable",
    ),
    25000006: ("ZQDATA_E_BIN_NO_BYTE", "binary: no byte where a field, length or count starts"),
    25000007: ("ZQDATA_E_BIN_LIST_ELEMENT", "binary: a list element failed"),
    25000008: (
        "ZQDATA_E_XML_SYNTAX",
        "XML: the document is not well-formed or ends before the root element closes",
    ),
    25000009: ("ZQDATA_E_XML_ENCODING", "XML: the declaration names an encoding other than utf-8"),
    25000010: (
        "ZQDATA_E_XML_ITEM_NOT_MAP",
        "XML: an item element with a key inside a value that is not a map",
    ),
    25000011: ("ZQDATA_E_XML_ITEM_NO_KEY", "XML: an item element without a key"),
    25000012: ("ZQDATA_E_XML_ELEMENT", "XML: an element that is neither zq_data nor item"),
    25000017: ("ZQDATA_E_BEN_SYNTAX", "bencoding: syntax error"),
    25000020: ("ZQDATA_E_BIN_HEX", "binary: a hex-string value that is not hexadecimal"),
    25000021: ("ZQDATA_E_SYNTAX", "text syntax error"),
}

UNKNOWN_CODE_MEANING = "unknown error code"


def error_message(code):
    """The meaning of an error code; numbers from outside the table get a generic one."""
    entry = ERROR_CODES.get(code)
    return entry[1] if entry else UNKNOWN_CODE_MEANING


def hresult_name(hr):
    return HRESULT_NAMES.get(hr, "0x%08X" % hr)


class ZqDataError(Exception):
    """A member that failed: hresult is its HRESULT (unsigned 32-bit); for the coding members,
    code is the codec's error code (the thread's last-error value) and meaning its text."""

    def __init__(self, member, hresult, code=None, description=None):
        self.member = member
        self.hresult = hresult
        self.code = code
        self.meaning = error_message(code) if code is not None else None
        self.description = description
        text = "%s failed with %s (0x%08X)" % (member, hresult_name(hresult), hresult)
        if code is not None:
            text += ", code %d: %s" % (code, self.meaning)
        if description:
            text += ": " + description
        super().__init__(text)


class CodecError(ZqDataError):
    """A coding member that failed; code is always set."""


class UnknownMemberError(ZqDataError, AttributeError):
    """A name that the interface's dispatch part does not know (DISP_E_UNKNOWNNAME)."""

    def __init__(self, member, hresult):
        super().__init__(member, hresult, description="no member of that name")


class TrailingDataError(ValueError):
    """loads found bytes other than white space after the document."""

    def __init__(self, used, total):
        self.used = used
        self.total = total
        super().__init__(
            "the document ends after %d of %d bytes and is followed by other bytes" % (used, total)
        )


class WrongThreadError(ZqDataError):
    """An object used from a thread other than the one that created it (RPC_E_WRONG_THREAD).
    Objects live in the apartment of their creating thread; a value crosses threads as bytes
    (encode, dumps) or as Python values (to_python), not as a Data."""

    def __init__(self, member):
        super().__init__(
            member,
            K.RPC_E_WRONG_THREAD,
            description="the object belongs to the thread that created it",
        )


class UnreadableKeyError(ValueError):
    """A map key that members called by name cannot give back: the empty key, or one whose
    bytes are not text in the system's code page. Reading it by name would lose or merge
    entries."""

    def __init__(self, index, key):
        self.index = index
        self.key = key
        what = "is empty" if key is None else "is not valid text (read as %r)" % key
        super().__init__("the map key at position %d %s, so it cannot be read by name" % (index, what))
