#!/usr/bin/env python3
"""Zembra2 on a virtual X server: the console opens on the line it was
opened for.

Driven with synthetic input only. Tools › Check map for errors answers in
the log and shows the console, which by then holds every line the editor
logged since it started, many more than its view shows. The console must
open scrolled to its newest line: the last row of text in its view must be
the check's answer. The row is read back from the frame: the width of its
dark ink must be the width the console's font file gives the log's line of
the answer (time stamp included) set in the code editor's cells, and no row of the view may lie below it.

Usage: zembra2_console.py ZEMBRA2 DATA
"""
import os
import sys

from zembra2_session import MENU_BAR, Session, changed_box, font_glyphs, run_steps

TOOLS_LEFTS = 4  # File, then Help, Window, Debug, Tools: the bar wraps.
# The console's text is set in the skin's edit font without letter spacing.
CODE_FONT = os.path.join("gui", "Skin.default", "Fonts", "code16.fnt")
ANSWER = "map check: no errors found"
# Text pixels are darker than this on every channel; the gutter's numbers
# and the title's letters are not.
DARK = 90
# Edge pixels of the smoothed glyphs may fall either side of the threshold.
INK_SLACK = 2


def code_ink_width(glyphs, text):
    """From the first glyph image's left edge to the last one's right edge
    when text is set as the code editor sets it: a fixed-width font puts
    every character in a cell as wide as its widest glyph image."""
    cell = max(width for _, _, width in glyphs.values())
    left = right = None
    for i, ch in enumerate(text):
        _, offset, width = glyphs[ch]
        if width > 0:
            left = i * cell + offset if left is None else left
            right = i * cell + offset + width
    return right - left


def text_rows(frame, box):
    """(top, bottom, ink width) of each band of dark rows inside box."""
    x, y, w, h = box
    dark = (frame[y:y + h, x:x + w] < DARK).all(axis=2)
    rows, start = [], None
    inked = list(dark.any(axis=1)) + [False]
    for i, on in enumerate(inked):
        if on and start is None:
            start = i
        elif not on and start is not None:
            columns = dark[start:i].any(axis=0).nonzero()[0]
            rows.append((y + start, y + i, int(columns[-1] - columns[0] + 1)))
            start = None
    return rows


def check_map(session):
    glyphs = font_glyphs(os.path.join(session.game, CODE_FONT))
    before = session.frame
    start = len(session.log())
    session.open_menu(lefts=TOOLS_LEFTS)
    session.choose(1, "Check map for errors")
    session.wait_for(lambda: ANSWER in session.log()[start:], "the check's answer in the log")
    frame = session.settle()
    answer = [l for l in session.log()[start:].splitlines() if ANSWER in l][-1].rstrip()
    want = code_ink_width(glyphs, answer)
    box = changed_box(before, frame, MENU_BAR + 1)
    if not box:
        return ["Check map for errors showed nothing"]
    # Border lines span the box; text rows do not.
    rows = [r for r in text_rows(frame, box) if r[2] < box[2] * 0.9]
    print("the console covers %s; its dark rows (top, bottom, width): %s; the answer %r is %s px wide"
          % (box, rows, answer, want))
    matches = [i for i, r in enumerate(rows) if abs(r[2] - want) <= INK_SLACK]
    if not matches:
        return ["the console shows no row as wide as the check's answer %r (%s px): it did not open on its "
                "newest line" % (answer, want)]
    # Below the answer only the command row ("Command:" and "Clear") may show.
    below = rows[matches[-1] + 1:]
    if len(below) > 1:
        return ["the console shows %d rows below the check's answer: it did not open on its newest line"
                % (len(below) - 1)]
    return []


def main():
    program, data = sys.argv[1:3]
    run_steps(Session(program, data, "zembra2_console_"), [check_map],
              "the console opened on the check's answer, its newest line")


if __name__ == "__main__":
    main()
