// The header of a script object: the part of an object that the interpreter,
// the builtins and generated code touch. Word 0 is the native virtual table,
// word 1 the script virtual table (code addresses by slot; the word before
// slot 0 holds the class descriptor), then the strong and weak counts.
// Counts change only through the atomic helpers below: objects are shared by
// contexts that run on different threads. A new object has strong 0, weak 1;
// the weak count holds one reference for all strong ones together, and the
// memory goes back to the object heap when the weak count drops to 0.
#pragma once

#include "Core/Base/Atomic.h"

#include <cstdint>

struct DataType;

struct ScriptObjectHeader {
    const void* nativeTable;
    const uint64_t* scriptTable;
    int32_t strong;
    int32_t weak;
};
static_assert(sizeof(ScriptObjectHeader) == 24);

// The native table of objects that "*NEW" creates: its one operation is the
// deleting destructor, which frees the memory when flag bit 0 is set.
using ScriptObjectDeleter = void (*)(void* object, uint32_t flags);
extern const ScriptObjectDeleter kScriptObjectBaseTable[1];

// Takes memory for a class instance from the object heap, zeroed, with the
// header of a new object; null when the class has no usable size.
void* AllocScriptObject(const DataType* type);
// Returns an object's memory to the object heap.
void FreeScriptObject(void* object);

inline ScriptObjectHeader* ObjectHeader(void* object) { return static_cast<ScriptObjectHeader*>(object); }
inline int32_t StrongCount(void* object) { return AtomicLoad(ObjectHeader(object)->strong); }

// The class descriptor before slot 0 of the object's script virtual table;
// null for an object without one.
inline const DataType* ObjectClass(void* object)
{
    const uint64_t* table = ObjectHeader(object)->scriptTable;
    return table ? reinterpret_cast<const DataType*>(table[-1]) : nullptr;
}

// Weak count - 1, freeing the object when it was the last; true when freed.
bool DropWeak(void* object);
