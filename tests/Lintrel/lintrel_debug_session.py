#!/usr/bin/env python3
"""Lintrel's debugger client on a virtual X server against a game written here.

The game listens on a loopback port that Lintrel.cfg names and speaks the
debugger link without compression: every message is a 32-bit little-endian
length and the text. It checks that Lintrel's first requests arrive in order,
stops the script on a line of a real file, answers the state requests with
fixed texts and sees them asked in order. The window is read back: the
current-line mark (0xFFFFFF00) shows in the gutter after a break and moves
down six line heights for a break six lines further, and the panel area
fills once the answers arrive.
Last, "quit" closes Lintrel, which says goodbye and exits with 0.

Usage: lintrel_debug_session.py LINTREL SAMPLE
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lintrel_window import capture, find_window, wait_for  # noqa: E402

START_REQUESTS = ["get_project_folder", "getfiles", "getinternalscript"]
CONTEXT = "main (0x1000)"
# The mark's colour read either way round; the GUI's colour words are
# written as AARRGGBB or AABBGGRR depending on where they come from.
MARK_COLOURS = [(0xFF, 0xFF, 0x00), (0x00, 0xFF, 0xFF)]
MAX_MESSAGE = 64 << 20


class Game:
    """One debugger connection; answers the state requests, records all."""

    def __init__(self, project, script):
        self.project = project
        self.script = script
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.received = []
        self.lock = threading.Lock()
        self.line = 0
        self.closed = False
        threading.Thread(target=self.serve, daemon=True).start()

    def send(self, text):
        data = text.encode("utf-8")
        with self.lock:
            self.connection.sendall(struct.pack("<I", len(data)) + data)

    def receive(self):
        def exactly(size):
            data = b""
            while len(data) < size:
                part = self.connection.recv(size - len(data))
                if not part:
                    return None
                data += part
            return data
        header = exactly(4)
        if header is None:
            return None
        (size,) = struct.unpack("<I", header)
        if size > MAX_MESSAGE:
            return None
        body = exactly(size)
        return None if body is None else body.decode("utf-8", "replace")

    def serve(self):
        self.connection, _ = self.listener.accept()
        while True:
            request = self.receive()
            if request is None:
                self.closed = True
                return
            with self.lock:
                self.received.append(request)
            self.answer(request)

    def answer(self, request):
        if request == "get_project_folder":
            self.send("project_folder\n" + self.project)
        elif request == "getfiles":
            self.send("getfiles\n" + self.script + "\n")
        elif request == "getinternalscript":
            self.send("internalscript\n// built in\nnative void print(string text);\n")
        elif request == "getcontexts":
            self.send("getcontexts\n" + CONTEXT + "\nworker (0x2000)\n")
        elif request == "getglobals":
            self.send("getglobals\ng_score = 42\ng_level = \"intro\"\n")
        elif request.startswith("getcallstack\n"):
            self.send("getcallstack\n=== locals: ===\ncount = %d\n=== this: ===\nname = \"door\"\n"
                      "=== call stack: ===\nvoid Update() [%d: %s]\n" % (self.line, self.line, self.script))

    def requests(self):
        with self.lock:
            return list(self.received)

    def push_break(self, line):
        self.line = line
        self.send("debug_break\n%s\n%d\n%s" % (CONTEXT, line, self.script))


def mark_rows(frame):
    """Rows of the frame's left half that hold the current-line mark's colour."""
    left = frame[:, : frame.shape[1] // 2]
    hits = numpy.zeros(left.shape[:2], dtype=bool)
    for colour in MARK_COLOURS:
        hits |= numpy.all(left == numpy.array(colour), axis=2)
    return [int(row) for row in numpy.nonzero(hits.sum(axis=1) >= 3)[0]]


def wait_for_mark(window, folder, name):
    def probe():
        rows = mark_rows(capture(window, os.path.join(folder, name)))
        return rows or None
    return wait_for("the current-line mark", probe)


def expect_requests(game, first, expected):
    wait_for("requests %r" % expected, lambda: len(game.requests()) >= first + len(expected))
    got = game.requests()[first : first + len(expected)]
    if got != expected:
        raise SystemExit("requests %r, expected %r" % (got, expected))


def panel_area(frame):
    return frame[int(frame.shape[0] * 0.72) :, :]


def run(folder, lintrel, sample):
    bin_folder = os.path.join(folder, "bin")
    os.mkdir(bin_folder)
    shutil.copy(lintrel, bin_folder)
    shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
    script = os.path.join(folder, "scripts", "door.script")
    os.mkdir(os.path.dirname(script))
    shutil.copy(sample, script)
    game = Game(folder, script)
    with open(os.path.join(folder, "Lintrel.cfg"), "w") as cfg:
        cfg.write("debug_port = %d\ndebug_compress = 0\n" % game.port)

    program = subprocess.Popen([os.path.join(bin_folder, "Lintrel")], cwd=folder)
    try:
        window = wait_for("the window", find_window)
        expect_requests(game, 0, START_REQUESTS)
        time.sleep(1.0)
        before = capture(window, os.path.join(folder, "before.png"))
        if mark_rows(before):
            raise SystemExit("a current-line mark before any break")

        game.push_break(3)
        expect_requests(game, 3, ["getcontexts", "getglobals", "getcallstack\n%s\n" % CONTEXT])
        first = wait_for_mark(window, folder, "break3.png")
        time.sleep(0.5)
        filled = capture(window, os.path.join(folder, "filled.png"))
        if numpy.array_equal(panel_area(filled), panel_area(before)):
            raise SystemExit("the panel area did not change after the answers")

        # Two more breaks six lines further each: the mark moves down the
        # same distance twice, six line heights.
        tops = [first[0]]
        for count, line in enumerate((9, 15)):
            game.push_break(line)
            expect_requests(game, 6 + 3 * count, ["getcontexts", "getglobals", "getcallstack\n%s\n" % CONTEXT])
            rows = wait_for("the mark to move", lambda: (lambda r: r if r and r[0] != tops[-1] else None)(
                mark_rows(capture(window, os.path.join(folder, "break%d.png" % line)))))
            tops.append(rows[0])
        steps = [tops[1] - tops[0], tops[2] - tops[1]]
        print("mark tops %r" % tops)
        if steps[0] != steps[1] or steps[0] < 6 * 8:
            raise SystemExit("the mark moved %r pixels for six lines each" % steps)

        game.send("quit\n")
        code = program.wait(20)
        if code != 0:
            raise SystemExit("Lintrel exited with %d" % code)
        wait_for("the goodbye", lambda: game.closed)
        goodbye = game.requests()[12:]
        if goodbye != ["delete_all_breakpoints", "resume_all"]:
            raise SystemExit("goodbye %r" % goodbye)
        print("ok")
    finally:
        if program.poll() is None:
            program.terminate()
            program.wait(10)


def main():
    lintrel, sample = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="lintrel_debug_")
    try:
        run(folder, lintrel, sample)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
