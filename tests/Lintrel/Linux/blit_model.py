#!/usr/bin/env python3
"""A numpy model of Lintrel's blit: the window pixels computed from the GUI
picture as the stretched quad samples it (bilinear, clamped to the edge),
through the GUI's plain textured program at whole-number scales or the
supersampling program otherwise. Exits non-zero when the window read back
from the GPU strays from the model.

Usage: blit_model.py GUI.ppm WINDOW.ppm PERCENT SHARPEN
"""
import sys

import numpy
from PIL import Image

# The software rasteriser filters with 8-bit weights; the square root of the
# supersampling program magnifies that near black, where a single pixel may
# then be off by up to one 8-bit step of the squared sum (see main).
TOLERANCE = 2
ALLOWED_OUTLIERS = 0.001
OUTLIER_LIMIT = 6

TAPS = [(-0.973062, -0.328256), (0.110481, 0.712614), (-0.818603, 0.638871), (-0.018864, -0.385902),
        (-0.430052, 0.142593), (0.601915, 0.342594), (0.554622, -0.808192), (-0.474124, -0.883385)]
RANGE = 0.973823


def sample(texels, s, t):
    """Bilinear samples of texels (rows bottom first, values 0-1) at texture
    coordinates s, t (arrays of one shape), clamped to the edge."""
    height, width = texels.shape[:2]
    a = s * width - 0.5
    b = t * height - 0.5
    x0 = numpy.floor(a).astype(int)
    y0 = numpy.floor(b).astype(int)
    fx = (a - x0)[..., None]
    fy = (b - y0)[..., None]
    x1 = numpy.clip(x0 + 1, 0, width - 1)
    y1 = numpy.clip(y0 + 1, 0, height - 1)
    x0 = numpy.clip(x0, 0, width - 1)
    y0 = numpy.clip(y0, 0, height - 1)
    top = texels[y0, x0] * (1 - fx) + texels[y0, x1] * fx
    bottom = texels[y1, x0] * (1 - fx) + texels[y1, x1] * fx
    return top * (1 - fy) + bottom * fy


def model(gui, width, height, percent, sharpen):
    gui_height, gui_width = gui.shape[:2]
    texels = gui[::-1].astype(float) / 255.0
    u = width / (gui_width * percent / 100.0)
    v = height / (gui_height * percent / 100.0)
    x = (numpy.arange(width) + 0.5)[None, :].repeat(height, axis=0)
    y = (numpy.arange(height) + 0.5)[:, None].repeat(width, axis=1)
    s = u * x / width
    t = v * (1.0 - y / height)
    if percent % 100 == 0:
        return sample(texels, s, t)
    strength = 0.4375 if sharpen else 0.0
    ox, oy = 0.5 / width, 0.5 / height

    def fetch(ss, tt):
        return sample(texels, ss, tt) ** 2

    def sharpened(ss, tt):
        c = fetch(ss, tt)
        if strength != 0.0:
            around = fetch(ss - 2 * ox, tt) + fetch(ss + 2 * ox, tt) + fetch(ss, tt - 2 * oy) + fetch(ss, tt + 2 * oy)
            c = (1.0 + strength) * c - (strength / 4.0) * around
        return c * RANGE

    total = sum(sharpened(s + dx * ox, t + dy * oy) for dx, dy in TAPS) / 8.0
    return numpy.sqrt(numpy.clip(total / RANGE, 0.0, None))


def main():
    gui = numpy.asarray(Image.open(sys.argv[1]).convert("RGB"))
    window = numpy.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(int)
    percent, sharpen = int(sys.argv[3]), int(sys.argv[4])
    height, width = window.shape[:2]
    expected = numpy.rint(numpy.clip(model(gui, width, height, percent, sharpen), 0.0, 1.0) * 255.0).astype(int)
    difference = numpy.abs(window - expected)
    outliers = (difference > TOLERANCE).any(axis=2).mean()
    worst = numpy.unravel_index(difference.max(axis=2).argmax(), difference.shape[:2])
    print("scale %d%%: largest difference %d (window %s, model %s at %s), share beyond %d: %.5f"
          % (percent, difference.max(), window[worst].tolist(), expected[worst].tolist(), worst, TOLERANCE, outliers))
    if window.std() == 0:
        raise SystemExit("the window is one flat colour")
    # One 8-bit step of the squared sum under the program's square root:
    # 16 levels at black, less than OUTLIER_LIMIT from about 30 up.
    level = expected.astype(float) / 255.0
    step = numpy.rint((numpy.sqrt(level * level + 1.0 / 255.0) - level) * 255.0)
    beyond_limit = difference > numpy.maximum(OUTLIER_LIMIT, step)
    if outliers > ALLOWED_OUTLIERS or beyond_limit.any():
        raise SystemExit("the window strays from the model of the blit")


if __name__ == "__main__":
    main()
