// The script-module queries that actors make, behind plain types: the
// script VM's headers and the engine class headers do not mix in one file.
#pragma once

#include "Core/Reflect/ScriptDelegate.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class ScriptModule;

namespace ActorScript {

// Natives that the program hosting the engine (a test game, a benchmark)
// adds to every new module beside the engine's own, before its sources
// compile. Null by default.
using HostNatives = void (*)(ScriptModule& module);
void SetHostNatives(HostNatives registrar);
void RegisterHostNatives(ScriptModule& module);
bool RegisterNative(ScriptModule& module, const char* name, NativeFunction thunk);

// Actor::BindScriptEvents, for callers that see the script module's
// headers and so cannot include the engine class header.
void BindActorEvents(const ScriptModule& module);
// The event lookups of the light, custom render and 2D render texture classes.
void BindDrawingEvents(const ScriptModule& module);

// The method index of `method` in the script class `className` with its
// virtual slot kept (negative), 0 when the class does not declare it.
int32_t FindEventMethod(const ScriptModule& module, const char* className, const char* method);

// The script class of an object whose method table is a script table (the
// table's header names the class and its module); null for a native table.
const void* ObjectScriptClass(void* const* methodTable);

// Whether the script class or one of its script-written bases declares the
// method itself (the climb stops at the first class mirroring a native one).
bool DeclaresOwnMethod(void* const* methodTable, const char* method);

// Runs a stored state or thread delegate (object word, function word) on the
// calling thread's script context. While it runs, the context's
// current-state field designates `delegate`, where a latent call stores the
// resume point before it returns here. False when no script world is up or
// the delegate has no object.
bool RunStateDelegate(ScriptDelegate& delegate);

// Calls the script method of that name on the object through the calling
// thread's context; a missing method is a failed call and changes nothing.
void CallMethod(const char* method, void* object);

// Argument words of script calls: a pointer, or a Float in the low half.
inline uint64_t PointerWord(const void* pointer) { return uint64_t(uintptr_t(pointer)); }
inline uint64_t FloatWord(float value)
{
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);
    return bits;
}

// Calls an event method by index on the object with one Float argument;
// the call's result code, or -1 when no script world is up.
int32_t CallEventWithFloat(int32_t methodIndex, void* object, float value);

// Calls an event method by index on the object: `resultBytes` of zeroed
// result area (whole 8-byte slots), then the argument words from the last
// to the first. An argument whose bit is set in `stringArgs` is a
// `const String*` whose string travels by value in its slot. The result
// area is copied to `result` after the call. Returns the call's result code,
// or -1 when no script world is up (the result is then left untouched).
int32_t CallEvent(int32_t methodIndex, void* object, const uint64_t* args, int32_t argCount, uint32_t stringArgs,
                  void* result, int32_t resultBytes);

// A delegate naming a script method of a class on an object: a vtable slot
// word or a code address. False when the method is missing.
bool MakeMethodDelegate(const char* className, const char* method, void* object, ScriptDelegate& delegate);

}  // namespace ActorScript
