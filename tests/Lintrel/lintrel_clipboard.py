#!/usr/bin/env python3
"""Lintrel's clipboard against xclip on a virtual X server.

The program runs on a script of several lines with non-ASCII text. Keys go
in through XTest (xdotool); xclip is the other program on the "CLIPBOARD"
selection, read as UTF-8 and as Latin-1 ("STRING"):
- Ctrl+A, Ctrl+C: xclip reads the whole document.
- xclip takes the selection with text of its own; Ctrl+End, Ctrl+V puts it at
  the end, and Ctrl+S writes exactly the old text followed by it.
- Ctrl+A, Ctrl+X: xclip reads what was cut and the saved file is empty;
  Ctrl+V gives it back whole.

Usage: lintrel_clipboard.py LINTREL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from lintrel_window import find_window, install_program, quiet_game, settled_frame, wait_for

ORIGINAL = "// Tür öffnen\nint größe = 3;\nstring s = \"naïve ✓\";\n"
PASTED = "Grüße aus xclip ✓\nzweite Zeile"


def xclip_out(target="UTF8_STRING"):
    """The clipboard text as xclip reads it, as bytes."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], capture_output=True,
                          timeout=20)
    return done.stdout if done.returncode == 0 else None


def keys(*names):
    for name in names:
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.3)


def saved_after_ctrl_s(path, before):
    """The file's bytes once Ctrl+S changed them (they may be empty)."""
    keys("ctrl+s")
    return wait_for("the save", lambda: (lambda now: [now] if now != before else None)(open(path, "rb").read()))[0]


def expect(what, got, wanted):
    if got != wanted:
        raise SystemExit("%s: %r, expected %r" % (what, got, wanted))


def main():
    lintrel = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="lintrel_clipboard_")
    program = None
    owner = None
    try:
        program_path = install_program(folder, lintrel)
        script = os.path.join(folder, "door.script")
        original = ORIGINAL.encode("utf-8")
        open(script, "wb").write(original)
        quiet = quiet_game(folder)

        program = subprocess.Popen([program_path, "door.script"], cwd=folder)
        window = wait_for("the window", find_window)
        settled_frame(window, folder)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)

        # Copy: the whole document, as UTF-8 and as Latin-1.
        keys("ctrl+a", "ctrl+c")
        expect("copied text", wait_for("the copy", xclip_out), original)
        expect("copied text as STRING", xclip_out("STRING"), ORIGINAL.replace("✓", "?").encode("latin-1"))

        # Paste: xclip takes the selection over, Lintrel asks it for the text.
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(PASTED.encode("utf-8"))
        owner.stdin.close()
        wait_for("xclip to own the clipboard", lambda: xclip_out() == PASTED.encode("utf-8"))
        time.sleep(0.5)
        keys("ctrl+End", "ctrl+v")
        pasted = original + PASTED.encode("utf-8")
        expect("saved after the paste", saved_after_ctrl_s(script, original), pasted)
        owner.terminate()
        owner.wait(10)
        owner = None

        # Cut and paste back: nothing is lost.
        keys("ctrl+a", "ctrl+x")
        expect("cut text", wait_for("the cut", lambda: (lambda t: t if t == pasted else None)(xclip_out())), pasted)
        expect("saved after the cut", saved_after_ctrl_s(script, pasted), b"")
        keys("ctrl+v")
        expect("saved after pasting back", saved_after_ctrl_s(script, b""), pasted)

        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        if program.wait(20) != 0:
            raise SystemExit("Lintrel ended with %d" % program.returncode)
        program = None
        print("ok")
    finally:
        for child in (owner, program):
            if child:
                child.terminate()
                child.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
