# Independent model of the perspective map view's unlit frame for the
# reference render test. Input (argv[1]): lines
#   image <path> <width> <height>      raw 0xAARRGGBB words, rows top-down
#   camera <x> <y> <z> <yaw> <pitch>   degrees
#   clear <r> <g> <b>                  the frame buffer's clear bytes (linear)
#   poly <r> <g> <b> <x0> <y0> <z0> ...  one convex poly: its texture's
#                                        single colour, then its vertices
#   atlas <path> <width> <height>      layer 0 of the lightmap atlas: raw
#                                      shared-exponent words, rows top-down
#   litpoly <r> <g> <b> <x0> <y0> <z0> <s0> <t0> ...  a lit poly: its
#                                      texture's colour, then per vertex the
#                                      position and the lightmap coordinate
#   gain <g>                           what texel x lightmap is multiplied
#                                      by in lit polys (4 when not given)
# The camera (written again here, not taken from the editor): forward is
# (cos p cos y, cos p sin y, sin p), left (-sin y, cos y, 0), up the cross of
# the two; the view axes turn into the projection's as x' = -left, y' = up,
# z' = forward; the vertical half-angle has the tangent 0.75 and the
# horizontal one 0.75 x width / height; the near plane is 0.25 away.
# The frame buffer is twice the widget's size: every poly facing the camera
# is rasterised there with a depth test at the sample centres. Its colour is
# the texel (read as linear) times the sRGB-decoded headlight byte
# ((x + 1) x 255) >> 8, x = round((|n . forward| x 0.25 + 0.75) x 255). The
# blit averages each 2 x 2 block (its linear filter samples the block's
# centre) and converts to sRGB.
# A lit poly has no headlight: its colour is the texel times the vertex
# colour doubled (white: 2) times twice the lightmap, 4 x texel x lightmap,
# when the editor's own lit program draws it; a material's surface program
# gives texel x lightmap (gain 1).
# The lightmap is sampled bilinearly (texel centres at half-integers,
# repeating) at the perspective-correct lightmap coordinate of each sample;
# a shared-exponent word is mantissa x 2^(exponent - 24), red in bits 0-8,
# green 9-17, blue 18-26, the exponent in 27-31.
# Per face: the pixels wholly covered by it in the model against the pixels
# of its colour in the frame (IoU at least 0.98), and the mean frame colour
# inside the model's mask eroded by one pixel (within 2/255 per channel).
# A lit face has no single colour: inside its eroded mask every pixel must
# be within LIT_PIXEL_TOLERANCE of the model and the face's mean absolute
# difference within LIT_MEAN_TOLERANCE (per channel, in 0-255 sRGB steps).
# Prints "ok" and the number of faces checked, or the problems found.
import numpy as np

from map_view_raster import (camera_axes, erode, input_records, linear_to_srgb, perspective_screen, read_frame,
                             srgb_to_linear, triangle_cover)

# Faces smaller than this are not measured: one sample on an edge would
# move their IoU by more than 1 %.
MIN_PIXELS = 100
LIT_PIXEL_TOLERANCE = 2.0
LIT_MEAN_TOLERANCE = 0.5


def decode_rgb9e5(words):
    exponent = (words >> 27).astype(np.int64) - 24
    channels = [(words >> shift) & 511 for shift in (0, 9, 18)]
    return np.stack([np.ldexp(c.astype(np.float64), exponent) for c in channels], axis=-1)


def sample_bilinear(atlas, s, t):
    h, w = atlas.shape[:2]
    x, y = s * w - 0.5, t * h - 0.5
    x0, y0 = np.floor(x), np.floor(y)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    x0, y0 = x0.astype(np.int64) % w, y0.astype(np.int64) % h
    x1, y1 = (x0 + 1) % w, (y0 + 1) % h
    return ((1 - fx) * (1 - fy) * atlas[y0, x0] + fx * (1 - fy) * atlas[y0, x1] +
            (1 - fx) * fy * atlas[y1, x0] + fx * fy * atlas[y1, x1])


