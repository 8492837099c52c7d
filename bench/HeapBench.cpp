// The process heap against the C runtime's malloc and mimalloc on the same
// workloads: small random sizes, a mixed size distribution, and four threads
// allocating and freeing. Each iteration frees one slot of a working set and
// fills it with a new block whose first byte is written. The summary prints
// every figure as a ratio to malloc (below 1 is faster than malloc). Run it
// with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// to get the medians of interleaved runs.
//
// The program exports its own `free`, so the C runtime is measured through
// malloc and __libc_free. mimalloc is loaded privately (RTLD_LOCAL) and called
// through mi_malloc and mi_free: linked the usual way it would take over
// malloc for the whole process.
#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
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
    static const Workload workloads[4] = {MakeWorkload(false, 1024, 1), MakeWorkload(false, 1024, 2),
                                          MakeWorkload(false, 1024, 3), MakeWorkload(false, 1024, 4)};
    return workloads[thread % 4];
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
        for (const char* workload : {"Small", "Mixed", "Threads4"}) {
            double figures[3] = {};
            for (int i = 0; i < 3; i++) {
                std::string prefix = std::string(workload) + "/" + kAllocators[i].name;
                for (const auto& entry : times) {
                    if (entry.first.rfind(prefix, 0) == 0)
                        figures[i] = entry.second;
                }
            }
            if (figures[1] <= 0)
                continue;
            std::printf("%-28s %10.1f %10.1f %10.1f   %10.2f  %14.2f\n", workload, figures[0], figures[1], figures[2],
                        figures[0] / figures[1], figures[2] / figures[1]);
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
        benchmark::RegisterBenchmark(
            (std::string("Threads4/") + a->name).c_str(),
            [a](benchmark::State& state) { RunWorkload(state, *a, SmallWorkload(state.thread_index())); })
            ->Threads(4)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
