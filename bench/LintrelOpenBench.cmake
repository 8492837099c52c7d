# Absolute figures, no peer: Lintrel's own OpenFile on the GUI tests' render
# device without OpenGL.
set(BENCH_LIBS LintrelLib)
