"""Fixed numbers of the component and of the platform: identifiers, variant type codes,
HRESULTs, dispatch flags, and the type library's enumerations."""

import enum

CLSID_ZQDATA = "4323B040-50E2-4F19-A4F5-BFB7653C8B95"
IID_IZQDATA = "8C8D3DB0-CBF1-42EC-80E9-B6E01366FD43"
IID_IZQSELFCODING = "19498BF7-1CDE-49DF-AABC-21FA97FBA8BB"

# Variant type codes.
VT_EMPTY = 0
VT_NULL = 1
VT_I2 = 2
VT_I4 = 3
VT_R4 = 4
VT_R8 = 5
VT_CY = 6
VT_DATE = 7
VT_BSTR = 8
VT_DISPATCH = 9
VT_ERROR = 10
VT_BOOL = 11
VT_VARIANT = 12
VT_UNKNOWN = 13
VT_DECIMAL = 14
VT_I1 = 16
VT_UI1 = 17
VT_UI2 = 18
VT_UI4 = 19
VT_I8 = 20
VT_UI8 = 21
VT_INT = 22
VT_UINT = 23
VT_ARRAY = 0x2000
VT_BYREF = 0x4000

VARIANT_TRUE = -1
VARIANT_FALSE = 0

# Kinds of a late-bound call.
DISPATCH_METHOD = 0x1
DISPATCH_PROPERTYGET = 0x2
DISPATCH_PROPERTYPUT = 0x4
DISPATCH_PROPERTYPUTREF = 0x8
DISPID_PROPERTYPUT = -3
LOCALE_USER_DEFAULT = 0x0400

# HRESULTs, as unsigned 32-bit numbers.
S_OK = 0x00000000
S_FALSE = 0x00000001
E_NOTIMPL = 0x80004001
E_NOINTERFACE = 0x80004002
E_POINTER = 0x80004003
E_FAIL = 0x80004005
E_UNEXPECTED = 0x8000FFFF
E_ACCESSDENIED = 0x80070005
E_OUTOFMEMORY = 0x8007000E
E_INVALIDARG = 0x80070057
CLASS_E_NOAGGREGATION = 0x80040110
CLASS_E_CLASSNOTAVAILABLE = 0x80040111
DISP_E_MEMBERNOTFOUND = 0x80020003
DISP_E_PARAMNOTFOUND = 0x80020004
DISP_E_TYPEMISMATCH = 0x80020005
DISP_E_UNKNOWNNAME = 0x80020006
DISP_E_BADVARTYPE = 0x80020008
DISP_E_EXCEPTION = 0x80020009
DISP_E_OVERFLOW = 0x8002000A
DISP_E_BADPARAMCOUNT = 0x8002000E
DISP_E_PARAMNOTOPTIONAL = 0x8002000F
RPC_E_WRONG_THREAD = 0x8001010E

HRESULT_NAMES = {
    value: name
    for name, value in list(globals().items())
    if name[:2] in ("S_", "E_") or name.startswith(("CLASS_E_", "DISP_E_", "RPC_E_"))
}


class Type(enum.IntEnum):
    """ZQDATA_TYPE: what a value holds."""

    NONE = 0
    STR = 1
    INT = 2
    LIST = 3
    MAP = 4


class Format(enum.IntEnum):
    """ZQDATA_FORMAT: the codec a value encodes and decodes itself with."""

    BIN = 0
    XML = 1
    BEN = 2
    JSON = 3
    HTTP = 4
    INI = 5
    LOG = 255


class Flag(enum.IntFlag):
    """ZQDATA_FLAG: codec flag bits."""

    BIN_NO_STRUCT_SIZE = 0x1
    BIN_HEX_STRING = 0x2
    XML_TRIM = 0x1000
    LOG_KEEP_TEXT = 0x1000000
    LOG_IPV4 = 0x2000000
    HTTP_NO_BODY = 0x10000000
    ALL = 0xFFFFFFFF


# Names a format is known by on the command line and in loads/dumps.
FORMAT_NAMES = {
    "bin": Format.BIN,
    "binary": Format.BIN,
    "xml": Format.XML,
    "ben": Format.BEN,
    "bencode": Format.BEN,
    "bencoding": Format.BEN,
    "json": Format.JSON,
    "http": Format.HTTP,
    "ini": Format.INI,
    "log": Format.LOG,
}


def format_number(fmt):
    """A format given as a number, a Format or a name."""
    if isinstance(fmt, str):
        try:
            return int(FORMAT_NAMES[fmt.lower()])
        except KeyError:
            raise ValueError(
                "unknown format %r; known: %s" % (fmt, ", ".join(sorted(FORMAT_NAMES)))
            ) from None
    if isinstance(fmt, bool) or not isinstance(fmt, int):
        raise TypeError("a format is a number or a name, not %r" % (fmt,))
    return int(fmt)
