"""zq_data from Python: the component module driven by name through IDispatch, as a script
host drives it, with ctypes and nothing else.

    import zq_data
    d = zq_data.Data({"name": "abc"}, format="json")
    d.encode()                      # b'{"name":"abc"}'

The module is found by zq_data.load(path), else $ZQ_DATA_MODULE, else the installed one.
"""

from ._constants import (
    DISPATCH_METHOD,
    DISPATCH_PROPERTYGET,
    DISPATCH_PROPERTYPUT,
    DISPATCH_PROPERTYPUTREF,
    E_ACCESSDENIED,
    E_FAIL,
    E_INVALIDARG,
    E_OUTOFMEMORY,
    E_UNEXPECTED,
    S_FALSE,
    S_OK,
    VT_ARRAY,
    VT_BOOL,
    VT_BSTR,
    VT_BYREF,
    VT_DISPATCH,
    VT_EMPTY,
    VT_I1,
    VT_I2,
    VT_I4,
    VT_I8,
    VT_INT,
    VT_NULL,
    VT_R8,
    VT_UI1,
    VT_UI2,
    VT_UI4,
    VT_UI8,
    VT_UINT,
    VT_UNKNOWN,
    Flag,
    Format,
    Type,
    format_number,
)
from . import shape
from .data import Data, DllCanUnloadNow, Typed, can_unload_now, default_module, load
from .errors import (
    ERROR_CODES,
    CodecError,
    TrailingDataError,
    UnknownMemberError,
    UnreadableKeyError,
    WrongThreadError,
    ZqDataError,
    error_message,
)

__all__ = [
    "Data",
    "Typed",
    "Type",
    "Format",
    "Flag",
    "ZqDataError",
    "CodecError",
    "TrailingDataError",
    "UnknownMemberError",
    "UnreadableKeyError",
    "WrongThreadError",
    "ERROR_CODES",
    "error_message",
    "load",
    "default_module",
    "can_unload_now",
    "DllCanUnloadNow",
    "loads",
    "dumps",
]

_WHITE_SPACE = b" \t\r\n"


def dumps(obj, format, flags=0, *, module=None):
    """The bytes of a Python value (None, str or bytes, int, list, dict, or a Data, which is
    copied) in a format given by number or name ("bin", "xml", "ben", "json", "http", "ini",
    "log"); flags are codec flag bits set on the root value. Integers are unsigned 64-bit."""
    fmt = format_number(format)
    _check_tree(obj)
    with Data(obj, module=module) as d:
        d.Format = fmt
        if flags:
            d.Flag[flags] = True
        return d.encode()


def loads(data, format, flags=0, *, template=None, text=True, module=None):
    """The Python value a document (bytes, or str taken as UTF-8) decodes to. flags are codec
    flag bits set on the value before decoding (e.g. Flag.HTTP_NO_BODY: the head of a message
    only; what follows it is its body and is left unread). The binary format fills a template
    of the expected shape: a Python value (typed integers with Typed; a list given with one
    element takes any number of them), a Data, or shape.template("{id:u32, tags:[u8]}").
    text=True gives byte strings that are valid UTF-8 as str, text=False keeps them bytes.
    Otherwise only white space may follow the document."""
    fmt = format_number(format)
    data = data.encode("utf-8", "surrogatepass") if isinstance(data, str) else bytes(data)
    with _target(template, module) as d:
        d.Format = fmt
        if flags:
            d.Flag[flags] = True
        used = d.decode(data)
        head_only = fmt == Format.HTTP and flags & Flag.HTTP_NO_BODY
        if not head_only and data[used:].strip(_WHITE_SPACE):
            raise TrailingDataError(used, len(data))
        return d.to_python(text=text)


def _target(template, module):
    """The value to decode into: a new one, or a copy of the template. A copied list takes its
    item type, the prototype of the elements the binary decoder adds, from its first element;
    so a template built from Python values is copied once more, and a list of it given with
    one element takes any number of them."""
    if template is None:
        return Data(module=module)
    if isinstance(template, Data):
        return Data(template, module=module)
    with Data(template, module=module) as shaped:
        return Data(shaped, module=module)


def _check_tree(obj):
    """Integers of a tree must fit the unsigned 64-bit payload; booleans and floats have no
    place in it. (Data and Typed carry what they carry.)"""
    stack = [obj]
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, (list, tuple)):
            stack.extend(v)
        elif isinstance(v, bool) or isinstance(v, float):
            raise TypeError("%r has no counterpart in a zq_data value" % (v,))
        elif isinstance(v, int) and not 0 <= v < 2**64:
            raise ValueError("%d is outside the unsigned 64-bit range of a zq_data integer" % v)
