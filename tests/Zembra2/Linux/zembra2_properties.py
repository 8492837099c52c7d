#!/usr/bin/env python3
"""Zembra2 on a virtual X server: what the Properties page hands to the
editor (a renamed actor, array elements added, inserted and removed) and
the selection's caption in the 2D views' status lines.

The program opens a copy of the sample map from "Recent maps"; Ctrl+S
writes the reference bytes. Then:
  - the status line: the Top view's label ends in "(N polys; M vis; C)",
    C naming what the Properties page shows ("<count> <class>"). Read back
    from the frame, the label's last dark column (the ink of ")") must move
    right of where it stood with nothing selected by exactly the pen's
    travel over "1 Engine::Light" when the light is selected from the
    Entities page, and over "1 Engine::PlayerStart" for the player start
    (advances from a model of the GUI font made from DejaVu Sans with
    Pillow, whole pixels plus the letter spacing of 1);
  - the name check: the light selected, the Properties filter "name", its
    Name field given the player start's name, then an empty name, each
    with Enter: both are refused, and Ctrl+S writes the bytes it wrote
    before them (with the light selected, as the saved flags show).
    A free name ("Lamp7") is taken: the saved map's actors (read from its
    map package here) are the reference's with the light renamed; the
    toolbar's Undo gives back the reference bytes;
  - array elements: F1 shows the map information, the filter
    "insidepoints" its InsidePoints row (an empty list of points). Its
    "[+]" appends an element, the element row's "+" inserts one before it,
    its "-" removes one. After each click the element rows must show at
    once (the view reads the values again), and the map saved must hold
    the list with the number of points each step leaves (read here from
    the map information's serialised list in the file's meta package);
    each Undo click takes one step back, and the last gives back the
    reference bytes.

Usage: zembra2_properties.py ZEMBRA2 DATA
"""
import os
import re
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_assets import map_actor_names, map_stream  # noqa: E402
from zembra2_edit_commands import saved_bytes  # noqa: E402
from zembra2_layout import TextModel  # noqa: E402
from zembra2_panels import UNDO, SidePanelLayout, release_keyboard, select_actor, show_property  # noqa: E402
from zembra2_session import Session, gui_round, main_layout, view_rects  # noqa: E402

# The status line's letters are black; the grid lines under the rest of the
# label row are grey (160 and lighter).
DARK = 96


def label_end(frame, view):
    """The last column (window pixels) of dark ink in a 2D view's label row."""
    x, y, w, _ = view
    band = frame[y + 2:y + 16, x:x + w].astype(int).max(axis=2)
    columns = numpy.flatnonzero((band < DARK).any(axis=0))
    if len(columns) == 0:
        raise SystemExit("the Top view shows no status line")
    return x + int(columns[-1])


def pen_travel(model, text):
    """How far the pen moves over text: each glyph's advance in whole
    pixels plus the letter spacing."""
    font = model.font
    return sum(gui_round(font.glyph(ch)[0] * font.xscale) + 1 for ch in text)


def caption_problems(session, panel, model):
    gui_h, gui_w = session.frame.shape[:2]
    top = view_rects(gui_w, gui_h)["top"]
    empty = label_end(session.frame, top)
    problems = []
    for actor, caption in (("light", "1 Engine::Light"), ("playerstart", "1 Engine::PlayerStart")):
        select_actor(session, panel, actor)
        moved = label_end(session.frame, top) - empty
        want = pen_travel(model, caption)
        print("the Top view's status line with the %s selected ends %d px further right; \"%s\" is %d px"
              % (actor, moved, caption, want))
        if moved != want:
            problems.append("with the %s selected the status line ends %d px right of its end with nothing "
                            "selected; the caption \"%s\" is %d px" % (actor, moved, caption, want))
    return problems


def type_name(session, panel, text):
    """The Name row's field (row 1 under the "Object (Core)" heading):
    everything in it replaced by text, and Enter."""
    session.click(*panel.property_row(1))
    session.settle()
    session.keys("ctrl+a", "BackSpace")
    if text:
        session.type(text)
    session.keys("Return")
    release_keyboard(session, panel)


