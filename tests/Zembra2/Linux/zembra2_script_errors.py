#!/usr/bin/env python3
"""Zembra2 on a virtual X server reports a script error of the game once.

Before start, the copy of door.script gets a function that names an
unknown symbol. At start-up the engine compiles the game scripts and the
editor checks them in the background: both find the error, and the log
must name it exactly once (the engine's compile reports it; the check
keeps its copy for the script windows' markers). Once the window has
settled and a few more seconds have passed, the log's lines that name the
symbol are counted.

Usage: zembra2_script_errors.py ZEMBRA2 DATA
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_session import Session  # noqa: E402

ERROR = "unresolved symbol [missingThing]"


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_script_errors_")
    try:
        with open(os.path.join(session.game, "scripts", "door.script"), "a") as out:
            out.write("\nint BrokenCount()\n{\n    return missingThing + 1;\n}\n")
        session.start()
        session.wait_for(lambda: ERROR in session.log(), "the script error in the log")
        session.settle()
        time.sleep(5)
        lines = [line for line in session.log().splitlines() if ERROR in line]
    finally:
        session.close()
    print("the log names the error on %d line(s): %s" % (len(lines), lines))
    if len(lines) != 1:
        raise SystemExit("the script error reaches the log %d times, once is enough" % len(lines))
    print("one error, one line")


if __name__ == "__main__":
    main()
