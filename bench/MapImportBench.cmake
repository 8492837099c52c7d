# Peer: linear growth; the bench fits the exponent of its own times.
set(BENCH_LIBS BrushBuilders Platform)
