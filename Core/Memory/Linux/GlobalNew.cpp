// The program-wide operator new and delete families and an exported `free`,
// so that every allocation of the process goes through the process heap once
// Core start-up has enabled it, including those of shared libraries.
// malloc, calloc and realloc stay the C runtime's; `free` takes the heap's
// free path, which hands blocks outside the heap's segments to the C runtime.
// Every delete and free decides by the block's address and never by the
// enabled counter, so blocks freed after the heap's exit hook still find home.
// Not built with the sanitizers: they must see every block themselves.
#ifndef CORE_SANITIZE

#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The largest power of two that is at most 16 and at most the size.
size_t NaturalAlignment(size_t size)
{
    if (size >= 16)
        return 16;
    if (size >= 8)
        return 8;
    if (size >= 4)
        return 4;
    if (size >= 2)
        return 2;
    return size;
}

void* NewBlock(size_t size)
{
    if (!Heap::IsEnabled())
        return std::malloc(size ? size : 1);
    return Heap::Process().Alloc(size, NaturalAlignment(size));
}

void* NewAlignedBlock(size_t size, std::align_val_t alignment)
{
    size_t align = static_cast<size_t>(alignment);
    if (Heap::IsEnabled() && align <= Heap::kMaxAlignment)
        return Heap::Process().Alloc(size, align);
    if (size > SIZE_MAX - align)
        return nullptr;
    size_t rounded = (size + align - 1) & ~(align - 1);
    return std::aligned_alloc(align, rounded ? rounded : align);
}

void DeleteBlock(void* block)
{
    Heap::Process().Free(block);
}

void* NewOrDie(void* block)
{
    if (!block)
        FatalOutOfMemory();
    return block;
}

} // namespace

void* operator new(size_t size) { return NewOrDie(NewBlock(size)); }
void* operator new[](size_t size) { return NewOrDie(NewBlock(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void* operator new(size_t size, std::align_val_t alignment) { return NewOrDie(NewAlignedBlock(size, alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewOrDie(NewAlignedBlock(size, alignment)); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewAlignedBlock(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewAlignedBlock(size, alignment);
}

void operator delete(void* block) noexcept { DeleteBlock(block); }
void operator delete[](void* block) noexcept { DeleteBlock(block); }
void operator delete(void* block, size_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, size_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(block); }

extern "C" void free(void* block) noexcept
{
    DeleteBlock(block);
}

#endif
