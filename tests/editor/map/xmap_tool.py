#!/usr/bin/env python3
"""Reads the editor's map files field by field, from the format's tables alone,
and rewrites a current file at an older version.

    xmap_tool.py read FILE            prints a summary of every section
    xmap_tool.py down FILE V OUT      writes FILE as a version-V file

The older form drops the fields that version did not have, stores lightmap
pages and the colour bitmaps of light regions as 8-bit sRGB, and gives a
map of three bases as two, with the third base's bits 16-23 in base 0's
alpha and bits 8-15 in base 1's.
"""
import io
import struct
import sys
import zlib

import numpy as np
from PIL import Image

CURRENT = 65554


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("cut short at %d" % self.at)
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def varuint(self):
        value = 0
        while True:
            byte = self.take(1)[0]
            value = (value << 7) | (byte & 0x7F)
            if not byte & 0x80:
                return value


def read_name(r, names):
    """The raw bytes of one Name in the stream's table, and its text."""
    start = r.at
    index = r.varuint()
    if index == len(names):
        length = r.varuint()
        names.append(r.take(length).decode())
    elif index > len(names):
        raise ValueError("name index %d beyond the table" % index)
    return r.data[start:r.at], names[index]


VERTEX_BYTES = 82


def vertex_down(raw, version):
    """pos, weightA, flags, uv, lightmapUv (32 bytes), then the gated rows."""
    out = raw[:32]
    if version >= 65554:
        out += raw[32:40]
    if version >= 65544:
        out += raw[40:48]
    if version >= 65540:
        out += raw[48:76]
    if version >= 65551:
        out += raw[76:82]
    return out


def parse_poly(r, names):
    head = r.take(120)
    link_poly, patch_width, tess_width, link_brush, group, material, lightmap = struct.unpack("<7i", head[:28])
    flags = struct.unpack("<Q", head[28:36])[0]
    n, m = struct.unpack("<II", head[112:120])
    verts = [r.take(VERTEX_BYTES) for _ in range(n)]
    tess = [r.take(VERTEX_BYTES) for _ in range(m)]
    item_raw, item = read_name(r, names)
    return dict(head=head, link_poly=link_poly, patch_width=patch_width, tess_width=tess_width,
                link_brush=link_brush, group=group, material=material, lightmap=lightmap, flags=flags,
                verts=verts, tess=tess, item_raw=item_raw, item=item)


def poly_down(p, version):
    h = p["head"]
    out = b""
    if version >= 65538:
        out += h[0:8]
    if version >= 65543:
        out += h[8:12]
    if version >= 65545:
        out += h[12:16]
    out += h[16:28]
    out += h[28:36] if version >= 65549 else h[28:32]
    out += h[36:112]
    out += h[112:116]
    if version >= 65543:
        out += h[116:120]
    for v in p["verts"]:
        out += vertex_down(v, version)
    if version >= 65543:
        for v in p["tess"]:
            out += vertex_down(v, version)
    if version >= 65552:
        out += p["item_raw"]
    return out


def parse_brush(r, names):
    head = r.take(24 + 52)
    count = struct.unpack("<I", head[72:76])[0]
    polys = [parse_poly(r, names) for _ in range(count)]
    reserved, records = struct.unpack("<II", r.take(8))
    record_bytes = r.take(24 * records)
    tail = r.take(16)
    return dict(head=head, polys=polys, reserved=reserved, records=records, record_bytes=record_bytes, tail=tail)


def brush_down(b, version):
    out = b["head"] if version >= 65538 else b["head"][24:]
    for p in b["polys"]:
        out += poly_down(p, version)
    if version >= 65538:
        out += struct.pack("<II", b["reserved"], b["records"]) + b["record_bytes"] + b["tail"]
    return out


def read_png(r):
    start = r.at
    if r.take(8) != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG at %d" % start)
    while True:
        length = struct.unpack(">I", r.take(4))[0]
        kind = r.take(4)
        r.take(length + 4)
        if kind == b"IEND":
            break
    raw = r.data[start:r.at]
    image = Image.open(io.BytesIO(raw)).convert("RGBA")
    rgba = np.asarray(image, dtype=np.uint32)
    words = (rgba[..., 3] << 24) | (rgba[..., 0] << 16) | (rgba[..., 1] << 8) | rgba[..., 2]
    return words


def write_png(words):
    rgba = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255, words >> 24], axis=-1).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, "PNG")
    return out.getvalue()


def rgb9e5_to_linear(words):
    exponent = (words >> 27).astype(np.int32) - 15 - 9
    scale = np.power(2.0, exponent)
    return np.stack([(words & 511) * scale, ((words >> 9) & 511) * scale, ((words >> 18) & 511) * scale], axis=-1)


def linear_to_srgb8(linear):
    c = np.clip(linear, 0.0, 1.0)
    s = np.where(c <= 0.0031308, c * 12.92, 1.055 * np.power(c, 1 / 2.4) - 0.055)
    return np.floor(s * 255 + 0.5).astype(np.uint32)


