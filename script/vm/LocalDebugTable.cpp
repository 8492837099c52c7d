#include "script/vm/LocalDebugTable.h"

void LocalDebugTable::AddLocalDebugInfo(const LocalDebugRecord& record)
{
    int32_t index = records.FindOrAdd(Key{record.scopeId, record.offset});
    records.ValueAt(index) = record;
}
