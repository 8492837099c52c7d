#!/usr/bin/env python3
"""Independent model of the map reader, for the generated maps.

usage: qmap_model.py MAP_PATH SCALE PREFIX DUMP_PATH [TEXTURE_FOLDER]

Parses the generated map text on its own, computes for every brush face its
polygon as the plane-triple intersections that lie inside all half-spaces,
its texture coordinates by the usual rule of each face form, contents and
caulk flags, the patch grids and the entity origins, and compares them with
the reader's dump (written by the C++ test). Brush volumes are checked
against scipy's HalfspaceIntersection. Prints "ok faces=N patches=M" or one
line per difference.
"""
import itertools
import math
import os
import re
import struct
import sys

import numpy as np
from scipy.spatial import ConvexHull, HalfspaceIntersection

TOOLS = {"CLIP", "HINT", "SKIP", "common/clusterportal", "common/clip", "common/botclip",
         "common/missileclip", "common/full_clip",
         "common/weapclip", "common/teleporter", "common/nodrop", "common/hint", "common/hintskip",
         "common/donotenter", "textures/common/clip", "textures/common/player_clip",
         "textures/common/monster_clip", "textures/common/moveable_clip",
         "textures/common/clip_plusmovables", "textures/editor/visportal"}
# Never drawn, whatever their contents; tool materials are never drawn either.
INVISIBLE = {"common/caulk", "common/nodraw", "common/nodrawnonsolid", "common/forcecaulk",
             "common/terrain", "common/terrain2", "common/origin", "common/trigger",
             "common/antiportal", "common/areaportal", "common/cushion", "common/slick",
             "common/noimpact", "common/lightgrid", "common/metalclip",
             "textures/common/caulk", "textures/common/nodraw", "textures/common/trigger"}
DEFAULT_SIZE = 64
TOL = 1e-4


def f32(text):
    return float(np.float32(float(text)))


def texture_size(folder, name):
    if folder is None:
        return DEFAULT_SIZE, DEFAULT_SIZE
    base = os.path.join(folder, name)
    if os.path.exists(base + '.png'):
        data = open(base + '.png', 'rb').read(24)
        return struct.unpack('>II', data[16:24])
    if os.path.exists(base + '.tga'):
        data = open(base + '.tga', 'rb').read(16)
        return struct.unpack('<HH', data[12:16])
    return DEFAULT_SIZE, DEFAULT_SIZE


# ---- parsing the generated text ---------------------------------------------

NUM = r'[-+]?[0-9.]+(?:e[-+]?[0-9]+)?'


def numbers(text):
    return [f32(x) for x in re.findall(NUM, text)]


def parse(text):
    lines = [l.strip() for l in text.split('\n')]
    lines = [l for l in lines if l and not l.startswith('//') and not l.startswith('Version')]
    entities = []
    i = 0
    while i < len(lines):
        assert lines[i] == '{', lines[i]
        i += 1
        entity = {'keys': {}, 'brushes': []}
        while lines[i] != '}':
            if lines[i].startswith('"'):
                k, v = re.match(r'"([^"]*)" "([^"]*)"', lines[i]).groups()
                entity['keys'][k] = v
                i += 1
                continue
            assert lines[i] == '{'
            i += 1
            brush = {'faces': [], 'patches': []}
            if lines[i] in ('brushDef', 'brushDef3'):
                kind = lines[i]
                i += 2
                while lines[i] != '}':
                    face_line, material_line = lines[i], lines[i + 1]
                    i += 2
                    groups = re.findall(r'\(([^()]*)\)', face_line)
                    material = material_line.split(' ')[0].split('\t')[0].strip()
                    if material.startswith('"'):
                        material = material[1:]
                    if material.endswith('"'):
                        material = material[:-1]
                    face = {'form': kind, 'material': material, 'contents': 0}
                    if kind == 'brushDef':
                        face['points'] = [numbers(g) for g in groups[:3]]
                        face['matrix'] = [numbers(groups[3]), numbers(groups[4])]
                    else:
                        face['plane'] = numbers(groups[0])
                        face['matrix'] = [numbers(groups[1]), numbers(groups[2])]
                    brush['faces'].append(face)
                i += 1
            elif lines[i] in ('patchDef2', 'patchDef3'):
                kind = lines[i]
                material = lines[i + 2]
                params = numbers(lines[i + 3].strip('()'))
                i += 5
                rows = []
                while lines[i] != ')':
                    rows.append([numbers(g) for g in re.findall(r'\(([^()]*)\)', lines[i][1:-1])])
                    i += 1
                i += 2
                brush['patches'].append({'kind': kind, 'material': material, 'params': params, 'rows': rows})
            else:
                while lines[i] != '}':
                    line = lines[i]
                    i += 1
                    groups = re.findall(r'\(([^()]*)\)', line)
                    points = [numbers(g) for g in groups[:3]]
                    rest = line[line.rindex(')') + 1:].strip()
                    if rest.startswith('"'):
                        rest = rest[1:]
                    material, remainder = re.split(r'[ \t]', rest, maxsplit=1)
                    face = {'points': points, 'material': material}
                    if '[' in remainder:
                        axes = re.findall(r'\[([^\]]*)\]', remainder)
                        face['form'] = 'bracketed'
                        face['u'] = numbers(axes[0])
                        face['v'] = numbers(axes[1])
                        tail = numbers(remainder[remainder.rindex(']') + 1:])
                    else:
                        face['form'] = 'classic'
                        tail = numbers(remainder)
                        face['offsets'] = tail[:2]
                        tail = tail[2:]
                    face['rotation'], face['scale1'], face['scale2'] = tail[:3]
                    face['contents'] = int(tail[3]) if len(tail) > 3 else 0
                    brush['faces'].append(face)
            i += 1
            entity['brushes'].append(brush)
        i += 1
        entities.append(entity)
    return entities


