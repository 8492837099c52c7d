#!/usr/bin/env python3
"""Zembra2 on a virtual X server told that a map has no light.

The small room of zembra2_lit (an OBJ imported with Ctrl+I) has no light:
  - Tools > "Check map for errors" must log the warning that the map has
    no light (and open the console, which F5 hides again);
  - F9 bakes it anyway and must show a box where the editor shows its
    boxes, and log the warning again;
  - after Ok closes the box, a light placed with Ctrl + right click in
    the Top view makes the next check quiet: the warning is not logged a
    third time.

Usage: zembra2_no_light.py ZEMBRA2 DATA
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_lit import room_obj  # noqa: E402
from zembra2_session import (SHADOW, TOOLBAR_BOTTOM, OptionsDialogLayout, Session, changed_box, dialog_file,  # noqa: E402
                             view_rects, xdotool)

TOOLS_LEFTS = 4  # File, then Help, Window, Debug, Tools: the bar wraps.
NO_LIGHT = "warning: the map has no light"


def warnings(session):
    return session.log().count(NO_LIGHT)


def checks_run(session):
    """The check's closing lines: "no errors found" or a count of errors."""
    return len(re.findall(r"(map check: no errors found|  \d+ errors)$", session.log(), re.M))


def check_map(session):
    session.open_menu(TOOLS_LEFTS)
    session.choose(1, "Check map for errors")
    session.keys("F5")
    session.changed("hiding the console")


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_no_light_")
    problems = []
    try:
        work = os.path.join(session.game, "work")
        os.mkdir(work)
        with open(os.path.join(work, "room.obj"), "w") as out:
            out.write(room_obj())
        session.start()
        gui_h, gui_w = session.frame.shape[:2]
        session.keys("ctrl+i")
        session.changed("Ctrl+I")
        dialog_file(session, "work/room.obj", "Import obj")
        session.click(*OptionsDialogLayout(gui_w, gui_h).ok)
        session.changed("the room imported")

        checks = checks_run(session)
        check_map(session)
        session.wait_for(lambda: checks_run(session) > checks, "the first check")
        if warnings(session) != 1:
            problems.append("Check map on a room without light logged %d no-light warnings, not 1" % warnings(session))

        before = session.frame
        session.keys("F9")
        session.wait_for(lambda: "LM: full rebuild took" in session.log(), "the bake")
        shown = session.settle()
        box = changed_box(before, shown, TOOLBAR_BOTTOM + 1)
        # The box is placed at (256, 256), at least 560 by 200, with its shadow.
        if not box or box[0] > 256 or box[1] > 256 or box[0] + box[2] < 256 + 560 or box[1] + box[3] < 256 + 200:
            problems.append("the bake without light showed no box where the editor shows its boxes: "
                            "the frame changed in %s" % (box,))
        if warnings(session) != 2:
            problems.append("the bake without light left %d no-light warnings in the log, not 2" % warnings(session))
        if box:
            # Ok sits centred in the box's last row (20 high, margin 4).
            session.click(box[0] + (box[2] - SHADOW) // 2, 256 + 200 - 4 - 10)
            session.changed("closing the box")

        tx, ty, tw, th = view_rects(gui_w, gui_h)["top"]
        xdotool("mousemove", "--window", session.window, tx + tw // 2 - 64, ty + th // 2)
        xdotool("keydown", "ctrl")
        xdotool("click", "3")
        xdotool("keyup", "ctrl")
        session.changed("the actor menu")
        session.choose(1, "placing a light")
        checks = checks_run(session)
        check_map(session)
        session.wait_for(lambda: checks_run(session) > checks, "the second check")
        if warnings(session) != 2:
            problems.append("with a light placed, Check map still says the map has no light")
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the check and the bake say the room has no light until a light is placed")


if __name__ == "__main__":
    main()
