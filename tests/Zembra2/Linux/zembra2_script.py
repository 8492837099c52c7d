#!/usr/bin/env python3
"""Zembra2 on a virtual X server editing a script and going to a definition.

Driven with synthetic input only. Help › Keyboard shortcuts must open its
text in a window of 900 x 650 whose corner lies within the 128-pixel square
the editor draws text windows' places from, 320, 240 on; a click into it, a
few letters, Backspace and Ctrl+S must leave the document's file as it was,
and Ctrl+F4 closes the window (which also shows the keys reached it).
Then File › New file › New script, the game's
door.script named in the "New file:" dialog (an existing file opens with its
text; the dialog's Ok is the last click: the window takes the keys at once,
without a click into it), a line with an error typed at its end (the ";"
starts the background check at once, which must log the error against
door.script), the line mended, a statement whose error only code generation
finds typed after it and logged the same way, taken back, and the line
saved with Ctrl+S. Then File › New file › New material def opens
a material file written here; on its line naming another material, End and
F12 go to that material's definition, which opens the file defining it with
the cursor on the definition: a letter typed there and Ctrl+S must land on
the line of that definition, found by Python in the file.

Usage: zembra2_script.py ZEMBRA2 DATA
"""
import os
import re
import sys

from zembra2_session import MENU_BAR, SHADOW, Session, changed_box, dialog_file, dialog_problems, run_steps

HELP_LEFTS = 1  # File, then Help: the bar wraps.
# Where text windows go: this corner plus 0 .. 127 on each axis.
TEXT_WINDOW = (320, 240, 900, 650)

PROBE_MAT = """\
// A material that names another one.
material probe_user {
    vertex "textured.vert"
    fragment "textured.frag"
    unit 0 "uv_gradient_draw"
}
"""
PROBE_LINE = 4  # 0-based line of the quoted name


