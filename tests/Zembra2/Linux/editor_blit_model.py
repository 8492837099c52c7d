#!/usr/bin/env python3
"""The numpy model of the GUI programs' blit (tests/Lintrel/Linux/
blit_model.py) with the editor's sampling: the editor stretches its GUI
picture with nearest filtering, so each tap reads the texel it falls in
(clamped to the edge) instead of a bilinear mix. Everything else (the quad's
texture coordinates, the upscale program's taps, sharpening and tolerances)
is that model's.

Usage: editor_blit_model.py BLIT_MODEL GUI.ppm WINDOW.ppm PERCENT SHARPEN
"""
import importlib.util
import sys

import numpy


def nearest(texels, s, t):
    height, width = texels.shape[:2]
    x = numpy.clip(numpy.floor(s * width).astype(int), 0, width - 1)
    y = numpy.clip(numpy.floor(t * height).astype(int), 0, height - 1)
    return texels[y, x]


def main():
    spec = importlib.util.spec_from_file_location("blit_model", sys.argv[1])
    blit = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(blit)
    blit.sample = nearest
    sys.argv = [sys.argv[0]] + sys.argv[2:]
    blit.main()


if __name__ == "__main__":
    main()
