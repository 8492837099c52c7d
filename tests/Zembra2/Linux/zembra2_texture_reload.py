#!/usr/bin/env python3
"""Zembra2 on a virtual X server reloads a texture that changes on disk by
itself, and its material browser offers only materials that files define.

The copy of the game data drops the floor's definition from sample.mat, so
the sample map, once opened, names a material that no file defines (as a
bake's light hints name "default" and new brushes the empty name): the
editor makes a checker stand-in for it. View > the material browser,
filtered to the floor's name, must show no tile at all: the grid's area
stays its background. Filtered to the sample wall's material, its tile
shows the shipped brick picture. Then textures/sample/wall.png (a subfolder of the watched
"textures" folder) is overwritten in place, as a copy over it does, with
a picture of two flat halves (a blue and an orange). Without any click on
Reload, within 20 s the tile must show the new picture: inside each half
every pixel equals the new PNG's pixels as Pillow reads them, within a step
of rounding; and the log says the watched folder changed.

Usage: zembra2_texture_reload.py ZEMBRA2 DATA
"""
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_session import Session  # noqa: E402
from zembra2_thumbnail import first_tile, half_problems, open_browser, write_halves  # noqa: E402

WALL = "textures/sample/wall"
FLOOR = "textures/sample/floor"
LEFT, RIGHT = (40, 70, 210), (220, 130, 30)
WAIT = 20


def drop_floor_definition(game):
    path = os.path.join(game, "materials", "sample.mat")
    text = open(path).read()
    start = text.index('material "%s"' % FLOOR)
    end = text.index("}", start) + 1
    with open(path, "w") as out:
        out.write(text[:start] + text[end:])


def stand_in_problems(session, browser):
    """Filtered to the floor, the grid's area must show nothing but its
    background (no tile image, no label)."""
    x, y, w, h = browser.content
    # The scroll bar at the grid's right edge is left out.
    area = session.frame[y:y + h, x:x + w - 24, :3].astype(int)
    ink = numpy.abs(area - area[0, 0]).max(axis=2) > 8
    print("filtered to %r: %d pixels differ from the grid's background" % (FLOOR, int(ink.sum())))
    if ink.any():
        ys, xs = numpy.nonzero(ink)
        return ["filtered to %r the material browser shows a tile (ink at %d..%d, %d..%d); "
                "no file defines a material of that name" % (FLOOR, x + xs.min(), x + xs.max(), y + ys.min(), y + ys.max())]
    return []


def refilter(session, browser, text):
    session.click(*browser.filter)
    session.settle()
    session.keys("ctrl+a")
    session.type(text)
    return session.changed("the material filter")


def reload_problems(session, png_path):
    browser = open_browser(session, FLOOR)
    problems = stand_in_problems(session, browser)
    refilter(session, browser, WALL)
    before, x, y = first_tile(session.frame, browser)
    png = write_halves(png_path + ".new.png", 256, LEFT, RIGHT)
    if not half_problems(before, png, x, y):
        return problems + ["the wall's tile shows the new colours before the file changed"]
    # Overwritten in place, as cp does.
    with open(png_path + ".new.png", "rb") as source, open(png_path, "r+b") as target:
        data = source.read()
        target.seek(0)
        target.write(data)
        target.truncate()
    os.remove(png_path + ".new.png")
    changed_at = time.time()
    drawn = before
    while time.time() - changed_at < WAIT:
        time.sleep(0.5)
        frame = session.grab()
        drawn = frame[y:y + before.shape[0], x:x + before.shape[1], :3].astype(int)
        if (drawn != before).any():
            session.settle()
            drawn = session.frame[y:y + before.shape[0], x:x + before.shape[1], :3].astype(int)
            break
    print("the tile changed %.1f s after the file" % (time.time() - changed_at))
    found = half_problems(drawn, png, x, y)
    if found:
        problems.append("%d s after wall.png was replaced the wall's tile does not show it" % WAIT)
        problems += found
    if "Watched_folder_change!" not in session.log():
        problems.append("the log never says the watched folder changed")
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_texture_reload_")
    problems = []
    try:
        session.list_recent_map(data)
        drop_floor_definition(session.game)
        session.start()
        session.open_recent_map()
        problems += reload_problems(session, os.path.join(session.game, "textures", "sample", "wall.png"))
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("a replaced texture reloads by itself; no stand-in material is offered")


if __name__ == "__main__":
    main()
