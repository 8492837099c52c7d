#!/usr/bin/env python3
"""Zembra2 on a virtual X server moving a selection with a drag in the Top view.

A box written here is imported with Ctrl+I into the first map (grid 0.5),
everything selected with A, and the selection dragged with the left button
in the Top view. A numpy model of the gesture predicts the
move: the view's rectangle from the main window's layout, its default
camera (centre at the origin, 1/32 world units per pixel), the press and
the release turned into world points and snapped to the grid; the box moves
by the difference of the two snapped points.

Checked against the model: the Top view read back must show the moved box's
outline in the selection's green where the model puts it, and none where it
was; the map saved as .obj (Python reads its vertices) must hold the box's
corners moved by the model's delta; after Ctrl+Z, saved again, the corners
where they began (the drag is one undo step).

Usage: zembra2_drag.py ZEMBRA2 DATA
"""
import os
import sys

import numpy

from zembra2_session import OptionsDialogLayout, Session, dialog_file, open_dialog, view_rects

ZOOM = numpy.float32(1.0 / 32.0)
# A new map's grid.
GRID = 0.5
# The box in map coordinates (x, y, z); the OBJ file has y up, and the
# import turns its (x, y, z) into the map's (x, z, y).
BOX_MIN, BOX_MAX = (1.0, 1.0, 0.0), (3.0, 3.0, 2.0)


def box_obj():
    (x0, y0, z0), (x1, y1, z1) = BOX_MIN, BOX_MAX
    corners = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    # OBJ lines: x, up (the map's z), then the map's y.
    lines = ["v %g %g %g" % (x, z, y) for x, y, z in corners]
    index = {c: i + 1 for i, c in enumerate(corners)}
    faces = [[(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)],
             [(x0, y0, z1), (x0, y1, z1), (x1, y1, z1), (x1, y0, z1)],
             [(x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1)],
             [(x1, y0, z0), (x1, y0, z1), (x1, y1, z1), (x1, y1, z0)],
             [(x0, y0, z0), (x0, y0, z1), (x1, y0, z1), (x1, y0, z0)],
             [(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)]]
    lines += ["f " + " ".join(str(index[c]) for c in face) for face in faces]
    return "\n".join(lines) + "\n", corners


def mouse_to_world(view, mx, my):
    """The Top view's (x, y) under a pixel of the view, in float32 as the
    view computes it."""
    _, _, w, h = view
    f = numpy.float32
    return ((f(mx) - f(w) * f(0.5)) * ZOOM, (f(h) * f(0.5) - f(my)) * ZOOM)


def snap(c):
    return float(numpy.floor(c / GRID + 0.5) * GRID)


def world_to_window(view, x, y):
    vx, vy, w, h = view
    return int(round(vx + x / ZOOM + w // 2)), int(round(vy - y / ZOOM + h // 2))


def outline_green(frame, view, delta):
    """The share of the box's outline in the Top view, moved by delta, that
    shows the selection's green (within a pixel)."""
    (x0, y0, _), (x1, y1, _) = BOX_MIN, BOX_MAX
    a = world_to_window(view, x0 + delta[0], y0 + delta[1])
    b = world_to_window(view, x1 + delta[0], y1 + delta[1])
    r, g, bl = frame[..., 0], frame[..., 1], frame[..., 2]
    green = (g > r + 60) & (g > bl + 60)
    samples = []
    for t in numpy.linspace(0.1, 0.9, 17):
        x = int(round(a[0] + (b[0] - a[0]) * t))
        y = int(round(a[1] + (b[1] - a[1]) * t))
        for px, py in ((x, a[1]), (x, b[1]), (a[0], y), (b[0], y)):
            samples.append(green[py - 1:py + 2, px - 1:px + 2].any())
    return float(numpy.mean(samples))


def read_vertices(path):
    return sorted(tuple(round(float(w), 4) for w in line.split()[1:4])
                  for line in open(path) if line.startswith("v "))


def exported(corners, delta):
    """The OBJ export's vertices of the box moved by delta: the map's
    (x, y, z) written as (x, z, -y)."""
    return sorted((round(x + delta[0], 4), round(z, 4), round(-(y + delta[1]), 4)) for x, y, z in corners)


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_drag_")
    problems = []
    try:
        work = os.path.join(session.game, "work")
        os.mkdir(work)
        text, corners = box_obj()
        with open(os.path.join(work, "box.obj"), "w") as out:
            out.write(text)
        session.start()
        gui_h, gui_w = session.frame.shape[:2]
        top = view_rects(gui_w, gui_h)["top"]

        session.keys("ctrl+i")
        session.changed("Ctrl+I")
        dialog_file(session, "work/box.obj", "Import obj")
        session.click(*OptionsDialogLayout(gui_w, gui_h).ok)
        session.changed("the box imported")
        # A over the Top view selects everything.
        session.move(top[0] + top[2] - 20, top[1] + top[3] - 20)
        session.keys("a")
        session.settle()

        # The gesture, in pixels of the view: pressed inside the box, moved
        # off the grid's points so that snapping matters.
        press = (top[2] // 2 + 67, top[3] // 2 - 70)
        release = (press[0] + 50, press[1] + 37)
        p0, p1 = mouse_to_world(top, *press), mouse_to_world(top, *release)
        delta = (snap(p1[0]) - snap(p0[0]), snap(p1[1]) - snap(p0[1]))
        print("press %s -> world %s, release %s -> world %s, snapped delta %s" % (press, p0, release, p1, delta))
        if delta[0] == 0 or delta[1] == 0:
            raise SystemExit("the gesture must move the box on both axes")
        before = outline_green(session.frame, top, (0, 0))
        middle = ((press[0] + release[0]) // 2, (press[1] + release[1]) // 2)
        session.drag((top[0] + press[0], top[1] + press[1]),
                     [(top[0] + middle[0], top[1] + middle[1]), (top[0] + release[0], top[1] + release[1])])
        session.changed("the drag")
        moved_here = outline_green(session.frame, top, delta)
        left_there = outline_green(session.frame, top, (0, 0))
        print("selection outline: before %.2f; after, at the model's place %.2f, at the old place %.2f"
              % (before, moved_here, left_there))
        if before < 0.9 or moved_here < 0.9 or left_there > 0.2:
            problems.append("the Top view does not show the selected box where the model puts it")

        # File: New file, New map, Open map, Save map, Save map as.
        problems += open_dialog(session, ["Down"] * 5, "work/moved.obj", "Save map as moved.obj")
        got = read_vertices(os.path.join(work, "moved.obj"))
        if got != exported(corners, delta):
            problems.append("moved.obj holds %s, the model %s" % (got, exported(corners, delta)))
        session.keys("ctrl+z")
        session.changed("Ctrl+Z")
        problems += open_dialog(session, ["Down"] * 5, "work/undone.obj", "Save map as undone.obj")
        got = read_vertices(os.path.join(work, "undone.obj"))
        if got != exported(corners, (0, 0)):
            problems.append("after Ctrl+Z undone.obj holds %s, the box began at %s" % (got, exported(corners, (0, 0))))
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the drag moved the box by the model's snapped delta %s; Ctrl+Z put it back" % (delta,))


if __name__ == "__main__":
    main()
