#!/usr/bin/env python3
"""Zembra2 on a virtual X server: property edits, the clipboard across a
script reload, the console's command line, the material browser's Reload
button and the Paint page's Radius, all through synthetic input.

The program opens a copy of the sample map from "Recent maps". Then:
  - Ctrl+S saves the unchanged map: the reference bytes;
  - the side panel's "Entities" page, filter "light", a click on the one
    row: the light is selected and the "Properties" page shows it;
  - the property filter "lightintensity" leaves the section header and the
    light's intensity row; a click in its value field, Ctrl+A, "7.25" and
    Enter edit it. The toolbar's map name must gain its modified mark
    ("room.xmap*", read back as the width of its text against the font
    file's advances). Ctrl+S: the map package in the file must now hold
    7.25 as a 32-bit float (read here from the file), and differ from the
    reference;
  - the toolbar's Undo button (the undo action): the mark comes back; Ctrl+S:
    the file must be the reference again, byte for byte;
  - the light selected again, Ctrl+C, Reload › "Reload scripts (clears
    undo)", Ctrl+V, Ctrl+S: the file's actors (read from its map package)
    are the reference's and one more light; Undo, Ctrl+S: the reference's
    actors again;
  - F5 shows the console; "help" typed into its command line and the
    focus moved to the output: nothing runs (no "help:" in the log); the
    command line clicked again and Enter: the help text is logged;
  - the console again: "brushes" runs the editor's brush list, while the
    engine console's "classes" and an unknown word do nothing;
  - View › Material browser, its filter "reloaded": no tile. A material
    file written now into a subfolder of "materials" (which the folder
    watcher does not see), then the "Reload materials" button: one tile
    appears, whose label is as wide as the material's name set in the
    skin's font (advances read from the font file); then the filter
    "uv_gradient_surface": the tile of that procedural material must show
    the gradient its texture's material draws (numpy model);
  - "A" (select all: edit vertices needs selected polygons), "V" (edit
    vertices), the Paint page's "Enable vertex paint", then one
    Control+wheel notch over the perspective view: the Radius field must
    show the radius grown or shrunk by an eighth ("4" becomes "4.5" or
    "3.5"), read back as the width of its text;
  - the door's brush selected (the sample map's brush actor is its sliding
    door, a mover), its "exportPivot" row shown, and "place brush
    pivot" chosen from the Top view's Control+right-click menu: the row
    must show new values at once, the same pixels as the row of the brush
    selected afresh (a rebuilt view reads the object anew);
  - the pivot left the map modified: Alt+F4 must ask instead of ending the
    program.

Usage: zembra2_panels.py ZEMBRA2 DATA
"""
import os
import struct
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_assets import map_actor_names, map_stream  # noqa: E402
from zembra2_edit_commands import saved_bytes  # noqa: E402
from procedural_tile_model import gradient_tile, tile_problems  # noqa: E402
from zembra2_session import (DIALOG_TITLE, LABEL_FONT, Session, centre, changed_box, font_glyphs, ink_width, line,  # noqa: E402
                             main_layout, view_rects, xdotool)

# The toolbar's first button, Undo, 24 pixels wide.
UNDO = (12, 36)
# The toolbar's map name ends 16 pixels from its right end; the row's
# stretching spacer keeps every button far to its left.
MAP_NAME_ROOM = 200
RELOAD_LEFTS = 5  # File, then Help, Window, Debug, Tools, Reload: the bar wraps.
VIEW_RIGHTS = 3  # File, Edit, UI Scale, View.
RELOADED_MATERIAL = "reloaded_for_test"
NEW_INTENSITY = 7.25
# Rows of the property view's columns: 20 pixels, spacing 1, margin 2.
PROPERTY_ROW, PROPERTY_GAP, PROPERTY_MARGIN = 20, 1, 2


