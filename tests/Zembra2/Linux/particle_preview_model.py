# Independent model of the particle browser's preview, for the particle
# pixel test. Input (argv[1]): lines
#   image <path> <width> <height>          raw 0xAARRGGBB words, rows top-down
#   camera <x> <y> <z>                     the preview's camera, looking along -x
#   steps <count> <dt>                     simulation steps of dt seconds
#   emitter <rate> <lifetime> <speed> <dx> <dy> <dz> <size>
#   colour <r0> <g0> <b0> <r1> <g1> <b1>   linear colour at age 0 and at the end
# One emitter at the origin sends particles along the unit direction at the
# given speed, `rate` a second from time 0, each living `lifetime` seconds.
# The steps are discrete: the particle due at time t appears in the first
# step that ends at or after t (never before step 1) and keeps the lateness
# as extra life; it moves speed x dt in that step and every later one, and
# each move gives it the colour of its age as that step began (a linear
# blend of the two colours over its life, the life counting the lateness). A particle is
# a square of half side `size` facing the camera, drawn in its colour,
# which the preview shows as the stored linear value; the rest is the sRGB
# grey 0x80 turned linear.
# Checks: the pixels wholly inside each square show its colour within 3
# steps, those well outside every square the grey, and at least 4 squares
# are on screen. Prints "ok" and the covered pixel count, or the problems.
import math

import numpy as np

from map_view_raster import (camera_axes, erode, grow, input_records, perspective_screen, read_frame,
                             srgb_to_linear, triangle_cover)


def particles(rate, lifetime, speed, direction, steps, dt):
    """(position, colour blend) of every particle moved at least once."""
    out = []
    k = 0
    while True:
        due = k / rate
        step = max(1, math.ceil(due / dt - 1e-9))
        if step > steps:
            break
        moves = steps - step + 1
        life = lifetime + (step * dt - due)
        if moves >= 1 and moves * dt < life:
            age_before_last = (moves - 1) * dt
            out.append((direction * speed * dt * moves, min(age_before_last / life, 1.0)))
        k += 1
    return out


def main():
    for f in input_records():
        if f[0] == 'image':
            width, height = int(f[2]), int(f[3])
            image = read_frame(f[1], width, height, np.float64)
        elif f[0] == 'camera':
            eye = np.array([float(v) for v in f[1:4]])
        elif f[0] == 'steps':
            steps, dt = int(f[1]), float(f[2])
        elif f[0] == 'emitter':
            rate, lifetime, speed = (float(v) for v in f[1:4])
            direction = np.array([float(v) for v in f[4:7]])
            size = float(f[7])
        elif f[0] == 'colour':
            c0, c1 = np.array([float(v) for v in f[1:4]]), np.array([float(v) for v in f[4:7]])

    axes = camera_axes(180.0, 0.0)
    _, left, up = axes
    grey = np.rint(np.float16(srgb_to_linear(128.0)).astype(np.float64) * 255.0)
    covered = np.zeros((height, width), bool)
    problems = []
    shown = 0
    for centre, t in particles(rate, lifetime, speed, direction, steps, dt):
        colour = np.rint(np.float16(np.rint((c0 + (c1 - c0) * t) * 255.0) / 255.0).astype(np.float64) * 255.0)
        r, u = left * size, up * size
        corners = np.array([centre + r + u, centre - r + u, centre - r - u, centre + r - u])
        screen = perspective_screen(corners, eye, axes, width / 2, height / 2)
        mask = np.zeros((height, width), bool)
        for tri in (screen[[0, 1, 2]], screen[[0, 2, 3]]):
            cover = triangle_cover(tri, width, height)
            if cover is not None:
                box, inside, _ = cover
                mask[box] |= inside
        if not mask.any():
            continue
        shown += 1
        covered |= mask
        inner = erode(mask)
        wrong = inner & ~np.all(np.abs(image - colour) <= 3, axis=-1)
        if wrong.any():
            y, x = np.argwhere(wrong)[0]
            problems.append('particle at %s: %d of %d inner pixels are not %s (first at %d, %d: %s)'
                            % (np.round(centre, 4), wrong.sum(), inner.sum(), colour, x, y, image[y, x]))
    outer = ~grow(covered)
    not_grey = outer & ~np.all(np.abs(image - grey) <= 2.5, axis=-1)
    if not_grey.any():
        y, x = np.argwhere(not_grey)[0]
        problems.append('%d pixels outside the particles are not the grey background (first at %d, %d: %s)'
                        % (not_grey.sum(), x, y, image[y, x]))
    if shown < 4:
        problems.append('only %d particles on screen' % shown)
    print('\n'.join(problems[:10]) if problems else 'ok %d' % covered.sum())


main()
