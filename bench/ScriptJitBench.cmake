# The script JIT benchmark runs LuaJIT and Lua 5.4 as child programs, so it
# links no Lua; our programs are written with the tests' assembler, which
# reports its errors through GoogleTest.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
    message(STATUS "ScriptJitBench is not built (GoogleTest missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS script GTest::gtest)
