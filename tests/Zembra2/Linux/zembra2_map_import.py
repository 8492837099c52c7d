#!/usr/bin/env python3
"""Zembra2 on a virtual X server: a long .map import shows the progress
dialog and its Abort calls the import off.

The program opens a copy of the sample map from "Recent maps"; Ctrl+S saves
the unchanged map: the reference bytes. Then, through synthetic X input:
  - the side panel's "Geometry" page; the shipped import plug-in is the one
    builder and shows its rows at once: the path of a generated level of
    BOXES overlapping boxes goes into its file row, and "Build" starts it;
  - the progress dialog must appear where the editor places its floating
    windows (the middle half of the window), and the window must keep
    drawing while the import runs: the dialog's caption or bar changes
    between two frames;
  - a click on the dialog's Abort button (the lowest thing drawn in the
    dialog's middle column): the dialog must go, the log must say the import
    was cancelled, Ctrl+S must write the reference bytes again, and Alt+F4
    must end the program with 0, as nothing is left modified.

Usage: zembra2_map_import.py ZEMBRA2 DATA
"""
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_edit_commands import saved_bytes  # noqa: E402
from zembra2_session import Session, centre, line, side_page  # noqa: E402

BOXES = 12000
# The geometry page's rows from its top: three labelled rows, a check box,
# a spacer of 8, the "Build:" row, a spacer of 16, the "Build" button, a
# spacer of 16, then the builder's rows (24 each).
BUILD_BUTTON_Y = 3 * 24 + 24 + 8 + 24 + 16
FIRST_OPTION_Y = BUILD_BUTTON_Y + 24 + 16
CANCELLED = "cancelled: the map is as it was"


def box_brush(lo, hi):
    text = "{\n"
    for axis in range(3):
        for positive in (True, False):
            a, b = (axis + 1) % 3, (axis + 2) % 3
            p1 = [0, 0, 0]
            p1[axis] = hi[axis] if positive else lo[axis]
            p2, p3 = list(p1), list(p1)
            (p3 if positive else p2)[a] += 64
            (p2 if positive else p3)[b] += 64
            text += "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) base/wall 0 0 0 1 1 0 0 0\n" % tuple(p1 + p2 + p3)
    return text + "}\n"


def box_level(count):
    """count overlapping boxes on a grid inside a sealed shell, a player
    start inside: every box gives the CSG world work."""
    side = int(numpy.ceil(numpy.sqrt(count)))
    parts = ["{\n\"classname\" \"worldspawn\"\n"]
    for i in range(count):
        cx, cy = (i % side) * 64 - side * 32, (i // side) * 64 - side * 32
        half = 20 + (i * 7) % 25
        parts.append(box_brush((cx - half, cy - half, 0), (cx + half, cy + half, 16 + (i * 13) % 144)))
    lo, hi = [-side * 32 - 128, -side * 32 - 128, -64], [side * 32 + 64, side * 32 + 64, 320]
    for axis in range(3):
        for end in range(2):
            slab_lo, slab_hi = [v - 32 for v in lo], [v + 32 for v in hi]
            if end == 0:
                slab_hi[axis] = lo[axis]
            else:
                slab_lo[axis] = hi[axis]
            parts.append(box_brush(slab_lo, slab_hi))
    parts.append("}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 256\"\n}\n")
    return "".join(parts)


def differs(a, b, rect):
    x, y, w, h = rect
    return bool((a[y:y + h, x:x + w] != b[y:y + h, x:x + w]).any())


def abort_button(frame, rect):
    """The centre of the Abort button: the lowest rows in the dialog's middle
    column that differ from the dialog's most common colour, above its
    bottom border."""
    x, y, w, h = rect
    column = frame[y:y + h, x + w // 2].astype(int)
    region = frame[y:y + h, x:x + w].reshape(-1, 3)
    colours, counts = numpy.unique(region, axis=0, return_counts=True)
    background = colours[counts.argmax()]
    ink = numpy.flatnonzero((numpy.abs(column - background) > 24).any(axis=1))
    # The dialog's border and shadow are its last few rows.
    ink = ink[ink < h - 6]
    if len(ink) == 0:
        raise SystemExit("the progress dialog shows no button")
    return x + w // 2, y + int(ink[-1]) - 6


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_map_import_")
    problems = []
    try:
        level = os.path.join(session.folder, "level.map")
        with open(level, "w") as out:
            out.write(box_level(BOXES))
        room = session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        reference = saved_bytes(session, room, "opening")

        gui_h, gui_w = session.frame.shape[:2]
        x, y, w = side_page(session, 1, 0, "the Geometry page")
        session.click(x + centre(line(w, 0, 0, [1, 1])[1]), y + FIRST_OPTION_Y + 12)
        session.settle()
        session.type(level)
        session.changed("typing the level's path")

        dialog = (gui_w // 4, gui_h // 4, gui_w // 2, gui_h // 2)
        before = session.frame
        session.click(x + w // 2, y + BUILD_BUTTON_Y + 12)
        session.wait_for(lambda: differs(session.grab(), before, dialog), "the progress dialog")
        first = session.grab()
        drawn = False
        for _ in range(40):
            time.sleep(0.25)
            if differs(session.grab(), first, dialog):
                drawn = True
                break
        if not drawn:
            problems.append("the window drew nothing new in the dialog for 10 s while the import ran")
        session.click(*abort_button(session.grab(), dialog))
        session.wait_for(lambda: CANCELLED in session.log(), "the log's word of the cancelled import")
        session.wait_for(lambda: not differs(session.grab(), before, dialog), "the dialog to go")
        session.frame = session.settle()
        if saved_bytes(session, room, "the cancelled import") != reference:
            problems.append("after the cancelled import the map saves to other bytes")
        code = session.quit()
        if code != 0:
            problems.append("Alt+F4 after the cancelled import: %s" % ("no end" if code is None else code))
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the progress dialog showed and kept drawing; Abort left the map as it was")


if __name__ == "__main__":
    main()
