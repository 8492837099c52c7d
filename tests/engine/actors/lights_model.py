# Independent models of the light actors' maths.
#
# "bake": the dynamic effect scales from the effect's definition, with the
# math module's sine in place of the 16-bit sine table. Input: one line of
# settings (type, stripes, timer, period, invert, double, inner, outer,
# direction x y z, floats as hex words), then one line of "a0 a1" per item.
# Output per item: the scale and a 1 when the directional stripes' rounding
# lies so close to a half that single and double precision may round apart.
#
# "frustum": the six planes of a spot or orthographic light built from the
# geometry of its cone (apex, forward, up and side axes in world space),
# normalised with the inside negative. Input: cone direction, outer angle,
# radius, ortho size, then the 16 numbers of the actor's local-to-world rows.
# Output: near, far, then the four side planes, each "nx ny nz d".
import math
import struct
import sys

import numpy as np


def f(h):
    return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def sin16(a):
    return math.sin((a % 65536) * 2.0 * math.pi / 65536.0)


def cos16(a):
    return sin16(a + 16384)


def round_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def effect_direction(a0, a1):
    h = a1 // 2
    return (sin16(h) * cos16(a0), sin16(h) * sin16(a0), -cos16(h))


def spot(a, ci, co):
    return min(1.0, max(0.0, (a - co) / (ci - co)))


def bake(lines):
    head = lines[0].split()
    kind, stripes = int(head[0]), int(head[1])
    timer, period = f(head[2]), f(head[3])
    invert, double = int(head[4]), int(head[5])
    inner, outer = f(head[6]), f(head[7])
    axis = [f(h) for h in head[8:11]]
    t = f32(timer / period) if period != 0 else 0.0
    if invert:
        t = f32(1.0 - t)
    p = round_away(t * 65536.0) % 65536
    ci = math.cos(f32(inner * f32(0.017453292)))
    co = math.cos(f32(outer * f32(0.017453292)))
    for line in lines[1:]:
        a0, a1 = (int(x) for x in line.split())
        near_half = 0
        if kind == 1:
            out = sin16(((a0 + p) % 65536) * stripes) * 0.5 + 0.5
        elif kind == 2:
            out = sin16(((a1 + p) % 65536) * stripes) * 0.5 + 0.5
        elif kind == 3:
            d = effect_direction(a0, a1)
            raw = (sum(d[i] * axis[i] for i in range(3)) * 0.5 + 0.5) * 65535.0
            near_half = 1 if abs(abs(raw - math.floor(raw)) - 0.5) < 0.02 else 0
            out = sin16(stripes * (p + round_away(raw))) * 0.5 + 0.5
        elif kind == 4:
            d = effect_direction(a0, a1)
            a = sum(d[i] * axis[i] for i in range(3))
            out = spot(abs(a) if double else a, ci, co)
        else:
            length = math.hypot(axis[0], axis[1])
            scale = 1.0 / (length if length != 0 else 1.0)
            a = cos16(a0) * axis[0] * scale + sin16(a0) * axis[1] * scale
            out = spot(abs(a) if double else a, ci, co)
        print('%.9f %d' % (out, near_half))


def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def plane(n, point):
    n = unit(n)
    return np.append(n, -np.dot(n, point))


def frustum(lines):
    v = [float(x) for x in lines[0].split()]
    cone, outer, radius, ortho = np.array(v[0:3]), v[3], v[4], v[5]
    m = np.array(v[6:22]).reshape(4, 4)
    rot, apex = m[:3, :3], m[3, :3]
    forward = unit(cone)
    up = np.array([1.0, 0, 0]) if forward[0] == 0 and forward[1] == 0 else np.array([0, 0, 1.0])
    up = unit(up - np.dot(up, forward) * forward)
    side = np.cross(up, forward)
    # Directions are rows multiplied by the actor's rotation rows.
    fw, uw, sw = forward @ rot, up @ rot, side @ rot
    planes = [plane(-fw, apex + 0.1 * fw), plane(fw, apex + radius * fw)]
    if ortho != 0:
        for axis in (sw, -sw, uw, -uw):
            planes.append(plane(axis, apex + unit(axis) * (ortho / 2)))
    else:
        theta = math.radians(outer)
        for axis in (sw, -sw, uw, -uw):
            planes.append(plane(axis * math.cos(theta) - fw * math.sin(theta), apex))
    for p in planes:
        print(' '.join('%.9f' % x for x in p))


text = open(sys.argv[1]).read().strip().split('\n')
{'bake': bake, 'frustum': frustum}[text[0].strip()](text[1:])
