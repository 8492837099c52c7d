# Lua 5.4 is the script interpreter benchmark's peer, linked into this program
# alone. Our programs are written with the tests' assembler, which reports
# its errors through GoogleTest.
find_library(LUA54_LIBRARY NAMES lua5.4)
find_path(LUA54_INCLUDE NAMES lua.h PATHS /usr/include/lua5.4 NO_DEFAULT_PATH)
find_package(GTest QUIET)
if(NOT LUA54_LIBRARY OR NOT LUA54_INCLUDE OR NOT GTest_FOUND)
    message(STATUS "ScriptVmBench is not built (liblua5.4 or GoogleTest missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS script ${LUA54_LIBRARY} GTest::gtest)
set(BENCH_INCLUDES ${LUA54_INCLUDE})
