// Linux body of the readability queries. The kernel copies the bytes for us
// through process_vm_readv on our own process: an unmapped or unreadable page
// answers EFAULT instead of a fault. Where the call is refused (a seccomp
// filter, an old kernel) the mapping table in /proc/self/maps answers.
#include "script/vm/ReadableMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

static constexpr int64_t kPageSize = 4096;

// 1 copied, 0 unreadable, -1 the call itself is refused.
static int32_t CopyThroughKernel(void* destination, const void* address, int64_t length)
{
    iovec local = {destination, size_t(length)};
    iovec remote = {const_cast<void*>(address), size_t(length)};
    ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied == length)
        return 1;
    if (copied >= 0 || errno == EFAULT || errno == ESRCH)
        return 0;
    return -1;
}

// Whether [first, end) lies in readable mappings of the maps table.
static bool ReadableInMaps(uintptr_t first, uintptr_t end)
{
    if (end <= first)
        return true;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps)
        return false;
    char line[512];
    uintptr_t covered = first;
    while (covered < end && fgets(line, sizeof line, maps)) {
        unsigned long low = 0, high = 0;
        char permissions[8] = {};
        if (sscanf(line, "%lx-%lx %7s", &low, &high, permissions) != 3)
            continue;
        if (covered >= low && covered < high) {
            if (permissions[0] != 'r')
                break;
            covered = high;
        }
    }
    fclose(maps);
    return covered >= end;
}

bool IsReadableInMemoryMap(const void* address, int64_t length)
{
    if (length <= 0)
        return true;
    uintptr_t first = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = first + uintptr_t(length);
    return end > first && ReadableInMaps(first, end);
}

bool IsReadableMemory(const void* address, int64_t length)
{
    if (length <= 0)
        return true;
    uintptr_t first = reinterpret_cast<uintptr_t>(address);
    if (first + uint64_t(length) < first)
        return false;
    uintptr_t end = first + uintptr_t(length);
    // One byte of every page the range touches answers for the page.
    for (uintptr_t at = first; at < end; at = (at & ~uintptr_t(kPageSize - 1)) + kPageSize) {
        char probe;
        int32_t result = CopyThroughKernel(&probe, reinterpret_cast<const void*>(at), 1);
        if (result < 0)
            return ReadableInMaps(first, end);
        if (result == 0)
            return false;
    }
    return true;
}

bool ReadMemorySafe(void* destination, const void* address, int64_t length)
{
    if (length <= 0)
        return true;
    int32_t result = CopyThroughKernel(destination, address, length);
    if (result >= 0)
        return result == 1;
    if (!IsReadableMemory(address, length))
        return false;
    memcpy(destination, address, size_t(length));
    return true;
}
