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
configuration written at exit lists the map first in recent_files and keeps
the lines the user wrote in it by hand.

Usage: zembra2_recent_maps.py ZEMBRA2 DATA
"""
import os
import sys

from zembra2_session import OLD_TIME, Session, map_saves

HAND_WRITTEN = '// written by hand\ned_new_map_template = ""\n'


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_recent_")
    try:
        room = session.list_recent_map(data)
        # Lines the user wrote by hand: a setting the editor does not write
        # itself and a comment. The configuration written at exit keeps them.
        cfg_path = os.path.join(session.game, "Zembra2_user.cfg")
        with open(cfg_path, "a") as cfg:
            cfg.write(HAND_WRITTEN)
        original = open(room, "rb").read()
        session.start()
        session.open_recent_map()
        session.save(1)

        problems = session.quit_problems()
        problems += session.log_problems(("OpenMapFrom: failed", "EdMap::Load failed", "EdMap::Save failed",
                                          "SaveMapAs: failed"))
        log = session.log()
        if map_saves(log) != 1:
            problems.append("expected one save in the log, found %d" % map_saves(log))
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
        for kept in HAND_WRITTEN.splitlines():
            if kept not in cfg.splitlines():
                problems.append("the line %r the user wrote is gone after exit" % kept)
        if problems:
            raise SystemExit("\n".join(problems))
        print("opened from Recent maps, saved (%d bytes), listed after exit" % len(saved))
    finally:
        session.close()


if __name__ == "__main__":
    main()
