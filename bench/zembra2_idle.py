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


def cpu_ticks(pid, path="/proc/%d/stat"):
    fields = open(path % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_ticks(pid):
    """Per thread: (name, user + system ticks)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            stat = open("/proc/%d/task/%s/stat" % (pid, tid)).read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        out[tid] = (stat[stat.index("(") + 1:stat.rindex(")")], int(fields[11]) + int(fields[12]))
    return out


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
        ticks, wakes, start, threads = cpu_ticks(pid), main_thread_switches(pid), time.time(), thread_ticks(pid)
        time.sleep(seconds)
        ticks, wakes, elapsed = cpu_ticks(pid) - ticks, main_thread_switches(pid) - wakes, time.time() - start
        after = thread_ticks(pid)
    finally:
        session.close()
    hz = os.sysconf("SC_CLK_TCK")
    share = 100.0 * ticks / hz / elapsed
    print("%s: %.3f %% of a core over %.0f s, main thread woke %d times" % (program, share, elapsed, wakes))
    for tid, (name, spent) in sorted(after.items(), key=lambda item: -(item[1][1] - threads.get(item[0], ("", 0))[1])):
        used = spent - threads.get(tid, ("", 0))[1]
        if used > 0:
            print("  thread %s %s%s: %.3f %%" % (tid, name, " (main)" if tid == str(pid) else "", 100.0 * used / hz / elapsed))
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
