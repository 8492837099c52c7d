#!/usr/bin/env python3
"""Models of the material drawing tests, compared with a frame read back
from Mesa: prints the largest channel difference.

    material_draw_model.py image FRAME W H PNG   the PNG (read by Pillow)
    material_draw_model.py gradient FRAME W H N  a procedural N x N target
                                                 holding a uv gradient with
                                                 blue 0.25
    material_draw_model.py checker FRAME W H     64 x 64 magenta and black
                                                 squares of 8 pixels

Each texture covers the whole W x H frame (at texel centres when W and H
are its size), filtered linearly and repeating at the edges. FRAME holds pixel words 0xAARRGGBB, top row first. Texture
row 0 is the first row uploaded, or the bottom row of a render target:
the gradient's green is 1 - v there, v counted from the target's top.
"""
import sys

import numpy as np


def read_frame(path, width, height):
    words = np.fromfile(path, dtype="<u4").reshape(height, width)
    return np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(np.float64)


def bilinear(texture, width, height):
    """Samples the texture at the pixel centres of a width x height frame,
    texture coordinates 0 to 1 across it, with repeat wrapping."""
    rows, cols = texture.shape[:2]

    def taps(count, size):
        c = (np.arange(count) + 0.5) * size / count - 0.5
        first = np.floor(c).astype(int)
        return first % size, (first + 1) % size, c - first

    y0, y1, ty = taps(height, rows)
    x0, x1, tx = taps(width, cols)
    tx = tx[np.newaxis, :, np.newaxis]
    top = texture[y0][:, x0] * (1 - tx) + texture[y0][:, x1] * tx
    bottom = texture[y1][:, x0] * (1 - tx) + texture[y1][:, x1] * tx
    ty = ty[:, np.newaxis, np.newaxis]
    return top * (1 - ty) + bottom * ty


def main():
    kind, path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    frame = read_frame(path, width, height)
    if kind == "image":
        from PIL import Image
        texture = np.asarray(Image.open(sys.argv[5]).convert("RGB"), dtype=np.float64)
    elif kind == "checker":
        cells = (np.arange(64) // 8)
        magenta = ((cells[:, np.newaxis] + cells[np.newaxis, :]) % 2 == 0)[:, :, np.newaxis]
        texture = np.where(magenta, np.array([255.0, 0, 255]), np.array([0.0, 0, 0]))
    else:
        n = int(sys.argv[5])
        u = (np.arange(n) + 0.5) / n
        green = 1.0 - (np.arange(n) + 0.5) / n
        texture = np.zeros((n, n, 3))
        texture[:, :, 0] = u[np.newaxis, :]
        texture[:, :, 1] = green[:, np.newaxis]
        texture[:, :, 2] = 0.25
        texture = np.rint(texture * 255)
    expected = bilinear(texture, width, height)
    print(int(np.ceil(np.abs(frame - expected).max() - 1e-9)))


if __name__ == "__main__":
    main()
