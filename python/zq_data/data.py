"""Data: one component object, its members called by name through IDispatch."""

import ctypes
import os
import threading
from ctypes import c_uint32, c_uint64, c_void_p

from . import _constants as K
from . import _native as N
from .errors import (
    CodecError,
    UnknownMemberError,
    UnreadableKeyError,
    WrongThreadError,
    ZqDataError,
)

_default_module = None
_default_lock = threading.Lock()

_CODING_MEMBERS = {"encode", "decode", "decode2", "cppencode", "cppdecode"}
_MISSING = object()


def load(path=None):
    """Loads the component module (path, else $ZQ_DATA_MODULE, else the installed one) and
    makes it the default for new Data objects. Loading the same path again keeps the module."""
    global _default_module
    with _default_lock:
        wanted = None if path is None else os.path.abspath(path)
        if _default_module is None or (wanted and wanted != _default_module.path):
            _default_module = N.Module(path)
        return _default_module


def default_module():
    return _default_module if _default_module is not None else load()


def DllCanUnloadNow(module=None):
    """The module's own answer: S_OK (0) when it can be unloaded, S_FALSE (1) while in use."""
    _release_deferred()
    return (module or default_module()).can_unload_now()


def can_unload_now(module=None):
    """True when the module reports S_OK from DllCanUnloadNow: no object, sub-object, class
    object reference or server lock of it is alive."""
    return DllCanUnloadNow(module) == K.S_OK


# ---- apartments ----
#
# An object and every object that shares its value tree live in the thread that created the
# first of them; their reference counts are plain integers. A call from another thread raises
# WrongThreadError. A reference dropped in another thread (the collector runs wherever it is
# triggered) is not released there: it waits here for its own thread's next call, or, once that
# thread has ended, for any thread's, under the lock, one thread at a time.

_deferred = {}  # owning thread's ident: [interface pointer, ...]
_deferred_lock = threading.Lock()


def _defer_release(owner, pointers):
    with _deferred_lock:
        _deferred.setdefault(owner, []).extend(pointers)


def _release_deferred():
    if not _deferred:
        return
    me = threading.get_ident()
    with _deferred_lock:
        if not _deferred:
            return
        alive = {t.ident for t in threading.enumerate()}
        for owner in [o for o in _deferred if o == me or o not in alive]:
            for itf in _deferred.pop(owner):
                N.release(itf)


class Typed:
    """A value passed as a variant of exactly the type code vt, e.g. Typed(VT_UI1, 200)."""

    __slots__ = ("vt", "value")

    def __init__(self, vt, value):
        self.vt = vt
        self.value = value

    def __repr__(self):
        return "Typed(%d, %r)" % (self.vt, self.value)


_INT_FIELDS = {
    K.VT_I1: ("cVal", -(2**7), 2**7 - 1),
    K.VT_UI1: ("bVal", 0, 2**8 - 1),
    K.VT_I2: ("iVal", -(2**15), 2**15 - 1),
    K.VT_UI2: ("uiVal", 0, 2**16 - 1),
    K.VT_I4: ("lVal", -(2**31), 2**31 - 1),
    K.VT_UI4: ("ulVal", 0, 2**32 - 1),
    K.VT_INT: ("lVal", -(2**31), 2**31 - 1),
    K.VT_UINT: ("ulVal", 0, 2**32 - 1),
    K.VT_I8: ("llVal", -(2**63), 2**63 - 1),
    K.VT_UI8: ("ullVal", 0, 2**64 - 1),
    K.VT_ERROR: ("scode", -(2**31), 2**31 - 1),
}


def _int_variant(vt, n):
    field, lo, hi = _INT_FIELDS[vt]
    if not lo <= n <= hi:
        raise OverflowError("%d does not fit the variant type %d" % (n, vt))
    v = N.VARIANT()
    v.vt = vt
    setattr(v, field, n)
    return v


