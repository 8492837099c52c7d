/*
 * Answers memory queries from a table that tests fill. A listed region is reported as it was
 * entered; any other address gets the free gap around it, worked out from its nearest neighbours
 * during the same pass over the table.
 */
#include "Platform/Windows/VirtualQueryStandIn.h"

#include <vector>

namespace {

struct Region {
    uintptr_t base;
    SIZE_T size;
    uint32_t state;
    uint32_t protect;
};

// The top of the user address space of a 64-bit Windows process.
constexpr uintptr_t kAddressSpaceEnd = uintptr_t(1) << 47;

std::vector<Region>& Regions()
{
    static std::vector<Region> regions;
    return regions;
}

} // namespace

void VirtualQueryStandInAddRegion(uintptr_t base, SIZE_T size, uint32_t state, uint32_t protect)
{
    Regions().push_back(Region{base, size, state, protect});
}

void VirtualQueryStandInReset() { Regions().clear(); }

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* buffer, SIZE_T length)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION) || at >= kAddressSpaceEnd)
        return 0;
    *buffer = MEMORY_BASIC_INFORMATION{};
    uintptr_t freeBase = 0;
    uintptr_t freeEnd = kAddressSpaceEnd;
    for (const Region& region : Regions()) {
        // Subtracting avoids overflow in base plus size. The end is exclusive: base 0x1000 with
        // size 0x1000 holds 0x1FFF but not 0x2000.
        if (at >= region.base && at - region.base < region.size) {
            buffer->BaseAddress = reinterpret_cast<PVOID>(region.base);
            buffer->AllocationBase = buffer->BaseAddress;
            buffer->RegionSize = region.size;
            buffer->State = region.state;
            buffer->Protect = region.protect;
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
        // The table is unsorted, so each region may narrow the gap: with regions at 0x1000 to
        // 0x2000 and from 0x5000, address 0x3000 gets base 0x2000 and size 0x3000.
        if (region.base + region.size <= at && region.base + region.size > freeBase)
            freeBase = region.base + region.size;
        if (region.base > at && region.base < freeEnd)
            freeEnd = region.base;
    }
    buffer->BaseAddress = reinterpret_cast<PVOID>(freeBase);
    buffer->RegionSize = freeEnd - freeBase;
    buffer->State = MEM_FREE;
    buffer->Protect = PAGE_NOACCESS;
    return sizeof(MEMORY_BASIC_INFORMATION);
}
