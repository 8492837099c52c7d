/*
 * Grows and fills the JIT's code storage. Append and SetSize go through Reserve, which picks a
 * capacity, and Reallocate, which gets a region, moves the code and releases the old region. Once
 * `failed` is set, Reserve refuses even sizes that would fit, so appends stop while the code
 * already written stays readable.
 */
#include "script/jit/JitCodeBuffer.h"

#include "Core/Diag/Log.h"

#include <cstring>

JitCodeBuffer::~JitCodeBuffer()
{
    FreeRegion(bytes);
}

bool JitCodeBuffer::Reserve(int64_t n)
{
    if (failed)
        return false;
    if (n <= capacity)
        return true;
    // Half as much again, so 4 leads to 6, 9 and 13; at 0 and 1 that product would not grow, hence
    // the plus one.
    int64_t grown = capacity > 1 ? int64_t(capacity) * 3 / 2 : int64_t(capacity) + 1;
    if (grown < n)
        grown = n;
    if (grown > INT32_MAX)
        grown = INT32_MAX;
    // Only true when n exceeds INT32_MAX, since grown was raised to n before the clamp.
    if (n > grown) {
        Log::Printf("JIT code buffer: %lld bytes of code are more than it can hold", static_cast<long long>(n));
        failed = true;
        return false;
    }
    return Reallocate(int32_t(grown));
}

bool JitCodeBuffer::Reallocate(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n == capacity)
        return true;
    uint8_t* fresh = nullptr;
    if (n > 0) {
        fresh = AllocRegion(bytes, n);
        if (!fresh) {
            // The old code stays where it is; nothing more is written.
            Log::Printf("JIT code buffer: out of executable memory for %d bytes of code", n);
            failed = true;
            return false;
        }
    }
    int32_t kept = size < n ? size : n;
    // An unchanged address means the region had room: only the capacity changes, and freeing would
    // release the live code.
    if (fresh != bytes) {
        if (fresh && kept > 0)
            std::memcpy(fresh, bytes, size_t(kept));
        FreeRegion(bytes);
    }
    size = kept;
    bytes = fresh;
    capacity = n;
    return true;
}

uint8_t* JitCodeBuffer::AllocRegion(uint8_t* current, int32_t n)
{
    // Only the storage the code already occupies can grow in place.
    if (current && regions.count > 0 && regions.Last().address == current && regions.Last().size >= size_t(n))
        return current;
    // The allocator may change the size through the pointer; the region records that value, which
    // in-place growth and the later free rely on.
    size_t actual = size_t(n);
    void* address = allocate(&actual);
    if (!address)
        return nullptr;
    regions.Add(JitCodeRegion{static_cast<uint8_t*>(address), actual});
    return static_cast<uint8_t*>(address);
}

int32_t JitCodeBuffer::FindRegion(const uint8_t* address) const
{
    for (int32_t i = 0; i < regions.count; i++)
        if (regions[i].address == address)
            return i;
    return -1;
}

void JitCodeBuffer::FreeRegion(uint8_t* address)
{
    if (!address)
        return;
    int32_t index = FindRegion(address);
    if (index < 0)
        return;
    ExecMemory::Free(regions[index].address, regions[index].size);
    regions.RemoveAt(index);
}

bool JitCodeBuffer::SetSize(int32_t n)
{
    if (n < 0)
        n = 0;
    // Shrinking skips Reserve and so still works after a failure.
    if (n >= size && !Reserve(n))
        return false;
    size = n;
    return true;
}

bool JitCodeBuffer::Protect(bool executable)
{
    bool ok = true;
    // A refusal does not stop the loop; the remaining regions are still switched.
    for (const JitCodeRegion& region : regions)
        if (!ExecMemory::Protect(region.address, region.size, executable))
            ok = false;
    return ok;
}

void JitCodeBuffer::Append(const uint8_t* data, int32_t count)
{
    if (count <= 0 || !Reserve(int64_t(size) + count))
        return;
    std::memcpy(bytes + size, data, size_t(count));
    size += count;
}
