#!/usr/bin/env python3
"""Lintrel debugging a script that the engine's test host runs.

The host starts the engine on the game folder with the debugger link on a
free loopback port and calls DoorTick every 10 ms. Lintrel, run from a
temporary folder whose Lintrel.cfg names that port, attaches; a second
debugger connection made here watches the link. The cursor is put on a line
of DoorTick through a go-to-definition answer that the engine sends to every
debugger; F9 there stops the next tick: both debuggers see "debug_break",
Lintrel's window shows the current-line mark, and the call stack asked for
here holds the expected locals. F10 stops on the next line, F5 runs on to
the next tick's stop, F9 removes the breakpoint and F5 lets the ticks run
without a stop. Closing the host's stdin shuts the engine down: "quit\\n"
reaches both debuggers and Lintrel exits with 0.

Usage: lintrel_engine_debug.py LINTREL ENGINE_HOST GAME_FOLDER
"""
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lintrel_window import capture, find_window, wait_for  # noqa: E402
from lintrel_debug_session import MAX_MESSAGE, mark_rows  # noqa: E402


def free_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


class Debugger:
    """A plain connection to the engine's debugger link; every message it
    receives goes to a queue, log output apart."""

    def __init__(self, port):
        self.sock = wait_for("the engine's link", lambda: self.connect(port))
        self.messages = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    @staticmethod
    def connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            return None

    def send(self, text):
        data = text.encode("utf-8")
        self.sock.sendall(struct.pack("<I", len(data)) + data)

    def read(self):
        self.sock.settimeout(None)
        def exactly(size):
            data = b""
            while len(data) < size:
                part = self.sock.recv(size - len(data))
                if not part:
                    return None
                data += part
            return data
        while True:
            header = exactly(4)
            if header is None:
                self.messages.put(None)
                return
            (size,) = struct.unpack("<I", header)
            body = exactly(size) if size <= MAX_MESSAGE else None
            if body is None:
                self.messages.put(None)
                return
            text = body.decode("utf-8", "replace")
            if not text.startswith("debug_output\n"):
                self.messages.put(text)

    def next(self, prefix, seconds=10.0):
        """The next message starting with the prefix; None after the time."""
        end = time.time() + seconds
        while time.time() < end:
            try:
                message = self.messages.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                return None
            if message is None:
                return None
            if message.startswith(prefix):
                return message
        return None


# The gutter's line numbers lie left of this column; the blinking cursor
# lies right of it.
GUTTER_RIGHT = 40


def line_pixels(frame, rows):
    """The gutter pixels of the rows the mark covers: the line's number."""
    return frame[rows[0]: rows[-1] + 1, :GUTTER_RIGHT].tobytes()


def press(window, key):
    subprocess.run(["xdotool", "key", "--window", window, key], check=True)


def expect_break(debugger, line, what):
    message = debugger.next("debug_break\n")
    if message is None:
        raise SystemExit("no break for " + what)
    fields = message.split("\n")
    if int(fields[2]) != line:
        raise SystemExit("%s: break %r, expected line %d" % (what, message, line))
    return fields[1]


def locals_of(stack):
    section = stack.split("=== locals: ===\n", 1)[1].split("===", 1)[0]
    return dict(line.split(" = ", 1) for line in section.split("\n") if " = " in line)


