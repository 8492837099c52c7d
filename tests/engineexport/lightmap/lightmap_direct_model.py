# An independent model of the direct light a lightmap bake stores, for one
# basis: every page texel whose 49 supersample points all fall on a receiving
# triangle (through the triangles' page UVs) is mapped to world points, lit
# by the light's definition (falloff, cone, reach, shadow segments, sunlight
# only through the front of a sky portal), averaged and finished (halved,
# scaled down above 1, raised to the colour exponent, decoded from sRGB).
#
# Input (sys.argv[1]), one record a line:
#   page W H exponent rayOffset           (the receivers' page)
#   offset ox oy                          (49 of them, in sample order)
#   tri ax ay az bx by bz cx cy cz ua va ub vb uc vc page flags receiver rotated
#   light type px py pz dx dy dz r g b c0 c1 c2 radius linear inner outer spotOffset
# Output, one line per interior texel of the receivers' page:
#   px py lo hi shadowed   bounds of the finished red channel and the
#                          number of samples the shadow took
# A texel whose samples are all lit or all shadowed gets 1% of its raw value
# either way; a penumbra texel gets 1/49 of its unshadowed value.
import sys
import numpy as np

SKY_PORTAL = 0x08
INVISIBLE = 0x01
NO_SHADOW = 0x10

records = [line.split() for line in open(sys.argv[1]) if line.strip()]
page = next(r for r in records if r[0] == 'page')
W, H = int(page[1]), int(page[2])
exponent, ray_offset = float(page[3]), float(page[4])
offsets = np.array([[float(r[1]), float(r[2])] for r in records if r[0] == 'offset'])
tris = [r for r in records if r[0] == 'tri']
corners = np.array([[float(v) for v in r[1:10]] for r in tris]).reshape(-1, 3, 3)
uvs = np.array([[float(v) for v in r[10:16]] for r in tris]).reshape(-1, 3, 2)
tri_page = np.array([int(r[16]) for r in tris])
tri_flags = np.array([int(r[17]) for r in tris])
receiver = np.array([int(r[18]) for r in tris]) != 0
rotated = np.array([int(r[19]) for r in tris]) != 0
light = [float(v) for v in next(r for r in records if r[0] == 'light')[1:]]
ltype = int(light[0])
lpos, ldir, lcol = np.array(light[1:4]), np.array(light[4:7]), np.array(light[7:10])
c0, c1, c2, radius, linear, inner, outer, spot_offset = light[10:18]

e1 = corners[:, 1] - corners[:, 0]
e2 = corners[:, 2] - corners[:, 0]
plane = np.cross(e2, e1)  # the baker's plane normal: (C - A) x (B - A)
plane /= np.linalg.norm(plane, axis=1)[:, None]


def falloff(p, n):
    if ltype == 1:
        l = -ldir
        f = 1.0
    else:
        origin = lpos - ldir * spot_offset if ltype == 2 else lpos
        l = origin - p
        d = np.linalg.norm(l)
        if d > radius:
            return 0.0
        if d != 0:
            l = l / d
        f = 1.0 / (c0 + c1 * d + c2 * d * d)
        if linear:
            f *= 1 - d / radius
        if ltype == 2:
            h = -np.dot(l, ldir)
            if h < outer:
                f = 0.0
            elif h < inner:
                f *= (h - outer) / (inner - outer)
            if np.linalg.norm(p - lpos) <= spot_offset:
                return max(abs(np.dot(l, n)) * f, 0.0)
    return max(np.dot(l, n) * f, 0.0)


def hits(origin, direction):
    # Distances along the ray to every triangle (inf where it misses).
    pv = np.cross(direction, e2)
    det = np.einsum('ij,ij->i', e1, pv)
    with np.errstate(divide='ignore', invalid='ignore'):
        inv = 1.0 / det
        tv = origin - corners[:, 0]
        u = np.einsum('ij,ij->i', tv, pv) * inv
        qv = np.cross(tv, e1)
        v = np.einsum('j,ij->i', direction, qv) * inv
        t = np.einsum('ij,ij->i', e2, qv) * inv
    ok = (np.abs(det) > 1e-12) & (u >= 0) & (v >= 0) & (u + v <= 1) & (t > 0)
    return np.where(ok, t, np.inf)


