"""Reads a ".cmap" file with zlib, struct and numpy and prints a JSON summary.

usage: cmap_read.py FILE.cmap [EXPECTED.json | --leaf-planes]

With --leaf-planes it prints, per leaf, the planes of the surfaces its
polygon list covers (from the triangles' corners, rounded). With EXPECTED (header flags, model count and per model the polygon area of
each compiled material index) it prints "ok" or the differences instead.

The summary holds the header, the count of every array up to the navigation
meshes, per brush model its polygon range, element counts of both trees and
the triangle area per compiled material index, and checks of the records'
internal references (every index inside its array). Layout: a 16-byte header
("cmap", version, flags, reserved), then the body, one zlib stream when flag
bit 0 is set: counted arrays of fixed records, the brush models (each with
its name, point pairs and two kd-trees; the BSP rows follow the first), the
lightmap pages and the navigation meshes.
"""
import json
import struct
import sys
import zlib

import numpy as np


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def u32(self):
        (v,) = struct.unpack_from("<I", self.data, self.at)
        self.at += 4
        return v

    def raw(self, n):
        out = self.data[self.at:self.at + n]
        if len(out) != n:
            raise ValueError("short read at %d" % self.at)
        self.at += n
        return out

    def array(self, dtype):
        n = self.u32()
        dt = np.dtype(dtype)
        return np.frombuffer(self.raw(n * dt.itemsize), dtype=dt)

    def var_uint(self):
        v = 0
        while True:
            b = self.raw(1)[0]
            v = (v << 7) | (b & 0x7F)
            if not b & 0x80:
                return v


class Names:
    def __init__(self):
        self.names = [None]

    def read(self, r):
        index = r.var_uint()
        if index < len(self.names):
            return self.names[index]
        if index != len(self.names):
            raise ValueError("name index %d out of order" % index)
        text = r.raw(r.var_uint()).decode()
        self.names.append(text)
        return text


def kd_tree(r):
    nodes = r.array("<(4,)u4")
    leafs = r.array("<(2,)u4")
    leaf_elements = r.array("<u4")
    elements = r.array("<u4")
    box_count = r.u32()
    r.raw(24)
    return {"nodes": len(nodes), "leafs": len(leafs), "leafElements": len(leaf_elements),
            "elements": elements, "boxCount": box_count}


