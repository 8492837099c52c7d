#!/usr/bin/env python3
"""Zembra2 on a virtual X server, opening a map from "Recent maps" and saving it.

The program runs in a copy of the game data whose Zembra2_user.cfg lists a
copy of the sample map as the one recent map. With the keyboard on the
menus it opens File, goes up to "Recent maps", opens the submenu and
chooses the entry; Ctrl+S then saves the map to its own file and Alt+F4
must end the program with 0 without asking (the map is saved). The files
are the oracle: the log names no failure and one save, the map file is
written again (its bytes are a map file that the editor itself saved, so
they start with the same header as the original), and the user
configuration written at exit lists the map first in recent_files.

Usage: zembra2_recent_maps.py ZEMBRA2 DATA
"""
import os
import shutil
import subprocess
import sys
import time

from zembra2_session import OLD_TIME, Session, capture, find_window, xdotool


# The steps the edit-command test starts from, on a bare window id.
def settle(window, folder, tag):
    previous = None
    for i in range(60):
        frame = capture(window, os.path.join(folder, "%s%d.png" % (tag, i)))
        if previous is not None and frame.shape == previous.shape and frame.std() > 0 and \
                (frame != previous).any(axis=2).mean() < 0.0005:
            return frame
        previous = frame
        time.sleep(0.3)
    raise SystemExit("the window never settled")


def changed(window, folder, before, tag):
    """Waits until the window shows something other than before: each step
    waits for the program to have taken the last one, however busy the
    machine is."""
    for i in range(100):
        frame = capture(window, os.path.join(folder, "%s%d.png" % (tag, i)))
        if frame.shape != before.shape or (frame != before).any():
            time.sleep(0.2)
            return capture(window, os.path.join(folder, "%s_done.png" % tag))
        time.sleep(0.2)
    raise SystemExit("the window did not change after %s" % tag)


def start_with_recent_map(program, data, folder):
    """Zembra2 in a copy of the game data whose user configuration lists a
    copy of the sample map (time stamp 1000000000) as the one recent map.
    Returns the game and work folders, the map's path, the process and its
    window."""
    game = os.path.join(folder, "game")
    shutil.copytree(data, game)
    shutil.copy(program, os.path.join(game, "Zembra2"))
    work = os.path.join(folder, "work")
    os.mkdir(work)
    room = os.path.join(work, "room.xmap")
    shutil.copy(os.path.join(data, "maps", "sample.xmap"), room)
    os.utime(room, (1000000000, 1000000000))
    with open(os.path.join(game, "Zembra2_user.cfg"), "w") as cfg:
        cfg.write('recent_files = "%s"\n' % room)
    started = time.time()
    editor = subprocess.Popen([os.path.join(".", "Zembra2")], cwd=game, stderr=subprocess.DEVNULL)
    window = None
    while not window and time.time() - started < 60:
        window = find_window()
        time.sleep(0.05)
    if not window:
        editor.terminate()
        editor.wait(10)
        raise SystemExit("no window")
    return game, work, room, editor, window


def open_recent_map(window, folder):
    """Opens the one recent map with the keyboard on the menus; returns the
    settled frame."""
    frame = settle(window, folder, "start")
    # File is the first title of the menu bar, at the window's top left.
    xdotool("mousemove", "--window", window, "14", "10", "click", "1")
    frame = changed(window, folder, frame, "file")
    # New file, then wrapping to Exit, then Recent maps, and Right to open
    # its submenu, in one burst: an entry with a submenu opens it by
    # itself (taking the keys) when it stays highlighted for half a
    # second, so no such entry may wait under the highlight.
    xdotool("key", "--window", window, "--delay", "40", "Up", "Up", "Up", "Right")
    frame = changed(window, folder, frame, "recent")
    xdotool("key", "--window", window, "Down")
    frame = changed(window, folder, frame, "entry")
    xdotool("key", "--window", window, "Return")
    changed(window, folder, frame, "chosen")
    return settle(window, folder, "opened")


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_recent_")
    try:
        room = session.list_recent_map(data)
        original = open(room, "rb").read()
        session.start()
        session.open_recent_map()
        session.save(1)

        problems = session.quit_problems()
        problems += session.log_problems(("OpenMapFrom: failed", "EdMap::Load failed", "EdMap::Save failed",
                                          "SaveMapAs: failed"))
        log = session.log()
        if log.count("saved in") != 1:
            problems.append("expected one save in the log, found %d" % log.count("saved in"))
        if os.stat(room).st_mtime == OLD_TIME:
            problems.append("the map file was not written")
        saved = open(room, "rb").read()
        if saved[:8] != original[:8]:
            problems.append("the saved map does not start as a map file")
        work = os.path.dirname(room)
        if [n for n in os.listdir(work) if n != "room.xmap"]:
            problems.append("stray files beside the map: %s" % os.listdir(work))
        cfg = open(os.path.join(session.game, "Zembra2_user.cfg"), errors="replace").read()
        line = [l for l in cfg.splitlines() if l.startswith("recent_files")]
        if not line or room not in line[0]:
            problems.append("recent_files after exit: %r" % line)
        if problems:
            raise SystemExit("\n".join(problems))
        print("opened from Recent maps, saved (%d bytes), listed after exit" % len(saved))
    finally:
        session.close()


if __name__ == "__main__":
    main()
