#!/usr/bin/env python3
"""Zembra2 on a virtual X server: map builds, a play test, the autosave and a save.

The program runs in a copy of the game data beside a stand-in for the game
runtime: "Gantry", a shell script in the program's folder that records its
argument vector, its working folder and a copy of the map it is handed, then
exits. A copy of the sample map is opened from "Recent maps", then through
synthetic X input:
  - Tools > "Rebuild auto light hint" leaves the map modified;
  - F6 (rebuild CSG) and F7 (full PVS) build the map behind the progress
    dialog, which must close again;
  - Debug > "Play from camera" must start the stand-in by its absolute path
    in the game folder with the play-test file, "--playfrom" and the six
    camera numbers as one argument, then "--log"; the map it got must be a
    compiled map (read by cmap_read.py); the unsaved map must have been
    autosaved first (autosave/autosave_room.xmap);
  - after the play test the window shows the four views where the layout
    model puts them;
  - Ctrl+S saves the map and Alt+F4 ends the program with 0.
Then no "____play_test____.cmap" and no "_#temp_" file is left, and the
saved map reloads equal: a second run opens it and saves it again
unchanged, and both files hold the same bytes, with no brush purged on the
way; that run's log reports no hidden objects (the light hints the views
leave out are not hidden by the designer), no script warning, and time
stamps with milliseconds. A third run edits the first, never-saved map and plays it: it is
autosaved as autosave/autosave__new.xmap. A fourth run without the runtime
chooses "Debug from camera": a message box shows, its line of text as
wide as the font model's ink of the message (words apart, nothing cut),
the log names the path looked for, and no debugger starts.

Usage: zembra2_play.py ZEMBRA2 DATA CMAP_READ
"""
import json
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_edit_commands import layout_problems  # noqa: E402
from zembra2_layout import TextModel  # noqa: E402
from zembra2_session import (DIALOG_TITLE, OLD_TIME, SHADOW, TOOLBAR_BOTTOM, Session, changed_box,  # noqa: E402
                             ink_extent, view_rects)

TOOLS_LEFTS = 4  # File, then Help, Window, Debug, Tools: the bar wraps.
DEBUG_LEFTS = 3
PLAY_TEST_FILE = "____play_test____.cmap"

# Records what the editor hands the runtime, beside the program, and exits.
GANTRY = """#!/bin/sh
record="$(dirname "$0")/../gantry"
mkdir -p "$record"
for argument in "$@"; do printf '%s\\n' "$argument"; done > "$record/args"
pwd > "$record/cwd"
cp "$1" "$record/map.cmap"
touch "$record/done"
exit 0
"""


def build(session, key):
    """A build key, then the window settled: the sample map builds in a
    moment, so its progress dialog may come and go between two frames."""
    session.move(20, session.frame.shape[0] - 8)
    session.keys(key)
    session.settle()


def play_problems(session, record, cmap_reader):
    problems = []
    args = open(os.path.join(record, "args")).read().split("\n")[:-1]
    cwd = open(os.path.join(record, "cwd")).read().strip()
    play_path = os.path.join(session.game, PLAY_TEST_FILE)
    number = r"-?\d+\.\d{6}"
    if len(args) != 4 or args[0] != play_path or args[1] != "--playfrom" or args[3] != "--log" or \
            not re.fullmatch(" ".join([number] * 6), args[2]):
        problems.append("the runtime got %r" % args)
    if os.path.realpath(cwd) != os.path.realpath(session.game):
        problems.append("the runtime ran in %s, not the game folder" % cwd)
    run = subprocess.run([sys.executable, cmap_reader, os.path.join(record, "map.cmap")], capture_output=True,
                         text=True)
    if run.returncode != 0:
        return problems + ["the compiled-map reader failed on the play-test map: %s" % run.stderr.strip()[-400:]]
    got = json.loads(run.stdout)
    problems += ["play-test map: %s" % bad for bad in got["bad"]]
    if got["magic"] != "cmap" or got["counts"]["models"] < 1:
        problems.append("play-test map: %s with %d models" % (got["magic"], got["counts"]["models"]))
    return problems


