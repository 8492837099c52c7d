#!/usr/bin/env python3
"""Zembra2 on a virtual X server placing lights from the 2D views, showing
them in all four views and picking them by a click.

In the first (empty) map, Ctrl + right click in the Top view opens the actor
class menu and its first entry ("Light") places light A; the same in the
Side view places light B. A model of the views says where each must land:
the clicked pixel turned into world units (centre at the origin, 1/32 world
units a pixel), the view's depth taken from the selection's centre (light A,
selected as it is placed, for light B) or with nothing selected from the
map's cursor point (the origin in a new map), snapped to the grid of 0.5.
The log must name each placement with that point.

Each light is drawn as the skin's "Light" icon (data/gui/Skin.default), a
camera-facing square of half a world unit: in the 2D views 16 pixels wide
around the light's pixel, in the perspective view (camera at the origin,
looking along +x, vertical half-angle with tangent 0.75) around its
projection, s x f / depth pixels wide. Checked against that model in every
view where the light is in sight: the pixels that changed (against the
frame before) inside and around the square must be the icon's opaque disc
(IoU of the masks), and their median colour the icon's fill as the views
show it: the texel times the tint (white, or 0x80ff80 when selected, turned
linear) shown through the linear-to-sRGB conversion of the frame buffer.

Then a click on light A's icon in the Top view selects A alone, and a click
on light B's icon in the Front view selects B alone: the tints follow in
all four views.

A second run starts with the sample map as the new-map template (as `make
run` does): the side panel's "Entities" page must list the map's actors at
once, one row per actor name read from the map file, each row as wide as
that name set in the list's font.

Usage: zembra2_actors.py ZEMBRA2 DATA
"""
import os
import re
import sys

import numpy
from PIL import Image

from zembra2_assets import EntitiesPageLayout, list_rows, map_actor_names
from zembra2_session import LABEL_FONT, Session, font_glyphs, ink_width, view_rects, xdotool

ZOOM = 1.0 / 32.0
GRID = 0.5
# Half the side of an icon square in world units: a quarter of the icon
# scale 1 that lights keep.
ICON_HALF = 0.25
# (h, v, depth) world axes of the 2D views.
AXES = {"top": (0, 1, 2), "side": (0, 2, 1), "front": (1, 2, 0)}
WHITE, SELECTED = (255, 255, 255), (0x80, 0xff, 0x80)


def srgb_to_linear(c):
    c = numpy.asarray(c, dtype=numpy.float64)
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(c):
    c = numpy.clip(numpy.asarray(c, dtype=numpy.float64), 0.0, 1.0)
    return numpy.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)


def icon_image(data):
    path = os.path.join(data, "gui", "Skin.default", "Images", "actor_light.png")
    return numpy.asarray(Image.open(path).convert("RGBA")).astype(numpy.float64)


def shown_fill(icon, tint):
    """The median colour of the icon's opaque texels as a view shows them:
    the texel bytes taken as linear values, times the tint made linear,
    converted to sRGB."""
    opaque = icon[..., 3] > 127
    linear = icon[..., :3][opaque] / 255.0 * srgb_to_linear(numpy.array(tint) / 255.0)
    return numpy.median(numpy.rint(linear_to_srgb(linear) * 255.0), axis=0)


def snap(c):
    return float(numpy.floor(c / GRID + 0.5) * GRID)


def mouse_to_world(view, kind, mx, my, selected=None):
    """The snapped world point under a view-local pixel of a 2D view; the
    depth is the selected point's, or with nothing selected the cursor
    point's (0 in a new map)."""
    _, _, w, h = view
    hx, vx, d = AXES[kind]
    p = [0.0, 0.0, 0.0]
    if selected is not None:
        p[d] = snap(selected[d])
    p[hx] = snap((mx - w * 0.5) * ZOOM)
    p[vx] = snap((h * 0.5 - my) * ZOOM)
    return tuple(p)


def square_2d(view, kind, p):
    """(centre x, centre y, half side) in window pixels."""
    vx, vy, w, h = view
    hx, vxis, _ = AXES[kind]
    return vx + p[hx] / ZOOM + w // 2, vy - p[vxis] / ZOOM + h // 2, ICON_HALF / ZOOM


def square_3d(view, p):
    vx, vy, w, h = view
    depth = p[0]
    if depth <= 0.5:
        return None
    f = (h / 2.0) / 0.75
    return vx + w / 2.0 - p[1] / depth * f, vy + h / 2.0 - p[2] / depth * f, ICON_HALF * f / depth


def model_mask(icon, square, shape):
    """The icon's opaque texels stretched over the square, in window
    pixels (sampled at pixel centres)."""
    cx, cy, half = square
    mask = numpy.zeros(shape[:2], dtype=bool)
    x0, x1 = int(numpy.floor(cx - half)), int(numpy.ceil(cx + half))
    y0, y1 = int(numpy.floor(cy - half)), int(numpy.ceil(cy + half))
    size = icon.shape[0]
    for y in range(max(y0, 0), min(y1, shape[0])):
        for x in range(max(x0, 0), min(x1, shape[1])):
            u = (x + 0.5 - (cx - half)) / (2 * half)
            v = (y + 0.5 - (cy - half)) / (2 * half)
            if 0 <= u < 1 and 0 <= v < 1:
                mask[y, x] = icon[int(v * size), int(u * size), 3] > 127
    return mask