# ---- the model ---------------------------------------------------------------

def plane_of(face, scale):
    if face['form'] == 'brushDef3':
        a, b, c, d = face['plane']
        return np.array([a, b, c]), float(np.float32(d) / np.float32(scale))
    p = [np.array([np.float32(x) / np.float32(scale) for x in pt], dtype=np.float64) for pt in face['points']]
    n = np.cross(p[2] - p[0], p[1] - p[0])
    n = n / np.linalg.norm(n)
    return n, -float(n @ p[0])


def polygon_points(planes, j):
    n_j, d_j = planes[j]
    points = []
    others = [k for k in range(len(planes)) if k != j]
    for k, l in itertools.combinations(others, 2):
        a = np.array([n_j, planes[k][0], planes[l][0]])
        if abs(np.linalg.det(a)) < 1e-9:
            continue
        p = np.linalg.solve(a, -np.array([d_j, planes[k][1], planes[l][1]]))
        if all(n @ p + d <= 1e-3 for n, d in planes):
            if not any(np.linalg.norm(p - q) < 1e-3 for q in points):
                points.append(p)
    return points


def texcoord(face, p_map, folder, scale, normal):
    form = face['form']
    if form in ('brushDef', 'brushDef3'):
        n = normal
        yaw = math.atan2(n[1], n[0]) if (n[0] != 0 or n[1] != 0) else 0.0
        pitch = math.pi / 2 - math.acos(max(-1.0, min(1.0, n[2] / np.linalg.norm(n))))
        a0 = np.array([-math.sin(yaw), math.cos(yaw), 0.0])
        a1 = np.array([-math.sin(pitch) * math.cos(yaw), -math.sin(pitch) * math.sin(yaw), -math.cos(pitch)])
        (a, b, c), (d, e, f) = face['matrix']
        return p_map @ (a * a0 + b * a1) + c, p_map @ (d * a0 + e * a1) + f
    w, h = texture_size(folder, face['material'])
    s1 = face['scale1'] or 1.0
    s2 = face['scale2'] or 1.0
    if form == 'bracketed':
        u, v = np.array(face['u'][:3]), np.array(face['v'][:3])
        s = p_map @ u / s1 + face['u'][3]
        t = p_map @ v / s2 + face['v'][3]
    else:
        axis = int(np.argmax(np.abs(normal)))  # ties to the earlier axis
        a = math.radians(face['rotation'])
        b = math.radians(face['rotation'] - 90)
        if axis == 0:
            sv, tv = [0, math.cos(a), math.sin(a)], [0, math.cos(b), math.sin(b)]
        elif axis == 1:
            sv, tv = [math.cos(a), 0, math.sin(a)], [math.cos(b), 0, math.sin(b)]
        else:
            sv, tv = [math.cos(a), math.sin(a), 0], [math.cos(b), math.sin(b), 0]
        s = p_map @ np.array(sv) / s1 + face['offsets'][0]
        t = p_map @ np.array(tv) / s2 + face['offsets'][1]
    return s / w, t / h


# ---- the reader's dump -------------------------------------------------------

def hexfloat(h):
    return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]


