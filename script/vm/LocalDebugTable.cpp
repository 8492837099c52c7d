/*
 * Stores locals by scope and offset, and combines each record's range with the logged early exits
 * to tell whether a local still holds its value.
 */
#include "script/vm/LocalDebugTable.h"

void LocalDebugTable::AddLocalDebugInfo(const LocalDebugRecord& record)
{
    int32_t index = records.FindOrAdd(Key{record.scopeId, record.offset});
    records.ValueAt(index) = record;
}

void LocalDebugTable::BeginScopeExit(int32_t scopeId, int32_t first)
{
    scopeExits.Add(ScopeExit{scopeId, first, -1});
}

void LocalDebugTable::EndScopeExits(int32_t mark, int32_t end)
{
    // Exits that an inner call already stamped keep their end.
    for (int32_t i = mark < 0 ? 0 : mark; i < scopeExits.count; i++)
        if (scopeExits[i].end < 0)
            scopeExits[i].end = end;
}

bool LocalDebugTable::Live(const LocalDebugRecord& record, int32_t position) const
{
    // A record whose scope never closed covers nothing.
    if (record.endPosition < 0 || !record.Covers(position))
        return false;
    // With first 10 and end 14, positions 10 to 13 are dead and 14 is live again.
    for (const ScopeExit& exit : scopeExits)
        if (exit.scopeId == record.scopeId && position >= exit.first && position < exit.end)
            return false;
    return true;
}
