#!/usr/bin/env python3
"""Writes a random Quake-family .map text for the map reader's tests.

usage: qmap_generate.py SEED MAP_PATH [TEXTURE_FOLDER]

Brushes are convex: an axis-aligned box, some with corners cut off by
slanted planes. Each brush is written in one of the four face forms (classic
plane lines, bracketed texture axes, brushDef, brushDef3); patches come as
patchDef2 and patchDef3 blocks. Entities: the worldspawn with most brushes, a
func_group, lights and a player start. With a texture folder, TGA and PNG
files of known sizes are written there for part of the materials; the rest
stay unmeasured.
"""
import math
import os
import random
import struct
import sys
import zlib

MATERIALS = ['base/wall', 'base/floor', 'base/trim', 'metal/plate', 'rock/cliff', 'missing/one']
TOOL_MATERIALS = ['common/caulk', 'common/clip', 'CLIP']
TEXTURE_SIZES = {'base/wall': (64, 128, 'tga'), 'base/floor': (256, 256, 'png'),
                 'base/trim': (32, 16, 'tga'), 'metal/plate': (128, 64, 'png'),
                 'rock/cliff': (512, 256, 'tga')}


def write_textures(folder):
    for name, (w, h, kind) in TEXTURE_SIZES.items():
        path = os.path.join(folder, name + '.' + kind)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            if kind == 'tga':
                f.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0))
            else:
                def chunk(tag, data):
                    return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data))
                raw = b''.join(b'\0' + bytes(3 * w) for _ in range(h))
                f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                        + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def num(x):
    """A number as map files write it: integers plainly, others shortly."""
    if float(x).is_integer():
        return '%d' % int(x)
    return ('%.6f' % x).rstrip('0')


def sub(a, b): return [a[i] - b[i] for i in range(3)]
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
def dot(a, b): return sum(a[i] * b[i] for i in range(3))
def unit(a):
    length = math.sqrt(dot(a, a))
    return [c / length for c in a]


def brush_planes(rng, center, half):
    """Planes of a convex brush as three integer points each, ordered so
    that (p3 - p1) x (p2 - p1) points out of the brush."""
    lo = [center[i] - half[i] for i in range(3)]
    hi = [center[i] + half[i] for i in range(3)]
    triples = []
    for axis in range(3):
        for side, value in ((-1, lo[axis]), (1, hi[axis])):
            u, v = [(axis + 1) % 3, (axis + 2) % 3]
            p1 = [0, 0, 0]
            p1[axis] = value
            p2 = list(p1); p2[u] += 64
            p3 = list(p1); p3[v] += 64
            triples.append((p1, p2, p3))
    for _ in range(rng.randint(0, 3)):
        corner = [rng.choice((lo[i], hi[i])) for i in range(3)]
        cut = [rng.randint(2, max(2, int(half[i]))) for i in range(3)]
        pts = []
        for i in range(3):
            p = list(corner)
            p[i] += -cut[i] if corner[i] == hi[i] else cut[i]
            pts.append(p)
        triples.append(tuple(pts))
    oriented = []
    for p1, p2, p3 in triples:
        n = cross(sub(p3, p1), sub(p2, p1))
        if dot(n, sub(center, p1)) > 0:
            p2, p3 = p3, p2
        oriented.append((p1, p2, p3))
    rng.shuffle(oriented)
    return oriented


def material(rng):
    if rng.random() < 0.15:
        return rng.choice(TOOL_MATERIALS)
    return rng.choice(MATERIALS)


def point_text(p):
    return '( %s %s %s )' % tuple(num(c) for c in p)


def classic_brush(rng, planes, bracketed):
    lines = ['{']
    for p1, p2, p3 in planes:
        name = material(rng)
        if not bracketed and rng.random() < 0.1:
            name = '"%s"' % name
        head = '%s %s %s %s' % (point_text(p1), point_text(p2), point_text(p3), name)
        rotation = rng.choice([0, 0, 90, 45, -30, 12.5])
        scale1 = rng.choice([1, 0.5, 0.25, 2, -1])
        scale2 = rng.choice([1, 0.5, 0.25, 2, -1])
        if bracketed:
            n = unit(cross(sub(p3, p1), sub(p2, p1)))
            helper = [0, 0, 1] if abs(n[2]) < 0.9 else [1, 0, 0]
            u = unit(cross(n, helper))
            v = cross(n, u)
            angle = math.radians(rng.choice([0, 30, 90]))
            su = [math.cos(angle) * u[i] + math.sin(angle) * v[i] for i in range(3)]
            sv = [-math.sin(angle) * u[i] + math.cos(angle) * v[i] for i in range(3)]
            head += ' [ %s %s %s %s ] [ %s %s %s %s ]' % tuple(
                [num(round(c, 6)) for c in su] + [num(rng.randint(-64, 64))] +
                [num(round(c, 6)) for c in sv] + [num(rng.randint(-64, 64))])
        else:
            head += ' %s %s' % (num(rng.randint(-128, 128)), num(rng.choice([0, 8, -16.5])))
        head += ' %s %s %s' % (num(rotation), num(scale1), num(scale2))
        extra = rng.random()
        if extra < 0.3:
            head += ' %d 0 0' % rng.choice([0, 1, 8, 134217728])
        elif extra < 0.4:
            head += ' %d' % rng.choice([1, 16])
        lines.append(head)
    lines.append('}')
    return lines


