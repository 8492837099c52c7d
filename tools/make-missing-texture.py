#!/usr/bin/env python3
"""Draws the picture of the texture that stands in for images that cannot be
opened: a 64 x 64 PNG of magenta and black squares of 8 pixels. The build
target "missing-texture" turns it into
data/textures/missing_material/missing_texture.tex with Crestle.

    usage: make-missing-texture.py out.png
"""
import struct
import sys
import zlib

SIZE = 64
CELL = 8


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            magenta = ((x // CELL) + (y // CELL)) % 2 == 0
            rows += bytes((255, 0, 255)) if magenta else bytes((0, 0, 0))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
