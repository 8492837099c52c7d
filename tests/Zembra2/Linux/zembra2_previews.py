#!/usr/bin/env python3
"""Zembra2's model and particle previews on a virtual X server.

Model browser (View > Model browser, filtered to "crate", its one row
clicked): the preview must frame the crate and show it from outside. The
model of the expected picture: the camera stands on the +x side at the
crate's vertical centre, as far as makes the sphere around the crate's
bounds (read from data/models/crate.obj, centred on the vertical axis at
the bounds' mid height) fit the narrower half-angle of the view (tangent
0.75 upwards, 0.75 x aspect sideways); it sees the crate's +x face, a
square whose side follows from the pinhole projection, filled with the
crate's own texture (read by Pillow, u to the right, v downwards), and the
grey 0x80 everywhere else. The frame must match it: the square's extent
within 2 pixels, its 8 x 8 blocks' mean colours within 12 steps of the
texture's, and the grey outside. Seen from inside, or too close, or over
another picture, the blocks differ. A notch of the wheel up brings the
camera in by a tenth of the framing distance: the square must grow to the
size the projection gives at the nearer distance, and match again.

Particle browser (View > Particle browser, filtered to "fire", its row
clicked): the fire's flames add light weighted by their alpha and its
smoke blends over the background, with textures and envelope colours whose
red is at least their green and their green at least their blue. So over
the grey background no pixel of the preview may get darker than the grey,
every changed pixel keeps red >= green >= blue (within rounding), and the
flames show warm pixels (red well above blue). Opaque black squares break
all three.

Usage: zembra2_previews.py ZEMBRA2 DATA
"""
import math
import os
import sys
import time

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_panels import VIEW_RIGHTS, BrowserLayout  # noqa: E402
from zembra2_session import Session, run_steps, xdotool  # noqa: E402

GREY = 128
TANGENT = 0.75           # of the preview's vertical half-angle
ZOOM_SHARE = 0.1         # of the framing distance per wheel notch
NOTCHES = 1
EXTENT_TOLERANCE = 2     # pixels
BLOCK_TOLERANCE = 12     # steps of a block's mean colour
BLOCKS = 8