def _variant(module, value, keep):
    """A new VARIANT for a Python value, owning what it holds (VariantClear frees it). keep
    collects Data objects made for lists and dicts, which must live until the call returns."""
    p = module.platform
    if isinstance(value, Typed):
        vt, inner = value.vt, value.value
        if vt in _INT_FIELDS:
            return _int_variant(vt, int(inner))
        v = N.VARIANT()
        v.vt = vt
        if vt == K.VT_BSTR:
            v.ptr = p.bstr(inner) if inner is not None else None
        elif vt == K.VT_ARRAY | K.VT_UI1:
            v.ptr = p.byte_array(inner) if inner is not None else None
        elif vt == K.VT_BOOL:
            v.boolVal = int(inner)
        elif vt == K.VT_R8:
            v.dblVal = float(inner)
        elif vt in (K.VT_DISPATCH, K.VT_UNKNOWN):
            if inner is not None:
                d = inner if isinstance(inner, Data) else Data(inner, module=module)
                if d is not inner:
                    keep.append(d)
                v.ptr = d._interface("a Data object passed as an argument")
                N.add_ref(v.ptr)
        elif vt in (K.VT_EMPTY, K.VT_NULL):
            pass
        else:
            raise TypeError("no Python value maps to the variant type %d" % vt)
        return v
    if value is None:
        return N.VARIANT()
    if isinstance(value, bool):
        v = N.VARIANT()
        v.vt = K.VT_BOOL
        v.boolVal = K.VARIANT_TRUE if value else K.VARIANT_FALSE
        return v
    if isinstance(value, int):
        return _int_variant(K.VT_UI8 if value >= 0 else K.VT_I8, value)
    if isinstance(value, float):
        v = N.VARIANT()
        v.vt = K.VT_R8
        v.dblVal = value
        return v
    if isinstance(value, str):
        v = N.VARIANT()
        v.vt = K.VT_BSTR
        v.ptr = p.bstr(value)
        return v
    if isinstance(value, (bytes, bytearray, memoryview)):
        v = N.VARIANT()
        v.vt = K.VT_ARRAY | K.VT_UI1
        v.ptr = p.byte_array(value)
        return v
    if isinstance(value, (list, tuple, dict)):
        d = Data(value, module=module)
        keep.append(d)
        value = d
    if isinstance(value, Data):
        v = N.VARIANT()
        v.vt = K.VT_DISPATCH
        v.ptr = value._interface("a Data object passed as an argument")
        N.add_ref(v.ptr)
        return v
    raise TypeError("cannot pass %s to the component" % type(value).__name__)


def _take(module, v):
    """The Python value of a result VARIANT, whose ownership passes to the caller: strings
    and arrays are copied and freed, an interface becomes a Data that keeps the reference."""
    p = module.platform
    vt = v.vt
    try:
        if vt == K.VT_EMPTY:
            return None
        if vt in _INT_FIELDS:
            return getattr(v, _INT_FIELDS[vt][0])
        if vt == K.VT_BSTR:
            return p.bstr_text(v.ptr)
        if vt == K.VT_ARRAY | K.VT_UI1:
            return p.array_bytes(v.ptr)
        if vt == K.VT_BOOL:
            return v.boolVal != 0
        if vt in (K.VT_DISPATCH, K.VT_UNKNOWN):
            if not v.ptr:
                return None
            itf = v.ptr
            v.vt = K.VT_EMPTY  # the reference now belongs to the Data object
            return Data._adopt(module, itf, query=(vt == K.VT_UNKNOWN))
        raise TypeError("the component returned a variant of type 0x%04X" % vt)
    finally:
        p.clear(v)


def _byref(vt, storage):
    """A VT_BYREF variant pointing at ctypes storage (0: a null reference)."""
    v = N.VARIANT()
    v.vt = K.VT_BYREF | vt
    v.ptr = None if isinstance(storage, int) else ctypes.addressof(storage)
    return v


def _ulong(n, what="index"):
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError("%s must be an integer, not %s" % (what, type(n).__name__))
    return _int_variant(K.VT_UI4, n)


