"""The pixels a skinned model covers, from a numpy skinning and rasterisation.

argv[1] names a text file: the model file, then "width height", then the 16
floats of the row-vector projection, then one "<animation> <time>" a line.
Each pose prints one line of width x height characters, top row first: 1
where a pixel centre lies inside a skinned triangle, 0 where it does not,
and ? within one pixel of a triangle edge, where rasterisers may differ.
"""
import importlib.util
import os
import struct
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("skeleton", os.path.join(here, "..", "..", "resources", "ModelSkeletonOracle.py"))
skeleton = importlib.util.module_from_spec(found)
found.loader.exec_module(skeleton)

lines = open(sys.argv[1]).read().split("\n")
data = open(lines[0], "rb").read()
model = skeleton.Model(data)
_, _, blocks = skeleton.parse(data)
tris = np.array([struct.unpack("<4i", r)[:3] for r in blocks["triangles"]])
width, height = (int(w) for w in lines[1].split())
proj = np.array([float(v) for v in lines[2].split()]).reshape(4, 4)

cx, cy = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
cx, cy = cx.reshape(-1), cy.reshape(-1)

for line in lines[3:]:
    if not line:
        continue
    anim, time = line.split()
    _, rots, ts, _ = model.sample(anim, float(time))
    rots, ts = model.compose(rots, ts)
    skinned = []
    for v in model.vertices:
        p = np.array(v[0:3])
        acc = np.zeros(3)
        for w, b in zip(v[17:21], v[21:25]):
            if w:
                acc += (w / 255.0) * (ts[b][:3] + ts[b][3] * skeleton.qrot(rots[b], p))
        skinned.append(acc)
    clip = np.hstack([np.array(skinned), np.ones((len(skinned), 1))]) @ proj
    px = (clip[:, 0] / clip[:, 3] + 1) * width / 2
    py = (1 - clip[:, 1] / clip[:, 3]) * height / 2
    def coverage(ox, oy):
        qx, qy = cx + ox, cy + oy
        inside = np.zeros(width * height, dtype=bool)
        for t in tris:
            x, y = px[t], py[t]
            if abs((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0])) < 1e-12:
                continue
            e = [(x[(k + 1) % 3] - x[k]) * (qy - y[k]) - (y[(k + 1) % 3] - y[k]) * (qx - x[k]) for k in range(3)]
            inside |= ((e[0] >= 0) & (e[1] >= 0) & (e[2] >= 0)) | ((e[0] <= 0) & (e[1] <= 0) & (e[2] <= 0))
        return inside

    # A pixel whose neighbourhood of one pixel is not all inside or all
    # outside lies on the edge band.
    inside = coverage(0, 0)
    near = np.zeros(width * height, dtype=bool)
    for ox in (-1, 0, 1):
        for oy in (-1, 0, 1):
            if ox or oy:
                near |= coverage(ox, oy) != inside
    out = np.where(near, "?", np.where(inside, "1", "0"))
    print("".join(out))
