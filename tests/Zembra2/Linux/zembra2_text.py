#!/usr/bin/env python3
"""The labels of Zembra2 itself on a virtual X server, at 100 % and 150 %,
against a model of where each glyph of the GUI font must stand.

The model is made here from DejaVu Sans's TrueType file alone (Pillow's
FreeType), never from the program or its font file: the GUI font is 16
pixels for the font's whole box (the 'head' table's yMin .. yMax), its
widths scaled so the box is round(16 x box width / box height) pixels wide;
the pen moves by each glyph's advance rounded to whole pixels plus the
labels' letter spacing of 1, and each glyph's ink sits where the outline
puts it relative to the pen. Read back from the window, every run of
columns holding ink is one glyph or a few touching ones; the mass-weighted
centre of its ink must lie where the model puts the centre of those
glyphs' ink, measured from the first glyph, so uneven gaps between letters
show as centres out of place. At 150 % the GUI picture is stretched on its
way to the window: the model's positions are scaled with it.

In the Top view the grid lines must not cross the view's label: along the
label's top row (above every letter's ink), each column where a vertical
grid line runs just below the label shows the view's background.

The File menu, opened with a click on its title, must show its separators:
the editor's menu table puts five "-" entries in it, each a line across the
menu's rows in the separator colour (grey 0x808080 at a quarter over the
menu's fill), so the model counts five lines, each of one colour across the
menu's width and darker than the fill.

Usage: zembra2_text.py ZEMBRA2 DATA
"""
import os
import struct
import sys

import numpy
from PIL import Image, ImageDraw, ImageFont

from zembra2_session import LABEL_SPACING, Session, gui_round, view_rects

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_HEIGHT = 16
# How far (GUI pixels) a run's ink centre may lie from the model's; glyphs
# drawn a pixel off, which shows as an uneven gap, are far outside it.
SLACK = 0.35


def head_box(path):
    data = open(path, "rb").read()
    count = struct.unpack_from(">H", data, 4)[0]
    for i in range(count):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag == b"head":
            units = struct.unpack_from(">H", data, offset + 18)[0]
            return (units,) + struct.unpack_from(">hhhh", data, offset + 36)
    raise SystemExit("no head table in " + path)


class LabelFont:
    def __init__(self, path):
        units, x_min, y_min, x_max, y_max = head_box(path)
        width, height = x_max - x_min + 1, y_max - y_min + 1
        self.xscale = round(FONT_HEIGHT * width / height) / width
        # At one pixel per font unit, Pillow's advances and outlines are exact.
        self.font = ImageFont.truetype(path, size=units)
        self.cache = {}

    def glyph(self, ch):
        """(advance, ink mass, ink centre x) in font units from the pen."""
        if ch not in self.cache:
            advance = self.font.getlength(ch)
            box = self.font.getbbox(ch, anchor="ls")
            mass, centre = 0.0, 0.0
            if box[2] > box[0]:
                image = Image.new("L", (box[2] - box[0] + 4, box[3] - box[1] + 4), 0)
                ImageDraw.Draw(image).text((2 - box[0], 2 - box[1]), ch, fill=255, font=self.font, anchor="ls")
                column = numpy.asarray(image, dtype=float).sum(axis=0)
                mass = column.sum()
                if mass > 0:
                    centre = (column * (numpy.arange(len(column)) + 0.5)).sum() / mass + box[0] - 2
            self.cache[ch] = (advance, mass, centre)
        return self.cache[ch]

    def layout(self, text):
        """Per glyph with ink: (character, ink centre x, mass), GUI pixels
        from the pen's start."""
        pen, out = 0.0, []
        for ch in text:
            advance, mass, centre = self.glyph(ch)
            if mass > 0:
                out.append((ch, pen + centre * self.xscale, mass))
            pen += gui_round(advance * self.xscale) + LABEL_SPACING
        return out


def ink_runs(coverage):
    """(first column, last column, ink centre) of each run of inked columns."""
    column = coverage.sum(axis=0)
    ink = numpy.concatenate(([False], column > 0.05, [False]))
    edges = numpy.flatnonzero(ink[1:] != ink[:-1])
    runs = []
    for a, b in zip(edges[::2], edges[1::2]):
        c = column[a:b]
        runs.append((int(a), int(b) - 1, float((c * (numpy.arange(a, b) + 0.5)).sum() / c.sum())))
    return runs


