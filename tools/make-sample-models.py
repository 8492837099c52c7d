#!/usr/bin/python3
"""Writes the project's sample models into data/models.

Each model is written from the file format with Python's struct module,
independently of the engine's writer: a crate with two material slots, a
skinned bending tube with a looping and a one-shot animation, a statically
lit panel with its second texture coordinates and lightmap bytes, the
".mdef" file that names them (and a billboard), an OBJ of each mesh, the
binary FBX source each definition names for the editor's model reimport
(written with tests/Support/fbx_writer.py), and the ".mat" file that
defines the materials their slots name, in the "materials" folder beside
the models folder. Kd-tree blocks are written
empty; the build adds the trees.

Imported as a module, the tests use its packing helpers and model writer.
"""
import math
import os
import struct
import sys

import numpy as np

# The binary FBX writer the import tests use, shared so that the sample
# sources are written the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Support"))
import fbx_writer as fbx  # noqa: E402

MAGIC = b"mdl\x1a"
VERSION = 65537
F32 = np.float32


# ---------------------------------------------------------------- packing
def round_half_away(x):
    """Nearest integer of a float, halves away from zero, computed exactly."""
    x = float(x)
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def pack_snorm(v):
    """Four floats to four i16: x 32768 in single precision, clamped, rounded."""
    out = []
    for c in v:
        s = F32(c) * F32(32768.0)
        if s != s:
            out.append(0)
            continue
        s = min(max(float(s), -32768.0), 32767.0)
        out.append(int(round_half_away(s)))
    return out


def largest_component(q):
    """Index of the component of largest magnitude; ties go to the earlier."""
    a = [abs(float(F32(c))) for c in q]
    best = 0
    for i in range(1, 4):
        if a[i] > a[best]:
            best = i
    return best


def pack_quat(q):
    """A unit quaternion (x, y, z, w) in bits 14-63 of a key word."""
    c = [F32(v) for v in q]
    k = largest_component(c)
    if c[k] < 0:
        c = [-v for v in c]
    bits = k << 62
    shift = 14
    for i in range(4):
        if i == k:
            continue
        with np.errstate(all="ignore"):
            s = (c[i] / c[k] + F32(1.0)) * F32(32768.0)
        if s != s:
            u = 0
        else:
            u = min(max(round_half_away(s), 0), 65535)
        bits |= u << shift
        shift += 16
    return bits


def unpack_quat(bits):
    k = bits >> 62
    c = []
    shift = 14
    for i in range(4):
        if i == k:
            c.append(1.0)
            continue
        c.append(((bits >> shift) & 0xFFFF) - 32768)
        c[-1] = c[-1] / 32768.0
        shift += 16
    n = math.sqrt(sum(v * v for v in c))
    return [v / n for v in c]


# ---------------------------------------------------------------- records
def vertex(pos, uv, colour=(255, 255, 255, 255), normal=(0, 0, 1, 0), tangent=(1, 0, 0, 1), weights=(0, 0, 0, 0),
           bones=(0, 0, 0, 0), uv2=None):
    """A 48-byte vertex; uv2 (two floats) replaces weights and bones in lit models."""
    head = struct.pack("<3f2f4B", *pos, *uv, *colour)
    head += struct.pack("<4h", *pack_snorm(normal)) + struct.pack("<4h", *pack_snorm(tangent))
    if uv2 is not None:
        return head + struct.pack("<2f", *uv2)
    return head + struct.pack("<4B4B", *weights, *bones)


def bone(parent, name, rotation, translation, scale, inverse_bind, box=None):
    box = box or [0.0] * 15
    return struct.pack("<ihh4f3ff16f15f", 0, parent, name, *rotation, *translation, scale,
                       *np.asarray(inverse_bind, dtype=np.float64).reshape(16), *box)


def block(records, size):
    for r in records:
        assert len(r) == size, (len(r), size)
    return struct.pack("<I", len(records)) + b"".join(records)


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data


EMPTY_TREE = struct.pack("<5I", 0, 0, 0, 0, 0) + struct.pack("<6f", 3.4e38, 3.4e38, 3.4e38, -3.4e38, -3.4e38, -3.4e38)


