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
saved with Ctrl+S. Then door.script opened again: empty lines put in at its top, then a
statement with an error typed and taken back (the checks log the error and
then the file fixed; the passing one renumbers the window's lines); inside
the sliding door's method, now lower, "times", "doo" and "Engine::Li" typed
on a line of their own: once the cursor rests, the completion list must
show beside the cursor, for the method's scope found by the line's new
number. It is read back from the
frame: a box 400 pixels wide with one row per name, each row's name as wide
as the font file sets it and its kind ("var", "type") in grey at the right;
the names must be those Python finds declared in the scripts (the door
class's members beginning with "times", door.script's globals beginning
with "doo", the types of engine.script's Engine namespace
beginning with "Li"). Then, on the line that calls Swing, F12 goes to
Swing's definition in the same file: a letter typed there and Ctrl+S must
land on the definition's line. Then File › New file › New material def
opens a material file written here; on its line naming another material,
End and F12 go to that material's definition, which opens the file
defining it with the cursor on the definition: a letter typed there and
Ctrl+S must land on the line of that definition, found by Python in the
file.

Usage: zembra2_script.py ZEMBRA2 DATA
"""
import os
import re
import sys

import numpy

from zembra2_session import LABEL_FONT, MENU_BAR, SHADOW, Session, changed_box, dialog_file, dialog_problems, \
    font_glyphs, ink_width, run_steps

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
# The completion list: its width, its top and left border's grey and the
# grey of the kind beside each name.
LIST_WIDTH = 400
LIST_BORDER = (128, 128, 128)
KIND_GREY = (128, 128, 128)
INK_SLACK = 2
# Empty lines the completion step puts in at the top of door.script.
SHIFT = 12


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


def find_list(frame):
    """The completion list's box (x, y, w, h): a top border of LIST_WIDTH
    border-grey pixels with a left border of the same grey under its first
    pixel; None when no such box shows."""
    grey = (frame == LIST_BORDER).all(axis=2)
    for y in numpy.nonzero(grey.sum(axis=1) >= LIST_WIDTH)[0]:
        # Runs of grey along the row: where each starts and how long it is.
        edges = numpy.diff(numpy.concatenate(([0], grey[y].astype(int), [0])))
        starts, ends = numpy.nonzero(edges == 1)[0], numpy.nonzero(edges == -1)[0]
        for x, end in zip(starts, ends):
            if end - x >= LIST_WIDTH and grey[y:y + 4, x].all():
                height = int(numpy.argmin(grey[y:, x]))
                return int(x), int(y), LIST_WIDTH, height
    return None


def read_list(frame, box):
    """Per row of the list: (name's ink width, kind's ink width, whether the
    kind is grey). Rows are the bands of dark ink between the borders; in a
    row, the widest run of empty columns parts the name from the kind."""
    x, y, w, h = box
    inner = frame[y + 1:y + h - 1, x + 1:x + w - 1]
    ink = inner.max(axis=2) < 230
    rows, start = [], None
    for i, inked in enumerate(list(ink.any(axis=1)) + [False]):
        if inked and start is None:
            start = i
        elif not inked and start is not None:
            rows.append((start, i))
            start = None
    read = []
    for top, bottom in rows:
        columns = numpy.nonzero(ink[top:bottom].any(axis=0))[0]
        gaps = numpy.diff(columns)
        cut = int(numpy.argmax(gaps))
        name = columns[cut] - columns[0] + 1
        kind = columns[-1] - columns[cut + 1] + 1
        kind_pixels = inner[top:bottom, columns[cut + 1]:columns[-1] + 1][ink[top:bottom, columns[cut + 1]:columns[-1] + 1]]
        darkest = kind_pixels[kind_pixels.sum(axis=1).argmin()]
        read.append((int(name), int(kind), bool(abs(darkest - KIND_GREY).max() <= 16)))
    return read


def declared_names(path, prefix, depth_of, pattern):
    """Names matching pattern and beginning with prefix, declared on lines
    that start at the brace depth depth_of(namespace path) accepts."""
    names, depth, spaces = [], 0, []
    for line in open(path).read().splitlines():
        code = line.split("//")[0]
        found = re.match(pattern, code.strip())
        if found and found.group(1).startswith(prefix) and depth_of(spaces, depth):
            names.append(found.group(1))
        opened = re.match(r"namespace\s+(\w+)", code.strip())
        for ch in code:
            if ch == "{":
                depth += 1
                spaces.append(opened.group(1) if opened else None)
                opened = None
            elif ch == "}":
                depth -= 1
                spaces.pop()
    return names


def completion_problems(session, typed, want, kind, glyphs):
    """Types typed at the cursor and waits for the list; the names it shows
    must be want, each with its kind."""
    session.type(typed)
    found = []
    session.wait_for(lambda: found.append(find_list(session.grab())) or found[-1], "the completion list after %r" % typed)
    frame = session.settle()
    box = find_list(frame)
    if not box:
        return ["after %r the completion list went away again" % typed]
    rows = read_list(frame, box)
    widths = sorted(r[0] for r in rows)
    wanted = sorted(ink_width(glyphs, n) for n in want)
    print("after %r the list at %s shows %d rows, names %s px wide; the scripts declare %s, %s px wide"
          % (typed, box, len(rows), widths, want, wanted))
    problems = []
    # Edge pixels of the smoothed glyphs may fall either side of the ink
    # threshold: a pixel each side.
    if len(widths) != len(wanted) or any(abs(a - b) > INK_SLACK for a, b in zip(widths, wanted)):
        problems.append("after %r the list shows names %s px wide; %s are %s px wide"
                        % (typed, widths, want, sorted(ink_width(glyphs, n) for n in want)))
    for name, kind_width, grey in rows:
        if abs(kind_width - ink_width(glyphs, kind)) > INK_SLACK or not grey:
            problems.append("after %r a row's kind is %d px wide (grey: %s), %r is %d px in grey"
                            % (typed, kind_width, grey, kind, ink_width(glyphs, kind)))
    return problems


def completion(session):
    scripts = os.path.join(session.game, "scripts")
    door = os.path.join(scripts, "door.script")
    original = open(door).read().splitlines()
    glyphs = font_glyphs(os.path.join(session.game, LABEL_FONT))
    globals_doo = declared_names(door, "doo", lambda spaces, depth: depth == 0, r"\w+\s+(\w+)\s*;")
    engine_li = declared_names(os.path.join(scripts, "engine.script"), "Li",
                               lambda spaces, depth: spaces == ["Engine"],
                               r"(?:native\s+)?(?:placeable\s+)?(?:class|struct|enum)\s+(\w+)")
    members_times = declared_names(door, "times", lambda spaces, depth: depth == 1, r"\w+\s+(\w+)\s*;")
    if not globals_doo or not engine_li or not members_times:
        return ["door.script declares no globals beginning with doo (%s) or members beginning with times (%s), "
                "or engine.script no Engine types beginning with Li (%s)" % (globals_doo, members_times, engine_li)]
    problems = new_file(session, 1, "door.script", "New script", click=False)
    # Lines put in at the top move every line down; a statement typed there
    # and taken back gives a check that fails and then one that passes,
    # which renumbers the window's lines after the text it compiled. The
    # list must then show the scope of a line by its new place.
    start = len(session.log())
    session.keys(*(["Return"] * SHIFT))
    session.type("x;")
    session.wait_for(lambda: re.search(r"door\.script\(\d+\): ", session.log()[start:]), "the check of the typed error")
    session.keys("BackSpace", "BackSpace")
    session.wait_for(lambda: "door.script: fixed" in session.log()[start:], "the check after the error was taken back")
    # A line of its own after the method's call of its base.
    inside = [i for i, l in enumerate(original) if "super::FinishOpening" in l][0]
    session.keys(*(["Down"] * inside + ["End", "Return"]))
    session.settle()
    problems += completion_problems(session, "times", members_times, "var", glyphs)
    session.keys(*(["BackSpace"] * len("times")))
    problems += completion_problems(session, "doo", globals_doo, "var", glyphs)
    session.keys(*(["BackSpace"] * 3))
    problems += completion_problems(session, "Engine::Li", engine_li, "type", glyphs)
    # Closed unsaved: the typed lines are not kept.
    session.keys("ctrl+F4")
    session.changed("Ctrl+F4")
    return problems


def script_definition(session):
    path = os.path.join(session.game, "scripts", "door.script")
    original = open(path).read().splitlines()
    call = [i for i, l in enumerate(original) if re.search(r"=\s*Swing\(", l)][0]
    want = [i for i, l in enumerate(original) if re.match(r"float\s+Swing\(", l)]
    problems = new_file(session, 1, "door.script", "New script")
    # The click put the cursor on the second line; End, then back into the
    # called name.
    column = original[call].index("Swing") + 2
    session.keys(*(["Down"] * (call - 1) + ["End"] + ["Left"] * (len(original[call]) - column)), "F12")
    session.settle()
    session.type("Q")
    session.keys("ctrl+s")
    session.wait_for(lambda: open(path).read().splitlines() != original, "the save of Ctrl+S")
    saved = open(path).read().splitlines()
    changed = [i for i, (a, b) in enumerate(zip(original, saved)) if a != b]
    print("Swing is defined on line %s; after F12 the typed letter changed line %s: %r"
          % (want, changed, [saved[i] for i in changed]))
    if len(saved) != len(original) or changed != want:
        problems.append("F12 on a call of Swing put the cursor on line %s, the definition is on line %s"
                        % (changed, want))
    # Closed, so that no window loses its active title under the next
    # step's dialog.
    session.keys("ctrl+F4")
    session.changed("Ctrl+F4")
    return problems


def main():
    program, data = sys.argv[1:3]
    run_steps(Session(program, data, "zembra2_script_"),
              [keyboard_shortcuts, edit_script, completion, script_definition, go_to_definition],
              "keyboard shortcuts read-only; typed, checked and saved a script; went to a material's and a "
              "script function's definition; the completion list showed the names in scope")


if __name__ == "__main__":
    main()
