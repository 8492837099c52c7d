/*
 * Checks how JitCodeBuffer grows, moves, changes page protection and copes with refused memory,
 * and how BuildFunctionStarts lists function entries. Failures are forced by replacing the
 * buffer's allocate function, while page permissions are read back from the kernel through
 * /proc/self/maps, which ties those tests to Linux. The counting allocator keeps its budget in a
 * global, so a test has to set it before the first append.
 */
#include "script/jit/JitCodeBuffer.h"

#include "script/jit/JitFunctionStarts.h"
#include "script/vm/ScriptProgram.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void AppendByte(JitCodeBuffer& buffer, uint8_t b)
{
    buffer.Append(&b, 1);
}

void* RefuseAlways(size_t*)
{
    return nullptr;
}

// Number of allocations RefuseWhenCountedOut still grants; at zero it returns null.
int g_allocationsLeft = 0;
void* RefuseWhenCountedOut(size_t* size)
{
    if (g_allocationsLeft <= 0)
        return nullptr;
    g_allocationsLeft--;
    return ExecMemory::Alloc(size);
}

// The permissions the kernel reports for the mapping that holds address,
// such as "r-xp"; empty when no mapping holds it.
std::string MappingPermissions(const void* address)
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return "";
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    char line[512];
    std::string found;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long first = 0;
        unsigned long long end = 0;
        char permissions[8] = {};
        // A line starts like "7f0000001000-7f0000002000 r-xp". The end address is exclusive, and
        // %7s leaves room for the terminator in the 8-byte array.
        if (std::sscanf(line, "%llx-%llx %7s", &first, &end, permissions) == 3 && at >= first && at < end) {
            found = permissions;
            break;
        }
    }
    std::fclose(maps);
    return found;
}

} // namespace

TEST(JitCodeBuffer, GrowsByHalvesInPlaceInsideTheFirstRegion)
{
    JitCodeBuffer buffer;
    std::vector<int32_t> capacities;
    uint8_t* first = nullptr;
    for (int32_t i = 0; i < 40000; i++) {
        int32_t before = buffer.capacity;
        AppendByte(buffer, uint8_t(i));
        if (buffer.capacity != before)
            capacities.push_back(buffer.capacity);
        if (i == 0)
            first = buffer.bytes;
        ASSERT_EQ(buffer.bytes, first) << "moved at " << i;
    }
    // Each step adds half the capacity, rounded down, but at least the byte needed: 1 + 0 is
    // raised to 2, 9 + 4 gives 13, 28 + 14 gives 42.
    std::vector<int32_t> expected = {1, 2, 3, 4, 6, 9, 13, 19, 28, 42};
    ASSERT_GE(capacities.size(), expected.size());
    EXPECT_EQ(std::vector<int32_t>(capacities.begin(), capacities.begin() + 10), expected);
    ASSERT_EQ(buffer.regions.count, 1);
    // The first byte already obtains a whole 64 KiB region, which is why later growth need not
    // move the code.
    EXPECT_EQ(buffer.regions[0].size, size_t(65536));
    EXPECT_EQ(buffer.size, 40000);
}

TEST(JitCodeBuffer, OutgrowingTheRegionMovesTheCodeAndReturnsTheOldRegion)
{
    JitCodeBuffer buffer;
    AppendByte(buffer, 0);
    uint8_t* old = buffer.bytes;
    int32_t movedAt = -1;
    for (int32_t i = 1; i < 100000; i++) {
        // Multiplying by 7 gives neighbouring bytes different values, so the final loop notices
        // bytes lost or shifted by the move. Byte 0, appended above, fits the same formula.
        AppendByte(buffer, uint8_t(i * 7));
        if (movedAt < 0 && buffer.bytes != old)
            movedAt = i;
    }
    ASSERT_FALSE(buffer.failed);
    // The growth step that passes 64 KiB is the one that moves.
    EXPECT_GT(movedAt, 40000);
    // By the growth rule capacity goes 40965, 61447, 92170; the last no longer fits in 65536
    // bytes.
    EXPECT_LE(movedAt, 65536);
    ASSERT_EQ(buffer.regions.count, 1);
    EXPECT_EQ(buffer.FindRegion(old), -1);
    // The old region is unmapped, not merely dropped from the list.
    EXPECT_EQ(MappingPermissions(old), "");
    EXPECT_GE(buffer.regions[0].size, size_t(buffer.capacity));
    for (int32_t i = 0; i < 100000; i++)
        ASSERT_EQ(buffer.bytes[i], uint8_t(i * 7)) << i;
}

