#!/usr/bin/env python3
"""Lintrel's toolbar at a UI scale of 200 % on a virtual X server.

Lintrel.cfg sets the scale; the 960-pixel window then holds a GUI 480 pixels
wide, far narrower than the toolbar's controls side by side. The window is
read back and searched for the tab filter field, the toolbar's last
control: a white box 192 GUI pixels wide, so 384 window pixels less its
one-pixel frame on each side (2 window pixels each at this scale) and the
softening of the blit's supersampling at its edges, bounded by its frame on
both sides and so wholly inside the window, and above the
code view.

Usage: lintrel_ui_scale.py LINTREL SAMPLE
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lintrel_window import find_window, install_program, quiet_game, settled_frame, wait_for  # noqa: E402

SCALE = 2
FIELD_WIDTH = 192 * SCALE
FRAME = 1 * SCALE
WHITE = 250
# The blit's supersampling softens each edge by up to this many pixels.
BLUR = 3
# The field lies within the window's top part; the code view's page, also
# white, is wider than any field.
TOP_PART = 0.45


def white_runs(row):
    """(start, length) of every run of white pixels of a row."""
    white = numpy.concatenate(([False], row.min(axis=1) >= WHITE, [False]))
    edges = numpy.flatnonzero(white[1:] != white[:-1])
    return [(int(a), int(b - a)) for a, b in zip(edges[::2], edges[1::2])]


def find_field(frame):
    width = frame.shape[1]
    widest = FIELD_WIDTH - 2 * FRAME
    for y in range(int(frame.shape[0] * TOP_PART)):
        for start, length in white_runs(frame[y]):
            if widest - 2 * BLUR <= length <= widest and start > 0 and start + length < width:
                return y, start
    return None


def main():
    lintrel, sample = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="lintrel_scale_")
    program = None
    try:
        program_path = install_program(folder, lintrel)
        shutil.copy(sample, os.path.join(folder, "door.script"))
        quiet = quiet_game(folder)
        with open(os.path.join(folder, "Lintrel.cfg"), "a") as cfg:
            cfg.write("resolution_scale_percent = %d\n" % (100 * SCALE))
        program = subprocess.Popen([program_path, "door.script"], cwd=folder)
        window = wait_for("the window", find_window)
        frame = settled_frame(window, folder)
        found = find_field(frame)
        if found is None:
            raise SystemExit("no tab filter field of %d pixels wholly inside the window" % FIELD_WIDTH)
        print("tab filter field at x %d, y %d" % (found[1], found[0]))
        subprocess.run(["xdotool", "key", "--window", window, "alt+F4"], check=True)
        if program.wait(20) != 0:
            raise SystemExit("Lintrel ended with %d" % program.returncode)
        program = None
        quiet.close()
        print("ok")
    finally:
        if program:
            program.terminate()
            program.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
