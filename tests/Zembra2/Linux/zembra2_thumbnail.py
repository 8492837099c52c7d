#!/usr/bin/env python3
"""Zembra2's material browser on a virtual X server: a tile shows its
texture's own colours.

Before start, a texture textures/thumb/flat.png (a 64 x 64 picture, its
left half (30, 60, 220), its right half (200, 120, 40)) and a material
over it are added to the copy of the game data. View > the material
browser, filtered to the material, draws its tile 16 pixels below the
grid's top; the tile's left edge is the first pixel of its middle row that
differs from the grid's background. Inside each half of the tile (away
from the edge between them and the tile's border) every pixel must equal
the PNG's pixels as Pillow reads them, within a step of rounding: a tile
whose colours were encoded as sRGB once more shows (96, 133, 239) for the
first half.

Usage: zembra2_thumbnail.py ZEMBRA2 DATA
"""
import os
import sys

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_panels import TILE, VIEW_RIGHTS, BrowserLayout  # noqa: E402
from zembra2_session import Session  # noqa: E402

MATERIAL = "thumb_flat_colours"
SIDE = 64
TOLERANCE = 2


def write_halves(path, side, left, right):
    """A side x side PNG of two flat halves; returns its pixels as Pillow
    reads them."""
    picture = numpy.zeros((side, side, 3), numpy.uint8)
    picture[:, :side // 2] = left
    picture[:, side // 2:] = right
    Image.fromarray(picture).save(path)
    return numpy.asarray(Image.open(path).convert("RGB")).astype(int)


def write_texture(game):
    folder = os.path.join(game, "textures", "thumb")
    os.makedirs(folder)
    path = os.path.join(folder, "flat.png")
    png = write_halves(path, SIDE, (30, 60, 220), (200, 120, 40))
    with open(os.path.join(game, "materials", "thumb.mat"), "w") as out:
        out.write('material %s {\n    vertex "textured.vert"\n    fragment "textured.frag"\n'
                  '    unit 0 "thumb/flat.png"\n}\n' % MATERIAL)
    return png


def open_browser(session, material):
    """View > the material browser, its filter set to material; returns the
    browser's layout."""
    gui_h, gui_w = session.frame.shape[:2]
    browser = BrowserLayout(gui_w, gui_h)
    session.open_menu(rights=VIEW_RIGHTS)
    session.choose(1, "the material browser")
    session.click(*browser.filter)
    session.settle()
    session.type(material)
    session.changed("the material filter")
    return browser


def first_tile(frame, browser):
    """The first tile's pixels (TILE x TILE) and its left and top edges."""
    y = browser.content[1] + 16
    row = frame[y + TILE // 2, :, :3].astype(int)
    left = browser.content[0]
    ink = numpy.nonzero(numpy.abs(row[left:] - row[left]).max(axis=1) > 8)[0]
    x = left + int(ink[0]) if len(ink) else left
    return frame[y:y + TILE, x:x + TILE, :3].astype(int), x, y


def half_problems(drawn, png, x, y):
    """Each half of the tile against the PNG's pixels of that half."""
    problems = []
    margin = TILE // 8
    quarter = png.shape[1] // 4
    for name, columns, source in (("left", slice(margin, TILE // 2 - margin), png[:, :quarter]),
                                  ("right", slice(TILE // 2 + margin, TILE - margin), png[:, -quarter:])):
        part = drawn[margin:TILE - margin, columns]
        expected = source.reshape(-1, 3)[0]
        worst = int(numpy.abs(part - expected).max())
        print("the tile's %s half at %d, %d: %s, the PNG %s (worst %d)"
              % (name, x, y, part.reshape(-1, 3).mean(axis=0).round(1).tolist(), expected.tolist(), worst))
        if worst > TOLERANCE:
            problems.append("the tile's %s half shows %s, the PNG's pixels are %s"
                            % (name, part.reshape(-1, 3).mean(axis=0).round(1).tolist(), expected.tolist()))
    return problems


def tile_problems(session, png):
    browser = open_browser(session, MATERIAL)
    drawn, x, y = first_tile(session.frame, browser)
    return half_problems(drawn, png, x, y)


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_thumbnail_")
    problems = []
    try:
        png = write_texture(session.game)
        session.start()
        problems += tile_problems(session, png)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the material tile shows its texture's own colours")


if __name__ == "__main__":
    main()
