#!/usr/bin/env python3
"""Writes the binary FBX fixtures of the import tests into tests/data/fbx (or
the folder given as the first argument) with the project's own writer,
tests/Support/fbx_writer.py. The files are committed; run `make fbx-fixtures`
after changing this script. The same scenes seed the fuzz target.

With --big PATH it writes instead the benchmark scene (never committed): a
grid of a million triangles skinned to a chain of 60 bones, with a take of
500 frames that turns every bone. --big-curved PATH writes the same scene on a
height field with relief, where every vertex has a normal and tangent frame of
its own."""
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "Support"))
from fbx_writer import (anim_layer, anim_stack, cluster, curve, curve_node, geometry, material, model, oo, op,  # noqa: E402
                        sample_scene, scene, skin)


def flat(points):
    return [c for p in points for c in p]


def polygon_indices(polygons):
    out = []
    for poly in polygons:
        out += list(poly[:-1]) + [~poly[-1]]
    return out


def corner_layers(points, polygons):
    """Per-corner normals (from the polygon plane) and planar UVs."""
    normals, uvs = [], []
    for poly in polygons:
        a, b, c = (points[i] for i in poly[:3])
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - a[k] for k in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        length = math.sqrt(sum(x * x for x in n)) or 1
        for i in poly:
            normals += [x / length for x in n]
            p = points[i]
            uvs += [0.5 + 0.25 * p[0], 0.5 + 0.25 * (p[1] + p[2])]
    return normals, uvs


def mesh(gid, points, polygons, materials=None, encoding=0, mapping="ByPolygon"):
    normals, uvs = corner_layers(points, polygons)
    return geometry(gid, flat(points), polygon_indices(polygons), normals=normals, uvs=uvs,
                    materials=materials, material_mapping=mapping, encoding=encoding)


def cube_mesh():
    points = [((i & 1) * 2 - 1, (i >> 1 & 1) * 2 - 1, (i >> 2 & 1) * 2 - 1) for i in range(8)]
    polygons = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    return points, polygons