def model_bytes(m):
    """The file of a model given as a dict of its fields (records as bytes)."""
    out = bytearray()
    out += m.get("magic", MAGIC)
    out += struct.pack("<II", m.get("flags", 0), m.get("version", VERSION))
    out += struct.pack("<16f", *np.asarray(m.get("transform", np.eye(4)), dtype=np.float64).reshape(16))
    out += struct.pack("<6f", *m["bounds"])
    out += struct.pack("<4f", *m.get("key_scale", (1, 1, 1, 1)))
    out += struct.pack("<4f", *m.get("key_offset", (0, 0, 0, 0)))
    out += struct.pack("<II", *m.get("lightmap_size", (0, 0)))
    names = m.get("names", [])
    out += struct.pack("<I", len(names)) + b"".join(string(n) for n in names)
    out += block(m["vertices"], 48)
    if m.get("version", VERSION) >= 65537:
        out += block([struct.pack("<2f", *uv) for uv in m.get("uv2", [])], 8)
    out += block([struct.pack("<4i", *t) for t in m["triangles"]], 16)
    out += block(m.get("bones", []), 164)
    out += block(m.get("keys", []), 16)
    out += block([struct.pack("<4i", *s) for s in m["submeshes"]], 16)
    out += block([struct.pack("<2i", *g) for g in m.get("groups", [(0, len(m["submeshes"]))])], 8)
    out += block([struct.pack("<2If", *l) for l in m.get("levels", [(0, 0, 1e37)])], 12)
    out += block(m.get("frames", []), 40)
    out += block(m.get("anims", []), 48)
    slots = m["slots"]
    out += struct.pack("<I", len(slots)) + b"".join(string(n) + struct.pack("<Q", f) for n, f in slots)
    out += m.get("raycast_tree", EMPTY_TREE) + m.get("collision_tree", EMPTY_TREE)
    data = m.get("lightmap_data", b"")
    out += struct.pack("<I", len(data)) + data
    return bytes(out)


def bounds_of(points):
    p = np.asarray(points, dtype=np.float32)
    return [*p.min(axis=0), *p.max(axis=0)]