class Data:
    """One value object of the component. Members are attributes (Value, Type, Size, Format,
    Flag[mask], Map[key], List[index], ListItemType) and methods (IsEqual, Clear, MapInsert,
    ...), each called by name through IDispatch. Sub-objects from Map, List, ListItemType and
    MapGetItem share their value with the parent, and stay valid after it is gone.

    Data(value) makes a new object holding value (None, str, bytes, int, list, dict, another
    Data, which is copied); format= and flags= set its codec format and flag bits.

    Objects are apartment-bound, as the component registers them: an object, every object
    sharing a value with it, and the tree they show belong to the thread that created the
    object: a call from any other thread raises WrongThreadError, and so does passing the
    object to another thread's object. Dropped in another thread, its references are released
    later in its own (or, once that has ended, in any other)."""

    __slots__ = ("_module", "_itf", "_coding", "_owner", "__weakref__")

    def __init__(self, value=_MISSING, *, format=None, flags=None, module=None):
        self._itf = None
        self._coding = None
        self._owner = threading.get_ident()
        self._module = module or default_module()
        _release_deferred()
        hr, itf = self._module.create_instance(N.IID_IDispatch)
        if N.failed(hr):
            raise ZqDataError("CreateInstance", N.hresult_u32(hr))
        self._itf = itf
        try:
            if value is not _MISSING:
                _fill(self, value)
            if format is not None:
                self.Format = format
            if flags:
                self.Flag[flags] = True
        except BaseException:
            # A traceback kept by the caller must not keep the object alive.
            self.release()
            raise

    @classmethod
    def _adopt(cls, module, itf, query=False):
        """A Data for an interface reference the caller hands over."""
        if query:
            hr, disp = N.query_interface(itf, N.IID_IDispatch)
            N.release(itf)
            if N.failed(hr):
                raise ZqDataError("QueryInterface", N.hresult_u32(hr))
            itf = disp
        d = cls.__new__(cls)
        d._module = module
        d._itf = itf
        d._coding = None
        d._owner = threading.get_ident()
        return d

    # ---- lifetime ----

    def release(self):
        """Releases the references this object holds now, rather than when it is collected."""
        coding, self._coding = self._coding, None
        itf, self._itf = self._itf, None
        if threading.get_ident() != self._owner:
            _defer_release(self._owner, [p for p in (coding, itf) if p])
            return
        if coding:
            N.release(coding)
        if itf:
            N.release(itf)

    def __del__(self):
        try:
            self.release()
        except Exception:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    @property
    def module(self):
        return self._module

    def _interface(self, member="a member"):
        if not self._itf:
            raise ValueError("this Data object has been released")
        if threading.get_ident() != self._owner:
            raise WrongThreadError(member)
        return self._itf

    def _coding_interface(self):
        me = self._interface("IZqSelfCoding")
        if not self._coding:
            hr, itf = N.query_interface(me, N.IID_IZqSelfCoding)
            if N.failed(hr):
                raise ZqDataError("QueryInterface(IZqSelfCoding)", N.hresult_u32(hr))
            self._coding = itf
        return self._coding

    # ---- late-bound calls ----

    def invoke(self, name, flags, *args, coding=False, raw=False):
        """Calls member name with the dispatch kind flags (DISPATCH_METHOD, PROPERTYGET, PUT,
        PUTREF) and the arguments in their declared order; for a put the last argument is the
        value. coding=True calls IZqSelfCoding's dispatch part. Python values become variants;
        prepared VARIANTs (e.g. references to out-parameter storage) pass as they are; every
        argument variant is cleared after the call. Returns
        the result's Python value; with raw=True, (HRESULT, value, variant type) without raising."""
        m = self._module
        itf = self._coding_interface() if coding else self._interface(name)
        _release_deferred()
        hr, dispid = m.dispatcher.dispid(itf, name)
        if N.failed(hr):
            raise UnknownMemberError(name, N.hresult_u32(hr))
        keep = []
        variants = []
        try:
            for a in args:
                variants.append(a if isinstance(a, N.VARIANT) else _variant(m, a, keep))
            sets_last_error = name.lower() in _CODING_MEMBERS
            if sets_last_error:
                m.set_last_error(0)
            put = flags & (K.DISPATCH_PROPERTYPUT | K.DISPATCH_PROPERTYPUTREF) != 0
            hr, result, excep, _ = m.dispatcher.invoke(itf, dispid, flags, variants, put)
            code = m.get_last_error() if sets_last_error else None
        finally:
            for v in variants:
                m.platform.clear(v)
            for d in keep:
                d.release()
        hr = N.hresult_u32(hr)
        scode, description = m.dispatcher.take_exception(excep)
        if hr == K.DISP_E_EXCEPTION and scode:
            hr = scode
        vt = result.vt
        value = _take(m, result)
        if raw:
            return hr, value, vt
        if N.failed(hr):
            if sets_last_error and code:
                raise CodecError(name, hr, code, description)
            raise ZqDataError(name, hr, description=description)
        return value

    def _get(self, name, *args):
        return self.invoke(name, K.DISPATCH_PROPERTYGET, *args)

    def _put(self, name, *args):
        kind = K.DISPATCH_PROPERTYPUTREF if isinstance(args[-1], Data) else K.DISPATCH_PROPERTYPUT
        self.invoke(name, kind, *args)

    def _method(self, name, *args):
        return self.invoke(name, K.DISPATCH_METHOD, *args)

    # ---- object core ----

    @property
    def Value(self):
        """The value as a variant: str for wide text, bytes for a byte string, int for an
        integer (signed where its subtype is), and the object itself for NONE, LIST and MAP."""
        return self._get("Value")

    @Value.setter
    def Value(self, value):
        if isinstance(value, (list, tuple, dict)):
            value = Data(value, module=self._module)
        self._put("Value", value)

    @property
    def Type(self):
        return K.Type(self._get("Type"))

    @Type.setter
    def Type(self, value):
        self._put("Type", _ulong(int(value), "a type"))

    @property
    def Size(self):
        return self._get("Size")

    def IsEqual(self, other):
        return self._method("IsEqual", other)

    def Clear(self):
        self._method("Clear")

    # ---- map and list members ----

    @property
    def Map(self):
        """The map indexer: d.Map[key] (a sub-object; a missing key is created), d.Map[key] =
        value, del d.Map[key], key in d.Map, len, iteration over the keys, items()."""
        return _MapView(self)

    @property
    def List(self):
        """The list indexer: d.List[i] (a sub-object; the list grows to i + 1), d.List[i] =
        value, del d.List[i], insert, append, len, iteration over the sub-objects."""
        return _ListView(self)

    @property
    def ListItemType(self):
        return self._get("ListItemType")

    @ListItemType.setter
    def ListItemType(self, value):
        if isinstance(value, (list, tuple, dict)):
            value = Data(value, module=self._module)
        self._put("ListItemType", value)

    def MapInsert(self, index, key, value):
        self._method("MapInsert", _ulong(index), key, value)

    def MapErase(self, key):
        self._method("MapErase", key)

    def MapGetKey(self, index):
        return self._method("MapGetKey", _ulong(index))

    def MapGetItem(self, index):
        """(key, sub-object) at a position of the key order."""
        key = c_void_p()
        try:
            item = self._method("MapGetItem", _ulong(index), _byref(K.VT_BSTR, key))
            return self._module.platform.bstr_text(key.value), item
        finally:
            if key.value:
                self._module.platform.SysFreeString(key.value)

    def MapIsKeyExist(self, key):
        return self._method("MapIsKeyExist", key)

    def ListInsert(self, index, value):
        self._method("ListInsert", _ulong(index), value)

    def ListErase(self, index):
        self._method("ListErase", _ulong(index))

    # ---- format and flags ----

    @property
    def Format(self):
        n = self._get("Format")
        try:
            return K.Format(n)
        except ValueError:
            return n

    @Format.setter
    def Format(self, value):
        self._put("Format", _ulong(K.format_number(value), "a format"))

    @property
    def Flag(self):
        """The flag indexer: d.Flag[mask] is True when any bit of mask is set; d.Flag[mask] =
        True sets the bits and False clears them."""
        return _FlagView(self)

    # ---- native members, as far as dispatch reaches them ----

    def CppGetInt(self):
        out = c_uint64(0)
        self._method("CppGetInt", _byref(K.VT_UI8, out))
        return out.value

    def CppSetInt(self, value):
        self._method("CppSetInt", _int_variant(K.VT_UI8, value))

    def CppSetBuffer(self, data):
        buf = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        self._method("CppSetBuffer", _byref(K.VT_UI1, buf), _ulong(len(data), "a size"))

    def CppIsEqualBuffer(self, data):
        buf = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        hr, _, _ = self.invoke(
            "CppIsEqualBuffer",
            K.DISPATCH_METHOD,
            _byref(K.VT_UI1, buf),
            _ulong(len(data), "a size"),
            raw=True,
        )
        if N.failed(hr):
            raise ZqDataError("CppIsEqualBuffer", hr)
        return hr == K.S_OK

    def CppGetText(self):
        text = c_void_p()
        try:
            self._method("CppGetText", _byref(K.VT_BSTR, text))
            return self._module.platform.bstr_text(text.value)
        finally:
            if text.value:
                self._module.platform.SysFreeString(text.value)

    def CppEncode(self, capacity=None):
        """The encoding through a caller buffer: with capacity None the size is asked first.
        A capacity too small raises CodecError with code 20100006."""
        if capacity is None:
            size = c_uint32(0)
            hr, _, _ = self.invoke(
                "CppEncode",
                K.DISPATCH_METHOD,
                _byref(K.VT_UI1, 0),
                _byref(K.VT_UI4, size),
                raw=True,
            )
            code = self._module.get_last_error()
            if hr != K.E_FAIL or code != 20100006:
                if N.failed(hr):
                    raise CodecError("CppEncode", hr, code)
                return b""
            capacity = size.value
        buf = ctypes.create_string_buffer(max(capacity, 1))
        size = c_uint32(capacity)
        self._method("CppEncode", _byref(K.VT_UI1, buf), _byref(K.VT_UI4, size))
        return buf.raw[: size.value]

    def CppDecode(self, data):
        """Decodes data through a caller buffer; the number of bytes used. An empty data means,
        as for the member, text up to the first zero byte (here: none)."""
        buf = ctypes.create_string_buffer(bytes(data), len(data) + 1)
        size = c_uint32(len(data))
        self._method("CppDecode", _byref(K.VT_UI1, buf), _byref(K.VT_UI4, size))
        return size.value

    def __getattr__(self, name):
        # Any other name the interface knows, as a call (a method or a property get).
        if name.startswith("_") or not self._itf:
            raise AttributeError(name)
        hr, _ = self._module.dispatcher.dispid(self._interface(name), name)
        if N.failed(hr):
            raise UnknownMemberError(name, N.hresult_u32(hr))
        return lambda *args: self.invoke(
            name, K.DISPATCH_METHOD | K.DISPATCH_PROPERTYGET, *args
        )

    # ---- IZqSelfCoding ----

    def encode(self):
        """The value's encoding in its format, through IZqSelfCoding's Encode."""
        array = c_void_p()
        try:
            self.invoke(
                "Encode",
                K.DISPATCH_METHOD,
                _byref(K.VT_ARRAY | K.VT_UI1, array),
                coding=True,
            )
            return self._module.platform.array_bytes(array.value)
        finally:
            if array.value:
                self._module.platform.SafeArrayDestroy(array.value)

    def decode(self, data):
        """Decodes data in the value's format, through IZqSelfCoding's Decode2; the number of
        bytes the decoder used."""
        used = c_uint32(0)
        self.invoke(
            "Decode2",
            K.DISPATCH_METHOD,
            Typed(K.VT_ARRAY | K.VT_UI1, bytes(data)),
            _byref(K.VT_UI4, used),
            coding=True,
        )
        return used.value

    # ---- Python values ----

    def to_python(self, text=True):
        """The whole tree as Python values: None, int, str or bytes, list, dict (keys in
        order). text=True gives byte strings that are valid UTF-8 as str; text=False keeps
        them bytes, so that only wide text comes back as str."""
        return _to_python(self, text)

    def __repr__(self):
        if not self._itf:
            return "<zq_data.Data released>"
        try:
            return "<zq_data.Data %s size %d>" % (self.Type.name, self.Size)
        except Exception:
            return "<zq_data.Data>"


