// POSIX side of the heap: segments and the page size on mmap, the process
// heap object and its exit hook.
#include "Core/Memory/Heap.h"

#include "Core/Memory/HeapCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifndef CORE_SANITIZE
// The C runtime's own free: the program exports `free` itself (GlobalNew.cpp).
extern "C" void __libc_free(void* block);
#endif

constinit Heap Heap::s_process{Heap::ProcessTag{}};

// Runs before the program's ordinary static initialisers, so the exit hook
// runs after their destructors.
__attribute__((constructor(101))) static void SetUpProcessHeap()
{
    std::atexit(&Heap::ProcessExitHook);
}

// Static destructors that run after this hook may still free heap blocks:
// every free path decides by segment membership, so the process heap keeps
// its segments (unzeroed, even with the debug fill on) and its mutex for good.
// Only the enabled counter drops, so that later allocations use the C runtime,
// and the threads' cached blocks come home, so that the heap's figures at
// exit are those of the blocks still in use.
void Heap::ProcessExitHook()
{
    HeapCache::FlushAll(s_process);
    int32_t count = s_enabled.load();
    while (count > 0 && !s_enabled.compare_exchange_weak(count, count - 1)) {
    }
}

int GetPageSize()
{
    long size = sysconf(_SC_PAGESIZE);
    return size > 4096 ? int(size) : 4096;
}

unsigned char* Heap::MapSegment(uint64_t size)
{
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED || !start)
        return nullptr;
    return static_cast<unsigned char*>(start);
}

void Heap::UnmapSegment(void* start, uint64_t size)
{
    munmap(start, size);
}

// The pages stay mapped; the kernel drops their contents and hands out
// zeroed pages when they are touched again.
void Heap::DiscardPages(void* start, uint64_t size)
{
    madvise(start, size, MADV_DONTNEED);
}

void Heap::FreeForeignProcessBlock(void* block)
{
#ifdef CORE_SANITIZE
    std::free(block);
#else
    __libc_free(block);
#endif
}
