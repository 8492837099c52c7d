#!/usr/bin/env python3
"""Lintrel's window on a virtual X server.

The program runs from a temporary folder (with its data archive beside it, so
its settings and log stay there) on a copy of the sample script written with
a byte-order mark and CR LF line endings. The test reads the window back and
compares the code view's text and line numbers with a Pillow model drawn from
the code font's TrueType file on the character grid (code_view_model.py),
and looks for the theme's keyword, comment and string colours. Then it clicks
through XTest (xdotool) on characters of several lines and types a digit
after each click, presses Ctrl+S and checks the saved bytes: every digit in
front of the character clicked in its left half (after it for a click in its
right half), the mark and CR LF endings kept. Alt+F4 then ends the program
normally.

Usage: lintrel_window.py LINTREL SAMPLE
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

import code_view_model

BOM = b"\xef\xbb\xbf"
# The default theme, whose colours the highlighted text must show.
THEME = "GitHub bold"
# Two captures agree where no channel is off by more than this; the window
# has settled when they agree apart from the blinking cursor.
CHANNEL_TOLERANCE = 8
# The code view's rectangle (x, y, width, height) in the 960 x 672 window:
# below the menu bar, the tool bar (two rows: the tab filter does not fit
# beside the other controls) and the document tabs, left of the
# project file list and above the debugger panels. Its left and top edges
# are the edit frame's border colour.
CODE_VIEW = (4, 100, 725, 401)
FRAME_BORDER = (112, 112, 112)
CODE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
LINE_HEIGHT = 16
# The gutter holds line numbers up to 1000: four digits and one cell.
GUTTER_CELLS = 5
TAB_SIZE = 8
# Ink is a pixel at least this far below white in its darkest channel, or a
# model pixel of at least this coverage: the lightest theme colour in the
# sample passes the first at about that coverage, and so do the line numbers,
# half-transparent grey (64 levels below white at full coverage), at their
# own level.
TEXT_INK_LEVEL = 64
NUMBER_INK_LEVEL = 24
MODEL_INK_COVERAGE = 0.35
# Per line, the share of ink of either picture with no ink of the other
# within one pixel. Two rasterisers of the same outlines stay well below;
# a word moved by a pixel or more goes far above.
MAX_UNMATCHED_INK = 0.04
# Clicks in order: (line, character of the line as the earlier clicks left
# it, right half, digit typed). A click in the left half of a character puts
# the cursor before it, in the right half after it.
CLICKS = [
    (1, 6, False, "1"),    # class SlidingDoor : Actor, on the "S"
    (1, 0, False, "2"),    # the line's first character
    (3, 10, False, "3"),   # float openSpeed = 2.5;, on the "o"
    (5, 25, False, "4"),   # inside the string
    (9, 12, True, "5"),    # if (DistanceToPlayer() ..., right half of the "D"
    (12, 29, False, "6"),  # Slide(-openSpeed * dt);, on the "*"
]


def wait_for(what, probe, seconds=20.0):
    end = time.time() + seconds
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def install_program(folder, lintrel):
    """Copies the program and its data archive into folder/bin, where its
    settings and log then stay; returns the program's path there."""
    bin_folder = os.path.join(folder, "bin")
    os.mkdir(bin_folder)
    shutil.copy(lintrel, bin_folder)
    shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
    return os.path.join(bin_folder, "Lintrel")


def quiet_game(folder):
    """Points Lintrel (started in folder) at a listener that never answers,
    so that no other program on the default debugger port sends it a file
    list that would close its documents. Keep the socket while it runs."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(os.path.join(folder, "Lintrel.cfg"), "w") as cfg:
        cfg.write("debug_port = %d\n" % listener.getsockname()[1])
    return listener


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


def skin_insets(data_folder):
    """The edit-box frame's insets (left, top, right, bottom) from the skin."""
    with open(os.path.join(data_folder, "gui", "Skin.default", "Skin.txt")) as skin:
        for line in skin:
            words = line.split()
            if words[:2] == ["frame", "edit"] and "clip_ofs" in words:
                at = words.index("clip_ofs")
                return tuple(int(w) for w in words[at + 1: at + 5])
    raise SystemExit("the skin has no edit frame")


def near(mask):
    """The mask grown by one pixel in every direction."""
    grown = mask.copy()
    grown[1:] |= mask[:-1]
    grown[:-1] |= mask[1:]
    out = grown.copy()
    out[:, 1:] |= grown[:, :-1]
    out[:, :-1] |= grown[:, 1:]
    return out


def unmatched_share(frame_ink, model_ink):
    """Share of the ink of either picture with no ink of the other within one
    pixel: glyph edges of two rasterisers differ by a pixel, text off its
    place does not."""
    lost = (frame_ink & ~near(model_ink)).sum() + (model_ink & ~near(frame_ink)).sum()
    total = frame_ink.sum() + model_ink.sum()
    return lost / total if total else 0.0


