// Memory:: entry points over the process heap, or over the C runtime in the
// sanitizer build.
#include "Core/Memory/Memory.h"

#include "Core/Base/FatalError.h"
#include "Core/Memory/Heap.h"

#include <cstdlib>

namespace Memory {

#ifdef CORE_SANITIZE

void* Alloc(size_t size)
{
    // malloc(0) may return null, which callers would take for failure, so an empty request takes
    // one byte.
    return std::malloc(size ? size : 1);
}

void Free(void* block)
{
    std::free(block);
}

void* AllocAligned(size_t size, size_t alignment)
{
    // The alignment limit also ends the doubling below: an alignment beyond the largest power of
    // two would shift rounded to 0 and loop forever.
    if (size > Heap::kMaxRequest || alignment > Heap::kMaxAlignment)
        return nullptr;
    // aligned_alloc wants a power of two and a size that is a multiple of it: size 50 with
    // alignment 24 becomes 64 with 32.
    size_t rounded = 8;
    while (rounded < alignment)
        rounded <<= 1;
    size = (size + rounded - 1) & ~(rounded - 1);
    return std::aligned_alloc(rounded, size ? size : rounded);
}

void FreeAligned(void* block)
{
    std::free(block);
}

void* Realloc(void*, size_t size, size_t alignment)
{
    return AllocAligned(size, alignment);
}

#else

void* Alloc(size_t size)
{
    if (!Heap::IsEnabled())
        return std::malloc(size ? size : 1);
    return Heap::Process().Alloc(size, size >= 16 ? 16 : 8);
}

void Free(void* block)
{
    Heap::Process().Free(block);
}

void* AllocAligned(size_t size, size_t alignment)
{
    return Heap::Process().Alloc(size, alignment);
}

void FreeAligned(void* block)
{
    Heap::Process().Free(block);
}

void* Realloc(void* block, size_t size, size_t alignment)
{
    // A null block is a plain allocation. When Resize refuses, the old block stays allocated, even
    // if the new allocation returns null.
    if (block && Heap::Process().Resize(block, size, alignment))
        return block;
    return Heap::Process().Alloc(size, alignment);
}

#endif

bool IsDebugFillEnabled()
{
    return Heap::IsDebugFillEnabled();
}

} // namespace Memory

void OperatorDelete(void* block)
{
    Memory::Free(block);
}

void FatalOutOfMemory()
{
    FatalError("Out of memory!", 1);
}
