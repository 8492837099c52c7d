// Blocks for large tables that are read at random (the lightmap gather's hit
// records and radiance): each is a mapping of its own, aligned to 2 MB and
// marked for the system's huge pages, so that a read anywhere in it seldom
// misses the TLB. They do not come from the process heap; free each with
// FreeLargePages and the size it was asked with. In the sanitizer build they
// come from the C runtime, so that the sanitizer sees them.
#pragma once

#include <cstdint>

namespace Memory {

constexpr uint64_t kLargePage = uint64_t(2) << 20;

// A block of at least `bytes`, aligned to kLargePage; null when the system
// refuses. Where the system has no huge pages it is an ordinary mapping.
void* AllocLargePages(uint64_t bytes);
void FreeLargePages(void* block, uint64_t bytes);

} // namespace Memory
