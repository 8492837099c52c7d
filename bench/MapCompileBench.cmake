# Peers: zlib's compress2 at level 9 on the uncompressed body of the same
# compiled map, and meshoptimizer's vertex cache order on the same triangles.
find_package(ZLIB QUIET)
find_path(MESHOPT_INCLUDE NAMES meshoptimizer.h)
find_library(MESHOPT_LIBRARY NAMES meshoptimizer)
if(NOT ZLIB_FOUND OR NOT TARGET engineexport OR NOT TARGET MapScenes OR NOT MESHOPT_INCLUDE OR NOT MESHOPT_LIBRARY)
    message(STATUS "MapCompileBench is not built (zlib or meshoptimizer missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engineexport MapScenes ZLIB::ZLIB ${MESHOPT_LIBRARY})
set(BENCH_INCLUDES ${MESHOPT_INCLUDE})
