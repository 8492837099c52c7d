# assimp and tinyobjloader read the same OBJ file as the OBJ importer.
find_package(assimp QUIET)
find_package(tinyobjloader QUIET)
if(NOT assimp_FOUND OR NOT tinyobjloader_FOUND)
    message(STATUS "ObjImportBench is not built (assimp or tinyobjloader missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Import assimp::assimp tinyobjloader::tinyobjloader)
