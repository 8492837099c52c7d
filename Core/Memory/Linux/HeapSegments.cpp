// POSIX side of the heap: segments and the page size on mmap, the process
// heap object with its ready-made recursive mutex, and its exit hook.
#include "Core/Memory/Heap.h"

#include "Core/Base/ProfileHook.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifndef CORE_SANITIZE
// The C runtime's own free: the program exports `free` itself (GlobalNew.cpp).
extern "C" void __libc_free(void* block);
#endif

namespace {

constexpr pthread_mutex_t kRecursiveInitializer = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

constexpr void PutBytes(Mutex& mutex, size_t offset, uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        mutex.platformLock[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The bytes of a statically initialised recursive pthread mutex, built at
// compile time so that the process heap needs no constructor.
constexpr Mutex StaticRecursiveMutex()
{
    Mutex mutex{};
    mutex.enabled = 1;
    const auto& data = kRecursiveInitializer.__data;
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__lock), uint32_t(data.__lock), 4);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__count), data.__count, 4);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__owner), uint32_t(data.__owner), 4);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__nusers), data.__nusers, 4);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__kind), uint32_t(data.__kind), 4);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__spins), uint16_t(data.__spins), 2);
    PutBytes(mutex, offsetof(pthread_mutex_t, __data.__elision), uint16_t(data.__elision), 2);
    return mutex;
}

} // namespace

constinit Heap Heap::s_process{Heap::ProcessTag{}, StaticRecursiveMutex()};

// Runs before the program's ordinary static initialisers, so the exit hook
// runs after their destructors.
__attribute__((constructor(101))) static void SetUpProcessHeap()
{
    std::atexit(&Heap::ProcessExitHook);
}

// Static destructors that run after this hook may still free heap blocks:
// every free path decides by segment membership, so the process heap keeps
// its segments (unzeroed, even with the debug fill on) and its mutex for good.
// Only the enabled counter drops, so that later allocations use the C runtime.
void Heap::ProcessExitHook()
{
    int32_t count = s_enabled.load();
    while (count > 0 && !s_enabled.compare_exchange_weak(count, count - 1)) {
    }
}

int GetPageSize()
{
    long size = sysconf(_SC_PAGESIZE);
    return size > 4096 ? int(size) : 4096;
}

bool Heap::AllocNewSegment(uint64_t size, uint64_t alignment)
{
    ProfileHookScope scope(9, "Heap::AllocNewSegment");
    MutexLock lock(&mutex);
    if (segmentCount >= kMaxSegments)
        return false;
    // Sizes near the request bound would wrap: fail as a refused mapping does.
    uint64_t bytes;
    if (__builtin_add_overflow(size, alignment + 40, &bytes))
        return false;
    uint64_t defaultSize = GetDefaultSegmentSize();
    if (bytes < defaultSize)
        bytes = defaultSize;
    uint64_t granule = uint64_t(GetPageSize());
    if (granule < 65536)
        granule = 65536;
    if (__builtin_add_overflow(bytes, granule - 1, &bytes))
        return false;
    bytes -= bytes % granule;
    unsigned char* start = MapSegment(bytes);
    if (!start)
        return false;
    return AddSegmentLocked(start, bytes);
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

void Heap::FreeForeignProcessBlock(void* block)
{
#ifdef CORE_SANITIZE
    std::free(block);
#else
    __libc_free(block);
#endif
}
