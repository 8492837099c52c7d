# Peers: CGAL's approximate convex partition (header-only, exact predicates
# over GMP) for fragmenting and meshoptimizer for the triangle order.
find_path(CGAL_INCLUDE NAMES CGAL/partition_2.h)
find_path(MESHOPT_INCLUDE NAMES meshoptimizer.h)
find_library(MESHOPT_LIBRARY NAMES meshoptimizer)
find_library(GMP_LIBRARY NAMES gmp)
find_library(MPFR_LIBRARY NAMES mpfr)
if(NOT CGAL_INCLUDE OR NOT MESHOPT_INCLUDE OR NOT MESHOPT_LIBRARY OR NOT GMP_LIBRARY OR NOT MPFR_LIBRARY)
    message(STATUS "PolyOpsBench is not built (CGAL or meshoptimizer missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS editor ${MESHOPT_LIBRARY} ${MPFR_LIBRARY} ${GMP_LIBRARY})
set(BENCH_INCLUDES ${CGAL_INCLUDE} ${MESHOPT_INCLUDE})