def check_code_view(frame, sample_text, data_folder):
    """The code view's text and line numbers against the Pillow model: each
    line of the sample (and each number) compared on its own."""
    x, y, width, height = CODE_VIEW
    if tuple(frame[y, x + width // 2]) != FRAME_BORDER or tuple(frame[y + height // 2, x]) != FRAME_BORDER:
        raise SystemExit("the code view's frame is not at %s" % (CODE_VIEW,))
    left, top, right, _ = skin_insets(data_folder)
    font = code_view_model.CodeFont(CODE_FONT)
    cell = font.cell
    lines = sample_text.split("\n")
    text_x, text_y = x + left + GUTTER_CELLS * cell, y + top
    size = (frame.shape[1], frame.shape[0])
    model = code_view_model.render_text(font, lines, size, (text_x, text_y), LINE_HEIGHT, TAB_SIZE)
    numbers = code_view_model.render_line_numbers(font, len(lines), size, x + left, text_y, LINE_HEIGHT)
    darkness = 255 - frame.min(axis=2)
    # The blinking cursor: one pixel column at the start of the first line.
    darkness[text_y: text_y + LINE_HEIGHT, text_x] = 0
    worst = 0.0
    for n, line in enumerate(lines):
        rows = slice(text_y + n * LINE_HEIGHT, text_y + (n + 1) * LINE_HEIGHT)
        for name, picture, columns, level in (
                ("text", model, slice(text_x, x + width - right), TEXT_INK_LEVEL),
                ("number", numbers, slice(x + left, x + left + 3 * cell), NUMBER_INK_LEVEL)):
            share = unmatched_share(darkness[rows, columns] >= level, picture[rows, columns] >= MODEL_INK_COVERAGE)
            worst = max(worst, share)
            if share > MAX_UNMATCHED_INK:
                raise SystemExit("line %d's %s is off the model: %.1f%% of its ink unmatched (%r)"
                                 % (n + 1, name, 100 * share, line))
    print("code view matches the model; worst line has %.1f%% of its ink unmatched" % (100 * worst))
    return font, (text_x, text_y)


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


def click_and_type(window, origin, cell, lines):
    """Clicks through XTest at the middle row of each character cell, in the
    cell's left or right half, and types a digit there. Returns the lines as
    the edits leave them."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                              check=True).stdout
    place = dict(line.split("=", 1) for line in geometry.split())
    window_x, window_y = int(place["X"]), int(place["Y"])
    edited = list(lines)
    for line, character, right_half, digit in CLICKS:
        columns = code_view_model.visual_columns(edited[line], TAB_SIZE)
        # The pixel centre of the cell's left half, or of its right half.
        x = origin[0] + columns[character] * cell + (cell * 3 // 4 if right_half else (cell - 1) // 2)
        y = origin[1] + line * LINE_HEIGHT + LINE_HEIGHT // 2
        subprocess.run(["xdotool", "mousemove", str(window_x + x), str(window_y + y), "click", "1"], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "20", digit], check=True)
        time.sleep(0.3)
        at = character + 1 if right_half else character
        edited[line] = edited[line][:at] + digit + edited[line][at:]
    return edited


def save(window, path, before):
    subprocess.run(["xdotool", "key", "ctrl+s"], check=True)
    return wait_for("the save", lambda: (lambda now: now if now != before else None)(open(path, "rb").read()))


def check_saved(saved, edited):
    if not saved.startswith(BOM):
        raise SystemExit("the byte-order mark was lost")
    expected = BOM + "\r\n".join(edited).encode("utf-8")
    if saved != expected:
        got = saved[len(BOM):].decode("utf-8", "replace").split("\r\n")
        for n, (a, b) in enumerate(zip(got, edited)):
            if a != b:
                raise SystemExit("line %d saved as %r, expected %r" % (n + 1, a, b))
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
    lintrel, sample = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="lintrel_window_")
    program = None
    try:
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        shutil.copy(lintrel, bin_folder)
        shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
        text = open(sample, "rb").read().decode("utf-8").replace("\r\n", "\n")
        original = BOM + text.replace("\n", "\r\n").encode("utf-8")
        script = os.path.join(folder, "door.script")
        open(script, "wb").write(original)

        quiet = quiet_game(folder)
        program = subprocess.Popen([os.path.join(bin_folder, "Lintrel"), "door.script"], cwd=folder)
        window = wait_for("the window", find_window)
        frame = settled_frame(window, folder)
        data_folder = os.path.join(os.path.dirname(sample), "..")
        font, origin = check_code_view(frame, text, data_folder)
        check_theme_colours(frame, data_folder)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        edited = click_and_type(window, origin, font.cell, text.split("\n"))
        check_saved(save(window, script, original), edited)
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
