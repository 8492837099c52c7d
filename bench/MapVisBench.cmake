# Portal visibility has no packaged peer: the benchmark reports worker-count
# ratios, and checks its sets against the numpy segment oracle of the tests
# and, on real maps, against the plain flow of the tests.
set(BENCH_LIBS engineexport BrushBuilders)
set(BENCH_DEFINITIONS PYTHON3="/usr/bin/python3")
