# Recast is the peer of the navigation mesh build stages: its rasteriser,
# span filters, compaction, erosion and monotone regions beside ours.
find_path(RECAST_INCLUDE_DIR recastnavigation/Recast.h)
find_library(RECAST_LIBRARY Recast)
if(RECAST_INCLUDE_DIR AND RECAST_LIBRARY)
    set(BENCH_LIBS engineexport ${RECAST_LIBRARY})
else()
    message(STATUS "Recast not found: NavMeshBuildBench is not built")
    set(BENCH_SKIP TRUE)
endif()
