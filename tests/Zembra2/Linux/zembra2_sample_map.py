#!/usr/bin/env python3
"""The sample map as `make run` shows it: Zembra2 started by make run's own
set-up (tools/run-zembra2.py: a copy of the game folder, the sample map as
the new-map template, the window kept as a picture once it has settled), and
the perspective view of that picture read back.

The model comes from the texture files the sample materials name: the
colours of the wall and floor textures, as the lightmapped surfaces show
them (texel bytes taken as linear values times a grey light, the product
shown in sRGB), so a frame pixel converted back to linear has the
chromaticity of the texel under it whatever the light's strength. The view
must show
- no pixel of the missing-material checker (magenta texels),
- a good share of pixels whose chromaticity only the wall texture has, and
  of pixels whose chromaticity only the floor texture has,
- a lit room: the view's median brightness well above black.

Usage: zembra2_sample_map.py ZEMBRA2 DATA RUN_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

from zembra2_session import view_rects

BINS = 48
# Share of the perspective view each texture must cover at least.
MIN_SHARE = 0.05
# Pixels of the checker tolerated (icons, the gizmo): none.
MAX_CHECKER = 0
# The median of the view's brightest channel, in sRGB steps.
MIN_MEDIAN = 40


def linear(srgb_bytes):
    c = srgb_bytes / 255.0
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def chroma_bins(rgb):
    """The 2D chromaticity bin of each colour (r, g over r + g + b); -1
    where the colour is too dark to tell."""
    total = rgb.sum(axis=-1)
    ok = total > 0.03
    safe = numpy.where(ok, total, 1.0)
    r = numpy.clip((rgb[..., 0] / safe * BINS).astype(int), 0, BINS - 1)
    g = numpy.clip((rgb[..., 1] / safe * BINS).astype(int), 0, BINS - 1)
    return numpy.where(ok, r * BINS + g, -1)


def texture_bins(path):
    """The chromaticity bins the texture's texels fall in (as the shader
    reads them: bytes as linear values), grown by one bin each way for the
    lightmap's slight tint and the 8-bit steps."""
    texels = numpy.asarray(Image.open(path).convert("RGB")).astype(float) / 255.0
    bins = chroma_bins(texels).ravel()
    hist = numpy.bincount(bins[bins >= 0], minlength=BINS * BINS).reshape(BINS, BINS)
    occupied = hist >= 8
    grown = occupied.copy()
    for dr in (-1, 0, 1):
        for dg in (-1, 0, 1):
            grown |= numpy.roll(numpy.roll(occupied, dr, axis=0), dg, axis=1)
    return grown.ravel()


def checker_pixels(frame):
    """Pixels of the magenta checker, lit or not: red and blue strong and
    alike, green far below."""
    r, g, b = frame[..., 0], frame[..., 1], frame[..., 2]
    return (r > 60) & (b > 60) & (abs(r - b) < 0.25 * numpy.maximum(r, b)) & (g < 0.35 * numpy.minimum(r, b))


def main():
    program, data, run_script = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="zembra2_sample_map_")
    try:
        picture = os.path.join(folder, "zembra2.png")
        run = subprocess.run(["/usr/bin/python3", run_script, program, data, os.path.join(folder, "game"), picture],
                             capture_output=True, text=True, timeout=240)
        print(run.stdout, end="")
        if run.returncode != 0:
            raise SystemExit("make run's set-up failed: %s" % run.stderr[-2000:])
        frame = numpy.asarray(Image.open(picture).convert("RGB")).astype(float)
        log = open(os.path.join(folder, "game", "Zembra2.log"), errors="replace").read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    height, width = frame.shape[:2]
    x, y, w, h = view_rects(width, height)["3d"]
    # The view's status line at its top is text over the image.
    view = frame[y + 20:y + h, x:x + w]
    problems = []

    checker = int(checker_pixels(view).sum())
    print("missing-material checker pixels: %d" % checker)
    if checker > MAX_CHECKER:
        problems.append("%d pixels of the missing-material checker in the perspective view" % checker)

    textures = os.path.join(data, "textures", "sample")
    wall, floor = texture_bins(os.path.join(textures, "wall.png")), texture_bins(os.path.join(textures, "floor.png"))
    bins = chroma_bins(linear(view)).ravel()
    seen = bins >= 0
    shares = {}
    for name, own, other in (("wall", wall, floor), ("floor", floor, wall)):
        only = own & ~other
        shares[name] = float((seen & only[numpy.maximum(bins, 0)]).mean())
        print("%s-only colours: %.1f %% of the view" % (name, 100 * shares[name]))
        if shares[name] < MIN_SHARE:
            problems.append("the %s texture's colours cover %.1f %% of the perspective view (at least %.0f %% wanted)"
                            % (name, 100 * shares[name], 100 * MIN_SHARE))

    median = float(numpy.median(view.max(axis=-1)))
    print("median brightness: %.0f" % median)
    if median < MIN_MEDIAN:
        problems.append("the room is dark: the view's median brightness is %.0f (at least %d wanted)"
                        % (median, MIN_MEDIAN))
    for bad in ("failed to load", "missing material"):
        for line in log.splitlines():
            if bad in line and "sample" in line:
                problems.append("the log reports %r" % line.strip())
    if problems:
        raise SystemExit("\n".join(problems))
    print("the sample room shows its wall and floor textures, lit")


if __name__ == "__main__":
    main()
