#include "Core/Memory/LargePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Blocks are aligned to the large page and writable to their last byte;
// sizes the system cannot give are refused with null, not a crash.
TEST(LargePages, BlocksAreAlignedWholeAndRefusedWhenImpossible)
{
    for (uint64_t bytes : { uint64_t(1), Memory::kLargePage, Memory::kLargePage + 1, uint64_t(5) << 20 }) {
        unsigned char* block = static_cast<unsigned char*>(Memory::AllocLargePages(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % Memory::kLargePage, 0u) << bytes;
        std::memset(block, 0x5a, bytes);
        EXPECT_EQ(block[bytes - 1], 0x5a) << bytes;
        Memory::FreeLargePages(block, bytes);
    }
    EXPECT_EQ(Memory::AllocLargePages(0), nullptr);
    EXPECT_EQ(Memory::AllocLargePages(uint64_t(1) << 62), nullptr);
    Memory::FreeLargePages(nullptr, 0);
}
