#!/usr/bin/env python3
"""Zembra2 left alone on a virtual X server sleeps until something is due.

The program opens a copy of the sample map from "Recent maps" and settles;
the mouse is then parked over the Top view and nothing more is sent. Over
the next IDLE_SECONDS the main thread's voluntary context switches (from
/proc/<pid>/task/<pid>/status) count how often the loop woke from its
wait: an editor that sleeps until input, a post from another thread or its
next timer (autosave, script check, delayed configuration save) wakes a
handful of times, one that polls every 50 ms a hundred times. The count is
a number of wake-ups, not a time: a slow machine gives the same count.

The wait must still end when something arrives: a key pressed after the
quiet period (A over the view, select all) must change the window.

Usage: zembra2_idle.py ZEMBRA2 DATA
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_session import Session, view_rects  # noqa: E402

IDLE_SECONDS = 6
# At most this many wake-ups of the main thread over the quiet period: a
# loop that polls every 50 ms makes over a hundred.
MOST_WAKES = 12


def main_thread_switches(pid):
    with open("/proc/%d/task/%d/status" % (pid, pid)) as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise SystemExit("no context switch count for %d" % pid)


def idle_problems(session):
    frame = session.frame
    x, y, w, h = view_rects(frame.shape[1], frame.shape[0])["top"]
    session.move(x + w // 2, y + h // 2)
    session.settle()
    # Whatever the move started (a hover, a redraw) has ended by now.
    time.sleep(1.0)
    pid = session.editor.pid
    before = main_thread_switches(pid)
    time.sleep(IDLE_SECONDS)
    wakes = main_thread_switches(pid) - before
    problems = []
    print("main thread woke %d times in %d s of quiet" % (wakes, IDLE_SECONDS))
    if wakes > MOST_WAKES:
        problems.append("the idle editor's main thread woke %d times in %d s (at most %d expected): "
                        "its loop does not sleep until something is due" % (wakes, IDLE_SECONDS, MOST_WAKES))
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
