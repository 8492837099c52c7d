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

Then the clip tool: an undo deselects everything, so "F" and A select the
box again, "L" takes the clipper and two clicks in the Top view on x = 2
below and above the box place its points (the frame shows the first point's
white square, then the black line between them). Shift+Enter splits the
selected faces along that plane, keeping both halves; after Ctrl+Z, the
same selection and clicks, Enter cuts away what lies in front of the plane
and closes the box with a cap. A Python model clips the box's faces with
the plane the clicks define; the faces of the map saved as .obj must be
the model's, each facing out of its solid.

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


def box_obj(lo=BOX_MIN, hi=BOX_MAX, inward=False, uv=None):
    """An OBJ of the box's six faces, facing out (or in), every corner with
    the one texture coordinate uv when one is given; and its corners."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    corners = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    # OBJ lines: x, up (the map's z), then the map's y.
    lines = ["v %g %g %g" % (x, z, y) for x, y, z in corners]
    if uv:
        lines.append("vt %g %g" % uv)
    index = {c: i + 1 for i, c in enumerate(corners)}
    faces = [[(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)],
             [(x0, y0, z1), (x0, y1, z1), (x1, y1, z1), (x1, y0, z1)],
             [(x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1)],
             [(x1, y0, z0), (x1, y0, z1), (x1, y1, z1), (x1, y1, z0)],
             [(x0, y0, z0), (x0, y0, z1), (x1, y0, z1), (x1, y0, z0)],
             [(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)]]
    reference = "%d/1" if uv else "%d"
    lines += ["f " + " ".join(reference % index[c] for c in (reversed(face) if inward else face)) for face in faces]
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


# The clipper's two clicks in the Top view, on x = 2 below and above the box.
CLIP_CLICKS = ((2.0, BOX_MIN[1] - 2.0), (2.0, BOX_MAX[1] + 2.0))


def clip_plane():
    """The clipper's plane (n, d) from the two clicks: the second click puts
    the third point one grid step above the second, so the plane stands
    upright in the Top view; n = (p2 - p0) x (p1 - p0), unit length, and
    d = -n.p0. A point x lies in front when n.x + d > 0."""
    p0 = numpy.array([CLIP_CLICKS[0][0], CLIP_CLICKS[0][1], 0.0])
    p1 = numpy.array([CLIP_CLICKS[1][0], CLIP_CLICKS[1][1], 0.0])
    p2 = p1 + numpy.array([0.0, 0.0, GRID])
    n = numpy.cross(p2 - p0, p1 - p0)
    n /= numpy.linalg.norm(n)
    return n, -float(n @ p0)


def box_faces(lo=BOX_MIN, hi=BOX_MAX):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    return [[(x, y, z0) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))],
            [(x, y, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))],
            [(x0, y, z) for y, z in ((y0, z0), (y1, z0), (y1, z1), (y0, z1))],
            [(x1, y, z) for y, z in ((y0, z0), (y1, z0), (y1, z1), (y0, z1))],
            [(x, y0, z) for x, z in ((x0, z0), (x1, z0), (x1, z1), (x0, z1))],
            [(x, y1, z) for x, z in ((x0, z0), (x1, z0), (x1, z1), (x0, z1))]]


def cut(face, n, d, keep_front):
    """The part of a convex face behind the plane (or in front of it)."""
    side = [(float(n @ numpy.array(p)) + d) * (1 if keep_front else -1) for p in face]
    out = []
    for i, p in enumerate(face):
        q, sp, sq = face[(i + 1) % len(face)], side[i], side[(i + 1) % len(face)]
        if sp >= 0:
            out.append(p)
        if (sp > 0 > sq) or (sp < 0 < sq):
            t = sp / (sp - sq)
            out.append(tuple(a + (b - a) * t for a, b in zip(p, q)))
    return out if len(out) >= 3 else []


def face_key(points):
    return frozenset(tuple(round(c, 4) for c in p) for p in points)


def split_model():
    """Shift+Enter: every face that crosses the plane becomes its two halves;
    the others stay."""
    n, d = clip_plane()
    faces = []
    for face in box_faces():
        sides = [float(n @ numpy.array(p)) + d for p in face]
        if min(sides) < 0 < max(sides):
            faces += [cut(face, n, d, False), cut(face, n, d, True)]
        else:
            faces.append(face)
    return faces


def clip_model():
    """Enter on the six selected faces (a closed mesh): what lies in front of
    the plane goes, and one cap in the plane closes the box's cross-section."""
    n, d = clip_plane()
    faces = [f for f in (cut(face, n, d, False) for face in box_faces()) if f]
    cap = {p for f in faces for p in f if abs(float(n @ numpy.array(p)) + d) < 1e-6}
    return faces + [sorted(cap)]


