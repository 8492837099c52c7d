# Peers: libqhull (the reentrant library) for the hull, and CGAL's optimal
# oriented bounding box, header-only over Eigen, for the box.
find_library(QHULL_R_LIBRARY NAMES qhull_r)
find_path(QHULL_R_INCLUDE NAMES libqhull_r/libqhull_r.h)
find_path(CGAL_OBB_INCLUDE NAMES CGAL/optimal_bounding_box.h)
find_path(EIGEN3_INCLUDE NAMES Eigen/Dense PATH_SUFFIXES eigen3)
if(NOT QHULL_R_LIBRARY OR NOT QHULL_R_INCLUDE OR NOT CGAL_OBB_INCLUDE OR NOT EIGEN3_INCLUDE)
    message(STATUS "ShapeToolBench is not built (libqhull, CGAL or Eigen missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS editor ${QHULL_R_LIBRARY})
set(BENCH_INCLUDES ${QHULL_R_INCLUDE} ${CGAL_OBB_INCLUDE} ${EIGEN3_INCLUDE})
set(BENCH_DEFINITIONS CGAL_EIGEN3_ENABLED)
