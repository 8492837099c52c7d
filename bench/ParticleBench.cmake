# Particles, model actors and decals on the engine alone; the decal peer is
# a gather that tests every triangle, written in the benchmark itself.
set(BENCH_LIBS engine)
