// Temporary C-runtime body of the allocation entry points.
#include "Core/Memory.h"

#include "Core/FatalError.h"

#include <cstdlib>

namespace Memory {

// malloc(0) may return null, which would look like failure, so an empty request takes one byte.
void* Alloc(size_t size) { return std::malloc(size ? size : 1); }
void Free(void* block) { std::free(block); }

void* AllocAligned(size_t size, size_t alignment)
{
    if (alignment < 8)
        alignment = 8;
    // Rounds up to a multiple of alignment, which must be a power of two: 20 at 16 gives 35 & ~15
    // = 32. Zero stays 0 and becomes one whole unit below.
    size = (size + alignment - 1) & ~(alignment - 1);
    return std::aligned_alloc(alignment, size ? size : alignment);
}

void FreeAligned(void* block) { std::free(block); }

void* Realloc(void*, size_t size, size_t alignment) { return AllocAligned(size, alignment); }

bool IsDebugFillEnabled() { return false; }

} // namespace Memory

void OperatorDelete(void* block) { Memory::Free(block); }

void FatalOutOfMemory() { FatalError("Out of memory!", 1); }