def sphere_mesh(rings=6, segments=8):
    """Quads between the rings, an n-gon cap at the top, triangles at the bottom."""
    points = []
    for r in range(1, rings):
        theta = math.pi * r / rings
        for s in range(segments):
            phi = 2 * math.pi * s / segments
            points.append((math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta)))
    bottom = len(points)
    points.append((0, 0, -1))
    polygons = [tuple(range(segments))]
    for r in range(rings - 2):
        for s in range(segments):
            a, b = r * segments + s, r * segments + (s + 1) % segments
            polygons.append((a, a + segments, b + segments, b))
    last = (rings - 2) * segments
    for s in range(segments):
        polygons.append((last + s, bottom, last + (s + 1) % segments))
    materials = [0 if i <= len(polygons) // 2 else 1 for i in range(len(polygons))]
    return points, polygons, materials


def cylinder_mesh(rings=4, segments=8, height=3.0):
    points = []
    for r in range(rings):
        for s in range(segments):
            phi = 2 * math.pi * s / segments
            points.append((0.5 * math.cos(phi), 0.5 * math.sin(phi), height * r / (rings - 1)))
    polygons = []
    for r in range(rings - 1):
        for s in range(segments):
            a, b = r * segments + s, r * segments + (s + 1) % segments
            polygons.append((a, b, b + segments, a + segments))
    return points, polygons


def cube():
    points, polygons = cube_mesh()
    return scene([mesh(1, points, polygons, materials=[0], mapping="AllSame"), model(2, "Cube", "Mesh"),
                  material(3, "Material")], [oo(2, 0), oo(1, 2), oo(3, 2)])


def sphere():
    points, polygons, materials = sphere_mesh()
    return scene([mesh(1, points, polygons, materials=materials, encoding=1), model(2, "Sphere", "Mesh"),
                  material(3, "Red"), material(4, "Blue")], [oo(2, 0), oo(1, 2), oo(3, 2), oo(4, 2)])


def parented():
    points, polygons = cube_mesh()
    return scene([mesh(1, points, polygons), mesh(2, points, polygons),
                  model(3, "Parent", "Mesh", translation=(0, 0, 2), rotation=(0, 0, 30)),
                  model(4, "Child", "Mesh", translation=(3, 0, 0), rotation=(45, 0, 0), scaling=(0.5, 0.5, 0.5),
                        RotationPivot=(0, 1, 0))],
                 [oo(3, 0), oo(4, 3), oo(1, 3), oo(2, 4)], up_axis=2, front_axis=1, unit=100.0)


def skinned_cylinder():
    points, polygons = cylinder_mesh()
    bones = [(10, "Root", None), (11, "Middle", 10), (12, "Tip", 11)]
    weights = {b: ([], []) for b, _, _ in bones}
    for i, p in enumerate(points):
        h = p[2] / 3.0
        for b, w in ((10, max(0.0, 1 - 2 * h)), (11, 1 - abs(2 * h - 1)), (12, max(0.0, 2 * h - 1))):
            if w > 0:
                weights[b][0].append(i)
                weights[b][1].append(w)
    objects = [mesh(1, points, polygons, encoding=1), model(2, "Cylinder", "Mesh"), skin(3)]
    connections = [oo(2, 0), oo(1, 2), oo(3, 1)]
    for k, (b, name, parent) in enumerate(bones):
        objects.append(model(b, name, "LimbNode", translation=(0, 0, 0 if parent is None else 1.0)))
        link = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, float(k), 1]
        objects.append(cluster(20 + k, weights[b][0], weights[b][1], transform=[1] + [0] * 4 + [1] + [0] * 4 + [1]
                               + [0] * 4 + [1], transform_link=link, name=name))
        connections += [oo(b, parent or 0), oo(20 + k, 3), oo(b, 20 + k)]
    objects += [anim_stack(30, "Bend"), anim_layer(31)]
    connections += [oo(31, 30)]
    frames = [f / 24.0 for f in range(25)]
    for k, (b, _, _) in enumerate(bones):
        node = 40 + k
        objects.append(curve_node(node, "R"))
        objects.append(curve(50 + 3 * k, frames, [30 * math.sin(t * math.pi) * (k + 1) for t in frames]))
        objects.append(curve(51 + 3 * k, [0], [0]))
        objects.append(curve(52 + 3 * k, [0, 1], [0, 10 * k]))
        connections += [oo(node, 31), op(node, b, "Lcl Rotation"), op(50 + 3 * k, node, "d|X"),
                        op(51 + 3 * k, node, "d|Y"), op(52 + 3 * k, node, "d|Z")]
    return scene(objects, connections)


def shared_bone():
    points, polygons = cube_mesh()
    return scene([mesh(1, points, polygons), mesh(2, points, polygons), model(3, "Left", "Mesh"),
                  model(4, "Right", "Mesh", translation=(3, 0, 0)), skin(5), skin(6),
                  model(7, "Bone", "LimbNode"), cluster(8, list(range(8)), [1] * 8), cluster(9, list(range(8)), [1] * 8)],
                 [oo(3, 0), oo(4, 0), oo(1, 3), oo(2, 4), oo(5, 1), oo(6, 2), oo(8, 5), oo(9, 6), oo(7, 0),
                  oo(7, 8), oo(7, 9)])


def repeated_bone_names():
    return scene([model(1, "Bone", "LimbNode"), model(2, "Bone", "LimbNode", translation=(0, 1, 0)),
                  model(3, "Bone", "LimbNode", translation=(0, 1, 0)), model(4, "Bone_0", "LimbNode")],
                 [oo(1, 0), oo(2, 1), oo(3, 2), oo(4, 1)])


FIXTURES = {
    "cube.fbx": cube,
    "sphere_two_materials.fbx": sphere,
    "parented_meshes.fbx": parented,
    "skinned_cylinder.fbx": skinned_cylinder,
    "shared_bone.fbx": shared_bone,
    "repeated_bone_names.fbx": repeated_bone_names,
    "sample_scene.fbx": sample_scene,
}


