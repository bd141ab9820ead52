"""The platform's side of the boundary: layouts, the module and its platform library, and
late-bound calls through IDispatch.

Everything the component owns or hands out (BSTRs, byte arrays, variants, interface
references) is made, read and freed with the platform library's own functions, the one that
the module itself links, so that both sides share one allocator and one last-error value.
"""

import ctypes
import os
import sys
import uuid
from ctypes import (
    POINTER,
    Structure,
    Union,
    byref,
    c_int8,
    c_int16,
    c_int32,
    c_int64,
    c_uint8,
    c_uint16,
    c_uint32,
    c_uint64,
    c_void_p,
    sizeof,
)

from . import _constants as K

# Interface methods and API functions use the platform's default calling convention.
FUNCTYPE = ctypes.CFUNCTYPE
HRESULT = c_int32


class GUID(Structure):
    _fields_ = [
        ("Data1", c_uint32),
        ("Data2", c_uint16),
        ("Data3", c_uint16),
        ("Data4", c_uint8 * 8),
    ]

    @classmethod
    def parse(cls, text):
        u = uuid.UUID(text)
        g = cls()
        ctypes.memmove(byref(g), u.bytes_le, 16)
        return g

    def __str__(self):
        return "{%s}" % str(uuid.UUID(bytes_le=bytes(self))).upper()


IID_NULL = GUID()
IID_IUnknown = GUID.parse("00000000-0000-0000-C000-000000000046")
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.parse("00000001-0000-0000-C000-000000000046")
CLSID_ZqData = GUID.parse(K.CLSID_ZQDATA)
IID_IZqData = GUID.parse(K.IID_IZQDATA)
IID_IZqSelfCoding = GUID.parse(K.IID_IZQSELFCODING)


class _RecordPair(Structure):
    _fields_ = [("pvRecord", c_void_p), ("pRecInfo", c_void_p)]


class _VariantPayload(Union):
    _fields_ = [
        ("llVal", c_int64),
        ("ullVal", c_uint64),
        ("lVal", c_int32),
        ("ulVal", c_uint32),
        ("iVal", c_int16),
        ("uiVal", c_uint16),
        ("cVal", c_int8),
        ("bVal", c_uint8),
        ("boolVal", c_int16),
        ("dblVal", ctypes.c_double),
        ("scode", c_int32),
        ("ptr", c_void_p),
        ("record", _RecordPair),
    ]


class VARIANT(Structure):
    _anonymous_ = ("u",)
    _fields_ = [
        ("vt", c_uint16),
        ("wReserved1", c_uint16),
        ("wReserved2", c_uint16),
        ("wReserved3", c_uint16),
        ("u", _VariantPayload),
    ]


class SAFEARRAYBOUND(Structure):
    _fields_ = [("cElements", c_uint32), ("lLbound", c_int32)]


class SAFEARRAY(Structure):
    _fields_ = [
        ("cDims", c_uint16),
        ("fFeatures", c_uint16),
        ("cbElements", c_uint32),
        ("cLocks", c_uint32),
        ("pvData", c_void_p),
        ("rgsabound", SAFEARRAYBOUND * 1),
    ]


class DISPPARAMS(Structure):
    _fields_ = [
        ("rgvarg", POINTER(VARIANT)),
        ("rgdispidNamedArgs", POINTER(c_int32)),
        ("cArgs", c_uint32),
        ("cNamedArgs", c_uint32),
    ]


class EXCEPINFO(Structure):
    _fields_ = [
        ("wCode", c_uint16),
        ("wReserved", c_uint16),
        ("bstrSource", c_void_p),
        ("bstrDescription", c_void_p),
        ("bstrHelpFile", c_void_p),
        ("dwHelpContext", c_uint32),
        ("pvReserved", c_void_p),
        ("pfnDeferredFillIn", c_void_p),
        ("scode", c_int32),
    ]


assert sizeof(GUID) == 16
assert sizeof(VARIANT) == 8 + 2 * sizeof(c_void_p), "a variant is 16 or 24 bytes"
assert VARIANT.llVal.offset == 8, "the payload follows four 16-bit words"
assert sizeof(SAFEARRAY) == 16 + 2 * sizeof(c_void_p)


def hresult_u32(hr):
    """An HRESULT as the unsigned 32-bit number it is usually written as."""
    return hr & 0xFFFFFFFF


