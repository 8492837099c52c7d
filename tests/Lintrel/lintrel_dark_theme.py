#!/usr/bin/env python3
"""Lintrel's code view in the "Dark" theme with an error marker, on a virtual
X server.

Lintrel.cfg picks the theme and points the debugger at a game played here,
which reports a compile error on one line of the open sample script (it
names no project files, so the document stays open and current). The window is read
back and compared with a numpy model built from the theme file's colours and
the code font's outlines drawn by Pillow on the character grid
(code_view_model.py):
- away from the text, the text area is the theme's background;
- the text stands out from it (light text on the dark page);
- the error's line is the marker colour laid over the page at a quarter of
  its strength, and its text stays readable;
- the message box sits on the error's own line after its text, so the line
  below keeps the plain page.

Usage: lintrel_dark_theme.py LINTREL SAMPLE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_view_model  # noqa: E402
from lintrel_debug_session import Game  # noqa: E402
from lintrel_window import (CODE_FONT, CODE_VIEW, GUTTER_CELLS, LINE_HEIGHT, TAB_SIZE, find_window,  # noqa: E402
                            install_program, near, settled_frame, skin_insets, wait_for)

THEME = "Dark"
# The error: 1-based line and byte column, and its message.
ERROR_LINE, ERROR_COLUMN, ERROR_TEXT = 4, 5, "unknown name"
# A dark selection background makes errors this colour.
ERROR_COLOUR = (0x80, 0x00, 0x00)
MARKER_LINE_ALPHA = 0x40 / 255.0
# The message box starts this many cells after the line's last character.
MESSAGE_GAP = 2
# Blending on the GPU rounds; a pixel is the model's within this.
TOLERANCE = 4
# A pixel of strong model ink stands out when some channel is this far from
# the page under it; a line's text is readable when nearly all of them do
# (glyph edges of two rasterisers differ by a pixel).
MIN_CONTRAST = 64
MODEL_INK = 0.9
MAX_FAINT_SHARE = 0.15
# The margin line's column; it and the indentation guides are drawn over the
# page in translucent grey and are left out of the page check.
MARGIN_COLUMN = 79


class SilentGame(Game):
    """Sends no file list and no internal script, so the document opened on
    the command line stays the current one."""

    def answer(self, request):
        if request not in ("getfiles", "getinternalscript"):
            Game.answer(self, request)


def theme_background(data_folder):
    with open(os.path.join(data_folder, "syntax_themes", THEME + ".stheme")) as theme:
        for line in theme:
            words = line.split()
            if len(words) >= 2 and words[0] == "background":
                value = int(words[1], 16)
                return numpy.array(((value >> 16) & 255, (value >> 8) & 255, value & 255), dtype=float)
    raise SystemExit("the theme has no background")


def check(frame, text, data_folder):
    x, y, width, height = CODE_VIEW
    left, top, right, bottom = skin_insets(data_folder)
    font = code_view_model.CodeFont(CODE_FONT)
    cell = font.cell
    lines = text.split("\n")
    text_x, text_y = x + left + GUTTER_CELLS * cell, y + top
    size = (frame.shape[1], frame.shape[0])
    coverage = code_view_model.render_text(font, lines, size, (text_x, text_y), LINE_HEIGHT, TAB_SIZE)
    ink = near(near(coverage > 0.02))
    ink[:, text_x + MARGIN_COLUMN * cell] = True
    for n, line in enumerate(lines):
        blanks = len(line.expandtabs(TAB_SIZE)) - len(line.expandtabs(TAB_SIZE).lstrip(" "))
        for column in range(TAB_SIZE, blanks, TAB_SIZE):
            ink[text_y + n * LINE_HEIGHT: text_y + (n + 1) * LINE_HEIGHT, text_x + column * cell + cell // 2] = True
    ink = near(ink)
    page = theme_background(data_folder)
    tinted = page * (1 - MARKER_LINE_ALPHA) + numpy.array(ERROR_COLOUR, dtype=float) * MARKER_LINE_ALPHA
    frame = frame.astype(float)
    right_edge = x + width - right

    box_column = len(lines[ERROR_LINE - 1].expandtabs(TAB_SIZE)) + MESSAGE_GAP
    box_left = text_x + box_column * cell - 1
    # The box reaches one pixel into the lines above and below.
    box_top = text_y + (ERROR_LINE - 1) * LINE_HEIGHT - 1
    ink[box_top: box_top + LINE_HEIGHT + 2, box_left: box_left + len(ERROR_TEXT) * cell + 2] = True
    for n in range(1, len(lines)):  # the first line holds the cursor and its line colour
        rows = slice(text_y + n * LINE_HEIGHT, text_y + (n + 1) * LINE_HEIGHT)
        columns = slice(text_x, right_edge)
        if n == ERROR_LINE - 1:
            columns = slice(text_x, box_left - 1)
        expected = tinted if n == ERROR_LINE - 1 else page
        part = frame[rows, columns]
        away = ~ink[rows, columns]
        off = numpy.abs(part - expected).max(axis=2)[away]
        if off.size and off.max() > TOLERANCE:
            raise SystemExit("line %d's page is off the model by %d (%r expected, %r found)" % (
                n + 1, off.max(), tuple(expected), tuple(part[away][off.argmax()])))
        strong = coverage[rows, columns] >= MODEL_INK
        contrast = numpy.abs(part - expected).max(axis=2)[strong]
        if contrast.size and (contrast < MIN_CONTRAST).mean() > MAX_FAINT_SHARE:
            raise SystemExit("line %d's text does not stand out from its page (%.0f%% low)" % (n + 1, 100 * (contrast < MIN_CONTRAST).mean()))

    # The message box: black outline, the error colour inside, on the error's line.
    outline = frame[box_top, box_left + 1: box_left + 4]
    if numpy.abs(outline).max() > TOLERANCE:
        raise SystemExit("no message box outline at (%d, %d): %r" % (box_left, box_top, outline.tolist()))
    inside = frame[box_top + 1: box_top + LINE_HEIGHT + 1, box_left + 1: box_left + 1 + len(ERROR_TEXT) * cell]
    filled = (numpy.abs(inside - numpy.array(ERROR_COLOUR)).max(axis=2) <= TOLERANCE).mean()
    if filled < 0.4:
        raise SystemExit("the message box is not the error colour (%.0f%% of it)" % (100 * filled))
    print("dark page, readable text, the error line tinted and its box beside the code")


def find_window_when_ready(game):
    window = wait_for("the window", find_window)
    wait_for("the start requests", lambda: len(game.requests()) >= 3)
    return window


def main():
    lintrel, sample = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="lintrel_dark_")
    program = None
    try:
        program_path = install_program(folder, lintrel)
        text = open(sample, "rb").read().decode("utf-8").replace("\r\n", "\n")
        script = os.path.join(folder, "door.script")
        open(script, "wb").write(text.encode("utf-8"))
        game = SilentGame(folder, script)
        with open(os.path.join(folder, "Lintrel.cfg"), "w") as cfg:
            cfg.write("debug_port = %d\ndebug_compress = 0\nsyntax_theme = \"%s\"\n" % (game.port, THEME))

        program = subprocess.Popen([program_path, script], cwd=folder)
        window = find_window_when_ready(game)
        game.send("error\n%s\n%d\n%d\n%s\n-1" % (script, ERROR_LINE, ERROR_COLUMN, ERROR_TEXT))
        time.sleep(0.5)
        frame = settled_frame(window, folder)
        check(frame, text, os.path.join(os.path.dirname(sample), ".."))
        game.send("quit\n")
        if program.wait(20) != 0:
            raise SystemExit("Lintrel ended with %d" % program.returncode)
        program = None
        print("ok")
    finally:
        if program:
            program.terminate()
            program.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
