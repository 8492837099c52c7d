# The peer is luac5.4 (Debian lua5.4), run as a child process.
find_program(LUAC54 luac5.4)
if(NOT LUAC54)
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS engine)
set(BENCH_DEFINITIONS LUAC54="${LUAC54}")
