// Linux: an anonymous mapping one huge page larger than asked, trimmed to an
// aligned start and marked with madvise (transparent huge pages are often
// given only to mappings that ask).
#include "Core/Memory/LargePages.h"

#include <sys/mman.h>

#include <cstdlib>

namespace Memory {

namespace {

uint64_t MappedSize(uint64_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

} // namespace

void* AllocLargePages(uint64_t bytes)
{
    if (bytes == 0 || bytes > (uint64_t(1) << 48))
        return nullptr;
    uint64_t size = MappedSize(bytes);
#ifdef CORE_SANITIZE
    return std::aligned_alloc(kLargePage, size);
#else
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED || !mapped)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start)
        munmap(mapped, aligned - start);
    uintptr_t tail = start + size + kLargePage - (aligned + size);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#endif
}

void FreeLargePages(void* block, uint64_t bytes)
{
    if (!block)
        return;
#ifdef CORE_SANITIZE
    (void)bytes;
    std::free(block);
#else
    munmap(block, MappedSize(bytes));
#endif
}

} // namespace Memory
