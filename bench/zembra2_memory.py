#!/usr/bin/env python3
"""Zembra2's memory over a session of opening, baking and closing a map.

Runs the real editor on a virtual X server (call it under xvfb-run) in a
copy of the game data, driven by synthetic X input: after start-up it
opens the sample map from File > Recent maps, bakes its lighting, closes
it with Window > Close map and repeats that cycle. After start-up and after every close it prints the
process's resident memory (VmRSS from /proc/<pid>/status) and what the
program's own heap holds (allocSize and allocBlocks of the console's
"heap" command, written to the log), so a cycle that keeps what it
allocated shows as growth of the heap's figures, and a heap that keeps
freed pages resident as resident memory above them.

Usage: zembra2_memory.py ZEMBRA2 DATA [CYCLES [KEY]]
Default 4 cycles baked with Control+F9 (the ambient-only bake, which keeps
the run within minutes); KEY F9 bakes in full, which takes many minutes
a cycle on the sample map.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Zembra2", "Linux"))
from zembra2_session import Session  # noqa: E402
from zembra2_panels import ConsoleLayout  # noqa: E402

WINDOW_MENU_LEFTS = 2  # File, then Help, then Window: the bar wraps.


def wait_long(test, what, seconds=600):
    """Polls test() for up to seconds: a bake on a loaded machine takes long."""
    end = time.time() + seconds
    while not test():
        if time.time() > end:
            raise SystemExit("gave up waiting for %s" % what)
        time.sleep(0.5)


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def heap_figures(session):
    """Runs the console's "heap" command; (allocSize, allocBlocks) it logs."""
    before = session.log().count("allocSize ......")
    gui_h, gui_w = session.frame.shape[:2]
    console = ConsoleLayout(gui_w, gui_h)
    session.keys("F5")
    session.changed("showing the console")
    session.click(*console.command)
    session.settle()
    session.type("heap")
    session.keys("Return")
    session.wait_for(lambda: session.log().count("allocSize ......") > before, "the heap figures")
    log = session.log()
    size = re.findall(r"allocSize \.+ ([\d,]+)", log)[-1]
    total = re.findall(r"totalSize \.+ ([\d,]+)", log)[-1]
    blocks = re.findall(r"allocBlocks \.+ ([\d,]+)", log)[-1]
    session.click(gui_w // 2, gui_h // 4 + 12)
    session.settle()
    session.keys("F5")
    session.changed("hiding the console")
    return tuple(int(v.replace(",", "")) for v in (size, blocks, total))


def report(session, what):
    pid = session.editor.pid
    size, blocks, total = heap_figures(session)
    print("%-16s VmRSS %8d kB  VmHWM %8d kB  heap allocSize %8d kB  allocBlocks %7d  segments %8d kB"
          % (what, status_kb(pid, "VmRSS"), status_kb(pid, "VmHWM"), size // 1024, blocks, total // 1024),
          flush=True)
    return size


def main():
    program, data = sys.argv[1:3]
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    bake_key = sys.argv[4] if len(sys.argv) > 4 else "ctrl+F9"
    print("load average %s" % open("/proc/loadavg").read().strip(), flush=True)
    session = Session(program, data, "zembra2_memory_")
    session.list_recent_map(data)
    try:
        session.start()
        sizes = [report(session, "start")]
        for cycle in range(1, cycles + 1):
            session.open_recent_map()
            bakes = session.log().count("LM: full rebuild took")
            session.keys(bake_key)
            wait_long(lambda: session.log().count("LM: full rebuild took") > bakes, "the bake")
            session.settle()
            report(session, "cycle %d baked" % cycle)
            # Saved first: the bake marks the map modified, and Close map
            # would ask.
            # The map's own "saved in" line, not the lightmap pages' ones.
            session.keys("ctrl+s")
            wait_long(lambda: len(re.findall(r"^\S+  saved in \d+ msec$", session.log(), re.M)) >= cycle,
                      "the save of Ctrl+S")
            # Window's first entry opens the close submenu: Right opens it
            # in the same burst, as File > Recent maps is opened.
            session.open_menu(WINDOW_MENU_LEFTS)
            session.keys("Down", "Right")
            session.changed("the close submenu")
            session.keys("Down")
            session.changed("Close map")
            session.keys("Return")
            session.changed("closing the map")
            sizes.append(report(session, "cycle %d closed" % cycle))
        growth = [(b - a) // 1024 for a, b in zip(sizes[1:], sizes[2:])]
        print("heap growth per cycle after the first (kB): %s" % growth)
        session.quit()
    except SystemExit:
        print("".join(session.log().splitlines(True)[-15:]))
        raise
    finally:
        session.close()
    print("load average %s" % open("/proc/loadavg").read().strip(), flush=True)


if __name__ == "__main__":
    main()
