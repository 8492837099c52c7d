# A model of the physics step over a world that is one floor plane z = 0
# (and, for swimmers, water everywhere): box sweeps with their back-off and
# unstick search, slide moves with plane clipping, and the walking, ghost,
# bouncing and swimming steps, in double precision with numpy.
#
# Input (sys.argv[1]): one block per scenario:
#   scenario <name> <kind> <steps>
#   param <key> <value>            (repeated)
#   state <ox> <oy> <oz> <vx> <vy> <vz>   (the engine, one line per step)
# Output: "<name> <max position error> <max velocity error> <first bad step>",
# errors absolute below magnitude 1 and relative above it.
import sys
import numpy as np

DT = float(np.float32(1.0 / 55.0))
GRAVITY = 19.62
BACK_OFF = 0.0125
OVERBOUNCE = 1.001
SLOPE = 0.708


def same32(a, b):
    # Positions are stored in single precision: a move below their spacing
    # leaves them unchanged.
    return (a.astype(np.float32) == b.astype(np.float32)).all()


def v3(*a):
    return np.array(a, dtype=np.float64)


class Sweep:
    def __init__(self, fraction, hit, normal):
        self.fraction, self.hit, self.normal = fraction, hit, normal


def overlaps(p, half):
    # The box placed at p crosses the floor plane.
    return p[2] - half[2] < 0.0 < p[2] + half[2]


def sweep_box(p, half, d, maxf):
    """First contact of the box moving from p by d * t, t <= maxf, with the
    floor; backed off by 0.0125 |d| and pulled back until free."""
    if overlaps(p, half):
        t = 0.0
    elif d[2] < 0.0:
        t = (p[2] - half[2]) / -d[2]
    else:
        t = np.inf
    if not t < maxf:
        return Sweep(maxf, False, v3(0, 0, 0))
    f = max(-1.0, t - np.linalg.norm(d) * BACK_OFF)
    s = Sweep(f, True, v3(0, 0, 1))
    if f == 0.0:
        return s
    blocked = lambda x: overlaps(p + d * x, half)
    if not blocked(f):
        return s
    if not blocked(f * 63.0 / 64.0):
        s.fraction = f * 63.0 / 64.0
        return s
    lo, hi, found = 0.0, f, False
    for _ in range(6):
        mid = (lo + hi) * 0.5
        if blocked(mid):
            hi = mid
        else:
            lo, found = mid, True
    s.fraction = lo if found else 0.0
    return s


def clip(v, n, threshold):
    before = np.linalg.norm(v)
    d = np.dot(v, n) * OVERBOUNCE
    v = v.copy()
    if abs(n[2]) > threshold:
        v[2] -= d / n[2]
    else:
        v = v - n * d
    after = np.linalg.norm(v)
    if after > before and after > 0:
        v *= before / after
    return v


def slide_move(p0, half, D, vel, dist, walkable_only=False):
    """Returns (end, velocity) of the slide move of the box."""
    L = np.linalg.norm(D)
    vel = vel.copy()
    if L == 0:
        return p0.copy(), vel
    d = D / L
    d0 = d.copy()
    remaining = dist * L
    planes = []
    skip = False
    p = p0.copy()
    for _ in range(4):
        s = sweep_box(p, half, d, remaining)
        t = s.fraction
        n = s.normal
        if s.hit and not n.any():
            d[0] = d[1] = 0.0
            continue
        if skip:
            t = 0.0
        elif not s.hit:
            return p + d * t, vel
        remaining -= t
        skip = False
        p = p + d * t
        if remaining <= 0:
            return p, vel
        new = len(planes) < 4 and all(np.dot(q, n) < 0.99 for q in planes)
        if new:
            planes.append(n)
        d = clip(d, n, SLOPE)
        z0 = vel[2]
        vel = clip(vel, n, SLOPE)
        z1 = vel[2]
        if walkable_only and z1 > 0 and z1 / np.linalg.norm(vel) < SLOPE:
            vel[2] = 0.0
        elif z1 >= 0:
            vel[2] = (1.0 - min(1.0, 0.2 * abs(z1 - z0))) * z1
        if new and np.dot(d0, n) < 0:
            c = clip(d0, n, SLOPE)
            if np.dot(c, d) < 0:
                skip = True
                continue
        # One plane only: no crease can form.
        dl = np.linalg.norm(d)
        if dl > 0:
            d = d / dl
        remaining *= min(1.0, dl)
        if remaining <= 0.001:
            break
    return p, vel


