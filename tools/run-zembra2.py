#!/usr/bin/env python3
"""Starts the level editor on the bundled sample map, keeps a picture of its
window and closes it with Alt+F4.

The game folder (a copy of data/ with the program beside it) gets
Zembra2_global.cfg naming maps/sample.xmap as the new-map template, so the
editor opens with the sample map. The three orthographic views are zoomed
out with the mouse wheel until the whole room shows, the window is saved as
a PNG, and Alt+F4 on the unmodified map must end the program with 0.
Prints the time from the start to the first frame on the screen.

Usage: run-zembra2.py ZEMBRA2 DATA GAME_FOLDER PICTURE
(under a running X server; `make run` starts one with xvfb-run when there
is no display).
"""
import os
import shutil
import subprocess
import sys
import time

# Wheel steps that take the default zoom out to the sample room's size.
ZOOM_OUT_STEPS = 20
# Where the three orthographic views sit, as fractions of the window.
VIEW_CENTRES = ((0.56, 0.28), (0.19, 0.72), (0.56, 0.72))


def xdotool(*words):
    return subprocess.run(["xdotool"] + list(words), capture_output=True, text=True)


def find_window():
    ids = xdotool("search", "--name", "^Zembra 2$").stdout.split()
    return ids[0] if ids else None


def window_size(window):
    fields = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).stdout.split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["X"]), int(fields["Y"])


def first_frame(window, folder, started):
    """Waits until the window shows more than one colour; returns seconds."""
    probe = os.path.join(folder, "probe.png")
    while time.time() - started < 60:
        shot = subprocess.run(["import", "-window", window, probe], capture_output=True)
        if shot.returncode == 0:
            colours = subprocess.run(["identify", "-format", "%k", probe], capture_output=True, text=True)
            if colours.returncode == 0 and int(colours.stdout or "0") > 1:
                return time.time() - started
        time.sleep(0.05)
    raise SystemExit("the editor drew no frame within 60 seconds")


def main():
    program, data, game, picture = sys.argv[1:5]
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(data, game)
    shutil.copy(program, os.path.join(game, "Zembra2"))
    with open(os.path.join(game, "Zembra2_global.cfg"), "w") as cfg:
        cfg.write('ed_new_map_template = "maps/sample.xmap"\n')
    started = time.time()
    editor = subprocess.Popen([os.path.join(".", "Zembra2")], cwd=game)
    try:
        window = None
        while not window and time.time() - started < 60:
            window = find_window()
            time.sleep(0.05)
        if not window:
            raise SystemExit("the editor opened no window")
        seconds = first_frame(window, game, started)
        print("first frame after %.2f s" % seconds)
        width, height, left, top = window_size(window)
        for fx, fy in VIEW_CENTRES:
            xdotool("mousemove", str(left + int(width * fx)), str(top + int(height * fy)))
            xdotool("click", "--repeat", str(ZOOM_OUT_STEPS), "--delay", "10", "5")
        time.sleep(1.0)
        subprocess.run(["import", "-window", window, picture], check=True, capture_output=True)
        print("saved " + picture)
        xdotool("key", "--window", window, "alt+F4")
        code = editor.wait(30)
        editor = None
        print("Zembra2 ended with %d" % code)
        if code != 0:
            raise SystemExit(1)
    finally:
        if editor:
            editor.terminate()
            editor.wait(10)


if __name__ == "__main__":
    main()