def first_run(program, data, cmap_reader):
    """Returns the problems and the saved map's bytes."""
    session = Session(program, data, "zembra2_play_")
    problems = []
    try:
        room = session.list_recent_map(data)
        write_script(os.path.join(session.game, "Gantry"), GANTRY)
        record = os.path.join(session.folder, "gantry")
        autosave = os.path.join(session.game, "autosave", "autosave_room.xmap")

        session.start()
        session.open_recent_map()
        # Check map, Import wavefront obj, then (past "Place coronas inside
        # polys", disabled without selected polygons) Rebuild auto light hint.
        session.open_menu(TOOLS_LEFTS)
        session.choose(3, "Rebuild auto light hint")
        build(session, "F6")
        build(session, "F7")

        session.open_menu(DEBUG_LEFTS)
        session.choose(1, "Play from camera")
        session.wait_for(lambda: os.path.exists(os.path.join(record, "done")), "the stand-in runtime")
        session.wait_for(lambda: not os.path.exists(os.path.join(session.game, PLAY_TEST_FILE)),
                         "the play-test file to go")
        problems += play_problems(session, record, cmap_reader)
        if not os.path.exists(autosave):
            problems.append("the modified map was not autosaved before the play test")
        elif "autosaved" not in session.log():
            problems.append("the log names no autosave")

        session.settle()
        problems += layout_problems(session.frame, "after the play test", False)
        session.save(1)
        problems += session.quit_problems()
        saved = open(room, "rb").read()
        if os.stat(room).st_mtime == OLD_TIME:
            problems.append("Ctrl+S did not write the map")
        left = [os.path.join(top, name) for top, _, names in os.walk(session.folder) for name in names
                if name == PLAY_TEST_FILE or "_#temp_" in name]
        if left:
            problems.append("files left behind: %s" % left)
        problems += session.log_problems(("autosave failed", "Failed to export map",
                                          "Failed to create playtest map file", "failed to load process",
                                          "EdMap::Save failed"))
        return problems, saved
    finally:
        session.close()


def reload_problems(program, data, saved):
    """The saved map opened again and saved unchanged must keep its bytes."""
    session = Session(program, data, "zembra2_play_again_")
    try:
        room = session.list_recent_map(data)
        with open(room, "wb") as f:
            f.write(saved)
        os.utime(room, (OLD_TIME, OLD_TIME))
        session.start()
        session.open_recent_map()
        session.save(1)
        problems = session.quit_problems()
        # The map holds generated light hints, hidden from the views, but
        # nothing the designer hid; the shipped scripts compile cleanly.
        problems += session.log_problems(("null brushes purged", "purged", "EdMap::Load =>", "hidden objects",
                                          "[warn"))
        problems += stamp_problems(session.log())
        if open(room, "rb").read() != saved:
            problems.append("the saved map does not reload equal: saved again it differs")
        return problems
    finally:
        session.close()


