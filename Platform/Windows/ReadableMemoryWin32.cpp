/*
 * Steps through the range one memory region at a time and gives up at the first region that cannot
 * be read.
 */
#include "Platform/Windows/ReadableMemoryWin32.h"

#include "Platform/Windows/VirtualQueryStandIn.h"

static constexpr uint32_t kReadableProtection = 0xEE;
static constexpr uint32_t kUnreadableProtection = PAGE_NOACCESS | PAGE_GUARD;

bool IsReadableMemoryWin32(const void* address, int64_t length)
{
    if (length <= 0)
        return true;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = at + uintptr_t(length);
    // The sum wrapped past the top of the address space.
    if (end < at)
        return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<LPCVOID>(at), &info, sizeof info) == 0)
            return false;
        // A guard page also carries an ordinary protection: 0x104 passes the read test through
        // 0x04, so the second mask must refuse it.
        if (info.State != MEM_COMMIT || !(info.Protect & kReadableProtection) || (info.Protect & kUnreadableProtection))
            return false;
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // A region that does not reach past the address would never end the walk.
        if (regionEnd <= at)
            return false;
        at = regionEnd;
    }
    return true;
}
