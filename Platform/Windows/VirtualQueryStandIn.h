// Our own stand-in for Win32 VirtualQuery, the call with which the debugger's
// readability test asks about the memory regions a range touches. Written
// from what that caller expects: a region table that tests fill, each region
// with its base, size, state and protection; an address in no listed region
// lies in a free region that reaches to the next listed one. On Windows the
// system headers take its place. Not synchronised: tests fill the table
// before they query.
#pragma once

#include <cstddef>
#include <cstdint>

using SIZE_T = size_t;
using LPCVOID = const void*;
using PVOID = void*;

constexpr uint32_t MEM_COMMIT = 0x1000;
constexpr uint32_t MEM_RESERVE = 0x2000;
constexpr uint32_t MEM_FREE = 0x10000;
constexpr uint32_t PAGE_NOACCESS = 0x01;
constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t PAGE_WRITECOPY = 0x08;
constexpr uint32_t PAGE_EXECUTE = 0x10;
constexpr uint32_t PAGE_EXECUTE_READ = 0x20;
constexpr uint32_t PAGE_EXECUTE_READWRITE = 0x40;
constexpr uint32_t PAGE_EXECUTE_WRITECOPY = 0x80;
constexpr uint32_t PAGE_GUARD = 0x100;

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    uint32_t AllocationProtect;
    uint16_t PartitionId;
    SIZE_T RegionSize;
    uint32_t State;
    uint32_t Protect;
    uint32_t Type;
};
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48);

// The region that holds the address; sizeof(MEMORY_BASIC_INFORMATION) on
// success, 0 when the buffer is too small or the address is past the top of
// the address space.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* buffer, SIZE_T length);

// The stand-in's region table; regions must not overlap.
void VirtualQueryStandInAddRegion(uintptr_t base, SIZE_T size, uint32_t state, uint32_t protect);
void VirtualQueryStandInReset();