def main():
    with open(sys.argv[1], "rb") as f:
        file = f.read()
    magic, version, flags, reserved = struct.unpack_from("<4sIII", file, 0)
    body = zlib.decompress(file[16:]) if flags & 1 else file[16:]
    r = Reader(body)
    out = {"magic": magic.decode(), "version": version, "flags": flags, "reserved": reserved}

    vertices = r.array("<(3,)f4")
    normals = r.array("<(3,)f4")
    tangents = r.array("<(4,)f4")
    uvs = r.array("<(2,)f4")
    planes = r.array("<(4,)f4")
    indices = r.array("<u4")
    packed = r.array("<(8,)u4")
    secondary = r.array("<u4")
    buffer_sizes = r.array("<u4")
    triangles = r.array("<(5,)u4")
    poly_dtype = np.dtype([("first", "<u4"), ("plane", "<u4"), ("count", "<u2"), ("material", "<u2"),
                           ("lightmap", "<u2"), ("buffer", "<u2"), ("flags", "<u8"), ("bounds", "<(6,)f4")])
    polys = r.array(poly_dtype)

    names = Names()
    models = []
    bsp = {}
    for i in range(r.u32()):
        first, count, reserved_word = struct.unpack("<3I", r.raw(12))
        bounds = struct.unpack("<6f", r.raw(24))
        pivot = struct.unpack("<3f", r.raw(12))
        name = names.read(r)
        r.array("<(6,)f4")
        render = kd_tree(r)
        collision = kd_tree(r)
        models.append({"firstPoly": first, "polyCount": count, "pivot": pivot, "bounds": bounds, "name": name,
                       "renderElements": [int(e) for e in render["elements"]],
                       "collisionElements": [int(e) for e in collision["elements"]],
                       "renderNodes": render["nodes"], "collisionBoxes": collision["boxCount"]})
        if i == 0:
            bsp["nodes"] = r.array("<(5,)u4")
            bsp["portals"] = r.array("<(10,)u4")
            bsp["visPortals"] = r.array("<(6,)u4")
            bsp["pvs"] = r.array("<u1")
            bsp["leafs"] = r.array("<(17,)u4")
            bsp["zonePortals"] = r.array("<(16,)u1")
            bsp["zones"] = r.array("<(4,)u4")
    pages = r.array("<(7,)u4")
    r.raw(8)
    nav_meshes = r.u32()

    out["counts"] = {"vertices": len(vertices), "normals": len(normals), "tangents": len(tangents),
                     "uvs": len(uvs), "planes": len(planes), "indices": len(indices), "packedVertices": len(packed),
                     "secondaryUvIndices": len(secondary), "vertexBuffers": len(buffer_sizes),
                     "triangles": len(triangles), "polys": len(polys), "models": len(models),
                     "lightmapPages": len(pages), "navMeshes": nav_meshes}
    out["counts"].update({k: len(v) for k, v in bsp.items()})
    out["bufferSizeSum"] = int(buffer_sizes.sum()) if len(buffer_sizes) else 0

    # References inside their arrays.
    bad = []
    if len(packed) and (packed[:, 0].max() >= len(vertices) or packed[:, 1].max() >= len(normals)
                        or packed[:, 3].max() >= len(uvs) or packed[:, 4].max() >= len(uvs)):
        bad.append("packed vertex")
    if len(triangles) and (triangles[:, :3].max() >= len(packed) or triangles[:, 3].max() >= len(polys)
                           or triangles[:, 4].max() >= len(normals)):
        bad.append("triangle")
    for p, poly in enumerate(polys):
        if int(poly["first"]) + int(poly["count"]) > len(triangles):
            bad.append("poly %d range" % p)
            break
        if poly["plane"] != 0xFFFFFFFF and poly["plane"] >= len(planes):
            bad.append("poly %d plane" % p)
            break
        if poly["count"] and (triangles[poly["first"]:poly["first"] + poly["count"], 3] != p).any():
            bad.append("poly %d triangles name another poly" % p)
            break
    for m, model in enumerate(models):
        if model["firstPoly"] + model["polyCount"] > len(polys):
            bad.append("model %d range" % m)
    if "leafs" in bsp and len(bsp["leafs"]):
        leafs = bsp["leafs"]
        if (leafs[:, 15].astype(np.int64) + leafs[:, 16] > len(indices)).any():
            bad.append("leaf polygon list")
        if (leafs[:, 5].astype(np.int64) + leafs[:, 6] > len(bsp["pvs"])).any():
            bad.append("leaf set")
    out["bad"] = bad

    # Triangle area per material index and per model (numpy, in double).
    if len(triangles):
        corners = vertices[packed[triangles[:, :3], 0]].astype(np.float64)
        area = 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)
    else:
        area = np.zeros(0)
    for model in models:
        per_material = {}
        for p in range(model["firstPoly"], model["firstPoly"] + model["polyCount"]):
            poly = polys[p]
            a = float(area[poly["first"]:poly["first"] + poly["count"]].sum())
            key = str(int(poly["material"]))
            per_material[key] = per_material.get(key, 0.0) + a
        model["areaByMaterial"] = per_material
        model["triangles"] = int(sum(int(polys[p]["count"])
                                     for p in range(model["firstPoly"], model["firstPoly"] + model["polyCount"])))
        model["invisiblePolys"] = int(sum(1 for p in range(model["firstPoly"], model["firstPoly"] + model["polyCount"])
                                          if int(polys[p]["flags"]) & 0x20))
    out["models"] = models
    if len(sys.argv) > 2 and sys.argv[2] == "--leaf-planes":
        print(json.dumps(leaf_planes(bsp, indices, polys, triangles, packed, vertices)))
    elif len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            print(compare(out, json.load(f)))
    else:
        print(json.dumps(out))


def leaf_planes(bsp, indices, polys, triangles, packed, vertices):
    out = []
    for leaf in bsp.get("leafs", []):
        planes = set()
        for p in indices[leaf[15]:leaf[15] + leaf[16]]:
            poly = polys[p]
            for t in triangles[poly["first"]:poly["first"] + poly["count"]]:
                c = vertices[packed[t[:3], 0]].astype(np.float64)
                n = np.cross(c[2] - c[0], c[1] - c[0])
                length = np.linalg.norm(n)
                if length == 0:
                    continue
                n /= length
                planes.add(tuple(np.round(np.append(n, -n.dot(c[0])), 3).tolist()))
        out.append(sorted(planes))
    return out


def compare(got, want):
    errors = list(got["bad"])
    if (got["magic"], got["version"], got["flags"], got["reserved"]) != ("cmap", 65544, want["flags"], 0):
        errors.append("header %s %d %d %d" % (got["magic"], got["version"], got["flags"], got["reserved"]))
    if got["counts"]["models"] != len(want["models"]):
        errors.append("%d models" % got["counts"]["models"])
    if got["bufferSizeSum"] != got["counts"]["packedVertices"]:
        errors.append("vertex buffers hold %d of %d packed vertices" % (got["bufferSizeSum"],
                                                                        got["counts"]["packedVertices"]))
    for m, (model, expected) in enumerate(zip(got["models"], want["models"])):
        areas = model["areaByMaterial"]
        for key in set(areas) | set(expected["areas"]):
            a, b = areas.get(key, 0.0), expected["areas"].get(key, 0.0)
            if abs(a - b) > 1e-4 * max(1.0, abs(b)):
                errors.append("model %d material %s: area %.6f, polygons %.6f" % (m, key, a, b))
        if model["triangles"] != len(model["collisionElements"]) + expected["noCollisionTriangles"]:
            errors.append("model %d: %d triangles, %d collision elements" % (m, model["triangles"],
                                                                           len(model["collisionElements"])))
        if len(model["renderElements"]) != model["triangles"] - expected["invisibleTriangles"]:
            errors.append("model %d: %d render elements" % (m, len(model["renderElements"])))
    return "ok" if not errors else "; ".join(errors[:10])


if __name__ == "__main__":
    main()
