#!/usr/bin/env python3
"""Zembra2's Polygon flags window, the UI Scale menu's check mark and the
class tree on a virtual X server, at 100 % and 150 %, against a model of
where their widgets and text must stand.

Widget rectangles come from the box layouts' rules (`line` of
zembra2_session) with the weights the windows are built from; text extents
come from a Pillow model of the GUI font made from DejaVu Sans's TrueType
file (zembra2_text's `LabelFont`: the font's box 16 pixels high, advances
rounded to whole pixels, letter spacing 1). At 150 % the GUI picture is
stretched on its way to the window, so every model position is scaled.

Polygon flags ("P"): the window at a quarter of the GUI, 874 x 502, a
title of 24 above its fields page (a column, spacing and margin 4, of nine
rows of 24, the flag columns and a spacer of 24). In the ninth row the
three combo labels take their text's width, so each label's ink must lie
whole inside its rectangle, left of its combo. The flag columns (a row,
spacing 4, margin 16, of columns weighted 0.5, 1, 1, 0.5; rows of 22 with
gaps of 2) must show every row: each check box's square is drawn at its
row's place as in the column's first row (a row cut at the window's edge
shows less of it), and each check box's text and each combo label ends
inside its column.

UI Scale: the checked scale's row shows the check mark on the pushed
frame; the mark's ink (9 of the 12 rows of its skin picture) must be whole
and have a row of the frame's fill between it and the frame's border above
and below.

Classes: each name of the class tree's first rows must show its whole ink,
as wide as the model's ink of that name.

Properties: the map information's long property names (F1, the page
filtered to one name at a time) must show their whole ink left of the
value's edit field, as wide as the model's ink of the name.

Toolbar: with a map of a long file name open, the map's name at the row's
end must show its whole ink inside the window, left of the row's last 16
pixels, as wide as the model's ink of the name. The brush-class box must
show the class name whole: its ink ends inside the field's white and is at
least as wide as the ink of a model of the edit fields' font made from
DejaVu Sans Mono's file at its own advances (letter spacing 0); the fields
lay that font's glyphs in cells no narrower than an advance, so a whole
name is wider, a cut one narrower.

Entities: each of the page's four buttons must show its caption's whole
ink inside the button, as wide as the model's ink of the caption.

Usage: zembra2_layout.py ZEMBRA2 DATA
"""
import sys

import numpy

from zembra2_session import DIALOG_TITLE, Session, gui_round, line, main_layout
from zembra2_text import DEJAVU, LabelFont

DEJAVU_MONO = DEJAVU.replace("DejaVuSans.ttf", "DejaVuSansMono.ttf")

POLY_W, POLY_H = 874, 502
# The combo labels of the ninth row and their combos' weights; then the
# three preset buttons and a spacer.
ROW9_LABELS = ["LMap quality:", "Patch subdiv:", "Oversample:"]
FLAG_COLUMNS = [
    ["UV matrix", "Structural", "Sky portal", "Both sided", "No collision", "Invisible", "No shadow", "Portal"],
    ["Hint", "Don't fix T-Junctions", "Patch not curved", "Group is render batch", "Usable", "No raycast",
     "Ladder", "=Max smoothing angle"],
    ["Navmesh skip", "Navmesh non-walkable", "Navmesh force walkable", "No decals", "No vis raycast",
     "=Zoneportal damping", "=Lightmap split group", "=Smoothing group"],
    ["No lightmap", "No render", "Don't optimize patch", "Planar (mirrors, ...)", "Allow light raycast",
     "No light raycast", "Autovis seed", "No camera trace"],
]
# The first rows of the class tree: the engine's classes in registry order.
CLASS_ROWS = ["Core::Object", "Core::Package", "Engine::Actor", "Engine::Backdrop", "Engine::Light",
              "Engine::PhysActor", "Engine::ZoneInfo", "Engine::Brush", "Engine::Mover", "Engine::NavAgent",
              "Engine::PlayerStart", "Engine::PathNode", "Engine::Model", "Engine::ParticleEffect",
              "Engine::DynamicLight"]
