# Peer: assimp reads the same scene.
find_package(assimp QUIET)
if(NOT assimp_FOUND)
    message(STATUS "FbxBench is not built (assimp missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Import assimp::assimp)
