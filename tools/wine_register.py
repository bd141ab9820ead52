#!/usr/bin/env python3
"""Registers zq_data.dll in a Wine prefix for tests, as an installer would.

The module never writes the registry itself: this script turns its registry scripts
(server/zq_data.rgs and server/ZqData.rgs, the module's resources 101 and 102) into a
.reg file for the module's path, adds the type library's registration, and imports it with
`wine reg import`. Usage:

    tools/wine_register.py path/to/zq_data.dll [--reg FILE] [--dry-run]

WINEPREFIX and WINEDEBUG are taken from the environment. A 32-bit module is written to the
registry's 32-bit view.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = [os.path.join(HERE, "..", "server", name) for name in ("zq_data.rgs", "ZqData.rgs")]
APPID = "{E1D56DDF-05D6-437E-B3B2-988B03840E8D}"
LIBID = "{DD8C87C4-B681-4D5C-9EC3-ACB13124C6FB}"
ROOTS = {"HKCR": "HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT": "HKEY_CLASSES_ROOT"}
FLAGS = {"noremove", "forceremove", "delete"}


def tokens(text):
    """The registrar script's tokens: quoted strings, braces, '=' and bare words."""
    pos = 0
    # A braced identifier is a name, not a block.
    pattern = re.compile(r"\s+|'((?:[^']|'')*)'|(\{[0-9A-Fa-f-]{36}\})|([{}=])|([^\s{}=']+)")
    while pos < len(text):
        m = pattern.match(text, pos)
        if not m:
            raise ValueError("bad registry script near: " + text[pos : pos + 20])
        pos = m.end()
        if m.group(1) is not None:
            yield ("str", m.group(1).replace("''", "'"))
        elif m.group(2):
            yield ("word", m.group(2))
        elif m.group(3):
            yield (m.group(3), m.group(3))
        elif m.group(4):
            yield ("word", m.group(4))


class Parser:
    def __init__(self, text, subst):
        self.toks = list(tokens(text))
        self.pos = 0
        self.subst = subst
        self.keys = {}  # path -> {value name ('' for the default): (type, data)}
        self.order = []

    def peek(self):
        return self.toks[self.pos] if self.pos < len(self.toks) else (None, None)

    def take(self, kind=None):
        tok = self.peek()
        if tok[0] is None or (kind and tok[0] != kind):
            raise ValueError("registry script: expected %s, got %r" % (kind, tok))
        self.pos += 1
        return tok

    def text(self, value):
        for k, v in self.subst.items():
            value = value.replace("%" + k + "%", v)
        return value

    def name(self):
        return self.text(self.take()[1])

    def typed_value(self):
        kind = self.take("word")[1].lower()
        raw = self.text(self.take()[1])
        if kind == "s":
            return ("s", raw)
        if kind == "d":
            return ("d", int(raw, 0))
        raise ValueError("registry script: unsupported value type " + kind)

    def key_of(self, path):
        if path not in self.keys:
            self.keys[path] = {}
            self.order.append(path)
        return self.keys[path]

    def body(self, path):
        self.take("{")
        while self.peek()[0] != "}":
            word = self.peek()
            if word[0] == "word" and word[1].lower() == "val":
                self.take()
                name = self.name()
                self.take("=")
                self.key_of(path)[name] = self.typed_value()
                continue
            deleted = False
            while self.peek()[0] == "word" and self.peek()[1].lower() in FLAGS:
                deleted = deleted or self.take()[1].lower() == "delete"
            sub = path + "\\" + self.name()
            if not deleted:
                self.key_of(sub)
            if self.peek()[0] == "=":
                self.take()
                value = self.typed_value()
                if not deleted:
                    self.key_of(sub)[""] = value
            if self.peek()[0] == "{":
                self.body(sub)
        self.take("}")

    def parse(self):
        while self.peek()[0] is not None:
            root = self.take("word")[1]
            if root.upper() not in ROOTS:
                raise ValueError("registry script: unsupported root " + root)
            self.body(ROOTS[root.upper()])
        return self


def reg_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_file(keys_in_order):
    lines = ["Windows Registry Editor Version 5.00", ""]
    for path, values in keys_in_order:
        lines.append("[%s]" % path)
        for name, (kind, data) in values.items():
            left = "@" if name == "" else reg_string(name)
            right = reg_string(data) if kind == "s" else "dword:%08x" % data
            lines.append("%s=%s" % (left, right))
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def module_bits(path):
    """32 or 64, from the module's PE header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    machine = struct.unpack_from("<H", head, pe + 4)[0]
    return 32 if machine == 0x14C else 64


def wine_loader(bits):
    """The Wine loader that runs programs of the given width."""
    if bits == 64:
        for candidate in ("wine64", "/usr/lib/wine/wine64"):
            found = shutil.which(candidate)
            if found:
                return found
    return "wine"


def windows_path(path):
    out = subprocess.run(["winepath", "-w", os.path.abspath(path)], check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("module", help="zq_data.dll")
    ap.add_argument("--reg", help="also keep the .reg file here")
    ap.add_argument("--dry-run", action="store_true", help="print the .reg file, import nothing")
    args = ap.parse_args()

    bits = module_bits(args.module)
    module = windows_path(args.module)
    subst = {"MODULE": module, "APPID": APPID}
    ordered = []
    for script in SCRIPTS:
        with open(script, encoding="utf-8") as f:
            p = Parser(f.read(), subst).parse()
        ordered += [(path, p.keys[path]) for path in p.order]
    # The type library, for hosts that look it up by its identifier.
    base = "HKEY_CLASSES_ROOT\\TypeLib\\%s\\1.0" % LIBID
    ordered += [
        (base, {"": ("s", "zq_dataLib")}),
        (base + "\\FLAGS", {"": ("s", "0")}),
        (base + "\\0\\win%d" % bits, {"": ("s", module)}),
        (base + "\\HELPDIR", {"": ("s", module.rsplit("\\", 1)[0])}),
    ]
    text = reg_file(ordered)
    if args.dry_run:
        sys.stdout.write(text)
        return 0
    if args.reg:
        with open(args.reg, "w", encoding="utf-16", newline="") as f:
            f.write(text)
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="utf-16",
                                     newline="") as f:
        f.write(text)
        reg = f.name
    try:
        # The registry tool of the module's own width writes the matching registry view.
        cmd = [wine_loader(bits), "reg", "import", windows_path(reg)]
        subprocess.run(cmd, check=True)
    finally:
        os.unlink(reg)
    runner = wine_loader(bits)
    print("registered %s (%d-bit); scripts run with: %s cscript //nologo FILE" % (module, bits, runner))
    return 0


if __name__ == "__main__":
    sys.exit(main())