CHECK_MARK_ROWS = 9
SLACK = 1.5


class TextModel:
    """A GUI font made from a TrueType file, with the skin's letter spacing
    (1 for labels, 0 for edit fields)."""

    def __init__(self, path=DEJAVU, spacing=1):
        self.font = LabelFont(path)
        self.spacing = spacing
        self.ink_cache = {}

    def width(self, text):
        """The pen's travel over text: what a label asks for as its width."""
        f = self.font
        return sum(gui_round(f.glyph(ch)[0] * f.xscale) + self.spacing for ch in text) - self.spacing

    def ink(self, text):
        """(left, right) of text's ink, GUI pixels from the pen's start."""
        if text not in self.ink_cache:
            f = self.font
            pen, left, right = 0.0, None, None
            for ch in text:
                box = f.font.getbbox(ch, anchor="ls")
                if box[2] > box[0]:
                    a, b = pen + box[0] * f.xscale, pen + box[2] * f.xscale
                    left = a if left is None else left
                    right = b
                pen += gui_round(f.glyph(ch)[0] * f.xscale) + self.spacing
            self.ink_cache[text] = (left, right)
        return self.ink_cache[text]


def ink_mask(region, background, level=60):
    return numpy.abs(region.astype(float) - background).max(axis=2) > level


def columns_of(mask):
    xs = numpy.flatnonzero(mask.any(axis=0))
    return (int(xs[0]), int(xs[-1]) + 1) if len(xs) else None


# Polygon flags ---------------------------------------------------------------------------------

def poly_model(gui_w, gui_h, text):
    """GUI rectangles (x, y, w, h): the ninth row's labels, and per flag
    column its x span and the rows (y, h) with their texts."""
    x, y = gui_w // 4, gui_h // 4 + DIALOG_TITLE
    rows = line(POLY_H - DIALOG_TITLE, 4, 4, [-24] * 9 + [1, -24])
    row9_y, row9_h = y + rows[8][0], rows[8][1]
    weights = []
    for label in ROW9_LABELS:
        weights += [-text.width(label), 1.3]
    weights += [0.9, 0.9, 0.9, 0.25]
    row9 = line(POLY_W, 4, 4, weights)
    labels = [(label, (x + row9[2 * i][0], row9_y, row9[2 * i][1], row9_h)) for i, label in enumerate(ROW9_LABELS)]
    columns_y, columns_h = y + rows[9][0], rows[9][1]
    spans = line(POLY_W, 16, 4, [0.5, 1, 1, 0.5])
    columns = []
    for (cx, cw), texts in zip(spans, FLAG_COLUMNS):
        places = line(columns_h, 0, 2, [-22] * len(texts))
        columns.append(((x + cx, cw), [(t, columns_y + py, ph) for t, (py, ph) in zip(texts, places)]))
    return labels, columns, (x, y, POLY_W, POLY_H - DIALOG_TITLE)