def read_dump(path):
    entities, worldspawn = [], None
    tokens = open(path).read().split()
    i = 0
    while i < len(tokens):
        word = tokens[i]
        if word == 'worldspawn':
            worldspawn = int(tokens[i + 1]); i += 2
        elif word == 'entity':
            entities.append({'hasOrigin': tokens[i + 1] == '1', 'origin': [hexfloat(x) for x in tokens[i + 2:i + 5]],
                             'noFlood': tokens[i + 5] == '1', 'brushes': []})
            i += 6
        elif word == 'brush':
            entities[-1]['brushes'].append({'contents': int(tokens[i + 1]), 'faces': [], 'patches': []}); i += 2
        elif word == 'face':
            contents, flags, material, count = int(tokens[i + 1]), int(tokens[i + 2]), tokens[i + 3], int(tokens[i + 4])
            i += 5
            corners = []
            for _ in range(count):
                corners.append(([hexfloat(x) for x in tokens[i:i + 3]], [hexfloat(x) for x in tokens[i + 3:i + 5]],
                                tokens[i:i + 3]))
                i += 5
            entities[-1]['brushes'][-1]['faces'].append(
                {'contents': contents, 'flags': flags, 'material': material, 'corners': corners})
        elif word == 'patch':
            material, w, h = tokens[i + 1], int(tokens[i + 2]), int(tokens[i + 3])
            i += 4
            points = []
            for _ in range(w * h):
                points.append([hexfloat(x) for x in tokens[i:i + 5]]); i += 5
            entities[-1]['brushes'][-1]['patches'].append({'material': material, 'w': w, 'h': h, 'points': points})
        else:
            raise ValueError('dump word ' + word)
    return entities, worldspawn


def close(a, b):
    return abs(a - b) <= TOL * max(1.0, abs(a), abs(b))


def main():
    map_path, scale, prefix, dump_path = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    if prefix == '-':
        prefix = ''
    folder = sys.argv[5] if len(sys.argv) > 5 else None
    model = parse(open(map_path).read())
    got, worldspawn = read_dump(dump_path)
    errors = []
    faces = patches = 0
    if len(model) != len(got):
        print('entity count %d != %d' % (len(got), len(model)))
        return
    expected_world = next((i for i, e in enumerate(model) if e['keys'].get('classname') == 'worldspawn'), -1)
    if worldspawn != expected_world:
        errors.append('worldspawn %s != %s' % (worldspawn, expected_world))
    for ei, (me, ge) in enumerate(zip(model, got)):
        is_world = ei == expected_world
        if 'origin' in me['keys'] and not is_world:
            origin = [float(np.float32(f32(x)) / np.float32(scale)) for x in me['keys']['origin'].split()]
            if not ge['hasOrigin'] or not all(close(a, b) for a, b in zip(origin, ge['origin'])):
                errors.append('entity %d origin %s != %s' % (ei, ge['origin'], origin))
            if ge['noFlood'] != ('noflood' in me['keys']):
                errors.append('entity %d noFlood' % ei)
        elif ge['hasOrigin'] or ge['noFlood']:
            errors.append('entity %d has an origin it should not' % ei)
        if len(me['brushes']) != len(ge['brushes']):
            errors.append('entity %d brush count' % ei)
            continue
        for bi, (mb, gb) in enumerate(zip(me['brushes'], ge['brushes'])):
            where = 'entity %d brush %d' % (ei, bi)
            check_brush(mb, gb, scale, prefix, folder, where, errors)
            faces += len(gb['faces'])
            patches += len(gb['patches'])
    if errors:
        print('\n'.join(errors[:40]))
    else:
        print('ok faces=%d patches=%d' % (faces, patches))


