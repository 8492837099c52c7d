# No peer: the figures are set against a 16 ms frame.
set(BENCH_LIBS editor)
