# Independent model of the model browser's preview, for the preview pixel
# test. Input (argv[1]): lines
#   image <path> <width> <height>        raw 0xAARRGGBB words, rows top-down
#   colour <r> <g> <b>                   the model program's output (linear, 0-1)
#   camera <x> <y> <z> <near>            the preview's camera, looking along -x
#   tri <x0> <y0> <z0> <x1> <y1> <z1> <x2> <y2> <z2>   world space (no turn)
# The preview draws into a half-float frame buffer of the widget's size:
# the background is the sRGB grey 0x80 turned linear, the model its
# colour; the picture is shown unchanged (the frame holds linear values as
# bytes). The camera's vertical half-angle has the tangent 0.75.
# Checks: the pixels wholly inside the model show its colour, those well
# outside it the grey (within 2.5 steps), and the model's pixels against
# the drawn ones have an IoU of at least 0.98.
# Prints "ok" and the covered pixel count, or the problems found.
import numpy as np

from map_view_raster import (camera_axes, grow, erode, input_records, perspective_screen, read_frame,
                             srgb_to_linear, triangle_cover)


def main():
    tris, image, colour, camera = [], None, None, None
    for f in input_records():
        if f[0] == 'image':
            width, height = int(f[2]), int(f[3])
            image = read_frame(f[1], width, height, np.float64)
        elif f[0] == 'colour':
            colour = np.float16(np.array([float(v) for v in f[1:4]])).astype(np.float64)
        elif f[0] == 'camera':
            camera = [float(v) for v in f[1:5]]
        elif f[0] == 'tri':
            tris.append(np.array([float(v) for v in f[1:10]]).reshape(3, 3))

    eye = np.array(camera[:3])
    axes = camera_axes(180.0, 0.0)
    covered = np.zeros((height, width), bool)
    for t in tris:
        # perspective_screen maps onto a frame twice the size it is given.
        screen = perspective_screen(t, eye, axes, width / 2, height / 2)
        cover = triangle_cover(screen, width, height)
        if cover is not None:
            box, inside, _ = cover
            covered[box] |= inside

    grey = np.float16(srgb_to_linear(128.0)).astype(np.float64)
    expected_model = np.rint(colour * 255.0)
    expected_grey = np.rint(grey * 255.0)
    is_model = np.all(np.abs(image - expected_model) <= 2.5, axis=-1)
    is_grey = np.all(np.abs(image - expected_grey) <= 2.5, axis=-1)

    problems = []
    inner, outer = erode(covered), ~grow(covered)
    if (inner & ~is_model).any():
        problems.append('%d pixels inside the model do not show its colour' % (inner & ~is_model).sum())
    if (outer & ~is_grey).any():
        y, x = np.argwhere(outer & ~is_grey)[0]
        problems.append('%d pixels outside the model are not the grey background (first at %d, %d: %s)'
                        % ((outer & ~is_grey).sum(), x, y, image[y, x]))
    union = (covered | is_model).sum()
    iou = (covered & is_model).sum() / max(union, 1)
    if iou < 0.98:
        problems.append('IoU %.4f (%d model, %d drawn)' % (iou, covered.sum(), is_model.sum()))
    if covered.sum() < 100:
        problems.append('only %d pixels covered' % covered.sum())
    print('\n'.join(problems[:10]) if problems else 'ok %d' % covered.sum())


main()