def preview_rect(frame, browser):
    """The empty preview: in the browser's content, the columns mostly of
    the grey background exactly, and the rows mostly grey within them
    (other widgets may show a few pixels of that grey)."""
    x, y, w, h = browser.content
    grey = (frame[y:y + h, x:x + w] == GREY).all(axis=2)
    left, right = longest_run(grey.sum(axis=0) > h // 2)
    top, bottom = longest_run(grey[:, left:right].mean(axis=1) > 0.5)
    return x + left, y + top, right - left, bottom - top


def longest_run(flags):
    """(first, end) of the longest run of true flags; a list's one-pixel
    border of the same grey is no preview."""
    best, start = (0, 0), None
    for i, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            best = max(best, (start, i), key=lambda run: run[1] - run[0])
            start = None
    if best[1] - best[0] < 50:
        raise SystemExit("the browser shows no empty preview")
    return best


def open_browser(session, entry, name, what):
    """View > the entry-th browser, its filter set to name, its first row
    clicked; returns the rectangle of its preview, found while empty."""
    gui_h, gui_w = session.frame.shape[:2]
    browser = BrowserLayout(gui_w, gui_h)
    session.open_menu(rights=VIEW_RIGHTS)
    session.choose(entry, what)
    session.click(*browser.filter)
    session.settle()
    session.type(name)
    frame = session.changed("the %s filter" % what)
    rect = preview_rect(frame, browser)
    x, y, w, h = browser.content
    session.click(x + 4 + 30, y + 4 + 12)
    return rect


def crate_bounds(data):
    points = [[float(v) for v in l.split()[1:4]] for l in open(os.path.join(data, "models", "crate.obj"))
              if l.startswith("v ")]
    p = numpy.array(points)
    return p.min(axis=0), p.max(axis=0)


def framing_distance(low, high, width, height):
    """The distance at which the sphere around the bounds (centred on the
    vertical axis at mid height) fits the view's narrower half-angle."""
    mid = (low[2] + high[2]) / 2
    corners = numpy.array([[x, y, z - mid] for x in (low[0], high[0]) for y in (low[1], high[1])
                           for z in (low[2], high[2])])
    radius = numpy.linalg.norm(corners, axis=1).max()
    tangent = TANGENT * min(1.0, width / height)
    return radius / (tangent / math.sqrt(1 + tangent * tangent))


def face_square(low, high, distance, width, height):
    """The +x face's box (left, top, right, bottom) in preview pixels, as
    floats, for a camera at (distance, 0, mid height) looking along -x
    (+y to the right, +z up)."""
    depth = distance - high[0]
    mid = (low[2] + high[2]) / 2
    aspect = width / height
    sx = lambda y: width / 2 + (y / depth) / (TANGENT * aspect) * width / 2  # noqa: E731
    sy = lambda z: height / 2 - ((z - mid) / depth) / TANGENT * height / 2  # noqa: E731
    return sx(low[1]), sy(high[2]), sx(high[1]), sy(low[2])


def drawn_box(region):
    """(left, top, right, bottom) of the pixels that differ from the grey
    background, right and bottom exclusive, or None."""
    ink = (numpy.abs(region - GREY) > 6).any(axis=2)
    ys, xs = numpy.nonzero(ink)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


def square_problems(region, expected, texture, what):
    problems = []
    box = drawn_box(region)
    want = tuple(round(v) for v in expected)
    print("%s: the preview draws %s, the projection gives %s" % (what, box, want))
    if box is None or max(abs(a - b) for a, b in zip(box, want)) > EXTENT_TOLERANCE:
        return ["%s: the model covers %s of the preview, the framed crate's face %s" % (what, box, want)]
    left, top, right, bottom = want
    side_x, side_y = right - left, bottom - top
    if min(side_y, side_x) < 0.4 * region.shape[0]:
        problems.append("%s: the crate's face is %d pixels high in a preview of %d" % (what, side_y, region.shape[0]))
    picture = numpy.asarray(texture.resize((side_x, side_y), Image.BOX)).astype(float)
    drawn = region[top:bottom, left:right].astype(float)
    worst = 0.0
    for by in range(BLOCKS):
        for bx in range(BLOCKS):
            ys = slice(by * side_y // BLOCKS + 1, (by + 1) * side_y // BLOCKS - 1)
            xs = slice(bx * side_x // BLOCKS + 1, (bx + 1) * side_x // BLOCKS - 1)
            worst = max(worst, float(numpy.abs(drawn[ys, xs].mean(axis=(0, 1)) - picture[ys, xs].mean(axis=(0, 1))).max()))
    print("%s: the blocks of the face differ from the crate texture's by %.1f at most" % (what, worst))
    if worst > BLOCK_TOLERANCE:
        problems.append("%s: the face's blocks differ from the crate's texture by up to %.1f" % (what, worst))
    outside = numpy.ones(region.shape[:2], bool)
    outside[max(top - 3, 0):bottom + 3, max(left - 3, 0):right + 3] = False
    stray = (numpy.abs(region[outside] - GREY) > 2).any(axis=1).sum()
    if stray:
        problems.append("%s: %d pixels outside the crate are not the grey background" % (what, stray))
    return problems


def model_preview(session, data):
    x, y, w, h = open_browser(session, 2, "crate", "the model browser")
    frame = session.changed("choosing the crate")
    low, high = crate_bounds(data)
    texture = Image.open(os.path.join(data, "textures", "models", "crate.png")).convert("RGB")
    distance = framing_distance(low, high, w, h)
    problems = square_problems(frame[y:y + h, x:x + w], face_square(low, high, distance, w, h), texture,
                               "framed at %.2f" % distance)
    session.move(x + w // 2, y + h // 2)
    time.sleep(0.3)
    xdotool("click", "--repeat", NOTCHES, "--delay", 100, "--window", session.window, 4)
    frame = session.changed("the wheel over the preview")
    nearer = distance * (1 - NOTCHES * ZOOM_SHARE)
    problems += square_problems(frame[y:y + h, x:x + w], face_square(low, high, nearer, w, h), texture,
                                "%d notch(es) nearer, at %.2f" % (NOTCHES, nearer))
    session.open_menu(rights=VIEW_RIGHTS)
    session.choose(2, "hiding the model browser")
    return problems


def particle_preview(session):
    x, y, w, h = open_browser(session, 3, "fire", "the particle browser")
    # The fire burns on: its frames never settle, so a few are sampled.
    problems, warm, changed = [], 0, 0
    started = time.time()
    samples = 0
    while samples < 4 and time.time() - started < 60:
        region = session.grab()[y:y + h, x:x + w]
        moved = (numpy.abs(region - GREY) > 3).any(axis=2)
        if moved.sum() < 50:
            time.sleep(0.3)
            continue
        samples += 1
        pixels = region[moved]
        changed += len(pixels)
        warm += int((pixels[:, 0] - pixels[:, 2] > 40).sum())
        darker = int((pixels < GREY - 3).any(axis=1).sum())
        unordered = int(((pixels[:, 1] > pixels[:, 0] + 3) | (pixels[:, 2] > pixels[:, 1] + 3)).sum())
        print("fire sample %d: %d pixels changed, %d darker than the grey, %d not red >= green >= blue, %d warm"
              % (samples, len(pixels), darker, unordered, int((pixels[:, 0] - pixels[:, 2] > 40).sum())))
        if darker:
            problems.append("fire sample %d: %d of %d pixels are darker than the background"
                            % (samples, darker, len(pixels)))
        if unordered:
            problems.append("fire sample %d: %d of %d pixels are not red >= green >= blue"
                            % (samples, unordered, len(pixels)))
        time.sleep(0.4)
    if samples < 4:
        problems.append("the particle preview showed no fire")
    elif warm < 20:
        problems.append("the fire shows %d warm pixels of %d changed" % (warm, changed))
    return problems


def main():
    program, data = sys.argv[1:3]
    run_steps(Session(program, data, "zembra2_previews_"),
              [lambda session: model_preview(session, data), particle_preview],
              "the model preview frames the crate from outside with its own texture and the wheel zooms; "
              "the fire glows over the grey")


if __name__ == "__main__":
    main()