def sample(p, n):
    # (lit value, unshadowed value) of one supersample.
    b = p + n * ray_offset
    l = -ldir * radius if ltype == 1 else lpos - b
    if ltype != 1 and np.linalg.norm(l) > radius:
        return 0.0, 0.0
    if np.dot(l, n) < 0:
        return 0.0, 0.0
    v = falloff(p, n)
    if v < 1e-5:
        return 0.0, 0.0
    t = hits(b, l)
    if ltype == 1:
        k = int(np.argmin(t))
        ok = np.isfinite(t[k]) and t[k] < 1 and (tri_flags[k] & SKY_PORTAL) and np.dot(plane[k], p - corners[k, 0]) >= 0
        return (v if ok else 0.0), v
    blockers = (tri_flags & (INVISIBLE | NO_SHADOW)) == 0
    blocked = np.any((t < 1) & blockers)
    return (0.0 if blocked else v), v


def finish(raw):
    c = raw * lcol * 0.5
    m = np.max(np.abs(c))
    if m > 1:
        c = c / m
    c = np.clip(np.power(np.maximum(c, 0), exponent), 0, 1)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)[0]


# Page coordinates of the receivers' corners (texel centres at integers) and
# the inverse of each corner frame, for barycentric lookups.
recv = np.nonzero(receiver)[0]
frames = []
for i in recv:
    a, b, c = uvs[i] * [W, H] - 0.5
    frames.append((i, a, np.linalg.inv(np.array([b - a, c - a]).T)))
lo_corner = np.floor(np.min([uvs[i] * [W, H] - 0.5 for i in recv], axis=(0, 1))).astype(int) - 1
hi_corner = np.ceil(np.max([uvs[i] * [W, H] - 0.5 for i in recv], axis=(0, 1))).astype(int) + 1

interior = {}
for y in range(max(lo_corner[1], 0), min(hi_corner[1], H - 1) + 1):
    for x in range(max(lo_corner[0], 0), min(hi_corner[0], W - 1) + 1):
        points = [None] * len(offsets)
        for i, a, inv in frames:
            q = (np.array([x, y]) + (offsets[:, ::-1] if rotated[i] else offsets)) - a
            st = q @ inv.T
            inside = (st[:, 0] >= -1e-6) & (st[:, 1] >= -1e-6) & (st.sum(axis=1) <= 1 + 1e-6)
            for k in np.nonzero(inside)[0]:
                if points[k] is None:
                    points[k] = (corners[i, 0] + e1[i] * st[k, 0] + e2[i] * st[k, 1], plane[i])
        if any(p is None for p in points):
            continue
        interior[(x, y)] = points

# The baker pulls samples near a receiver's outer edges inwards, so only
# texels whose eight neighbours are interior too are compared.
out = []
for (x, y), points in sorted(interior.items(), key=lambda item: (item[0][1], item[0][0])):
    if not all((x + dx, y + dy) in interior for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
        continue
    lit = np.array([sample(p, n) for p, n in points])
    raw, unshadowed = lit[:, 0].mean(), lit[:, 1].mean()
    shadowed = np.count_nonzero(lit[:, 0] != lit[:, 1])
    if 0 < shadowed < len(points):
        lo, hi = raw - unshadowed / 49 - 0.01 * raw, raw + unshadowed / 49 + 0.01 * raw
    else:
        lo, hi = raw * 0.99, raw * 1.01
    out.append('%d %d %.9g %.9g %d' % (x, y, finish(max(lo, 0.0)), finish(hi), shadowed))
print('\n'.join(out))
