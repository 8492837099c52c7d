"""Driving the real Zembra2 on a virtual X server, shared by the window tests.

A `Session` runs the program in a copy of the game data, finds its window,
reads frames back with ImageMagick's `import` and sends synthetic input with
xdotool. Every step waits for the window to show the step's effect rather
than for a fixed time, so a busy machine only makes the test slower.

The GUI's box layouts are modelled by `line`: the positions the layouts give
their children from the weights the program's code passes (shares above 0,
fixed sizes below), so tests find widgets where the layout must put them.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import numpy
from PIL import Image

MENU_BAR = 24
# The toolbar row under the menu bar: its buttons follow the selection and
# the map label its modified mark, so dialog checks look below it.
TOOLBAR_BOTTOM = MENU_BAR + 24
DIALOG_TITLE = 24
# A dialog's shadow reaches a few pixels past its right and bottom edges.
SHADOW = 8
# The time stamp a test gives the map files it prepares: a save that wrote
# a file shows as a newer one.
OLD_TIME = 1000000000


# The font of labels, menus and lists in the default skin, and the letter
# spacing the skin gives it.
LABEL_FONT = os.path.join("gui", "Skin.default", "Fonts", "sexy16.fnt")
LABEL_SPACING = 1


def gui_round(value):
    return int(value - 0.5) if value < 0 else int(value + 0.5)


def line(length, margin, spacing, weights):
    """Positions and lengths of a box layout's children along its axis;
    weights are shares (> 0) or fixed sizes (< 0), as the layout treats them."""
    n = len(weights)
    lengths = [0] * n
    free = length - 2 * margin
    total = 0.0
    for i, w in enumerate(weights):
        gap = spacing if i < n - 1 else 0
        if w > 0:
            total += w
            continue
        lengths[i] = -gui_round(w)
        free -= lengths[i] + gap
    remainder = free
    for i, w in enumerate(weights):
        if w <= 0:
            continue
        gap = spacing if i < n - 1 else 0
        lengths[i] = max(gui_round(free * w / total) - gap, 0)
        remainder -= lengths[i] + gap
    longest = max(range(n), key=lambda i: (lengths[i], -i))
    if remainder > 0:
        lengths[longest] += remainder
    out, position = [], margin
    for i in range(n):
        out.append((position, lengths[i]))
        position += lengths[i] + (spacing if i < n - 1 else 0)
    return out


def centre(span):
    return span[0] + span[1] // 2


# The side panel's least width in GUI pixels (while the views keep more).
SIDE_PANEL_MIN = 340


def side_panel_weight(width):
    """The side panel's share beside the views' 1: a quarter, or what gives
    it SIDE_PANEL_MIN pixels of the main row's free width."""
    free = width - 2 * 2 - 4 - 2
    if free > 2 * SIDE_PANEL_MIN and free * 0.25 / 1.25 < SIDE_PANEL_MIN:
        return numpy.float32(SIDE_PANEL_MIN) / numpy.float32(free - SIDE_PANEL_MIN)
    return 0.25


def main_layout(width, height):
    """The main window's rows (menu bar, toolbar, spacer, main row, spacer),
    the main row's columns (views, splitter, side panel at a quarter of the
    views' share but at least SIDE_PANEL_MIN wide; margin and spacing 2),
    and the views column's two rows and two columns of views with splitters
    of 6."""
    rows = line(height, 0, 0, [-24, -24, -2, 1, -2])
    main = line(width, 2, 2, [1, -4, float(side_panel_weight(width))])
    view_rows = line(rows[3][1], 0, 0, [1, -6, 1])
    views = line(main[0][1], 0, 0, [1, -6, 1])
    return rows, main, view_rows, views


def side_page(session, row, column, what):
    """Clicks the side panel's tab in row (0 first, 1 second) and column
    (of the row's three equal slots) and waits for the page; returns the
    page's left, top and width. The page area lies over the two rows of
    tab buttons (24 each; spacing and margin 1)."""
    gui_h, gui_w = session.frame.shape[:2]
    rows, main, _, _ = main_layout(gui_w, gui_h)
    x, w = main[2]
    y, h = rows[3]
    panel = line(h, 0, 0, [1, -24, -24])
    session.click(x + centre(line(w, 1, 1, [1, 1, 1])[column]), y + centre(panel[1 + row]))
    session.changed(what)
    return x, y, w


