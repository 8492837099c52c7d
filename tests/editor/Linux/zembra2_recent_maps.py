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
import sys

from zembra2_session import Session


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_recent_")
    try:
        work = os.path.join(session.folder, "work")
        os.mkdir(work)
        room = os.path.join(work, "room.xmap")
        shutil.copy(os.path.join(data, "maps", "sample.xmap"), room)
        original = open(room, "rb").read()
        os.utime(room, (1000000000, 1000000000))
        with open(os.path.join(session.game, "Zembra2_user.cfg"), "w") as cfg:
            cfg.write('recent_files = "%s"\n' % room)
        session.start()

        # File is the first title of the menu bar, at the window's top left.
        session.open_menu()
        # New file, then wrapping to Exit, then Recent maps, and Right to open
        # its submenu, in one burst: an entry with a submenu opens it by
        # itself (taking the keys) when it stays highlighted for half a
        # second, so no such entry may wait under the highlight.
        session.keys("Up", "Up", "Up", "Right")
        session.changed("Recent maps")
        session.keys("Down")
        session.changed("the entry")
        session.keys("Return")
        session.changed("choosing the entry")
        session.keys("ctrl+s")
        session.wait_for(lambda: "saved in" in session.log(), "the save of Ctrl+S")
        code = session.quit()
        if code is None:
            raise SystemExit("Zembra2 did not end after Alt+F4 (a question or dialog is open)")

        problems = []
        if code != 0:
            problems.append("Zembra2 ended with %d after Alt+F4" % code)
        log = session.log()
        for bad in ("OpenMapFrom: failed", "EdMap::Load failed", "EdMap::Save failed", "SaveMapAs: failed"):
            if bad in log:
                problems.append("the log reports %r" % bad)
        if log.count("saved in") != 1:
            problems.append("expected one save in the log, found %d" % log.count("saved in"))
        if os.stat(room).st_mtime == 1000000000:
            problems.append("the map file was not written")
        saved = open(room, "rb").read()
        if saved[:8] != original[:8]:
            problems.append("the saved map does not start as a map file")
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