def run(folder, lintrel, host, game_folder):
    script = os.path.realpath(os.path.join(game_folder, "scripts", "door.script"))
    lines = open(script).read().split("\n")
    step_line = next(i + 1 for i, text in enumerate(lines) if "float step =" in text)
    use_line = next(i + 1 for i, text in enumerate(lines) if "Swing(doorAngle, step)" in text)
    use_column = lines[use_line - 1].index("step)") + 1

    port = free_port()
    engine = subprocess.Popen([host, os.path.realpath(game_folder), "--debug", "--port", str(port), "--workers", "2"],
                              cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    log = []
    threading.Thread(target=lambda: log.extend(iter(engine.stdout.readline, "")), daemon=True).start()
    program = None
    try:
        wait_for("the engine", lambda: any("Engine initialized" in line for line in log))
        if not any("scripts compiled: true" in line for line in log):
            raise SystemExit("scripts did not compile:\n" + "".join(log))
        watcher = Debugger(port)

        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        shutil.copy(lintrel, bin_folder)
        shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
        with open(os.path.join(folder, "Lintrel.cfg"), "w") as cfg:
            cfg.write("debug_ip = 127.0.0.1\ndebug_port = %d\ndebug_compress = 0\n" % port)
        program = subprocess.Popen([os.path.join(bin_folder, "Lintrel"), script], cwd=folder)
        window = wait_for("the window", find_window)
        wait_for("Lintrel's connection", lambda: sum("debugger connected" in line for line in log) >= 2)
        time.sleep(1.0)
        if mark_rows(capture(window, os.path.join(folder, "before.png"))):
            raise SystemExit("a current-line mark before any break")

        # The engine answers every debugger: Lintrel's cursor goes to the
        # declaration of `step`, a line of DoorTick.
        watcher.send("goto_definition\n%s\n%d\n%d" % (script, use_column, use_line))
        answer = watcher.next("goto_definition\n")
        if answer is None or answer.split("\n")[2] != str(step_line):
            raise SystemExit("go-to-definition answer %r" % answer)
        time.sleep(0.5)

        press(window, "F9")
        context = expect_break(watcher, step_line, "F9")
        first_frame = wait_for("the current-line mark", lambda: (lambda f: [f] if mark_rows(f) else None)(
            capture(window, os.path.join(folder, "break.png"))))[0]
        first = mark_rows(first_frame)
        watcher.send("getglobals")
        globals_text = watcher.next("getglobals\n")
        ticks_done = int(dict(l.split(" = ", 1) for l in globals_text.split("\n")[1:] if " = " in l)["doorTicks"])
        watcher.send("getcallstack\n" + context)
        stack = watcher.next("getcallstack\n")
        found = locals_of(stack)
        if int(found.get("ticks", "-1")) != ticks_done + 1:
            raise SystemExit("locals %r with doorTicks = %d" % (found, ticks_done))
        if "DoorTick" not in stack.split("=== call stack: ===", 1)[1]:
            raise SystemExit("call stack %r" % stack)

        press(window, "F10")
        expect_break(watcher, step_line + 1, "F10")
        watcher.send("getcallstack\n" + context)
        found = locals_of(watcher.next("getcallstack\n"))
        if float(found.get("step", "0")) != 7.5:
            raise SystemExit("locals after the step %r" % found)
        # The mark goes down a line, or stays where it is on the screen while
        # the view scrolls the next line under it (the text beside it changes).
        def stepped():
            frame = capture(window, os.path.join(folder, "step.png"))
            rows = mark_rows(frame)
            if not rows:
                return None
            if rows[0] != first[0] or line_pixels(frame, rows) != line_pixels(first_frame, first):
                return rows
            return None
        moved = wait_for("the mark to move", stepped)
        if moved[0] < first[0]:
            raise SystemExit("the mark went from %d to %d" % (first[0], moved[0]))

        press(window, "F5")
        expect_break(watcher, step_line, "F5 to the next tick")
        press(window, "F9")
        time.sleep(0.5)
        press(window, "F5")
        if watcher.next("debug_continue\n") is None:
            raise SystemExit("no continue after F5")
        late = watcher.next("debug_break\n", seconds=1.0)
        if late is not None:
            raise SystemExit("a break after the breakpoint was removed: %r" % late)

        engine.stdin.close()
        if watcher.next("quit\n") != "quit\n":
            raise SystemExit("no quit from the engine")
        code = program.wait(20)
        program = None
        if code != 0:
            raise SystemExit("Lintrel exited with %d" % code)
        if engine.wait(20) != 0:
            raise SystemExit("the host failed")
        print("ok")
    finally:
        if program is not None and program.poll() is None:
            program.terminate()
            program.wait(10)
        if engine.poll() is None:
            engine.kill()
            engine.wait(10)


def main():
    lintrel, host, game_folder = (os.path.abspath(path) for path in sys.argv[1:4])
    folder = tempfile.mkdtemp(prefix="lintrel_engine_")
    try:
        run(folder, lintrel, host, game_folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
