# The compiled map writer beside zlib's compress2 on the same bytes; pigz
# (Debian pigz) is run as a child program for context when it is installed.
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
    message(STATUS "CmapBench is not built (zlib missing)")
    set(BENCH_SKIP TRUE)
endif()
find_program(PIGZ_PROGRAM pigz)
set(BENCH_LIBS engine ZLIB::ZLIB)
if(PIGZ_PROGRAM)
    set(BENCH_DEFINITIONS PIGZ_PATH="${PIGZ_PROGRAM}")
endif()
