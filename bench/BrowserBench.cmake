# No peer: the bench prints each browser step's CPU time against the budget
# of half a 60 Hz frame.
set(BENCH_LIBS EditorApp)
