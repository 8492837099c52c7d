"""Walkable area of two navigation meshes as the union of their polygons
projected to the ground plane (shapely).

usage: nav_area.py FILE

FILE holds two blocks, each a line "mesh N" followed by N lines of polygon
corners "x0 y0 x1 y1 ...". Prints the two union areas.
"""
import sys

from shapely.geometry import Polygon
from shapely.ops import unary_union


def read_blocks(lines):
    blocks = []
    at = 0
    while at < len(lines):
        count = int(lines[at].split()[1])
        polys = []
        for line in lines[at + 1:at + 1 + count]:
            v = [float(t) for t in line.split()]
            shape = Polygon(list(zip(v[0::2], v[1::2])))
            if shape.area > 0:
                polys.append(shape.buffer(0))
        blocks.append(polys)
        at += 1 + count
    return blocks


def main():
    with open(sys.argv[1]) as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    areas = [unary_union(polys).area for polys in read_blocks(lines)]
    print(" ".join("%.6f" % a for a in areas))


if __name__ == "__main__":
    main()
