#!/usr/bin/env python3
"""Seed corpora of the fuzz targets: the golden containers that the package
writer made (tests/fixtures/golden), the packages inside them, difference
data in both layouts and a few compressed sections, plus the committed
regression inputs (fuzz/regressions/<target>/). Usage: make_seeds.py ROOT OUT"""
import os
import shutil
import struct
import sys
import zlib

root, out = sys.argv[1], sys.argv[2]
golden = os.path.join(root, "tests", "fixtures", "golden")
SELF_EXTRACT = 0x2A000


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def packages(container):
    """The packages of a golden container (offsets are those of the self-extracting file)."""
    magic = container[:4]
    if magic == b"WYM ":
        return [container]
    found = []
    try:
        if magic == b"LUMP":
            (count,) = struct.unpack_from("<H", container, 4)
            rows = [struct.unpack_from("<II", container, 6 + 8 * i) for i in range(count)]
        elif magic == b"LMP2":
            (count,) = struct.unpack_from("<H", container, 6)
            rows = [struct.unpack_from("<QQ", container, 8 + 16 * i) for i in range(count)]
        else:
            return []
    except struct.error:
        return []
    for offset, size in rows:
        start = offset - SELF_EXTRACT
        found.append(container[start:start + size])
    return found


for name in sorted(os.listdir(golden)):
    data = open(os.path.join(golden, name), "rb").read()
    put("fuzz_container", name, data)
    for i, p in enumerate(packages(data)):
        put("fuzz_package", f"{name}.{i}", p)


def diff(version, block, new_size, ops):
    head = b"WYF " + struct.pack("<HI", version, block)
    if version == 110:
        head += struct.pack("<Q", new_size)
    return head + ops + b"\0"


pos = lambda v, wide: struct.pack("<Q" if wide else "<I", v)
for wide, version in ((True, 110), (False, 100)):
    ops = (b"\x01" + pos(4, wide) + b"\x02" + pos(8, wide) + struct.pack("<I", 2) +
           b"\x03" + pos(60, wide) + struct.pack("<I", 3) + b"\x04WXYZ" +
           b"\x05" + struct.pack("<I", 2) + b"abcdefgh" + b"\x06" + struct.pack("<I", 3) + b"pqr")
    d = diff(version, 4, 30, ops)
    for mode in (0, 1):
        put("fuzz_diff", f"ops_v{version}_mode{mode}", bytes([mode]) + d)
    put("fuzz_diff", f"ops_v{version}_section", bytes([3]) + zlib.compress(d, 9))
put("fuzz_diff", "literal_big_block", bytes([1]) + diff(110, 4096, 4096, b"\x04" + bytes(range(256)) * 16))

def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def frame(entries, adds):
    """One frame of the extended layout: entries are (cursor change, add length, literal)."""
    zz = lambda v: (v << 1) ^ (v >> 63) if v >= 0 else ((-v) << 1) - 1
    fields = b"".join(varint(zz(e[0])) for e in entries) + b"".join(varint(e[1]) for e in entries) + \
        b"".join(varint(len(e[2])) for e in entries)
    literal = b"".join(e[2] for e in entries)
    zeros, counts, values, pairs, k = b"", b"", b"", 0, 0
    while k < len(adds):
        z = k
        while k < len(adds) and adds[k] == 0:
            k += 1
        v = k
        while k < len(adds) and adds[k] != 0:
            k += 1
        zeros, counts, values, pairs = zeros + varint(v - z), counts + varint(k - v), values + adds[v:k], pairs + 1
    runs = zeros + counts
    return (varint(len(entries)) + varint(len(fields)) + varint(len(literal)) + varint(pairs) +
            varint(len(runs)) + fields + literal + runs + values)


# Extended data as its applier reads it: after the magic and the version.
adds = b"\0\0\0\x01\0\0" + b"\xff\x01\0\0"
put("fuzz_extended", "three_entries", struct.pack("<IQ", 256, 13) +
    frame([(3, 6, b"ab"), (14, 4, b""), (0, 0, b"!")], adds) + b"\0")
put("fuzz_extended", "two_frames", struct.pack("<IQ", 64, 40) + frame([(0, 16, b"")], b"\0" * 16) +
    frame([(-8, 20, b"xyzw")], b"\x05" * 20) + b"\0")
put("fuzz_extended", "empty", struct.pack("<IQ", 64, 0) + b"\0")

for i, payload in enumerate([b"", b"hello", bytes(range(256)) * 40, b"\0" * 70000]):
    for b0 in (0, 4, 8):
        put("fuzz_compressed", f"plain{i}_{b0}", bytes([b0, i, 4 | (b0 & 8) | (i % 3)]) + payload)
    put("fuzz_compressed", f"raw{i}", bytes([5, i, i % 3]) + zlib.compress(payload, 1))

regressions = os.path.join(root, "fuzz", "regressions")
if os.path.isdir(regressions):
    for target in os.listdir(regressions):
        for name in os.listdir(os.path.join(regressions, target)):
            shutil.copy(os.path.join(regressions, target, name), os.path.join(out, target, "regression_" + name))
