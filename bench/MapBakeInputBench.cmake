# No peer: the figures are set against the goals (0.5 s input, 16 ms paint step).
set(BENCH_LIBS engineexport)
