// An allocator for the large tables the bounce gather reads at random (the
// hit records of every triangle, the radiance of every texel): blocks of a
// few megabytes and more are mapped on their own, aligned to 2 MB and marked
// for transparent huge pages, so that a read anywhere in them seldom misses
// the TLB. Smaller blocks come from operator new. The contents are the same
// either way; where the system has no huge pages the marking does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace LightmapHugePages {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this a block is not worth a mapping of its own.
constexpr size_t kLeastMapped = size_t(2) << 20;

inline size_t MappedSize(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A block of at least `bytes`, aligned to `alignment` (a power of two up to
// the huge page); throws std::bad_alloc when the system refuses.
inline void* Allocate(size_t bytes, size_t alignment)
{
#if defined(__linux__)
    if (bytes >= kLeastMapped) {
        size_t size = MappedSize(bytes);
        // Mapped one huge page larger, then trimmed to an aligned start.
        void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > start)
            munmap(mapped, aligned - start);
        size_t tail = start + size + kHugePage - (aligned + size);
        if (tail > 0)
            munmap(reinterpret_cast<void*>(aligned + size), tail);
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

// Frees a block of Allocate(bytes, alignment), with the same arguments.
inline void Free(void* block, size_t bytes, size_t alignment)
{
    if (!block)
        return;
#if defined(__linux__)
    if (bytes >= kLeastMapped) {
        munmap(block, MappedSize(bytes));
        return;
    }
#endif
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
