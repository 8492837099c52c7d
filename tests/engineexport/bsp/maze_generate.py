"""Closed layouts for the BSP property test, and points with the answer of
an independent inside test.

A layout is a grid of cells, each empty or solid; outside the grid is
solid. Every face between an empty cell and a solid one (or the outside)
becomes a quad facing into the empty cell. Some empty cells lose the corner
between two solid neighbours to a diagonal wall: their floor and ceiling
become triangles and the two faces at that corner go. Some faces between
two empty cells carry hint quads. Points are tested against the cells
directly: inside the grid, in an empty cell, and not in a cut-off corner.

Output, one line each:
  layout <index> <flags>
  poly <surface flags> <nx> <ny> <nz> <n> x y z ... (nx, ny, nz: the side
      the face looks at)
  point x y z <1 when empty, else 0>
Coordinates are multiples of 1/16, exact in single precision.
"""
import random
import sys

CELL = 32
HINT = 0x80000
CSG_LINKED = 0x800
PORTALIZE, QUIET = 1, 2


def layout(rng, index):
    nx, ny = rng.randint(2, 8), rng.randint(2, 8)
    nz = rng.randint(1, 2)
    if index % 7 == 6:
        nx, ny, nz = 20, 20, 1
    origin = (rng.randint(-200, 200), rng.randint(-200, 200), rng.randint(-50, 50))
    empty = {}
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                empty[(x, y, z)] = rng.random() < 0.62

    def is_empty(c):
        return empty.get(c, False)

    # A cut corner: (cx, cy) in local cell units; needs solid cells on
    # both sides of that corner and above and below.
    corner = {}
    for c, e in empty.items():
        if not e or rng.random() > 0.4:
            continue
        x, y, z = c
        if is_empty((x, y, z - 1)) or is_empty((x, y, z + 1)):
            continue
        options = [(cx, cy) for cx in (0, 1) for cy in (0, 1)
                   if not is_empty((x + (1 if cx else -1), y, z)) and not is_empty((x, y + (1 if cy else -1), z))]
        if options:
            corner[c] = rng.choice(options)

    def world(c, u, v, w):
        return (origin[0] + (c[0] + u) * CELL, origin[1] + (c[1] + v) * CELL, origin[2] + (c[2] + w) * CELL)

    polys = []
    flags_for = lambda: CSG_LINKED if rng.random() < 0.3 else 0
    directions = [((-1, 0, 0), 0, 0), ((1, 0, 0), 0, 1), ((0, -1, 0), 1, 0), ((0, 1, 0), 1, 1),
                  ((0, 0, -1), 2, 0), ((0, 0, 1), 2, 1)]
    for c, e in sorted(empty.items()):
        if not e:
            continue
        cut = corner.get(c)
        for d, axis, high in directions:
            n = (c[0] + d[0], c[1] + d[1], c[2] + d[2])
            inward = (-d[0], -d[1], -d[2])
            if is_empty(n):
                if d[0] == 1 and rng.random() < 0.15 and cut is None and corner.get(n) is None:
                    quad = [world(c, 1, 0, 0), world(c, 1, 1, 0), world(c, 1, 1, 1), world(c, 1, 0, 1)]
                    polys.append((HINT, (1, 0, 0), quad))
                continue
            if cut is not None:
                cx, cy = cut
                if (axis == 0 and high == cx) or (axis == 1 and high == cy):
                    continue    # inside the cut-off corner
            if axis == 2:
                w = high
                corners = [(0, 0), (1, 0), (1, 1), (0, 1)]
                if cut is not None:
                    corners = [k for k in corners if k != cut]
                pts = [world(c, u, v, w) for u, v in corners]
            else:
                fixed = high
                if axis == 0:
                    pts = [world(c, fixed, 0, 0), world(c, fixed, 1, 0), world(c, fixed, 1, 1), world(c, fixed, 0, 1)]
                else:
                    pts = [world(c, 0, fixed, 0), world(c, 1, fixed, 0), world(c, 1, fixed, 1), world(c, 0, fixed, 1)]
            polys.append((flags_for(), inward, pts))
        if cut is not None:
            cx, cy = cut
            a, b = (1 - cx, cy), (cx, 1 - cy)
            quad = [world(c, a[0], a[1], 0), world(c, b[0], b[1], 0), world(c, b[0], b[1], 1), world(c, a[0], a[1], 1)]
            polys.append((flags_for(), (1 - 2 * cx, 1 - 2 * cy, 0), quad))

    def inside(p):
        q = [(p[i] - origin[i]) / CELL for i in range(3)]
        c = tuple(int(q[i] // 1) for i in range(3))
        if not is_empty(c):
            return 0
        cut = corner.get(c)
        if cut is not None:
            u, v = q[0] - c[0], q[1] - c[1]
            if abs(u - cut[0]) + abs(v - cut[1]) < 1:
                return 0
        return 1

    points = []
    while len(points) < 300:
        c = (rng.randint(-1, nx), rng.randint(-1, ny), rng.randint(-1, nz))
        f = [rng.randint(1, 15) / 16 for _ in range(3)]
        if corner.get(c) is not None:
            cx, cy = corner[c]
            if abs(f[0] - cx) + abs(f[1] - cy) == 1:
                continue    # on the diagonal wall
        p = world(c, *f)
        points.append((p, inside(p)))
    flags = (PORTALIZE | QUIET) if index % 2 else 0
    return flags, polys, points


def main():
    count = int(sys.argv[1])
    rng = random.Random(1109)
    out = []
    for index in range(count):
        flags, polys, points = layout(rng, index)
        out.append('layout %d %d' % (index, flags))
        for surface, normal, pts in polys:
            coords = ' '.join('%r %r %r' % p for p in pts)
            out.append('poly %d %d %d %d %d %s' % (surface, normal[0], normal[1], normal[2], len(pts), coords))
        for p, flag in points:
            out.append('point %r %r %r %d' % (p[0], p[1], p[2], flag))
    sys.stdout.write('\n'.join(out) + '\n')


main()
