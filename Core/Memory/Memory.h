// The allocation entry points of the whole system. Containers, strings,
// pools, temp storage and the program-wide new and delete all end here.
// Memory::Alloc uses the C runtime until Core start-up enables the process
// heap; Memory::AllocAligned always uses the heap. Every free path decides by
// the block's address: heap blocks go back to the heap, anything else to the
// C runtime, whenever it was taken.
// In the sanitizer build (CORE_SANITIZE) every block comes from the C runtime
// so that the sanitizer sees it, and Realloc never resizes in place.
#pragma once

#include <cstddef>

namespace Memory {

// Alignment 16 for sizes of 16 and more, else 8.
void* Alloc(size_t size);
void Free(void* block);

// Null for an alignment above 1 MiB or an impossible size.
void* AllocAligned(size_t size, size_t alignment);
void FreeAligned(void* block);

// Resizes the block in place and returns it, or returns a new block without
// copying: the caller copies and frees the old block when the result differs.
void* Realloc(void* block, size_t size, size_t alignment);

bool IsDebugFillEnabled();

} // namespace Memory

// The program-wide delete that every deleting destructor ends in.
void OperatorDelete(void* block);

// The one fatal path for memory that cannot be had: logs "Out of memory!"
// and ends the process. Growth that cannot be served (a size beyond what
// the container can count, or a refused allocation) ends here.
[[noreturn]] void FatalOutOfMemory();