def new_file(session, downs, name, what, click=True):
    """File › New file › the downs-th entry, then name in "New file:";
    with click, the window's title and then its second line are clicked."""
    before = session.frame
    session.open_menu()
    session.keys("Down", "Right")
    session.changed("New file")
    session.keys(*(["Down"] * downs + ["Return"]))
    session.changed(what)
    problems = dialog_problems(session, before, what)
    dialog_file(session, name, what)
    if not click:
        return problems
    # The text window opened where the pixels changed: its title and then
    # its second line of text clicked.
    x, y, w, h = changed_box(before, session.frame, MENU_BAR + 1)
    for point in ((x + w // 2, y + 10), (x + w // 2, y + 60)):
        session.click(*point)
        session.settle()
    return problems


def keyboard_shortcuts(session):
    path = os.path.join(session.game, "doc", "cheatsheet.txt")
    original = open(path, "rb").read()
    stamp = os.stat(path).st_mtime_ns
    before = session.frame
    session.open_menu(lefts=HELP_LEFTS)
    session.choose(1, "Keyboard shortcuts")
    box = changed_box(before, session.frame, MENU_BAR + 1)
    print("Keyboard shortcuts: the window covers %s" % (box,))
    left, top, width, height = TEXT_WINDOW
    problems = []
    if not box or not (left <= box[0] < left + 128 and top <= box[1] < top + 128) or \
            not (0 <= box[2] - width <= SHADOW and 0 <= box[3] - height <= SHADOW):
        return ["Keyboard shortcuts: the window covers %s; a text window is %d x %d at %d, %d plus 0 to 127"
                % (box, width, height, left, top)]
    x, y = box[:2]
    session.click(x + width // 2, y + 60)
    session.settle()
    session.type("zq")
    session.keys("BackSpace", "Return", "ctrl+s")
    session.keys("ctrl+F4")
    session.changed("Ctrl+F4 on Keyboard shortcuts")
    closed = changed_box(before, session.frame, MENU_BAR + 1)
    if closed:
        problems.append("Keyboard shortcuts: after Ctrl+F4 the window still shows at %s" % (closed,))
    if open(path, "rb").read() != original or os.stat(path).st_mtime_ns != stamp:
        problems.append("Keyboard shortcuts: typing and Ctrl+S changed doc/cheatsheet.txt")
    return problems


def edit_script(session):
    path = os.path.join(session.game, "scripts", "door.script")
    original = open(path).read()
    # The new window takes the keys at once, without a click.
    problems = new_file(session, 1, "door.script", "New script", click=False)
    # Down past the last line, to its end: the typed text ends the file, a
    # line after the original ones.
    typed_line = len(original.splitlines()) + 1
    session.keys(*(["Down"] * (typed_line + 3) + ["End"]))
    start = len(session.log())

    def messages():
        return [l for l in session.log()[start:].splitlines() if re.search(r"door\.script\(\d+\): ", l)]
    session.type("int broken = ;")
    session.wait_for(messages, "the check's message")
    print("the check logs: %s" % messages())
    if not any("door.script(%d): " % typed_line in l for l in messages()):
        problems.append("the check's message does not name the typed line %d: %s" % (typed_line, messages()))
    session.keys("BackSpace")
    session.type("3;")
    # An error only code generation finds, typed after the mended statement:
    # the value of a function that has none. The check names the line and
    # the message; the typed text is taken back before the save.
    later = " int later = DoorTick() + 1;"
    start = len(session.log())
    session.type(later)

    def generated():
        return [l for l in session.log()[start:].splitlines() if "door.script(%d): lhs must return a value" % typed_line in l]
    session.wait_for(generated, "the check's code generation message")
    print("code generation: %s" % generated())
    session.keys(*(["BackSpace"] * len(later)))
    session.keys("ctrl+s")
    session.wait_for(lambda: open(path).read() != original, "the save of Ctrl+S")
    saved = open(path).read()
    if saved.splitlines() != original.splitlines() + ["int broken = 3;"]:
        problems.append("door.script after Ctrl+S ends with %r" % saved.splitlines()[-3:])
    # Ctrl+F4 closes the window, so the next one is the only change on screen.
    session.keys("ctrl+F4")
    session.changed("Ctrl+F4")
    return problems


def go_to_definition(session):
    materials = os.path.join(session.game, "materials")
    with open(os.path.join(materials, "probe.mat"), "w") as out:
        out.write(PROBE_MAT)
    defining = os.path.join(materials, "default.mat")
    original = open(defining).read().splitlines()
    # The definition starts a line; the texture above only names it, indented.
    want = [i for i, l in enumerate(original) if re.match(r"material\s+uv_gradient_draw\b", l)]
    problems = new_file(session, 2, "probe.mat", "New material def")
    # The click put the cursor on the window's second line (1, 0-based).
    session.keys(*(["Down"] * (PROBE_LINE - 1) + ["End", "F12"]))
    session.changed("F12")
    session.type("Q")
    session.keys("ctrl+s")
    session.wait_for(lambda: open(defining).read().splitlines() != original, "the save of the definition")
    saved = open(defining).read().splitlines()
    changed = [i for i, (a, b) in enumerate(zip(original, saved)) if a != b]
    print("definition at line %s; the typed letter changed line %s: %r" % (want, changed,
                                                                        [saved[i] for i in changed]))
    # The cursor stands on the definition's name: the letter goes before it.
    if len(saved) != len(original) or changed != want or \
            saved[want[0]] != original[want[0]].replace("uv_gradient_draw", "Quv_gradient_draw", 1):
        problems.append("go to definition put the cursor on line %s (%r), the definition is on line %s"
                        % (changed, [saved[i] for i in changed], want))
    return problems


def main():
    program, data = sys.argv[1:3]
    run_steps(Session(program, data, "zembra2_script_"), [keyboard_shortcuts, edit_script, go_to_definition],
              "keyboard shortcuts read-only; typed, checked and saved a script; went to a material's definition")


if __name__ == "__main__":
    main()
