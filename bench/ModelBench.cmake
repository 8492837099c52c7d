# The model loader beside assimp reading the same mesh from its binary
# ".assbin" form (written by the assimp library's own exporter).
find_package(assimp QUIET)
if(NOT assimp_FOUND)
    message(STATUS "ModelBench is not built (assimp missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engine assimp::assimp)
