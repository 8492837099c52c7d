// The local-variable table of a program: one record per local variable of
// every function, so that the debugger can name and show the locals of a
// paused frame. The compiler enters a record when it declares a local and
// stamps its end position when the scope closes; the dumps read the records
// in the order they were entered. Written by the compiling thread only,
// read-only afterwards.
#pragma once

#include "Core/Containers/HashKey.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "script/vm/DataType.h"

#include <cstdint>

struct LocalDebugRecord {
    int32_t scopeId = 0;
    String name;
    TypeRef type;
    int32_t offset = 0;        // bytes from the frame base, signed
    int32_t firstPosition = 0; // first code position where the local lives
    int32_t endPosition = -1;  // exclusive; -1 while the scope is open
    int32_t valid = 1;

    bool Covers(int32_t position) const { return position >= firstPosition && position < endPosition; }
};

class LocalDebugTable {
public:
    using Key = KeyPair<int32_t, int32_t>; // {scope id, offset}

    // Enters the record under {scope id, offset}; a record already under
    // that key is replaced in place and keeps its place in the order.
    void AddLocalDebugInfo(const LocalDebugRecord& record);
    // The record of a key, null when none.
    LocalDebugRecord* Find(int32_t scopeId, int32_t offset) { return records.FindValue(Key{scopeId, offset}); }

    int32_t Count() const { return records.Count(); }
    const LocalDebugRecord& At(int32_t index) const { return records.ValueAt(index); }
    LocalDebugRecord& At(int32_t index) { return records.ValueAt(index); }

private:
    HashMap<Key, LocalDebugRecord> records;
};
