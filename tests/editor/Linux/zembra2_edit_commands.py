#!/usr/bin/env python3
"""Zembra2 on a virtual X server, driven by keys and a toolbar click.

The program opens a copy of the sample map from "Recent maps" (as
zembra2_recent_maps.py does). Then, through synthetic X input:
  - Ctrl+S saves the unchanged map: the reference bytes;
  - "A" selects everything, "X" extrudes, Ctrl+S: the file must change;
  - the Edit menu opened: its first line's text must be as wide as "Undo
    Extrude" set in the menu's font (advances read from the font file),
    not as "Undo" alone; Escape closes it;
  - Ctrl+Z undoes the extrusion, Ctrl+S: the file must be the reference again;
  - "A" and a click on the toolbar's "CSG Add Brush" button (its place from
    the toolbar's widths), Ctrl+S: the file must change again;
  - Ctrl+1, Ctrl+3 and Ctrl+0 switch the view layout: each frame's grey runs
    along the scan lines of zembra2_window.py must match the model of that
    layout (one view filling the column, or the four views again).
Every change was saved, so Alt+F4 must then end the program with 0.

Usage: zembra2_edit_commands.py ZEMBRA2 DATA
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zembra2_window as model  # noqa: E402
from zembra2_maps import text_lines  # noqa: E402
from zembra2_recent_maps import changed, open_recent_map, settle, start_with_recent_map, xdotool  # noqa: E402
from zembra2_session import LABEL_FONT, MENU_BAR, changed_box, font_glyphs, ink_width, line  # noqa: E402

# Columns without ink wider than this part an entry's text from its shortcut.
SHORTCUT_GAP = 12


def saved_bytes(window, folder, path, tag):
    """Ctrl+S, then the file once its time stamp moved."""
    before = os.stat(path).st_mtime_ns
    xdotool("key", "--window", window, "ctrl+s")
    for _ in range(100):
        if os.stat(path).st_mtime_ns != before:
            time.sleep(0.3)
            return open(path, "rb").read()
        time.sleep(0.1)
    raise SystemExit("Ctrl+S after %s wrote nothing" % tag)


def single_view_runs(width, height):
    """The grey runs when one view fills the views column: nothing between
    views along the row, and only the last spacer along the column."""
    rows = line(height, 0, 0, [-24, -24, -2, 1, -2])
    main = line(width, 2, 2, [1, -4, 0.25])
    column_x, column_w = main[0]
    side_x = main[2][0]
    across = [(0, column_x), (column_x + column_w, side_x - column_x - column_w)]
    return across, [rows[4]]


def layout_problems(frame, name, single):
    height, width = frame.shape[:2]
    scan_y, across, scan_x, down, _ = model.layout(width, height)
    if single:
        across, down = single_view_runs(width, height)
    below = 48
    column = [(a + below, n) for a, n in model.grey_runs(frame[below:, scan_x])]
    problems = model.compare("%s row %d" % (name, scan_y), model.grey_runs(frame[scan_y]), across, 0)
    problems += model.compare("%s column %d" % (name, scan_x), column, down, 0)
    return problems


def first_entry_width(popup):
    """The ink width of the first entry's text in a menu picture: from the
    column where the entries' texts start (the icon left of it left out) to
    the gap before its shortcut."""
    lines = text_lines(popup)
    colours, counts = numpy.unique(popup.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    ys, xs = numpy.nonzero((popup == background).all(axis=2))
    # text_lines counts rows and columns inside the menu's border.
    top, left = ys.min() + 1, xs.min() + 1
    text_left = int(numpy.median([x for _, _, x in lines[1:]])) + left
    a, b, _ = lines[0]
    ink = (numpy.abs(popup[top + a:top + b] - background) > 48).any(axis=2).any(axis=0)
    columns = numpy.flatnonzero(ink[text_left - 2:]) + text_left - 2
    start = end = columns[0]
    for x in columns[1:]:
        if x - end > SHORTCUT_GAP:
            break
        end = x
    return int(end - start + 1)


def undo_entry_problems(window, folder, frame, data, label):
    """Opens the Edit menu (File, then one to the right), checks the width of
    its first entry's text against "Undo <label>" and "Undo", and closes it."""
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    frame = settle(window, folder, "before_menu")
    xdotool("mousemove", "--window", window, "14", "10", "click", "1")
    changed(window, folder, frame, "file_menu")
    opened = settle(window, folder, "file_menu_settled")
    xdotool("key", "Right")
    changed(window, folder, opened, "edit_menu")
    edit = settle(window, folder, "edit_menu_settled")
    box = changed_box(frame, edit, MENU_BAR + 1)
    problems = []
    if not box:
        problems.append("the Edit menu did not open")
    else:
        x, y, w, h = box
        seen = first_entry_width(edit[y:y + h, x:x + w])
        full, bare = ink_width(glyphs, "Undo " + label), ink_width(glyphs, "Undo")
        print("Edit menu: first entry %d px wide; \"Undo %s\" %.1f, \"Undo\" %.1f" % (seen, label, full, bare))
        if abs(seen - full) > 2:
            problems.append("the Edit menu's first entry is %d px wide; \"Undo %s\" is %.1f, \"Undo\" %.1f"
                            % (seen, label, full, bare))
    xdotool("key", "Escape", "Escape")
    changed(window, folder, edit, "menu_closed")
    return problems, settle(window, folder, "menu_settled")


