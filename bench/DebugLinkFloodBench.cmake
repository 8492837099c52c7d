# No peer program: the peer's figures (threads and resident memory under the
# same flood) are printed from the issue that measured them.
set(BENCH_LIBS engine)
