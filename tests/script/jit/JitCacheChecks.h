// The register cache invariants, checked by the cache tests after every
// operation: a slot is bound at most once; every alias source is bound and
// is not itself an alias; no alias slot is bound.
#pragma once

#include "script/jit/JitRegCache.h"

#include <gtest/gtest.h>

#include <string>

inline bool IsRealSlot(int32_t slot)
{
    return JitRegCache::IsStackSlot(slot);
}

inline ::testing::AssertionResult CacheInvariantsHold(const JitRegCache& cache)
{
    for (int32_t i = 0; i < cache.count; i++) {
        if (!IsRealSlot(cache.entries[i].slot))
            continue;
        for (int32_t j = i + 1; j < cache.count; j++)
            if (cache.entries[j].slot == cache.entries[i].slot)
                return ::testing::AssertionFailure()
                       << "slot " << cache.entries[i].slot << " bound to entries " << i << " and " << j;
    }
    for (int32_t k = 0; k < cache.aliases.Count(); k++) {
        int32_t aliasSlot = cache.aliases.KeyAt(k);
        int32_t source = cache.aliases.ValueAt(k);
        if (cache.EntryOfSlot(source) < 0)
            return ::testing::AssertionFailure() << "alias " << aliasSlot << " -> " << source << ": source unbound";
        if (cache.aliases.Find(source) >= 0)
            return ::testing::AssertionFailure() << "alias " << aliasSlot << " -> " << source << ": source is an alias";
        if (cache.EntryOfSlot(aliasSlot) >= 0)
            return ::testing::AssertionFailure() << "alias slot " << aliasSlot << " is bound";
    }
    return ::testing::AssertionSuccess();
}

inline void SetAlias(JitRegCache& cache, int32_t slot, int32_t source)
{
    cache.aliases.ValueAt(cache.aliases.FindOrAdd(slot)) = source;
}

inline int32_t AliasOf(const JitRegCache& cache, int32_t slot)
{
    const int32_t* source = cache.aliases.FindValue(slot);
    return source ? *source : JitRegCache::kSlotFree;
}
