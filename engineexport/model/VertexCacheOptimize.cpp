#include "engineexport/model/VertexCacheOptimize.h"

#include "Core/Containers/HashMap.h"
#include "Core/Diag/Log.h"
#include "Geom/VertexCacheOrder.h"

#include <cstring>

float MeasureCacheMisses(const Array<int32_t>& list)
{
    int32_t cache[Geom::kVertexCacheSize];
    for (int32_t& entry : cache)
        entry = -1;
    int64_t misses = 0;
    for (int32_t index : list) {
        int32_t p = 0;
        while (p < Geom::kVertexCacheSize && cache[p] != index)
            p++;
        if (p == Geom::kVertexCacheSize) {
            misses++;
            p = Geom::kVertexCacheSize - 1;   // the oldest entry drops out
        }
        std::memmove(cache + 1, cache, size_t(p) * sizeof(int32_t));
        cache[0] = index;
    }
    return float(double(misses) / double(list.Count()));
}

bool OptimizeVertexCache(Array<int32_t>& list)
{
    if (list.Count() % 3 != 0) {
        Log::Printf("error: OptimizeVertexCache: %d indices is not a whole number of triangles", list.Count());
        return false;
    }
    // The walk wants vertices numbered 0..n-1; number them in order of first use.
    HashMap<int32_t, int32_t> localOf;
    Array<int32_t> valueOf;
    Array<int32_t> local;
    local.Resize(list.Count());
    for (int32_t i = 0; i < list.Count(); i++) {
        int32_t before = localOf.Count();
        int32_t entry = localOf.FindOrAdd(list[i]);
        if (localOf.Count() != before) {
            localOf.ValueAt(entry) = before;
            valueOf.Add(list[i]);
        }
        local[i] = localOf.ValueAt(entry);
    }

    Array<int32_t> ordered;
    int32_t removed = Geom::OrderTrianglesForVertexCache(local.Data(), local.Count(), valueOf.Count(), ordered);
    if (removed > 0)
        Log::Printf("warning: %d degenerate tris removed", removed);
    for (int32_t& index : ordered)
        index = valueOf[index];

    if (!(MeasureCacheMisses(list) > MeasureCacheMisses(ordered)))
        return false;
    list = static_cast<Array<int32_t>&&>(ordered);
    return true;
}
