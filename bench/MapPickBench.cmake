# Picks, selection commands and a rotate step on generated editor maps, with
# Embree's rtcIntersect1 on the same triangles as the pick's anchor.
set(BENCH_LIBS MapScenes)
set(EMBREE_ABSENT_NOTE "Embree not found: MapPickBench reports our times alone")
include(${CMAKE_CURRENT_LIST_DIR}/Embree.cmake)