def matrix_text(rng):
    a = rng.choice([1 / 64, 1 / 128, 0.0078125, 1 / 256])
    e = rng.choice([1 / 64, 1 / 128, 0.0078125, 1 / 256])
    b = rng.choice([0, 0, 1 / 512])
    d = rng.choice([0, 0, -1 / 1024])
    c = rng.choice([0, 0.25, -0.5, 0.125])
    f = rng.choice([0, 0.5, 0.75, -0.25])
    return '( ( %s %s %s ) ( %s %s %s ) )' % tuple(num(x) for x in (a, b, c, d, e, f))


def def_brush(rng, planes, kind):
    lines = ['{', kind, '{']
    for p1, p2, p3 in planes:
        name = material(rng)
        if kind == 'brushDef':
            head = '%s %s %s %s' % (point_text(p1), point_text(p2), point_text(p3), matrix_text(rng))
        else:
            n = unit(cross(sub(p3, p1), sub(p2, p1)))
            n = [float(num(round(c, 6))) for c in n]
            d = -dot(n, p1)
            head = '( %s %s %s %s ) %s' % (num(n[0]), num(n[1]), num(n[2]), num(round(d, 4)), matrix_text(rng))
        lines.append(head)
        quoted = rng.random() < 0.3
        lines.append(('"%s"' % name if quoted else name) + ' 0 0 0')
    lines += ['}', '}']
    return lines


def patch(rng, center):
    kind = rng.choice(['patchDef2', 'patchDef3'])
    width = rng.choice([3, 5])
    height = rng.choice([3, 5, 7])
    lines = ['{', kind, '{', rng.choice(MATERIALS)]
    if kind == 'patchDef2':
        lines.append('( %d %d 0 0 0 )' % (width, height))
    else:
        lines.append('( %d %d %d %d 0 0 0 )' % (width, height, rng.choice([0, 1]), rng.choice([0, 1])))
    lines.append('(')
    for r in range(width):
        row = []
        for c in range(height):
            x = center[0] + 16 * r + rng.randint(-3, 3)
            y = center[1] + 16 * c + rng.randint(-3, 3)
            z = center[2] + rng.randint(-8, 8) + rng.choice([0, 0.5])
            row.append('( %s %s %s %s %s )' % (num(x), num(y), num(z), num(r / (width - 1)),
                                               num(c / (height - 1))))
        lines.append('( ' + ' '.join(row) + ' )')
    lines += [')', '}', '}']
    return lines


def random_brush(rng):
    center = [rng.randint(-64, 64) * 8 for _ in range(3)]
    half = [rng.randint(2, 32) * 4 for _ in range(3)]
    planes = brush_planes(rng, center, half)
    form = rng.choice(['classic', 'bracketed', 'brushDef', 'brushDef3'])
    if form == 'classic':
        return classic_brush(rng, planes, False)
    if form == 'bracketed':
        return classic_brush(rng, planes, True)
    return def_brush(rng, planes, form)


def generate(seed):
    rng = random.Random(seed)
    out = []
    if rng.random() < 0.5:
        out.append('Version 2')
    out.append('// entity 0')
    out.append('{')
    out.append('"classname" "worldspawn"')
    out.append('"message" "generated map %d"' % seed)
    for i in range(rng.randint(4, 10)):
        out.append('// brush %d' % i)
        out += random_brush(rng)
    for _ in range(rng.randint(0, 2)):
        out += patch(rng, [rng.randint(-32, 32) * 8 for _ in range(3)])
    out.append('}')
    out += ['{', '"classname" "func_group"']
    for _ in range(rng.randint(1, 3)):
        out += random_brush(rng)
    out.append('}')
    for i in range(rng.randint(1, 4)):
        origin = ' '.join(num(rng.randint(-512, 512) + rng.choice([0, 0.5])) for _ in range(3))
        out += ['{', '"classname" "light"', '"origin" "%s"' % origin, '"light" "%d"' % rng.randint(100, 500)]
        if i == 0:
            out.append('"noflood" "1"')
        out.append('}')
    origin = ' '.join(num(rng.randint(-256, 256)) for _ in range(3))
    out += ['{', '"classname" "info_player_start"', '"origin" "%s"' % origin, '"angle" "90"', '}']
    return '\n'.join(out) + '\n'


def main():
    seed = int(sys.argv[1])
    with open(sys.argv[2], 'w') as f:
        f.write(generate(seed))
    if len(sys.argv) > 3:
        write_textures(sys.argv[3])


if __name__ == '__main__':
    main()
