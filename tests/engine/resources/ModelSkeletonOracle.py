"""An independent numpy model of skeleton evaluation, the test oracle.

argv[1] names a text file: the model file's path on the first line, then
one query a line: "pose <animation> <time>", "bonebox <bone>" or "raybone
<animation> <time> <start xyz> <end xyz> <maximum> <16 floats of the actor's
local-to-world matrix>". The model
file is parsed here with struct. Each pose query prints one line: the
result flag, the pose box (six floats) and per bone its rotation (x y z w),
translation and scale, and the 16 floats of its safe bone matrix, all after
composition into skinning transforms. A bonebox query prints the oriented
box of the bone's influenced vertices: centre, half extents, three axes.
A raybone query poses the skeleton, places every bone's stored box by the
pose, the model transform and the actor's matrix, and prints the name of the
bone whose box the ray from start along end - start enters first within the
maximum, and that distance; "-" and 1e37 when it meets none.
"""
import math
import struct
import sys

import numpy as np


def parse(data):
    at = 140
    head = {"version": struct.unpack_from("<I", data, 8)[0]}
    head["transform"] = np.array(struct.unpack_from("<16f", data, 12), dtype=np.float64).reshape(4, 4)
    head["key_scale"] = np.array(struct.unpack_from("<4f", data, 100), dtype=np.float64)
    head["key_offset"] = np.array(struct.unpack_from("<4f", data, 116), dtype=np.float64)
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    names = []
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, at)
        names.append(data[at + 4:at + 4 + n].decode())
        at += 4 + n
    blocks = {}
    order = [("vertices", 48), ("uv2", 8), ("triangles", 16), ("bones", 164), ("keys", 16), ("submeshes", 16),
             ("groups", 8), ("levels", 12), ("frames", 40), ("anims", 48)]
    for name, size in order:
        if name == "uv2" and head["version"] < 65537:
            continue
        (n,) = struct.unpack_from("<I", data, at)
        blocks[name] = [data[at + 4 + i * size:at + 4 + (i + 1) * size] for i in range(n)]
        at += 4 + n * size
    return head, names, blocks


def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz])


def qrot(q, p):
    v = np.array(q[:3])
    return p + 2 * q[3] * np.cross(v, p) + 2 * np.cross(v, np.cross(v, p))


def qmat(q):
    """Row-vector rotation matrix: p @ M == qrot(q, p)."""
    return np.array([qrot(q, e) for e in np.eye(3)])


def mat_to_quat(m):
    """Rotation of a row-vector 3x3 (unit rows) as a quaternion (any sign)."""
    r = m.T  # column-vector form
    t = np.trace(r)
    if t > 0:
        s = math.sqrt(t + 1) * 2
        return np.array([(r[2, 1] - r[1, 2]) / s, (r[0, 2] - r[2, 0]) / s, (r[1, 0] - r[0, 1]) / s, s / 4])
    i = int(np.argmax(np.diag(r)))
    j, k = (i + 1) % 3, (i + 2) % 3
    s = math.sqrt(1 + r[i, i] - r[j, j] - r[k, k]) * 2
    q = np.zeros(4)
    q[i] = s / 4
    q[j] = (r[j, i] + r[i, j]) / s
    q[k] = (r[k, i] + r[i, k]) / s
    q[3] = (r[k, j] - r[j, k]) / s
    return q


def unpack_quat(bits):
    k = bits >> 62
    c, shift = [], 14
    for i in range(4):
        if i == k:
            c.append(1.0)
            continue
        c.append((((bits >> shift) & 0xFFFF) - 32768) / 32768.0)
        shift += 16
    c = np.array(c)
    return c / np.linalg.norm(c)