class SidePanelLayout:
    """The side panel: the page area over two rows of tab buttons (24 each;
    spacing and margin 1, equal shares). The Entities page: filter row (24;
    count label 1, edit 4), the list. The Properties page: a filter row
    (24; spacing and margin 2, label 1, edit 4) over the property view,
    whose columns row (spacing 1, margin 2) holds names, a splitter of 4 and
    values."""

    def __init__(self, gui_w, gui_h):
        rows, main, _, _ = main_layout(gui_w, gui_h)
        x, w = main[2]
        y, h = rows[3]
        panel = line(h, 0, 0, [1, -24, -24])
        tabs = line(w, 1, 1, [1, 1, 1])
        self.properties_tab = (x + centre(tabs[0]), y + centre(panel[1]))
        self.entities_tab = (x + centre(tabs[2]), y + centre(panel[1]))
        page = line(panel[0][1], 0, 0, [-24, 1, -24, -8])
        self.entity_filter = (x + centre(line(w, 0, 0, [1, 4])[1]), y + centre(page[0]))
        self.entity_list = (x, y + page[1][0], w, page[1][1])
        self.property_filter = (x + centre(line(w, 2, 2, [1, 4])[1]), y + 12)
        self.property_label = (x + centre(line(w, 2, 2, [1, 4])[0]), y + 12)
        columns = line(w, PROPERTY_MARGIN, 1, [1, -4, 1])
        self.value_x = x + centre(columns[2])
        self.rows_y = y + 24 + PROPERTY_MARGIN

    def property_row(self, k):
        return self.value_x, self.rows_y + k * (PROPERTY_ROW + PROPERTY_GAP) + PROPERTY_ROW // 2


