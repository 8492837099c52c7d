// The breakpoints of one module: entries {source file, code position, flag}
// whose indices the debugger keeps while they are set. A set breakpoint is
// the break opcode written over its code word through
// ScriptProgram::SetBreakpoint; freed entry indices are reused smallest
// first. The module owns one list and forwards its debugger operations here.
// Thread safety: every operation takes the list's mutex, because the
// debugger service runs on its own thread while scripts run on others.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"

#include <cstdint>

class ScriptProgram;

struct BreakpointEntry {
    String file;
    int32_t position = -1; // -1: a free entry
    int32_t flag = 0;
};

class BreakpointList {
public:
    BreakpointList();
    ~BreakpointList();
    BreakpointList(const BreakpointList&) = delete;
    BreakpointList& operator=(const BreakpointList&) = delete;

    // Sets a breakpoint at the position and returns its entry index, or
    // removes the one already there and returns -1. -1 also in VM modes 0
    // and 1, for a negative position and when the program refuses the
    // position (nothing is stored then).
    int32_t ToggleBreakpoint(ScriptProgram* program, int32_t vmMode, const String& file, int32_t position, uint8_t flag);
    // Clears every set breakpoint's opcode and empties the list.
    void ClearBreakpoints(ScriptProgram* program);
    // The distinct code positions of the line records of that file and line,
    // in table order; empty in VM modes 0 and 1.
    static Array<int32_t> FindLinePositions(const ScriptProgram* program, int32_t vmMode, const String& file, int32_t line);

    // A copy of the entry at an index (a free entry when out of range).
    BreakpointEntry EntryAt(int32_t index);

private:
    Mutex mutex;
    Array<BreakpointEntry> entries; // guarded by mutex
    IdAllocator ids;                // guarded by mutex
};
