"""An independent model of the ".cmap" layout, written with struct and zlib.

usage: cmap_model.py DESCRIPTION.json FILE.cmap

The description lists the map's saved members as plain records (floats as
the integers of their bits). The model writes the body the layout asks for
and checks the file against it: byte for byte when the body is stored; when
it is a zlib stream, the inflated body must equal the model's up to the
lightmap chunks, each chunk must inflate to its slice of the model's
filtered lightmap bytes and must stand in the file as it is (stored
blocks) unless it lies in the encoder's last input step. Prints "ok" or the first difference.
"""
import json
import struct
import sys
import zlib

MAGIC = b"cmap"
VERSION = 65544
CHUNK = 524288
PARSE_STEP = 32768


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def records(rows, fmt):
    out = bytearray(u32(len(rows)))
    for row in rows:
        out += struct.pack("<" + fmt, *row)
    return out


def var_uint(v):
    groups = [v & 0x7F]
    v >>= 7
    while v:
        groups.append(v & 0x7F)
        v >>= 7
    groups.reverse()
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


class NameTable:
    """The per-stream name table: a name's first use writes its text. Index
    0 stands for the null name from the start, but only once another name
    has been entered; the null name used first is entered like any name."""

    def __init__(self):
        self.index = {}
        self.count = 1

    def write(self, name):
        key = name if name else None
        if key in self.index:
            return var_uint(self.index[key])
        if key is None and self.count > 1:
            return var_uint(0)
        text = (name or "").encode()
        self.index[key] = self.count
        self.count += 1
        return var_uint(self.count - 1) + var_uint(len(text)) + text


def kd_tree(tree, version):
    out = bytearray()
    out += records(tree["nodes"], "4I")
    out += records(tree["leafs"], "2I")
    out += records([[e] for e in tree["leafElements"]], "I")
    out += records([[e] for e in tree["elements"]], "I")
    if version < 65542:
        out += records(tree["boxes"], "6I")
    else:
        out += u32(tree["boxCount"])
    out += struct.pack("<6I", *tree["bounds"])
    return out


def bsp_rows(d):
    out = bytearray()
    out += records(d["bspNodes"], "5I")
    out += records(d["portals"], "10I")
    out += records(d["visPortals"], "6I")
    pvs = bytes.fromhex(d["pvsData"])
    out += u32(len(pvs)) + pvs
    out += records(d["leafs"], "17I")
    out += records(d["zonePortals"], "3I4B")
    out += records(d["zones"], "4I")
    return out


def map_brushes(d, names):
    out = bytearray(u32(len(d["mapBrushes"])))
    for i, b in enumerate(d["mapBrushes"]):
        out += struct.pack("<3I6I3I", b["firstPoly"], b["polyCount"], b["reserved"], *b["bounds"], *b["pivot"])
        out += names.write(b["name"])
        out += records(b["pointPairs"], "6I")
        out += kd_tree(b["renderTree"], VERSION)
        out += kd_tree(b["collisionTree"], VERSION)
        if i == 0:
            out += bsp_rows(d)
    return out


def nav_meshes(meshes):
    out = bytearray(u32(len(meshes)))
    for m in meshes:
        out += struct.pack("<2I6II", m["radius"], m["height"], *m["bounds"], m["partition"])
        out += records(m["vertices"], "3I")
        out += records(m["polys"], "8I")
        out += records(m["regions"], "4I")
        out += records(m["groups"], "4I")
        out += records(m["links"], "10I")
        out += bytes(28)
    return out


def arrays_section(d):
    names = NameTable()
    out = bytearray()
    out += records(d["vertices"], "3I")
    out += records(d["normals"], "3I")
    out += records(d["tangents"], "4I")
    out += records(d["uvs"], "2I")
    out += records(d["planes"], "4I")
    out += records([[v] for v in d["indices"]], "I")
    out += records(d["packedVertices"], "8I")
    out += records([[v] for v in d["secondaryUvIndices"]], "I")
    out += records([[v] for v in d["vertexBufferSizes"]], "I")
    out += records(d["triangles"], "5I")
    out += records(d["polys"], "2I4HQ6I")
    out += map_brushes(d, names)
    out += records(d["lightmapPages"], "7I")
    out += u32(d["lightmapBytesUncompressed"]) + u32(d["lightmapBytesTotal"])
    out += nav_meshes(d["navMeshes"])
    for key in ("mapPackage", "metaPackage"):
        if d[key] is None:
            out += u32(0)
        else:
            out += u32(1) + bytes.fromhex(d[key])
    out += u32(len(d["materialNames"]))
    for name in d["materialNames"]:
        text = name.encode()
        out += u32(len(text)) + text
    out += records(d["lightmapCells"], "4I")
    out += records(d["lightCells"], "2I128I128H128B")
    out += records(d["mapLights"], "2I")
    out += bytes(13 * 4)
    return out