def failed(hr):
    return hresult_u32(hr) & 0x80000000 != 0


# Slot prototypes: every method takes the interface pointer first.
_QueryInterface = FUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p))
_AddRef = FUNCTYPE(c_uint32, c_void_p)
_Release = FUNCTYPE(c_uint32, c_void_p)
_CreateInstance = FUNCTYPE(HRESULT, c_void_p, c_void_p, POINTER(GUID), POINTER(c_void_p))
_LockServer = FUNCTYPE(HRESULT, c_void_p, c_int32)
_GetTypeInfoCount = FUNCTYPE(HRESULT, c_void_p, POINTER(c_uint32))
_GetIDsOfNames = FUNCTYPE(
    HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32, POINTER(c_int32)
)
_Invoke = FUNCTYPE(
    HRESULT,
    c_void_p,
    c_int32,
    POINTER(GUID),
    c_uint32,
    c_uint16,
    POINTER(DISPPARAMS),
    POINTER(VARIANT),
    POINTER(EXCEPINFO),
    POINTER(c_uint32),
)
_DeferredFillIn = FUNCTYPE(HRESULT, POINTER(EXCEPINFO))

SLOT_QUERYINTERFACE, SLOT_ADDREF, SLOT_RELEASE = 0, 1, 2
SLOT_CREATEINSTANCE, SLOT_LOCKSERVER = 3, 4
SLOT_GETTYPEINFOCOUNT, SLOT_GETIDSOFNAMES, SLOT_INVOKE = 3, 5, 6


_slots = {}


def _slot(itf, index, proto):
    """The function in slot index of an interface pointer's slot table."""
    table = ctypes.cast(itf, POINTER(c_void_p))[0]
    key = (table, index, proto)
    f = _slots.get(key)
    if f is None:
        f = _slots[key] = proto(ctypes.cast(table, POINTER(c_void_p))[index])
    return f


def query_interface(itf, iid):
    """(HRESULT, pointer or None): the interface iid of the object behind itf."""
    out = c_void_p()
    hr = _slot(itf, SLOT_QUERYINTERFACE, _QueryInterface)(itf, byref(iid), byref(out))
    return hr, out.value


def add_ref(itf):
    return _slot(itf, SLOT_ADDREF, _AddRef)(itf)


def release(itf):
    return _slot(itf, SLOT_RELEASE, _Release)(itf)


