/*
 * Reorders a triangle index list for better vertex cache reuse and keeps the new order only if a
 * simulated cache shows fewer misses per index. OptimizeVertexCache renumbers the indices densely,
 * has the triangles reordered, maps the numbers back and compares both lists through
 * MeasureCacheMisses. The caller's list is untouched unless the result wins.
 */
#include "engineexport/model/VertexCacheOptimize.h"

#include "Core/Containers/HashMap.h"
#include "Core/Diag/Log.h"
#include "Geom/VertexCacheOrder.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

// Bit p set where cache[p] == index: 32 entries compared four at a time.
uint32_t CacheMatches(const int32_t* cache, int32_t index)
{
    static_assert(Geom::kVertexCacheSize == 32, "the matches of one index fit a 32-bit mask");
    __m128i key = _mm_set1_epi32(index);
    uint32_t found = 0;
    for (int32_t q = 0; q < Geom::kVertexCacheSize / 4; q++) {
        __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cache + 4 * q));
        // Each equal lane is all ones, and movemask gathers the four sign bits. A match in lane 2
        // of group 1 gives 4, shifted by 4 to bit 6.
        found |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(entries, key)))) << (4 * q);
    }
    return found;
}

} // namespace

float MeasureCacheMisses(const Array<int32_t>& list)
{
    int32_t cache[Geom::kVertexCacheSize];
    for (int32_t& entry : cache)
        entry = -1;
    int64_t misses = 0;
    for (int32_t index : list) {
        uint32_t found = CacheMatches(cache, index);
        // The most recent index sits first. A hit at position 2 shifts entries 0 and 1 back by one
        // and returns to the front; a miss shifts 31 entries.
        int32_t p = found != 0 ? __builtin_ctz(found) : Geom::kVertexCacheSize - 1;
        if (found == 0)
            misses++;   // the oldest entry drops out
        std::memmove(cache + 1, cache, size_t(p) * sizeof(int32_t));
        cache[0] = index;
    }
    return float(double(misses) / double(list.Count()));
}

namespace {

// Values spread over at most this many times the list's length (plus a
// little) are renumbered through a flat table instead of a hash map.
constexpr int64_t kFlatSpread = 4;
constexpr int64_t kFlatSlack = 4096;

// The walk wants vertices numbered 0..n-1: numbers them in order of first
// use; valueOf gives each number's value back.
void NumberByFirstUse(const Array<int32_t>& list, Array<int32_t>& local, Array<int32_t>& valueOf)
{
    // For 7, 3, 7, 9 local becomes 0, 1, 0, 2 and valueOf 7, 3, 9. valueOf is only appended to, so
    // it must arrive empty.
    local.Resize(list.Count());
    if (list.Count() == 0)
        return;
    int32_t least = list[0], most = list[0];
    for (int32_t value : list) {
        least = value < least ? value : least;
        most = value > most ? value : most;
    }
    // Taken in 64 bits because the difference of two int32_t values can overflow. For 300 indices
    // the flat table serves spreads up to 4 * 300 + 4096 = 5296.
    int64_t spread = int64_t(most) - int64_t(least) + 1;
    if (spread <= kFlatSpread * list.Count() + kFlatSlack && spread <= INT32_MAX) {
        Array<int32_t> numberOf;
        numberOf.ResizeFill(int32_t(spread), -1);
        for (int32_t i = 0; i < list.Count(); i++) {
            int32_t& number = numberOf[int32_t(int64_t(list[i]) - least)];
            if (number < 0) {
                number = valueOf.Count();
                valueOf.Add(list[i]);
            }
            local[i] = number;
        }
        return;
    }
    HashMap<int32_t, int32_t> localOf;
    for (int32_t i = 0; i < list.Count(); i++) {
        int32_t before = localOf.Count();
        int32_t entry = localOf.FindOrAdd(list[i]);
        if (localOf.Count() != before) {
            localOf.ValueAt(entry) = before;
            valueOf.Add(list[i]);
        }
        local[i] = localOf.ValueAt(entry);
    }
}

} // namespace

bool OptimizeVertexCache(Array<int32_t>& list)
{
    if (list.Count() % 3 != 0) {
        Log::Printf("error: OptimizeVertexCache: %d indices is not a whole number of triangles", list.Count());
        return false;
    }
    Array<int32_t> valueOf;
    Array<int32_t> local;
    NumberByFirstUse(list, local, valueOf);

    Array<int32_t> ordered;
    int32_t removed = Geom::OrderTrianglesForVertexCache(local.Data(), local.Count(), valueOf.Count(), ordered);
    if (removed > 0)
        Log::Printf("warning: %d degenerate tris removed", removed);
    for (int32_t& index : ordered)
        index = valueOf[index];

    // Negated so that NaN also rejects: an empty list divides 0 by 0, and so does a result with
    // every triangle removed; either way the list stays as it was.
    if (!(MeasureCacheMisses(list) > MeasureCacheMisses(ordered)))
        return false;
    list = static_cast<Array<int32_t>&&>(ordered);
    return true;
}