# ---------------------------------------------------------------- samples
def crate():
    """A crate 32 units wide around the origin: four sides of boards, top
    and bottom of metal, closed, its faces turned outwards."""
    faces = [  # normal, u axis, v axis
        ((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, -1, 0), (0, 0, 1)),
        ((0, 1, 0), (-1, 0, 0), (0, 0, 1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    positions, uvs, verts, tris = [], [], [], []
    for f, (n, u, v) in enumerate(faces):
        n, u, v = (np.array(a, dtype=np.float64) for a in (n, u, v))
        base = len(verts)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = (n + u * su + v * sv) * 16.0
            uv = ((su + 1) / 2, (1 - sv) / 2)
            positions.append(p)
            uvs.append(uv)
            verts.append(vertex(p, uv, normal=(*n, 0), tangent=(*u, 1)))
        slot = 0 if f < 4 else 1
        # Corners 0 to 3 run counter-clockwise seen from outside; triangles
        # run clockwise seen from their front, so each is taken backwards and
        # the crate's outer faces are the ones that a culling material keeps.
        tris += [(base, base + 2, base + 1, slot), (base, base + 3, base + 2, slot)]
    m = {
        "bounds": bounds_of(positions), "vertices": verts, "triangles": tris,
        "submeshes": [(0, 0, 8, -1), (1, 8, 4, -1)],
        "slots": [("models/crate/wood", 0), ("models/crate/metal", 0x40)],
    }
    return m, positions, uvs, tris


def quat_axis_angle(axis, radians):
    s = math.sin(radians / 2)
    return np.array([axis[0] * s, axis[1] * s, axis[2] * s, math.cos(radians / 2)])


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz])


def quat_rotate(q, p):
    v = np.array(q[:3])
    t = 2 * np.cross(v, p)
    return p + q[3] * t + np.cross(v, t)


TUBE_LENGTH = 60.0
TUBE_BONES = 3


def tube_pose(angle):
    """Local (rotation, translation) of each tube bone, each bending by angle about x."""
    seg = TUBE_LENGTH / TUBE_BONES
    return [(quat_axis_angle((1, 0, 0), angle if i else 0.0), np.array([0.0, 0.0, seg if i else 0.0]))
            for i in range(TUBE_BONES)]


def skin(positions, weights, bones, skinning):
    out = []
    for p, w, b in zip(positions, weights, bones):
        acc = np.zeros(3)
        for wk, bk in zip(w, b):
            if wk:
                q, t, s = skinning[bk]
                acc += (wk / 255.0) * (t + s * quat_rotate(q, p))
        out.append(acc)
    return out


def compose(local, binds):
    """Skinning transforms from local (q, t) and inverse binds (q, t, s)."""
    world = []
    for i, (q, t) in enumerate(local):
        if i == 0:
            world.append((q, t))
        else:
            pq, pt = world[i - 1]
            world.append((quat_mul(pq, q), pt + quat_rotate(pq, t)))
    out = []
    for (q, t), (bq, bt, bs) in zip(world, binds):
        out.append((quat_mul(q, bq), t + quat_rotate(q, bt), bs))
    return out


def bone_box(points, weights):
    """The oriented box of the weighted points (principal axes, largest first)."""
    p = np.asarray(points, dtype=np.float64)
    w = np.asarray(weights, dtype=np.float64)
    mean = p.mean(axis=0)
    wn = w / w.sum()
    wmean = (p * wn[:, None]).sum(axis=0)
    d = p - wmean
    cov = (d * wn[:, None]).T @ d
    values, vectors = np.linalg.eigh(cov)
    axes = vectors[:, ::-1].T
    proj = (p - mean) @ axes.T
    lo, hi = proj.min(axis=0), proj.max(axis=0)
    centre = mean + ((lo + hi) / 2) @ axes
    return [*centre, *((hi - lo) / 2), *axes.reshape(9)]


def tube_rings():
    """The tube's rings along +z: positions, uvs, the two strongest bone
    weights (0..255) and bones of each vertex, the vertex records and the
    triangles."""
    rings, sides, radius = 13, 8, 6.0
    seg = TUBE_LENGTH / TUBE_BONES
    positions, uvs, weights, bone_ids, verts = [], [], [], [], []
    for r in range(rings):
        z = TUBE_LENGTH * r / (rings - 1)
        joint = min(int(z // seg), TUBE_BONES - 1)
        frac = (z - joint * seg) / seg
        if joint + 1 < TUBE_BONES and frac > 0.5:
            w1 = int(round((frac - 0.5) * 255))
            wb, bb = (255 - w1, w1, 0, 0), (joint, joint + 1, 0, 0)
        else:
            wb, bb = (255, 0, 0, 0), (joint, 0, 0, 0)
        for s in range(sides):
            a = 2 * math.pi * s / sides
            p = np.array([math.cos(a) * radius, math.sin(a) * radius, z])
            uv = (s / sides, r / (rings - 1))
            positions.append(p)
            uvs.append(uv)
            weights.append(wb)
            bone_ids.append(bb)
            verts.append(vertex(p, uv, normal=(math.cos(a), math.sin(a), 0, 0), tangent=(0, 0, 1, 1), weights=wb,
                                bones=bb))
    tris = []
    for r in range(rings - 1):
        for s in range(sides):
            a, b = r * sides + s, r * sides + (s + 1) % sides
            tris += [(a, b + sides, b, 0), (a, a + sides, b + sides, 0)]
    return positions, uvs, weights, bone_ids, verts, tris


def tube():
    """A tube along +z skinned to three bones; "bend" loops, "wave" plays once."""
    seg = TUBE_LENGTH / TUBE_BONES
    positions, uvs, weights, bone_ids, verts, tris = tube_rings()
    names = ["root", "mid", "tip", "bend", "wave"]
    binds = [(np.array([0.0, 0, 0, 1]), np.array([0.0, 0, -i * seg]), 1.0) for i in range(TUBE_BONES)]
    bones = []
    for i in range(TUBE_BONES):
        inv = np.eye(4)
        inv[3, 2] = -i * seg
        pts = [p for p, w, b in zip(positions, weights, bone_ids) if any(wk and bk == i for wk, bk in zip(w, b))]
        ws = [next(wk for wk, bk in zip(w, b) if wk and bk == i) / 255.0
              for w, b in zip(weights, bone_ids) if any(wk and bk == i for wk, bk in zip(w, b))]
        q, t = tube_pose(0.0)[i]
        bones.append(bone(i - 1, i, q, t, 1.0, inv, bone_box(pts, ws)))

    key_scale = (seg / 65535.0, seg / 65535.0, seg / 65535.0, 2.0 / 65535.0)
    frames, keys, anims = [], [], []
    timeline = [("bend", 3, 1, [0.0, 0.6, 0.0, -0.6, 0.0], 2.0, 0.0),
                ("wave", 4, 0, [0.0, 0.9, 0.3], 1.0, 3.0)]
    for name, name_index, loop, angles, duration, start in timeline:
        first_frame = len(frames)
        abox = None
        for f, angle in enumerate(angles):
            time = start + duration * f / (len(angles) - 1 if not loop else len(angles))
            local = tube_pose(angle)
            first_key = len(keys)
            for i, (q, t) in enumerate(local):
                lanes = [int(round(t[k] / key_scale[k])) for k in range(3)] + [int(round(1.0 / key_scale[3]))]
                keys.append(struct.pack("<Q4H", pack_quat(q) | i, *lanes))
            posed = skin(positions, weights, bone_ids, compose(local, binds))
            box = bounds_of(posed)
            abox = box if abox is None else [*np.minimum(abox[:3], box[:3]), *np.maximum(abox[3:], box[3:])]
            frames.append(struct.pack("<fiii6f", time, first_key, TUBE_BONES, -1, *box))
        anims.append(struct.pack("<iIiiff6f", name_index, loop, first_frame, len(angles), start, duration, *abox))
    all_boxes = [struct.unpack("<fiii6f", f)[4:] for f in frames]
    bounds = [*np.min([b[:3] for b in all_boxes], axis=0), *np.max([b[3:] for b in all_boxes], axis=0)]
    m = {
        "bounds": bounds, "key_scale": key_scale, "names": names, "vertices": verts, "triangles": tris,
        "bones": bones, "keys": keys, "submeshes": [(0, 0, len(tris), -1)], "frames": frames, "anims": anims,
        "slots": [("models/tube/skin", 0)],
    }
    return m, positions, uvs, tris


def lit_panel():
    """A statically lit panel: its vertices carry a second uv, the lightmap rides along."""
    positions, uvs, uv2, verts = [], [], [], []
    for j in range(3):
        for i in range(3):
            p = (i * 32.0, 0.0, j * 32.0)
            uv = (i / 2, 1 - j / 2)
            lm = ((i * 30 + 2) / 64, (j * 30 + 2) / 64)
            positions.append(p)
            uvs.append(uv)
            uv2.append(lm)
            verts.append(vertex(p, uv, normal=(0, -1, 0, 0), uv2=lm))
    tris = []
    for j in range(2):
        for i in range(2):
            a = j * 3 + i
            tris += [(a, a + 1, a + 4, 0), (a, a + 4, a + 3, 0)]
    m = {
        "flags": 1, "bounds": bounds_of(positions), "lightmap_size": (64, 64), "vertices": verts, "uv2": uv2,
        "triangles": tris, "submeshes": [(0, 0, len(tris), -1)], "slots": [("models/panel/concrete", 0)],
        "lightmap_data": bytes((i * 37) & 0xFF for i in range(256)),
    }
    return m, positions, uvs, tris


SAMPLES = {"crate": crate, "tube": tube, "panel": lit_panel}

MDEF = """\
// Sample model definitions.
model crate {
    model "crate.mdl"
    color_scale 0.9
    import {
        source "models/crate.fbx"
        material "models/crate/metal" { sky }
    }
}

model tube {
    model "tube.mdl"
    vertical_offset -2
    import {
        source "models/tube.fbx"
        anim bend { frames 0 40 fps 20 loop 1 }
        anim wave { frames 60 80 fps 20 loop 0 }
    }
}

model panel {
    model "panel.mdl"
    ground_shadow 0.5 1.25
    import { source "models/panel.fbx" lightmap_static lightmap_scale 2 }
}

model flare {
    billboard {
        material "models/flare/glow"
        size 24 16
        pivot 0.5 0
        type 1
        uv0 0 0
        uv1 1 1
    }
}
"""


# Every slot of the samples has a definition of its own, drawn through the
# model shader: without one a slot falls back to the missing look. The tube
# is skinned; the tube and the panel are open surfaces, seen from both sides.
# "uv_gradient" is the procedural sample texture of default.mat.
MATERIALS = """\
// The sample models' materials, written by tools/make-sample-models.py.

material "models/crate/wood" {
    vertex "model.vert"
    fragment "textured.frag"
    unit 0 "models/crate.png"
    unit_srgb 0
}

material "models/crate/metal" {
    vertex "model.vert"
    fragment "textured.frag"
    unit 0 "uv_gradient"
}

material "models/tube/skin" {
    vertex "model.vert"
    fragment "textured.frag"
    define SKINNED
    nocull
    unit 0 "uv_gradient"
}

material "models/panel/concrete" {
    vertex "model.vert"
    fragment "textured.frag"
    nocull
    unit 0 "rock01.png"
}

material "models/flare/glow" {
    vertex "model.vert"
    fragment "textured.frag"
    blend add
    nocull
    unit 0 "uv_gradient"
}
"""


CRATE_TEXTURE_SIDE = 128
CRATE_TEXTURE_SEED = 168


def crate_texture():
    """The crate's sides: a frame of dark boards around four horizontal
    planks of warm brown, each plank its own shade with a faint grain along
    it, dark gaps between them. Broad areas of one colour, so a picture of
    it drawn small still shows its colours. RGB bytes, rows top-down."""
    side = CRATE_TEXTURE_SIDE
    rng = np.random.default_rng(CRATE_TEXTURE_SEED)
    ys, xs = np.mgrid[0:side, 0:side]
    frame = side // 8
    in_frame = (xs < frame) | (xs >= side - frame) | (ys < frame) | (ys >= side - frame)
    planks = 4
    plank = np.clip((ys - frame) * planks // (side - 2 * frame), 0, planks - 1)
    shades = rng.uniform(0.9, 1.1, planks)
    grain = 1 + 0.06 * np.sin(ys * 0.9 + 3 * np.sin(xs * 0.05 + plank))
    board = np.array([176.0, 118.0, 62.0]) * (shades[plank] * grain)[..., None]
    edge = np.array([112.0, 70.0, 36.0]) * grain[..., None]
    gap = ((ys - frame) % ((side - 2 * frame) // planks) < 2) & ~in_frame
    image = np.where(in_frame[..., None], edge, board)
    image = np.where(gap[..., None], np.array([60.0, 36.0, 18.0]), image)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def write_crate_texture(path):
    from PIL import Image  # only the data build needs Pillow
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.fromarray(crate_texture(), "RGB").save(path)


def obj_text(positions, uvs, triangles):
    lines = ["# positions, texture coordinates and triangles of the sample model"]
    lines += ["v %.9g %.9g %.9g" % tuple(float(F32(c)) for c in p) for p in positions]
    lines += ["vt %.9g %.9g" % tuple(float(F32(c)) for c in uv) for uv in uvs]
    lines += ["f %d/%d %d/%d %d/%d" % (t[0] + 1, t[0] + 1, t[1] + 1, t[1] + 1, t[2] + 1, t[2] + 1) for t in triangles]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- FBX sources
def corner_normals(positions, triangles):
    """Per triangle corner, the area-weighted mean of the normals of the
    triangles sharing the corner's vertex."""
    p = np.asarray(positions, dtype=np.float64)
    sums = np.zeros_like(p)
    for t in triangles:
        n = np.cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]])
        for i in t[:3]:
            sums[i] += n
    lengths = np.linalg.norm(sums, axis=1)
    lengths[lengths == 0] = 1
    unit = sums / lengths[:, None]
    return [float(c) for t in triangles for i in t[:3] for c in unit[i]]


def fbx_mesh_objects(positions, uvs, triangles, slot_names):
    """The geometry, mesh model and materials of one mesh (ids 1 to 2 +
    the slot count) and their connections."""
    indices = []
    for t in triangles:
        indices += [t[0], t[1], ~t[2]]
    corner_uvs = [float(c) for t in triangles for i in t[:3] for c in uvs[i]]
    objects = [fbx.geometry(1, [float(c) for p in positions for c in p], indices,
                            normals=corner_normals(positions, triangles), uvs=corner_uvs,
                            materials=[t[3] for t in triangles], encoding=1),
               fbx.model(2, "Mesh", "Mesh")]
    connections = [fbx.oo(2, 0), fbx.oo(1, 2)]
    for k, name in enumerate(slot_names):
        objects.append(fbx.material(10 + k, name))
        connections.append(fbx.oo(10 + k, 2))
    return objects, connections


def fbx_scene(objects, connections):
    # The samples are modelled z up, as the engine is.
    return fbx.scene(objects, connections, up_axis=2, front_axis=1)


def crate_fbx():
    m, positions, uvs, tris = crate()
    return fbx_scene(*fbx_mesh_objects(positions, uvs, tris, [n for n, _ in m["slots"]]))


def panel_fbx():
    m, positions, uvs, tris = lit_panel()
    return fbx_scene(*fbx_mesh_objects(positions, uvs, tris, [n for n, _ in m["slots"]]))


TUBE_FPS = 20.0
TUBE_FRAMES = 81  # "bend" keys 0 to 40, at rest until 60, "wave" keys 60 to 80


def tube_take_angle(frame):
    """The bend of the tube's upper bones, in degrees, at a frame of the take."""
    if frame <= 40:
        return 34.0 * math.sin(2 * math.pi * frame / 40)
    if frame >= 60:
        return 52.0 * math.sin(math.pi * (frame - 60) / 20)
    return 0.0


def tube_fbx():
    """The tube skinned to a chain of three bones 20 apart along +z, with
    one take of 81 frames bending the upper two about x."""
    seg = TUBE_LENGTH / TUBE_BONES
    positions, uvs, weights, bone_ids, _, tris = tube_rings()
    objects, connections = fbx_mesh_objects(positions, uvs, tris, ["models/tube/skin"])
    objects.append(fbx.skin(3))
    connections.append(fbx.oo(3, 1))
    identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    times = [f / TUBE_FPS for f in range(TUBE_FRAMES)]
    objects += [fbx.anim_stack(30, "take"), fbx.anim_layer(31)]
    connections.append(fbx.oo(31, 30))
    for b, name in enumerate(["root", "mid", "tip"]):
        bone_id, cluster_id, node_id, curve_id = 100 + b, 200 + b, 300 + b, 400 + 3 * b
        members = [(i, w[k] / 255.0) for i, (w, ids) in enumerate(zip(weights, bone_ids))
                   for k in range(4) if w[k] and ids[k] == b]
        link = identity[:12] + [0.0, 0.0, b * seg, 1.0]
        objects.append(fbx.model(bone_id, name, "LimbNode", translation=(0, 0, seg if b else 0)))
        objects.append(fbx.cluster(cluster_id, [i for i, _ in members], [w for _, w in members],
                                   transform=identity, transform_link=link, name=name))
        connections += [fbx.oo(bone_id, bone_id - 1 if b else 0), fbx.oo(cluster_id, 3), fbx.oo(bone_id, cluster_id)]
        angle = tube_take_angle if b else (lambda frame: 0.0)
        objects.append(fbx.curve_node(node_id, "R"))
        objects.append(fbx.curve(curve_id, times, [angle(f) for f in range(TUBE_FRAMES)]))
        objects.append(fbx.curve(curve_id + 1, [0.0], [0.0]))
        objects.append(fbx.curve(curve_id + 2, [0.0], [0.0]))
        connections += [fbx.oo(node_id, 31), fbx.op(node_id, bone_id, "Lcl Rotation"),
                        fbx.op(curve_id, node_id, "d|X"), fbx.op(curve_id + 1, node_id, "d|Y"),
                        fbx.op(curve_id + 2, node_id, "d|Z")]
    return fbx_scene(objects, connections)


FBX_SOURCES = {"crate": crate_fbx, "tube": tube_fbx, "panel": panel_fbx}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "models")
    os.makedirs(folder, exist_ok=True)
    for name, build in SAMPLES.items():
        m, positions, uvs, tris = build()
        with open(os.path.join(folder, name + ".mdl"), "wb") as f:
            f.write(model_bytes(m))
        with open(os.path.join(folder, name + ".obj"), "w") as f:
            f.write(obj_text(positions, uvs, tris))
        with open(os.path.join(folder, name + ".fbx"), "wb") as f:
            f.write(FBX_SOURCES[name]())
    with open(os.path.join(folder, "samples.mdef"), "w") as f:
        f.write(MDEF)
    materials = os.path.join(folder, "..", "materials")
    os.makedirs(materials, exist_ok=True)
    with open(os.path.join(materials, "models.mat"), "w") as f:
        f.write(MATERIALS)
    write_crate_texture(os.path.join(folder, "..", "textures", "models", "crate.png"))


if __name__ == "__main__":
    main()
