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
import numpy as np

from map_view_raster import (camera_axes, erode, grow, input_records, linear_to_srgb, ortho_screen,
                             perspective_screen, read_frame, triangle_cover)


def rasterise(tris, width, height):
    """Coverage of screen triangles at the pixel centres of a width x height
    grid."""
    covered = np.zeros((height, width), bool)
    for tri in tris:
        cover = triangle_cover(tri, width, height)
        if cover is not None:
            box, inside, _ = cover
            covered[box] |= inside
    return covered


def main():
    tris, views, image, colour, actor = [], [], None, None, None
    for f in input_records():
        if f[0] == 'image':
            image = read_frame(f[1], int(f[2]), int(f[3]), np.float64)
        elif f[0] == 'colour':
            colour = np.float16(np.array([float(v) for v in f[1:4]])).astype(np.float64)
        elif f[0] == 'actor':
            actor = [float(v) for v in f[1:8]]
        elif f[0] == 'tri':
            tris.append(np.array([float(v) for v in f[1:10]]).reshape(3, 3))
        elif f[0] in ('top', 'perspective'):
            views.append((f[0], [float(v) for v in f[1:]]))

    ox, oy, oz, yaw, pitch, scale, lift = actor
    F, L, U = camera_axes(yaw, pitch)
    origin = np.array([ox, oy, oz + lift * scale])
    world = [origin + scale * (t[:, :1] * F + t[:, 1:2] * L + t[:, 2:3] * U) for t in tris]
    pure = np.rint(linear_to_srgb(colour))
    drawn_all = np.all(np.abs(image - pure) <= 2.5, axis=-1)

    problems, counts = [], []
    for kind, v in views:
        x, y, vw, vh = (int(round(k)) for k in v[:4])
        drawn = drawn_all[y:y + vh, x:x + vw]
        if kind == 'top':
            centre, zoom = v[4:6], v[6]
            screen = [ortho_screen(p, (0, 1), centre, zoom, (0, 0), (vw / 2, vh / 2)) for p in world]
            model = rasterise(screen, vw, vh)
            missing = erode(model) & ~drawn
            extra = drawn & ~grow(model)
            if missing.any() or extra.any():
                problems.append('top: %d covered pixels undrawn, %d drawn outside' % (missing.sum(), extra.sum()))
        else:
            c = np.array(v[4:7])
            axes = camera_axes(v[7], v[8])
            screen = []
            for p in world:
                if np.any((p - c) @ axes[0] <= 0.25):
                    problems.append('perspective: a triangle crosses the near plane')
                    continue
                screen.append(perspective_screen(p, c, axes, vw, vh))
            fine = rasterise(screen, 2 * vw, 2 * vh)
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
