#!/usr/bin/env python3
"""Lintrel's window on a virtual X server.

The program runs from a temporary folder (with its data archive beside it, so
its settings and log stay there) on a copy of the sample script written with
a byte-order mark and CR LF line endings. The test reads the window back,
compares it with a committed reference frame and looks for the theme's
keyword, comment and string colours; then it types a line through xdotool,
presses Ctrl+S and checks the saved bytes: the mark and CR LF endings kept,
the typed line in front of the untouched rest. Alt+F4 then ends the program
normally.

Usage: lintrel_window.py LINTREL SAMPLE REFERENCE [--update]
--update writes the reference from this run instead of comparing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

BOM = b"\xef\xbb\xbf"
TYPED = "int typed = 1;"
# The default theme, whose colours the highlighted text must show.
THEME = "GitHub bold"
# A pixel differs when a channel is off by more than this; the blinking
# cursor and a few glyph edges may differ, a changed layout may not.
CHANNEL_TOLERANCE = 8
MAX_DIFFERING_SHARE = 0.005


def wait_for(what, probe, seconds=20.0):
    end = time.time() + seconds
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def find_window():
    found = subprocess.run(["xdotool", "search", "--name", "^Lintrel$"], capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def capture(window, path):
    subprocess.run(["import", "-window", window, path], check=True, capture_output=True)
    return numpy.asarray(Image.open(path).convert("RGB")).astype(numpy.int32)


def settled_frame(window, folder):
    """Captures until two frames in a row agree apart from the cursor."""
    previous = None
    for i in range(40):
        frame = capture(window, os.path.join(folder, "frame%d.png" % i))
        if previous is not None and frame.shape == previous.shape:
            differing = numpy.any(numpy.abs(frame - previous) > CHANNEL_TOLERANCE, axis=2).mean()
            if differing < 0.001 and frame.std() > 0:
                return frame
        previous = frame
        time.sleep(0.3)
    raise SystemExit("the window never settled")


def check_reference(frame, reference_path, update):
    if update:
        Image.fromarray(frame.astype(numpy.uint8)).save(reference_path)
        print("wrote", reference_path)
        return
    reference = numpy.asarray(Image.open(reference_path).convert("RGB")).astype(numpy.int32)
    if reference.shape != frame.shape:
        raise SystemExit("frame is %s, reference %s" % (frame.shape, reference.shape))
    differing = numpy.any(numpy.abs(frame - reference) > CHANNEL_TOLERANCE, axis=2).mean()
    print("share of pixels off the reference: %.5f" % differing)
    if differing > MAX_DIFFERING_SHARE:
        raise SystemExit("the first frame differs from the reference in %.3f%% of its pixels" % (100 * differing))


def theme_colours(data_folder):
    colours = {}
    with open(os.path.join(data_folder, "syntax_themes", THEME + ".stheme")) as theme:
        for line in theme:
            words = line.split()
            if len(words) >= 2 and words[0] in ("syntax_keyword", "syntax_comment", "syntax_string"):
                value = int(words[1], 16)
                colours[words[0][len("syntax_"):]] = ((value >> 16) & 255, (value >> 8) & 255, value & 255)
    return colours


def blend_rows(frame, colour):
    """Rows of the pixels that are the colour laid over the white (or the
    current line's near-white) page with at least half coverage: glyph
    edges are blends, and the three channels must agree on the share."""
    rows = set()
    for page in (255.0, 247.0):
        share = (page - frame) / (page - numpy.array(colour, dtype=float))
        match = (share.max(axis=2) - share.min(axis=2) <= 0.03) & (share.min(axis=2) >= 0.5)
        rows.update(numpy.nonzero(match)[0].tolist())
    return sorted(rows)


def check_theme_colours(frame, data_folder):
    """The sample starts with a comment line, has keywords from its second
    line on and a string a few lines further down."""
    colours = theme_colours(data_folder)
    rows = {name: blend_rows(frame.astype(float), colour) for name, colour in colours.items()}
    for name in ("keyword", "comment", "string"):
        print("%s rows: %s" % (name, rows[name][:12]))
        if len(rows[name]) < 5:
            raise SystemExit("no %s colour in the frame" % name)
    if max(rows["comment"]) >= min(rows["keyword"]):
        raise SystemExit("comment colour below the first keyword")
    if not min(rows["keyword"]) < min(rows["string"]) <= max(rows["keyword"]):
        raise SystemExit("string colour outside the code")


def type_and_save(window, path, before):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", TYPED], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "ctrl+s"], check=True)
    return wait_for("the save", lambda: (lambda now: now if now != before else None)(open(path, "rb").read()))


def check_saved(saved, original):
    if not saved.startswith(BOM):
        raise SystemExit("the byte-order mark was lost")
    expected = BOM + (TYPED + "\r\n").encode("utf-8") + original[len(BOM):]
    if saved != expected:
        raise SystemExit("saved bytes differ:\n%r\nexpected\n%r" % (saved[:120], expected[:120]))
    body = saved[len(BOM):]
    if body.count(b"\n") != body.count(b"\r\n"):
        raise SystemExit("a line lost its CR LF ending")


def close_and_check(program, bin_folder, script):
    """Alt+F4 closes the saved document's window: the program ends with 0,
    having written the open file list and shut its modules down."""
    subprocess.run(["xdotool", "key", "alt+F4"], check=True)
    if program.wait(20) != 0:
        raise SystemExit("Lintrel ended with %d" % program.returncode)
    settings = open(os.path.join(bin_folder, "Lintrel_user_global.cfg"), "rb").read()
    if os.path.realpath(script).encode("utf-8") not in settings:
        raise SystemExit("the open file list lacks the document:\n%r" % settings)
    log = open(os.path.join(bin_folder, "Lintrel.log"), "rb").read()
    if b"shutting down Core" not in log:
        raise SystemExit("the program ended without shutting Core down")


def main():
    lintrel, sample, reference = sys.argv[1:4]
    update = "--update" in sys.argv[4:]
    folder = tempfile.mkdtemp(prefix="lintrel_window_")
    program = None
    try:
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        shutil.copy(lintrel, bin_folder)
        shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
        text = open(sample, "rb").read().decode("utf-8").replace("\r\n", "\n").replace("\n", "\r\n")
        original = BOM + text.encode("utf-8")
        script = os.path.join(folder, "door.script")
        open(script, "wb").write(original)

        program = subprocess.Popen([os.path.join(bin_folder, "Lintrel"), "door.script"], cwd=folder)
        window = wait_for("the window", find_window)
        frame = settled_frame(window, folder)
        check_reference(frame, reference, update)
        check_theme_colours(frame, os.path.join(os.path.dirname(sample), ".."))
        saved = type_and_save(window, script, original)
        check_saved(saved, original)
        close_and_check(program, bin_folder, script)
        program = None
        print("ok")
    finally:
        if program:
            program.terminate()
            program.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
