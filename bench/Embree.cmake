# Embree, the speed anchor of the ray benchmarks (optional). Without it the
# benchmark prints EMBREE_ABSENT_NOTE and reports its own figures.
find_path(EMBREE_INCLUDE_DIR embree3/rtcore.h)
find_library(EMBREE_LIBRARY embree3)
if(EMBREE_INCLUDE_DIR AND EMBREE_LIBRARY)
    list(APPEND BENCH_LIBS ${EMBREE_LIBRARY})
    list(APPEND BENCH_INCLUDES ${EMBREE_INCLUDE_DIR})
    list(APPEND BENCH_DEFINITIONS HAVE_EMBREE=1)
else()
    message(STATUS "${EMBREE_ABSENT_NOTE}")
endif()