def grid_scene(side, bones, frames, relief):
    """Quads of a side x side grid of points, each row band weighted to one
    bone of a chain, with a take that turns every bone. With relief the grid
    is a height field of round hills and hollows (slopes up to about 1.6),
    with the surface's own smooth normal at each corner; otherwise it is flat
    with the normal +z."""
    n = side * side
    period = 64.0
    amplitude = 16.0
    vertices = [0.0] * (3 * n)
    vertex_normals = [(0.0, 0.0, 1.0)] * n
    for i in range(n):
        x, y = float(i % side), float(i // side)
        vertices[3 * i] = x
        vertices[3 * i + 1] = y
        if relief:
            a, b = 2 * math.pi * x / period, 2 * math.pi * y / period
            vertices[3 * i + 2] = amplitude * math.sin(a) * math.sin(b)
            dx = amplitude * 2 * math.pi / period * math.cos(a) * math.sin(b)
            dy = amplitude * 2 * math.pi / period * math.sin(a) * math.cos(b)
            length = math.sqrt(dx * dx + dy * dy + 1)
            vertex_normals[i] = (-dx / length, -dy / length, 1 / length)
    indices = []
    for y in range(side - 1):
        row = y * side
        for x in range(side - 1):
            a = row + x
            indices += [a, a + 1, a + side + 1, ~(a + side)]
    corners = len(indices)
    normals = [0.0, 0.0, 1.0] * corners
    uvs = []
    for k, i in enumerate(indices):
        p = i if i >= 0 else ~i
        uvs += [(p % side) / side, (p // side) / side]
        if relief:
            normals[3 * k:3 * k + 3] = vertex_normals[p]
    objects = [geometry(1, vertices, indices, normals=normals, uvs=uvs, encoding=1), model(2, "Grid", "Mesh"),
               skin(3), anim_stack(4, "Wave"), anim_layer(5)]
    connections = [oo(2, 0), oo(1, 2), oo(3, 1), oo(5, 4)]
    band = (side + bones - 1) // bones
    times = [f / 30.0 for f in range(frames)]
    for b in range(bones):
        bid = 100 + b
        rows = range(b * band, min(side, (b + 1) * band))
        members = [y * side + x for y in rows for x in range(side)]
        objects.append(model(bid, "Bone%d" % b, "LimbNode", translation=(0, band if b else 0, 0)))
        identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
        link = identity[:12] + [0, float(b * band), 0, 1.0]
        objects.append(cluster(1000 + b, members, [1.0] * len(members), transform=identity, transform_link=link))
        connections += [oo(bid, 100 + b - 1 if b else 0), oo(1000 + b, 3), oo(bid, 1000 + b)]
        objects.append(curve_node(2000 + b, "R"))
        connections += [oo(2000 + b, 5), op(2000 + b, bid, "Lcl Rotation")]
        for axis in range(3):
            cid = 3000 + 3 * b + axis
            objects.append(curve(cid, times, [10 * math.sin(t + b + axis) for t in times]))
            connections.append(op(cid, 2000 + b, "d|%s" % "XYZ"[axis]))
    return scene(objects, connections)


def big_scene(side=708, bones=60, frames=500):
    """About a million triangles on a flat grid."""
    return grid_scene(side, bones, frames, relief=False)


def big_curved_scene(side=708, bones=60, frames=500):
    """The same triangles, bones and take on a height field with relief:
    every vertex has its own normal and tangent frame."""
    return grid_scene(side, bones, frames, relief=True)


def relief_grid():
    """A small piece of the curved benchmark scene."""
    return grid_scene(12, 3, 5, relief=True)


BIG_SCENES = {"--big": big_scene, "--big-curved": big_curved_scene}


def main():
    if len(sys.argv) == 3 and sys.argv[1] in BIG_SCENES:
        with open(sys.argv[2], "wb") as f:
            f.write(BIG_SCENES[sys.argv[1]]())
        return
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "fbx")
    os.makedirs(folder, exist_ok=True)
    for name, make in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