def stamp_problems(log):
    """Every line starts "hh:mm:ss.mmm  "; the milliseconds are the clock's,
    so a log of many lines written over seconds does not read .000 in all."""
    stamps = [line[:14] for line in log.splitlines() if line]
    bad = [stamp for stamp in stamps if not re.fullmatch(r"\d\d:\d\d:\d\d\.\d\d\d  ", stamp)]
    if bad:
        return ["log lines without a time stamp: %r" % bad[:3]]
    if all(stamp.endswith(".000  ") for stamp in stamps):
        return ["all %d log stamps end in .000: they carry no milliseconds" % len(stamps)]
    return []


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def new_map_autosave_problems(program, data):
    """The first map of a run has never been saved: filled from the sample
    through ed_new_map_template, edited ("A", "X") and played from the
    camera, it is autosaved first under its own name, "*new" with the "*"
    made "_", as the one file of the autosave folder."""
    session = Session(program, data, "zembra2_play_new_", user_cfg='ed_new_map_template = "maps/sample.xmap"\n')
    try:
        write_script(os.path.join(session.game, "Gantry"), GANTRY)
        record = os.path.join(session.folder, "gantry")
        folder = os.path.join(session.game, "autosave")
        frame = session.start()
        x, y, w, h = view_rects(frame.shape[1], frame.shape[0])["3d"]
        session.move(x + w // 2, y + h // 2)
        session.keys("a")
        session.changed("select all")
        session.keys("x")
        session.changed("extrude")
        session.open_menu(DEBUG_LEFTS)
        session.choose(1, "Play from camera")
        session.wait_for(lambda: os.path.exists(os.path.join(record, "done")), "the stand-in runtime")
        session.wait_for(lambda: (os.path.isdir(folder) and os.listdir(folder)) or "autosave failed" in session.log(),
                         "the autosave of the new map")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        problems = session.log_problems(("autosave failed",))
        if names != ["autosave__new.xmap"]:
            problems.append("the never-saved map was autosaved as %s" % names)
        elif open(os.path.join(folder, names[0]), "rb").read(4) != (65554).to_bytes(4, "little"):
            problems.append("the autosave of the new map is not a map file")
        return problems
    finally:
        session.close()


# Records that the debugger was started.
LINTREL = """#!/bin/sh
touch "$(dirname "$0")/../lintrel-started"
exit 0
"""


def notice_text_problems(session, box, text):
    """The box's one line of text (black on the dialog's fill, between the
    title bar and the button row) must be as wide as the font model's ink
    of the text: a missing space or a cut-off end shows as a narrower line."""
    if not box:
        return []
    x, y, w, h = box
    region = session.frame[y + DIALOG_TITLE + 4:y + 200 - 4 - 20 - 4, x + 4:x + w - SHADOW - 4]
    seen = ink_extent(region)
    left, right = TextModel().ink(text)
    print("the box's text is %d px wide; the model's ink of %r is %.1f" % (seen, text, right - left))
    if abs(seen - (right - left)) > 2.5:
        return ["the box's text is %d px wide, the model's ink of %r %.1f" % (seen, text, right - left)]
    return []


def missing_runtime_problems(program, data):
    """Without the runtime program, "Debug from camera" shows a message box
    (where the editor puts its boxes) and logs the path it looked for, and
    starts no debugger."""
    session = Session(program, data, "zembra2_play_missing_")
    try:
        write_script(os.path.join(session.game, "Lintrel"), LINTREL)
        before = session.start()
        session.open_menu(DEBUG_LEFTS)
        session.choose(2, "Debug from camera")
        session.settle()
        problems = []
        expected = "failed to load process %s" % os.path.join(session.game, "Gantry")
        session.wait_for(lambda: "failed to load process" in session.log(), "the failed start in the log")
        if expected not in session.log():
            problems.append("the log does not name %s" % os.path.join(session.game, "Gantry"))
        box = changed_box(before, session.frame, TOOLBAR_BOTTOM + 1)
        # The box is placed at (256, 256), 560 by 200, with its shadow.
        if not box or box[0] > 256 or box[1] > 256 or box[0] + box[2] < 256 + 560 or box[1] + box[3] < 256 + 200:
            problems.append("no message box where the editor shows its boxes: the frame changed in %s" % (box,))
        problems += notice_text_problems(session, box, "The game runtime could not be started. Looked for "
                                         "\"Gantry\" in %s" % session.game)
        if os.path.exists(os.path.join(session.folder, "lintrel-started")):
            problems.append("the debugger was started although the runtime is missing")
        return problems
    finally:
        session.close()


def main():
    program, data, cmap_reader = sys.argv[1:4]
    problems, saved = first_run(program, data, cmap_reader)
    original = open(os.path.join(data, "maps", "sample.xmap"), "rb").read()
    if saved == original:
        problems.append("the saved map equals the sample: the rebuilt light hints were not saved")
    problems += reload_problems(program, data, saved)
    problems += new_map_autosave_problems(program, data)
    problems += missing_runtime_problems(program, data)
    if problems:
        raise SystemExit("\n".join(problems))
    print("light hints, F6, F7, play from camera, autosave, save and reload as expected")


if __name__ == "__main__":
    main()
