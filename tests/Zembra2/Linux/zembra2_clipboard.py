#!/usr/bin/env python3
"""Zembra2's clipboard against xclip on a virtual X server.

xclip is the other program on the "CLIPBOARD" selection:
  - before the program starts, xclip holds a class name; a click into the
    "Properties" page's Filter field and Ctrl+V put it there; two letters
    typed after it, Ctrl+A and Ctrl+C: xclip must read the name and the two
    letters (so the name came from the clipboard, and the copy went back);
  - the same field emptied, Shift+Insert and one more letter: Ctrl+A,
    Ctrl+C must give the copied text and the letter;
  - xclip takes the selection over with a line of script; File › New file ›
    New script opens the game's door.script in a script window, where
    Ctrl+End, Ctrl+V, Enter and Shift+Insert paste the line twice; Ctrl+S
    must write the file's old text followed by the two lines.

Usage: zembra2_clipboard.py ZEMBRA2 DATA
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_panels import SidePanelLayout  # noqa: E402
from zembra2_script import new_file  # noqa: E402
from zembra2_session import Session  # noqa: E402

CLASS_NAME = "Engine::Light"
TYPED = "Zq"
SCRIPT_LINE = "int pasted_from_xclip = 4;"


def xclip_out():
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"], capture_output=True,
                          timeout=20)
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


def xclip_own(text):
    """xclip takes the selection with text and serves it until ended."""
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner.stdin.write(text.encode("utf-8"))
    owner.stdin.close()
    for _ in range(100):
        if xclip_out() == text:
            return owner
        time.sleep(0.1)
    raise SystemExit("xclip never held %r" % text)


def copied(session, expected, what):
    """Ctrl+A, Ctrl+C in the focused field; a problem unless xclip then
    reads expected."""
    session.keys("ctrl+a", "ctrl+c")
    seen = None
    for _ in range(50):
        seen = xclip_out()
        if seen == expected:
            print("%s: xclip reads %r" % (what, seen))
            return []
        time.sleep(0.2)
    return ["%s: xclip reads %r, expected %r" % (what, seen, expected)]


def filter_field(session):
    gui_h, gui_w = session.frame.shape[:2]
    panel = SidePanelLayout(gui_w, gui_h)
    session.click(*panel.property_filter)
    session.settle()
    session.keys("ctrl+v")
    session.changed("Ctrl+V in the filter")
    session.type(TYPED)
    problems = copied(session, CLASS_NAME + TYPED, "Ctrl+V in the Filter field, two letters, Ctrl+C")
    session.keys("ctrl+a", "BackSpace")
    session.changed("emptying the filter")
    session.keys("shift+Insert")
    session.changed("Shift+Insert in the filter")
    session.type("W")
    problems += copied(session, CLASS_NAME + TYPED + "W", "Shift+Insert in the Filter field, a letter, Ctrl+C")
    # A click on the filter's label gives the keyboard back to the editor.
    session.click(*panel.property_label)
    session.settle()
    return problems


def script_window(session):
    path = os.path.join(session.game, "scripts", "door.script")
    original = open(path).read()
    problems = new_file(session, 1, "door.script", "New script", click=False)
    session.keys("ctrl+End", "ctrl+v", "Return", "shift+Insert")
    session.changed("pasting into the script")
    session.keys("ctrl+s")
    session.wait_for(lambda: open(path).read() != original, "the save of Ctrl+S")
    saved = open(path).read()
    want = original.splitlines() + [SCRIPT_LINE, SCRIPT_LINE]
    print("door.script after Ctrl+V, Enter, Shift+Insert and Ctrl+S ends with %r" % saved.splitlines()[-3:])
    if saved.splitlines() != want:
        problems.append("door.script after the pastes ends with %r, expected %r"
                        % (saved.splitlines()[-3:], want[-3:]))
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_clipboard_")
    owner = None
    try:
        owner = xclip_own(CLASS_NAME)
        session.start()
        problems = filter_field(session)
        owner.terminate()
        owner.wait(10)
        owner = xclip_own(SCRIPT_LINE)
        time.sleep(0.5)
        problems += script_window(session)
        if problems:
            raise SystemExit("\n".join(problems))
        print("pasted from xclip with Ctrl+V and Shift+Insert into the Filter field and a script window; "
              "Ctrl+C gave xclip the field's text")
    finally:
        if owner:
            owner.terminate()
            owner.wait(10)
        session.close()


if __name__ == "__main__":
    main()
