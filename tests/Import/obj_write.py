#!/usr/bin/env python3
"""Writes a random Wavefront OBJ file for the OBJ importer's tests.

usage: obj_write.py SEED PATH [all-normals|some-normals|no-normals]

Several objects, groups and materials; triangles, planar convex quads and
n-gons (regular polygons in random planes, so no fan triangle is flat), and a
height-field grid whose quads share corners (for smoothing). Corners are
written as "p", "p/t", "p//n" and "p/t/n", with absolute or relative
(negative) indices. Numbers have four decimals, so every reader gets the same
floats; no texture coordinate is written as (0, 0), which one of the other
readers also gives for a corner without one. scene.mtl is written beside it.
"""
import math
import os
import random
import sys


class Writer:
    def __init__(self, rng, normals):
        self.rng = rng
        self.normals = normals
        self.lines = ['# generated', 'mtllib scene.mtl']
        self.counts = {'v': 0, 'vt': 0, 'vn': 0}

    def add(self, kind, values):
        self.lines.append(kind + ' ' + ' '.join('%.4f' % x for x in values))
        self.counts[kind] += 1
        return self.counts[kind]

    def index(self, kind, number, relative):
        return str(number - self.counts[kind] - 1) if relative else str(number)

    def face(self, corners, with_normals):
        """corners: (position number, uv number or None, normal number or None)."""
        relative = self.rng.random() < 0.4
        words = []
        for p, t, n in corners:
            word = self.index('v', p, relative)
            if not with_normals:
                n = None
            if t is not None and n is not None:
                word += '/%s/%s' % (self.index('vt', t, relative), self.index('vn', n, relative))
            elif n is not None:
                word += '//%s' % self.index('vn', n, relative)
            elif t is not None:
                word += '/%s' % self.index('vt', t, relative)
            words.append(word)
        self.lines.append('f ' + ' '.join(words))

    def with_normals(self):
        if self.normals == 'all-normals':
            return True
        if self.normals == 'no-normals':
            return False
        return self.rng.random() < 0.8

    def polygon(self, count):
        rng = self.rng
        center = [rng.uniform(-50, 50) for _ in range(3)]
        radius = rng.uniform(1, 10)
        a = [rng.uniform(-1, 1) for _ in range(3)]
        b = [rng.uniform(-1, 1) for _ in range(3)]
        # Gram-Schmidt so that the polygon is regular in its plane.
        la = math.sqrt(sum(x * x for x in a))
        a = [x / la for x in a]
        d = sum(x * y for x, y in zip(a, b))
        b = [y - d * x for x, y in zip(a, b)]
        lb = math.sqrt(sum(x * x for x in b))
        b = [x / lb for x in b]
        n = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
        start = rng.uniform(0, math.pi)
        corners = []
        normal_number = self.add('vn', n)
        # Like the usual writers, a face gives all its corners a texture
        # coordinate or none.
        with_uv = rng.random() < 0.7
        for i in range(count):
            angle = start + 2 * math.pi * i / count
            p = [center[k] + radius * (math.cos(angle) * a[k] + math.sin(angle) * b[k]) for k in range(3)]
            pn = self.add('v', p)
            tn = self.add('vt', [rng.randint(1, 9999) / 10000, rng.randint(1, 9999) / 10000]) \
                if with_uv else None
            corners.append((pn, tn, normal_number))
        self.face(corners, self.with_normals())

    def grid(self, size):
        rng = self.rng
        base = self.counts['v']
        uv_base = self.counts['vt']
        for i in range(size + 1):
            for j in range(size + 1):
                self.add('v', [i * 2.0, j * 2.0, rng.choice([0, 0, 0.5, 3.0])])
                self.add('vt', [(i + 0.5) / (size + 1), (j + 0.5) / (size + 1)])
        n = self.add('vn', [0, 0, 1])
        with_normals = self.with_normals()
        for i in range(size):
            for j in range(size):
                quad = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
                self.face([(base + a * (size + 1) + b + 1, uv_base + a * (size + 1) + b + 1, n) for a, b in quad],
                          with_normals)


def main():
    seed = int(sys.argv[1])
    path = sys.argv[2]
    normals = sys.argv[3] if len(sys.argv) > 3 else 'some-normals'
    rng = random.Random(seed)
    w = Writer(rng, normals)
    materials = ['stone', 'red_brick', 'metal', 'glass']
    for o in range(rng.randint(2, 4)):
        w.lines.append('o object_%d' % o)
        for g in range(rng.randint(1, 3)):
            w.lines.append('g part_%d_%d' % (o, g))
            w.lines.append('s %d' % rng.randint(0, 1))
            w.lines.append('usemtl ' + rng.choice(materials))
            for _ in range(rng.randint(1, 6)):
                if rng.random() < 0.5:
                    w.lines.append('usemtl ' + rng.choice(materials))
                kind = rng.random()
                if kind < 0.2:
                    w.grid(rng.randint(1, 4))
                else:
                    w.polygon(rng.choice([3, 3, 4, 4, 5, 6, 8]))
    w.lines.append('vp 0.5 0.5')
    with open(path, 'w') as f:
        f.write('\n'.join(w.lines) + '\n')
    # The material library lets the other readers name the materials.
    with open(os.path.join(os.path.dirname(path), 'scene.mtl'), 'w') as f:
        for m in materials:
            f.write('newmtl %s\nKd 0.5 0.5 0.5\n\n' % m)


if __name__ == '__main__':
    main()
