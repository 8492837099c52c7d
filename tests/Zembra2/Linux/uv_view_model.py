# Model of the polygon panel's UV view, the oracle of PolyPanelWindowTest.
#
# Mapping: u = (x - w//2) / (zoom * aspect) + panU, v = (y - h//2) / zoom + panV
# (x, y widget pixels, aspect = texture width / height), so a texture unit is
# zoom * aspect pixels wide and zoom pixels high.
#
# argv[1] "markers": argv[2] a description file with the lines
#   image <raw RGBA path> <width> <height>
#   view <x> <y> <w> <h> <panU> <panV> <zoom> <texture width> <texture height>
#   point <u> <v>            (one per point, in order)
#   selected <index or -1>
#   shift <dx>               (optional: moves the model's markers, to prove the check fails)
# Every marker is a 5 x 5 square whose top-left corner is the screen point
# rounded half away from zero, minus 2: white, the selected one black. Inside
# the view the pure white and pure black pixels must be exactly those
# squares. Prints "ok <markers>" or the first difference.
#
# argv[1] "drag": argv[2] a description file with the lines
#   view ... (as above)
#   drag <pivot index> <dragged index> <dx> <dy>
#   poly <planar 0/1> <origin xyz> <U xyz> <V xyz> then per vertex <x y z u v>   (before)
#   after <same fields>                                                          (after)
# The first poly is the reference. Prints "ok" when every poly after the drag
# is what the view's scale about the pivot, reported to the panel as scale
# and pan factors and applied to every poly, gives; else the first difference.
import sys

import numpy as np


def half_away(value):
    return int(np.floor(value + 0.5)) if value >= 0 else -int(np.floor(-value + 0.5))


def read_view(words):
    x, y, w, h = (int(t) for t in words[1:5])
    pan_u, pan_v, zoom = (float(t) for t in words[5:8])
    tw, th = int(words[8]), int(words[9])
    aspect = tw / th if tw > 0 and th > 0 else 1.0
    return x, y, w, h, pan_u, pan_v, zoom, aspect


def screen_from_uv(view, u, v):
    x, y, w, h, pan_u, pan_v, zoom, aspect = view
    return x + (u - pan_u) * zoom * aspect + w // 2, y + (v - pan_v) * zoom + h // 2


def markers(path):
    image = view = None
    points, selected, shift = [], -1, 0
    for line in open(path).read().splitlines():
        words = line.split()
        if words[0] == 'image':
            image = (words[1], int(words[2]), int(words[3]))
        elif words[0] == 'view':
            view = read_view(words)
        elif words[0] == 'point':
            points.append((float(words[1]), float(words[2])))
        elif words[0] == 'selected':
            selected = int(words[1])
        elif words[0] == 'shift':
            shift = int(words[1])
    raw_path, width, height = image
    frame = np.fromfile(raw_path, dtype=np.uint8).reshape(height, width, 4)
    # Image bitmaps hold 0xAARRGGBB words: bytes B, G, R, A.
    rgb = frame[:, :, 2::-1]
    white = np.zeros((height, width), dtype=bool)
    black = np.zeros((height, width), dtype=bool)
    for i, (u, v) in enumerate(points):
        sx, sy = screen_from_uv(view, u, v)
        for value in (sx, sy):
            if abs(abs(value - np.trunc(value)) - 0.5) < 1e-3:
                print('point', i, 'rounds ambiguously at', value)
                return
        left, top = half_away(sx) - 2 + shift, half_away(sy) - 2
        white[top:top + 5, left:left + 5] = True
        if i == selected:
            chosen = (left, top)
    if selected >= 0:
        left, top = chosen
        white[top:top + 5, left:left + 5] = False
        black[top:top + 5, left:left + 5] = True
    x, y, w, h = view[:4]
    inside = np.zeros((height, width), dtype=bool)
    inside[y:y + h, x:x + w] = True
    got_white = np.all(rgb == 255, axis=2) & inside
    got_black = np.all(rgb == 0, axis=2) & inside
    for name, got, want in (('white', got_white, white & inside), ('black', got_black, black & inside)):
        wrong = np.argwhere(got != want)
        if len(wrong):
            py, px = wrong[0]
            print(name, 'pixel', px, py, 'is', tuple(int(c) for c in rgb[py, px]), 'expected', bool(want[py, px]),
                  'wrong', len(wrong))
            return
    print('ok', len(points))