class _MapView:
    __slots__ = ("_d",)

    def __init__(self, d):
        self._d = d

    def __getitem__(self, key):
        return self._d._get("Map", key)

    def __setitem__(self, key, value):
        if isinstance(value, (list, tuple, dict)):
            value = Data(value, module=self._d._module)
        self._d._put("Map", key, value)

    def __delitem__(self, key):
        self._d.MapErase(key)

    def __contains__(self, key):
        return self._d.MapIsKeyExist(key)

    def _is_map(self):
        return self._d.Type == K.Type.MAP

    def __len__(self):
        return self._d.Size if self._is_map() else 0

    def keys(self):
        # A value that is not a map has no keys; asking MapGetKey would make it one.
        if not self._is_map():
            return []
        return [self._d.MapGetKey(i) for i in range(self._d.Size)]

    def __iter__(self):
        return iter(self.keys())

    def items(self):
        if not self._is_map():
            return []
        return [self._d.MapGetItem(i) for i in range(self._d.Size)]

    def insert(self, index, key, value):
        self._d.MapInsert(index, key, value)


class _ListView:
    __slots__ = ("_d",)

    def __init__(self, d):
        self._d = d

    def _index(self, i):
        if isinstance(i, int) and not isinstance(i, bool) and i < 0:
            n = len(self)
            if i + n < 0:
                raise IndexError("list index out of range")
            return i + n
        return i

    def __getitem__(self, i):
        return self._d._get("List", _ulong(self._index(i)))

    def __setitem__(self, i, value):
        if isinstance(value, (list, tuple, dict)):
            value = Data(value, module=self._d._module)
        self._d._put("List", _ulong(self._index(i)), value)

    def __delitem__(self, i):
        self._d.ListErase(self._index(i))

    def __len__(self):
        return self._d.Size if self._d.Type == K.Type.LIST else 0

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def insert(self, index, value):
        self._d.ListInsert(index, value)

    def append(self, value):
        if self._d.Type != K.Type.LIST:
            self._d.Type = K.Type.LIST
        self._d.ListInsert(self._d.Size, value)


