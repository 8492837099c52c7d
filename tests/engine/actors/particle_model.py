# An independent numpy model of two particle steps: advancing particles by
# one time step (no map collision) and turning particles into quad vertices
# for a view. The input (sys.argv[1]) is text of words; floats travel as the
# hex of their float32 bits. Output: one line of numbers per particle or per
# quad vertex.
import struct
import sys

import numpy as np


def f(h):
    return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]


class Words:
    def __init__(self, text):
        self.words = text.split()
        self.at = 0

    def word(self):
        w = self.words[self.at]
        self.at += 1
        return w

    def int(self):
        return int(self.word())

    def float(self):
        return f(self.word())

    def floats(self, n):
        return np.array([self.float() for _ in range(n)], dtype=np.float64)


def curve(words, width):
    n = words.int()
    keys = [(words.float(), words.floats(width)) for _ in range(n)]
    return keys


def evaluate(keys, t, default):
    if not keys:
        return np.array(default, dtype=np.float64)
    times = np.array([k[0] for k in keys])
    values = np.array([k[1] for k in keys])
    return np.array([np.interp(t, times, values[:, c]) for c in range(values.shape[1])])


def update_particles(words):
    colour = curve(words, 3)
    alpha = curve(words, 1)
    size = curve(words, 1)
    spin = curve(words, 1)
    velocity = curve(words, 3)
    gravity = words.floats(3)
    damping = words.float()
    scale = words.float()
    dt = words.float()
    count = words.int()
    for _ in range(count):
        pos = words.floats(3)
        vel = words.floats(3)
        zmin, ori, rot, life, age, age_inc = words.floats(6)
        if life <= 0 and age_inc >= 0:
            print('skip')
            continue
        t = age
        c = evaluate(colour, t, [1, 1, 1])
        a = evaluate(alpha, t, [1])[0]
        s = evaluate(size, t, [0.25])[0] * scale
        sf = evaluate(spin, t, [1])[0]
        extra = evaluate(velocity, t, [0, 0, 0]) * scale if pos[2] > zmin else np.zeros(3)
        pos = pos + (vel + extra) * dt
        pos[2] = max(pos[2], zmin)
        ori = ori + sf * dt * rot
        vel = vel + gravity * dt * scale
        vel = vel - vel * (dt * damping)
        age = min(max(age + dt * age_inc, 0.0), 1.0)
        if life > 0:
            life -= dt
        out = list(pos) + list(vel) + [ori, s, np.linalg.norm(vel)] + list(c) + [a, age, life]
        print(' '.join('%.9g' % v for v in out))


def rotate(v, axis, degrees):
    # Rodrigues' rotation about a unit axis.
    th = np.radians(degrees)
    return v * np.cos(th) + np.cross(axis, v) * np.sin(th) + axis * np.dot(axis, v) * (1 - np.cos(th))


def colour_bytes(c):
    out = []
    for v in c:
        r = np.sign(v * 255) * np.floor(abs(v * 255) + 0.5)
        out.append(int(min(max(r, 0), 255)))
    return out


def unorm(half):
    v = half / 65536.0 * 65535.0
    return int(min(max(np.floor(v + 0.5), 0), 65535))


def prepare_quads(words):
    view = words.floats(16).reshape(4, 4)
    box_min = words.floats(3)
    box_max = words.floats(3)
    planes = [words.floats(4) for _ in range(words.int())]
    max_dist2 = words.float()
    eye = words.floats(3)
    to_world = words.floats(16).reshape(4, 4)
    mask = words.int()
    boost = words.float()
    local, mode, axis = words.int(), words.int(), words.int()
    stretch = words.float()
    count = words.int()
    parts = []
    for _ in range(count):
        pos = words.floats(3)
        vel = words.floats(3)
        zmin, size, ori = words.floats(3)
        colour = words.floats(4)
        uv = words.floats(4)
        rnd = words.int()
        parts.append((pos, vel, zmin, size, ori, colour, uv, rnd))

    def world(p):
        return p @ to_world[:3, :3] + to_world[3, :3] if local else p

    def world_dir(d):
        return d @ to_world[:3, :3] if local else d

    def visible(lo, hi):
        if np.any(lo > box_max) or np.any(hi < box_min):
            return False
        for pl in planes:
            n, d = pl[:3], pl[3]
            nearest = np.where(n > 0, lo, hi)
            if np.dot(n, nearest) + d > 0:
                return False
        if max_dist2 != 0:
            q = np.clip(eye, lo, hi)
            if np.sum((q - eye) ** 2) > max_dist2:
                return False
        return True

    camera = np.linalg.inv(view)
    if 0 <= axis <= 2:
        a = np.eye(3)[axis]
        x = np.eye(3)[(axis + 1) % 3]
        y = np.cross(a, x)
    else:
        a, x, y = camera[0, :3], camera[1, :3], camera[2, :3]

    quads = []
    if mode in (2, 3):
        for i in range(count - 1):
            cur, nxt = parts[i], parts[i + 1]
            c = world(cur[0])
            n = world(nxt[0])
            n2 = world(parts[i + 2][0]) if i + 2 < count else n
            tc = n - world(parts[i - 1][0]) if i > 0 else n - c
            tn = n2 - c

            def side(t, d, s):
                v = np.cross(t, d)
                ln = np.linalg.norm(v)
                return v / ln * s if ln > 0 else np.zeros(3)

            s1 = side(tc, c - eye, cur[3])
            s2 = side(tn, n - eye, nxt[3])
            corners = [c - s1, c + s1, n + s2, n - s2]
            colours = [cur[5], cur[5], nxt[5], nxt[5]]
            quads.append((corners, colours, cur[6], cur[7]))
    else:
        for i, (pos, vel, zmin, size, ori, colour, uv, rnd) in enumerate(parts):
            if not (mask >> (i % 32)) & 1:
                continue
            s = (1 + boost) * size
            r = rotate(x * s, a, ori)
            u = rotate(y * s, a, ori)
            p = world(pos)
            start, end = p.copy(), p.copy()
            if stretch != 0:
                end = p + world_dir(vel) * stretch
                start[2] = max(start[2], zmin)
                end[2] = max(end[2], zmin)
            corners = [end + r + u, start - r + u, start - r - u, end + r - u]
            pts = np.array(corners)
            if not visible(pts.min(axis=0), pts.max(axis=0)):
                continue
            quads.append((corners, [colour] * 4, uv, rnd))

    for corners, colours, uv, rnd in quads:
        uvs = [(uv[0], uv[1]), (uv[2], uv[1]), (uv[2], uv[3]), (uv[0], uv[3])]
        pair = [unorm(rnd & 0xFFFF), unorm(rnd >> 16)]
        for k in range(4):
            vals = list(corners[k]) + colour_bytes(colours[k]) + list(uvs[k]) + pair
            print(' '.join('%.9g' % v for v in vals))


words = Words(open(sys.argv[1]).read())
task = words.word()
if task == 'update':
    update_particles(words)
elif task == 'quads':
    prepare_quads(words)
