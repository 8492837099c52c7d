// An allocator for the large tables the bounce gather reads at random (the
// hit records of every triangle, the radiance of every texel): blocks of a
// few megabytes and more are mapped on their own, aligned to 2 MB and marked
// for transparent huge pages, so that a read anywhere in them seldom misses
// the TLB. Smaller blocks come from operator new. The contents are the same
// either way; where the system has no huge pages the marking does nothing.
#pragma once

#include "Core/Memory/LargePages.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace LightmapHugePages {

constexpr size_t kHugePage = size_t(Memory::kLargePage);
// Below this a block is not worth a mapping of its own.
constexpr size_t kLeastMapped = kHugePage;

// A block of at least `bytes`, aligned to `alignment` (a power of two up to
// the huge page). A standard allocator reports a refused block by throwing
// std::bad_alloc, as operator new does.
inline void* Allocate(size_t bytes, size_t alignment)
{
    if (bytes >= kLeastMapped) {
        void* block = Memory::AllocLargePages(bytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

// Frees a block of Allocate(bytes, alignment), with the same arguments.
inline void Free(void* block, size_t bytes, size_t alignment)
{
    if (!block)
        return;
    if (bytes >= kLeastMapped) {
        Memory::FreeLargePages(block, bytes);
        return;
    }
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(block, std::align_val_t(alignment));
    else
        ::operator delete(block);
}

// The same as a standard allocator, for std::vector.
template<class T>
struct Allocator {
    using value_type = T;

    Allocator() = default;
    template<class U>
    Allocator(const Allocator<U>&)
    {
    }

    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, size_t n) { Free(block, n * sizeof(T), alignof(T)); }

    template<class U>
    bool operator==(const Allocator<U>&) const
    {
        return true;
    }
    template<class U>
    bool operator!=(const Allocator<U>&) const
    {
        return false;
    }
};

} // namespace LightmapHugePages
