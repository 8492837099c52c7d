# Recast and Detour are the peers of the whole navigation mesh build: Recast's
# pipeline to rcBuildPolyMesh and dtCreateNavMeshData beside ours, Detour's
# routes beside routes over our triangles.
find_path(RECAST_INCLUDE_DIR recastnavigation/Recast.h)
find_library(RECAST_LIBRARY Recast)
find_library(DETOUR_LIBRARY Detour)
if(RECAST_INCLUDE_DIR AND RECAST_LIBRARY AND DETOUR_LIBRARY)
    set(BENCH_LIBS engineexport ${RECAST_LIBRARY} ${DETOUR_LIBRARY})
else()
    message(STATUS "Recast or Detour not found: NavMeshBench is not built")
    set(BENCH_SKIP TRUE)
endif()