def read_poly(words):
    values = [float(t) for t in words[1:]]
    planar = values[0] != 0
    o, u, v = (np.array(values[k:k + 3], dtype=np.float64) for k in (1, 4, 7))
    rest = np.array(values[10:], dtype=np.float64).reshape(-1, 5)
    return {'planar': planar, 'o': o, 'u': u, 'v': v, 'pos': rest[:, :3], 'uv': rest[:, 3:5]}


def span_scale(g, delta):
    if abs(g) <= 1e-37:
        return 1.0
    s = (g + delta) / g
    return 1.0 if abs(s) <= 1e-37 else s


def drag(path):
    view = drag_line = None
    before, after = [], []
    for line in open(path).read().splitlines():
        words = line.split()
        if words[0] == 'view':
            view = read_view(words)
        elif words[0] == 'drag':
            drag_line = (int(words[1]), int(words[2]), float(words[3]), float(words[4]))
        elif words[0] == 'poly':
            before.append(read_poly(words))
        elif words[0] == 'after':
            after.append(read_poly(words))
    zoom, aspect = view[6], view[7]
    pivot, dragged, dx, dy = drag_line
    du, dv = dx / (zoom * aspect), dy / zoom

    # The view: the reference's axes scaled so the dragged point follows the
    # mouse, the origin placed so the pivot keeps its coordinates.
    r = before[0]
    assert r['planar']
    p_uv, d_uv, p_pos = r['uv'][pivot], r['uv'][dragged], r['pos'][pivot]
    su, sv = span_scale(d_uv[0] - p_uv[0], du), span_scale(d_uv[1] - p_uv[1], dv)
    qu, qv = r['u'] * su, r['v'] * sv
    qo = qu * (qu.dot(p_pos) - p_uv[0]) / qu.dot(qu) + qv * (qv.dot(p_pos) - p_uv[1]) / qv.dot(qv)

    # The panel: factors of q against r, each sent when it changes something.
    factors = [np.linalg.norm(qu) / np.linalg.norm(r['u']), np.linalg.norm(qv) / np.linalg.norm(r['v']),
               qu.dot(qo - r['o']) / qu.dot(qu), qv.dot(qo - r['o']) / qv.dot(qv)]
    for k, neutral in enumerate((1.0, 1.0, 0.0, 0.0)):
        if abs(factors[k] - neutral) < 1e-9:
            factors[k] = neutral

    for n, (b, a) in enumerate(zip(before, after)):
        o, u, v, uv = b['o'].copy(), b['u'] * factors[0], b['v'] * factors[1], b['uv'].copy()
        o = o + u * factors[2] + v * factors[3]
        if b['planar']:
            rel = b['pos'] - o
            uv = np.stack([rel.dot(u), rel.dot(v)], axis=1)
        else:
            uv[:, 0] = uv[:, 0] * factors[0] + factors[2]
            uv[:, 1] = uv[:, 1] * factors[1] + factors[3]
        for name, want, got in (('origin', o, a['o']), ('U', u, a['u']), ('V', v, a['v']), ('uv', uv, a['uv'])):
            if not np.allclose(want, got, atol=1e-4):
                print('poly', n, name, 'is', got.tolist(), 'expected', want.tolist())
                return
    print('ok')


if sys.argv[1] == 'markers':
    markers(sys.argv[2])
else:
    drag(sys.argv[2])
