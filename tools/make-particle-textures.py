#!/usr/bin/python3
"""Draws the sample particle effects' textures from code: RGBA PNGs whose
alpha carries the shape and whose colour stays light, so that the vertex
colour of each particle gives it its tint. Seeded, so every run writes the
same pixels.

    usage: make-particle-textures.py OUTPUT_FOLDER
writes OUTPUT_FOLDER/flame.png (a sheet of 4 x 4 flame tongues, 256 x 256:
the fire's emitter picks one cell per particle), OUTPUT_FOLDER/smoke.png (a
ragged soft puff, 64 x 64) and OUTPUT_FOLDER/glow.png (a round soft dot,
32 x 32, for sparks, bolts, trails, rain and snow). The shipped ones are
data/textures/particles/, named by data/materials/particles.mat.
"""
import os
import sys

import numpy
from PIL import Image

SEED = 167


def grid(size):
    """Pixel centres in -1..1 across a square of size pixels: x, y (y down)."""
    c = (numpy.arange(size) + 0.5) / size * 2 - 1
    return numpy.meshgrid(c, c)


def smoothstep(edge0, edge1, x):
    t = numpy.clip((x - edge0) / (edge1 - edge0), 0, 1)
    return t * t * (3 - 2 * t)


def rgba(colour, alpha):
    """Floats in 0..1 (colour h x w x 3, alpha h x w) to 8-bit RGBA."""
    image = numpy.concatenate([colour, alpha[..., None]], axis=-1)
    return numpy.clip(numpy.rint(image * 255), 0, 255).astype(numpy.uint8)


def flame_cell(rng, size):
    """One tongue of flame: wide and dense at the bottom, narrowing and
    wavering upwards; white-yellow in its core, orange at its rim."""
    x, y = grid(size)
    up = (1 - y) / 2                      # 0 at the bottom, 1 at the top
    sway = 0.18 * numpy.sin(up * rng.uniform(4, 7) + rng.uniform(0, 6.3)) * up
    width = 0.62 * (1 - up) ** 0.7 + 0.04
    across = numpy.abs(x - sway) / width
    shape = (1 - smoothstep(0.55, 1.0, across)) * smoothstep(0.0, 0.18, 1 - up) * smoothstep(0.0, 0.12, up + 0.02)
    core = (1 - smoothstep(0.0, 0.7, across)) * (1 - smoothstep(0.2, 0.8, up))
    colour = numpy.stack([numpy.ones_like(x), 0.62 + 0.38 * core, 0.25 + 0.6 * core], axis=-1)
    return rgba(colour, shape)


def flame_sheet(rng, cells=4, side=64):
    sheet = numpy.zeros((cells * side, cells * side, 4), numpy.uint8)
    for row in range(cells):
        for column in range(cells):
            sheet[row * side:(row + 1) * side, column * side:(column + 1) * side] = flame_cell(rng, side)
    return sheet


def smoke(rng, size=64):
    """A soft puff with a ragged rim: a disc whose radius wanders with the
    angle, its density falling off from the middle."""
    x, y = grid(size)
    radius = numpy.hypot(x, y)
    angle = numpy.arctan2(y, x)
    rim = 0.78
    for k in range(2, 6):
        rim = rim + rng.uniform(0.02, 0.06) * numpy.sin(k * angle + rng.uniform(0, 6.3))
    alpha = (1 - smoothstep(0.15, 1.0, radius / rim)) * 0.9
    colour = numpy.ones(x.shape + (3,)) * (0.85 + 0.15 * (1 - radius.clip(0, 1)))[..., None]
    return rgba(colour, alpha)


def glow(size=32):
    """A round dot, opaque in its middle and fading to nothing at its edge."""
    x, y = grid(size)
    alpha = (1 - smoothstep(0.0, 1.0, numpy.hypot(x, y))) ** 1.5
    return rgba(numpy.ones(x.shape + (3,)), alpha)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = numpy.random.default_rng(SEED)
    for name, pixels in (("flame", flame_sheet(rng)), ("smoke", smoke(rng)), ("glow", glow())):
        Image.fromarray(pixels, "RGBA").save(os.path.join(folder, name + ".png"))


if __name__ == "__main__":
    main()