def main():
    polys, image, camera, clear, atlas, gain = [], None, None, None, None, 4.0
    for f in input_records():
        if f[0] == 'image':
            w, h = int(f[2]), int(f[3])
            image = read_frame(f[1], w, h, np.float64)
        elif f[0] == 'camera':
            camera = [float(v) for v in f[1:6]]
        elif f[0] == 'clear':
            clear = np.array([int(v) for v in f[1:4]], dtype=np.float64) / 255.0
        elif f[0] == 'poly':
            texel = np.array([int(v) for v in f[1:4]], dtype=np.float64) / 255.0
            points = np.array([float(v) for v in f[4:]], dtype=np.float64).reshape(-1, 3)
            polys.append((texel, points, None))
        elif f[0] == 'atlas':
            aw, ah = int(f[2]), int(f[3])
            atlas = decode_rgb9e5(np.fromfile(f[1], dtype='<u4').reshape(ah, aw))
        elif f[0] == 'gain':
            gain = float(f[1])
        elif f[0] == 'litpoly':
            texel = np.array([int(v) for v in f[1:4]], dtype=np.float64) / 255.0
            values = np.array([float(v) for v in f[4:]], dtype=np.float64).reshape(-1, 5)
            polys.append((texel, values[:, :3], values[:, 3:]))

    c = np.array(camera[:3])
    axes = camera_axes(camera[3], camera[4])
    forward = axes[0]
    W, H = 2 * w, 2 * h

    depth = np.zeros((H, W))  # 1 / view depth; larger is nearer, 0 is the far side
    face = np.full((H, W), -1, dtype=np.int32)
    linear = np.empty((H, W, 3))
    linear[:] = clear
    colours = []
    for index, (texel, points, lightmap) in enumerate(polys):
        normal = np.cross(points[2] - points[0], points[1] - points[0])
        normal /= np.linalg.norm(normal)
        x = int(np.floor(abs(normal @ forward) * 0.25 * 255 + 0.75 * 255 + 0.5))
        shade = ((min(max(x, 0), 255) + 1) * 255) >> 8
        colours.append(texel * srgb_to_linear(shade) if lightmap is None else None)
        # Facing away (camera behind its plane): culled.
        if normal @ (c - points[0]) < -0.001:
            continue
        s = perspective_screen(points, c, axes, w, h)
        if np.any(s[:, 2] <= 0):
            continue
        for k in range(1, len(points) - 1):
            tri = s[[0, k, k + 1]]
            cover = triangle_cover(tri, W, H)
            if cover is None:
                continue
            box, inside, (wa, wb, wc) = cover
            az, bz, cz = tri[:, 2]
            z = wa * az + wb * bz + wc * cz
            region = depth[box]
            nearer = inside & (z > region)
            region[nearer] = z[nearer]
            face[box][nearer] = index
            if lightmap is None:
                linear[box][nearer] = colours[index]
                continue
            # Perspective-correct: the coordinate over depth interpolates
            # linearly on the screen.
            q = np.stack([wa * az, wb * bz, wc * cz], axis=-1)[nearer]
            q /= q.sum(axis=-1, keepdims=True)
            st = q @ lightmap[[0, k, k + 1]]
            linear[box][nearer] = gain * texel * sample_bilinear(atlas, st[:, 0], st[:, 1])

    blit = linear.reshape(h, 2, w, 2, 3).mean(axis=(1, 3))
    expected = np.rint(linear_to_srgb(blit))
    quads = face.reshape(h, 2, w, 2).transpose(0, 2, 1, 3).reshape(h, w, 4)
    whole = np.where(np.all(quads == quads[..., :1], axis=-1), quads[..., 0], -2)

    problems = []
    # Background away from every face: a sample on a face's edge may fall
    # either way.
    background = erode(whole == -1)
    if background.any():
        error = np.abs(image[background] - expected[background]).max()
        if error > 2:
            problems.append('background differs by %d' % error)
    checked = 0
    for index in range(len(polys)):
        model = whole == index
        if model.sum() < MIN_PIXELS:
            continue
        checked += 1
        if colours[index] is None:
            core = erode(model)
            if core.any():
                error = np.abs(image[core] - expected[core])
                if error.max() > LIT_PIXEL_TOLERANCE or error.mean(axis=0).max() > LIT_MEAN_TOLERANCE:
                    problems.append('lit face %d: largest difference %.0f, mean %s' %
                                    (index, error.max(), error.mean(axis=0).round(2)))
            continue
        pure = np.rint(linear_to_srgb(colours[index]))
        drawn = np.all(np.abs(image - pure) <= 2.5, axis=-1)
        # Pixels of that colour near the face only: another face far away
        # may happen to share it.
        ys, xs = np.nonzero(model)
        near = np.zeros_like(model)
        near[max(ys.min() - 3, 0):ys.max() + 4, max(xs.min() - 3, 0):xs.max() + 4] = True
        drawn &= near
        union = (model | drawn).sum()
        iou = (model & drawn).sum() / union
        if iou < 0.98:
            problems.append('face %d: IoU %.4f (%d model, %d drawn)' % (index, iou, model.sum(), drawn.sum()))
        core = erode(model)
        if core.any():
            mean = image[core].mean(axis=0)
            if np.abs(mean - pure).max() > 2.0:
                problems.append('face %d: mean %s, expected %s' % (index, mean.round(2), pure))
    if checked == 0:
        problems.append('no face checked')
    if problems:
        print('\n'.join(problems[:20]))
    else:
        print('ok %d' % checked)


main()