class _FlagView:
    __slots__ = ("_d",)

    def __init__(self, d):
        self._d = d

    def __getitem__(self, mask):
        return self._d._get("Flag", _ulong(int(mask), "a flag mask"))

    def __setitem__(self, mask, on):
        b = on if isinstance(on, Typed) else Typed(K.VT_BOOL, -1 if on else 0)
        self._d.invoke("Flag", K.DISPATCH_PROPERTYPUT, _ulong(int(mask), "a flag mask"), b)


# ---- trees of Python values ----


def _scalar(value):
    """The value as it is stored in a tree: text holding a NUL character goes in as its UTF-8
    bytes, since wide text is taken only up to its first NUL."""
    if isinstance(value, str) and "\0" in value:
        return value.encode("utf-8", "surrogatepass")
    return value


def _fill(root, value):
    """Fills a new object root with a tree of Python values, at any depth."""
    stack = []  # [object, iterator over its items, is a map]

    def start(d, v):
        if isinstance(v, dict):
            d.Type = K.Type.MAP
            stack.append((d, iter(v.items()), True))
        elif isinstance(v, (list, tuple)):
            d.Type = K.Type.LIST
            stack.append((d, iter(enumerate(v)), False))
        elif v is not None:
            d.Value = _scalar(v)

    try:
        start(root, value)
        while stack:
            d, items, is_map = stack[-1]
            entry = next(items, _MISSING)
            if entry is _MISSING:
                stack.pop()
                if d is not root:
                    d.release()
                continue
            where, item = entry
            view = d.Map if is_map else d.List
            if is_map:
                where = _key(where)
            if isinstance(item, (list, tuple, dict)):
                child = view[where]
                try:
                    start(child, item)
                except BaseException:
                    child.release()
                    raise
            else:
                view[where] = _scalar(item)
    finally:
        for d, _, _ in stack:
            if d is not root:
                d.release()


