// Readability queries for memory the debugger did not allocate: values of a
// running game that may be stale or freed while they are shown. The value
// formatter asks before it follows a pointer and copies every untrusted value
// through ReadMemorySafe, so a dangling pointer never faults (nor trips the
// sanitizer, which the copy bypasses). Safe from any thread.
#pragma once

#include <cstdint>

// True for a length of 0 or less; otherwise whether every byte of the range
// can be read without a fault.
bool IsReadableMemory(const void* address, int64_t length);

// The same answer from the system's table of mappings alone; the fallback
// where the kernel refuses to copy for us.
bool IsReadableInMemoryMap(const void* address, int64_t length);

// Copies length bytes from an address that may not be readable; false (and
// the destination untouched or partly written) when any byte is unreadable.
bool ReadMemorySafe(void* destination, const void* address, int64_t length);
