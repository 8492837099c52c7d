# libsquish is the block compression benchmark's peer, linked into this
# program alone.
find_library(SQUISH_LIBRARY NAMES squish)
find_path(SQUISH_INCLUDE NAMES squish.h)
if(NOT SQUISH_LIBRARY OR NOT SQUISH_INCLUDE)
    message(STATUS "BlockCompressBench is not built (libsquish missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Image ${SQUISH_LIBRARY})
set(BENCH_INCLUDES ${SQUISH_INCLUDE})
