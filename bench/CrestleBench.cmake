# The texture tool benchmark runs the real Crestle program as a child
# process beside libsquish (linked into this program alone, as in the block
# compression benchmark) and ImageMagick's DDS writer (the convert program,
# also a child process). A missing convert leaves its rows out.
find_library(SQUISH_LIBRARY NAMES squish)
find_path(SQUISH_INCLUDE NAMES squish.h)
if(NOT SQUISH_LIBRARY OR NOT SQUISH_INCLUDE)
    message(STATUS "CrestleBench is not built (libsquish missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Image ${SQUISH_LIBRARY})
set(BENCH_INCLUDES ${SQUISH_INCLUDE})
set(BENCH_DEFINITIONS CRESTLE_PROGRAM="$<TARGET_FILE:Crestle>")
# ImageMagick's own program in /usr/bin comes first, before anything of the
# same name earlier on the search path.
find_program(CRESTLE_PEER_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CRESTLE_PEER_CONVERT convert)
if(CRESTLE_PEER_CONVERT)
    list(APPEND BENCH_DEFINITIONS PEER_CONVERT="${CRESTLE_PEER_CONVERT}")
endif()
# The program runs Crestle, so building the benchmark builds Crestle first.
# The benchmark target is made after this file is read: the dependency is
# added once this folder has been processed.
if(NOT BENCH_SKIP)
    cmake_language(DEFER CALL add_dependencies CrestleBench Crestle)
endif()
