# An independent numpy model of decal clipping: every candidate triangle is
# placed in world space, tested for surface flags and facing, clipped to the
# decal box by its six planes (a point within 1/1152 of a plane counts as on
# it) and given texture coordinates across the box. Input (sys.argv[1]):
# the decal, then one triangle a line. Output: one line per piece, its
# owner keys and vertices in storage space (brush pieces in the brush's
# space) with their texture coordinates.
import struct
import sys

import numpy as np

EPS = 1.0 / 1152.0
SKY, BOTHSIDED, INVISIBLE, NODECALS = 0x4, 0x8, 0x20, 1 << 39


def f(h):
    return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]


def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def clip(points, n, d):
    dist = [np.dot(n, p) + d for p in points]
    side = [0 if abs(s) <= EPS else (-1 if s < 0 else 1) for s in dist]
    front = any(s > 0 for s in side)
    back = any(s < 0 for s in side)
    if not front:
        return points
    if not back:
        return []
    out = []
    for i in range(len(points)):
        j = (i + 1) % len(points)
        a, b = points[i], points[j]
        if side[i] <= 0:
            out.append(a)
        if side[i] * side[j] < 0:
            t = (-np.dot(n, a) - d) / np.dot(n, b - a)
            out.append(a + (b - a) * t)
    return out if len(out) >= 2 else []


lines = open(sys.argv[1]).read().split('\n')
head = [f(w) for w in lines[0].split()]
p = np.array(head[0:3])
hit_normal = np.array(head[3:6])
size, angle, aspect = head[6:9]
cu, cv, columns, rows = head[9:13]
normal = unit(hit_normal)
# The box axes: r0 along the normal, the up vector the unit vector after the
# normal's dominant axis, turned by the angle about r0.
a = np.abs(hit_normal)
dominant = 0 if a[0] >= a[1] and a[0] >= a[2] else (1 if a[1] >= a[2] else 2)
up = np.eye(3)[(dominant + 1) % 3]
forward = normal
side_up = unit(up - forward * np.dot(up, forward))
rows3 = [forward, np.cross(side_up, forward), side_up]
th = np.radians(angle)


def turn(v):
    return v * np.cos(th) + np.cross(forward, v) * np.sin(th) + forward * np.dot(forward, v) * (1 - np.cos(th))


r0, r1, r2 = (turn(r) * size for r in rows3)
r2 = r2 * aspect
planes = []
for r in (r1, r2, r0):
    d = unit(r)
    planes.append((d, -np.dot(d, p + r)))
    planes.append((-d, np.dot(d, p - r)))
corner = p + r1 + r2

for line in lines[1:]:
    words = line.split()
    if not words:
        continue
    kind, bi, ti, pi, smi, flags = (int(w) for w in words[:6])
    local = np.array([f(w) for w in words[6:15]]).reshape(3, 3)
    to_world = np.array([f(w) for w in words[15:31]]).reshape(4, 4)
    if flags & (SKY | INVISIBLE | NODECALS):
        continue
    world = local @ to_world[:3, :3] + to_world[3, :3]
    m = unit(np.cross(world[1] - world[0], world[2] - world[0]))
    facing = np.dot(m, normal)
    if kind == 0:
        if not (abs(facing) > 0.4 if flags & BOTHSIDED else facing > 0.4):
            continue
    elif not (flags & BOTHSIDED or facing > 0.2):
        continue
    points = [v for v in world]
    for n, d in planes:
        points = clip(points, n, d)
        if len(points) < 3:
            break
    if len(points) < 3:
        continue
    points = points[:10]
    to_local = np.linalg.inv(to_world) if kind == 0 and bi >= 0 else np.eye(4)
    out = [bi, ti, smi, len(points)]
    for x in points:
        u = min(max(np.dot(corner - x, r1) / (2 * np.dot(r1, r1)), 0), 1)
        v = min(max(np.dot(corner - x, r2) / (2 * np.dot(r2, r2)), 0), 1)
        if kind == 0:
            u, v = cu + u / columns, cv + v / rows
        stored = x @ to_local[:3, :3] + to_local[3, :3]
        out += list(stored) + [u, v]
    print(' '.join('%.9g' % v for v in out))
