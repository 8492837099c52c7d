// The local-variable table of a program: one record per local variable of
// every function, so that the debugger can name and show the locals of a
// paused frame, and a failed run can release what the locals of its frames
// own. The compiler enters a record when it declares a local and stamps its
// end position when the scope closes; the dumps read the records in the
// order they were entered. Beside the records the table keeps the scope
// exits: code that leaves scopes early (return, break, continue, goto,
// state breaks) destroys the locals of each scope it passes on its way to
// the jump, while their records still cover that code.
// Written by the compiling thread only, read-only afterwards.
#pragma once

#include "Core/Containers/Array.h"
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
    // A named result built in the caller's result slot: it holds a value
    // only from its declaration on, which a record of its own marks.
    bool callerSlot = false;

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

    // An early exit starts destroying the locals of a scope at first;
    // EndScopeExits gives the exits begun since the mark the position of
    // their jump (exits nest: a deferred statement may hold a loop that
    // breaks).
    void BeginScopeExit(int32_t scopeId, int32_t first);
    int32_t ScopeExitMark() const { return scopeExits.count; }
    void EndScopeExits(int32_t mark, int32_t end);
    // Whether the record's local holds its value at a code position: its
    // scope is open there and no early exit has destroyed it yet.
    bool Live(const LocalDebugRecord& record, int32_t position) const;

private:
    struct ScopeExit {
        int32_t scopeId;
        int32_t first;
        int32_t end; // exclusive; -1 until the exit's jump is known
    };

    HashMap<Key, LocalDebugRecord> records;
    Array<ScopeExit> scopeExits;
};
