# No peer: the figures are set against the goals (100 ms for 10^4 selected
# polys, 1 s for a whole-map cleanup).
set(BENCH_LIBS editor MapScenes)