def name_problems(session, panel, room, reference, names):
    select_actor(session, panel, "light")
    show_property(session, panel, "name")
    release_keyboard(session, panel)
    # The saved flags carry the selection: the reference for the refused
    # names is the map with the light selected.
    selected = saved_bytes(session, room, "selecting the light")
    problems = []
    for text, what in (("Engine::PlayerStart0", "the player start's name"), ("", "an empty name")):
        type_name(session, panel, text)
        kept = saved_bytes(session, room, "renaming the light to %s" % what)
        print("the light renamed to %s: the saved map is %s" % (what, "unchanged" if kept == selected else "changed"))
        if kept != selected:
            problems.append("renaming the light to %s changed the map: %s" % (what, sorted(map_actor_names(room))))
    type_name(session, panel, "Lamp7")
    saved_bytes(session, room, "renaming the light to Lamp7")
    renamed = sorted(map_actor_names(room))
    want = sorted("Lamp7" if n == "Engine::Light0" else n for n in names)
    print("the light renamed to Lamp7: actors %s" % renamed)
    if renamed != want:
        problems.append("renaming the light to Lamp7 gave the actors %s, not %s" % (renamed, want))
    session.click(*UNDO)
    session.changed("undoing the rename")
    if saved_bytes(session, room, "undoing the rename") != reference:
        problems.append("undoing the rename did not give back the map as it was")
    return problems


def inside_points(path):
    """The number of points in the map information's InsidePoints list as
    saved: the meta package holds the property's name, the array kind 20,
    the element count; an empty list is not written."""
    stream = map_stream(path, "meta_package")
    found = re.search(rb"insidePoints\x14([\x00-\x7f])", stream)
    if not found:
        if b"insidePoints" in stream:
            raise SystemExit("the saved InsidePoints list is not an array with a count below 128")
        return 0
    return found.group(1)[0]


def element_rows(frame, panel, count):
    """Whether the property rows below InsidePoints show exactly count
    element rows: ink ("[i]" and the point) in each of rows 2 .. count + 1
    of the value column's left half, none in the row after."""
    def has_ink(k):
        x, y = panel.property_row(k)
        region = frame[y - 8:y + 8, x - 80:x].astype(int).max(axis=2)
        return bool((region < DARK).any())
    return all(has_ink(2 + i) for i in range(count)) and not has_ink(2 + count)


def element_problems(session, panel, room, reference):
    gui_h, gui_w = session.frame.shape[:2]
    _, main, _, _ = main_layout(gui_w, gui_h)
    right = main[2][0] + main[2][1]
    session.keys("F1")
    session.changed("F1")
    show_property(session, panel, "insidepoints")
    release_keyboard(session, panel)
    problems = []
    if not element_rows(session.frame, panel, 0):
        problems.append("the map information's InsidePoints list does not start empty")
    # Row 1 is the list, its "[+]" at the row's right end; an element row
    # ends in "+" and "-", 20 pixels each.
    steps = [("[+] of the list", (right - 12, panel.property_row(1)[1]), 1),
             ("+ of element 0", (right - 32, panel.property_row(2)[1]), 2),
             ("- of element 0", (right - 12, panel.property_row(2)[1]), 1)]
    for what, place, count in steps:
        session.click(*place)
        frame = session.changed(what)
        if not element_rows(frame, panel, count):
            problems.append("after %s the Properties page does not show %d element rows" % (what, count))
        saved_bytes(session, room, what)
        saved = inside_points(room)
        print("after %s: %d points shown and saved" % (what, saved))
        if saved != count:
            problems.append("after %s the saved InsidePoints list holds %d points, not %d" % (what, saved, count))
    # Each Undo takes back one step (the first also deselects, which empties
    # the Properties page; the later ones show nowhere but in the file).
    for k, (what, _, _) in enumerate(reversed(steps)):
        session.click(*UNDO)
        undone = saved_bytes(session, room, "undoing %s" % what)
        want = steps[-2 - k][2] if k + 1 < len(steps) else 0
        saved = inside_points(room)
        print("after undoing %s: %d points saved" % (what, saved))
        if saved != want:
            problems.append("after undoing %s the saved list holds %d points, not %d" % (what, saved, want))
    if undone != reference:
        problems.append("undoing the three list edits did not give back the map as it was before them")
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_properties_")
    try:
        room = session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        reference = saved_bytes(session, room, "opening")
        names = sorted(map_actor_names(room))
        gui_h, gui_w = session.frame.shape[:2]
        panel = SidePanelLayout(gui_w, gui_h)
        problems = caption_problems(session, panel, TextModel())
        problems += name_problems(session, panel, room, reference, names)
        problems += element_problems(session, panel, room, reference)
        problems += session.quit_problems()
        if problems:
            raise SystemExit("\n".join(problems))
        print("the status line names the selection; taken and empty names refused, a free one taken; "
              "list elements added, inserted and removed, each undone")
    finally:
        session.close()


if __name__ == "__main__":
    main()
