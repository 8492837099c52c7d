// Debugger dumps of a paused or failing context: its locals, the members of
// the object it runs on and its call stack with source positions, as text
// lines. The VM stack has no frame pointers: frames are found by scanning the
// slots for values that point just behind a call instruction (or at word 0,
// where native code enters), so a corrupted or foreign value is never
// followed. Runtime errors, the default debug-break handler, the debugger
// service and the callstack native all use these texts.
// Read-only; call while the stack's thread is paused or inside a native it
// called.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

class ScriptProgram;
struct TypeRef;
struct NativeFrame;

// Call-stack dumps list at most this many frame lines, then "... snip ...".
constexpr int32_t kMaxCallStackFrames = 102;
// The value text limit the runtime error and debug-break dumps use.
constexpr int32_t kCallStackValueLimit = 1024;

// The first slot at or above `from` (up to the stack's top) that holds a
// return address; null when there is none.
const uint8_t* FindReturnAddressSlot(const ScriptProgram* program, const NativeFrame* stack, const uint8_t* from);

// The entry position of the function containing a code position, -1 when
// none starts at or below it.
int32_t FunctionContaining(const ScriptProgram* program, int32_t position);

// The function's name and " [line: file]" of the line record for a position.
String FrameLine(const ScriptProgram* program, int32_t entry, int32_t position);

// "name = value" lines of the locals live at a position, whose frame begins
// at the first return address at or above sp.
void DumpLocals(const ScriptProgram* program, const NativeFrame* stack, int32_t position, const uint8_t* sp,
                int32_t limit, Array<String>& lines);

// "member = value" lines of the object in the this register, when the
// function at entry is a method that still runs on its own object.
void DumpThisMembers(const ScriptProgram* program, const NativeFrame* stack, int32_t position, int32_t entry,
                     int32_t limit, Array<String>& lines);

// The locals, this and call-stack sections for the current position; no
// lines when position is negative.
void DumpCallStack(const ScriptProgram* program, const NativeFrame* stack, int32_t position, int32_t limit,
                   Array<String>& lines);

// The number of frame lines the call-stack dump would list without its
// limit; 0 when the program has no line table.
int32_t CountFrames(const ScriptProgram* program, const NativeFrame* stack, int32_t position);

// prefix and the text of the value at an address; a reference is followed
// to the value it points at and, with markReference, shows "ref " before it
// or "null" for a null reference.
String FormatValueLine(const String& prefix, const TypeRef& type, const uint8_t* at, int32_t bitField, int32_t limit,
                       bool markReference);

// The code position of a code address, -1 when it is not in the code.
int32_t CodePosition(const ScriptProgram* program, const uint32_t* address);
