# Box sweeps through the collision world beside Bullet's convex sweeps on the
# same triangles.
find_path(BULLET_INCLUDE_DIR btBulletCollisionCommon.h PATH_SUFFIXES bullet)
find_library(BULLET_COLLISION BulletCollision)
find_library(BULLET_MATH LinearMath)
if(BULLET_INCLUDE_DIR AND BULLET_COLLISION AND BULLET_MATH)
    set(BENCH_LIBS engine ${BULLET_COLLISION} ${BULLET_MATH})
    set(BENCH_INCLUDES ${BULLET_INCLUDE_DIR})
else()
    message(STATUS "Bullet not found: MapSweepBench is not built")
    set(BENCH_SKIP TRUE)
endif()
