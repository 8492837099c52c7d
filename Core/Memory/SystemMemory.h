// What the machine has to give: the memory the system could hand to this
// process without swapping, for work that checks whether it will fit before
// it starts (a large import). A snapshot; other processes change it.
#pragma once

#include <cstdint>

namespace Memory {

// Bytes available to new allocations without swapping; 0 when unknown.
uint64_t AvailableSystemBytes();

} // namespace Memory