def icon_problems(what, before, after, icon, square, tint):
    cx, cy, half = square
    box = numpy.zeros(after.shape[:2], dtype=bool)
    pad = 3
    box[max(int(cy - half) - pad, 0):int(cy + half) + pad + 1, max(int(cx - half) - pad, 0):int(cx + half) + pad + 1] = True
    changed = (before != after).any(axis=2) & box
    model = model_mask(icon, square, after.shape)
    union = (changed | model).sum()
    iou = (changed & model).sum() / union if union else 0.0
    problems = []
    if iou < 0.7:
        problems.append("%s: the drawn icon covers %d pixels around (%.0f, %.0f), the model's disc %d (IoU %.2f)"
                        % (what, changed.sum(), cx, cy, model.sum(), iou))
        return problems
    # The median of the pixels the model and the frame agree on, away from
    # the disc's rim.
    core = model & changed
    core[1:-1, 1:-1] &= core[:-2, 1:-1] & core[2:, 1:-1] & core[1:-1, :-2] & core[1:-1, 2:]
    drawn = numpy.median(after[core], axis=0)
    expected = shown_fill(icon, tint)
    print("%s: IoU %.2f, median %s, model %s" % (what, iou, drawn, expected))
    if numpy.abs(drawn - expected).max() > 12:
        problems.append("%s: the icon's median colour is %s, the model's %s" % (what, drawn, expected))
    return problems


def context_place(session, x, y):
    """Ctrl + right click at window (x, y), then the menu's first entry."""
    xdotool("mousemove", "--window", session.window, x, y)
    xdotool("keydown", "ctrl")
    xdotool("click", "3")
    xdotool("keyup", "ctrl")
    session.changed("the actor menu")
    session.choose(1, "placing a light")


def views_problems(session, before, icon, lights, tints, rects):
    problems = []
    for name, p in lights.items():
        for kind in ("top", "side", "front"):
            problems += icon_problems("%s in the %s view" % (name, kind.capitalize()), before, session.frame, icon,
                                      square_2d(rects[kind], kind, p), tints[name])
        square = square_3d(rects["3d"], p)
        if square:
            problems += icon_problems("%s in the perspective view" % name, before, session.frame, icon, square,
                                      tints[name])
    return problems


def startup_entities_problems(program, data):
    """The Entities page of the map opened at start-up, before any edit."""
    names = map_actor_names(os.path.join(data, "maps", "sample.xmap"))
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    widths = [ink_width(glyphs, n) for n in names]
    session = Session(program, data, "zembra2_actors_startup_",
                      global_cfg='ed_new_map_template = "maps/sample.xmap"\n')
    try:
        session.start()
        gui_h, gui_w = session.frame.shape[:2]
        page = EntitiesPageLayout(gui_w, gui_h)
        session.click(*page.tab)
        session.changed("the Entities page")
        rows = list_rows(session.frame, page.list)
    finally:
        session.close()
    print("start-up Entities page: rows %s px wide; the map's actors %s, %s px"
          % (rows, names, ["%.1f" % w for w in widths]))
    if len(rows) != len(names) or any(abs(r - w) > 2 for r, w in zip(rows, widths)):
        return ["the Entities page of the start-up map has rows %s px wide; its actors %s are %s px"
                % (rows, names, ["%.1f" % w for w in widths])]
    return []


def main():
    program, data = sys.argv[1:3]
    problems = startup_entities_problems(program, data)
    session = Session(program, data, "zembra2_actors_")
    icon = icon_image(data)
    try:
        session.start()
        empty = session.frame
        gui_h, gui_w = empty.shape[:2]
        rects = view_rects(gui_w, gui_h)

        # Light A from the Top view, light B from the Side view.
        clicks = {"A": ("top", (64, -32)), "B": ("side", (128, -64))}
        lights = {}
        for name, (kind, (dx, dy)) in clicks.items():
            vx, vy, w, h = rects[kind]
            mx, my = w // 2 + dx, h // 2 + dy
            # The light placed last is the one selected.
            lights[name] = mouse_to_world(rects[kind], kind, mx, my, lights.get("A") if name == "B" else None)
            context_place(session, vx + mx, vy + my)
        print("lights placed at %s" % lights)
        placed = re.findall(r"placed Engine::Light at (\S+) (\S+) (\S+)", session.log())
        got = [tuple(float(v) for v in p) for p in placed]
        if got != [lights["A"], lights["B"]]:
            problems.append("the log names the placements %s, the model %s" % (got, [lights["A"], lights["B"]]))

        # A click on A's icon in the Top view, then on B's in the Front view.
        steps = (("A", "top"), ("B", "front"))
        for chosen, kind in steps:
            cx, cy, _ = square_2d(rects[kind], kind, lights[chosen])
            session.click(int(round(cx)), int(round(cy)))
            session.changed("clicking light %s in the %s view" % (chosen, kind))
            tints = {name: SELECTED if name == chosen else WHITE for name in lights}
            found = views_problems(session, empty, icon, lights, tints, rects)
            problems += ["after clicking %s: %s" % (chosen, p) for p in found]
        problems += session.log_problems(["failed to spawn"])
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("both lights drawn where the model puts them in all four views; each click selected its light alone")


if __name__ == "__main__":
    main()
