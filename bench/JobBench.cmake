# oneTBB is the job benchmark's peer; without it the benchmark measures only
# ours. The .zyl encoder is the real workload whose scaling it also prints.
set(BENCH_LIBS Audio)
find_package(TBB QUIET)
if(TBB_FOUND)
    set(BENCH_DEFINITIONS HAVE_TBB=1)
    list(APPEND BENCH_LIBS TBB::tbb)
endif()
