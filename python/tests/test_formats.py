"""Every format both ways through loads and dumps, against the bytes of the C++ codecs, on
documents written by other programs (tests/data)."""

import configparser
import json

import pytest

import zq_data as z
from conftest import data_file

FIXTURES = [
    ("json", "json/python_compact.json"),
    ("json", "json/python_records.json"),
    ("json", "json/python_indented.json"),
    ("ben", "ben/single_file.torrent"),
    ("ben", "ben/multi_file.torrent"),
    ("http", "http/curl_get.http"),
    ("http", "http/curl_post.http"),
    ("http", "http/server_200.http"),
    ("http", "http/server_404.http"),
    ("ini", "ini/configparser_default.ini"),
    ("ini", "ini/configparser_compact_crlf.ini"),
    ("xml", "xml/nested.expected"),
    ("xml", "xml/list_in_map.expected"),
]
TARGETS = ["bin", "xml", "ben", "json", "http", "ini", "log"]


def _read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("source,name", FIXTURES, ids=[n for _, n in FIXTURES])
def test_both_ways_against_the_cpp_codecs(source, name, target, cpp, tmp_path):
    path = data_file(*name.split("/"))
    src, dst = z.format_number(source), z.format_number(target)
    value = z.loads(_read(path), source, text=False)

    expected = cpp(src, dst, path)
    if not expected.ok:
        # A tree the format cannot take fails in Python with the same code.
        with pytest.raises(z.CodecError) as e:
            z.dumps(value, target)
        assert e.value.code == expected.code
        return
    encoded = z.dumps(value, target)
    assert encoded == expected.bytes

    if target == "log":
        return  # no decoder
    # Decoding the C++ bytes in Python gives the tree the C++ decoder gives, seen as XML.
    written = tmp_path / "encoded"
    written.write_bytes(expected.bytes)
    template = None
    template_file = None
    if target == "bin":
        template = value
        shape = cpp(src, z.Format.JSON, path)
        if not shape.ok:
            pytest.skip("no JSON form of this tree to serve the C++ decoder as template")
        template_file = tmp_path / "template.json"
        template_file.write_bytes(shape.bytes)
    back = z.loads(expected.bytes, target, template=template, text=False)
    as_xml = cpp(dst, z.Format.XML, str(written), str(template_file) if template_file else None)
    assert as_xml.ok
    assert z.dumps(back, "xml") == as_xml.bytes


def test_json_from_python_reads_as_python_reads_it():
    for name in ("python_compact.json", "python_records.json", "python_indented.json"):
        raw = _read(data_file("json", name))
        assert z.loads(raw, "json") == json.loads(raw), name
    # and back to the same bytes
    compact = _read(data_file("json", "python_compact.json"))
    assert z.dumps(z.loads(compact, "json"), "json") == compact


def test_ini_from_configparser():
    path = data_file("ini", "configparser_compact.ini")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    expected = {s: dict(parser[s]) for s in parser.sections()}
    assert z.loads(_read(path), "ini") == expected


def test_torrent_fields():
    t = z.loads(_read(data_file("ben", "single_file.torrent")), "ben")
    info = t["info"]
    assert (info["name"], info["length"], info["piece length"]) == ("sample.bin", 51200, 32768)
    assert isinstance(info["pieces"], bytes) and len(info["pieces"]) == 40  # raw digests


def test_http_request():
    msg = z.loads(_read(data_file("http", "curl_get.http")), "http")
    assert msg["Request-Line"] == {
        "Method": "GET",
        "Request-URI": "/index.html?q=1",
        "HTTP-Version": "HTTP/1.1",
    }
    assert list(msg["Header"]) == ["Host", "User-Agent", "Accept"]


