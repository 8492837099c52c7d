#!/usr/bin/env python3
"""Draws the texture the perspective map view puts on polys whose material
gives none: a 64 x 64 RGBA PNG of light and lighter grey squares of 16
pixels, opaque, so surfaces keep a visible scale without a material.

    usage: make-default-texture.py data/gui/default.png
"""
import struct
import sys
import zlib

SIZE = 64
CELL = 16
LIGHT = (216, 216, 216, 255)
LIGHTER = (240, 240, 240, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            even = ((x // CELL) + (y // CELL)) % 2 == 0
            rows += bytes(LIGHT if even else LIGHTER)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
