# A model of the mover's path position: the eased position dt later and the
# keyframe segment and fraction it falls in, in double precision.
#
# Input (sys.argv[1]), one case a line:
#   <name> <state> <alpha> <target> <dt> <moveTime> <closeRatio> <c1> <c2> <power> <n> <timeScale>*n
#     then the engine's <p> <segment> <fraction>
# state: 0 closed, 1 open, 2 opening, 3 closing.
# Output: "<name> <ok>" with ok 1 when p and the fraction agree within 1e-5
# and the segment is the same.
import sys


def path_position(state, alpha, target, dt, move_time, ratio, c1, c2, power, scales):
    resting = state in (0, 1)
    if target < 0 and resting:
        return alpha, -1, 0.0
    if target >= 0:
        p = target
    elif state == 2:
        p = alpha + dt / move_time
    else:
        p = alpha - dt / (ratio * move_time)
    p = min(max(p, 0.0), 1.0)
    n = len(scales)
    if n == 0:
        return p, -1, 0.0
    if power == 1:
        s = p
    elif p <= 0.5:
        s = 0.5 * (2 * p) ** power
    else:
        s = 1 - 0.5 * (2 - 2 * p) ** power
    h = 0.0
    if p > 0:
        m = 1 - s
        h = max(0.0, 3 * m * m * s * c1 + 3 * m * s * s * c2 + s ** 3)
    if p >= 1:
        h = 1.0
    h = min(h, 1.0)
    t = [0.0]
    for i in range(n - 1):
        t.append(t[i] + max(0.0, scales[i]))
    total = t[n - 1]
    if not total > 0:
        return p, -1, 0.0
    t = [x / total for x in t]
    for k in range(n - 1, -1, -1):
        if h >= t[k]:
            length = t[k + 1] - t[k] if k + 1 < n else 0.0
            f = min(max((h - t[k]) / length, 0.0), 1.0) if length != 0 else 0.0
            return p, k, f
    return p, -1, 0.0


for line in open(sys.argv[1]).read().split('\n'):
    parts = line.split()
    if not parts:
        continue
    name = parts[0]
    state = int(parts[1])
    alpha, target, dt, move_time, ratio, c1, c2, power = [float(x) for x in parts[2:10]]
    n = int(parts[10])
    scales = [float(x) for x in parts[11:11 + n]]
    got_p, got_k, got_f = float(parts[11 + n]), int(parts[12 + n]), float(parts[13 + n])
    p, k, f = path_position(state, alpha, target, dt, move_time, ratio, c1, c2, power, scales)
    ok = abs(p - got_p) <= 1e-5 and k == got_k and abs(f - got_f) <= 1e-5
    print(name, int(ok), p, k, f)
