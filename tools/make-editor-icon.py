#!/usr/bin/env python3
"""Draws the level editor's window icon: a white "Z" on a teal square with
rounded corners, at 32, 24, 20 and 16 pixels, as RGBA PNGs named
zembra2_<size>.png in the given folder (data/gui).

    usage: make-editor-icon.py out-folder
"""
import os
import struct
import sys
import zlib

SIZES = (32, 24, 20, 16)
TEAL = (24, 120, 128, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pixel(size, x, y):
    corner = max(2, size // 6)
    # The rounded corners: outside the circle of each corner is clear.
    cx = min(max(x, corner), size - 1 - corner)
    cy = min(max(y, corner), size - 1 - corner)
    if (x - cx) ** 2 + (y - cy) ** 2 > corner * corner:
        return CLEAR
    margin = max(3, size // 5)
    bar = max(2, size // 8)
    inner = size - 2 * margin
    if margin <= x < size - margin:
        if margin <= y < margin + bar or size - margin - bar <= y < size - margin:
            return WHITE
        # The diagonal from the top bar's right end to the bottom bar's left.
        if margin + bar <= y < size - margin - bar:
            t = (y - margin) / max(1, inner - 1)
            centre = size - margin - 1 - t * (inner - 1)
            if abs(x - centre) <= bar / 2:
                return WHITE
    return TEAL


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows += bytes(pixel(size, x, y))
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    out += chunk(b"IEND", b"")
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for size in SIZES:
        with open(os.path.join(sys.argv[1], "zembra2_%d.png" % size), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
