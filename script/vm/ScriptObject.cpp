/*
 * Allocates, frees and weakly releases the heap memory of script objects. A new object starts
 * zeroed with weak 1, and its memory goes back to the same heap through the deleting destructor or
 * the last DropWeak.
 */
#include "script/vm/ScriptObject.h"

#include "Core/Reflect/ObjHeap.h"
#include "script/vm/DataType.h"

#include <cstring>

static void DeleteScriptObject(void* object, uint32_t flags)
{
    if (flags & 1)
        FreeScriptObject(object);
}

const ScriptObjectDeleter kScriptObjectBaseTable[1] = {&DeleteScriptObject};

void* AllocScriptObject(const DataType* type)
{
    if (type->size < 0)
        return nullptr;
    // The header writes below need 24 bytes, so a class of size 8 gets 24, while one of size 40
    // keeps 40.
    size_t size = size_t(type->size) < sizeof(ScriptObjectHeader) ? sizeof(ScriptObjectHeader) : size_t(type->size);
    size_t alignment = type->alignment > 0 ? size_t(type->alignment) : 8;
    void* object = ObjHeap::Alloc(ObjHeap::GetCounter(), size, alignment, type->heapClassNumber);
    if (!object)
        return nullptr;
    memset(object, 0, size);
    ScriptObjectHeader* header = ObjectHeader(object);
    header->nativeTable = kScriptObjectBaseTable;
    header->weak = 1;
    return object;
}

void FreeScriptObject(void* object) { ObjHeap::Free(ObjHeap::GetCounter(), object); }

bool DropWeak(void* object)
{
    if (AtomicDecrement(&ObjectHeader(object)->weak) != 0)
        return false;
    FreeScriptObject(object);
    return true;
}
