# Independent model of the orthographic map views for the pixel test.
# Input (argv[1]): lines
#   image <path> <width> <height>          raw 0xAARRGGBB words, rows top-down
#   view <type> <x> <y> <w> <h> <cx> <cy> <cz> <zoom> <grid>
#   poly <r> <g> <b> <x0> <y0> <z0> <x1> ...  world vertices of one outline
#   input <wheel steps> <dx> <dy>          what the test sent before the frame
# Each view shows world axes (h, v) = top (x, y), side (x, z), front (y, z);
# a world point lands at sx = x + (p[h] - c[h]) / zoom + w / 2,
# sy = y - (p[v] - c[v]) / zoom + h / 2. Lines are sampled along their
# length; a drawn pixel matches when its colour, after the sRGB conversion
# the display applies to the linear frame buffer, is the brush colour.
# Prints "ok" or the first problems found; with "input" it prints the camera
# the view must hold afterwards.
import numpy as np

from map_view_raster import grow, input_records, linear_to_srgb, ortho_screen, read_frame, srgb_to_linear

AXES = {1: (0, 1), 2: (0, 2), 3: (1, 2)}


def shown(rgb):
    # The vertex colour goes linear, sits in a half-float frame buffer and
    # comes back through the display conversion.
    lin = np.float16(srgb_to_linear(np.array(rgb, dtype=np.float64))).astype(np.float64)
    return np.rint(linear_to_srgb(lin))


def main():
    views, polys, image = [], [], None
    steps = dx = dy = None
    for f in input_records():
        if f[0] == 'image':
            image = read_frame(f[1], int(f[2]), int(f[3]), np.int32)
        elif f[0] == 'view':
            views.append(dict(type=int(f[1]), rect=tuple(int(v) for v in f[2:6]),
                              centre=np.array([float(v) for v in f[6:9]]), zoom=float(f[9]), grid=float(f[10])))
        elif f[0] == 'poly':
            colour = tuple(int(v) for v in f[1:4])
            pts = np.array([float(v) for v in f[4:]]).reshape(-1, 3)
            polys.append((colour, pts))
        elif f[0] == 'input':
            steps, dx, dy = float(f[1]), int(f[2]), int(f[3])

    if steps is not None:
        # Wheel first, then the right-button drag; the world follows the mouse.
        for v in views:
            zoom = np.float32(v['zoom']) * np.float32(1.2) ** np.float32(-steps)
            c = v['centre'].copy()
            hx, vx = AXES[v['type']]
            c[hx] -= dx * zoom
            c[vx] -= -dy * zoom
            print('camera %d %.6f %.6f %.6f %.9g' % (v['type'], c[0], c[1], c[2], zoom))
        return

    problems = []
    H, W = image.shape[:2]
    for v in views:
        hx, vx = AXES[v['type']]
        x, y, w, h = v['rect']
        c, zoom = v['centre'], v['zoom']
        inside = np.zeros((H, W), bool)
        inside[y + 2:y + h - 2, x + 2:x + w - 2] = True
        expected = {}
        for colour, pts in polys:
            mask = expected.setdefault(colour, np.zeros((H, W), bool))
            n = len(pts)
            for k in range(n):
                a, b = pts[k], pts[(k + 1) % n]
                sa, sb = ortho_screen(np.array([a, b]), (hx, vx), c, zoom, (x, y), (w // 2, h // 2))
                count = int(np.ceil(np.abs(sb - sa).max() * 4)) + 1
                t = np.linspace(0.0, 1.0, count)[:, None]
                p = np.floor(sa + (sb - sa) * t).astype(int)
                ok = (p[:, 0] >= 0) & (p[:, 0] < W) & (p[:, 1] >= 0) & (p[:, 1] < H)
                mask[p[ok, 1], p[ok, 0]] = True
        for colour, mask in expected.items():
            target = shown(colour)
            drawn = (np.abs(image - target).max(axis=-1) <= 3) & inside
            want = mask & inside
            missing = want & ~grow(drawn)
            extra = drawn & ~grow(want)
            if missing.any():
                yy, xx = np.nonzero(missing)
                problems.append('view %d colour %s: %d expected pixels undrawn, first (%d, %d)'
                                % (v['type'], colour, len(xx), xx[0], yy[0]))
            if extra.any():
                yy, xx = np.nonzero(extra)
                problems.append('view %d colour %s: %d drawn pixels off every edge, first (%d, %d)'
                                % (v['type'], colour, len(xx), xx[0], yy[0]))
            if not want.any():
                problems.append('view %d colour %s: no edge in view' % (v['type'], colour))
        # Grid lines: at every predicted column some pixel a quarter down the
        # view shows one of the three greys.
        g = v['grid']
        while g / zoom < 4:
            g *= 2
        row = y + h // 4
        brush = np.zeros(W, bool)
        for mask in expected.values():
            brush |= grow(mask)[row]
        greys = [shown((k, k, k)) for k in (192, 160, 120, 144)]
        first = np.floor((c[hx] - (w / 2) * zoom) / g) * g
        col_hits = col_total = 0
        xw = first
        while xw <= c[hx] + (w / 2) * zoom:
            col = int(np.floor(x + (xw - c[hx]) / zoom + w // 2))
            if x + 2 <= col < x + w - 2 and not brush[col - 1:col + 2].any():
                col_total += 1
                seg = image[row, col - 1:col + 2]
                if any((np.abs(seg - gr).max(axis=-1) <= 3).any() for gr in greys):
                    col_hits += 1
            xw += g
        if col_total == 0 or col_hits != col_total:
            problems.append('view %d: grid lines on %d of %d predicted columns' % (v['type'], col_hits, col_total))
    print('ok' if not problems else '\n'.join(problems[:8]))


main()
