// ExecMemory on mmap and mprotect. x86-64 keeps instruction fetches coherent
// with data writes, so no cache flush follows a protection change.
#include "Core/Memory/ExecMemory.h"

#include "Core/Memory/Heap.h"

#include <sys/mman.h>

#include <cstdint>

namespace ExecMemory {

void* Alloc(size_t* size)
{
    size_t granule = size_t(GetPageSize());
    if (granule < 65536)
        granule = 65536;
    if (*size > SIZE_MAX - (granule - 1))
        return nullptr;
    size_t rounded = (*size + granule - 1) / granule * granule;
    if (rounded == 0)
        rounded = granule;
    void* address = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return nullptr;
    *size = rounded;
    return address;
}

void Free(void* address, size_t size)
{
    if (address)
        munmap(address, size);
}

bool Protect(void* address, size_t size, bool executeOnly)
{
    int protection = executeOnly ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE;
    return mprotect(address, size, protection) == 0;
}

bool RegisterUnwind(void*, size_t)
{
    return true;
}

bool UnregisterUnwind(void*)
{
    return true;
}

} // namespace ExecMemory
