#!/usr/bin/env python3
"""Writes the seed corpus: small GIFs covering disposal, transparency, interlace,
clipping, loop blocks, comments and a truncated file."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def lzw_literals(indices, min_code):
    out, acc, bits = bytearray(), 0, 0
    clear = 1 << min_code
    size, nxt, first = min_code + 1, clear + 2, True

    def put(code):
        nonlocal acc, bits
        acc |= code << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    put(clear)
    for v in indices:
        if nxt == 4095:
            put(clear)
            size, nxt, first = min_code + 1, clear + 2, True
        put(v)
        if not first:
            nxt += 1
            if nxt == (1 << size) and size < 12:
                size += 1
        first = False
    put(clear + 1)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


PAL = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])


def header(w, h):
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF1, 0, 0) + PAL


def gce(disposal, delay, transparent=None):
    flags = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"


def image(x, y, w, h, px, interlaced=False, local=None):
    flags = 0x40 if interlaced else 0
    table = b""
    if local:
        flags |= 0x80 | 1
        table = local
    return b"\x2C" + struct.pack("<HHHHB", x, y, w, h, flags) + table + b"\x02" + blocks(lzw_literals(px, 2))


LOOP = b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x03\x00\x00"

files = {
    "disposals.gif": header(6, 4) + LOOP
    + gce(1, 10) + image(0, 0, 6, 4, [0] * 24)
    + gce(2, 5, 3) + image(1, 1, 3, 2, [3, 2, 2, 1, 3, 2])
    + gce(3, 0) + image(2, 0, 2, 2, [1, 1, 1, 1])
    + gce(0, 7) + image(4, 2, 4, 4, [2] * 16) + b"\x3B",
    "interlaced.gif": header(3, 9) + gce(1, 4)
    + image(0, 0, 3, 9, [i % 4 for i in range(27)], interlaced=True)
    + image(0, 0, 3, 9, [(i + 1) % 4 for i in range(27)], interlaced=True) + b"\x3B",
    "comment_local.gif": header(4, 4) + b"\x21\xFE\x05hello\0"
    + gce(1, 3) + image(0, 0, 4, 4, [1] * 16, local=bytes([9, 9, 9, 200, 100, 50, 1, 2, 3, 4, 5, 6]))
    + b"\x21\x01\x0c" + bytes(12) + b"\x02ab\0"
    + image(2, 2, 9, 9, [3] * 81) + b"\x3B",
}
files["truncated.gif"] = files["disposals.gif"][:-20]

os.makedirs(HERE, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
