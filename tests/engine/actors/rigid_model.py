# A model of the rigid-particle step over the floor plane z = 0, in double
# precision with numpy: each point's cube is swept with the sweep of
# phys_model.py (the test puts that file's functions before this text),
# slides twice at most, then four link sweeps, the centre, the velocity,
# the orientation fit and shape matching.
#
# Input (sys.argv[1]):
#   body <damping> <restitution> <sleepThreshold> <steps> <vx> <vy> <vz>
#   point <x> <y> <z> <radius> <flags>      (after the rest shape was taken)
#   link <a> <b> <length>
#   step <sleeping> <ox> <oy> <oz> <ax> <ay> <az> <vx> <vy> <vz> <p0x> ...  (the engine)
# Output: "<max error> <first bad step> <engine sleep step> <model sleep step>",
# errors absolute below magnitude 1 and relative above it.
import math
import sys
import numpy as np

RIGID_DT = float(np.float32(1.0 / 55.0))
FIXED = 1
NO_FIT = 2
NO_CENTRE = 4


class Body:
    def __init__(self, damping, restitution, threshold):
        self.damping, self.restitution, self.threshold = damping, restitution, threshold
        self.pos, self.radius, self.flags, self.links = [], [], [], []
        self.vel = np.zeros(3)
        self.latch = np.zeros(3)
        self.sleep_after = -1.0
        self.sleeping = False

    def finish_points(self):
        self.pos = np.array(self.pos, dtype=np.float64)
        self.prev = self.pos.copy()
        self.valid = self.pos.copy()
        self.centre = self.mean()
        self.basis = self.pos - self.centre
        self.origin = self.centre.copy()
        self.angles = np.zeros(3)

    def mean(self):
        keep = [i for i in range(len(self.pos)) if not self.flags[i] & (NO_FIT | NO_CENTRE)]
        if not keep:
            keep = list(range(len(self.pos)))
        return self.pos[keep].mean(axis=0)


def cross(a, b):
    return np.cross(a, b)


def from_axes(a, b, mode):
    first = a / np.linalg.norm(a)
    second = b - first * (np.dot(b, first) / np.dot(first, first))
    second = second / np.linalg.norm(second)
    m = np.zeros((3, 3))
    if mode == 1:
        m[0], m[2] = first, second
        m[1] = cross(m[2], m[0])
    elif mode == 2:
        m[0], m[1] = first, second
        m[2] = cross(m[0], m[1])
    else:
        m[1], m[2] = first, second
        m[0] = cross(m[1], m[2])
    return m


def quat_from_rows(m):
    t = m[0][0] + m[1][1] + m[2][2]
    if t > 0:
        s = math.sqrt(t + 1)
        k = 0.5 / s
        q = [(m[1][2] - m[2][1]) * k, (m[2][0] - m[0][2]) * k, (m[0][1] - m[1][0]) * k, s * 0.5]
    elif m[0][0] > m[1][1] and m[0][0] > m[2][2]:
        s = math.sqrt(m[0][0] - m[1][1] - m[2][2] + 1)
        k = 0.5 / s
        q = [s * 0.5, (m[1][0] + m[0][1]) * k, (m[2][0] + m[0][2]) * k, (m[1][2] - m[2][1]) * k]
    elif m[1][1] > m[2][2]:
        s = math.sqrt(m[1][1] - m[0][0] - m[2][2] + 1)
        k = 0.5 / s
        q = [(m[0][1] + m[1][0]) * k, s * 0.5, (m[2][1] + m[1][2]) * k, (m[2][0] - m[0][2]) * k]
    else:
        s = math.sqrt(m[2][2] - m[0][0] - m[1][1] + 1)
        k = 0.5 / s
        q = [(m[2][0] + m[0][2]) * k, (m[2][1] + m[1][2]) * k, s * 0.5, (m[0][1] - m[1][0]) * k]
    if q[3] < 0:
        q = [-x for x in q]
    return np.array(q[:3])


def wake(b):
    b.sleeping = False
    b.sleep_after = -1.0


