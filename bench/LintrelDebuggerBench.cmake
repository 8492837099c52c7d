# Absolute figures, no peer: Lintrel's debugger client against the loopback
# game of the tests, on the GUI tests' render device without OpenGL.
set(BENCH_LIBS LintrelLib LintrelFakeGame)