def view_rects(width, height):
    """Screen rectangles (x, y, w, h) of the four map views: Perspective and
    Top above, Side and Front below."""
    rows, main, view_rows, views = main_layout(width, height)
    out = {}
    for name, r, c in (("3d", 0, 0), ("top", 0, 2), ("side", 2, 0), ("front", 2, 2)):
        out[name] = (main[0][0] + views[c][0], rows[3][0] + view_rows[r][0], views[c][1], view_rows[r][1])
    return out


def map_saves(log):
    """The map saves the log reports ("saved in"), without the lines of the
    lightmap pages a save of a baked map writes with it."""
    return sum(1 for l in log.splitlines() if "saved in" in l and "Lightmap [" not in l)


def xdotool(*words):
    return subprocess.run(["xdotool"] + [str(w) for w in words], capture_output=True, text=True)


def find_window():
    ids = xdotool("search", "--name", "^Zembra 2$").stdout.split()
    return ids[0] if ids else None


def capture(window, path):
    subprocess.run(["import", "-window", window, path], check=True, capture_output=True)
    return numpy.asarray(Image.open(path).convert("RGB")).astype(int)


def changed_box(before, after, top=0):
    """The bounding box (x, y, w, h) of the pixels that differ at or below
    row top, or None."""
    diff = (before != after).any(axis=2)
    diff[:top] = False
    ys, xs = numpy.nonzero(diff)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)


