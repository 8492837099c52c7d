# The spatial benchmark measures the Geom trees; Embree is its speed anchor.
# Without Embree it compares with brute force alone.
set(BENCH_LIBS Geom)
find_path(EMBREE_INCLUDE_DIR embree3/rtcore.h)
find_library(EMBREE_LIBRARY embree3)
if(EMBREE_INCLUDE_DIR AND EMBREE_LIBRARY)
    list(APPEND BENCH_LIBS ${EMBREE_LIBRARY})
    set(BENCH_INCLUDES ${EMBREE_INCLUDE_DIR})
    set(BENCH_DEFINITIONS HAVE_EMBREE=1)
else()
    message(STATUS "Embree not found: SpatialBench compares with brute force only")
endif()
