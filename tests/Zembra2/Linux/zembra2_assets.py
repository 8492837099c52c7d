#!/usr/bin/env python3
"""Zembra2 on a virtual X server importing assets and checking a map.

Driven through the Tools menu and the dialogs with synthetic input:

- "Import texture": a copy of data/textures/rock01.png chosen in the "Import
  png:" dialog, the option dialog's Ok pressed at its defaults. The .tex
  written beside the PNG must be byte for byte what the texture tool Crestle
  writes for the same PNG with the same options (-a -p -s), and a reader
  here checks its header and level sizes against the PNG read by Pillow.
- "Import wavefront obj" (Ctrl+I) of an OBJ written here with a square, a
  bow tie and a triangle with all three corners on one line, then "Check map
  for errors": the log must name the two broken polygons with the check's
  messages and "2 errors", and the console must come up.
- File › Open map of the sample map, the side panel's "Entities" page, and
  a table of filters typed into its filter box: the list must hold one row
  per actor whose name contains the filter in any case, each row as wide
  as that name set in the list's font. The actor names come from the map
  file, read here.

Usage: zembra2_assets.py ZEMBRA2 DATA CRESTLE
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

import numpy
from PIL import Image

from zembra2_session import (LABEL_FONT, MENU_BAR, OptionsDialogLayout, Session, centre, changed_box, dialog_file,
                             dialog_problems, font_glyphs, ink_width, line, main_layout, open_dialog, run_steps)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "editor", "map"))
import xmap_tool  # noqa: E402

TOOLS_LEFTS = 4  # File, then Help, Window, Debug, Tools: the bar wraps.
# Bytes per 4 x 4 block of the block formats, by format code; RAW (1) stores
# 4 bytes per pixel.
BLOCK_BYTES = {2: 8, 3: 8, 4: 16, 5: 16, 6: 8, 7: 16}


def tex_problems(path, width, height):
    """Header (width, height, format, mip count) and the level sizes of a
    .tex file: every level from 1 x 1 up, smallest first, back to back."""
    data = open(path, "rb").read()
    w, h, fmt, mips = struct.unpack_from("<4I", data, 0)
    print("%s: %d x %d, format %d, %d levels, %d bytes" % (os.path.basename(path), w, h, fmt, mips, len(data)))
    problems = []
    chain = max(width, height).bit_length()
    if (w, h, mips) != (width, height, chain) or fmt not in BLOCK_BYTES and fmt != 1:
        problems.append("%s: header %d x %d format %d, %d levels; the PNG is %d x %d (%d levels)"
                        % (path, w, h, fmt, mips, width, height, chain))
        return problems
    size = 16
    for k in range(mips):
        lw, lh = max(1, w >> (mips - 1 - k)), max(1, h >> (mips - 1 - k))
        size += 4 * lw * lh if fmt == 1 else ((lw + 3) // 4) * ((lh + 3) // 4) * BLOCK_BYTES[fmt]
    if size != len(data):
        problems.append("%s: %d bytes, the levels need %d" % (path, len(data), size))
    return problems


def press_ok(session, what):
    gui_h, gui_w = session.frame.shape[:2]
    session.click(*OptionsDialogLayout(gui_w, gui_h).ok)
    session.changed(what)


def import_texture(session, data, crestle):
    work = os.path.join(session.game, "work")
    png = os.path.join(work, "rock01.png")
    shutil.copy(os.path.join(data, "textures", "rock01.png"), png)
    # Tools: Check map for errors, then up to the last entry, Import texture.
    problems = open_dialog(session, ["Up", "Up"], "work/rock01.png", "Import png", TOOLS_LEFTS)
    press_ok(session, "the texture options")
    tex = os.path.join(work, "rock01.tex")
    session.wait_for(lambda: os.path.exists(tex), "rock01.tex")
    reference = os.path.join(session.folder, "crestle.tex")
    subprocess.run([crestle, "-f", "-a", "-p", "-s", png, reference], check=True, capture_output=True)
    if open(tex, "rb").read() != open(reference, "rb").read():
        problems.append("rock01.tex differs from what Crestle writes for the same options")
    width, height = Image.open(png).size
    problems += tex_problems(tex, width, height)
    if sorted(os.listdir(work)) != ["rock01.png", "rock01.tex"]:
        problems.append("files beside the texture: %s" % sorted(os.listdir(work)))
    return problems


# A square; a bow tie whose two halves differ (its edges cross, yet it spans
# a plane); a sliver whose middle corner lies 1/288 off the line of the
# other two, which the check's cleaning empties.
BROKEN_OBJ = """\
v 0 0 0
v 64 0 0
v 64 64 0
v 0 64 0
v 0 0 32
v 64 64 32
v 64 0 32
v 0 32 32
v 0 0 48
v 8 0.00347222 48
v 16 0 48
f 1 2 3 4
f 5 6 7 8
f 9 10 11
"""


def check_broken_map(session):
    obj = os.path.join(session.game, "work", "broken.obj")
    with open(obj, "w") as out:
        out.write(BROKEN_OBJ)
    before = session.frame
    session.keys("ctrl+i")
    session.changed("Ctrl+I")
    problems = dialog_problems(session, before, "Import obj")
    dialog_file(session, "work/broken.obj", "Import obj")
    press_ok(session, "the obj options")
    # Tools: the first entry.
    before = session.frame
    session.open_menu(TOOLS_LEFTS)
    session.keys("Down", "Return")
    session.wait_for(lambda: "errors" in session.log(), "the check's count")
    session.changed("the console")
    log = session.log()
    print("\n".join(l for l in log.splitlines() if "brush polygon" in l or l.endswith(" errors")))
    expected = ["failed to triangulate brush polygon: [0 1], 4 verts", "empty brush polygon: [0 2]", "2 errors"]
    for text in expected:
        if text not in log:
            problems.append("the check did not log %r" % text)
    # The console opens below the menu bar over the views.
    if not changed_box(before, session.frame, MENU_BAR + 1):
        problems.append("nothing came up after the check")
    return problems


def map_stream(path, part="map_package"):
    """The decompressed map package (or meta package) of a map file: a zlib
    stream after a 16-byte head, the package's name and its length."""
    package = xmap_tool.parse(open(path, "rb").read())[part]
    name_length, = struct.unpack_from("<I", package, 16)
    return zlib.decompress(package[16 + 4 + name_length + 8:])


