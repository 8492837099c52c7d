#!/usr/bin/env python3
"""Zembra2's music picker on a virtual X server: F1 shows the map
information, the Properties filter "music" leaves its MusicFile row, and
the row's "..." button (at the right end of the row) opens "Pick music:".
The dialog must start in the game's music folder: its file list shows the
shipped "chime.zyl" (the ink of the list's second row, below "..", right
of its icon, as wide as the font model's ink of the name).

Usage: zembra2_music_picker.py ZEMBRA2 DATA
"""
import os
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_layout import TextModel  # noqa: E402
from zembra2_panels import SidePanelLayout, show_property  # noqa: E402
from zembra2_session import DIALOG_TITLE, FileDialogLayout, Session, ink_extent, line, main_layout  # noqa: E402

SLACK = 3.0


def picker_problems(session):
    gui_h, gui_w = session.frame.shape[:2]
    panel = SidePanelLayout(gui_w, gui_h)
    session.keys("F1")
    session.changed("F1")
    show_property(session, panel, "music")
    rows, main, _, _ = main_layout(gui_w, gui_h)
    # Row 0 is the MapInfo heading, row 1 MusicFile; "..." ends the row.
    session.click(main[2][0] + main[2][1] - 12, panel.property_row(1)[1])
    frame = session.changed("the music picker")
    dialog = FileDialogLayout(gui_w, gui_h)
    body_y = dialog.y + DIALOG_TITLE
    column = line(dialog.h - DIALOG_TITLE, 4, 4, [-20, 1, -20, -20])
    model = TextModel()
    problems = []
    # The file list's second row (the first is ".."), right of its icon.
    y = body_y + column[1][0] + 2 + 16
    x = dialog.x + int(dialog.w * 0.315)
    seen = ink_extent(frame[y:y + 16, x:x + dialog.w // 4])
    left, right = model.ink("chime.zyl")
    print("file row %d px; the model's ink of 'chime.zyl' is %.1f" % (seen, right - left))
    if abs(seen - (right - left)) > SLACK:
        problems.append("the music picker's file list does not show chime.zyl: its second row is %d px wide, "
                        "the name %.1f" % (seen, right - left))
    session.click(*dialog.cancel)
    session.changed("closing the picker")
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_music_")
    problems = []
    try:
        session.start()
        problems += picker_problems(session)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the music picker starts in the music folder and lists chime.zyl")


if __name__ == "__main__":
    main()
