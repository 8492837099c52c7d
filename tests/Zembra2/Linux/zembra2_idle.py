#!/usr/bin/env python3
"""Zembra2 left alone on a virtual X server sleeps until something is due.

The program opens a copy of the sample map from "Recent maps" and settles;
the mouse is then parked over the Top view and nothing more is sent. Over
the next IDLE_SECONDS the voluntary context switches of every thread (from
/proc/<pid>/task/*/status) count how often the process woke: an editor
that sleeps until input, a post from another thread or its next timer
(autosave, script check, delayed configuration save) wakes a handful of
times; a loop that polls every 50 ms, or an audio mixing thread that mixes
silence every period, a hundred times. The count is a number of wake-ups,
not a time: a slow machine gives the same count.

The same holds with the File menu left open (a widget then holds the
keyboard). The wait must still end when something arrives, and the time
slept must not count as time the input's own state has lasted: the burst
Up, Up, Up, Right after the menu stayed open highlights New file (whose
submenu opens after half a second of highlight), wraps to Exit, reaches
Recent maps and opens its submenu, so File stays open; were the sleep
counted, New file's submenu would open at the first Up, take the other
keys, and Right would move on to the Edit menu. Finally a key pressed after
the quiet period (A over the view, select all) must change the window.

Usage: zembra2_idle.py ZEMBRA2 DATA
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_session import Session, view_rects  # noqa: E402

IDLE_SECONDS = 6
# At most this many wake-ups of all threads together over the quiet period:
# a loop or mixing thread that runs every 50 ms makes over a hundred.
MOST_WAKES = 12


def main_thread_switches(pid):
    with open("/proc/%d/task/%d/status" % (pid, pid)) as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise SystemExit("no context switch count for %d" % pid)


def thread_switches(pid):
    """Per thread id: (name, voluntary context switches)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
                name = comm.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        out[tid] = (name, int(line.split()[1]))
        except OSError:
            continue
    return out


def quiet_problems(session, what):
    """Counts the wake-ups of every thread over IDLE_SECONDS of quiet."""
    # Whatever the last input started (a hover, a redraw) has ended by now.
    time.sleep(1.0)
    pid = session.editor.pid
    before = thread_switches(pid)
    time.sleep(IDLE_SECONDS)
    after = thread_switches(pid)
    woke = {tid: (name, count - before.get(tid, ("", 0))[1]) for tid, (name, count) in after.items()}
    total = sum(count for _, count in woke.values())
    busy = ", ".join("%s %s: %d" % (tid, name, count) for tid, (name, count) in sorted(woke.items()) if count)
    print("%s: the threads woke %d times in %d s (%s)" % (what, total, IDLE_SECONDS, busy or "none"))
    if total > MOST_WAKES:
        return ["%s: the threads woke %d times in %d s (at most %d expected; %s): the editor does not sleep "
                "until something is due" % (what, total, IDLE_SECONDS, MOST_WAKES, busy)]
    return []


def idle_problems(session):
    frame = session.frame
    x, y, w, h = view_rects(frame.shape[1], frame.shape[0])["top"]
    session.move(x + w // 2, y + h // 2)
    session.settle()
    problems = quiet_problems(session, "left alone with a map")

    session.open_menu()
    problems += quiet_problems(session, "with the File menu open")
    # The File button of the menu bar shows whether File is still the open menu.
    button = session.frame[0:12, 0:30].copy()
    session.keys("Up", "Up", "Up", "Right")
    after = session.changed("the keys on the open menu")
    if (after[0:12, 0:30] != button).any():
        # The menus are then in a state the rest does not expect.
        return problems + ["Up, Up, Up, Right on the File menu after a quiet period left the File menu: "
                           "the time slept was counted as the highlight's own"]
    session.keys("Escape", "Escape", "Escape")
    session.changed("closing the menus")
    session.move(x + w // 2, y + h // 2)
    session.settle()

    session.keys("a")
    session.changed("select all after the quiet period")
    return problems


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_idle_")
    problems = []
    try:
        session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        problems += idle_problems(session)
        problems += session.quit_problems()
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the idle editor sleeps until input or its next timer")


if __name__ == "__main__":
    main()
