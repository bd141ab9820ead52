"""Writes the binary record fixtures with Python's struct, and the JSON each must convert to
with Python's json. Usage: python3 make_records.py OUTPUT_DIR"""
import json
import os
import struct
import sys

out = sys.argv[1]


def counted(b):  # a string: 32-bit length, then the bytes
    return struct.pack("<I", len(b)) + b


def block(b):  # a map with its block size
    return struct.pack("<I", len(b)) + b


def record(rid, temp, name, flags, digest, samples, extra=True):
    fields = struct.pack("<I", rid)
    fields += struct.pack("<h", temp)  # i16, two's complement
    fields += counted(name.encode())
    fields += struct.pack("<bBq", flags[0], flags[1], flags[2])  # flat{lo:i8, hi:u8, big:i64}
    if extra:
        fields += counted(bytes.fromhex(digest))  # hex
        fields += struct.pack("<I", len(samples)) + b"".join(struct.pack("<HQ", a, b) for a, b in samples)
    return block(fields)


SHAPE = ("[{id:u32, temp:i16, name:str, flags:flat{lo:i8, hi:u8, big:i64}, digest:hex,\n"
         "  samples:[flat{at:u16, value:u64}]}]\n")
full = [
    (7, -40, "probe-a", (-1, 255, -2), "00FF10", [(1, 2**64 - 1), (65535, 0)]),
    (8, 32767, "", (127, 0, 2**63 - 1), "", []),
]
data = struct.pack("<I", len(full)) + b"".join(record(*r) for r in full)


def as_json(rid, temp, name, flags, digest, samples, extra=True):
    # Binary decoding gives signed widths as their bit pattern: i16 -40 reads as 65496.
    r = {"id": rid, "temp": temp & 0xFFFF, "name": name,
         "flags": {"lo": flags[0] & 0xFF, "hi": flags[1], "big": flags[2] & (2**64 - 1)}}
    r["digest"] = digest if extra else ""
    r["samples"] = [{"at": a, "value": b} for a, b in samples] if extra else []
    return r


def write(name, content, mode="w"):
    with open(os.path.join(out, name), mode) as f:
        f.write(content)


write("records.shape", SHAPE)
write("records.bin", data, "wb")
write("records.json", json.dumps([as_json(*r) for r in full], separators=(",", ":")))
# An older writer's record: its block ends after flags, so digest and samples are not there.
old = [(9, 5, "old", (0, 1, 3), "", [], False)]
write("records_short.bin", struct.pack("<I", 1) + record(*old[0]), "wb")
write("records_short.json", json.dumps([as_json(*old[0])], separators=(",", ":")))