@pytest.mark.parametrize(
    "value",
    [
        {"name": "abc", "n": 2**64 - 1, "l": [0, b"\x00\xff", "ü"], "m": {}},
        [[], [[]], {"k": []}],
        "text with\ttab and <markup> & \"quotes\"",
        b"\x00\x01\x02",
    ],
)
@pytest.mark.parametrize("fmt", ["xml", "ben", "json"])
def test_python_values_round_trip(value, fmt):
    if fmt == "json" and (isinstance(value, bytes) or '"' in str(value)):
        pytest.skip("JSON strings hold no quotes; the subset has no escapes")
    back = z.loads(z.dumps(value, fmt), fmt, text=False)

    def norm(v):  # strings may come back as bytes or str, by format
        if isinstance(v, str):
            return v.encode()
        if isinstance(v, dict):
            return {k: norm(x) for k, x in v.items()}
        if isinstance(v, list):
            return [norm(x) for x in v]
        return v

    assert norm(back) == norm(value)


def test_binary_needs_and_keeps_the_template_shape():
    record = {"id": z.Typed(z.VT_UI2, 0), "name": "", "tags": [z.Typed(z.VT_UI1, 0)] * 2}
    blob = z.dumps({"id": z.Typed(z.VT_UI2, 0x1234), "name": "ab",
                    "tags": [z.Typed(z.VT_UI1, 1), z.Typed(z.VT_UI1, 2)]}, "bin")
    assert blob == b"\x0e\x00\x00\x00" b"\x34\x12" b"\x02\x00\x00\x00ab" b"\x02\x00\x00\x00\x01\x02"
    assert z.loads(blob, "bin", template=record) == {"id": 0x1234, "name": "ab", "tags": [1, 2]}
    with pytest.raises(z.CodecError) as e:
        z.loads(blob, "bin")  # a fresh value has no shape
    assert e.value.code == 25000001


def test_flags_reach_the_codec():
    assert z.dumps({"a": 1}, "bin", flags=z.Flag.BIN_NO_STRUCT_SIZE) == b"\x01" + b"\x00" * 7
    trimmed = z.dumps({"a": 1}, "xml", flags=z.Flag.XML_TRIM)
    assert b"\r\n" not in trimmed and trimmed != z.dumps({"a": 1}, "xml")


def test_loads_refuses_trailing_bytes():
    assert z.loads(b"[1] \r\n", "json") == [1]
    with pytest.raises(z.TrailingDataError) as e:
        z.loads(b"[1]x", "json")
    assert (e.value.used, e.value.total) == (3, 4)


@pytest.mark.parametrize("bad", [-1, 2**64, True, 1.5, {"k": object()}, {1: "x"}])
def test_dumps_refuses_what_a_value_cannot_hold(bad):
    with pytest.raises((TypeError, ValueError)):
        z.dumps(bad, "json")


def test_loads_takes_what_python_tools_write():
    # json.dumps gives str, with ", " and ": " between items
    record = {"id": 7, "tags": ["a", "b"], "nested": {"empty": []}}
    assert z.loads(json.dumps(record), "json") == record
    assert z.loads(json.dumps(record, indent="\t"), "json") == record
    # xmllint --format: other indentation, LF line ends, another declaration
    doc = z.loads(_read(data_file("xml", "xmllint_format.xml")), "xml", text=False)
    assert doc == {"name": "abc", "n": 5, "l": [1, "x", {"k": b"\x00\x01"}], "e": {},
                   "amp": "a<b&c"}


def test_loads_flags_reach_the_decoder():
    head = _read(data_file("http", "server_head.http"))  # Content-Length, but no body follows
    with pytest.raises(z.CodecError) as e:
        z.loads(head, "http")
    assert e.value.code == 25000021
    msg = z.loads(head, "http", z.Flag.HTTP_NO_BODY)
    assert msg["Header"]["Content-Length"] == "32" and "Body" not in msg
    # the head of a whole message: its body is what is left, not trailing garbage
    full = _read(data_file("http", "server_404.http"))
    assert list(z.loads(full, "http", flags=z.Flag.HTTP_NO_BODY)) == ["Status-Line", "Header"]


