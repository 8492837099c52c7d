// The process heap against the C runtime's malloc and mimalloc on the same
// workloads: small random sizes, a mixed size distribution, and small random
// sizes on several threads at once (--threads=1,4,8 by default; each thread
// allocates and frees its own blocks). Each iteration frees one slot of a
// working set and fills it with a new block whose first byte is written.
// The summary prints every figure as a ratio to malloc (below 1 is faster
// than malloc) and the load average before and after, since other work on
// the machine slows the threaded figures. Ours and the peers run in
// repeated rounds in random order and the median of each stands
// (--benchmark_repetitions=N overrides the count). Pin it with taskset to as
// many cores as threads: bench/threads.sh does so for 1, 4 and 8.
//
// The program exports its own `free`, so the C runtime is measured through
// malloc and __libc_free. mimalloc is loaded privately (RTLD_LOCAL) and called
// through mi_malloc and mi_free: linked the usual way it would take over
// malloc for the whole process.
#include "BenchMain.h"
#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" void __libc_free(void* block);

namespace {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

struct Allocator {
    const char* name;
    AllocFn alloc;
    FreeFn free;
};

void* HeapAlloc(size_t size) { return Memory::Alloc(size); }
void HeapFree(void* block) { Memory::Free(block); }
void* LibcAlloc(size_t size) { return std::malloc(size); }
void LibcFree(void* block) { __libc_free(block); }

AllocFn g_miMalloc;
FreeFn g_miFree;
void* MiAlloc(size_t size) { return g_miMalloc(size); }
void MiFree(void* block) { g_miFree(block); }

const Allocator kAllocators[] = {
    {"heap", HeapAlloc, HeapFree},
    {"malloc", LibcAlloc, LibcFree},
    {"mimalloc", MiAlloc, MiFree},
};

// A fixed sequence of (slot, size) steps, the same for every allocator.
struct Workload {
    std::vector<uint32_t> slots;
    std::vector<uint32_t> sizes;
    int slotCount;
};

uint32_t SmallSize(std::mt19937& random) { return 8 + random() % 249; }

uint32_t MixedSize(std::mt19937& random)
{
    uint32_t pick = random() % 100;
    if (pick < 70)
        return 8 + random() % 121;
    if (pick < 95)
        return 129 + random() % 3968;
    return 4097 + random() % (256 * 1024);
}

Workload MakeWorkload(bool mixed, int slotCount, unsigned seed)
{
    std::mt19937 random(seed);
    Workload workload;
    workload.slotCount = slotCount;
    const int steps = 1 << 16;
    for (int i = 0; i < steps; i++) {
        workload.slots.push_back(random() % uint32_t(slotCount));
        workload.sizes.push_back(mixed ? MixedSize(random) : SmallSize(random));
    }
    return workload;
}

void RunWorkload(benchmark::State& state, const Allocator& allocator, const Workload& workload)
{
    std::vector<void*> slots(size_t(workload.slotCount), nullptr);
    size_t step = 0;
    const size_t steps = workload.slots.size();
    for (auto _ : state) {
        void*& slot = slots[workload.slots[step]];
        allocator.free(slot);
        slot = allocator.alloc(workload.sizes[step]);
        *static_cast<volatile char*>(slot) = 1;
        if (++step == steps)
            step = 0;
    }
    for (void* block : slots)
        allocator.free(block);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

const Workload& SmallWorkload(int thread)
{
    static const Workload workloads[8] = {MakeWorkload(false, 1024, 1), MakeWorkload(false, 1024, 2),
                                          MakeWorkload(false, 1024, 3), MakeWorkload(false, 1024, 4),
                                          MakeWorkload(false, 1024, 5), MakeWorkload(false, 1024, 6),
                                          MakeWorkload(false, 1024, 7), MakeWorkload(false, 1024, 8)};
    return workloads[thread % 8];
}

std::vector<int> g_threadCounts = {1, 4, 8};

// Takes --threads=1,4,8 off the command line; false when it is malformed.
bool TakeThreadCounts(int& argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) != 0)
            continue;
        g_threadCounts.clear();
        for (const char* at = argv[i] + 10; *at;) {
            char* end = nullptr;
            long count = std::strtol(at, &end, 10);
            if (end == at || count < 1 || count > 256)
                return false;
            g_threadCounts.push_back(int(count));
            at = *end == ',' ? end + 1 : end;
            if (*end && *end != ',')
                return false;
        }
        for (int j = i; j + 1 < argc; j++)
            argv[j] = argv[j + 1];
        argc--;
        i--;
    }
    return !g_threadCounts.empty();
}

