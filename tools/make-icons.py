#!/usr/bin/env python3
"""Writes the program's icons: plain opaque squares of #E53E3E.

icons/ holds the five packaging files (PNG 32x32, 128x128, 128x128 at double
density, ICNS, ICO). Run from the repository root after changing the colour.
"""
import struct
import zlib

RGBA = bytes((0xE5, 0x3E, 0x3E, 0xFF))


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + RGBA * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


files = {
    "icons/32x32.png": png(32),
    "icons/128x128.png": png(128),
    "icons/128x128@2x.png": png(256),
    "icons/icon.icns": icns([(b"ic07", png(128)), (b"ic08", png(256)), (b"ic11", png(32))]),
    "icons/icon.ico": ico([32, 256]),
}
for path, data in files.items():
    with open(path, "wb") as f:
        f.write(data)