def _key(key):
    if isinstance(key, str):
        return key
    if isinstance(key, (bytes, bytearray)):
        # Map keys are text in the system's ANSI code page, which is UTF-8 here.
        return bytes(key).decode("utf-8")
    raise TypeError("map keys are str, not %s" % type(key).__name__)


def _map_item(d, i):
    """(key, sub-object) at position i for a tree walk, refusing keys that the text a member
    gives back would not name: the empty key, and bytes that are not text in the code page
    (they read as U+FFFD, so several of them would merge into one entry)."""
    try:
        key, child = d.MapGetItem(i)
    except ZqDataError as e:
        if e.hresult == K.E_FAIL:
            raise UnreadableKeyError(i, None) from None
        raise
    if "\ufffd" in key and not d.MapIsKeyExist(key):
        child.release()
        raise UnreadableKeyError(i, key)
    return key, child


def _to_python(root, text):
    """The tree under root as Python values, at any depth."""

    def read(d):
        # (Python value, frame to fill it from or None)
        t = d.Type
        if t == K.Type.NONE:
            return None, None
        if t in (K.Type.STR, K.Type.INT):
            v = d.Value
            if text and isinstance(v, bytes):
                try:
                    v = v.decode("utf-8")
                except UnicodeDecodeError:
                    pass
            return v, None
        out = {} if t == K.Type.MAP else []
        return out, [d, out, 0, d.Size]

    result, frame = read(root)
    stack = [frame] if frame else []
    try:
        while stack:
            top = stack[-1]
            d, out, i, n = top
            if i == n:
                stack.pop()
                if d is not root:
                    d.release()
                continue
            top[2] = i + 1
            if isinstance(out, dict):
                key, child = _map_item(d, i)
            else:
                child = d.List[i]
            try:
                value, frame = read(child)
            except BaseException:
                child.release()
                raise
            if isinstance(out, dict):
                out[key] = value
            else:
                out.append(value)
            if frame:
                stack.append(frame)
            else:
                child.release()
    finally:
        for d, *_ in stack:
            if d is not root:
                d.release()
    return result
