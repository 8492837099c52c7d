# oneTBB is the job benchmark's peer; without it the benchmark measures only ours.
find_package(TBB QUIET)
if(TBB_FOUND)
    set(BENCH_DEFINITIONS HAVE_TBB=1)
    set(BENCH_LIBS TBB::tbb)
endif()
