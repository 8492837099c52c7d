# libpng is the PNG benchmark's peer (and optipng, run as a program, the
# size anchor of the writer); without libpng the benchmark is not built.
find_package(PNG QUIET)
if(NOT PNG_FOUND)
    message(STATUS "PngBench is not built (libpng missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Image PNG::PNG)
