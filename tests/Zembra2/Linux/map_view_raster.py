# What the numpy models of the map views share: reading their input and the
# frame, the display's sRGB conversion, pixel masks, the views' projections
# and the coverage of screen triangles at pixel centres.
# The pixel tests run each model from a copy in the temporary folder; ctest
# puts this folder on PYTHONPATH so the copy finds this module (run a model
# by hand from here, or with PYTHONPATH naming this folder).
import sys

import numpy as np


def input_records():
    """The words of each non-empty line of the input file (argv[1])."""
    for line in open(sys.argv[1]):
        words = line.split()
        if words:
            yield words


def read_frame(path, width, height, dtype):
    """A frame of raw 0xAARRGGBB words, rows top-down, as RGB values."""
    words = np.fromfile(path, dtype='<u4').reshape(height, width)
    return np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(dtype)


def srgb_to_linear(c):
    c = np.asarray(c, dtype=np.float64) / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(c):
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055) * 255.0


def grow(mask):
    """The mask and its eight neighbours of every pixel in it."""
    out = mask.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            out |= np.roll(np.roll(mask, dy, 0), dx, 1)
    return out


def erode(mask):
    """The pixels of the mask whose eight neighbours are in it too."""
    return ~grow(~mask)


def ortho_screen(points, axes, centre, zoom, origin, half):
    """Screen positions of world points in an orthographic view of the world
    axes (h, v) centred on centre, zoom world units a pixel: h grows to the
    right from origin + half, v upwards."""
    h, v = axes
    return np.stack([origin[0] + (points[..., h] - centre[h]) / zoom + half[0],
                     origin[1] - (points[..., v] - centre[v]) / zoom + half[1]], axis=-1)


def camera_axes(yaw, pitch):
    """Forward (cos p cos y, cos p sin y, sin p), left (-sin y, cos y, 0) and
    up, their cross product, for yaw and pitch in degrees."""
    y, p = np.radians(yaw), np.radians(pitch)
    forward = np.array([np.cos(p) * np.cos(y), np.cos(p) * np.sin(y), np.sin(p)])
    left = np.array([-np.sin(y), np.cos(y), 0.0])
    return forward, left, np.cross(forward, left)


def perspective_screen(points, eye, axes, width, height):
    """Points seen from eye along axes (forward, left, up) on the frame
    buffer of a width x height perspective view, which is twice its size:
    (x, y, 1 / depth along forward) per point. The view axes turn into the
    projection's as x' = -left, y' = up; the vertical half-angle has the
    tangent 0.75 and the horizontal one 0.75 x width / height."""
    forward, left, up = axes
    d = points - eye
    zf, xl, yu = d @ forward, d @ left, d @ up
    aspect = width / height
    ndc_x = -xl / (0.75 * aspect * zf)
    ndc_y = yu / (0.75 * zf)
    return np.stack([(ndc_x + 1) * 0.5 * (2 * width), (1 - ndc_y) * 0.5 * (2 * height), 1.0 / zf], axis=-1)


def triangle_cover(tri, width, height):
    """Where a screen triangle (rows of x, y, ...) covers the pixel centres of
    a width x height grid: (rows, columns) slices of its clipped bounding box,
    the covered mask over that box and the corners' barycentric weights at
    each centre; None when the box is empty or the triangle has no area."""
    x0, x1 = int(max(np.floor(tri[:, 0].min()), 0)), int(min(np.ceil(tri[:, 0].max()), width - 1))
    y0, y1 = int(max(np.floor(tri[:, 1].min()), 0)), int(min(np.ceil(tri[:, 1].max()), height - 1))
    if x0 > x1 or y0 > y1:
        return None
    px, py = np.meshgrid(np.arange(x0, x1 + 1) + 0.5, np.arange(y0, y1 + 1) + 0.5)
    (ax, ay), (bx, by), (cx, cy) = tri[0, :2], tri[1, :2], tri[2, :2]
    area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    if area == 0:
        return None
    wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area
    wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area
    wc = 1 - wa - wb
    inside = (wa >= 0) & (wb >= 0) & (wc >= 0)
    return (slice(y0, y1 + 1), slice(x0, x1 + 1)), inside, (wa, wb, wc)
