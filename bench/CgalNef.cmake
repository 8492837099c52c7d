# CGAL's exact booleans (Nef polyhedra over an exact kernel; header-only CGAL
# over GMP and MPFR), the peer of the CSG benchmarks. Without it, or without
# the map compiler, the benchmark CGAL_BENCH_NAME is not built.
find_path(CGAL_NEF_INCLUDE NAMES CGAL/Nef_polyhedron_3.h)
find_library(CGAL_GMP_LIBRARY NAMES gmp)
find_library(CGAL_MPFR_LIBRARY NAMES mpfr)
if(NOT CGAL_NEF_INCLUDE OR NOT CGAL_GMP_LIBRARY OR NOT CGAL_MPFR_LIBRARY OR NOT TARGET engineexport)
    message(STATUS "${CGAL_BENCH_NAME} is not built (CGAL missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engineexport ${CGAL_MPFR_LIBRARY} ${CGAL_GMP_LIBRARY})
set(BENCH_INCLUDES ${CGAL_NEF_INCLUDE})
