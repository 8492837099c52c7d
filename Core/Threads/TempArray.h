// TempArray<T>: an Array whose storage comes from the calling thread's temp
// storage (Core/Threads/TempStorage.h) instead of the heap, for short-lived lists.
// Same layout and operations as Array; requests the temp storage cannot
// serve go to the heap. It belongs to the thread that filled it: it must be
// grown, shrunk and destroyed on that thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Threads/TempStorage.h"

struct TempArrayAllocator {
    static void* Realloc(void* block, size_t bytes, size_t alignment) { return TempRealloc(block, bytes, alignment); }
    static void Free(void* block) { TempFree(block); }
};

template<class T>
class TempArray : public Array<T, TempArrayAllocator> {
public:
    TempArray() = default;
    TempArray(const TempArray& other) : Array<T, TempArrayAllocator>(other) {}
    TempArray& operator=(const TempArray& other)
    {
        this->Assign(other);
        return *this;
    }
};
