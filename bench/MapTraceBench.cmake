# Rays through the collision world beside Embree on the same triangles.
set(BENCH_LIBS engine)
set(EMBREE_ABSENT_NOTE "Embree not found: MapTraceBench reports our rates alone")
include(${CMAKE_CURRENT_LIST_DIR}/Embree.cmake)
