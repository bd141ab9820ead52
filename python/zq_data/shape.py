"""Binary templates written as text, in the notation of the zqdata command:

    {id:u32, name:str, tags:[u8], raw:flat{a:u16, b:hex}}

u8 i8 u16 i16 u32 i32 u64 i64 are integers of that width (signed widths read back as their bit
pattern: i8 -1 is 255), str a string, hex a string held as hex text, [SHAPE] a list of items
of that shape, {KEY:SHAPE, ...} a map with its keys in that order and its block size,
flat{...} the same without the block size. A KEY is a run of letters, digits, "_", "-" and
".", or a double-quoted text in which a backslash escapes the next character (not empty
here: members called by name cannot make the empty key).
"""

from . import _constants as K

_INTEGERS = {
    "u8": K.VT_UI1, "i8": K.VT_I1, "u16": K.VT_UI2, "i16": K.VT_I2,
    "u32": K.VT_UI4, "i32": K.VT_I4, "u64": K.VT_UI8, "i64": K.VT_I8,
}  # fmt: skip
_MAX_DEPTH = 200
_SPACE = " \t\r\n\f\v"


class ShapeError(ValueError):
    """A malformed SHAPE text; offset is the character where it goes wrong."""

    def __init__(self, offset, message):
        self.offset = offset
        super().__init__("shape, at character %d: %s" % (offset, message))


class _Parser:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def fail(self, message, at=None):
        raise ShapeError(self.pos if at is None else at, message)

    def skip(self):
        while self.pos < len(self.text) and self.text[self.pos] in _SPACE:
            self.pos += 1

    def at(self, c):
        return self.text.startswith(c, self.pos)

    def node(self, depth):
        """("int", vt) | ("str", hex) | ("list", item) | ("map", flat, [(key, node)])."""
        if depth > _MAX_DEPTH:
            self.fail("the shape nests too deep")
        if self.at("["):
            self.pos += 1
            self.skip()
            if self.at("]"):
                self.fail("a list needs the shape of its items")
            item = self.node(depth + 1)
            self.skip()
            if not self.at("]"):
                self.fail("expected ] after the shape of the list's items")
            self.pos += 1
            return ("list", item)
        if self.at("{"):
            return self.map(depth, False)
        start = self.pos
        while self.pos < len(self.text) and self.text[self.pos].isascii() and self.text[self.pos].isalnum():
            self.pos += 1
        word = self.text[start : self.pos]
        if word in _INTEGERS:
            return ("int", _INTEGERS[word])
        if word in ("str", "hex"):
            return ("str", word == "hex")
        if word == "flat":
            self.skip()
            if not self.at("{"):
                self.fail("expected { after flat")
            return self.map(depth, True)
        self.fail("expected a shape: u8 ... i64, str, hex, [SHAPE], {KEY:SHAPE, ...} or "
                  "flat{KEY:SHAPE, ...}", start)

    def map(self, depth, flat):
        self.pos += 1  # {
        self.skip()
        if self.at("}"):
            self.fail("a map needs at least one key")
        entries = []
        while True:
            start = self.pos
            key = self.key()
            if any(k == key for k, _ in entries):
                self.fail("the key is given twice", start)
            self.skip()
            if not self.at(":"):
                self.fail("expected : after the key")
            self.pos += 1
            self.skip()
            entries.append((key, self.node(depth + 1)))
            self.skip()
            if self.at("}"):
                self.pos += 1
                return ("map", flat, entries)
            if not self.at(","):
                self.fail("expected , or } after a map entry")
            self.pos += 1
            self.skip()

    def key(self):
        if self.at('"'):
            start = self.pos
            self.pos += 1
            out = []
            while True:
                if self.pos >= len(self.text):
                    self.fail("the quoted key is not closed", start)
                c = self.text[self.pos]
                self.pos += 1
                if c == '"':
                    break
                if c == "\\":
                    if self.pos >= len(self.text):
                        self.fail("the quoted key is not closed", start)
                    c = self.text[self.pos]
                    self.pos += 1
                out.append(c)
            key = "".join(out)
            if not key:
                self.fail("the empty key cannot be named by the members called by name", start)
        else:
            start = self.pos
            while self.pos < len(self.text) and (
                (self.text[self.pos].isascii() and self.text[self.pos].isalnum())
                or self.text[self.pos] in "_-."
            ):
                self.pos += 1
            key = self.text[start : self.pos]
        if not key:
            self.fail("expected a key")
        return key


def _build(d, node):
    kind = node[0]
    if kind == "int":
        d.Value = _typed(node[1])
    elif kind == "str":
        d.Value = b""
        if node[1]:
            d.Flag[K.Flag.BIN_HEX_STRING] = True
    elif kind == "list":
        d.Type = K.Type.LIST
        with d.ListItemType as item:
            _build(item, node[1])
            # The binary decoder makes each new element a copy of the item type, and a copied
            # list takes its own item type from its first element: every list holds one
            # element of its item shape, for copies (of items, and of the whole template by
            # loads) to carry along. The decoder decodes it in place, or drops it for a count
            # of 0.
            d.ListInsert(0, item)
    else:
        _, flat, entries = node
        d.Type = K.Type.MAP
        if flat:
            d.Flag[K.Flag.BIN_NO_STRUCT_SIZE] = True
        for key, child in entries:
            with d.Map[key] as sub:
                _build(sub, child)


def _typed(vt):
    from .data import Typed

    return Typed(vt, 0)


def template(text, *, module=None):
    """A new Data in the binary format shaped as the SHAPE text says, for loads(template=)."""
    from .data import Data

    p = _Parser(text)
    p.skip()
    if p.pos == len(text):
        p.fail("expected a shape: u8 ... i64, str, hex, [ or {")
    node = p.node(1)
    p.skip()
    if p.pos < len(text):
        p.fail("unexpected text after the shape")
    d = Data(format=K.Format.BIN, module=module)
    try:
        _build(d, node)
    except BaseException:
        d.release()
        raise
    return d
