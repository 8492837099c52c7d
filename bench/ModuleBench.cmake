# libopenmpt and libxmp are the module player's peers, linked into this
# program alone.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(OPENMPT QUIET IMPORTED_TARGET libopenmpt)
    pkg_check_modules(XMP QUIET IMPORTED_TARGET libxmp)
endif()
if(NOT OPENMPT_FOUND OR NOT XMP_FOUND)
    message(STATUS "ModuleBench is not built (libopenmpt or libxmp missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Audio PkgConfig::OPENMPT PkgConfig::XMP)