void PrintLoad(const char* when)
{
    double loads[3] = {0, 0, 0};
    getloadavg(loads, 3);
    std::printf("load average %s: %.2f %.2f %.2f (%ld processors online)\n", when, loads[0], loads[1], loads[2],
                sysconf(_SC_NPROCESSORS_ONLN));
}

const Workload& MixedWorkload()
{
    static const Workload workload = MakeWorkload(true, 4096, 9);
    return workload;
}

// Keeps each figure and prints the ratios to malloc at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions the median stands for the figure, so that paired and
    // interleaved runs on a shared machine give a steady ratio.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }

    void PrintSummary()
    {
        std::printf("\n%-28s %10s %10s %10s   %s\n", "workload (ns per free+alloc)", "heap", "malloc", "mimalloc",
                    "heap/malloc  mimalloc/malloc");
        std::vector<std::string> workloads = {"Small", "Mixed"};
        for (int threads : g_threadCounts)
            workloads.push_back("Threads" + std::to_string(threads));
        for (const std::string& workload : workloads) {
            double figures[3] = {};
            for (int i = 0; i < 3; i++) {
                std::string name = workload + "/" + kAllocators[i].name;
                for (const auto& entry : times) {
                    if (entry.first == name || entry.first.rfind(name + "/", 0) == 0)
                        figures[i] = entry.second;
                }
            }
            if (figures[1] <= 0)
                continue;
            std::printf("%-28s %10.1f %10.1f %10.1f   %10.2f  %14.2f\n", workload.c_str(), figures[0], figures[1],
                        figures[2], figures[0] / figures[1], figures[2] / figures[1]);
        }
    }

private:
    std::map<std::string, double> times;
};

bool LoadMimalloc()
{
    void* library = dlopen(MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    g_miMalloc = reinterpret_cast<AllocFn>(dlsym(library, "mi_malloc"));
    g_miFree = reinterpret_cast<FreeFn>(dlsym(library, "mi_free"));
    return g_miMalloc && g_miFree;
}

} // namespace

int main(int argc, char** argv)
{
    if (!TakeThreadCounts(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--threads=1,4,8] [benchmark flags]\n", argv[0]);
        return 1;
    }
    Heap::Enable();
    bool haveMimalloc = LoadMimalloc();
    if (!haveMimalloc)
        std::printf("mimalloc could not be loaded from %s: its column stays empty\n", MIMALLOC_LIBRARY);
    for (const Allocator& allocator : kAllocators) {
        if (allocator.alloc == MiAlloc && !haveMimalloc)
            continue;
        const Allocator* a = &allocator;
        benchmark::RegisterBenchmark((std::string("Small/") + a->name).c_str(),
                                     [a](benchmark::State& state) { RunWorkload(state, *a, SmallWorkload(0)); });
        benchmark::RegisterBenchmark((std::string("Mixed/") + a->name).c_str(),
                                     [a](benchmark::State& state) { RunWorkload(state, *a, MixedWorkload()); });
        for (int threads : g_threadCounts) {
            benchmark::RegisterBenchmark(
                ("Threads" + std::to_string(threads) + "/" + a->name).c_str(),
                [a](benchmark::State& state) { RunWorkload(state, *a, SmallWorkload(state.thread_index())); })
                ->Threads(threads)
                ->UseRealTime();
        }
    }
    PrintLoad("before");
    RatioReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 5, "0.2", reporter))
        return 1;
    reporter.PrintSummary();
    PrintLoad("after");
    benchmark::Shutdown();
    return 0;
}
