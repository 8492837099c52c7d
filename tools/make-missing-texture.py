#!/usr/bin/env python3
"""Writes the texture that stands in for images that cannot be opened,
data/textures/missing_material/missing_texture.tex: 64 x 64 magenta and
black squares of 8 pixels, uncompressed, with every mip level down to 1 x 1
(each a 2 x 2 box average of the one above, rounded to nearest).

The .tex layout: a 16-byte little-endian header (width, height, format 1 =
uncompressed, level count), then the levels smallest first, each pixel a
32-bit word 0xAARRGGBB.

    usage: make-missing-texture.py [out.tex]
"""
import struct
import sys

SIZE = 64
CELL = 8
MAGENTA = (255, 0, 255, 255)
BLACK = (0, 0, 0, 255)


def checker():
    return [[MAGENTA if ((x // CELL) + (y // CELL)) % 2 == 0 else BLACK for x in range(SIZE)]
            for y in range(SIZE)]


def halve(level):
    size = len(level) // 2
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            quad = (level[2 * y][2 * x], level[2 * y][2 * x + 1], level[2 * y + 1][2 * x],
                    level[2 * y + 1][2 * x + 1])
            row.append(tuple((sum(p[c] for p in quad) + 2) // 4 for c in range(4)))
        out.append(row)
    return out


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/textures/missing_material/missing_texture.tex"
    levels = [checker()]
    while len(levels[-1]) > 1:
        levels.append(halve(levels[-1]))
    data = bytearray(struct.pack("<4I", SIZE, SIZE, 1, len(levels)))
    for level in reversed(levels):
        for row in level:
            for r, g, b, a in row:
                data += struct.pack("<I", (a << 24) | (r << 16) | (g << 8) | b)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