def poly_problems(name, frame, scale, text):
    gui_h, gui_w = (round(v / scale) for v in frame.shape[:2])
    labels, columns, body = poly_model(gui_w, gui_h, text)
    bx, by, bw, bh = (int(round(v * scale)) for v in body)
    background = numpy.median(frame[by:by + bh, bx:bx + bw].reshape(-1, 3), axis=0)
    problems = []
    if (columns[0][1][-1][1] + 22) > body[1] + body[3]:
        problems.append("%s: the model's flag rows end below the window" % name)
    # The combo labels: whole ink, inside their rectangles.
    for label, (x, y, w, h) in labels:
        x0, x1 = int(round(x * scale)), int(round((x + w) * scale))
        # Up to the row's gaps of 4 on both sides: ink spilling out shows.
        reach = int(3 * scale)
        band = frame[int(round((y + 4) * scale)):int(round((y + h - 4) * scale)), x0 - reach:x1 + reach]
        found = columns_of(ink_mask(band, background, 40))
        left, right = text.ink(label)
        model_w = (right - left) * scale
        # Centred in the rectangle: the text's pen box is the rectangle.
        if not found:
            problems.append("%s: no ink for the label %r" % (name, label))
            continue
        a, b = found[0] + x0 - reach, found[1] + x0 - reach
        if a < x0 - SLACK * scale or b > x1 + SLACK * scale or abs((b - a) - model_w) > 2 * SLACK * scale:
            problems.append("%s: the label %r shows ink at window columns %d..%d, model %d..%d (%.1f wide)"
                            % (name, label, a, b, x0 + int(left * scale), x0 + int(right * scale), model_w))
    # The flag rows: the check box square as in the column's first row, and
    # the text's ink ending inside the column.
    for (cx, cw), rows in columns:
        c0, c1 = int(round(cx * scale)), int(round((cx + cw) * scale))
        first = None
        for label, ry, rh in rows:
            y0, y1 = int(round(ry * scale)), int(round((ry + rh) * scale))
            # Up to the gap of 4 before the next column.
            row = frame[y0:y1, c0:int(round((cx + cw + 3) * scale))]
            mask = ink_mask(row, background, 24)
            if label.startswith("="):
                found = columns_of(mask)
                if not found or found[0] > 2 * scale:
                    problems.append("%s: the row %r shows no label at its column's left" % (name, label[1:]))
                continue
            box = mask[:, :int(22 * scale)]
            if label == "Structural":
                pass  # disabled: drawn with the disabled box
            elif first is None:
                first = box
            elif box.shape != first.shape or (box != first).mean() > 0.03:
                problems.append("%s: the check box of %r is not drawn whole at window rows %d..%d"
                                % (name, label, y0, y1))
            found = columns_of(mask)
            if found and found[1] > c1 - c0 + SLACK * scale:
                problems.append("%s: the text of %r ends at window column %d, past its column's end %d"
                                % (name, label, c0 + found[1], c1))
    return problems


# UI Scale check mark ---------------------------------------------------------------------------

def edge_groups(rows):
    """Runs of consecutive row numbers."""
    groups = []
    for r in rows:
        if groups and r == groups[-1][-1] + 1:
            groups[-1].append(r)
        else:
            groups.append([r])
    return groups


def check_mark_problems(name, frame, scale):
    # The menu drops from its title at GUI x 104 or so; the toolbar's pushed
    # buttons to its left stay out of the region.
    region = frame[int(24 * scale):int(320 * scale), int(100 * scale):int(320 * scale)].astype(int)
    r, b = region[..., 0], region[..., 2]
    # The pushed frame's light blue fill (the menu is grey, the views darker).
    fill = (r > 170) & (b - r >= 20) & (b - r <= 50)
    groups = [g for g in edge_groups(numpy.flatnonzero(fill.sum(axis=1) >= 8 * scale)) if len(g) >= 8 * scale]
    if not groups:
        return ["%s: no pushed frame found in the UI Scale menu" % name]
    rows = groups[0]
    xs = numpy.flatnonzero(fill[rows[0]])
    x0, x1 = int(xs[0]) + int(3 * scale), int(xs[-1]) + 1 - int(3 * scale)
    reach = int(3 * scale)
    first = max(rows[0] - reach, 0)
    band = region[first:rows[-1] + 1 + reach, x0:x1]
    mark = (band.max(axis=2) < 80) & (numpy.abs(band[..., 2] - band[..., 0]) < 25)
    ys = numpy.flatnonzero(mark.any(axis=1))
    if len(ys) == 0:
        return ["%s: no check mark inside the pushed frame" % name]
    ink_top, ink_bottom = first + int(ys[0]), first + int(ys[-1])
    problems = []
    if abs((ink_bottom - ink_top + 1) - CHECK_MARK_ROWS * scale) > SLACK * scale:
        problems.append("%s: the check mark is %d rows high, model %.1f"
                        % (name, ink_bottom - ink_top + 1, CHECK_MARK_ROWS * scale))
    # A row of the frame's fill between the ink and the border, above and below.
    if ink_top <= rows[0] or ink_bottom >= rows[-1]:
        problems.append("%s: the check mark's ink (rows %d..%d) runs into the frame's border (fill rows %d..%d)"
                        % (name, ink_top, ink_bottom, rows[0], rows[-1]))
    return problems


