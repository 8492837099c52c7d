# The spatial benchmark measures the Geom trees; Embree is its speed anchor.
# Without Embree it compares with brute force alone.
set(BENCH_LIBS Geom)
set(EMBREE_ABSENT_NOTE "Embree not found: SpatialBench compares with brute force only")
include(${CMAKE_CURRENT_LIST_DIR}/Embree.cmake)
