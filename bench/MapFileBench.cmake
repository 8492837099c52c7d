# The editor map file beside zlib (level 0 on the same record bytes) and
# libpng's simplified writer and reader (the same pages); the maps come from
# MapMaker's scenes. Without zlib or libpng it is not built.
find_package(ZLIB QUIET)
find_package(PNG QUIET)
if(NOT ZLIB_FOUND OR NOT PNG_FOUND)
    message(STATUS "MapFileBench is not built (zlib or libpng missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS MapScenes editor ZLIB::ZLIB PNG::PNG)
