// Pool allocation against the heap (Memory::Alloc/Free, with the heap enabled
// as Core start-up enables it) and the C runtime (malloc and the C runtime's
// own free: the program exports `free` itself): the same allocation patterns
// run on each, and the ratios of the pool's time to the others' are printed
// after the table (below 1: the pool is faster).
//   Pair   one allocation and its free, repeated (a warm free list)
//   Batch  1,024 allocations, then their frees in a shuffled order
//   Contended  16 allocations and their frees on 4 threads at once
#include "Core/Containers/Pool.h"
#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" void __libc_free(void* block);

namespace {

constexpr size_t kItemSize = 64;
constexpr int kBatch = 1024;

Pool& BenchPool()
{
    static Pool pool("Bench", kItemSize, 256, 8, 0);
    return pool;
}

struct PoolAllocator {
    static void* Alloc() { return BenchPool().Alloc(); }
    static void Free(void* item) { Pool::FreeAny(item); }
};

struct HeapAllocator {
    static void* Alloc() { return Memory::Alloc(kItemSize); }
    static void Free(void* item) { Memory::Free(item); }
};

struct MallocAllocator {
    static void* Alloc() { return std::malloc(kItemSize); }
    static void Free(void* item) { __libc_free(item); }
};

template<class Allocator>
void Pair(benchmark::State& state)
{
    for (auto _ : state) {
        void* item = Allocator::Alloc();
        benchmark::DoNotOptimize(item);
        Allocator::Free(item);
    }
    state.SetItemsProcessed(state.iterations());
}

const std::vector<int>& ShuffledOrder()
{
    static std::vector<int> order = [] {
        std::vector<int> o(kBatch);
        for (int i = 0; i < kBatch; i++)
            o[size_t(i)] = i;
        std::shuffle(o.begin(), o.end(), std::mt19937(1));
        return o;
    }();
    return order;
}

template<class Allocator>
void Batch(benchmark::State& state)
{
    std::vector<void*> items(kBatch);
    const std::vector<int>& order = ShuffledOrder();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            items[size_t(i)] = Allocator::Alloc();
        benchmark::ClobberMemory();
        for (int i : order)
            Allocator::Free(items[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Four threads allocate and free in the same pool at once: they meet on the
// pool's spin lock and the block set's read lock.
template<class Allocator>
void Contended(benchmark::State& state)
{
    void* items[16];
    for (auto _ : state) {
        for (void*& item : items)
            item = Allocator::Alloc();
        benchmark::ClobberMemory();
        for (void* item : items)
            Allocator::Free(item);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

// Keeps the console table and remembers each run's time per item.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the median stands for the figure.
            if ((run.run_type == Run::RT_Iteration && run.iterations > 0) || run.aggregate_name == "median")
                seconds[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\nratio of times (pool / peer; below 1 the pool is faster)\n");
        for (const auto& [name, time] : seconds) {
            if (name.find("/Pool") == std::string::npos)
                continue;
            for (const char* peer : {"/Heap", "/Malloc"}) {
                std::string other = name;
                other.replace(other.find("/Pool"), 5, peer);
                auto found = seconds.find(other);
                if (found != seconds.end() && found->second > 0)
                    std::printf("%-34s vs %-8s %6.2f\n", name.c_str(), peer + 1, time / found->second);
            }
        }
    }

private:
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    Heap::Enable();
    Pool::InitGlobals();
    benchmark::RegisterBenchmark("Pair/Pool", Pair<PoolAllocator>);
    benchmark::RegisterBenchmark("Pair/Heap", Pair<HeapAllocator>);
    benchmark::RegisterBenchmark("Pair/Malloc", Pair<MallocAllocator>);
    benchmark::RegisterBenchmark("Batch/Pool", Batch<PoolAllocator>);
    benchmark::RegisterBenchmark("Batch/Heap", Batch<HeapAllocator>);
    benchmark::RegisterBenchmark("Batch/Malloc", Batch<MallocAllocator>);
    benchmark::RegisterBenchmark("Contended/Pool", Contended<PoolAllocator>)->Threads(4)->UseRealTime();
    benchmark::RegisterBenchmark("Contended/Heap", Contended<HeapAllocator>)->Threads(4)->UseRealTime();
    benchmark::RegisterBenchmark("Contended/Malloc", Contended<MallocAllocator>)->Threads(4)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
