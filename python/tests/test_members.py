"""Every member of IZqData and IZqSelfCoding, reached by name through IDispatch."""

import ctypes

import pytest

import zq_data as z
from zq_data import Data, Typed, ZqDataError
from zq_data import _native as N
from zq_data.data import _byref

# Every member name with its DISPID; a script host knows no more than this.
IZQDATA_DISPIDS = {
    "Value": 1, "Type": 2, "Size": 4, "IsEqual": 5, "Clear": 6,
    "Map": 10, "MapInsert": 11, "MapErase": 12, "MapGetKey": 13, "MapGetItem": 14,
    "MapIsKeyExist": 15, "List": 20, "ListItemType": 21, "ListInsert": 22, "ListErase": 23,
    "Format": 30, "Flag": 31, "CppGetInt": 100, "CppSetInt": 101, "CppGetBuffer": 110,
    "CppSetBuffer": 111, "CppGetText": 112, "CppSetText": 113, "CppIsEqualBuffer": 114,
    "CppIsEqualText": 115, "CppGetMapItem": 120, "CppSetMapItem": 121,
    "CppIsMapKeyExist": 130, "CppEncode": 140, "CppDecode": 141,
}  # fmt: skip
IZQSELFCODING_DISPIDS = {"Encode": 1, "Decode": 2, "Decode2": 3}


def test_names_resolve_to_their_dispids(module):
    with Data() as d:
        disp = module.dispatcher
        for name, dispid in IZQDATA_DISPIDS.items():
            assert disp.dispid(d._interface(), name) == (0, dispid), name
            assert disp.dispid(d._interface(), name.lower())[1] == dispid, "names ignore case"
        for name, dispid in IZQSELFCODING_DISPIDS.items():
            assert disp.dispid(d._coding_interface(), name) == (0, dispid), name
        # Each dispatch part answers for its own interface only.
        assert N.hresult_u32(disp.dispid(d._interface(), "Encode")[0]) == z._constants.DISP_E_UNKNOWNNAME
        assert N.hresult_u32(disp.dispid(d._coding_interface(), "Value")[0]) == z._constants.DISP_E_UNKNOWNNAME
        with pytest.raises(z.UnknownMemberError) as e:
            d.NoSuchMember
        assert e.value.hresult == z._constants.DISP_E_UNKNOWNNAME
        assert not hasattr(d, "Sise")
        # Any known name works as a call, as a script host calls it.
        assert d.size() == 0 and d.mapiskeyexist("k") is False


def test_new_object():
    with Data() as d:
        assert (d.Type, d.Size, d.Format) == (z.Type.NONE, 0, z.Format.XML)
        assert not d.Flag[z.Flag.ALL]
        me = d.Value  # NONE answers with the object itself
        assert isinstance(me, Data) and me.IsEqual(d)
        me.Type = z.Type.MAP
        assert d.Type == z.Type.MAP
        me.release()


# (value put, variant type read back, value read back)
VALUE_CASES = [
    (Typed(z.VT_I4, -1), z.VT_UI4, 4294967295),
    (Typed(z.VT_I1, -1), z.VT_UI1, 255),
    (Typed(z.VT_UI2, 65535), z.VT_UI2, 65535),
    (Typed(z.VT_INT, 7), z.VT_UI4, 7),
    (Typed(z.VT_I8, -2), z.VT_UI8, 2**64 - 2),
    (2**64 - 1, z.VT_UI8, 2**64 - 1),
    ("abc", z.VT_BSTR, "abc"),
    ("a\0b", z.VT_BSTR, "a"),  # wide text ends at its first NUL
    (b"\x00A\x00", z.VT_ARRAY | z.VT_UI1, b"\x00A\x00"),
    (b"", z.VT_ARRAY | z.VT_UI1, b""),
]


