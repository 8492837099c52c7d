# The lightmap baker's traces beside Embree on the spatial benchmark's scenes.
set(BENCH_LIBS engineexport)
set(EMBREE_ABSENT_NOTE "Embree not found: LightmapTraceBench prints its own figures only")
include(${CMAKE_CURRENT_LIST_DIR}/Embree.cmake)
