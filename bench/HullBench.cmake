# libqhull (the reentrant library) is the hull benchmark's peer, linked into
# this program alone.
find_library(QHULL_R_LIBRARY NAMES qhull_r)
find_path(QHULL_R_INCLUDE NAMES libqhull_r/libqhull_r.h)
if(NOT QHULL_R_LIBRARY OR NOT QHULL_R_INCLUDE)
    message(STATUS "HullBench is not built (libqhull missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Geom ${QHULL_R_LIBRARY})
set(BENCH_INCLUDES ${QHULL_R_INCLUDE})