@pytest.mark.parametrize("value,vt,back", VALUE_CASES)
def test_value_put_and_get(value, vt, back):
    with Data() as d:
        d.Value = value
        assert d.invoke("Value", z.DISPATCH_PROPERTYGET, raw=True) == (z.S_OK, back, vt)
    with Data() as d:
        d.invoke("Value", z.DISPATCH_PROPERTYPUTREF, value)  # putref is put
        assert d.Value == back


def test_value_sizes_and_subtype():
    with Data("ü") as d:
        assert (d.Type, d.Size) == (z.Type.STR, 2)
    with Data("x") as d:
        d.Value = b"AB"  # a wide string stays wide
        assert d.Value == "AB"
        d.Value = "a\0b"  # wide text is taken up to its first NUL; IsEqual takes all of it
        assert d.Size == 1 and d.IsEqual("a") and not d.IsEqual("a\0b")
    with Data({"k": "a\0b"}) as d:  # a tree of Python values keeps every character
        assert d.Map["k"].Value == b"a\0b"


_NULL_BSTR = ctypes.c_void_p()


@pytest.mark.parametrize(
    "bad",
    [
        True,
        1.5,
        Typed(z.VT_NULL, None),
        _byref(z.VT_BSTR, _NULL_BSTR),  # a VARIANT parameter gets a reference as it is
    ],
)
def test_value_refuses_other_variant_types(bad):
    with Data("keep") as d:
        with pytest.raises(ZqDataError) as e:
            d.Value = bad
        assert e.value.hresult == z.E_INVALIDARG and e.value.code is None
        assert d.Value == "keep"


def test_value_from_another_object_is_a_copy():
    with Data({"a": 1}) as src, Data() as d:
        d.Value = src
        src.Map["a"] = 2
        assert d.to_python() == {"a": 1}
        d.Value = d  # itself: nothing changes
        assert d.to_python() == {"a": 1}


def test_an_object_passed_as_a_typed_variant_stays_the_callers():
    with Data([1]) as mine, Data() as d:
        for vt in (z.VT_DISPATCH, z.VT_UNKNOWN):
            d.invoke("Value", z.DISPATCH_PROPERTYPUT, Typed(vt, mine))
            assert mine.to_python() == [1] and d.to_python() == [1]


def test_type_size_clear():
    with Data("abc") as d:
        with pytest.raises(ZqDataError) as e:
            d.Type = 0
        assert e.value.hresult == z.E_INVALIDARG
        d.Type = z.Type.STR  # the same type keeps the content
        assert d.Value == "abc"
        d.Type = z.Type.LIST
        assert (d.Type, d.Size) == (z.Type.LIST, 0)
        d.List[2] = 1
        assert d.Size == 3
        d.Clear()
        assert (d.Type, d.Size) == (z.Type.LIST, 0)
        d.Value = None  # VT_EMPTY empties too
        assert d.Type == z.Type.LIST


@pytest.mark.parametrize(
    "value,other,equal",
    [
        (257, Typed(z.VT_UI1, 1), True),
        (4294967295, Typed(z.VT_I4, -1), True),
        (5, Typed(z.VT_UI8, 5), True),
        (5, None, False),
        (b"a\0b", b"a\0b", True),
        ("abc", b"abc", True),
        ({"k": [1]}, {"k": [1]}, True),
        ({"k": [1]}, {"k": [2]}, False),
    ],
)
def test_is_equal(value, other, equal):
    with Data(value) as d:
        assert d.IsEqual(other) is equal
        assert d.IsEqual(d)


