/*
 * Allocates the zeroed slot array and starts the stack pointer near its upper end, since pushes
 * move downward.
 */
#include "script/vm/VmStack.h"

VmStack::VmStack(int32_t slotCount)
{
    int32_t n = slotCount < 0 ? 0 : slotCount;
    slots.Resize(kReserveSlots + n + 3);
    memset(slots.data, 0, size_t(slots.count) * 8);
    storageStart = reinterpret_cast<uint8_t*>(slots.data + kReserveSlots);
    uintptr_t start = reinterpret_cast<uintptr_t>(storageStart) + uintptr_t(n) * 8;
    // Rounding down costs at most one slot.
    top = storageStart + ((start & ~uintptr_t(15)) - reinterpret_cast<uintptr_t>(storageStart));
    sp = top;
    frameSlots.Reserve(64);
}
