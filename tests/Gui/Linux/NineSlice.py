"""Composes the expected image of a nine-slice frame drawn at its natural
size (every slice copied 1:1) with Pillow, from the frame's two source
images: the normal one and the one with the joined-edge slices.

Usage: NineSlice.py normal.png joined.png sliceX sliceY joinedBits tint parts out.rgba
sliceX, sliceY: three comma-separated sizes; tint: 0xAABBGGRR applied to an
opaque white frame colour; parts: the 9-bit part mask (0x100 top-left ...
0x001 bottom-right). Writes width x height RGBA bytes, black where nothing
is drawn.
"""
import sys
from PIL import Image

TOP, BOTTOM, LEFT, RIGHT = 0x2000, 0x4000, 0x8000, 0x10000


def joined_for(row, col, bits):
    # Corners take the joined image when either adjoining edge is joined,
    # edges when their own edge is; the centre never does.
    edges = []
    if row == 0:
        edges.append(TOP)
    if row == 2:
        edges.append(BOTTOM)
    if col == 0:
        edges.append(LEFT)
    if col == 2:
        edges.append(RIGHT)
    if row == 1 and col == 1:
        return False
    return any(bits & e for e in edges)


def main():
    normal, joined = Image.open(sys.argv[1]).convert("RGBA"), Image.open(sys.argv[2]).convert("RGBA")
    xs = [int(v) for v in sys.argv[3].split(",")]
    ys = [int(v) for v in sys.argv[4].split(",")]
    bits, tint, parts = int(sys.argv[5], 0), int(sys.argv[6], 0), int(sys.argv[7], 0)
    width, height = sum(xs), sum(ys)
    out = Image.new("RGBA", (width, height), (0, 0, 0, 255))
    # Vertex colour = white frame colour modulated by the tint, per byte.
    colour = [((((tint >> (8 * i)) & 0xFF) + 1) * 0xFF) >> 8 for i in range(4)]
    for row in range(3):
        for col in range(3):
            k = row * 3 + col
            if not parts & (1 << (8 - k)):
                continue
            source = joined if joined_for(row, col, bits) else normal
            x0, y0 = sum(xs[:col]), sum(ys[:row])
            piece = source.crop((x0, y0, x0 + xs[col], y0 + ys[row]))
            channels = [ch.point(lambda v, c=c: (v * c + 127) // 255) for ch, c in zip(piece.split(), colour)]
            out.paste(Image.merge("RGBA", channels), (x0, y0))
    with open(sys.argv[8], "wb") as f:
        f.write(out.tobytes())


if __name__ == "__main__":
    main()
