/*
 * Keeps a list of entries in step with an id allocator, an entry's index being its id, and with
 * the break opcodes in the program. A toggle searches the entries for the position, then either
 * undoes the match or asks the program first and takes an id after that. Clearing removes the
 * opcodes while the positions are still known. The line lookup reads the program's line records
 * and leaves the list alone.
 */
#include "script/vm/BreakpointList.h"

#include "script/vm/ScriptProgram.h"

static bool DebugMode(int32_t vmMode) { return vmMode == 2 || vmMode == 3; }

BreakpointList::BreakpointList() { mutex.Init(true); }

BreakpointList::~BreakpointList() { mutex.Destroy(); }

int32_t BreakpointList::ToggleBreakpoint(ScriptProgram* program, int32_t vmMode, const String& file, int32_t position,
                                         uint8_t flag)
{
    if (!DebugMode(vmMode) || position < 0)
        return -1;
    MutexLock lock(&mutex);
    for (int32_t i = 0; i < entries.count; i++) {
        BreakpointEntry& entry = entries[i];
        // The position alone decides, so a removal ignores the file and flag passed in. Free
        // entries hold -1 and cannot match a position of 0 or more.
        if (entry.position != position)
            continue;
        program->SetBreakpoint(position, false);
        entry.flag = 0;
        entry.position = -1;
        ids.Free(i);
        return -1;
    }
    // A position the program refuses would show a breakpoint that never
    // fires: its entry goes back at once.
    if (!program->SetBreakpoint(position, flag != 0))
        return -1;
    int32_t index = ids.Alloc();
    // A reused index already has its entry; a new one needs the list to grow, from 2 entries to 3
    // for index 2.
    while (entries.count <= index)
        entries.Add(BreakpointEntry());
    entries[index].file = file;
    entries[index].flag = flag;
    entries[index].position = position;
    return index;
}

void BreakpointList::ClearBreakpoints(ScriptProgram* program)
{
    MutexLock lock(&mutex);
    for (const BreakpointEntry& entry : entries)
        if (entry.position >= 0)
            program->SetBreakpoint(entry.position, false);
    entries.Resize(0);
    ids.Reset(0);
}

Array<int32_t> BreakpointList::FindLinePositions(const ScriptProgram* program, int32_t vmMode, const String& file,
                                                 int32_t line)
{
    Array<int32_t> positions;
    if (!DebugMode(vmMode))
        return positions;
    for (const LineRecord& record : program->lines) {
        if (record.line != line || !(record.file == file))
            continue;
        bool seen = false;
        for (int32_t position : positions)
            seen = seen || position == record.position;
        if (!seen)
            positions.Add(record.position);
    }
    return positions;
}

BreakpointEntry BreakpointList::EntryAt(int32_t index)
{
    MutexLock lock(&mutex);
    return index >= 0 && index < entries.count ? entries[index] : BreakpointEntry();
}
