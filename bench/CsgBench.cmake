# Peer: CGAL's exact booleans.
set(CGAL_BENCH_NAME CsgBench)
include(${CMAKE_CURRENT_LIST_DIR}/CgalNef.cmake)
