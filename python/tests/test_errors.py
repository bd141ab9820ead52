"""Failures as exceptions: the HRESULT, and for the coding members the codec's code and its
meaning; the error table against the library's own."""

import re

import pytest

import zq_data as z
from conftest import source_file


def test_error_table_is_the_librarys():
    with open(source_file("base", "errors.h"), encoding="utf-8") as f:
        names = dict(re.findall(r"(ZQDATA_\w+) = (\d+),", f.read()))
    with open(source_file("base", "errors.cpp"), encoding="utf-8") as f:
        source = f.read()
    texts = dict(re.findall(r'case (ZQDATA_\w+):\s*return "((?:[^"\\]|\\.)*)";', source))
    generic = re.search(r'\}\s*return "([^"]*)";\s*\}', source).group(1)
    library = {int(code): (name, texts[name]) for name, code in names.items()}
    assert library == z.ERROR_CODES
    assert z.error_message(12345) == generic


# (what to do, HRESULT, code or None)
FAILURES = [
    (lambda d: setattr(d, "Type", 0), z.E_INVALIDARG, None),
    (lambda d: setattr(d, "Format", 6), z.E_INVALIDARG, None),
    (lambda d: d.MapErase("missing"), z.E_INVALIDARG, None),
    (lambda d: d.CppGetInt(), z.E_UNEXPECTED, None),
    (lambda d: d.encode(), z.E_FAIL, 25000001),
    (lambda d: d.decode(b""), z.E_INVALIDARG, 20100001),
    (lambda d: d.decode(b"<zq_data"), z.E_FAIL, 25000008),
    (lambda d: d.decode(b"<foo/>"), z.E_FAIL, 25000012),
    (lambda d: d.CppEncode(), z.E_FAIL, 25000001),
    (lambda d: d.CppDecode(b"<?xml version='1.0' encoding='latin1'?><zq_data/>"), z.E_FAIL, 25000009),
]


@pytest.mark.parametrize("action,hresult,code", FAILURES)
def test_failures_raise_with_their_codes(action, hresult, code):
    with z.Data() as d:
        with pytest.raises(z.ZqDataError) as e:
            action(d)
    err = e.value
    assert (err.hresult, err.code) == (hresult, code)
    assert isinstance(err, z.CodecError) == (code is not None)
    if code is not None:
        assert err.meaning == z.ERROR_CODES[code][1]
        assert str(code) in str(err) and err.meaning in str(err)


def test_codec_errors_by_format():
    cases = [("json", b'{"a":1 x}', 20100007), ("json", b"-1", 25000021), ("ben", b"i5x", 25000017),
             ("ben", b"4:ab", 25000005), ("ini", b"[]", 25000021), ("bin", b"", 20100001)]
    for fmt, data, code in cases:
        with pytest.raises(z.CodecError) as e:
            z.loads(data, fmt)
        assert e.value.code == code, (fmt, data)


def test_a_success_after_a_failure_reports_no_stale_code():
    with z.Data(1, format="json") as d:
        with pytest.raises(z.CodecError):
            d.decode(b"x")
        d.Value = 1
        assert d.encode() == b"1"


def test_a_kept_exception_holds_no_reference(module):
    kept = []
    for bad in ({"ok": 1, "": 2}, [1, {"": 1}]):
        try:
            z.Data(bad)
        except z.ZqDataError as e:
            kept.append(e)  # with its traceback and every frame in it
        with z.Data() as d:
            try:
                d.MapInsert(0, "k", {"x": [1, {"": 2}]})
            except z.ZqDataError as e:
                kept.append(e)
    assert len(kept) == 4
    assert module.can_unload_now() == z.S_OK


def test_module_not_found(tmp_path):
    with pytest.raises(OSError):
        z._native.Module(str(tmp_path / "missing.so"))