def toolbar_button_centre(index):
    """The centre of the toolbar element (0-based) in window pixels at 100 %."""
    x = sum(w for w, _ in model.TOOLBAR[:index])
    return x + model.TOOLBAR[index][0] // 2, 24 + 12


def main():
    program, data = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="zembra2_edit_")
    editor = None
    try:
        _, _, room, editor, window = start_with_recent_map(program, data, folder)
        frame = open_recent_map(window, folder)
        # The pointer rests over the perspective view, away from the menus.
        height, width = frame.shape[:2]
        scan_y, _, scan_x, _, _ = model.layout(width, height)
        xdotool("mousemove", "--window", window, str(scan_x), str(scan_y))

        problems = []
        reference = saved_bytes(window, folder, room, "opening")
        xdotool("key", "--window", window, "a")
        frame = changed(window, folder, frame, "select_all")
        xdotool("key", "--window", window, "x")
        frame = changed(window, folder, frame, "extrude")
        extruded = saved_bytes(window, folder, room, "extrude")
        if extruded == reference:
            problems.append("\"A\" and \"X\" left the map as it was")
        found, frame = undo_entry_problems(window, folder, frame, data, "Extrude")
        problems += found
        xdotool("mousemove", "--window", window, str(scan_x), str(scan_y))
        xdotool("key", "--window", window, "ctrl+z")
        frame = changed(window, folder, frame, "undo")
        undone = saved_bytes(window, folder, room, "undo")
        if undone != reference:
            problems.append("Ctrl+Z did not give back the map as it was before the extrusion")

        xdotool("key", "--window", window, "a")
        frame = changed(window, folder, frame, "select_again")
        # "CSG Add Brush" is the toolbar's 28th element.
        bx, by = toolbar_button_centre(27)
        xdotool("mousemove", "--window", window, str(bx), str(by), "click", "1")
        frame = changed(window, folder, frame, "csg_add")
        added = saved_bytes(window, folder, room, "csg_add")
        if added == reference:
            problems.append("the \"CSG Add Brush\" button left the map as it was")

        xdotool("mousemove", "--window", window, str(scan_x), str(scan_y))
        for keys, name, single in (("ctrl+1", "Maximize 3D view", True), ("ctrl+3", "Maximize Front view", True),
                                   ("ctrl+0", "4-view layout", False)):
            xdotool("key", "--window", window, keys)
            frame = changed(window, folder, frame, name.replace(" ", "_"))
            frame = settle(window, folder, name.replace(" ", "_") + "_settled")
            problems += layout_problems(frame, name, single)

        xdotool("key", "--window", window, "alt+F4")
        try:
            code = editor.wait(60)
        except subprocess.TimeoutExpired:
            raise SystemExit("Zembra2 did not end after Alt+F4:\n" + "\n".join(problems))
        editor = None
        if code != 0:
            problems.append("Zembra2 ended with %d after Alt+F4" % code)
        if problems:
            raise SystemExit("\n".join(problems))
        print("select all, extrude, undo, CSG add and three layouts as expected")
    finally:
        if editor:
            editor.terminate()
            editor.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