def read_faces(path):
    """The faces of a saved .obj in map coordinates (the export writes the
    map's (x, y, z) as (x, z, -y)), each as its vertex list in file order."""
    vertices, faces = [], []
    for line in open(path):
        words = line.split()
        if words and words[0] == "v":
            x, y, z = (float(w) for w in words[1:4])
            vertices.append((x, -z, y))
        elif words and words[0] == "f":
            faces.append([vertices[int(w.split("/")[0]) - 1] for w in words[1:]])
    return faces


def outward_problems(faces, what):
    """Each face's normal from its winding (Newell) must point away from the
    centre of the solid it bounds: the half of the box on its side of the
    plane, for a split."""
    n, d = clip_plane()
    problems = []
    halves = {}
    for face in faces:
        centre = numpy.mean(numpy.array(face), axis=0)
        halves.setdefault(float(n @ centre) + d > 0, []).extend(face)
    for face in faces:
        points = numpy.array(face)
        centre = points.mean(axis=0)
        solid = numpy.mean(numpy.array(halves[float(n @ centre) + d > 0]), axis=0)
        normal = sum(numpy.cross(points[i], points[(i + 1) % len(points)]) for i in range(len(points)))
        if float(normal @ (centre - solid)) <= 0:
            problems.append("%s: the face %s faces into its solid" % (what, face_key(face)))
    return problems


def faces_problems(path, model, what):
    got = read_faces(path)
    got_keys = sorted(sorted(face_key(f)) for f in got)
    want_keys = sorted(sorted(face_key(f)) for f in model)
    print("%s: %d faces saved, the model %d" % (what, len(got_keys), len(want_keys)))
    if got_keys != want_keys:
        return ["%s: the saved faces %s, the model's %s" % (what, got_keys, want_keys)]
    return outward_problems(got, what)


def clip_points_problems(frame, top, count):
    """The clipper's marks in the Top view read back: after the first click a
    white 5 x 5 square on the point; after the second, the black line from
    the first point to the second (within a pixel)."""
    (ax, ay), (bx, by) = (world_to_window(top, *c) for c in CLIP_CLICKS)
    if count == 1:
        square = frame[ay - 2:ay + 3, ax - 2:ax + 3, :3]
        if not (square == 255).all():
            return ["the first clip point shows no white square at (%d, %d)" % (ax, ay)]
        return []
    # A one-pixel line on a pixel edge may fall on either side of it.
    band = frame[by + 4:ay - 3, ax - 1:ax + 2, :3]
    if not (band == 0).all(axis=2).any(axis=1).all():
        return ["no black line joins the two clip points along x = %d" % ax]
    return []


def clip_across(session, top, key, what):
    """The box selected again, "L", the two clicks in the Top view, the
    key. An undo deselects everything and the clipper takes only a
    selection: "F" (edit faces, where A selects) and A come first."""
    problems = []
    session.move(top[0] + top[2] - 20, top[1] + top[3] - 20)
    session.keys("f", "a")
    session.changed("selecting the box")
    session.keys("l")
    session.settle()
    for count, (x, y) in enumerate(CLIP_CLICKS, 1):
        session.click(*world_to_window(top, x, y))
        session.changed("a clip point")
        problems += clip_points_problems(session.frame, top, count)
    session.keys(key)
    session.changed(what)
    return problems


def clip_problems(session, top, work):
    problems = clip_across(session, top, "shift+Return", "Shift+Enter")
    problems += open_dialog(session, ["Down"] * 5, "work/split.obj", "Save map as split.obj")
    problems += faces_problems(os.path.join(work, "split.obj"), split_model(), "Shift+Enter")
    session.keys("ctrl+z")
    session.changed("Ctrl+Z")
    problems += clip_across(session, top, "Return", "Enter")
    problems += open_dialog(session, ["Down"] * 5, "work/clipped.obj", "Save map as clipped.obj")
    problems += faces_problems(os.path.join(work, "clipped.obj"), clip_model(), "Enter")
    return problems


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
        problems += clip_problems(session, top, work)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the drag moved the box by the model's snapped delta %s; Ctrl+Z put it back; Shift+Enter split it, "
          "Enter clipped it" % (delta,))


if __name__ == "__main__":
    main()
