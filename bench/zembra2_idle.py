#!/usr/bin/env python3
"""Zembra2's processor time while it is left alone with a map open.

Runs the real editor on a virtual X server (call it under xvfb-run) in a
copy of the game data, opens the sample map from File > Recent maps, parks
the mouse over the Top view and then sends nothing for SECONDS. The
process's user and system time over that period (utime + stime of
/proc/<pid>/stat, all threads) is printed as a share of one core, beside
the main thread's voluntary context switches (its wake-ups) and the load
average. Given a second program (an older build), both run one after the
other in the same invocation and the ratio is printed.

Usage: zembra2_idle.py ZEMBRA2 DATA [SECONDS [OTHER_ZEMBRA2]]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Zembra2", "Linux"))
from zembra2_session import Session, view_rects  # noqa: E402
from zembra2_idle import main_thread_switches  # noqa: E402


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def measure(program, data, seconds):
    session = Session(program, data, "zembra2_idle_bench_")
    try:
        session.list_recent_map(data)
        session.start()
        session.open_recent_map()
        frame = session.frame
        x, y, w, h = view_rects(frame.shape[1], frame.shape[0])["top"]
        session.move(x + w // 2, y + h // 2)
        session.settle()
        time.sleep(2.0)
        pid = session.editor.pid
        ticks, wakes, start = cpu_ticks(pid), main_thread_switches(pid), time.time()
        time.sleep(seconds)
        ticks, wakes, elapsed = cpu_ticks(pid) - ticks, main_thread_switches(pid) - wakes, time.time() - start
    finally:
        session.close()
    share = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / elapsed
    print("%s: %.3f %% of a core over %.0f s, main thread woke %d times" % (program, share, elapsed, wakes))
    return share


def main():
    program, data = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    share = measure(program, data, seconds)
    if len(sys.argv) > 4:
        other = measure(sys.argv[4], data, seconds)
        print("other / this: %.1f" % (other / share if share > 0 else float("inf")))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
