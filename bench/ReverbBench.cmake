# The reverb beside zita-convolver (Debian libzita-convolver-dev) on the same
# impulse response.
find_path(ZITA_INCLUDE zita-convolver.h)
find_library(ZITA_LIBRARY zita-convolver)
if(NOT ZITA_INCLUDE OR NOT ZITA_LIBRARY)
    message(STATUS "ReverbBench is not built (zita-convolver missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engine ${ZITA_LIBRARY} pthread)
set(BENCH_INCLUDES ${ZITA_INCLUDE})