TEST(JitCodeBuffer, SetSizeNeverShrinksTheStorage)
{
    JitCodeBuffer buffer;
    ASSERT_TRUE(buffer.SetSize(4096));
    int32_t capacity = buffer.capacity;
    uint8_t* bytes = buffer.bytes;
    ASSERT_TRUE(buffer.SetSize(10));
    EXPECT_EQ(buffer.size, 10);
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_EQ(buffer.bytes, bytes);
    // A negative size is treated as zero and still succeeds.
    ASSERT_TRUE(buffer.SetSize(-3));
    EXPECT_EQ(buffer.size, 0);
    EXPECT_EQ(buffer.capacity, capacity);
}

TEST(JitCodeBuffer, ProtectSwitchesEveryRegionBetweenWritableAndExecutable)
{
    JitCodeBuffer buffer;
    ASSERT_TRUE(buffer.SetSize(100));
    // The pages are writable or executable but not both, so code must be written before
    // Protect(true) or after Protect(false).
    EXPECT_EQ(MappingPermissions(buffer.bytes), "rw-p");
    ASSERT_TRUE(buffer.Protect(true));
    EXPECT_EQ(MappingPermissions(buffer.bytes), "r-xp");
    ASSERT_TRUE(buffer.Protect(false));
    EXPECT_EQ(MappingPermissions(buffer.bytes), "rw-p");
}

TEST(JitCodeBuffer, RefusedMemoryFailsWithoutWriting)
{
    CoreStartup core;
    LogLines log;
    JitCodeBuffer buffer;
    buffer.allocate = RefuseAlways;
    AppendByte(buffer, 1);
    EXPECT_TRUE(buffer.failed);
    EXPECT_EQ(log.Count("JIT code buffer: out of executable memory for 1 bytes of code"), 1);
    AppendByte(buffer, 2);
    EXPECT_EQ(log.Count("JIT code buffer"), 1) << "a failed buffer reports once";
    EXPECT_EQ(buffer.size, 0);
    EXPECT_EQ(buffer.bytes, nullptr);
    // The failure is sticky: later requests to grow are refused too.
    EXPECT_FALSE(buffer.SetSize(16));
}

TEST(JitCodeBuffer, RefusedGrowthKeepsTheCodeWritten)
{
    JitCodeBuffer buffer;
    // Pays for the first region only, so the move to a larger one is what fails.
    g_allocationsLeft = 1;
    buffer.allocate = RefuseWhenCountedOut;
    for (int32_t i = 0; i < 100000; i++)
        AppendByte(buffer, uint8_t(i));
    EXPECT_TRUE(buffer.failed);
    EXPECT_GT(buffer.size, 40000);
    // Appending went on until the storage was full; the refused appends changed neither size nor
    // content.
    EXPECT_EQ(buffer.size, buffer.capacity);
    ASSERT_EQ(buffer.regions.count, 1);
    for (int32_t i = 0; i < buffer.size; i++)
        ASSERT_EQ(buffer.bytes[i], uint8_t(i)) << i;
    // Cutting back still works; growing does not.
    EXPECT_TRUE(buffer.SetSize(100));
    // 200 bytes would fit the existing capacity; it is the failed state that refuses them.
    EXPECT_FALSE(buffer.SetSize(200));
    EXPECT_EQ(buffer.size, 100);
}

TEST(JitCodeBuffer, ImpossibleSizeFailsWithoutAllocating)
{
    JitCodeBuffer buffer;
    // Widened before adding, as INT32_MAX + 1 would overflow an int32_t.
    EXPECT_FALSE(buffer.Reserve(int64_t(INT32_MAX) + 1));
    EXPECT_TRUE(buffer.failed);
    EXPECT_EQ(buffer.regions.count, 0);
}

TEST(JitFunctionStarts, SortedEntriesEndedByTheCodeLength)
{
    CoreStartup core;
    ScriptProgram program(true);
    // Removes any words a new program starts with, so the code length is exactly 50.
    program.code.Resize(0);
    for (int32_t i = 0; i < 50; i++)
        program.code.Add(0);
    for (int32_t entry : {30, 2, 17, 9})
        program.entryIndex.ValueAt(program.entryIndex.FindOrAdd(entry)) = 0;
    Array<int32_t> starts;
    // A leftover value that must vanish, showing that the array is replaced and not appended to.
    starts.Add(99);
    BuildFunctionStarts(program, starts);
    std::vector<int32_t> got(starts.begin(), starts.end());
    // The closing 50 gives the last function its end: it spans words 30 to 49.
    EXPECT_EQ(got, (std::vector<int32_t>{2, 9, 17, 30, 50}));
}
