# Peers: assimp's post-processing for the model build, meshoptimizer for the
# vertex cache order.
find_package(assimp QUIET)
find_path(MESHOPT_INCLUDE NAMES meshoptimizer.h)
find_library(MESHOPT_LIBRARY NAMES meshoptimizer)
if(NOT assimp_FOUND OR NOT TARGET engineexport OR NOT MESHOPT_INCLUDE OR NOT MESHOPT_LIBRARY)
    message(STATUS "ModelBuildBench is not built (assimp or meshoptimizer missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engineexport assimp::assimp ${MESHOPT_LIBRARY})
set(BENCH_INCLUDES ${MESHOPT_INCLUDE})
