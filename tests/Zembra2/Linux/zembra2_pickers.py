#!/usr/bin/env python3
"""Zembra2 on a virtual X server closing every asset picker without a choice.

The program opens a copy of the sample map from "Recent maps", selects its
door and saves the map with Ctrl+S: the reference bytes. The sample map's door (a mover)
carries a property of each of six kinds; filtered to it on the "Properties"
page, its "..." button opens the material, model, particle, sound, tag or
class picker. Each picker is opened twice and closed once with Escape and
once with the close button of its title bar. Every time:
  - the picker must show where the editor puts its floating windows (a
    quarter of the GUI in, half its size): most of its title bar changed;
  - after the close, the window's pixels there must be the ones from before
    it opened (nothing left drawn), and the property's value field must
    show what it showed before.
The Paint page's "Plant class" label opens the class browser for planting;
it closes the same two ways and the plant class field keeps its text.
Then F5 must show the console (the keyboard went back to the editor's
shortcuts) and F5 hide it, and Ctrl+S must write the reference bytes again:
nothing changed the map.

Then a ZoneInfo placed from the Top view's actor menu (the map is modified
now) gives the reverb picker, closed both ways as well. With the reverb
picker open again, Alt+F4 must not end the program but ask about the
unsaved change above the picker; "No" leaves the picker open and Escape
closes it; Alt+F4 with the picker open once more and "Yes" must end the
program with 0.

Usage: zembra2_pickers.py ZEMBRA2 DATA
"""
import os
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_edit_commands import saved_bytes  # noqa: E402
from zembra2_panels import (PROPERTY_MARGIN, SidePanelLayout, control_click, release_keyboard, select_actor,  # noqa: E402
                            show_property)
from zembra2_session import DIALOG_TITLE, Session, centre, line, main_layout, side_page, view_rects, xdotool  # noqa: E402

# (picker, property filter, row of the property under the filter: members
# of the actor's render and sound structs sit one row lower).
DOOR_PICKERS = [
    ("material", "modelmaterialoverride", 2),
    ("model", "modelname", 2),
    ("particle", "particleeffectname", 2),
    ("sound", "startopensound", 1),
    ("tag", "curvetag", 1),
    ("class", "touchopenclass", 1),
]
ZONE_INFO_ENTRY = 5  # the Top view's actor menu: Light, PathNode, PlayerStart, Backdrop, ZoneInfo
# The Paint page: a column (spacing and margin 2, inside the page's own
# margin 2) of 24-pixel rows; "Plant class" is the fourteenth.
PLANT_CLASS_ROW = 13
# The unsaved-changes question: 400 x 200 at 256, 256; its column (spacing
# and margin 4) ends in the 20-pixel button row of Yes and No between two
# spacers (spacing and margin 4; shares 1, 2, 2, 1).
QUESTION = (256, 256, 400, 200)