def to_old_texels(words, alpha):
    s = linear_to_srgb8(rgb9e5_to_linear(words))
    return (alpha.astype(np.uint32) << 24) | (s[..., 0] << 16) | (s[..., 1] << 8) | s[..., 2]


def read_bitmap(r):
    w, h = r.u32(), r.u32()
    return np.frombuffer(r.take(4 * w * h), dtype="<u4").reshape(h, w).astype(np.uint32)


def write_bitmap(words):
    h, w = words.shape
    return struct.pack("<II", w, h) + words.astype("<u4").tobytes()


def parse_lights(r):
    lights = []
    for _ in range(r.u32()):
        pages = []
        for _ in range(r.u32()):
            regions = []
            for _ in range(r.u32()):
                page = struct.unpack("<i", r.take(4))[0]
                rect = struct.unpack("<4i", r.take(16))
                bitmaps = [read_bitmap(r) for _ in range(r.u32())]
                regions.append((page, rect, bitmaps))
            pages.append(regions)
        lights.append(pages)
    return lights


def write_lights(lights, version):
    out = struct.pack("<I", len(lights))
    for pages in lights:
        out += struct.pack("<I", len(pages))
        for regions in pages:
            out += struct.pack("<I", len(regions))
            for page, rect, bitmaps in regions:
                out += struct.pack("<i4i", page, *rect) + struct.pack("<I", len(bitmaps))
                for i, b in enumerate(bitmaps):
                    if version < 65553 and i < 2:
                        b = to_old_texels(b, np.full(b.shape, 255, dtype=np.uint32))
                    out += write_bitmap(b)
    return out


def read_package(r):
    start = r.at
    r.take(16)
    r.take(r.u32())
    r.take(struct.unpack("<Q", r.take(8))[0])
    return r.data[start:r.at]


def parse(data):
    r = Reader(data)
    version, brush_count = r.u32(), r.u32()
    if version != CURRENT:
        raise ValueError("only current files are parsed")
    packed = r.take(r.u32())
    block = zlib.decompress(packed)
    br = Reader(block)
    names = [None]
    brushes = [parse_brush(br, names) for _ in range(brush_count)]
    world = block[br.at:]
    materials = []
    for _ in range(r.u32()):
        materials.append(r.take(r.u32()).decode())
    bases, pages = r.u32(), r.u32()
    atlases = [[read_png(r) for _ in range(pages)] for _ in range(bases)]
    lights = parse_lights(r)
    map_package = read_package(r)
    meta_package = read_package(r)
    navmesh = data[r.at:]
    return dict(version=version, brushes=brushes, world=world, materials=materials, atlases=atlases,
                lights=lights, map_package=map_package, meta_package=meta_package, navmesh=navmesh)


def down(model, version):
    brushes = b"".join(brush_down(b, version) for b in model["brushes"])
    out = struct.pack("<II", version, len(model["brushes"]))
    if version >= 65538:
        block = brushes + (model["world"] if version >= 65541 else b"")
        packed = zlib.compress(block, 0)
        out += struct.pack("<I", len(packed)) + packed
    else:
        out += brushes
    out += struct.pack("<I", len(model["materials"]))
    for m in model["materials"]:
        raw = m.encode()
        out += struct.pack("<I", len(raw)) + raw
    if version > 65536:
        atlases = model["atlases"]
        pages = len(atlases[0]) if atlases else 0
        if version < 65553:
            opaque = [np.full(p.shape, 255, dtype=np.uint32) for p in atlases[0]] if atlases else []
            if len(atlases) == 3:
                third = atlases[2]
                atlases = [[to_old_texels(atlases[b][k], (third[k] >> (16 if b == 0 else 8)) & 255)
                            for k in range(pages)] for b in range(2)]
            else:
                atlases = [[to_old_texels(p, opaque[k]) for k, p in enumerate(base)] for base in atlases]
        out += struct.pack("<II", len(atlases), pages)
        for base in atlases:
            for page in base:
                out += write_png(page)
    if version >= 65546:
        out += write_lights(model["lights"], version)
    if version > 65538:
        out += model["map_package"]
    if version >= 65547:
        out += model["meta_package"]
    if version >= 65548:
        out += model["navmesh"]
    return out


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "read":
        model = parse(open(sys.argv[2], "rb").read())
        polys = sum(len(b["polys"]) for b in model["brushes"])
        verts = sum(len(p["verts"]) for b in model["brushes"] for p in b["polys"])
        print("version", model["version"])
        print("brushes", len(model["brushes"]), "polys", polys, "verts", verts)
        print("materials", len(model["materials"]), " ".join(model["materials"]))
        print("lightmaps", len(model["atlases"]), len(model["atlases"][0]) if model["atlases"] else 0)
        for b, base in enumerate(model["atlases"]):
            for k, page in enumerate(base):
                print("page", b, k, page.shape[1], page.shape[0], int(page.sum() % (1 << 32)))
        print("lights", len(model["lights"]))
        print("navmesh bytes", len(model["navmesh"]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "down":
        model = parse(open(sys.argv[2], "rb").read())
        open(sys.argv[4], "wb").write(down(model, int(sys.argv[3])))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