# Class tree ------------------------------------------------------------------------------------

def side_tabs(gui_w, gui_h):
    """GUI centres of the first tab row's buttons (Properties, Classes,
    Entities) and the page area's rectangle."""
    rows, main, _, _ = main_layout(gui_w, gui_h)
    side_x, side_w = main[2]
    tabs = line(side_w, 1, 1, [1, 1, 1])
    y = rows[3][0] + rows[3][1] - 48 + 12
    centres = [(side_x + t[0] + t[1] // 2, y) for t in tabs]
    return centres, (side_x, rows[3][0], side_w, rows[3][1] - 48)


def class_tree_problems(name, frame, scale, text):
    gui_h, gui_w = (round(v / scale) for v in frame.shape[:2])
    _, (px, py, pw, ph) = side_tabs(gui_w, gui_h)
    x0, x1 = int(px * scale), int((px + pw) * scale)
    region = frame[int((py + 28) * scale):int((py + ph) * scale), x0:x1].astype(int)
    red = (region[..., 0] - region[..., 1] > 60) & (region[..., 0] > 120)
    lines = edge_groups(numpy.flatnonzero(red.any(axis=1)))
    problems = []
    if len(lines) < len(CLASS_ROWS):
        return ["%s: the class tree shows %d names, model at least %d" % (name, len(lines), len(CLASS_ROWS))]
    for label, rows in zip(CLASS_ROWS, lines):
        a, b = columns_of(red[rows[0]:rows[-1] + 1])
        left, right = text.ink(label)
        model_w = (right - left) * scale
        if abs((b - a) - model_w) > 2 * SLACK * scale or b >= x1 - x0 - 1:
            problems.append("%s: the class %r shows %d columns of ink (window %d..%d), model %.1f"
                            % (name, label, b - a, x0 + a, x0 + b, model_w))
    return problems


# Properties ------------------------------------------------------------------------------------

# Map information properties (F1) with long names and an edit field beside
# them.
PROPERTY_LABELS = ["MergeFinalCsgPolys", "SemisolidsBlockVis", "EditorDrawHullIndex", "VisLeafReduceFactor"]


def property_label_problems(session, name, scale, text):
    """F1, then the Properties page filtered to each long name: the last
    text line of the name column is the property's label (its section's
    title above it). Its black ink (the first run of ink columns, left of
    the white inside of the value's edit field) must be as wide as the
    model's ink of the name: a label cut by the field or the column's edge
    is narrower."""
    height, width = session.frame.shape[:2]
    tabs, (px, py, pw, ph) = side_tabs(gui_round(width / scale), gui_round(height / scale))
    session.click(int(tabs[0][0] * scale), int(tabs[0][1] * scale))
    session.settle()
    session.keys("F1")
    session.settle()
    problems = []
    x0, x1 = int(px * scale), int((px + pw) * scale)
    filter_at = (x0 + int(pw * scale * 0.6), int((py + 12) * scale))
    for label in PROPERTY_LABELS:
        session.click(*filter_at)
        session.settle()
        session.keys("ctrl+a")
        session.type(label)
        frame = session.changed("filtering the properties to %s" % label).astype(int)
        region = frame[int((py + 26) * scale):int((py + ph) * scale), x0:x1]
        dark = region.max(axis=2) < 160
        lines = edge_groups(numpy.flatnonzero(dark[:, :int(pw * scale * 0.5)].any(axis=1)))
        if not lines:
            problems.append("%s: the Properties page shows no label for %r" % (name, label))
            continue
        band = region[lines[-1][0]:lines[-1][-1] + 1]
        middle = band[len(band) // 2]
        # The field's inside: the first run of 8 white columns (the stretched
        # picture's sharpening lights single pixels beside letters).
        white = (middle >= 250).all(axis=1).astype(int)
        runs = numpy.flatnonzero(numpy.convolve(white, numpy.ones(8, int), "valid") == 8)
        field = int(runs[0]) if len(runs) else x1 - x0
        # The label is the first run of ink columns; the field's border
        # stands apart from it.
        xs = numpy.flatnonzero(dark[lines[-1][0]:lines[-1][-1] + 1, :max(field, 1)].any(axis=0))
        ink = None
        if len(xs):
            gaps = numpy.flatnonzero(numpy.diff(xs) > 8 * scale)
            ink = (int(xs[0]), int(xs[gaps[0]] if len(gaps) else xs[-1]) + 1)
        left, right = text.ink(label)
        model_w = (right - left) * scale
        seen = ink[1] - ink[0] if ink else 0
        print("%s: the label %r shows %d columns of ink before the field at %d, model %.1f"
              % (name, label, seen, x0 + field, model_w), flush=True)
        if abs(seen - model_w) > 2 * SLACK * scale:
            problems.append("%s: the property label %r shows %d columns of ink, its text is %.1f wide"
                            % (name, label, seen, model_w))
    return problems


# Toolbar and Entities page ---------------------------------------------------------------------

# Wider than what the toolbar leaves its map name at 150 % with every gap
# between its groups at full width.
LONG_MAP = "the_castle_courtyard.xmap"
BRUSH_CLASS = "Engine::Mover"
ENTITY_BUTTONS = ["Move up", "Move down", "Make first", "Make last"]
# The toolbar's last element, an empty spacer.
TOOLBAR_END = 16


def runs_of(columns, gap):
    """Runs of column numbers split where more than gap columns lie between
    neighbours."""
    if len(columns) == 0:
        return []
    cuts = numpy.flatnonzero(numpy.diff(columns) > gap) + 1
    return [(int(run[0]), int(run[-1]) + 1) for run in numpy.split(columns, cuts)]


def check_ink(problems, what, seen, model_w, scale):
    if abs(seen - model_w) > 2 * SLACK * scale:
        problems.append("%s shows %d columns of ink, its text is %.1f wide" % (what, seen, model_w))


def toolbar_problems(name, frame, scale, text, mono):
    """The map's name: the last run of black ink in the toolbar row (apart
    from the play buttons' icons by more than 4 pixels, its letters by
    less). The brush-class
    box: the widest run of columns holding the field's white; the dark ink
    inside it is the class name."""
    height, width = frame.shape[:2]
    band = frame[int(26 * scale):int(46 * scale)]
    problems = []
    black = (band.max(axis=2) < 60) & (numpy.ptp(band, axis=2) < 24)
    runs = runs_of(numpy.flatnonzero(black.any(axis=0)), 4 * scale)
    left, right = text.ink(LONG_MAP)
    model_w = (right - left) * scale
    end = (gui_round(width / scale) - TOOLBAR_END) * scale
    if not runs:
        problems.append("%s: the toolbar shows no map name" % name)
    else:
        a, b = runs[-1]
        print("%s: the map name shows ink at window columns %d..%d, model %.1f wide, row ends at %d"
              % (name, a, b, model_w, end), flush=True)
        check_ink(problems, "%s: the toolbar's map name %r" % (name, LONG_MAP), b - a, model_w, scale)
        if b > end + SLACK * scale:
            problems.append("%s: the toolbar's map name ends at window column %d, in the row's last %d pixels"
                            % (name, b, TOOLBAR_END))
    white = (band.min(axis=2) >= 245).any(axis=0)
    fields = runs_of(numpy.flatnonzero(white), 1)
    if not fields:
        return problems + ["%s: the toolbar shows no brush-class box" % name]
    a, b = max(fields, key=lambda r: r[1] - r[0])
    dark = band[:, a:b].max(axis=2) < 100
    found = columns_of(dark)
    left, right = mono.ink(BRUSH_CLASS)
    model_w = (right - left) * scale
    seen = found[1] - found[0] if found else 0
    print("%s: the class name shows %d columns of ink in the field at %d..%d, model at least %.1f"
          % (name, seen, a, b, model_w), flush=True)
    if seen < model_w - 2 * SLACK * scale or not found or found[1] > b - a - 2 * scale:
        problems.append("%s: the brush-class box shows %d columns of ink of %r in its field at window columns "
                        "%d..%d, its text is at least %.1f wide" % (name, seen, BRUSH_CLASS, a, b, model_w))
    return problems


def entity_button_problems(name, frame, scale, text):
    """The page's column: the filter row (24), the list, the button row (24;
    spacing and margin 1, four equal shares) and a spacer of 8. Inside each
    button, 2 pixels in from its frame, the caption's dark ink."""
    height, width = frame.shape[:2]
    _, (px, py, pw, ph) = side_tabs(gui_round(width / scale), gui_round(height / scale))
    y = py + ph - 8 - 24
    problems = []
    for caption, (bx, bw) in zip(ENTITY_BUTTONS, line(pw, 1, 1, [1, 1, 1, 1])):
        x0, x1 = int(round((px + bx + 2) * scale)), int(round((px + bx + bw - 2) * scale))
        region = frame[int(round((y + 3) * scale)):int(round((y + 21) * scale)), x0:x1]
        found = columns_of(region.max(axis=2) < 100)
        left, right = text.ink(caption)
        model_w = (right - left) * scale
        seen = found[1] - found[0] if found else 0
        print("%s: the button %r shows %d columns of ink inside window columns %d..%d, model %.1f"
              % (name, caption, seen, x0, x1, model_w), flush=True)
        check_ink(problems, "%s: the Entities button %r" % (name, caption), seen, model_w, scale)
    return problems


def run(program, data, percent, text, mono):
    session = Session(program, data, "zembra2_layout_", global_cfg="resolution_scale_percent = %d\n" % percent)
    session.list_recent_map(data, LONG_MAP)
    scale = percent / 100.0
    name = "%d%%" % percent
    try:
        session.start()
        problems = []
        session.keys("p")
        problems += poly_problems(name, session.changed("P showing Polygon flags"), scale, text)
        session.keys("p")
        session.changed("P hiding Polygon flags")
        session.click(int(122 * scale), int(10 * scale))
        problems += check_mark_problems(name, session.changed("opening UI Scale"), scale)
        session.keys("Escape")
        session.changed("Escape on the open menu")
        height, width = session.frame.shape[:2]
        tabs, _ = side_tabs(gui_round(width / scale), gui_round(height / scale))
        session.click(int(tabs[1][0] * scale), int(tabs[1][1] * scale))
        problems += class_tree_problems(name, session.changed("the Classes page"), scale, text)
        problems += property_label_problems(session, name, scale, text)
        problems += toolbar_problems(name, session.open_recent_map(), scale, text, mono)
        tabs, _ = side_tabs(gui_round(width / scale), gui_round(height / scale))
        session.click(int(tabs[2][0] * scale), int(tabs[2][1] * scale))
        problems += entity_button_problems(name, session.changed("the Entities page"), scale, text)
        print("scale %d%%: %s" % (percent, "; ".join(problems) or "as modelled"), flush=True)
        problems += session.quit_problems()
        return problems
    finally:
        session.close()


def main():
    program, data = sys.argv[1:3]
    text = TextModel()
    mono = TextModel(DEJAVU_MONO, 0)
    problems = []
    for percent in (100, 150):
        problems += run(program, data, percent, text, mono)
    if problems:
        raise SystemExit("\n".join(problems))
    print("ok")


if __name__ == "__main__":
    main()