def check_brush(mb, gb, scale, prefix, folder, where, errors):
    if len(mb['faces']) != len(gb['faces']) or len(mb['patches']) != len(gb['patches']):
        errors.append(where + ' face or patch count')
        return
    planes = [plane_of(f, scale) for f in mb['faces']]
    contents = 0
    for fi, (mf, gf) in enumerate(zip(mb['faces'], gb['faces'])):
        here = '%s face %d (%s)' % (where, fi, mf['form'])
        c = 2 if mf['material'] in TOOLS else mf.get('contents', 0)
        contents |= c
        if gf['contents'] != c or gf['flags'] != (0x20 if mf['material'] in INVISIBLE | TOOLS else 0):
            errors.append(here + ' contents %d flags %d' % (gf['contents'], gf['flags']))
        if gf['material'] != prefix + mf['material']:
            errors.append(here + ' material %s != %s' % (gf['material'], prefix + mf['material']))
        expected = polygon_points(planes, fi)
        if len(expected) < 3:
            expected = []
        positions = [np.array(c[0]) for c in gf['corners']]
        distinct = []
        for p in positions:
            if not any(np.array_equal(p, q) for q in distinct):
                distinct.append(p)
        if len(distinct) != len(positions) or len(distinct) != len(expected):
            errors.append(here + ' corners %d (distinct %d) != %d' % (len(positions), len(distinct), len(expected)))
            continue
        normal = planes[fi][0]
        for corner, p in zip(gf['corners'], positions):
            match = [q for q in expected if all(close(a, b) for a, b in zip(p, q))]
            if not match:
                errors.append(here + ' corner %s not in %s' % (p, expected))
                break
            s, t = texcoord(mf, match[0] * scale, folder, scale, normal if mf['form'] != 'brushDef3'
                            else np.array(mf['plane'][:3]))
            if not close(corner[1][0], s) or not close(corner[1][1], t):
                errors.append(here + ' texcoord %s != %s' % (corner[1], (s, t)))
                break
        if len(positions) >= 3:
            newell = sum(np.cross(positions[i], positions[(i + 1) % len(positions)]) for i in range(len(positions)))
            if newell @ normal >= 0:
                errors.append(here + ' not clockwise seen from the front')
    if gb['contents'] != contents:
        errors.append(where + ' contents %d != %d' % (gb['contents'], contents))
    check_weld(gb, where, errors)
    if planes:
        check_volume(planes, gb, where, errors)
    for pi, (mp, gp) in enumerate(zip(mb['patches'], gb['patches'])):
        check_patch(mp, gp, scale, prefix, '%s patch %d' % (where, pi), errors)


def check_weld(gb, where, errors):
    corners = [(tuple(c[0]), tuple(c[2])) for f in gb['faces'] for c in f['corners']]
    for (p, hp), (q, hq) in itertools.combinations(corners, 2):
        if hp != hq and sum((a - b) ** 2 for a, b in zip(p, q)) <= (1 / 2304) ** 2:
            errors.append(where + ' corners %s and %s not welded' % (p, q))
            return


def check_volume(planes, gb, where, errors):
    halfspaces = np.array([[*n, d] for n, d in planes])
    vertices = [np.array(c[0]) for f in gb['faces'] for c in f['corners']]
    if len(vertices) < 4:
        errors.append(where + ' has no volume')
        return
    inside = np.mean(vertices, axis=0)
    expected = ConvexHull(HalfspaceIntersection(halfspaces, inside).intersections).volume
    volume = 0.0
    for f in gb['faces']:
        pts = [np.array(c[0], dtype=np.float64) for c in f['corners']]
        for i in range(1, len(pts) - 1):
            volume += np.dot(pts[0], np.cross(pts[i], pts[i + 1])) / 6.0
    volume = abs(volume)
    if abs(volume - expected) > 1e-4 * expected:
        errors.append(where + ' volume %g != %g' % (volume, expected))


def check_patch(mp, gp, scale, prefix, here, errors):
    width, height = int(mp['params'][0]), int(mp['params'][1])
    if gp['material'] != prefix + mp['material'] or (gp['w'], gp['h']) != (width, height):
        errors.append(here + ' material or size')
        return
    grid = [[list(pt) for pt in row] for row in mp['rows']]
    for row in grid:
        for pt in row:
            for k in range(3):
                pt[k] = float(np.float32(pt[k]) / np.float32(scale))
    straighten_u = straighten_v = 0
    if mp['kind'] == 'patchDef3' and len(mp['params']) > 3:
        straighten_u, straighten_v = round(mp['params'][2]), round(mp['params'][3])
    if straighten_v == 1:
        for r in range(width):
            for c in range(1, height - 1, 2):
                grid[r][c] = [(a + b) / 2 for a, b in zip(grid[r][c - 1], grid[r][c + 1])]
    if straighten_u == 1:
        for c in range(height):
            for r in range(1, width - 1, 2):
                grid[r][c] = [(a + b) / 2 for a, b in zip(grid[r - 1][c], grid[r + 1][c])]
    flat = [pt for row in grid for pt in row]
    for i, (m, g) in enumerate(zip(flat, gp['points'])):
        if not all(close(a, b) for a, b in zip(m, g)):
            errors.append(here + ' point %d %s != %s' % (i, g, m))
            return


if __name__ == '__main__':
    main()
