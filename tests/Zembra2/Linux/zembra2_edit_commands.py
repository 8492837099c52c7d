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
    the toolbar's widths), Ctrl+S: the file must change again; the Edit
    menu's first entry must read "Undo CSG brush", and after one Ctrl+Z the
    saved map must hold the reference's polygons (read by the independent
    map reader); the same for "CSG Subtract Brush";
  - Ctrl+1, Ctrl+3 and Ctrl+0 switch the view layout: each frame's grey runs
    along the scan lines of zembra2_window.py must match the model of that
    layout (one view filling the column, or the four views again).
After that edit session, left alone, the editor's main thread must sleep
between passes (its blocking waits counted from /proc), and as every change
was saved, Alt+F4 must then end the program with 0.

Usage: zembra2_edit_commands.py ZEMBRA2 DATA
"""
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zembra2_window as model  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "editor", "map"))
import xmap_tool  # noqa: E402
from zembra2_maps import text_lines  # noqa: E402
from zembra2_session import LABEL_FONT, MENU_BAR, Session, changed_box, font_glyphs, ink_width, main_layout, map_saves  # noqa: E402

# Columns without ink wider than this part an entry's text from its shortcut.
SHORTCUT_GAP = 12


def saved_bytes(session, path, what):
    """Ctrl+S, then the file, which it must have written."""
    before = os.stat(path).st_mtime_ns
    session.save(map_saves(session.log()) + 1)
    if os.stat(path).st_mtime_ns == before:
        raise SystemExit("Ctrl+S after %s wrote nothing" % what)
    # The map label drops its modified mark: the next step's wait for a
    # change must not take that for its own.
    session.settle()
    return open(path, "rb").read()


def single_view_runs(width, height):
    """The grey runs when one view fills the views column: nothing between
    views along the row, and only the last spacer along the column."""
    rows, main, _, _ = main_layout(width, height)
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


def undo_entry_problems(session, data, label):
    """Opens the Edit menu (File, then one to the right), checks the width of
    its first entry's text against "Undo <label>" and "Undo", and closes it."""
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    frame = session.settle()
    session.open_menu(rights=1)
    edit = session.frame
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
    session.keys("Escape", "Escape")
    session.changed("closing the menu")
    return problems


def geometry(data):
    """Per brush, the sorted vertex positions of each polygon (the first 12
    bytes of every vertex record), read by the independent map reader."""
    model = xmap_tool.parse(data)
    return [sorted(tuple(v[:12] for v in p["verts"]) for p in b["polys"]) for b in model["brushes"]]


def undo_csg_problems(session, data, room, reference, what, rest):
    """The Edit menu offers to undo the new CSG brush as one step, and one
    Ctrl+Z gives the saved map the reference's brushes and polygons again
    (the deletion of the sources, a step of its own, would leave the new
    brush behind)."""
    problems = ["after %s: %s" % (what, p) for p in undo_entry_problems(session, data, "CSG brush")]
    session.move(*rest)
    session.keys("ctrl+z")
    session.changed("undo of %s" % what)
    if geometry(saved_bytes(session, room, "undo of %s" % what)) != geometry(reference):
        problems.append("one Ctrl+Z after %s did not give back the map's polygons" % what)
    return problems


def main_thread_counters(pid):
    """The main thread's voluntary context switches (each sleep or wait that
    blocked) and the process's processor time in clock ticks."""
    switches = 0
    for raw in open("/proc/%d/task/%d/status" % (pid, pid)):
        if raw.startswith("voluntary_ctxt_switches:"):
            switches = int(raw.split()[1])
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return switches, int(fields[11]) + int(fields[12])


def idle_problems(session):
    """After the edit session, untouched, the editor must sleep on the X
    connection between passes rather than wake every few milliseconds:
    its main thread may block at most as often as the GUI's 50 ms timer
    step, with room to spare (40 per second), where a loop paced by a 5 ms
    sleep blocks about 150 times a second however busy the machine is."""
    session.settle()
    pid = session.editor.pid
    window = 4.0
    switches, ticks = main_thread_counters(pid)
    started = time.time()
    time.sleep(window)
    switches_after, ticks_after = main_thread_counters(pid)
    elapsed = time.time() - started
    rate = (switches_after - switches) / elapsed
    cpu = 100.0 * (ticks_after - ticks) / os.sysconf("SC_CLK_TCK") / elapsed
    print("idle after the edits: main thread blocked %.1f times a second, process used %.2f %% of a core "
          "(load average %s)" % (rate, cpu, " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
    if rate > 40:
        return ["the idle editor's main thread woke %.1f times a second after the edits" % rate]
    return []


def toolbar_button_centre(index):
    """The centre of the toolbar element (0-based) in window pixels at 100 %."""
    x = sum(w for w, _ in model.TOOLBAR[:index])
    return x + model.TOOLBAR[index][0] // 2, 24 + 12


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_edit_")
    try:
        room = session.list_recent_map(data)
        session.start()
        frame = session.open_recent_map()
        # The pointer rests over the perspective view, away from the menus.
        height, width = frame.shape[:2]
        scan_y, _, scan_x, _, _ = model.layout(width, height)
        session.move(scan_x, scan_y)

        problems = []
        reference = saved_bytes(session, room, "opening")
        session.keys("a")
        session.changed("select all")
        session.keys("x")
        session.changed("extrude")
        extruded = saved_bytes(session, room, "extrude")
        if extruded == reference:
            problems.append("\"A\" and \"X\" left the map as it was")
        problems += undo_entry_problems(session, data, "Extrude")
        session.move(scan_x, scan_y)
        session.keys("ctrl+z")
        session.changed("undo")
        undone = saved_bytes(session, room, "undo")
        if undone != reference:
            problems.append("Ctrl+Z did not give back the map as it was before the extrusion")

        session.keys("a")
        session.changed("select all again")
        # "CSG Add Brush" is the toolbar's 28th element.
        session.click(*toolbar_button_centre(27))
        session.changed("CSG Add Brush")
        added = saved_bytes(session, room, "CSG Add Brush")
        if added == reference:
            problems.append("the \"CSG Add Brush\" button left the map as it was")
        # A CSG brush and the deletion of its sources are one step under the
        # operation's name: one Ctrl+Z gives back the map as it was. The
        # subtraction is made from the same polygons and undone the same way.
        problems += undo_csg_problems(session, data, room, reference, "CSG Add Brush", (scan_x, scan_y))
        session.keys("a")
        session.changed("select all for the subtraction")
        session.click(*toolbar_button_centre(28))
        session.changed("CSG Subtract Brush")
        problems += undo_csg_problems(session, data, room, reference, "CSG Subtract Brush", (scan_x, scan_y))

        session.move(scan_x, scan_y)
        for keys, name, single in (("ctrl+1", "Maximize 3D view", True), ("ctrl+3", "Maximize Front view", True),
                                   ("ctrl+0", "4-view layout", False)):
            session.keys(keys)
            frame = session.changed(name)
            problems += layout_problems(frame, name, single)

        problems += idle_problems(session)
        problems += session.quit_problems()
        if problems:
            raise SystemExit("\n".join(problems))
        print("select all, extrude, undo, CSG add and three layouts as expected")
    finally:
        session.close()


if __name__ == "__main__":
    main()
