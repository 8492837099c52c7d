# The pool benchmark measures the C runtime through malloc and its own free
# (the program exports `free`), which the sanitizer build replaces; and that
# build has no heap of its own to measure.
if(SANITIZE)
    message(STATUS "PoolBench is not built (sanitizer build)")
    set(BENCH_SKIP TRUE)
endif()