class Model:
    def __init__(self, data):
        self.head, self.names, b = parse(data)
        self.bones = []
        for r in b["bones"]:
            v = struct.unpack("<ihh4f3ff16f15f", r)
            inv = np.array(v[11:27]).reshape(4, 4)
            scale = np.linalg.norm(inv[:3, :3], axis=0)
            rot = mat_to_quat(inv[:3, :3] / scale)
            self.bones.append({"parent": v[1], "name": self.names[v[2]], "q": np.array(v[3:7]),
                               "t": np.array(v[7:10]), "s": v[10], "bind": (rot, inv[3, :3], scale.mean()),
                               "box": np.array(v[27:42])})
        self.keys = [struct.unpack("<Q4H", r) for r in b["keys"]]
        self.frames = [struct.unpack("<fiii6f", r) for r in b["frames"]]
        self.anims = {}
        for r in b["anims"]:
            v = struct.unpack("<iIiiff6f", r)
            self.anims[self.names[v[0]]] = v
        self.vertices = [struct.unpack("<3f2f4B4h4h4B4B", r) for r in b["vertices"]]

    def bind_pose(self):
        return [b["q"].copy() for b in self.bones], [np.array([*b["t"], b["s"]]) for b in self.bones]

    def apply(self, frame, rots, ts):
        _, first, count = frame[:3]
        for bits, *lanes in self.keys[first:first + count]:
            bone = bits & 0x3FFF
            rots[bone] = unpack_quat(bits)
            ts[bone] = self.head["key_offset"] + self.head["key_scale"] * np.array(lanes, dtype=np.float64)

    def sample(self, anim_name, time):
        if anim_name not in self.anims:
            rots, ts = self.bind_pose()
            return False, rots, ts, None
        _, flags, first, count, start, duration = self.anims[anim_name][:6]
        loop = flags & 1
        t = time
        if loop:
            t = 0.0 if duration == 0 else t - math.floor(t / duration) * duration if (t < 0 or t >= duration) else t
        T = start + t
        times = [self.frames[i][0] for i in range(first, first + count)]
        # the last frame whose time is not above T, or the first
        a = first
        for i, ft in enumerate(times):
            if ft <= T:
                a = first + i
        last = first + count - 1
        b = a + 1 if a < last else (first if loop else last)
        ta, tb = self.frames[a][0], self.frames[b][0]
        if ta > tb:
            tb += duration
        f = 0.0 if tb == ta else (T - ta) / (tb - ta)
        ra, tsa = self.bind_pose()
        rb, tsb = self.bind_pose()
        self.apply(self.frames[a], ra, tsa)
        self.apply(self.frames[b], rb, tsb)
        box = np.array([np.minimum(self.frames[a][4:7], self.frames[b][4:7]),
                        np.maximum(self.frames[a][7:10], self.frames[b][7:10])]).reshape(6)
        if f != 0:
            for i in range(len(ra)):
                if np.dot(ra[i], rb[i]) < 0:
                    ra[i] = -ra[i]
                r = ra[i] + f * (rb[i] - ra[i])
                n = np.linalg.norm(r)
                ra[i] = r / n if n > 0 else r
                tsa[i] = tsa[i] + f * (tsb[i] - tsa[i])
        return True, ra, tsa, box

    def compose(self, rots, ts):
        R, M = list(rots), list(ts)
        for i, b in enumerate(self.bones):
            p = b["parent"]
            if p >= 0:
                moved = M[p][:3] + M[p][3] * qrot(R[p], M[i][:3])
                R[i] = qmul(R[p], R[i])
                M[i] = np.array([*moved, M[p][3] * M[i][3]])
        out_r, out_ts = [], []
        for i, b in enumerate(self.bones):
            bq, bt, bs = b["bind"]
            out_r.append(qmul(R[i], bq))
            out_ts.append(np.array([*(M[i][:3] + M[i][3] * qrot(R[i], bt)), M[i][3] * bs]))
        return out_r, out_ts

    def posed_box(self, rots, ts):
        lo, hi = np.full(3, 1e37), np.full(3, -1e37)
        m = self.head["transform"]
        for b, q, t in zip(self.bones, rots, ts):
            box = b["box"]
            if np.dot(box[3:6], box[3:6]) == 0:
                continue
            centre = t[:3] + t[3] * qrot(q, box[0:3])
            ext = box[3:6] * t[3]
            axes = np.array([qrot(q, box[6 + 3 * k:9 + 3 * k]) for k in range(3)])
            for corner in range(8):
                signs = np.array([-1 if corner & (1 << k) else 1 for k in range(3)])
                p = centre + (signs * ext) @ axes
                p = p @ m[:3, :3] + m[3, :3]
                lo, hi = np.minimum(lo, p), np.maximum(hi, p)
        return np.concatenate([lo, hi])

    def ray_bone(self, rots, ts, start, end, maximum, world):
        best, best_t = "-", 1e37
        limit = maximum
        m = self.head["transform"]
        d = end - start
        for b, q, t in zip(self.bones, rots, ts):
            box = b["box"]
            if t[3] == 0 or np.dot(box[3:6], box[3:6]) == 0:
                continue
            centre = t[:3] + t[3] * qrot(q, box[0:3])
            # rows: the box's axes scaled by its half extents, then placed
            frame = np.array([qrot(q, box[6 + 3 * k:9 + 3 * k]) * box[3 + k] * t[3] for k in range(3)])
            frame = frame @ m[:3, :3] @ world[:3, :3]
            centre = (centre @ m[:3, :3] + m[3, :3]) @ world[:3, :3] + world[3, :3]
            inv = np.linalg.inv(frame)
            o, v = (start - centre) @ inv, d @ inv
            lo, hi = -np.inf, np.inf
            for k in range(3):
                if v[k] == 0:
                    if abs(o[k]) > 1:
                        lo, hi = 1, 0
                    continue
                a, c = (-1 - o[k]) / v[k], (1 - o[k]) / v[k]
                lo, hi = max(lo, min(a, c)), min(hi, max(a, c))
            lo = max(lo, 0.0)
            if lo < hi and lo < limit:
                best, best_t, limit = b["name"], lo, lo
        return best, best_t

    def bone_box(self, bone):
        pts, ws = [], []
        for v in self.vertices:
            for w, b in zip(v[17:21], v[21:25]):
                if w and b == bone:
                    pts.append(v[0:3])
                    ws.append(w / 255.0)
        p, w = np.array(pts), np.array(ws)
        mean = p.mean(axis=0)
        wn = w / w.sum()
        d = p - (p * wn[:, None]).sum(axis=0)
        values, vectors = np.linalg.eigh((d * wn[:, None]).T @ d)
        axes = vectors[:, ::-1].T
        proj = (p - mean) @ axes.T
        lo, hi = proj.min(axis=0), proj.max(axis=0)
        return np.concatenate([mean + ((lo + hi) / 2) @ axes, (hi - lo) / 2, axes.reshape(9)])


def main():
    lines = open(sys.argv[1]).read().split("\n")
    model = Model(open(lines[0], "rb").read())
    for line in lines[1:]:
        if not line:
            continue
        words = line.split()
        if words[0] == "bonebox":
            print(" ".join("%.9g" % x for x in model.bone_box(int(words[1]))))
            continue
        ok, rots, ts, _ = model.sample(words[1], float(words[2]))
        rots, ts = model.compose(rots, ts)
        if words[0] == "raybone":
            v = [float(x) for x in words[3:]]
            name, t = model.ray_bone(rots, ts, np.array(v[0:3]), np.array(v[3:6]), v[6],
                                     np.array(v[7:23]).reshape(4, 4))
            print(name, "%.9g" % t)
            continue
        out = [1.0 if ok else 0.0, *model.posed_box(rots, ts)]
        for q, t in zip(rots, ts):
            m = qmat(q) * max(t[3], 1e-6)
            out += [*q, *t, *np.concatenate([np.hstack([m, np.zeros((3, 1))]), [[*t[:3], 1]]]).reshape(16)]
        print(" ".join("%.9g" % x for x in out))


if __name__ == "__main__":
    main()
