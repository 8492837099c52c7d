# The FBX load benchmark needs only the import library.
set(BENCH_LIBS Import)