class Actor:
    def __init__(self, params):
        g = lambda k, dflt: float(params.get(k, dflt))
        self.o = v3(g('ox', 0), g('oy', 0), g('oz', 0))
        self.prev = self.o.copy()
        self.v = v3(g('vx', 0), g('vy', 0), g('vz', 0))
        self.r, self.h = g('radius', 0.5), g('height', 1.0)
        self.speed, self.accel = g('speed', 15.6), g('acceleration', 10.0)
        self.step_size, self.slope = g('stepSize', 0.145), g('slopeLimit', 0.708)
        self.restitution, self.can_swim = g('restitution', 0.0), g('canSwim', 0) != 0
        self.input = v3(g('forward', 0), g('left', 0), 0.0)
        self.input_until = g('inputSteps', 1e9)
        self.on_ground, self.standing = False, False
        self.normal = v3(0, 0, 0)
        self.off_ground = 0.0
        self.sleeping = False
        self.sleep_origin = v3(0, 0, 0)
        self.step = 0

    def half(self):
        return v3(self.r, self.r, self.h)

    def wish(self):
        w = self.input.copy() if self.step < self.input_until else v3(0, 0, 0)
        n = np.linalg.norm(w)
        return w / n if n > 1 else w

    def stays_asleep(self, w):
        if self.sleeping and not w.any() and not self.v.any() and (self.o == self.sleep_origin).all():
            return True
        self.sleeping = False
        return False

    def accelerate(self, w, s):
        a = max(0.0, s - np.dot(w, self.v)) * min(1.0, self.accel * DT)
        self.v = self.v + w * a

    def friction(self):
        self.v = self.v - self.v * min(1.0, 10.0 * DT)


def walk(a):
    w = a.wish()
    s = a.speed
    n = a.normal if a.on_ground else v3(0, 0, 0)
    if a.stays_asleep(w):
        return
    started = a.on_ground
    if started:
        a.friction()
        a.off_ground = 0.0
        if a.v[2] <= 0.01:
            along = w - n * np.dot(w, n)
            if along[2] <= 0:
                w = along
    else:
        s *= (1 - 0.9 * min(1.0, 2 * a.off_ground)) if a.standing else 0.5
    if np.linalg.norm(w) > 1:
        w = w / np.linalg.norm(w)
    a.accelerate(w, s)
    start = a.o.copy()
    half = a.half()
    plain = False
    if a.v.any():
        attempt = (started or a.off_ground <= 3 * a.step_size) and a.step_size != 0 and a.wish().any()
        if attempt:
            up = sweep_box(start, half, v3(0, 0, 1), a.step_size)
            lift = max(0.0, up.fraction)
            r, a.v = slide_move(start + v3(0, 0, lift), half, a.v.copy(), a.v, DT)
            q = r.copy()
            if a.v[2] <= 0.01:
                cube = v3(a.r / 5, a.r / 5, a.r / 5)
                far = sweep_box(r - v3(0, 0, a.h - 0.2), cube, v3(0, 0, -1), 2.5 * a.step_size + 0.2)
                down = sweep_box(r, half, v3(0, 0, -1), 2.5 * a.step_size if far.hit else a.step_size)
                t = down.fraction * (0.4 if far.hit and not down.hit else 1.0)
                q = r - v3(0, 0, t)
            result = q
        else:
            plain = True
            result, a.v = slide_move(start, half, a.v.copy(), a.v, DT)
        a.o = result
        if not started:
            a.off_ground += np.linalg.norm(result - start)
    if same32(a.o, start):
        a.v = v3(0, 0, 0)
    cube = v3(a.r, a.r, a.r)
    probe_from = a.o - v3(0, 0, a.h - a.r)
    probe = sweep_box(probe_from, cube, v3(0, 0, -0.075), 1.0)
    a.standing = probe.hit
    a.on_ground = probe.hit and probe.normal[2] > a.slope
    if a.on_ground and plain:
        a.off_ground = 0.0
    a.normal = probe.normal if probe.hit else v3(0, 0, 0)
    if not a.on_ground:
        a.v = a.v + v3(0, 0, -GRAVITY) * DT
    if a.on_ground and probe.hit and (a.o == start).all() and (a.o == a.prev).all() and not a.v.any():
        a.sleeping, a.sleep_origin = True, a.o.copy()


