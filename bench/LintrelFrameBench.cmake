# Absolute figures, no peer: Lintrel's window on Mesa under Xvfb, with the
# program's data archive from its build folder.
set(BENCH_LIBS LintrelLib)
set(BENCH_DEFINITIONS LINTREL_DAT="$<TARGET_FILE_DIR:Lintrel>/Lintrel.dat")