@pytest.mark.parametrize(
    "doc,position",
    [
        (b"d1:\xffi1e1:\xfei2ee", 0),  # both keys would read as U+FFFD: one entry lost
        (b"d1:ai1e0:i2ee", 1),  # the empty key
    ],
)
def test_loads_refuses_keys_it_cannot_name(doc, position):
    with pytest.raises(z.UnreadableKeyError) as e:
        z.loads(doc, "ben")
    assert e.value.index == position
    assert z.loads(b"d3:\xef\xbf\xbdi1ee", "ben") == {"\ufffd": 1}  # U+FFFD itself is text


def test_dumps_keeps_text_with_nul():
    assert z.dumps(["a\0b"], "bin") == b"\x01\x00\x00\x00\x03\x00\x00\x00a\x00b"


def test_loads_and_dumps_take_a_data():
    with z.Data({"k": "v"}, format="ben") as d:
        assert z.dumps(d, "json") == b'{"k":"v"}'
        assert d.Format == z.Format.BEN  # the argument itself is untouched
        assert z.loads(b"i5e", "ben", template=d) == 5


def test_format_names():
    assert [z.format_number(n) for n in ("bin", "XML", "bencode", "json", "http", "ini", "log")] == [
        0, 1, 2, 3, 4, 5, 255,
    ]
    with pytest.raises(ValueError):
        z.format_number("yaml")


def test_trees_deeper_than_the_interpreter_recurses():
    depth = 3000
    tree = 1
    for _ in range(depth):
        tree = {"a": [tree]}
    assert z.dumps(tree, "json") == b'{"a":[' * depth + b"1" + b"]}" * depth
    with z.Data(tree) as d:
        back = d.to_python()
    for _ in range(depth):
        back = back["a"][0]
    assert back == 1


def test_a_template_list_takes_any_number_of_elements():
    u8 = z.Typed(z.VT_UI1, 0)
    for tags in ([], [7], [1, 2, 3]):
        blob = z.dumps({"tags": [z.Typed(z.VT_UI1, t) for t in tags]}, "bin")
        assert z.loads(blob, "bin", template={"tags": [u8]}) == {"tags": tags}


# (SHAPE, the record's bytes, what it reads as); the zqdata command reads the same
SHAPES = [
    ("{id:u32, name:str, tags:[u8], raw:flat{a:u16, b:hex}}",
     b"\x19\0\0\0\x07\0\0\0\x03\0\0\0abc\x02\0\0\0\x01\x07\x01\x02\x02\0\0\0\x0a\x1b",
     {"id": 7, "name": "abc", "tags": [1, 7], "raw": {"a": 513, "b": "0A1B"}}),
    ("flat{a:u16, b:[[u8]]}", b"\x05\0\x02\0\0\0\x01\0\0\0\x09\x02\0\0\0\x01\x02",
     {"a": 5, "b": [[9], [1, 2]]}),
    ("flat{a:u16, b:[[u8]]}", b"\x05\0\0\0\0\0", {"a": 5, "b": []}),
    ('[flat{"k\\"q":i8, x.y-z_1:u64}]', b"\x01\0\0\0\xff" + b"\x02" + b"\0" * 7,
     [{'k"q': 255, "x.y-z_1": 2}]),
]


@pytest.mark.parametrize("text,blob,tree", SHAPES)
def test_shape_templates(text, blob, tree):
    with z.shape.template(text) as t:
        assert z.loads(blob, "bin", template=t) == tree
        assert z.loads(blob, "bin", template=t) == tree  # the template itself is unchanged


@pytest.mark.parametrize("text,offset", [("", 0), ("{a:u9}", 3), ("{}", 1), ("[]", 1),
                                         ("{a:u8 b:u8}", 6), ('{"a:u8}', 1), ("{a:u8, a:u8}", 7),
                                         ("u8 u8", 3), ('{"":u8}', 1), ("[" * 300 + "u8" + "]" * 300, 200)])
def test_shape_errors(text, offset):
    with pytest.raises(z.shape.ShapeError) as e:
        z.shape.template(text)
    assert e.value.offset == offset
