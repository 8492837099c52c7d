#!/usr/bin/python3
"""Draws the sample map's two textures from code: a brick wall and a tiled
floor, 256 x 256 RGB PNGs that repeat without a seam. Seeded, so every run
writes the same pixels.

    usage: make-sample-textures.py OUTPUT_FOLDER
writes OUTPUT_FOLDER/wall.png and OUTPUT_FOLDER/floor.png
(the shipped ones are data/textures/sample/).
"""
import os
import sys

import numpy
from PIL import Image

SIZE = 256
SEED = 150


def smooth_noise(rng, cells, size=SIZE):
    """Value noise that tiles: random values on a cells x cells grid,
    interpolated bilinearly with wrap-around; in 0..1."""
    grid = rng.random((cells, cells))
    coords = numpy.arange(size) * cells / size
    i0 = numpy.floor(coords).astype(int)
    f = coords - i0
    f = f * f * (3 - 2 * f)
    i1 = (i0 + 1) % cells
    top = grid[i0][:, i0] * (1 - f)[None, :] + grid[i0][:, i1] * f[None, :]
    bottom = grid[i1][:, i0] * (1 - f)[None, :] + grid[i1][:, i1] * f[None, :]
    return top * (1 - f)[:, None] + bottom * f[:, None]


def grain(rng):
    """Fine and coarse noise summed, about -0.5 .. 0.5."""
    return 0.5 * smooth_noise(rng, 64) + 0.3 * smooth_noise(rng, 16) + 0.2 * smooth_noise(rng, 4) - 0.5


def brick_wall(rng):
    """Eight courses of bricks, every other course shifted by half a brick,
    in warm light mortar; each brick its own shade of red-brown."""
    rows, per_row, mortar = 8, 4, 3
    h, w = SIZE // rows, SIZE // per_row
    ys, xs = numpy.mgrid[0:SIZE, 0:SIZE]
    course = ys // h
    shifted = (xs + (course % 2) * (w // 2)) % SIZE
    column = shifted // w
    in_mortar = ((ys % h) < mortar) | ((shifted % w) < mortar)
    shades = rng.uniform(0.8, 1.15, (rows, per_row))
    shade = shades[course, column]
    noise = grain(rng)
    brick = numpy.stack([150 * shade, 62 * shade, 44 * shade], axis=-1) * (1 + 0.35 * noise)[..., None]
    mortar_colour = numpy.array([200, 184, 158], dtype=float) * (1 + 0.2 * noise)[..., None]
    image = numpy.where(in_mortar[..., None], mortar_colour, brick)
    return numpy.clip(numpy.rint(image), 0, 255).astype(numpy.uint8)


def tiled_floor(rng):
    """Two by two square tiles in a checker of sand and slate, with dark
    grout lines."""
    tiles, grout = 2, 4
    t = SIZE // tiles
    ys, xs = numpy.mgrid[0:SIZE, 0:SIZE]
    light = ((ys // t) + (xs // t)) % 2 == 0
    in_grout = ((ys + grout // 2) % t < grout) | ((xs + grout // 2) % t < grout)
    noise = grain(rng)
    sand = numpy.array([196, 178, 140], dtype=float)
    slate = numpy.array([84, 96, 112], dtype=float)
    tile = numpy.where(light[..., None], sand, slate) * (1 + 0.25 * noise)[..., None]
    grout_colour = numpy.array([48, 44, 40], dtype=float) * (1 + 0.2 * noise)[..., None]
    image = numpy.where(in_grout[..., None], grout_colour, tile)
    return numpy.clip(numpy.rint(image), 0, 255).astype(numpy.uint8)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = numpy.random.default_rng(SEED)
    for name, draw in (("wall", brick_wall), ("floor", tiled_floor)):
        path = os.path.join(folder, name + ".png")
        Image.fromarray(draw(rng), "RGB").save(path, optimize=True)
        print(path)


if __name__ == "__main__":
    main()