def map_actor_names(path):
    """The actor names in a map file: actors are named after their class
    (an engine class, or a script class without a namespace) with a number,
    as texts of the map package's name table; type names such as
    "Geom::Vec3" are not actors."""
    return [n.decode() for n in re.findall(rb"(?<![A-Za-z:])(?:Engine::)?[A-Z][A-Za-z]+[0-9]+", map_stream(path))]


class EntitiesPageLayout:
    """The side panel (the main row's third child) holds the page area and
    two rows of tab buttons (24 each; spacing and margin 1, equal shares,
    "Entities" third in the first). The Entities page: the filter row (24;
    count label 1, edit 4), the list, the button row (24) and a spacer
    of 8."""

    def __init__(self, gui_w, gui_h):
        rows, main, _, _ = main_layout(gui_w, gui_h)
        x, w = main[2]
        y, h = rows[3]
        panel = line(h, 0, 0, [1, -24, -24])
        tabs = line(w, 1, 1, [1, 1, 1])
        self.tab = (x + centre(tabs[2]), y + centre(panel[1]))
        page = line(panel[0][1], 0, 0, [-24, 1, -24, -8])
        self.filter = (x + centre(line(w, 0, 0, [1, 4])[1]), y + centre(page[0]))
        self.list = (x, y + page[1][0], w, page[1][1])


def list_rows(frame, rect):
    """The ink widths of the text rows inside a list's rectangle (its frame
    left out), top to bottom."""
    x, y, w, h = rect
    inner = frame[y + 3:y + h - 3, x + 3:x + w - 3]
    colours, counts = numpy.unique(inner.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    ink = (numpy.abs(inner - background) > 48).any(axis=2)
    rows = numpy.concatenate(([False], ink.any(axis=1), [False]))
    edges = numpy.flatnonzero(rows[1:] != rows[:-1])
    out = []
    for a, b in zip(edges[::2], edges[1::2]):
        columns = numpy.flatnonzero(ink[a:b].any(axis=0))
        out.append(int(columns[-1] - columns[0] + 1))
    return out


# Filters in typing order; each changes the list, so each step shows.
ENTITY_FILTERS = ["light", "BRUSH", "engine::", "zz", ""]


def filter_entities(session, data):
    names = map_actor_names(os.path.join(data, "maps", "sample.xmap"))
    print("the sample map's actors: %s" % names)
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    # File: New file, New map, Open map. The dialog's place is not checked
    # here: the console the map check left open changes the frame around it.
    open_dialog(session, ["Down"] * 3, "maps/sample.xmap", "Open map")
    problems = []
    gui_h, gui_w = session.frame.shape[:2]
    page = EntitiesPageLayout(gui_w, gui_h)
    session.click(*page.tab)
    session.changed("the Entities page")
    session.click(*page.filter)
    session.settle()
    typed = ""
    for text in [""] + ENTITY_FILTERS:
        if text or typed:
            session.keys(*(["BackSpace"] * len(typed)))
            session.type(text)
            session.changed("the filter %r" % text)
            typed = text
        rows = list_rows(session.frame, page.list)
        expected = [n for n in names if text.lower() in n.lower()]
        widths = [ink_width(glyphs, n) for n in expected]
        print("filter %r: rows %s px wide; names %s, %s px" % (text, rows, expected, ["%.1f" % w for w in widths]))
        if len(rows) != len(expected) or any(abs(r - w) > 2 for r, w in zip(rows, widths)):
            problems.append("filter %r: the list's rows are %s px wide; %s are %s px"
                            % (text, rows, expected, ["%.1f" % w for w in widths]))
    return problems


def main():
    program, data, crestle = sys.argv[1:4]
    session = Session(program, data, "zembra2_assets_")
    os.mkdir(os.path.join(session.game, "work"))
    run_steps(session, [lambda s: import_texture(s, data, crestle), check_broken_map, lambda s: filter_entities(s, data)],
              "texture imported as Crestle writes it; the broken map's polygons reported; entity list filtered")


if __name__ == "__main__":
    main()