def label_problems(name, frame, box, text, font, scale):
    """The text must start at the left of box (x, y, w, h; window pixels),
    on the view's background, and its glyphs stand as modelled."""
    x, y, w, h = box
    region = frame[y:y + h, x:x + w].astype(float)
    background = numpy.median(region.reshape(-1, 3), axis=0)
    coverage = numpy.clip(numpy.abs(region - background).max(axis=2) / numpy.abs(255 - background).max(), 0, 1)
    runs = ink_runs(coverage)
    glyphs = [(ch, gx * scale, m) for ch, gx, m in font.layout(text)]
    if not runs:
        return ["%s: no text found" % name]
    # The word ends at the first gap as wide as a space; the model is placed
    # on the ink's centre of mass, so no single glyph anchors it.
    word = runs[:1]
    for run in runs[1:]:
        if run[0] - word[-1][1] > 3.5 * scale:
            break
        word.append(run)
    runs = word
    column = coverage[:, runs[0][0]:runs[-1][1] + 1].sum(axis=0)
    ink_centre = (column * (numpy.arange(runs[0][0], runs[-1][1] + 1) + 0.5)).sum() / column.sum()
    shift = ink_centre - sum(gx * m for _, gx, m in glyphs) / sum(m for _, _, m in glyphs)
    problems = []
    seen = ""
    for a, b, centre in runs:
        group = [(ch, gx, m) for ch, gx, m in glyphs if a - 1 <= gx + shift <= b + 1]
        if not group:
            problems.append("%s: ink at columns %d..%d where the model has no glyph" % (name, a, b))
            continue
        seen += "".join(ch for ch, _, _ in group)
        model = sum(gx * m for _, gx, m in group) / sum(m for _, _, m in group) + shift
        if abs(centre - model) > SLACK * scale:
            problems.append("%s: '%s' drawn with its centre at %.2f, model %.2f (window pixels)"
                            % (name, "".join(ch for ch, _, _ in group), centre + x, model + x))
    if seen != "".join(ch for ch, _, _ in glyphs):
        problems.append("%s: glyphs found %r, model %r" % (name, seen, text))
    return problems


def grid_under_label_problems(name, frame, view, scale):
    """Columns of the label's first 120 GUI pixels where a grid line runs
    below the label must show the background in the label's top row."""
    vx, vy, _, _ = view
    # The first window column inside the view: at 150 % the stretched
    # picture blends the view's edge with the splitter beside it.
    x0, x1 = int(vx * scale) + 1, int((vx + 120) * scale)
    # The brightest of a few rows below: horizontal grid lines drop out,
    # vertical ones stay.
    rows = [int((vy + y) * scale) for y in (22, 27, 32, 37, 42)]
    below = frame[rows, x0:x1].astype(float).mean(axis=2).max(axis=0)
    top = frame[int((vy + 1.5) * scale), x0:x1].astype(float).mean(axis=1)
    background = numpy.median(below)
    lines = numpy.flatnonzero(below < background - 10)
    if len(lines) == 0:
        return ["%s: no grid line found under the Top view's label" % name]
    crossed = [int(x0 + i) for i in lines if top[i] < background - 10]
    if crossed:
        return ["%s: grid lines cross the Top view's label at window columns %s" % (name, crossed)]
    return []


# The separators of the File menu in the editor's menu table.
FILE_MENU_SEPARATORS = 5


def separator_problems(name, frame, scale):
    """Runs of rows of the open File menu (below the menu bar, at the
    window's left) that are one colour across the menu's width, darker than
    its fill and not darker than a separator line."""
    top = int(24 * scale) + 2
    region = frame[top:top + int(260 * scale), int(8 * scale):int(150 * scale)].astype(float)
    fill = numpy.median(region.reshape(-1, 3), axis=0)
    level = region.mean(axis=2)
    flat = (level.max(axis=1) - level.min(axis=1)) <= 3
    # Stretched to 150 %, a line's colour spreads over two rows, each
    # between the fill and the line's own colour.
    line = fill.mean() * 0.75 + 128 * 0.25
    mean = level.mean(axis=1)
    shaded = (mean <= fill.mean() - 8) & (mean >= line - 6)
    lines = numpy.concatenate(([False], flat & shaded, [False]))
    found = int((lines[1:] & ~lines[:-1]).sum())
    if found != FILE_MENU_SEPARATORS:
        return ["%s: %d separator lines in the File menu, model %d" % (name, found, FILE_MENU_SEPARATORS)]
    return []


def run(program, data, percent, font):
    session = Session(program, data, "zembra2_text_", global_cfg="resolution_scale_percent = %d\n" % percent)
    try:
        frame = session.start()
        scale = percent / 100.0
        height, width = frame.shape[:2]
        gui_w = gui_round(width * 100.0 / percent)
        gui_h = gui_round(height * 100.0 / percent)
        problems = []
        # The view's name opens its label at the view's top-left corner.
        vx, vy, _, _ = view_rects(gui_w, gui_h)["3d"]
        box = (int(vx * scale), int(vy * scale), int(90 * scale), int(20 * scale))
        problems += label_problems("%d%% Perspective view label" % percent, frame, box, "Perspective", font, scale)
        problems += grid_under_label_problems("%d%%" % percent, frame, view_rects(gui_w, gui_h)["top"], scale)
        session.click(int(20 * scale), int(10 * scale))
        menu = session.changed("a click on the File menu's title")
        problems += separator_problems("%d%%" % percent, menu, scale)
        session.keys("Escape")
        session.changed("Escape on the open menu")
        print("scale %d%%: %s" % (percent, "; ".join(problems) or "text as modelled"))
        problems += session.quit_problems()
        return problems
    finally:
        session.close()


def main():
    program, data = sys.argv[1:3]
    font = LabelFont(DEJAVU)
    problems = []
    for percent in (100, 150):
        problems += run(program, data, percent, font)
    if problems:
        raise SystemExit("\n".join(problems))
    print("ok")


if __name__ == "__main__":
    main()
