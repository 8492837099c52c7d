// The Windows readability test over the VirtualQuery stand-in's region
// table: committed readable regions pass, a range that runs into a guard,
// no-access, reserved or free region fails.
#include "Platform/Windows/ReadableMemoryWin32.h"
#include "Platform/Windows/VirtualQueryStandIn.h"

#include <gtest/gtest.h>

namespace {

// Lays out six adjoining regions of 0x1000 bytes from 0x10000 to 0x16000, so a range can run from
// one kind of region into the next.
class ReadableMemoryWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        VirtualQueryStandInReset();
        VirtualQueryStandInAddRegion(0x10000, 0x1000, MEM_COMMIT, PAGE_READWRITE);
        VirtualQueryStandInAddRegion(0x11000, 0x1000, MEM_COMMIT, PAGE_EXECUTE_READ);
        // The guard bit comes on top of read-write access, so looking at the access bits alone
        // would wrongly accept this region.
        VirtualQueryStandInAddRegion(0x12000, 0x1000, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
        VirtualQueryStandInAddRegion(0x13000, 0x1000, MEM_COMMIT, PAGE_NOACCESS);
        // The protection would allow reading, so only the reserved state can reject this region.
        VirtualQueryStandInAddRegion(0x14000, 0x1000, MEM_RESERVE, PAGE_READWRITE);
        VirtualQueryStandInAddRegion(0x15000, 0x1000, MEM_COMMIT, PAGE_EXECUTE);
    }
    void TearDown() override { VirtualQueryStandInReset(); }
};

TEST_F(ReadableMemoryWin32Test, EveryTouchedRegionMustBeCommittedAndReadable)
{
    struct Case {
        uintptr_t address;
        int64_t length;
        bool readable;
        const char* what;
    };
    // 0x10F00 + 0x200 ends at 0x11100, inside the second readable region, while 0x11F00 + 0x200
    // ends at 0x12100, past the start of the guard region. A zero or negative length touches
    // nothing and passes, even at a free address.
    for (const Case& c : {Case{0x10000, 0x1000, true, "one read-write region"},
                          {0x10F00, 0x200, true, "across two readable regions"},
                          {0x11F00, 0x200, false, "into a guard page"},
                          {0x13000, 1, false, "no access"},
                          {0x14000, 8, false, "reserved, not committed"},
                          {0x15000, 8, false, "execute only"},
                          {0x20000, 8, false, "free memory"},
                          {0x20000, 0, true, "empty range"},
                          {0x10000, -4, true, "negative length"},
                          {uintptr_t(1) << 48, 8, false, "past the address space"}})
        EXPECT_EQ(IsReadableMemoryWin32(reinterpret_cast<const void*>(c.address), c.length), c.readable) << c.what;
}

TEST_F(ReadableMemoryWin32Test, StandInAnswersFreeGapsBetweenRegions)
{
    MEMORY_BASIC_INFORMATION info;
    // The last region ends at 0x16000, so 0x16800 lies in free space and the gap's start is
    // reported as its base.
    ASSERT_EQ(VirtualQuery(reinterpret_cast<LPCVOID>(0x16800), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_FREE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.BaseAddress), 0x16000u);
    // A buffer too small for the structure gives 0, as a failed query does.
    EXPECT_EQ(VirtualQuery(reinterpret_cast<LPCVOID>(0x10000), &info, 8), 0u);
}

} // namespace
