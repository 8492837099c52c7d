#!/usr/bin/env python3
"""Compares the OBJ importer's result with tinyobjloader and assimp.

usage: obj_oracle.py OBJ_PATH OUR_DUMP ASSIMP_DUMP

tinyobjloader reads the file here (without its triangulation); assimp's
result comes as a dump from the C++ test. Both are fan-triangulated here as
the importer does, texture coordinates become (u, 1 - v), and a corner
without one becomes (0, 0). Compared: the sets of positions, texture
coordinates and normals, and the multisets of triangles (material name and
three corners). When the file does not give every corner a normal, the
importer's normals are checked against a numpy model of the smoothing rule
instead. Prints "ok triangles=N" or the differences.
"""
import collections
import sys

import numpy as np
import tinyobjloader

COS_LIMIT = 0.9238795


def key(values):
    return tuple(round(float(x), 4) + 0.0 for x in values)


def corner(p, t, n, with_normals):
    return (key(p), key(t), key(n) if with_normals and n is not None else None)


def fan(corners):
    return [(corners[0], corners[j - 1], corners[j]) for j in range(2, len(corners))]


def read_ours(path):
    positions, uvs, normals, triangles, all_normals = [], [], [], [], False
    for line in open(path):
        w = line.split()
        if w[0] == 'hasAllNormals':
            all_normals = w[1] == '1'
        elif w[0] == 'P':
            positions.append([float(x) for x in w[1:4]])
        elif w[0] == 'T':
            uvs.append([float(x) for x in w[1:3]])
        elif w[0] == 'N':
            normals.append([float(x) for x in w[1:4]])
        elif w[0] == 'F':
            name = w[1] if w[1] != '-' else ''
            idx = [int(x) for x in w[2:11]]
            triangles.append((name, [(idx[3 * k], idx[3 * k + 1], idx[3 * k + 2]) for k in range(3)]))
    return positions, uvs, normals, triangles, all_normals


def tinyobj(path, with_normals):
    reader = tinyobjloader.ObjReader()
    config = tinyobjloader.ObjReaderConfig()
    config.triangulate = False
    if not reader.ParseFromFile(path, config):
        raise SystemExit('tinyobjloader failed: ' + reader.Error())
    attrib = reader.GetAttrib()
    v = np.array(attrib.vertices).reshape(-1, 3)
    t = np.array(attrib.texcoords).reshape(-1, 2)
    n = np.array(attrib.normals).reshape(-1, 3)
    materials = [m.name for m in reader.GetMaterials()]
    triangles = collections.Counter()
    for shape in reader.GetShapes():
        mesh = shape.mesh
        at = 0
        for f, count in enumerate(mesh.num_face_vertices):
            corners = []
            for idx in mesh.indices[at:at + count]:
                uv = (t[idx.texcoord_index][0], 1 - t[idx.texcoord_index][1]) if idx.texcoord_index >= 0 else (0, 0)
                normal = n[idx.normal_index] if idx.normal_index >= 0 else None
                corners.append(corner(v[idx.vertex_index], uv, normal, with_normals))
            at += count
            mid = mesh.material_ids[f]
            name = materials[mid] if mid >= 0 else ''
            for tri in fan(corners):
                triangles[(name,) + tri] += 1
    return triangles, {key(p) for p in v}, {key(x) for x in n}


def assimp(path, with_normals):
    triangles = collections.Counter()
    name, corners = '', []
    for line in open(path):
        w = line.split()
        if w[0] == 'M':
            name = w[1] if len(w) > 1 and w[1] != 'DefaultMaterial' else ''
        elif w[0] == 'C':
            values = [float(x) for x in w[1:]]
            uv = (values[3], 1 - values[4]) if (values[3], values[4]) != (0.0, 0.0) else (0, 0)
            normal = values[5:8] if len(values) > 5 else None
            corners.append(corner(values[0:3], uv, normal, with_normals))
        elif w[0] == 'E':
            for tri in fan(corners):
                triangles[(name,) + tri] += 1
            corners = []
    return triangles


def smoothing_model(positions, triangles):
    """Per triangle corner: the mean of the face normals around the corner's
    position that lie within 22.5 degrees of the triangle's own."""
    p = np.array(positions, dtype=np.float64)
    faces = []
    for _, corners in triangles:
        a, b, c = (p[k[0]] for k in corners)
        n = np.cross(b - a, c - a)
        length = np.linalg.norm(n)
        faces.append(n / length if length > 0 else n)
    users = collections.defaultdict(list)
    for i, (_, corners) in enumerate(triangles):
        for k in corners:
            users[k[0]].append(i)
    result = []
    for i, (_, corners) in enumerate(triangles):
        row = []
        for k in corners:
            near = [faces[t] for t in users[k[0]] if faces[t] @ faces[i] >= COS_LIMIT]
            s = np.mean(near, axis=0) if near else np.zeros(3)
            length = np.linalg.norm(s)
            row.append(s / length if length > 0 else s)
        result.append(row)
    return result


def main():
    obj_path, our_path, assimp_path = sys.argv[1:4]
    positions, uvs, normals, triangles, all_normals = read_ours(our_path)
    errors = []
    ours = collections.Counter()
    for name, corners in triangles:
        ours[(name,) + tuple(corner(positions[p], uvs[t], normals[n], all_normals) for p, t, n in corners)] += 1
    names = [name for name, _ in triangles]
    if names != sorted(names, key=lambda s: s.encode()):
        errors.append('triangles not sorted by name')
    for what, values in (('positions', positions), ('texture coordinates', uvs), ('normals', normals)):
        if len({tuple(v) for v in values}) != len(values):
            errors.append('equal %s not merged' % what)

    tiny, tiny_positions, tiny_normals = tinyobj(obj_path, all_normals)
    if ours != tiny:
        errors.append('tinyobjloader: %d triangles only ours, %d only theirs; e.g. %s / %s' % (
            sum((ours - tiny).values()), sum((tiny - ours).values()), list((ours - tiny).keys())[:1],
            list((tiny - ours).keys())[:1]))
    if {key(p) for p in positions} != tiny_positions:
        errors.append('position sets differ from tinyobjloader')
    if all_normals and {key(x) for x in normals} != tiny_normals:
        errors.append('normal sets differ from tinyobjloader')
    theirs = assimp(assimp_path, all_normals)
    if ours != theirs:
        errors.append('assimp: %d triangles only ours, %d only theirs; e.g. %s / %s' % (
            sum((ours - theirs).values()), sum((theirs - ours).values()), list((ours - theirs).keys())[:1],
            list((theirs - ours).keys())[:1]))
    if not all_normals:
        model = smoothing_model(positions, triangles)
        for (name, corners), expected in zip(triangles, model):
            for (p, t, n), e in zip(corners, expected):
                if np.abs(np.array(normals[n]) - e).max() > 1e-5:
                    errors.append('smoothed normal %s != %s' % (normals[n], e))
                    break
    print('\n'.join(errors[:20]) if errors else 'ok triangles=%d' % len(triangles))


if __name__ == '__main__':
    main()
