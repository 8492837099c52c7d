# Picks, selection commands and a rotate step on generated editor maps, with
# Embree's rtcIntersect1 on the same triangles as the pick's anchor.
find_path(EMBREE_INCLUDE_DIR embree3/rtcore.h)
find_library(EMBREE_LIBRARY embree3)
set(BENCH_LIBS MapScenes)
if(EMBREE_INCLUDE_DIR AND EMBREE_LIBRARY)
    list(APPEND BENCH_LIBS ${EMBREE_LIBRARY})
    set(BENCH_INCLUDES ${EMBREE_INCLUDE_DIR})
    set(BENCH_DEFINITIONS HAVE_EMBREE=1)
else()
    message(STATUS "Embree not found: MapPickBench reports our times alone")
endif()
