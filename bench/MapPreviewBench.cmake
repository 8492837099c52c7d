# The web preview export's triangle order beside meshoptimizer's vertex
# cache order on the same triangles, both scored by meshoptimizer's cache
# analyser. Without meshoptimizer it is not built.
find_path(MESHOPT_INCLUDE NAMES meshoptimizer.h)
find_library(MESHOPT_LIBRARY NAMES meshoptimizer)
if(NOT TARGET engineexport OR NOT MESHOPT_INCLUDE OR NOT MESHOPT_LIBRARY)
    message(STATUS "MapPreviewBench is not built (meshoptimizer missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engineexport MapScenes ${MESHOPT_LIBRARY})
set(BENCH_INCLUDES ${MESHOPT_INCLUDE})
