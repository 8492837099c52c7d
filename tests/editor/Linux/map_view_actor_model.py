# Independent model of an actor's model as the map views show it, for the
# model pixel test. Input (argv[1]): lines
#   image <path> <width> <height>          raw 0xAARRGGBB words, rows top-down
#   colour <r> <g> <b>                     the model program's output (linear, 0-1)
#   actor <x> <y> <z> <yaw> <pitch> <scale> <raise>
#   tri <x0> <y0> <z0> <x1> <y1> <z1> <x2> <y2> <z2>   model space
#   top <x> <y> <w> <h> <cx> <cy> <zoom>   an orthographic top view
#   perspective <x> <y> <w> <h> <cx> <cy> <cz> <yaw> <pitch>
# The actor places a model point p at origin + (0, 0, raise x scale) +
# scale x (p.x F + p.y L + p.z U), with F = (cos p cos y, cos p sin y, sin p),
# L = (-sin y, cos y, 0) and U = F x L (degrees). The top view maps world x
# to sx = x + (p.x - cx) / zoom + w / 2 and y to sy = y - (p.y - cy) / zoom +
# h / 2 and samples pixel centres. The perspective view is the camera of
# map_view_3d_model.py: rendered at twice the size, averaged 2 x 2 by the
# blit. Colours pass a half-float frame buffer and the display's sRGB
# conversion.
# Per view: the pixels wholly covered in the model against the pixels of the
# model's colour in the frame (IoU at least 0.98 in the perspective view;
# in the top view every covered pixel one pixel inside the outline drawn
# and nothing drawn more than one pixel outside it).
# Prints "ok" and the covered pixel counts, or the problems found.
import sys
import numpy as np


def linear_to_srgb(c):
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055) * 255.0


def grow(mask):
    out = mask.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            out |= np.roll(np.roll(mask, dy, 0), dx, 1)
    return out


def erode(mask):
    return ~grow(~mask)


def axes(yaw, pitch):
    y, p = np.radians(yaw), np.radians(pitch)
    f = np.array([np.cos(p) * np.cos(y), np.cos(p) * np.sin(y), np.sin(p)])
    l = np.array([-np.sin(y), np.cos(y), 0.0])
    return f, l, np.cross(f, l)


def rasterise(tris, W, H):
    """Coverage of screen triangles (x, y, depth key; larger is nearer) at
    the pixel centres of a W x H grid."""
    covered = np.zeros((H, W), bool)
    for tri in tris:
        x0, x1 = int(max(np.floor(tri[:, 0].min()), 0)), int(min(np.ceil(tri[:, 0].max()), W - 1))
        y0, y1 = int(max(np.floor(tri[:, 1].min()), 0)), int(min(np.ceil(tri[:, 1].max()), H - 1))
        if x0 > x1 or y0 > y1:
            continue
        px, py = np.meshgrid(np.arange(x0, x1 + 1) + 0.5, np.arange(y0, y1 + 1) + 0.5)
        (ax, ay), (bx, by), (cx, cy) = tri[0, :2], tri[1, :2], tri[2, :2]
        area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
        if area == 0:
            continue
        wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area
        wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area
        wc = 1 - wa - wb
        covered[y0:y1 + 1, x0:x1 + 1] |= (wa >= 0) & (wb >= 0) & (wc >= 0)
    return covered


def main():
    tris, views, image, colour, actor = [], [], None, None, None
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        if f[0] == 'image':
            w, h = int(f[2]), int(f[3])
            words = np.fromfile(f[1], dtype='<u4').reshape(h, w)
            image = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(np.float64)
        elif f[0] == 'colour':
            colour = np.float16(np.array([float(v) for v in f[1:4]])).astype(np.float64)
        elif f[0] == 'actor':
            actor = [float(v) for v in f[1:8]]
        elif f[0] == 'tri':
            tris.append(np.array([float(v) for v in f[1:10]]).reshape(3, 3))
        elif f[0] in ('top', 'perspective'):
            views.append((f[0], [float(v) for v in f[1:]]))

    ox, oy, oz, yaw, pitch, scale, lift = actor
    F, L, U = axes(yaw, pitch)
    origin = np.array([ox, oy, oz + lift * scale])
    world = [origin + scale * (t[:, :1] * F + t[:, 1:2] * L + t[:, 2:3] * U) for t in tris]
    pure = np.rint(linear_to_srgb(colour))
    drawn_all = np.all(np.abs(image - pure) <= 2.5, axis=-1)

    problems, counts = [], []
    for kind, v in views:
        x, y, vw, vh = (int(round(k)) for k in v[:4])
        drawn = drawn_all[y:y + vh, x:x + vw]
        if kind == 'top':
            cx, cy, zoom = v[4:7]
            screen = [np.stack([(p[:, 0] - cx) / zoom + vw / 2, -(p[:, 1] - cy) / zoom + vh / 2], axis=-1)
                      for p in world]
            model = rasterise(screen, vw, vh)
            missing = erode(model) & ~drawn
            extra = drawn & ~grow(model)
            if missing.any() or extra.any():
                problems.append('top: %d covered pixels undrawn, %d drawn outside' % (missing.sum(), extra.sum()))
        else:
            c = np.array(v[4:7])
            f, l, u = axes(v[7], v[8])
            W, H = 2 * vw, 2 * vh
            aspect = vw / vh
            screen = []
            for p in world:
                d = p - c
                zf, xl, yu = d @ f, d @ l, d @ u
                if np.any(zf <= 0.25):
                    problems.append('perspective: a triangle crosses the near plane')
                    continue
                screen.append(np.stack([(-xl / (0.75 * aspect * zf) + 1) * 0.5 * W,
                                        (1 - yu / (0.75 * zf)) * 0.5 * H], axis=-1))
            fine = rasterise(screen, W, H)
            model = fine.reshape(vh, 2, vw, 2).all(axis=(1, 3))
            union = (model | drawn).sum()
            iou = (model & drawn).sum() / max(union, 1)
            if iou < 0.98:
                problems.append('perspective: IoU %.4f (%d model, %d drawn)' % (iou, model.sum(), drawn.sum()))
        if model.sum() < 100:
            problems.append('%s: only %d pixels covered' % (kind, model.sum()))
        counts.append(int(model.sum()))
    if problems:
        print('\n'.join(problems[:10]))
    else:
        print('ok ' + ' '.join(str(k) for k in counts))


main()