def paeth_forward(data, offset, width, height, bpp):
    row_bytes = width * bpp
    source = bytes(data[offset:offset + row_bytes * height])
    for y in range(height):
        for i in range(row_bytes):
            at = y * row_bytes + i
            a = source[at - bpp] if i >= bpp else 0
            b = source[at - row_bytes] if y > 0 else 0
            c = source[at - row_bytes - bpp] if y > 0 and i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            data[offset + at] = (source[at] - pred) & 0xFF


def filtered_lightmaps(d):
    data = bytearray.fromhex(d["lightmapBytes"])
    for width, height, kind, offset, s0, s1, s2 in d["lightmapPages"]:
        if kind != 1:
            continue
        if s0:
            paeth_forward(data, offset, width, height, 4)
        if s1:
            paeth_forward(data, offset + s0, width, height, 4)
        if s2:
            paeth_forward(data, offset + s0 + s1, width, height, 2)
    return bytes(data)


def check(d, file):
    header = struct.unpack_from("<4sIII", file, 0)
    level = d["level"]
    flags = d["flags"] | (1 if level else 0)
    if header != (MAGIC, VERSION, flags, 0):
        return "header %r, expected flags %d" % (header, flags)
    arrays = arrays_section(d)
    lightmaps = filtered_lightmaps(d)
    n = len(lightmaps)
    if not (flags & 2) or n == 0:
        body = arrays + u32(n) + lightmaps
        if flags & 1:
            if file[16:18] != b"\x78\xda":
                return "zlib header %s" % file[16:18].hex()
            inflated = zlib.decompress(file[16:])
            return "ok" if inflated == body else "body differs at %d" % first_difference(inflated, body)
        expected = MAGIC + struct.pack("<III", VERSION, flags, 0) + body
        return "ok" if file == expected else "file differs at %d (%d vs %d bytes)" % (
            first_difference(file, expected), len(file), len(expected))
    if flags & 1:
        if file[16:18] != b"\x78\xda":
            return "zlib header %s" % file[16:18].hex()
        decoder = zlib.decompressobj()
        body = decoder.decompress(file[16:])
        if not decoder.eof or decoder.unused_data:
            return "body is not one complete zlib stream"
    else:
        body = file[16:]
    prefix = arrays + u32(n) + u32((n + CHUNK - 1) // CHUNK)
    if body[:len(prefix)] != prefix:
        return "body differs at %d" % first_difference(body[:len(prefix)], prefix)
    at = len(prefix)
    for offset in range(0, n, CHUNK):
        length = min(CHUNK, n - offset)
        size, got_length, got_offset = struct.unpack_from("<III", body, at)
        if (got_length, got_offset) != (length, offset):
            return "chunk at %d: length %d offset %d" % (offset, got_length, got_offset)
        stream = body[at + 12:at + 12 + size]
        if stream[:2] != b"\x78\xda" or zlib.decompress(stream) != lightmaps[offset:offset + length]:
            return "chunk at %d does not inflate to its bytes" % offset
        # The body encoder parses pushed bytes in 32 KiB steps and keeps 258
        # back, so only the bytes of the last step may be compressed again;
        # everything before must pass through stored blocks as it is.
        if (flags & 1) and len(body) - at > PARSE_STEP + 258 + 48 and file.find(stream[:48]) < 0:
            return "chunk at %d is not stored as it is" % offset
        at += 12 + size
    return "ok" if at == len(body) else "%d bytes after the chunks" % (len(body) - at)


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def main():
    with open(sys.argv[1]) as f:
        description = json.load(f)
    with open(sys.argv[2], "rb") as f:
        file = f.read()
    print(check(description, file))


if __name__ == "__main__":
    main()
