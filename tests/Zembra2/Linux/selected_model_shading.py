# Independent model of how the map views shade an actor's model by its
# selection, for the selected-model pixel test. Input (argv[1]): lines
#   image <path> <width> <height>       raw 0xAARRGGBB words, rows top-down
#   top <x> <y> <w> <h> <cx> <cy> <zoom> an orthographic top view
#   actor <x> <y> <z> <scale> <r> <g> <b> <selected>   vertex colour in bytes
#   tri <x0> <y0> <z0> <x1> <y1> <z1> <x2> <y2> <z2>  model space, every actor
# An actor places a model point p at origin + scale x p (no turn). An
# unselected actor (factor pair (0.5, 0.5), drawing mode 2) shows its vertex
# colour c / 255 as it is; a selected one (pair (x, y) = (0.5, 1.0), mode 3)
# shows it scaled by 1 + y - x and tinted with the selected actors'
# 0xff80ff80 (128 / 255, 1, 128 / 255). Channels stop at 1.
# Colours pass a half-float frame buffer and the display's sRGB conversion.
# Every pixel wholly inside an actor's model must show its colour; the
# selected and unselected colours must differ.
# Prints "ok" and the covered pixel counts, or the problems found.
import numpy as np

from map_view_raster import erode, input_records, linear_to_srgb, ortho_screen, read_frame, triangle_cover

SELECTED_TINT = np.array([128 / 255, 1.0, 128 / 255])


def shaded(colour_bytes, selected):
    c = np.asarray(colour_bytes, np.float64) / 255.0
    if selected:
        x, y = 0.5, 1.0
        c = c * (1 + y - x) * SELECTED_TINT
    return np.rint(linear_to_srgb(np.float16(np.minimum(c, 1.0)).astype(np.float64)))


def main():
    tris, actors, image, top = [], [], None, None
    for f in input_records():
        if f[0] == 'image':
            image = read_frame(f[1], int(f[2]), int(f[3]), np.float64)
        elif f[0] == 'top':
            top = [float(v) for v in f[1:]]
        elif f[0] == 'actor':
            actors.append(([float(v) for v in f[1:5]], [int(v) for v in f[5:8]], f[8] == '1'))
        elif f[0] == 'tri':
            tris.append(np.array([float(v) for v in f[1:10]]).reshape(3, 3))

    x, y, vw, vh = (int(round(k)) for k in top[:4])
    centre, zoom = top[4:6], top[6]
    frame = image[y:y + vh, x:x + vw]
    problems, counts, colours = [], [], []
    for (ox, oy, oz, scale), colour, selected in actors:
        covered = np.zeros((vh, vw), bool)
        for t in tris:
            world = np.array([ox, oy, oz]) + scale * t
            cover = triangle_cover(ortho_screen(world, (0, 1), centre, zoom, (0, 0), (vw / 2, vh / 2)), vw, vh)
            if cover is not None:
                box, inside, _ = cover
                covered[box] |= inside
        inner = erode(covered)
        want = shaded(colour, selected)
        colours.append(want)
        wrong = inner & ~np.all(np.abs(frame - want) <= 2.5, axis=-1)
        if wrong.any():
            ys, xs = np.nonzero(wrong)
            problems.append('%s actor: %d of %d pixels differ, e.g. (%d, %d) %s, want %s'
                            % ('selected' if selected else 'unselected', wrong.sum(), inner.sum(), xs[0], ys[0],
                               frame[ys[0], xs[0]], want))
        if inner.sum() < 100:
            problems.append('only %d pixels inside a model' % inner.sum())
        counts.append(int(inner.sum()))
    if len(colours) == 2 and np.abs(colours[0] - colours[1]).max() < 10:
        problems.append('the selected and unselected colours are too close to tell apart')
    if problems:
        print('\n'.join(problems[:10]))
    else:
        print('ok ' + ' '.join(str(k) for k in counts))


main()
