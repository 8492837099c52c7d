"""Reads a web preview mesh (.prev) as the viewer would and checks its layout.

Usage: prev_read.py FILE

Layout (little-endian, every section 4-byte aligned): u32 0, u32 material
count M, u32 part count P; per part u32 V, V*3 f32 positions, V*2 f32
texture and V*2 f32 lightmap coordinates, u32 index count (even), the u16
indices (one trailing 0 when the real count is odd), u32 range count R,
R*4 i32 (material, atlas, first, count); then M names as u32 length, bytes
and zeros up to a multiple of 4.

Prints "part V I" per part, "range m a first count" per range, "name L TEXT"
per material, "area TEXT A" with the summed triangle area drawn with each
material, and "error ..." for anything the layout does not allow.
"""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    at = 0
    errors = []

    def take(fmt):
        nonlocal at
        size = struct.calcsize(fmt)
        if at + size > len(data):
            raise EOFError("truncated at %d" % at)
        values = struct.unpack_from(fmt, data, at)
        at += size
        return values

    reserved, m, p = take("<3I")
    if reserved != 0:
        errors.append("reserved word %d" % reserved)
    area = {}
    out = []
    for _ in range(p):
        if at % 4:
            errors.append("part not aligned")
        (v,) = take("<I")
        if v > 65534:
            errors.append("part of %d vertices" % v)
        pos = take("<%df" % (3 * v))
        take("<%df" % (4 * v))
        (icount,) = take("<I")
        if icount % 2:
            errors.append("odd index count written")
        idx = take("<%dH" % icount)
        (r,) = take("<I")
        ranges = [take("<4i") for _ in range(r)]
        used = max([f + c for (_, _, f, c) in ranges] or [0])
        if used not in (icount, icount - 1) or (used == icount - 1 and idx[-1] != 0):
            errors.append("ranges use %d of %d indices" % (used, icount))
        out.append("part %d %d" % (v, icount))
        for (mat, atlas, first, count) in ranges:
            out.append("range %d %d %d %d" % (mat, atlas, first, count))
            if count % 3 or not 0 <= mat < m:
                errors.append("bad range")
            for t in range(first, first + count, 3):
                a, b, c = (pos[3 * idx[t + k]:3 * idx[t + k] + 3] for k in range(3))
                if max(idx[t:t + 3]) >= v:
                    errors.append("index past the part")
                    continue
                e1 = [b[i] - a[i] for i in range(3)]
                e2 = [c[i] - a[i] for i in range(3)]
                cx = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0])
                area[mat] = area.get(mat, 0.0) + 0.5 * sum(x * x for x in cx) ** 0.5
    names = []
    for _ in range(m):
        (length,) = take("<I")
        name = data[at:at + length]
        at += length
        pad = (4 - length % 4) % 4
        if data[at:at + pad] != b"\0" * pad:
            errors.append("name padding not zero")
        at += pad
        names.append(name.decode("latin-1"))
        out.append("name %d %s" % (length, names[-1]))
    if at != len(data):
        errors.append("%d bytes after the names" % (len(data) - at))
    for mat in sorted(area):
        out.append("area %s %.6f" % (names[mat], area[mat]))
    for line in out:
        print(line)
    for e in errors:
        print("error " + e)


main(sys.argv[1])
