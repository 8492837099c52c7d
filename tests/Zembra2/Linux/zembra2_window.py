#!/usr/bin/env python3
"""Zembra2 itself on a virtual X server, at a GUI scale of 100 % and 150 %.

The program runs in a copy of the game data whose Zembra2_global.cfg sets
the scale. Its window is read back once it has settled and checked against
a model of the main window's layout computed here from the layout's rows
(menu bar and toolbar 24 GUI pixels, spacers of 2, the views column beside
a splitter of 4 and the side panel at a quarter of the column's share, two
rows of two views with splitters of 6, box layouts sharing what fixed
children leave by weight). Where nothing draws, the frame's clear grey
(107) shows: the model predicts every run of that grey along a scan line
through the top row of views and one through the left column below the
toolbar, in window pixels (GUI pixels times the scale, sampled nearest);
at 100 % the toolbar's resting icons must show their skin images over that
grey at their place in the row. Alt+F4 on the
unmodified map must then end the program with 0.

Usage: zembra2_window.py ZEMBRA2 DATA
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

from zembra2_session import capture, find_window, gui_round, main_layout, xdotool

GREY = 107
# Runs shorter than this are not compared: grid lines and text are thinner.
MIN_RUN = 4


def layout(width, height):
    """The grey runs (GUI pixels) along the horizontal scan line through the
    top row and the vertical one through the left column, with the lines'
    coordinates."""
    rows, main, view_rows, views = main_layout(width, height)
    main_y = rows[3][0]
    column_x, column_w = main[0]
    side_x = main[2][0]
    # Horizontal: the main row's margin, the splitter between the two views,
    # the gap of spacing, splitter and spacing before the side panel.
    scan_y = main_y + view_rows[0][0] + view_rows[0][1] // 2
    left = views[0][1] + column_x
    across = [(0, column_x), (column_x + views[1][0], views[1][1]), (column_x + column_w, side_x - column_x - column_w)]
    # Vertical, below the toolbar (its icons are compared on their own):
    # the splitter between the rows, the last spacer.
    scan_x = column_x + views[0][0] + views[0][1] // 2
    down = [(main_y + view_rows[1][0], view_rows[1][1]), rows[4]]
    return scan_y, across, scan_x, down, left


# The toolbar row left to right: (width, icon of a tool button drawing its
# own icon, else None); width 0 takes what the others leave, None is the
# map-name label (its text's width; the new map has none).
TOOLBAR = ([(24, None)] * 2 + [(24, None), (24, None), (4, None), (48, None), (24, None)] + [(24, None)] * 4 +
           [(24, None)] + [(24, None)] * 6 + [(24, None)] +
           [(24, 'vertex_chain'), (24, 'tex_lock'), (24, 'ignore_groups'), (24, 'show_backfaces'),
            (24, 'structural'), (24, 'show_struct')] +
           [(24, None), (24, None)] + [(24, None)] * 4 + [(8, None)] + [(24, None)] * 2 + [(24, None)] +
           [(24, None), (192, None), (24, None), (24, 'playtest'), (8, None), (24, 'playtest_debug'), (0, None),
            (None, None), (16, None)])
# Toggles and play buttons that are enabled and not checked on the new map
# draw their icon plainly: the frame of a resting tool button is hollow.
PLAIN_ICONS = ('tex_lock', 'ignore_groups', 'show_backfaces', 'show_struct', 'playtest', 'playtest_debug')
ICON = 16


def toolbar_icons(width):
    """GUI-pixel top-left corners of the plain icons in the toolbar row."""
    fixed = sum(w for w, _ in TOOLBAR if w)
    x, corners = 0, {}
    for w, icon in TOOLBAR:
        w = width - fixed if w == 0 else (w or 0)
        if icon in PLAIN_ICONS:
            corners[icon] = (x + (24 - ICON) // 2, 24 + (24 - ICON) // 2)
        x += w
    return corners


def icon_problems(frame, data, gui_w, scale):
    """Each plain icon's pixels against its skin image over the clear grey,
    sampled as the window shows GUI pixels (nearest)."""
    problems = []
    for name, (gx, gy) in sorted(toolbar_icons(gui_w).items()):
        image = numpy.asarray(Image.open(os.path.join(data, "gui", "Skin.default", "Images", name + ".png"))
                              .convert("RGBA")).astype(float)
        alpha = image[:, :, 3:4] / 255.0
        expected = image[:, :, :3] * alpha + GREY * (1.0 - alpha)
        x0, x1 = int(numpy.ceil(gx * scale - 0.5)), int(numpy.ceil((gx + ICON) * scale - 0.5))
        y0, y1 = int(numpy.ceil(gy * scale - 0.5)), int(numpy.ceil((gy + ICON) * scale - 0.5))
        shown = frame[y0:y1, x0:x1]
        gx_of = ((numpy.arange(x0, x1) + 0.5) / scale).astype(int) - gx
        gy_of = ((numpy.arange(y0, y1) + 0.5) / scale).astype(int) - gy
        model = expected[numpy.clip(gy_of, 0, ICON - 1)][:, numpy.clip(gx_of, 0, ICON - 1)]
        wrong = (numpy.abs(shown - model) > 8).any(axis=2).mean()
        if wrong > 0.02:
            problems.append("icon %s: %.0f%% of its pixels differ from the skin image" % (name, wrong * 100))
    return problems


def window_runs(runs, scale):
    """GUI-pixel runs as the window shows them with nearest sampling."""
    out = []
    for start, length in runs:
        a = int(numpy.ceil(start * scale - 0.5))
        b = int(numpy.ceil((start + length) * scale - 0.5))
        out.append((a, b - a))
    return out


def grey_runs(pixels):
    grey = numpy.concatenate(([False], (numpy.abs(pixels - GREY) <= 3).all(axis=1), [False]))
    edges = numpy.flatnonzero(grey[1:] != grey[:-1])
    return [(int(a), int(b - a)) for a, b in zip(edges[::2], edges[1::2]) if b - a >= MIN_RUN]


def compare(name, found, expected, slack):
    expected = [r for r in expected if r[1] >= MIN_RUN]
    problems = []
    if len(found) != len(expected):
        problems.append("%s: grey runs %s, model %s" % (name, found, expected))
    else:
        for (a, la), (b, lb) in zip(found, expected):
            if abs(a - b) > slack or abs((a + la) - (b + lb)) > slack:
                problems.append("%s: run %s, model %s" % (name, (a, la), (b, lb)))
    return problems


def run(program, data, percent):
    folder = tempfile.mkdtemp(prefix="zembra2_window_")
    editor = None
    try:
        game = os.path.join(folder, "game")
        shutil.copytree(data, game)
        shutil.copy(program, os.path.join(game, "Zembra2"))
        with open(os.path.join(game, "Zembra2_global.cfg"), "w") as cfg:
            cfg.write("resolution_scale_percent = %d\n" % percent)
        started = time.time()
        editor = subprocess.Popen([os.path.join(".", "Zembra2")], cwd=game, stderr=subprocess.DEVNULL)
        window = None
        while not window and time.time() - started < 60:
            window = find_window()
            time.sleep(0.05)
        if not window:
            raise SystemExit("no window")
        previous, frame = None, None
        for i in range(60):
            frame = capture(window, os.path.join(folder, "frame%d.png" % i))
            if previous is not None and frame.shape == previous.shape and frame.std() > 0 and \
                    (frame != previous).any(axis=2).mean() < 0.0005:
                break
            previous = frame
            time.sleep(0.3)
        else:
            raise SystemExit("the window never settled")
        scale = percent / 100.0
        height, width = frame.shape[:2]
        gui_w = gui_round(width * 100.0 / percent)
        gui_h = gui_round(height * 100.0 / percent)
        scan_y, across, scan_x, down, _ = layout(gui_w, gui_h)
        wy = int((scan_y + 0.5) * scale)
        wx = int((scan_x + 0.5) * scale)
        slack = 0 if percent % 100 == 0 else 2
        problems = compare("row %d" % wy, grey_runs(frame[wy]), window_runs(across, scale), slack)
        below = int(numpy.ceil(48 * scale - 0.5))
        column = [(a + below, n) for a, n in grey_runs(frame[below:, wx])]
        problems += compare("column %d" % wx, column, window_runs(down, scale), slack)
        # A fractional scale filters and sharpens the GUI on its way to the
        # window: pixel-exact icons only at whole scales.
        if percent % 100 == 0:
            problems += icon_problems(frame, data, gui_w, scale)
        print("scale %d%%: window %d x %d, GUI %d x %d, %s" % (percent, width, height, gui_w, gui_h,
                                                               "; ".join(problems) or "layout as modelled"))
        xdotool("key", "--window", window, "alt+F4")
        code = editor.wait(30)
        editor = None
        if code != 0:
            problems.append("Zembra2 ended with %d after Alt+F4" % code)
        return problems
    finally:
        if editor:
            editor.terminate()
            editor.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    program, data = sys.argv[1:3]
    problems = []
    for percent in (100, 150):
        problems += run(program, data, percent)
    if problems:
        raise SystemExit("\n".join(problems))
    print("ok")


if __name__ == "__main__":
    main()
