// The object pools' statistics as log lines. The figures are copied under
// the pools' locks (Pool::CollectStats) and logged after they are released.
#include "Core/Containers/Pool.h"
#include "Core/Diag/Log.h"

#include <cinttypes>

void Pool::PrintStats(bool perPool)
{
    Array<PoolFootprint> pools;
    uint64_t setCount = 0;
    uint64_t setCapacity = 0;
    CollectStats(pools, setCount, setCapacity);
    uint64_t total = 0;
    for (const PoolFootprint& line : pools) {
        if (perPool)
            Log::Printf("stats for pool %p %s %" PRIu64 " kB", static_cast<const void*>(line.pool), line.name,
                        (line.footprint + 512) / 1024);
        total += line.footprint + 384;
    }
    Log::Printf("pool total memory footprint: %" PRIu64 " kB", (total + 512) / 1024);
    Log::Printf("pool bucket set size/capacity: %" PRIu64 "/%" PRIu64, setCount, setCapacity);
}