def move_point(b, i, k, e, g, dt, state):
    if b.flags[i] & FIXED:
        return
    d = (b.pos[i] - b.prev[i]) * k + e + g * dt * dt
    if not d.any():
        return
    r = b.radius[i]
    half = np.array([r, r, r])
    old_pos, old_valid = b.pos[i].copy(), b.valid[i].copy()
    sweep = b.pos[i] + d - b.valid[i]
    s = sweep_box(b.valid[i], half, sweep, 1.0)
    b.prev[i] = old_pos
    b.valid[i] = b.valid[i] + sweep * s.fraction
    b.pos[i] = b.valid[i].copy()
    limit = np.linalg.norm(sweep)
    v = sweep
    for slide in range(2):
        if not s.hit:
            break
        if slide == 0:
            state['impact'] = max(state['impact'], np.linalg.norm(d))
        scale = (1.0 - s.fraction) * b.restitution
        v = v - s.normal * (1.001 * np.dot(v, s.normal))
        length = np.linalg.norm(v)
        if length > limit:
            v = v * (limit / length)
        v = v * scale
        s = sweep_box(b.valid[i], half, v, 1.0)
        b.valid[i] = b.valid[i] + v * s.fraction
        b.pos[i] = b.valid[i].copy()
    still = dt * b.threshold
    if not state['moving']:
        state['moving'] = (np.linalg.norm(b.valid[i] - old_valid) > still and
                           np.linalg.norm(b.pos[i] - old_pos) > still)


def step(b, dt):
    prev_origin = b.origin.copy()
    if b.sleep_after >= 0:
        b.sleep_after -= dt
        if b.sleep_after <= 0:
            b.sleep_after = -1.0
            b.sleeping = True
    if not np.array_equal(b.vel, b.latch):
        wake(b)
    if b.sleeping:
        return
    k = b.damping ** dt
    g = np.array([0.0, 0.0, -19.62])
    e = (b.vel - b.latch) * dt
    state = {'moving': False, 'impact': 0.0}
    for i in range(len(b.pos)):
        move_point(b, i, k, e, g, dt, state)
    if state['moving']:
        b.sleep_after = -1.0
    elif b.sleep_after < 0 or b.sleep_after > 1:
        b.sleep_after = 1.0
    n = len(b.links)
    for sweep in range(4):
        order = range(n) if sweep % 2 == 0 else range(n - 1, -1, -1)
        for li in order:
            ia, ib, length = b.links[li]
            pa, pb = b.pos[ia], b.pos[ib]
            if np.array_equal(pa, pb):
                continue
            middle = (pa + pb) * 0.5
            u = (pb - pa) / np.linalg.norm(pb - pa)
            h = length * 0.5
            if not b.flags[ia] & FIXED:
                b.pos[ia] = middle - u * h
            if not b.flags[ib] & FIXED:
                b.pos[ib] = middle + u * h
    c = b.mean()
    b.origin = c
    target = (b.origin - prev_origin) * 55.0
    b.vel = b.vel + (target - b.vel) * (1.0 - math.exp(-16.0 * dt * math.log(4.0)))
    b.latch = b.vel.copy()
    rows = np.zeros((3, 3))
    for i in range(len(b.pos)):
        if b.flags[i] & NO_FIT:
            continue
        offset = b.pos[i] - c
        for r in range(3):
            rows[r] += offset * b.basis[i][r]
    l = [np.dot(rows[r], rows[r]) for r in range(3)]
    if l[0] <= l[1] and l[0] <= l[2]:
        m = from_axes(rows[1], rows[2], 0)
    elif l[1] <= l[2]:
        m = from_axes(rows[0], rows[2], 1)
    else:
        m = from_axes(rows[0], rows[1], 2)
    if len(b.pos) > 3:
        for i in range(len(b.pos)):
            if b.flags[i] & (FIXED | NO_FIT):
                continue
            b.pos[i] = c + b.basis[i] @ m
    b.angles = quat_from_rows(m)


def main():
    body = None
    engine = []
    steps = 0
    for line in open(sys.argv[1]).read().split('\n'):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == 'body':
            body = Body(float(parts[1]), float(parts[2]), float(parts[3]))
            steps = int(parts[4])
            velocity = [float(x) for x in parts[5:8]]
        elif parts[0] == 'point':
            body.pos.append([float(x) for x in parts[1:4]])
            body.radius.append(float(parts[4]))
            body.flags.append(int(parts[5]))
        elif parts[0] == 'link':
            body.links.append((int(parts[1]), int(parts[2]), float(parts[3])))
        elif parts[0] == 'step':
            engine.append([float(x) for x in parts[1:]])
    body.finish_points()
    body.vel = np.array(velocity)
    worst, first_bad, engine_sleep, model_sleep = 0.0, -1, -1, -1
    for s in range(steps):
        step(body, RIGID_DT)
        row = engine[s]
        model = np.concatenate([body.origin, body.angles, body.vel, body.pos.reshape(-1)])
        got = np.array(row[1:])
        err = (np.abs(model - got) / np.maximum(1.0, np.abs(got))).max()
        worst = max(worst, err)
        if err > 1e-4 and first_bad < 0:
            first_bad = s
        if row[0] and engine_sleep < 0:
            engine_sleep = s
        if body.sleeping and model_sleep < 0:
            model_sleep = s
    print('%.3g %d %d %d' % (worst, first_bad, engine_sleep, model_sleep))


main()
