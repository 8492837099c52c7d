# The materials benchmark loads textures onto Mesa through GLX (it needs an
# X server and starts itself under xvfb-run without one) beside libpng's
# simplified reader; without libpng it is not built.
find_package(PNG QUIET)
if(NOT PNG_FOUND)
    message(STATUS "MaterialBench is not built (libpng missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engine Render Platform Image PNG::PNG)
