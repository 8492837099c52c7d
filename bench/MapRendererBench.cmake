# The map renderer's leaf search beside a full scan of the leaf array, and
# zone lookups, on a generated map.
set(BENCH_LIBS engine)
