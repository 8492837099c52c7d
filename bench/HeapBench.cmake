# mimalloc is the heap benchmark's second peer. Its shared library replaces
# malloc for a whole process when linked, so the benchmark loads it privately
# at run time and only needs to know where it is. The sanitizer build has no
# heap of its own to measure.
find_library(MIMALLOC_LIBRARY NAMES mimalloc)
if(NOT MIMALLOC_LIBRARY OR SANITIZE)
    message(STATUS "HeapBench is not built (mimalloc missing or sanitizer build)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_DEFINITIONS MIMALLOC_LIBRARY="${MIMALLOC_LIBRARY}")
set(BENCH_LIBS ${CMAKE_DL_LIBS})
