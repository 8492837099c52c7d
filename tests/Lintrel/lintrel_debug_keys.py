#!/usr/bin/env python3
"""Lintrel's debugger keys on a virtual X server, against a game played here.

A loopback listener stands in for the game: it frames messages as the link
does (a 32-bit little-endian length, then the text) and records what Lintrel
sends. Lintrel runs from a temporary folder whose Lintrel.cfg points
debug_port at the listener, on a script of 40 lines. The game stops in the
script at line 12; then F9, F10, F11, Shift+F11, F5 and F12 are pressed through
xdotool and each must reach the game as its exact request. The game answers
F12 with a definition at line 20, so the next F9 names line 20. "quit" ends
Lintrel, which says goodbye and exits with 0.

Usage: lintrel_debug_keys.py LINTREL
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lintrel_window import find_window, wait_for  # noqa: E402

CONTEXT = "main (0x1000)"


class FakeGame:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.client = None
        self.received = []
        self.lock = threading.Condition()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def receive_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.client.recv(count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def serve(self):
        self.client, _ = self.listener.accept()
        while True:
            header = self.receive_exactly(4)
            if header is None:
                return
            (length,) = struct.unpack("<I", header)
            body = self.receive_exactly(length) if length else b""
            if body is None:
                return
            with self.lock:
                self.received.append(body.decode("utf-8", "replace"))
                self.lock.notify_all()

    def push(self, text):
        data = text.encode("utf-8")
        self.client.sendall(struct.pack("<I", len(data)) + data)

    def wait_for(self, count, seconds=20.0):
        """The messages from the count-th on, once there are that many."""
        end = time.time() + seconds
        with self.lock:
            while len(self.received) < count:
                left = end - time.time()
                if left <= 0:
                    raise SystemExit("timed out waiting for message %d; got %r" % (count, self.received))
                self.lock.wait(left)
            return list(self.received)

    def press_and_expect(self, window, key, expected):
        """Presses the key until its request arrives: the virtual server now
        and then drops a synthetic key event before the window sees it, so a
        key gets three tries. Exactly one request must arrive per key seen,
        and it must be the expected text."""
        start = len(self.received)
        for attempt in range(3):
            subprocess.run(["xdotool", "key", "--window", window, key], check=True)
            end = time.time() + 3.0
            with self.lock:
                while len(self.received) == start and time.time() < end:
                    self.lock.wait(0.1)
                if len(self.received) > start:
                    break
        got = self.wait_for(start + 1)[start:]
        if got != [expected]:
            raise SystemExit("%s: expected %r, got %r" % (key, expected, got))
        print("%s sent %r" % (key, got[0]))


def main():
    lintrel = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="lintrel_keys_")
    program = None
    game = FakeGame()
    try:
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        shutil.copy(lintrel, bin_folder)
        shutil.copy(os.path.join(os.path.dirname(lintrel), "Lintrel.dat"), bin_folder)
        # The configuration folder is the program folder's parent.
        with open(os.path.join(folder, "Lintrel.cfg"), "w") as config:
            config.write("debug_ip = 127.0.0.1\ndebug_port = %d\n" % game.port)
        script = os.path.realpath(os.path.join(folder, "door.script"))
        with open(script, "w") as f:
            f.write("".join("int line%d = %d;\n" % (i, i) for i in range(1, 41)))

        program = subprocess.Popen([os.path.join(bin_folder, "Lintrel"), script], cwd=folder)
        window = wait_for("the window", find_window)
        start = game.wait_for(3)[:3]
        if start != ["get_project_folder", "getfiles", "getinternalscript"]:
            raise SystemExit("start requests %r" % start)
        game.push("project_folder\n" + folder)

        count = len(game.received)
        game.push("debug_break\n%s\n12\n%s" % (CONTEXT, script))
        state = game.wait_for(count + 3)[count:count + 3]
        if state != ["getcontexts", "getglobals", "getcallstack\n%s\n" % CONTEXT]:
            raise SystemExit("break requests %r" % state)

        game.press_and_expect(window, "F9", "toggle_breakpoint\n%s\n12" % script)
        game.press_and_expect(window, "F10", "step_over\n" + CONTEXT)
        game.press_and_expect(window, "F11", "step_into\n" + CONTEXT)
        game.press_and_expect(window, "F5", "continue_context\n" + CONTEXT)
        game.press_and_expect(window, "F12", "goto_definition\n%s\n1\n12" % script)
        # The answer gives the line before the character index.
        game.push("goto_definition\n%s\n20\n3" % script)
        time.sleep(0.5)
        game.press_and_expect(window, "F9", "toggle_breakpoint\n%s\n20" % script)
        game.press_and_expect(window, "shift+F11", "step_out\n" + CONTEXT)

        count = len(game.received)
        game.push("quit\n")
        code = program.wait(20)
        program = None
        if code != 0:
            raise SystemExit("Lintrel exited with %d" % code)
        goodbye = game.wait_for(count + 2)[count:count + 2]
        if goodbye != ["delete_all_breakpoints", "resume_all"]:
            raise SystemExit("goodbye %r" % goodbye)
        print("ok")
    finally:
        if program:
            program.terminate()
            program.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