def test_map_members():
    with Data("text") as d:
        with pytest.raises(ZqDataError):
            d.Map[""]  # an empty key is refused before anything changes
        assert d.Type == z.Type.STR
        assert not d.MapIsKeyExist("a") and d.Type == z.Type.STR
        d.Map["a"] = "x"
        d.Map["c"] = 3
        d.MapInsert(0, "b", b"y")
        d.MapInsert(3, "d", None)
        assert list(d.Map) == ["b", "a", "c", "d"] and len(d.Map) == 4
        for bad in [(5, "e", 1), (0, "a", 1)]:
            with pytest.raises(ZqDataError) as e:
                d.MapInsert(*bad)
            assert e.value.hresult == z.E_INVALIDARG
        assert d.Map["a"].Value == "x"
        key, item = d.MapGetItem(2)
        assert (key, item.Value) == ("c", 3)
        item.release()
        assert d.MapGetKey(0) == "b" and "b" in d.Map and "z" not in d.Map
        del d.Map["b"]
        with pytest.raises(ZqDataError):
            del d.Map["b"]
        with pytest.raises(ZqDataError) as e:
            d.MapGetKey(d.Size)
        assert e.value.hresult == z.E_INVALIDARG
        with pytest.raises(ZqDataError):
            d.Map["k"] = True  # refused, but the entry is made
        assert d.Map["k"].Type == z.Type.NONE
        d.invoke("Map", z.DISPATCH_PROPERTYPUTREF, "k", "via putref")
        assert d.Map["k"].Value == "via putref"
        d.Map["ключ"] = 1  # keys go through the ANSI code page and back
        assert "ключ" in d.Map.keys()


def test_map_view_leaves_other_types_alone():
    with Data("text") as d:
        assert len(d.Map) == 0 and list(d.Map) == [] and d.Map.items() == []
        assert d.Value == "text"


def test_list_members():
    with Data() as d:
        d.List[5]
        assert (d.Type, d.Size) == (z.Type.LIST, 6)
        d.Type = z.Type.STR
        d.List[2] = "x"
        assert d.Size == 3 and d.List[2].Value == "x" and d.List[-1].Value == "x"
        d.ListInsert(d.Size, 4)
        d.List.append(5)
        d.List.insert(0, "first")
        assert d.to_python() == ["first", None, None, "x", 4, 5]
        with pytest.raises(ZqDataError):
            d.ListInsert(d.Size + 1, 1)
        with pytest.raises(ZqDataError):
            d.ListInsert(0, True)  # refused after the insertion
        assert d.List[0].Type == z.Type.NONE
        d.ListErase(0)
        del d.List[0]
        with pytest.raises(ZqDataError):
            d.ListErase(d.Size)
        d.invoke("List", z.DISPATCH_PROPERTYPUTREF, 0, "r")
        assert [x.to_python() for x in d.List] == ["r", None, "x", 4, 5]
        with pytest.raises(IndexError):
            d.List[-10]


def test_list_item_type():
    with Data("s") as d:
        item = d.ListItemType
        assert d.Type == z.Type.LIST and item.Type == z.Type.NONE
        d.ListItemType = Typed(z.VT_UI2, 0)
        assert item.Value == 0 and item.IsEqual(Typed(z.VT_UI2, 0))
        d.invoke("ListItemType", z.DISPATCH_PROPERTYPUTREF, "t")
        assert item.Value == "t"
        item.release()


def test_format_and_flags():
    with Data() as d:
        d.Format = 256  # the low 8 bits count
        assert d.Format == z.Format.BIN
        for ok in (4, 5, 255, "json"):
            d.Format = ok
        with pytest.raises(ZqDataError) as e:
            d.Format = 6
        assert e.value.hresult == z.E_INVALIDARG and d.Format == z.Format.JSON
        d.Flag[z.Flag.XML_TRIM] = True
        assert d.Flag[z.Flag.XML_TRIM] and d.Flag[z.Flag.ALL] and not d.Flag[0]
        d.Format = "json"  # the same format keeps the flags
        assert d.Flag[z.Flag.XML_TRIM]
        d.Flag[z.Flag.XML_TRIM] = Typed(z.VT_BOOL, 1)  # only VARIANT_TRUE sets
        assert not d.Flag[z.Flag.XML_TRIM]
        d.Flag[3] = True
        d.Format = "xml"  # another format clears them
        assert not d.Flag[z.Flag.ALL]


