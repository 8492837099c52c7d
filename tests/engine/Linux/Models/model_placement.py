"""Where a placed model must cover the frame, from its OBJ mesh, for the
model placement test.

argv[1] names a text file of lines:
  frame <path> <width> <height>     raw 0xAARRGGBB words, top row first
  background <r> <g> <b>            the clear colour
  obj <path>                        the mesh (its rest pose)
  model <16 floats>                 the model's own transform
  world <16 floats>                 the instance placement
  proj <16 floats>                  the view's projection
Matrices are row-vector ones (a point p goes to p M, translation in row 3).
A vertex goes to p model world proj; clip x, y in -1 .. 1 span the frame
from the left and from the bottom. A pixel counts as drawn when one
channel differs from the background by more than 24.

Pixel centres inside a projected triangle must be drawn and those outside
every triangle must not be, except within one pixel of an edge, where
rasterisers differ. The same mesh without the placement (p model proj)
gives the origin's silhouette. Prints "ok <covered> <origin>" with the
covered pixel count and how many drawn pixels lie in the origin's
silhouette outside the placed one, or the problems found.
"""
import sys

import numpy as np


def matrix(fields):
    return np.array([float(v) for v in fields]).reshape(4, 4)


def read_obj(path):
    points, tris = [], []
    for line in open(path):
        f = line.split()
        if not f:
            continue
        if f[0] == "v":
            points.append([float(v) for v in f[1:4]])
        elif f[0] == "f":
            tris.append([int(v.split("/")[0]) - 1 for v in f[1:4]])
    return np.array(points), np.array(tris)


def coverage(screen, tris, width, height, ox=0.0, oy=0.0):
    """Pixel centres, moved by (ox, oy), inside any of the triangles."""
    cx, cy = np.meshgrid(np.arange(width) + 0.5 + ox, np.arange(height) + 0.5 + oy)
    inside = np.zeros((height, width), dtype=bool)
    for t in tris:
        x, y = screen[t, 0], screen[t, 1]
        if abs((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0])) < 1e-12:
            continue
        e = [(x[(k + 1) % 3] - x[k]) * (cy - y[k]) - (y[(k + 1) % 3] - y[k]) * (cx - x[k]) for k in range(3)]
        inside |= ((e[0] >= 0) & (e[1] >= 0) & (e[2] >= 0)) | ((e[0] <= 0) & (e[1] <= 0) & (e[2] <= 0))
    return inside


def silhouette(points, tris, transform, width, height):
    """Covered pixel centres and the band within one pixel of an edge."""
    clip = np.hstack([points, np.ones((len(points), 1))]) @ transform
    screen = np.stack([(clip[:, 0] / clip[:, 3] + 1) * width / 2, (1 - clip[:, 1] / clip[:, 3]) * height / 2], axis=-1)
    inside = coverage(screen, tris, width, height)
    near = np.zeros_like(inside)
    for ox in (-1, 0, 1):
        for oy in (-1, 0, 1):
            if ox or oy:
                near |= coverage(screen, tris, width, height, ox, oy) != inside
    return inside, near


def main():
    fields = {}
    for line in open(sys.argv[1]):
        f = line.split()
        if f:
            fields[f[0]] = f[1:]
    width, height = int(fields["frame"][1]), int(fields["frame"][2])
    words = np.fromfile(fields["frame"][0], dtype="<u4").reshape(height, width)
    frame = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(np.int64)
    background = np.array([int(v) for v in fields["background"]])
    drawn = np.any(np.abs(frame - background) > 24, axis=-1)
    points, tris = read_obj(fields["obj"][0])
    model, world, proj = (matrix(fields[k]) for k in ("model", "world", "proj"))

    inside, near = silhouette(points, tris, model @ world @ proj, width, height)
    origin, _ = silhouette(points, tris, model @ proj, width, height)
    undrawn = inside & ~near & ~drawn
    outside = ~inside & ~near & drawn
    at_origin = int((drawn & origin & ~inside).sum())
    problems = []
    if undrawn.any():
        problems.append("%d covered pixels undrawn" % undrawn.sum())
    if outside.any():
        problems.append("%d pixels drawn outside the model, %d of them where it stands unplaced" %
                        (outside.sum(), at_origin))
    if inside.sum() < 100:
        problems.append("only %d pixels covered" % inside.sum())
    if (origin & inside).any():
        problems.append("the placed and the unplaced model overlap")
    print("; ".join(problems) if problems else "ok %d %d" % (inside.sum(), at_origin))


main()
