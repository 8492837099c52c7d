// Executable memory for generated code (the script JIT). Memory is never
// writable and executable at once: Alloc maps it read-write, the generator
// writes its code and then switches the range to read-execute with
// Protect(true); Protect(false) makes it read-write again for patching.
// Sizes are rounded up to the granule (the page size, at least 64 KiB).
// Unwind registration only matters on Windows; here it does nothing.
#pragma once

#include <cstddef>

namespace ExecMemory {

// Rounds *size up to the granule, writes it back and maps that many
// read-write bytes; null when the mapping is refused.
void* Alloc(size_t* size);
void Free(void* address, size_t size);
// executeOnly: read and execute; else read and write. False when refused.
bool Protect(void* address, size_t size, bool executeOnly);

bool RegisterUnwind(void* record, size_t codeSize);
bool UnregisterUnwind(void* record);

} // namespace ExecMemory
