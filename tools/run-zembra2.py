#!/usr/bin/env python3
"""Starts the level editor on the bundled sample map, keeps a picture of its
window and closes it with Alt+F4.

The game folder (a copy of data/ with the program beside it) gets
Zembra2_global.cfg naming maps/sample.xmap as the new-map template, so the
editor opens with the sample map, its views framed on the room by the
cameras the map carries. Once the window has stopped changing it is saved
as a PNG, and Alt+F4 on the unmodified map must end the program with 0.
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


def xdotool(*words):
    return subprocess.run(["xdotool"] + list(words), capture_output=True, text=True)


def find_window():
    ids = xdotool("search", "--name", "^Zembra 2$").stdout.split()
    return ids[0] if ids else None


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


def settle(window, folder):
    """Waits until two pictures of the window in a row are the same (the
    lightmaps and textures uploaded, the views drawn)."""
    probe = os.path.join(folder, "probe.png")
    previous = None
    for _ in range(100):
        subprocess.run(["import", "-window", window, probe], check=True, capture_output=True)
        # The signature of the pixels alone: the file also carries times.
        current = subprocess.run(["identify", "-format", "%#", probe], capture_output=True, text=True).stdout
        if current and current == previous:
            return
        previous = current
        time.sleep(0.5)
    raise SystemExit("the editor's window never stopped changing")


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
        settle(window, game)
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