def first_list_row(frame, rect):
    """The centre of the first text row inside a list's rectangle."""
    x, y, w, h = rect
    inner = frame[y + 3:y + h - 3, x + 3:x + w - 3]
    colours, counts = numpy.unique(inner.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    ink = (numpy.abs(inner - background) > 48).any(axis=2).any(axis=1)
    ys = numpy.flatnonzero(ink)
    if len(ys) == 0:
        raise SystemExit("the entity list shows no row")
    return x + 3 + 24, y + 3 + int(ys[0]) + 4


def select_actor(session, panel, name):
    """The Entities page, its filter name and a click on the first row."""
    session.click(*panel.entities_tab)
    session.changed("the Entities page")
    session.click(*panel.entity_filter)
    session.settle()
    session.keys("ctrl+a")
    session.type(name)
    session.changed("the entity filter")
    session.click(*first_list_row(session.frame, panel.entity_list))
    session.changed("selecting the %s" % name)
    release_keyboard(session, panel)


def release_keyboard(session, panel):
    """A click on the filter row's label: the list or field that had the
    keyboard gives it back to the map's shortcuts, as a user does."""
    session.click(*panel.property_label)
    session.settle()


def show_property(session, panel, name):
    session.click(*panel.property_filter)
    session.settle()
    session.keys("ctrl+a")
    session.type(name)
    session.changed("the property filter")


def map_name_width(frame):
    gui_w = frame.shape[1]
    return text_width(frame, (gui_w - 16 - MAP_NAME_ROOM, 24, MAP_NAME_ROOM, 24))


def wait_for_map_name(session, glyphs, text):
    """Waits until the toolbar's map name reads text; a problem when it
    never does. The glyph images' faint outer columns do not show, so the
    plain name may be up to 3 px narrower than its images' extent; a name
    with the modified mark "*" must be wider than the plain one by at
    least half the mark's image and at most by all of it."""
    plain = text.rstrip("*")
    expected = ink_width(glyphs, plain)
    if text == plain:
        low, high = expected - 3, expected + 1  # as near_ink_width
    else:
        mark = ink_width(glyphs, text) - expected
        low, high = expected + mark / 2 - 1, expected + mark + 1
    try:
        session.wait_for(lambda: low <= map_name_width(session.grab()) <= high, "the map name %r" % text)
    except SystemExit:
        return ["the map name is %d px wide, %r is %.1f to %.1f" % (map_name_width(session.grab()), text, low, high)]
    return []


def edit_property(session, data, room, reference):
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    gui_h, gui_w = session.frame.shape[:2]
    panel = SidePanelLayout(gui_w, gui_h)
    problems = wait_for_map_name(session, glyphs, "room.xmap")
    select_actor(session, panel, "light")
    show_property(session, panel, "lightintensity")
    # Row 0 is the "Light (Engine)" header, row 1 the intensity.
    session.click(*panel.property_row(1))
    session.settle()
    session.keys("ctrl+a")
    session.type("%g" % NEW_INTENSITY)
    session.keys("Return")
    # The field keeps the keyboard after Enter.
    release_keyboard(session, panel)
    problems += wait_for_map_name(session, glyphs, "room.xmap*")
    edited = saved_bytes(session, room, "the property edit")
    value = struct.pack("<f", NEW_INTENSITY)
    found = value in map_stream(room)
    print("after the edit: %d bytes, 7.25 as a float %s in the map package" % (len(edited), "found" if found else "not found"))
    if edited == reference or not found:
        problems.append("the property edit did not reach the map: the saved file holds no %g" % NEW_INTENSITY)
    session.click(*UNDO)
    session.changed("the Undo button")
    problems += wait_for_map_name(session, glyphs, "room.xmap*")
    undone = saved_bytes(session, room, "undo")
    if undone != reference:
        problems.append("the Undo button did not give back the map as it was before the property edit")
    return problems, panel


def clipboard_across_reload(session, room, panel, names):
    select_actor(session, panel, "light")
    session.keys("ctrl+c")
    time.sleep(0.5)
    session.open_menu(lefts=RELOAD_LEFTS)
    # The action runs inside the key's event: the closed menu shows after it.
    session.choose(6, "Reload scripts (clears undo)")
    session.keys("ctrl+v")
    session.changed("the paste")
    saved_bytes(session, room, "the paste")
    pasted = sorted(map_actor_names(room))
    problems = []
    lights = [n for n in pasted if n.startswith("Engine::Light")]
    print("actors before: %s; after copy, reload scripts and paste: %s" % (names, pasted))
    if len(pasted) != len(names) + 1 or len(lights) != 2:
        problems.append("after a script reload, Paste gave the actors %s (before: %s)" % (pasted, names))
    session.click(*UNDO)
    session.changed("undoing the paste")
    saved_bytes(session, room, "undoing the paste")
    undone = sorted(map_actor_names(room))
    if undone != names:
        problems.append("undoing the paste left the actors %s (before: %s)" % (undone, names))
    return problems


class ConsoleLayout:
    """The console at a quarter of the GUI at half its size: under its title
    bar a column (spacing and margin 4) of the output and the command row
    (24; label 1, edit 4, spacer 24, Clear 1, spacer 24; spacing and margin
    4)."""

    def __init__(self, gui_w, gui_h):
        x, y, w, h = gui_w // 4, gui_h // 4 + DIALOG_TITLE, gui_w // 2, gui_h // 2 - DIALOG_TITLE
        column = line(h, 4, 4, [1, -24])
        row = line(w, 4, 4, [1, 4, -24, 1, -24])
        self.output = (x + w // 2, y + centre(column[0]))
        self.command = (x + centre(row[1]), y + centre(column[1]))


def show_console(session):
    """F5 and the console's layout."""
    gui_h, gui_w = session.frame.shape[:2]
    session.keys("F5")
    session.changed("showing the console")
    return ConsoleLayout(gui_w, gui_h)


def hide_console(session):
    """The command line keeps the keyboard: a click on the title bar gives
    it back to the editor's keys, then F5."""
    gui_h, gui_w = session.frame.shape[:2]
    session.click(gui_w // 2, gui_h // 4 + DIALOG_TITLE // 2)
    session.settle()
    session.keys("F5")
    session.changed("hiding the console")


def console_command(session):
    console = show_console(session)
    before = session.log().count("help:")
    session.click(*console.command)
    session.settle()
    session.type("help")
    session.changed("typing the command")
    # The focus moves to the output: a command line runs on Enter only.
    session.click(*console.output)
    time.sleep(1.5)
    problems = []
    if session.log().count("help:") != before:
        problems.append("the console ran its command line when it lost the focus")
    session.click(*console.command)
    session.settle()
    session.keys("Return")
    session.wait_for(lambda: session.log().count("help:") > before, "the help text after Enter")
    hide_console(session)
    return problems


def console_words(session):
    """The words the console takes: the editor's map command "brushes" runs;
    the engine console's "classes" and an unknown word do nothing; "help"
    after them shows they were all handled."""
    console = show_console(session)
    helps = session.log().count("help:")
    session.click(*console.command)
    session.settle()
    for word in ("brushes", "classes", "no_such_command", "help"):
        session.type(word)
        session.keys("Return")
        session.settle()
    session.wait_for(lambda: session.log().count("help:") > helps, "the help text after the other words")
    log = session.log()
    problems = []
    if " map brushes" not in log:
        problems.append("the console did not run the editor's \"brushes\"")
    if "class Engine::Actor is " in log:
        problems.append("the console ran the engine console's \"classes\"")
    if "no_such_command" in log:
        problems.append("the console answered an unknown word: %s" %
                        [l for l in log.splitlines() if "no_such_command" in l])
    hide_console(session)
    return problems


def near_ink_width(seen, expected):
    """A measured ink width against the extent of the glyph images, whose
    faint outer columns may not show."""
    return expected - 3 <= seen <= expected + 1


def text_width(frame, rect):
    """The ink width of the text inside a rectangle (its frame left out)."""
    x, y, w, h = rect
    inner = frame[y + 3:y + h - 3, x + 3:x + w - 3]
    colours, counts = numpy.unique(inner.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    # Faint edges of the glyphs count: the font's advances place them.
    columns = numpy.flatnonzero((numpy.abs(inner - background) > 4).any(axis=2).any(axis=0))
    return int(columns[-1] - columns[0] + 1) if len(columns) else 0


class BrowserLayout:
    """A browser at a quarter of the GUI at half its size: under its title
    bar a column (spacing and margin 4) of the content and the filter row
    (24; label 1, edit 4, Reload 1, spacer 24; spacing and margin 4)."""

    def __init__(self, gui_w, gui_h):
        x, y, w, h = gui_w // 4, gui_h // 4 + DIALOG_TITLE, gui_w // 2, gui_h // 2 - DIALOG_TITLE
        column = line(h, 4, 4, [1, -24])
        row = line(w, 4, 4, [1, 4, 1, -24])
        self.content = (x + 4, y + column[0][0], w - 8, column[0][1])
        self.filter = (x + centre(row[1]), y + centre(column[1]))
        self.reload = (x + centre(row[2]), y + centre(column[1]))


def material_reload(session, data):
    glyphs = font_glyphs(os.path.join(data, LABEL_FONT))
    gui_h, gui_w = session.frame.shape[:2]
    browser = BrowserLayout(gui_w, gui_h)
    session.open_menu(rights=VIEW_RIGHTS)
    session.choose(1, "the material browser")
    session.click(*browser.filter)
    session.settle()
    session.type("reloaded")
    empty = session.changed("the material filter")
    with open(os.path.join(session.game, "materials", "extra", "reloaded.mat"), "w") as out:
        out.write('material %s {\n    vertex "textured.vert"\n    fragment "textured.frag"\n}\n'
                  % RELOADED_MATERIAL)
    session.click(*browser.reload)
    shown = session.changed("Reload materials")
    x, y, w, h = browser.content
    box = changed_box(empty[y:y + h, x:x + w], shown[y:y + h, x:x + w])
    seen = box[2] if box else 0
    expected = ink_width(glyphs, RELOADED_MATERIAL)
    print("after Reload materials the grid shows a label %d px wide; %r is %.1f" % (seen, RELOADED_MATERIAL, expected))
    problems = []
    if not near_ink_width(seen, expected):
        problems.append("after Reload materials the grid shows %d px of new ink; the new material's label is %.1f"
                        % (seen, expected))
    problems += procedural_thumbnail(session, browser)
    session.open_menu(rights=VIEW_RIGHTS)
    session.choose(1, "hiding the material browser")
    return problems


# The shipped material that samples the procedural gradient, its texture's
# side and the tint its drawing material sets.
PROCEDURAL_MATERIAL = "uv_gradient_surface"
GRADIENT_SIDE, GRADIENT_TINT = 64, 0.25
TILE = 192


def procedural_thumbnail(session, browser):
    """The filter changed to the shipped procedural material: its tile, 16
    pixels below the grid's top, must show the gradient its material draws
    (the model of procedural_tile_model.py). The tile's left edge is found
    as the first pixel of its middle row, from the content's left edge on
    (inside the grid, left of the tile), that differs from the grid's
    background there."""
    session.click(*browser.filter)
    session.settle()
    session.keys("End", *(["BackSpace"] * len("reloaded")))
    session.type(PROCEDURAL_MATERIAL)
    session.changed("the procedural material's filter")
    y = browser.content[1] + 16
    row = session.frame[y + TILE // 2, :, :3].astype(int)
    left = browser.content[0]
    ink = numpy.nonzero(numpy.abs(row[left:] - row[left]).max(axis=1) > 8)[0]
    x = left + int(ink[0]) if len(ink) else left
    drawn = session.frame[y:y + TILE, x:x + TILE, :3].astype(float)
    problems, checked = tile_problems(drawn, gradient_tile(GRADIENT_SIDE, GRADIENT_TINT, TILE, TILE), x, y)
    print("the %s tile at %d, %d: %d inner pixels checked, %d problems" % (PROCEDURAL_MATERIAL, x, y, checked,
                                                                          len(problems)))
    return ["the %s tile: %s" % (PROCEDURAL_MATERIAL, p) for p in problems]


def control_click(button):
    """A click of button at the pointer with Control held, all through
    XTest as a user's hand makes it: a click sent to the window directly
    bypasses the server's input queue and may overtake the Control press.
    The pauses keep the three apart as a held key is."""
    xdotool("keydown", "ctrl")
    time.sleep(0.3)
    xdotool("click", button)
    time.sleep(0.3)
    xdotool("keyup", "ctrl")


# The edit fields' font.
EDIT_FONT = os.path.join("gui", "Skin.default", "Fonts", "code16.fnt")


def paint_radius(session, data):
    glyphs = font_glyphs(os.path.join(data, EDIT_FONT))
    gui_h, gui_w = session.frame.shape[:2]
    rows, main, _, _ = main_layout(gui_w, gui_h)
    x, w = main[2]
    y, h = rows[3]
    panel = line(h, 0, 0, [1, -24, -24])
    tab = (x + centre(line(w, 1, 1, [1, 1, 1])[1]), y + centre(panel[2]))
    # The page and its panel, both columns of spacing and margin 2, rows of
    # 24: the vertex-paint check first, the Radius row fourth.
    def row(k):
        return y + 4 + k * 26
    radius = (x + 4 + line(w - 8, 0, 0, [1, 1])[1][0], row(3), line(w - 8, 0, 0, [1, 1])[1][1], 24)
    view = view_rects(gui_w, gui_h)["3d"]
    # The material browser's filter kept the keyboard when it was hidden.
    release_keyboard(session, SidePanelLayout(gui_w, gui_h))
    # "Edit vertices" acts on selected polygons and is disabled without
    # them: "A" over the perspective view selects everything first.
    session.move(view[0] + view[2] // 2, view[1] + view[3] // 2)
    session.keys("a")
    session.changed("select all")
    session.keys("v")
    session.settle()
    session.click(*tab)
    session.changed("the Paint page")
    session.click(x + w // 2, row(0) + 12)
    session.changed("Enable vertex paint")
    before = text_width(session.frame, radius)
    session.move(view[0] + view[2] // 2, view[1] + view[3] // 2)
    control_click(4)
    problems = []
    expected = ink_width(glyphs, "4.5")
    try:
        session.wait_for(lambda: near_ink_width(text_width(session.grab(), radius), expected), "the Radius field")
    except SystemExit as stop:
        problems.append(str(stop))
    after = text_width(session.grab(), radius)
    print("Radius field: %d px before (\"4\" is %.1f), %d px after Control+wheel (\"4.5\" is %.1f)"
          % (before, ink_width(glyphs, "4"), after, expected))
    if not near_ink_width(before, ink_width(glyphs, "4")):
        problems.append("the Radius field showed %d px of text before the wheel, \"4\" is %.1f"
                        % (before, ink_width(glyphs, "4")))
    session.settle()
    return problems


MOVER_KEYFRAME_ENTRIES = 10


def brush_pivot(session, panel):
    """The brush's pivot row before and after "place brush pivot", and
    after the brush is selected afresh: the sample map's brush actor is its
    door."""
    def pivot_row(frame):
        x, y = panel.property_row(1)
        return frame[y - 9:y + 9, x - 60:x + 60].copy()
    select_actor(session, panel, "door")
    show_property(session, panel, "exportpivot")
    before = pivot_row(session.frame)
    gui_h, gui_w = session.frame.shape[:2]
    top = view_rects(gui_w, gui_h)["top"]
    session.move(top[0] + top[2] // 2 + 40, top[1] + top[3] // 2 - 30)
    control_click(3)
    session.changed("the Top view's context menu")
    # Up highlights the first entry, Up again wraps to the last; a mover's
    # ten "place mover keyframe" entries follow "place brush pivot".
    session.keys(*(["Up"] * (2 + MOVER_KEYFRAME_ENTRIES) + ["Return"]))
    placed = pivot_row(session.changed("place brush pivot"))
    select_actor(session, panel, "door")
    show_property(session, panel, "exportpivot")
    fresh = pivot_row(session.frame)
    problems = []
    if (placed == before).all():
        problems.append("after \"place brush pivot\" the property view still shows the old pivot")
    if (placed != fresh).any():
        problems.append("after \"place brush pivot\" the property view shows other values than the brush "
                        "selected afresh")
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_panels_")
    os.makedirs(os.path.join(session.game, "materials", "extra"))
    try:
        room = session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        reference = saved_bytes(session, room, "opening")
        names = sorted(map_actor_names(room))
        problems, panel = edit_property(session, data, room, reference)
        problems += clipboard_across_reload(session, room, panel, names)
        problems += console_command(session)
        problems += console_words(session)
        problems += material_reload(session, data)
        problems += paint_radius(session, data)
        problems += brush_pivot(session, panel)
        if session.quit() is not None:
            problems.append("Alt+F4 ended the program with the brush pivot placed and not saved")
        if problems:
            raise SystemExit("\n".join(problems))
        print("property edit undone, clipboard pasted after a script reload, console ran on Enter only, "
              "materials reloaded, Radius followed the wheel, the pivot shown at once")
    finally:
        session.close()


if __name__ == "__main__":
    main()