def ink_extent(region, level=60):
    """The width from the first to the last column of a region holding ink:
    pixels differing by more than level from its commonest colour."""
    colours, counts = numpy.unique(region.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    columns = numpy.flatnonzero((numpy.abs(region - background) > level).any(axis=2).any(axis=0))
    return int(columns[-1] - columns[0] + 1) if len(columns) else 0


def font_glyphs(path):
    """Per code, (advance, left edge of the image relative to the pen, image
    width) from a .fnt file: one zlib stream holding the flags (bit 30: a
    version word follows), the header (line height, page sides, first and
    last code, glyph count) and 40-byte glyph records whose five metrics
    are floats from version 0x10001 on, integers before."""
    data = zlib.decompress(open(path, "rb").read())
    flags, = struct.unpack_from("<I", data, 0)
    at, version = 4, 0
    if flags & 0x40000000:
        version, = struct.unpack_from("<I", data, 4)
        at = 8
    _, _, _, first, last, count = struct.unpack_from("<6i", data, at)
    at += 24
    metric = "<5f" if version > 0x10000 else "<5i"
    glyphs = {}
    for i in range(count):
        advance, offset_x, _, adjust_x, _ = struct.unpack_from(metric, data, at + 40 * i)
        width, = struct.unpack_from("<i", data, at + 40 * i + 28)
        glyphs[chr(first + i)] = (advance, offset_x + adjust_x, width)
    return glyphs


def ink_width(glyphs, text):
    """From the first glyph image's left edge to the last one's right edge
    when text is set with the labels' letter spacing."""
    pen, left, right = 0.0, None, None
    for ch in text:
        advance, offset, width = glyphs[ch]
        if width > 0:
            left = pen + offset if left is None else left
            right = pen + offset + width
        pen += advance + LABEL_SPACING
    return right - left


class FileDialogLayout:
    """Where the editor's file dialog puts its widgets: the dialog at a
    quarter of the GUI at half its size, its body under the title bar holding
    a column (spacing 4, margin 4) of the path row, the lists, the name row
    (name edit 3, splitter 4, filter box 1.5; margin 4) and the button row
    (spacing -1, margin 4: spacers 0 and 3, Ok 1, Cancel 1, spacer 12)."""

    def __init__(self, gui_w, gui_h):
        self.x, self.y = gui_w // 4, gui_h // 4
        self.w, self.h = gui_w // 2, gui_h // 2
        body_y = self.y + DIALOG_TITLE
        rows = line(self.h - DIALOG_TITLE, 4, 4, [-20, 1, -20, -20])
        name_row = line(self.w, 4, 0, [3, -4, 1.5])
        buttons = line(self.w, 4, -1, [0, 3, 1, 1, -12])
        self.name_edit = (self.x + centre(name_row[0]), body_y + centre(rows[2]))
        self.ok = (self.x + centre(buttons[2]), body_y + centre(rows[3]))
        self.cancel = (self.x + centre(buttons[3]), body_y + centre(rows[3]))


class OptionsDialogLayout:
    """The editor's import option dialogs: placed as the file dialog, a
    column (spacing 4, margin 4) of rows of 24 with a spacer before the
    last row, which holds spacer, Ok, Cancel, spacer (spacing 4) at equal
    shares; the spacer keeps that row at the bottom whatever the rows."""

    def __init__(self, gui_w, gui_h):
        frame = FileDialogLayout(gui_w, gui_h)
        body_h = frame.h - DIALOG_TITLE
        y = frame.y + DIALOG_TITLE + body_h - 4 - 24
        buttons = line(frame.w - 8, 0, 4, [1, 1, 1, 1])
        self.ok = (frame.x + 4 + centre(buttons[1]), y + 12)
        self.cancel = (frame.x + 4 + centre(buttons[2]), y + 12)


class Session:
    """One run of Zembra2 in a temporary copy of the game data."""

    def __init__(self, program, data, prefix, user_cfg=None, global_cfg=None):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.game = os.path.join(self.folder, "game")
        shutil.copytree(data, self.game)
        shutil.copy(program, os.path.join(self.game, "Zembra2"))
        if user_cfg is not None:
            with open(os.path.join(self.game, "Zembra2_user.cfg"), "w") as cfg:
                cfg.write(user_cfg)
        if global_cfg is not None:
            with open(os.path.join(self.game, "Zembra2_global.cfg"), "w") as cfg:
                cfg.write(global_cfg)
        self.editor = None
        self.window = None
        self.frames = 0
        self.frame = None

    def start(self):
        started = time.time()
        self.editor = subprocess.Popen([os.path.join(".", "Zembra2")], cwd=self.game, stderr=subprocess.DEVNULL)
        while not self.window and time.time() - started < 60:
            self.window = find_window()
            time.sleep(0.05)
        if not self.window:
            raise SystemExit("no window")
        xdotool("windowfocus", "--sync", self.window)
        return self.settle()

    def grab(self):
        self.frames += 1
        # ZEMBRA2_FRAMES names a folder that keeps every frame, to look at
        # what a failing run saw.
        keep = os.environ.get("ZEMBRA2_FRAMES")
        path = os.path.join(keep, "%04d.png" % self.frames) if keep else os.path.join(self.folder, "frame.png")
        return capture(self.window, path)

    def settle(self):
        """Waits until two frames in a row are nearly the same."""
        previous = None
        for _ in range(60):
            frame = self.grab()
            if previous is not None and frame.shape == previous.shape and frame.std() > 0 and \
                    (frame != previous).any(axis=2).mean() < 0.0005:
                self.frame = frame
                return frame
            previous = frame
            time.sleep(0.3)
        raise SystemExit("the window never settled")

    def changed(self, what):
        """Waits until the window shows something other than the last frame
        kept, then until it settles; each step so waits for the program to
        have taken the last one, however busy the machine is."""
        before = self.frame
        for _ in range(150):
            frame = self.grab()
            if frame.shape != before.shape or (frame != before).any():
                return self.settle()
            time.sleep(0.2)
        raise SystemExit("the window did not change after %s" % what)

    def wait_for(self, test, what):
        """Polls test() until it holds (the program may show nothing)."""
        for _ in range(300):
            if test():
                return
            time.sleep(0.2)
        raise SystemExit("gave up waiting for %s" % what)

    # Keys go through XTest to the focused window (the program's, focused at
    # start): events sent to a window directly carry no text for the edits.
    def keys(self, *names, delay=40):
        xdotool("key", "--delay", delay, *names)

    def type(self, text):
        xdotool("type", "--delay", 30, text)

    def move(self, x, y):
        xdotool("mousemove", "--window", self.window, x, y)

    def click(self, x, y, button=1):
        xdotool("mousemove", "--window", self.window, x, y, "click", button)

    def open_menu(self, lefts=0, rights=0):
        """Opens the menu bar's first menu ("File") by a click, then moves
        lefts menus to the left (wrapping to the last) or rights to the right."""
        self.click(14, 10)
        self.changed("opening File")
        if lefts or rights:
            self.keys(*(["Left"] * lefts + ["Right"] * rights))
            self.changed("moving along the menu bar")

    def drag(self, start, points):
        """Presses the left button at start, moves through points and
        releases it at the last."""
        xdotool("mousemove", "--window", self.window, *start)
        time.sleep(0.3)
        xdotool("mousedown", "--window", self.window, 1)
        time.sleep(0.3)
        for x, y in points:
            xdotool("mousemove", "--window", self.window, x, y)
            time.sleep(0.3)
        xdotool("mouseup", "--window", self.window, 1)

    def choose(self, downs, what):
        """Chooses the entry downs-1 selectable entries below the first of the
        open menu, in one burst: an entry with a submenu opens it by itself
        when it stays highlighted for half a second."""
        self.keys(*(["Down"] * downs + ["Return"]))
        return self.changed(what)

    def list_recent_map(self, data, name="room.xmap"):
        """Before start: copies the sample map to work/<name>, dated
        OLD_TIME, and lists the copy as the one recent map in the user
        configuration. Returns the copy's path."""
        work = os.path.join(self.folder, "work")
        os.mkdir(work)
        room = os.path.join(work, name)
        shutil.copy(os.path.join(data, "maps", "sample.xmap"), room)
        os.utime(room, (OLD_TIME, OLD_TIME))
        with open(os.path.join(self.game, "Zembra2_user.cfg"), "w") as cfg:
            cfg.write('recent_files = "%s"\n' % room)
        return room

    def open_recent_map(self):
        """Opens the first entry of File > Recent maps with the keyboard;
        returns the settled frame."""
        self.open_menu()
        # New file, then wrapping to Exit, then Recent maps, and Right to open
        # its submenu, in one burst: an entry with a submenu opens it by
        # itself (taking the keys) when it stays highlighted for half a
        # second, so no such entry may wait under the highlight.
        self.keys("Up", "Up", "Up", "Right")
        self.changed("Recent maps")
        self.keys("Down")
        self.changed("the entry")
        self.keys("Return")
        return self.changed("choosing the entry")

    def save(self, count):
        """Ctrl+S, then waits for the log's count-th save."""
        self.keys("ctrl+s")
        self.wait_for(lambda: map_saves(self.log()) >= count, "the save of Ctrl+S")

    def log(self):
        path = os.path.join(self.game, "Zembra2.log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def log_problems(self, failures):
        """A problem for each of the failure messages that the log holds."""
        log = self.log()
        return ["the log reports %r" % bad for bad in failures if bad in log]

    def quit(self):
        """Alt+F4; returns the exit code, or None when the program is still
        running (a question or dialog is open)."""
        xdotool("key", "alt+F4")
        try:
            code = self.editor.wait(60)
        except subprocess.TimeoutExpired:
            return None
        self.editor = None
        return code

    def quit_problems(self):
        """Alt+F4 must end the program with 0."""
        code = self.quit()
        if code is None:
            return ["Zembra2 did not end after Alt+F4 (a question or dialog is open)"]
        return [] if code == 0 else ["Zembra2 ended with %d after Alt+F4" % code]

    def close(self):
        if self.editor:
            self.editor.terminate()
            try:
                self.editor.wait(10)
            except subprocess.TimeoutExpired:
                self.editor.kill()
                self.editor.wait(10)
            self.editor = None
        shutil.rmtree(self.folder, ignore_errors=True)


def dialog_problems(session, before, what):
    """The modal dialog that opened since the frame before must cover the
    rectangle the editor gives its dialogs."""
    gui_h, gui_w = session.frame.shape[:2]
    dialog = FileDialogLayout(gui_w, gui_h)
    box = changed_box(before, session.frame, TOOLBAR_BOTTOM + 1)
    if not box or box[:2] != (dialog.x, dialog.y) or not (0 <= box[2] - dialog.w <= SHADOW) or \
            not (0 <= box[3] - dialog.h <= SHADOW):
        return ["%s: the dialog covers %s, the layout model %s"
                % (what, box, (dialog.x, dialog.y, dialog.w, dialog.h))]
    return []


def dialog_file(session, name, what):
    """In the open file dialog: the name typed into its name edit, then
    Enter, which accepts the dialog as Ok does."""
    gui_h, gui_w = session.frame.shape[:2]
    dialog = FileDialogLayout(gui_w, gui_h)
    session.click(*dialog.name_edit)
    session.type(name)
    session.keys("Return")
    session.changed(what)


def open_dialog(session, keys, name, what, lefts=0):
    """Opens a file dialog by keys on a menu of the bar (lefts menus left of
    File), checks where it shows, and chooses name in it."""
    before = session.frame
    session.open_menu(lefts)
    session.keys(*(list(keys) + ["Return"]))
    session.changed(what)
    problems = dialog_problems(session, before, what)
    dialog_file(session, name, what)
    return problems


def run_steps(session, steps, done):
    """Starts the program, runs each step (it returns a list of problems)
    and ends it; exits with the problems, or prints done."""
    problems = []
    try:
        session.start()
        for step in steps:
            problems += step(session)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print(done)