def ghost(a):
    w = a.wish()
    if a.stays_asleep(w):
        return
    a.o = a.o + w * (a.speed * DT)


def bounce(a, estimate):
    w = a.wish()
    if a.stays_asleep(w):
        return
    a.accelerate(w, a.speed)
    half = a.half()
    start = a.o.copy()
    f = 1.0
    for _ in range(4):
        s = sweep_box(a.o, half, a.v * DT, f)
        a.o = a.o + a.v * DT * s.fraction
        if not s.hit:
            break
        f -= s.fraction
        n = s.normal
        a.v = a.v - n * (2 * np.dot(a.v, n) / np.dot(n, n))
        a.v = a.v * a.restitution
        if not f > 0:
            break
    a.v = a.v + v3(0, 0, -GRAVITY) * DT
    moved = np.linalg.norm(a.o - start)
    probe = sweep_box(a.o, half, v3(0, 0, -0.0125), 1.0)
    rests = probe.hit and probe.normal[2] > a.slope
    if rests and moved * DT <= 0.0001:
        a.sleeping, a.sleep_origin = True, a.o.copy()
        a.v = v3(0, 0, 0)


def swim(a):
    w = a.wish()
    s = a.speed
    if a.stays_asleep(w):
        return
    gain = max(0.0, (s if a.can_swim else 0.0) * 0.75 - np.dot(w, a.v)) * min(1.0, a.accel * DT)
    a.v = a.v + w * gain
    a.friction()
    half = a.half()
    start = a.o.copy()
    a.o, a.v = slide_move(start, half, a.v.copy(), a.v, DT)
    if (a.o == start).all():
        a.v = v3(0, 0, 0)
    bottom = sweep_box(a.o, half, v3(0, 0, -0.05), 1.0)
    if not bottom.hit:
        a.v = a.v + v3(0, 0, -GRAVITY) * DT * 0.125
    if bottom.hit and (a.o == start).all() and (a.o == a.prev).all() and not a.v.any():
        a.sleeping, a.sleep_origin = True, a.o.copy()


def run(kind, params, steps):
    a = Actor(params)
    out = []
    for i in range(steps):
        a.step = i
        estimate = (a.o - a.prev) * 55.0
        a.prev = a.o.copy()
        if kind == 'walk':
            walk(a)
        elif kind == 'ghost':
            ghost(a)
        elif kind == 'bounce':
            bounce(a, estimate)
        elif kind == 'swim':
            swim(a)
        out.append(np.concatenate([a.o, a.v]))
    return np.array(out)


def main():
    blocks = []
    for line in open(sys.argv[1]).read().split('\n'):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == 'scenario':
            blocks.append({'name': parts[1], 'kind': parts[2], 'steps': int(parts[3]), 'params': {}, 'states': []})
        elif parts[0] == 'param':
            blocks[-1]['params'][parts[1]] = parts[2]
        elif parts[0] == 'state':
            blocks[-1]['states'].append([float(x) for x in parts[1:7]])
    for b in blocks:
        model = run(b['kind'], b['params'], b['steps'])
        engine = np.array(b['states'])
        # The engine steps in single precision: beyond magnitude 1 the
        # error is measured relative to the value.
        scale = np.maximum(1.0, np.abs(engine))
        err = np.abs(model - engine) / scale
        pos = err[:, :3].max(axis=1)
        vel = err[:, 3:].max(axis=1)
        bad = np.nonzero((pos > 1e-4) | (vel > 1e-4))[0]
        first = int(bad[0]) if len(bad) else -1
        print(b['name'], '%.3g' % pos.max(), '%.3g' % vel.max(), first)


main()