class PickerLayout:
    """A picker: at a quarter of the GUI, half its size; the close button
    is the last of its title bar's row (spacing and margin 4: a stretching
    spacer, then the 24-pixel button)."""

    def __init__(self, gui_w, gui_h):
        self.rect = (gui_w // 4, gui_h // 4, gui_w // 2, gui_h // 2)
        x, y, w, _ = self.rect
        row = line(w, 4, 4, [1, -24])
        self.close = (x + centre(row[1]), y + DIALOG_TITLE // 2)
        self.title = (x, y, w, DIALOG_TITLE)
        # The picker and the shadow it casts a few pixels past its edges.
        self.area = (x, y, w + 12, gui_h // 2 + 12)


def crop(frame, rect):
    x, y, w, h = rect
    return frame[y:y + h, x:x + w]


def changed_share(before, after, rect):
    return float((crop(before, rect) != crop(after, rect)).any(axis=2).mean())


def value_column(size):
    """The left end and width of the property view's value column."""
    _, main, _, _ = main_layout(*size)
    x, w = main[2]
    column = line(w, PROPERTY_MARGIN, 1, [1, -4, 1])[2]
    return x + column[0], column[1]


def value_button(panel, size, row):
    """The "..." button at the right end of the property's value field, one
    row height (20) wide."""
    x, w = value_column(size)
    return x + w - 10, panel.property_row(row)[1]


def value_field(panel, size, row):
    """The value field left of its "..." button."""
    x, w = value_column(size)
    return (x, panel.property_row(row)[1] - 9, w - 22, 18)


def open_and_close(session, picker, what, opener, close, field):
    """Opens the picker with opener(), closes it with close ("Escape" or
    "button"); problems when it does not show, does not go, or the field
    changed."""
    before = session.frame
    opener()
    shown = session.changed("opening the %s picker" % what)
    problems = []
    share = changed_share(before, shown, picker.title)
    if share < 0.5:
        return ["the %s picker did not show (%.0f %% of its title bar changed)" % (what, 100 * share)]
    if close == "Escape":
        session.keys("Escape")
    else:
        session.click(*picker.close)
    try:
        after = session.changed("closing the %s picker with %s" % (what, close))
    except SystemExit:
        return ["%s did not close the %s picker" % (close, what)]
    left = changed_share(before, after, picker.area)
    if left > 0.001:
        problems.append("after %s on the %s picker %.1f %% of its place differs from before it opened"
                        % (close, what, 100 * left))
    if (crop(before, field) != crop(after, field)).any():
        problems.append("closing the %s picker with %s changed the field that opened it" % (what, close))
    print("%s picker: opened (%.0f %% of its title bar), closed with %s (%.2f %% of its place left changed)"
          % (what, 100 * share, close, 100 * left))
    return problems


def door_pickers(session, panel, picker):
    size = session.frame.shape[1::-1]
    problems = []
    for what, name, row in DOOR_PICKERS:
        show_property(session, panel, name)
        release_keyboard(session, panel)
        button = value_button(panel, size, row)
        field = value_field(panel, size, row)
        for close in ("Escape", "button"):
            problems += open_and_close(session, picker, what, lambda: session.click(*button), close, field)
    return problems


def plant_class(session, picker):
    x, y, w = side_page(session, 1, 1, "the Paint page")
    halves = line(w - 8, 0, 0, [1, 1])
    top = y + 4 + PLANT_CLASS_ROW * 26
    label = (x + 4 + centre(halves[0]), top + 12)
    field = (x + 4 + halves[1][0], top, halves[1][1], 24)
    problems = []
    for close in ("Escape", "button"):
        problems += open_and_close(session, picker, "plant class", lambda: session.click(*label), close, field)
    side_page(session, 0, 0, "the Properties page")
    return problems


def editor_answers(session):
    """F5 shows the console over the views and hides it again."""
    gui_h, gui_w = session.frame.shape[:2]
    console = (gui_w // 4, gui_h // 4, gui_w // 2, DIALOG_TITLE)
    before = session.frame
    session.keys("F5")
    try:
        shown = session.changed("F5 after the pickers")
    except SystemExit:
        return ["after the pickers closed F5 did not reach the editor"]
    session.keys("F5")
    session.changed("F5 hiding the console")
    if changed_share(before, shown, console) < 0.5:
        return ["after the pickers closed F5 did not show the console"]
    return []


def place_zone_info(session, panel):
    gui_h, gui_w = session.frame.shape[:2]
    top = view_rects(gui_w, gui_h)["top"]
    session.move(top[0] + top[2] // 2 + 60, top[1] + top[3] // 2 + 40)
    control_click(3)
    session.changed("the Top view's actor menu")
    session.choose(ZONE_INFO_ENTRY, "placing a ZoneInfo")
    select_actor(session, panel, "ZoneInfo")


def question_button(which):
    x, y, w, h = QUESTION
    column = line(h - DIALOG_TITLE, 4, 4, [1, 4, 1, -20])
    buttons = line(w, 4, 4, [1, 2, 2, 1])
    k = 1 if which == "Yes" else 2
    return x + centre(buttons[k]), y + DIALOG_TITLE + centre(column[3])


def reverb_and_quit(session, panel, picker):
    size = session.frame.shape[1::-1]
    place_zone_info(session, panel)
    show_property(session, panel, "reverbeffectname")
    release_keyboard(session, panel)
    button = value_button(panel, size, 1)
    field = value_field(panel, size, 1)
    problems = []
    for close in ("Escape", "button"):
        problems += open_and_close(session, picker, "reverb", lambda: session.click(*button), close, field)
    # Alt+F4 over the open picker asks; "No" keeps the picker.
    base = session.frame
    session.click(*button)
    with_picker = session.changed("opening the reverb picker")
    xdotool("key", "alt+F4")
    try:
        asked = session.changed("Alt+F4 over the reverb picker")
    except SystemExit:
        asked = session.frame
    if session.editor.poll() is not None:
        return problems + ["Alt+F4 over an open picker ended the program with the map modified"]
    if changed_share(with_picker, asked, (QUESTION[0], QUESTION[1], QUESTION[2], DIALOG_TITLE)) < 0.5:
        return problems + ["Alt+F4 over an open picker did not ask about the unsaved change"]
    session.click(*question_button("No"))
    kept = session.changed("answering No")
    if changed_share(base, kept, picker.title) < 0.5:
        problems.append("answering No to the question closed the picker too")
    session.keys("Escape")
    closed = session.changed("Escape after No")
    if changed_share(base, closed, picker.area) > 0.001:
        problems.append("Escape after answering No did not close the reverb picker")
    # Alt+F4 and Yes end the program, the picker still open.
    session.click(*button)
    session.changed("opening the reverb picker again")
    xdotool("key", "alt+F4")
    session.changed("Alt+F4 again")
    session.click(*question_button("Yes"))
    try:
        code = session.editor.wait(60)
    except Exception:
        return problems + ["answering Yes over an open picker did not end the program"]
    session.editor = None
    if code != 0:
        problems.append("answering Yes ended the program with %d" % code)
    print("Alt+F4 over the reverb picker asked; No kept the picker, Escape closed it; Yes ended with %d" % code)
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_pickers_")
    try:
        room = session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        gui_h, gui_w = session.frame.shape[:2]
        panel = SidePanelLayout(gui_w, gui_h)
        # The saved file keeps which actors are selected.
        select_actor(session, panel, "door")
        reference = saved_bytes(session, room, "selecting the door")
        picker = PickerLayout(gui_w, gui_h)
        problems = door_pickers(session, panel, picker)
        problems += plant_class(session, picker)
        problems += editor_answers(session)
        release_keyboard(session, panel)
        if saved_bytes(session, room, "the closed pickers") != reference:
            problems.append("after the pickers closed without a choice the saved map differs from the reference")
        problems += reverb_and_quit(session, panel, picker)
        if problems:
            raise SystemExit("\n".join(problems))
        print("every picker closed with Escape and with its close button, nothing changed; "
              "Alt+F4 over a picker asked about the unsaved change")
    finally:
        session.close()


if __name__ == "__main__":
    main()
