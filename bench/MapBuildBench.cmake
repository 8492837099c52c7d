# Peer of the CSG world build: CGAL's exact booleans.
set(CGAL_BENCH_NAME MapBuildBench)
include(${CMAKE_CURRENT_LIST_DIR}/CgalNef.cmake)