def test_native_members_reachable_by_dispatch():
    with Data("  -5x") as d:
        assert d.CppGetInt() == 2**64 - 5
        d.CppSetInt(2**64 - 1)
        assert d.Value == 2**64 - 1
        d.CppSetBuffer(b"A\0B")
        assert d.Size == 3 and d.Value == b"A\0B"
        assert d.CppIsEqualBuffer(b"A\0C")  # compared as C strings up to a shared NUL
        assert not d.CppIsEqualBuffer(b"AB")
        d.CppSetBuffer(b"\xc3\xa9")
        assert d.CppGetText() == "é"
    with Data({"m": 1}) as d:
        with pytest.raises(ZqDataError) as e:
            d.CppGetInt()
        assert e.value.hresult == z.E_UNEXPECTED
        with pytest.raises(ZqDataError) as e:
            d.CppGetText()
        assert e.value.hresult == z.E_UNEXPECTED


@pytest.mark.parametrize(
    "name,args",
    [
        ("CppSetText", ("x",)),
        ("CppIsEqualText", ("x",)),
        ("CppGetMapItem", ("k",)),
        ("CppSetMapItem", ("k", 1)),
        ("CppIsMapKeyExist", ("k",)),
    ],
)
def test_native_text_members_take_no_variant(name, args):
    # Their raw text pointers have no variant type: dispatch refuses the call.
    with Data("s") as d:
        with pytest.raises(ZqDataError) as e:
            d.invoke(name, z.DISPATCH_METHOD, *args)
        assert e.value.hresult == z._constants.DISP_E_TYPEMISMATCH
        assert d.Value == "s"


def test_cpp_get_buffer_takes_no_variant():
    out = ctypes.c_void_p()
    size = ctypes.c_uint32(0)
    with Data("s") as d:
        with pytest.raises(ZqDataError) as e:
            d.invoke("CppGetBuffer", z.DISPATCH_METHOD, _byref(z.VT_UI1, out), _byref(z.VT_UI4, size))
        assert e.value.hresult == z._constants.DISP_E_TYPEMISMATCH


def test_cpp_encode_and_decode():
    with Data(7, format="json") as d:
        assert d.CppEncode() == b"7" and d.CppEncode(1) == b"7"
        d.Value = "abc"
        with pytest.raises(z.CodecError) as e:
            d.CppEncode(4)
        assert (e.value.hresult, e.value.code) == (z.E_FAIL, 20100006)
        assert d.CppDecode(b'"xy" tail') == 4 and d.Value == b"xy"
    with Data() as d:
        with pytest.raises(z.CodecError) as e:
            d.CppEncode()
        assert e.value.code == 25000001


def test_self_coding():
    with Data() as d:
        with pytest.raises(z.CodecError) as e:
            d.encode()
        assert (e.value.hresult, e.value.code) == (z.E_FAIL, 25000001)
        d.Value = Typed(z.VT_UI4, 1)
        assert d.encode().startswith(b"<?xml")
        d.Format = "bin"
        assert d.encode() == b"\x01\x00\x00\x00"
        assert d.decode(b"\x02\x00\x00\x00\xff") == 4 and d.Value == 2
        d.Format = "json"
        with pytest.raises(z.CodecError) as e:
            d.decode(b"")
        assert (e.value.hresult, e.value.code) == (z.E_INVALIDARG, 20100001)
        d.Format = "log"
        with pytest.raises(z.CodecError) as e:
            d.decode(b"x")
        assert (e.value.hresult, e.value.code) == (z.E_FAIL, 20100001)


def test_decode_through_a_caller_buffer():
    used = ctypes.c_uint32(0)
    buf = ctypes.create_string_buffer(b"[1,2]  ")
    with Data(format="json") as d:
        d.invoke("Decode", z.DISPATCH_METHOD, _byref(z.VT_UI1, buf), Typed(z.VT_UI4, 7),
                 _byref(z.VT_UI4, used), coding=True)
        assert used.value == 5 and d.to_python() == [1, 2]