def wide(text):
    """A NUL-terminated UTF-16 buffer for text."""
    units = text.encode("utf-16-le", "surrogatepass")
    buf = (c_uint16 * (len(units) // 2 + 1))()
    ctypes.memmove(buf, units, len(units))
    return buf


_INSTALLED_DIRS = ("lib", "lib64", "lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu")
MODULE_FILE = "zq_data.so"
PLATFORM_FILE = "libzq_platform.so"


def installed_module_paths():
    """Where an installed tree keeps the module: <prefix>/<libdir>/zq_data/zq_data.so, for the
    prefix this package is installed under and the usual system prefixes."""
    prefixes = []
    here = os.path.dirname(os.path.abspath(__file__))
    # <prefix>/lib/python3/dist-packages/zq_data or <prefix>/lib/python3.X/site-packages/zq_data
    prefixes.append(os.path.normpath(os.path.join(here, "..", "..", "..", "..")))
    prefixes += [sys.prefix, "/usr/local", "/usr"]
    seen = []
    for p in prefixes:
        for d in _INSTALLED_DIRS:
            path = os.path.join(p, d, "zq_data", MODULE_FILE)
            if path not in seen:
                seen.append(path)
    return seen


def find_module(path=None):
    """The module file to load: path, else $ZQ_DATA_MODULE, else an installed one."""
    if path:
        return os.fspath(path)
    env = os.environ.get("ZQ_DATA_MODULE")
    if env:
        return env
    for candidate in installed_module_paths():
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError(
        "the zq_data module was not found: pass its path, set ZQ_DATA_MODULE, or install it"
    )


class Platform:
    """The platform library's functions, as the module itself reaches them."""

    _SIGNATURES = {
        "SysAllocStringLen": (c_void_p, [c_void_p, c_uint32]),
        "SysStringLen": (c_uint32, [c_void_p]),
        "SysFreeString": (None, [c_void_p]),
        "SafeArrayCreateVector": (c_void_p, [c_uint16, c_int32, c_uint32]),
        "SafeArrayDestroy": (HRESULT, [c_void_p]),
        "SafeArrayAccessData": (HRESULT, [c_void_p, POINTER(c_void_p)]),
        "SafeArrayUnaccessData": (HRESULT, [c_void_p]),
        "SafeArrayGetDim": (c_uint32, [c_void_p]),
        "SafeArrayGetVartype": (HRESULT, [c_void_p, POINTER(c_uint16)]),
        "VariantInit": (None, [POINTER(VARIANT)]),
        "VariantClear": (HRESULT, [POINTER(VARIANT)]),
        "SetLastError": (None, [c_uint32]),
        "GetLastError": (c_uint32, []),
    }

    def __init__(self, module_lib, module_path):
        lib = module_lib
        try:
            getattr(lib, "SysAllocStringLen")
        except AttributeError:
            # Not reachable through the module's own handle: the copy beside it.
            lib = ctypes.CDLL(os.path.join(os.path.dirname(module_path), PLATFORM_FILE))
        self.lib = lib
        for name, (restype, argtypes) in self._SIGNATURES.items():
            f = getattr(lib, name)
            f.restype = restype
            f.argtypes = argtypes
            setattr(self, name, f)

    # ---- BSTR ----

    def bstr(self, text):
        """A new BSTR holding text (every character, NULs included); the caller frees it."""
        units = text.encode("utf-16-le", "surrogatepass")
        n = len(units) // 2
        buf = ctypes.create_string_buffer(units, len(units))
        b = self.SysAllocStringLen(buf, n)
        if not b:
            raise MemoryError("SysAllocStringLen failed")
        return b

    def bstr_text(self, b):
        """The text of a BSTR (None reads as empty)."""
        if not b:
            return ""
        n = self.SysStringLen(b)
        return ctypes.string_at(b, 2 * n).decode("utf-16-le", "surrogatepass")

    # ---- byte arrays ----

    def byte_array(self, data):
        """A new one-dimensional VT_UI1 array from lower bound 0 holding data."""
        data = bytes(data)
        sa = self.SafeArrayCreateVector(K.VT_UI1, 0, len(data))
        if not sa:
            raise MemoryError("SafeArrayCreateVector failed")
        if data:
            p = c_void_p()
            hr = self.SafeArrayAccessData(sa, byref(p))
            if failed(hr):
                self.SafeArrayDestroy(sa)
                raise OSError("SafeArrayAccessData failed: 0x%08X" % hresult_u32(hr))
            ctypes.memmove(p, data, len(data))
            self.SafeArrayUnaccessData(sa)
        return sa

    def array_bytes(self, sa):
        """The bytes of a one-dimensional byte array: the element count of its first bound."""
        if not sa:
            return b""
        desc = ctypes.cast(sa, POINTER(SAFEARRAY))[0]
        count = desc.rgsabound[0].cElements
        if count == 0:
            return b""
        p = c_void_p()
        hr = self.SafeArrayAccessData(sa, byref(p))
        if failed(hr):
            raise OSError("SafeArrayAccessData failed: 0x%08X" % hresult_u32(hr))
        try:
            return ctypes.string_at(p, count * max(desc.cbElements, 1))[:count]
        finally:
            self.SafeArrayUnaccessData(sa)

    # ---- variants ----

    def clear(self, v):
        hr = self.VariantClear(byref(v))
        if failed(hr):
            raise OSError("VariantClear failed: 0x%08X" % hresult_u32(hr))


class Dispatcher:
    """Late-bound calls on one kind of interface: names resolved once with GetIDsOfNames and
    kept, calls made with Invoke and the platform's argument conventions."""

    def __init__(self, platform):
        self.platform = platform
        self._ids = {}

    def dispid(self, itf, name):
        """(HRESULT, DISPID or None) of a member name on the interface itf."""
        key = (ctypes.cast(ctypes.cast(itf, POINTER(c_void_p))[0], c_void_p).value, name)
        known = self._ids.get(key)
        if known is not None:
            return 0, known
        w = wide(name)
        names = (c_void_p * 1)(ctypes.cast(w, c_void_p))
        out = (c_int32 * 1)(-1)
        hr = _slot(itf, SLOT_GETIDSOFNAMES, _GetIDsOfNames)(
            itf, byref(IID_NULL), names, 1, K.LOCALE_USER_DEFAULT, out
        )
        if failed(hr):
            return hr, None
        self._ids[key] = out[0]
        return hr, out[0]

    def invoke(self, itf, dispid, flags, args, named_put=False):
        """Invoke; args are prepared VARIANTs in call order (the last is the value of a put).
        Returns (HRESULT, result VARIANT, EXCEPINFO, argument error index)."""
        n = len(args)
        rgvarg = (VARIANT * max(n, 1))()
        # The platform wants the arguments last first; a put's value, named
        # DISPID_PROPERTYPUT, comes first of all.
        for i, a in enumerate(reversed(args)):
            rgvarg[i] = a
        dp = DISPPARAMS()
        dp.rgvarg = ctypes.cast(rgvarg, POINTER(VARIANT)) if n else None
        dp.cArgs = n
        named = (c_int32 * 1)(K.DISPID_PROPERTYPUT)
        if named_put:
            dp.rgdispidNamedArgs = ctypes.cast(named, POINTER(c_int32))
            dp.cNamedArgs = 1
        result = VARIANT()
        excep = EXCEPINFO()
        argerr = c_uint32(0xFFFFFFFF)
        hr = _slot(itf, SLOT_INVOKE, _Invoke)(
            itf,
            dispid,
            byref(IID_NULL),
            K.LOCALE_USER_DEFAULT,
            flags,
            byref(dp),
            byref(result),
            byref(excep),
            byref(argerr),
        )
        return hr, result, excep, argerr.value

    def take_exception(self, excep):
        """(scode, description) of what a call left in EXCEPINFO, which is freed; (0, None)
        when it is empty."""
        if not (excep.pfnDeferredFillIn or excep.bstrSource or excep.bstrDescription
                or excep.bstrHelpFile or excep.scode or excep.wCode):
            return 0, None
        if excep.pfnDeferredFillIn:
            _DeferredFillIn(excep.pfnDeferredFillIn)(byref(excep))
        description = self.platform.bstr_text(excep.bstrDescription)
        for b in (excep.bstrSource, excep.bstrDescription, excep.bstrHelpFile):
            if b:
                self.platform.SysFreeString(b)
        scode = excep.scode if excep.scode else excep.wCode
        return hresult_u32(scode), description


class Module:
    """One loaded component module: its exports, its platform library and its dispatch."""

    def __init__(self, path=None):
        self.path = os.path.abspath(find_module(path))
        self.lib = ctypes.CDLL(self.path)
        self._DllGetClassObject = self.lib.DllGetClassObject
        self._DllGetClassObject.restype = HRESULT
        self._DllGetClassObject.argtypes = [POINTER(GUID), POINTER(GUID), POINTER(c_void_p)]
        self._DllCanUnloadNow = self.lib.DllCanUnloadNow
        self._DllCanUnloadNow.restype = HRESULT
        self._DllCanUnloadNow.argtypes = []
        self.platform = Platform(self.lib, self.path)
        self.dispatcher = Dispatcher(self.platform)

    def get_class_object(self, clsid=CLSID_ZqData, iid=IID_IClassFactory):
        """(HRESULT, pointer or None) from DllGetClassObject."""
        out = c_void_p()
        hr = self._DllGetClassObject(byref(clsid), byref(iid), byref(out))
        return hr, out.value

    def can_unload_now(self):
        """DllCanUnloadNow's HRESULT: S_OK (0) when nothing of the module is in use."""
        return self._DllCanUnloadNow()

    def create_instance(self, iid=IID_IDispatch):
        """(HRESULT, pointer or None): a new object from the class object, which is released
        again so that it keeps no lock on the module."""
        hr, factory = self.get_class_object()
        if failed(hr):
            return hr, None
        try:
            out = c_void_p()
            hr = _slot(factory, SLOT_CREATEINSTANCE, _CreateInstance)(
                factory, None, byref(iid), byref(out)
            )
            return hr, out.value
        finally:
            release(factory)

    def lock_server(self, lock):
        """LockServer(lock) on the class object; the class object itself is released."""
        hr, factory = self.get_class_object()
        if failed(hr):
            return hr
        try:
            return _slot(factory, SLOT_LOCKSERVER, _LockServer)(factory, 1 if lock else 0)
        finally:
            release(factory)

    def get_last_error(self):
        return self.platform.GetLastError()

    def set_last_error(self, code):
        self.platform.SetLastError(code)
