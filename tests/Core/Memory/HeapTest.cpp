/*
 * Drives private Heap objects through allocation, freeing, resizing, segment growth and damage,
 * then the process-wide heap behind Memory, operator new and free, with number formatting and
 * executable memory on the side. A test usually makes a few calls, then reads the heap back
 * through Blocks, BlockSize, GetStats and Validate. The expected numbers rest on one layout: 16
 * bytes of header before each payload and 8 bytes of end marker per segment. The log sink, the
 * debug fill switch and the process heap outlast a single test, so tests restore the first two or
 * work in an EXPECT_EXIT child, which also contains deadlocks and deliberate exits.
 */
#include "Core/Base/FatalError.h"
#include "Core/Diag/Log.h"
#include "Core/Memory/ExecMemory.h"
#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"
#include "Core/Text/FormatThousands.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using BlockRecord = Heap::BlockRecord;

// Core start-up enables the heap once; tests that need it do the same.
void EnableProcessHeap()
{
    // Enable runs only while the heap is off, so tests can ask for it in any order. The heap then
    // stays on for the tests that follow in the same process.
    if (!Heap::IsEnabled())
        Heap::Enable();
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Returns the segment's blocks in address order, free ones included. The count sizes the buffer
// and the number written trims it, so no empty record is left at the end if the second call
// reports fewer. Record addresses point at the header, 16 bytes before the pointer that Alloc
// returned.
std::vector<BlockRecord> Blocks(Heap& heap, int segment = 0)
{
    std::vector<BlockRecord> blocks(size_t(heap.CountSegmentBlocks(segment)));
    int written = heap.CollectSegmentBlocks(segment, blocks.data(), int(blocks.size()));
    blocks.resize(size_t(written));
    return blocks;
}

// Collects log lines while alive.
struct LogCapture {
    std::vector<std::string> lines;
    Log::SinkFn previous;
    void* previousUser = nullptr;

    // Installs itself as the log sink and keeps the sink and user pointer it replaced. The sink
    // holds `this`, so a capture must stay where it was built: a copy or move would leave the log
    // writing to the old object.
    LogCapture()
    {
        previous = Log::SetSink(
            [](int, const char* text, void* user) { static_cast<LogCapture*>(user)->lines.push_back(text); }, this,
            &previousUser);
    }
    // Puts the earlier sink back, so captures must end in the reverse order of their creation.
    ~LogCapture() { Log::SetSink(previous, previousUser); }
};

// The attribute lets the compiler check the arguments against the format string, with the format
// as argument 1 and the values from argument 2 on. It needs a declaration of its own, ahead of the
// definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut and still terminated, so the buffer cannot
    // overflow.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// An anonymous read-write mapping that a test splits into segments.
unsigned char* MapRegion(size_t size)
{
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null. Turning it into nullptr lets callers
    // test for null.
    return region == MAP_FAILED ? nullptr : static_cast<unsigned char*>(region);
}

// The permissions of the mapping holding an address, as /proc/self/maps shows them.
std::string MappingPermissions(const void* address)
{
    // The file is read afresh on each call, so a change of protection made just before is visible.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long low = 0, high = 0;
        char permissions[8] = {};
        // The low end of a mapping belongs to it and the high end does not. With touching
        // mappings, an address on the seam therefore matches the upper one. An address outside
        // them all gives an empty string.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &low, &high, permissions) == 3 && Address(address) >= low &&
            Address(address) < high)
            return permissions;
    }
    return "";
}

} // namespace

// The expected numbers fit classes 4 bytes wide below 512, so 511 gives 511 / 4 = 127. From 512
// on, each doubling is split into 64 classes: 512 to 1023 goes in steps of 8, so 519 stays in 128
// and 520 opens 129. 2^30 lies 21 doublings above 2^9, which gives 128 + 21 * 64 = 1472, and the
// largest 64-bit count lands there too.
TEST(Heap, SizeClassesCoverEveryByteCount)
{
    struct Case { uint64_t bytes; int sizeClass; };
    for (const Case& c : {Case{0, 0}, {7, 1}, {511, 127}, {512, 128}, {519, 128}, {520, 129}, {1023, 191},
                          {1024, 192}, {(1ull << 30) - 1, 1471}, {1ull << 30, 1472}, {~0ull, 1472}})
        EXPECT_EQ(Heap::SizeClassOf(c.bytes), c.sizeClass) << c.bytes;
    // A bound is the smallest size in its class: the bound itself maps to c and one byte less to c
    // - 1. Rising bounds with no gap between classes mean that a size belongs to exactly one
    // class.
    for (int c = 1; c < Heap::kClassCount; c++) {
        uint64_t bound = Heap::SizeClassBound(c);
        ASSERT_GT(bound, Heap::SizeClassBound(c - 1)) << c;
        EXPECT_EQ(Heap::SizeClassOf(bound), c) << c;
        EXPECT_EQ(Heap::SizeClassOf(bound - 1), c - 1) << c;
    }
}

TEST(Heap, FormatThousandsMatchesPython)
{
    std::mt19937_64 random(7);
    std::vector<uint64_t> values = {0, 1, 999, 1000, 1234567, 999999, 1000000, ~0ull};
    // Shifting by 0 to 63 bits spreads the values over short and long numbers. Unshifted 64-bit
    // values would nearly all have 18 to 20 digits.
    for (int i = 0; i < 200; i++)
        values.push_back(random() >> (random() % 64));
    std::string input;
    for (uint64_t v : values)
        input += std::to_string(v) + "\n";
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's input.
    std::string inputPath = ::testing::TempDir() + std::to_string(getpid()) + "_thousands_in.txt";
    std::ofstream(inputPath) << input;
    // The newlines inside the quoted script matter, because Python does not accept a for statement
    // after a semicolon on the import line. The script prints one line per value in input order,
    // so the loop below can pair them up.
    std::string command = std::string(PYTHON3) + " -c \"" + "import sys\nfor v in open(sys.argv[1]).read().split(): " +
                          "print(f'{int(v):,}')\" " + inputPath;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The largest value has 20 digits and 6 commas, so a line with its newline and terminator
    // takes 28 bytes.
    char expected[64];
    char got[kFormatThousandsSize];
    for (uint64_t v : values) {
        ASSERT_NE(std::fgets(expected, sizeof(expected), pipe), nullptr);
        // fgets keeps the newline, which would make every comparison fail.
        expected[std::strcspn(expected, "\n")] = 0;
        EXPECT_STREQ(FormatThousands(got, v), expected);
    }
    pclose(pipe);
    std::remove(inputPath.c_str());
}

TEST(Heap, AllocHonoursSizeAndAlignmentBounds)
{
    Heap heap;
    struct Case { size_t size; size_t alignment; size_t expectAlignment; size_t minimumBlock; };
    // Sizes round up to a multiple of 8, with 8 as the least, so 0 gives 8, 12 gives 16 and 100
    // gives 104. Alignments below 8 count as 8, and 12, which is no power of two, is raised to 16.
    for (const Case& c : {Case{0, 0, 8, 8}, {1, 1, 8, 8}, {12, 8, 8, 16}, {16, 16, 16, 16}, {100, 3, 8, 104},
                          {24, 12, 16, 24}, {40, 64, 64, 40}, {8, 4096, 4096, 8}, {64, 0x100000, 0x100000, 64}}) {
        void* block = heap.Alloc(c.size, c.alignment);
        ASSERT_NE(block, nullptr) << c.size << " " << c.alignment;
        EXPECT_EQ(Address(block) % c.expectAlignment, 0u) << c.size << " " << c.alignment;
        EXPECT_GE(heap.BlockSize(block), c.minimumBlock);
        // A block may be somewhat larger than the rounded request, since a remainder too small to
        // stand as a block stays with it. With sizes in steps of 8, the bound allows 8 extra
        // bytes.
        EXPECT_LT(heap.BlockSize(block), c.minimumBlock + 16);
    }
    // An alignment of 0x100000 was served above, and one more is refused. The next line does the
    // same just past the request limit. Both return null and leave the heap valid.
    EXPECT_EQ(heap.Alloc(8, 0x100001), nullptr);
    EXPECT_EQ(heap.Alloc(Heap::kMaxRequest + 1, 8), nullptr);
    EXPECT_TRUE(heap.Validate());
}

// Runs through all six orders, so a freed block meets a free neighbour before it, after it, on
// both sides or on neither.
TEST(Heap, FreeingThreeNeighboursInAnyOrderLeavesOneBlock)
{
    int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& order : orders) {
        Heap heap;
        // The fourth block stays allocated. Without it the merged block would also join the free
        // rest of the segment, and the listing would show one block instead of three.
        void* blocks[4] = {heap.Alloc(40, 8), heap.Alloc(72, 8), heap.Alloc(136, 8), heap.Alloc(24, 8)};
        // The sizes are read while the blocks are still live, because BlockSize describes an
        // allocated block.
        size_t payloads = heap.BlockSize(blocks[0]) + heap.BlockSize(blocks[1]) + heap.BlockSize(blocks[2]);
        for (int i : order)
            heap.Free(blocks[i]);
        std::vector<BlockRecord> listing = Blocks(heap);
        ASSERT_EQ(listing.size(), 3u);
        EXPECT_FALSE(listing[0].used);
        EXPECT_EQ(Address(listing[0].address) + 16, Address(blocks[0]));
        // Merging three blocks turns the two inner headers into payload: 40 + 72 + 136 + 2 * 16 =
        // 280 bytes.
        EXPECT_EQ(listing[0].size, payloads + 32);
        EXPECT_TRUE(listing[1].used);
        EXPECT_FALSE(listing[2].used);
        EXPECT_TRUE(heap.Validate());
    }
}

// The first block of a fresh segment has a 16-aligned payload; a block of 24
// bytes leaves the next payload 8 bytes off a multiple of 16.
TEST(Heap, AlignmentGapGoesToPreviousBlockOrBecomesFreeBlock)
{
    struct Case { size_t alignment; size_t firstBlockAfter; bool freeGapBlock; };
    // The first payload starts 16 bytes into the segment and ends at 40, so the next one would
    // start at 56. Alignment 16 moves it to 64, and the 8 spare bytes cannot hold a header, so the
    // first block grows from 24 to 32. Alignment 128 moves it to 128, and the 72 spare bytes
    // become a free block with a 16-byte header and 56 bytes of payload.
    for (const Case& c : {Case{16, 32, false}, {128, 24, true}}) {
        Heap heap;
        void* first = heap.Alloc(24, 8);
        void* second = heap.Alloc(32, c.alignment);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Address(second) % c.alignment, 0u);
        EXPECT_EQ(heap.BlockSize(first), c.firstBlockAfter);
        std::vector<BlockRecord> listing = Blocks(heap);
        ASSERT_EQ(listing.size(), c.freeGapBlock ? 4u : 3u);
        EXPECT_EQ(listing[1].used, !c.freeGapBlock);
        Heap::Stats stats = heap.GetStats();
        // The allocated size counts whole payloads, so the 8 gap bytes given to the first block
        // are in it, while the payload of a free gap block is not.
        EXPECT_EQ(stats.allocSize, heap.BlockSize(first) + heap.BlockSize(second));
        EXPECT_TRUE(heap.Validate());
        heap.Free(first);
        heap.Free(second);
        // Freeing both blocks must also take back the gap, whichever form it had, or a stray block
        // would be left between them.
        EXPECT_EQ(Blocks(heap).size(), 1u);
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(Heap, TouchingSegmentsMergeAndBlocksGrowAcrossTheSeam)
{
    const size_t half = 1 << 20;
    // Adds the two halves in both orders, since the new segment has to join one that lies below it
    // in the first pass and one that lies above it in the second.
    for (bool lowerFirst : {true, false}) {
        unsigned char* region = MapRegion(2 * half);
        ASSERT_NE(region, nullptr);
        Heap heap;
        if (lowerFirst) {
            ASSERT_TRUE(heap.AddSegmentMemory(region, half));
            // 24 bytes are the overhead of a segment with one block, 16 for the header and 8 for
            // the end marker, so this request fills the lower half exactly.
            void* whole = heap.Alloc(half - 24, 8);
            ASSERT_EQ(whole, region + 16);
            ASSERT_TRUE(heap.AddSegmentMemory(region + half, half));
            EXPECT_EQ(heap.SegmentCount(), 1);
            // The lower end marker became payload of the block before it.
            EXPECT_EQ(heap.BlockSize(whole), half - 16);
            EXPECT_EQ(heap.GetStats().allocSize, half - 16);
            // The block now reaches up to the first header of the upper half, so growing by 4096 +
            // 16 bytes takes space from the free block there without moving the payload.
            EXPECT_TRUE(heap.Resize(whole, half + 4096, 8));
            EXPECT_EQ(heap.BlockSize(whole), half + 4096);
        } else {
            ASSERT_TRUE(heap.AddSegmentMemory(region + half, half));
            ASSERT_TRUE(heap.AddSegmentMemory(region, half));
            EXPECT_EQ(heap.SegmentCount(), 1);
            std::vector<BlockRecord> listing = Blocks(heap);
            ASSERT_EQ(listing.size(), 1u);
            // The two free blocks become one, so the joined segment pays the 24 bytes of overhead
            // once rather than twice.
            EXPECT_EQ(listing[0].size, 2 * half - 24);
            EXPECT_EQ(heap.Alloc(2 * half - 24, 8), region + 16);
        }
        Heap::Segment segment;
        ASSERT_EQ(heap.GetSegments(&segment, 1), 1);
        EXPECT_EQ(segment.start, region);
        EXPECT_EQ(segment.size, 2 * half);
        EXPECT_EQ(heap.GetStats().totalSize, 2 * half);
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(Heap, ResizeGrowsIntoFreeSuccessorOnly)
{
    Heap heap;
    void* a = heap.Alloc(64, 8);
    void* b = heap.Alloc(64, 8);
    void* c = heap.Alloc(64, 8);
    std::memset(a, 0x5A, 64);
    // The next block is in use, so the resize is refused and must leave the size of `a` as it was.
    EXPECT_FALSE(heap.Resize(a, 200, 8));
    EXPECT_EQ(heap.BlockSize(a), 64u);
    heap.Free(b);
    // Taking in the freed neighbour gives 64 + 16 + 64 = 144 bytes, which is exactly this request,
    // so nothing is left over to split off.
    EXPECT_TRUE(heap.Resize(a, 144, 8));
    EXPECT_EQ(heap.BlockSize(a), 144u);
    EXPECT_EQ(static_cast<unsigned char*>(a)[63], 0x5A);
    EXPECT_TRUE(heap.Resize(a, 40, 8));
    EXPECT_EQ(heap.BlockSize(a), 40u);
    std::vector<BlockRecord> listing = Blocks(heap);
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_FALSE(listing[1].used);
    // Shrinking from 144 to 40 releases 104 bytes, of which 16 become the header of the new free
    // block and 88 its payload.
    EXPECT_EQ(listing[1].size, 144u - 40u - 16u);
    EXPECT_EQ(Address(listing[2].address) + 16, Address(c));
    int outside = 0;
    // A pointer that the heap does not own is refused and not counted: the three calls counted
    // below are those for 200, 144 and 40 bytes, and the last two of them succeeded.
    EXPECT_FALSE(heap.Resize(&outside, 8, 8));
    Heap::Stats stats = heap.GetStats();
    EXPECT_EQ(stats.reallocCalls, 3u);
    EXPECT_EQ(stats.reallocSucc, 2u);
    EXPECT_TRUE(heap.Validate());
}

TEST(Heap, LargeRequestGetsItsOwnSegmentAndAbsurdOnesFailCleanly)
{
    Heap heap;
    void* big = heap.Alloc(5 << 20, 64);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(heap.SegmentCount(), 1);
    // A request above the usual 4 MiB segment gets one sized for it. The total is 64 KiB more than
    // the request, which leaves room for the header, the end marker and the alignment.
    EXPECT_EQ(heap.GetStats().totalSize, uint64_t(5 << 20) + 65536);
    // Near the request bound the segment size would wrap; others cannot be mapped.
    EXPECT_EQ(heap.Alloc(Heap::kMaxRequest, 0x100000), nullptr);
    EXPECT_EQ(heap.Alloc(Heap::kMaxRequest - 64, 8), nullptr);
    EXPECT_EQ(heap.Alloc(1ull << 62, 8), nullptr);
    EXPECT_FALSE(heap.Preallocate(1ull << 62, 8));
    EXPECT_FALSE(heap.Resize(big, 1ull << 62, 8));
    // A failed request must leave no half-added segment behind, and the big block must survive its
    // failed resize.
    EXPECT_EQ(heap.SegmentCount(), 1);
    EXPECT_TRUE(heap.Validate());
}

// Pages of [start, start + size) that the kernel holds in memory.
static size_t ResidentPages(const void* start, size_t size)
{
    // mincore needs a page-aligned start, so the range is widened to whole pages: the start is
    // rounded down and the count rounded up.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    const size_t count = (reinterpret_cast<uintptr_t>(start) + size - first + page - 1) / page;
    std::vector<unsigned char> in(count);
    // A failed call returns the largest size_t, so the later check that no page is resident cannot
    // pass by mistake.
    if (mincore(reinterpret_cast<void*>(first), count * page, in.data()) != 0)
        return size_t(-1);
    // Only the lowest bit of each byte tells whether the page is resident; the others are
    // reserved.
    return size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST(Heap, ReleasedFreePagesLeaveMemoryAndKeepTheBlocks)
{
    Heap heap;
    const size_t big = 32u << 20, small = 64u << 10, page = size_t(sysconf(_SC_PAGESIZE));
    unsigned char* before = static_cast<unsigned char*>(heap.Alloc(small, 16));
    unsigned char* large = static_cast<unsigned char*>(heap.Alloc(big, 16));
    unsigned char* hole = static_cast<unsigned char*>(heap.Alloc(small, 16));
    unsigned char* after = static_cast<unsigned char*>(heap.Alloc(small, 16));
    ASSERT_TRUE(before && large && hole && after);
    // Fresh anonymous pages take no memory until they are touched. Writing to them makes them
    // resident, without which their absence later would prove nothing.
    std::memset(before, 0x11, small);
    std::memset(large, 0x22, big);
    std::memset(hole, 0x33, small);
    std::memset(after, 0x44, small);
    heap.Free(large);
    heap.Free(hole);
    // Freeing alone keeps the pages, so whatever disappears afterwards is the work of
    // ReleaseFreePages.
    ASSERT_GE(ResidentPages(large, big), big / page);
    const Heap::Stats counted = heap.GetStats();

    // Only the free blocks of at least 1 MiB (the large one and the rest of
    // the first segment) give their whole pages back.
    const uint64_t released = heap.ReleaseFreePages(1u << 20);
    // Only whole pages inside a free block can go. The pages at its two ends may also hold a
    // header or a neighbour's bytes, so up to two pages are allowed to stay.
    EXPECT_GE(released, big - 2 * page);
    EXPECT_LE(released, counted.freeSize);
    EXPECT_LE(ResidentPages(large + page, big - 2 * page), 0u);
    // The hole is a free block of about 64 KiB, under the 1 MiB limit, so it keeps its pages. Had
    // it merged with a large free block, they would have gone as well.
    EXPECT_GE(ResidentPages(hole, small), small / page);
    EXPECT_TRUE(heap.Validate());
    const Heap::Stats now = heap.GetStats();
    // The address range stays mapped and the blocks stay listed, so releasing pages must not
    // change any size in the statistics.
    EXPECT_EQ(now.allocSize, counted.allocSize);
    EXPECT_EQ(now.freeSize, counted.freeSize);
    EXPECT_EQ(now.totalSize, counted.totalSize);
    for (size_t i = 0; i < small; i++)
        ASSERT_TRUE(before[i] == 0x11 && after[i] == 0x44) << i;

    // The released room serves the next request as before.
    unsigned char* again = static_cast<unsigned char*>(heap.Alloc(big, 16));
    ASSERT_TRUE(again);
    std::memset(again, 0x55, big);
    EXPECT_TRUE(heap.Validate());
    heap.Free(again);
    heap.Free(before);
    heap.Free(after);
    EXPECT_TRUE(heap.Validate());
}

TEST(Heap, FullSegmentTableRefusesTheNextSegment)
{
    const size_t chunk = 4096;
    // Room for one segment more than the table holds, with an unused chunk after each.
    unsigned char* region = MapRegion(2 * chunk * (Heap::kMaxSegments + 1));
    ASSERT_NE(region, nullptr);
    {
        // The heap keeps its headers inside the region, so it lives in an inner scope that ends
        // before the region is unmapped.
        Heap heap;
        // Every other page, so that no two segments touch.
        for (int i = 0; i < Heap::kMaxSegments; i++)
            ASSERT_TRUE(heap.AddSegmentMemory(region + 2 * chunk * size_t(i), chunk)) << i;
        EXPECT_FALSE(heap.AddSegmentMemory(region + 2 * chunk * Heap::kMaxSegments, chunk));
        // A segment of 4096 bytes offers 4096 - 24 = 4072 bytes, so this request just fits. The
        // next one fits in no segment, and the full table leaves no place for a new one.
        EXPECT_NE(heap.Alloc(chunk - 24, 8), nullptr);
        EXPECT_EQ(heap.Alloc(chunk, 8), nullptr);
        EXPECT_EQ(heap.SegmentCount(), Heap::kMaxSegments);
        EXPECT_TRUE(heap.Validate());
    }
    munmap(region, 2 * chunk * (Heap::kMaxSegments + 1));
}

TEST(Heap, PrintStatsLogsEveryFigure)
{
    Heap heap;
    void* block = heap.Alloc(100, 8);
    ASSERT_NE(block, nullptr);
    Heap::Segment segment;
    ASSERT_EQ(heap.GetSegments(&segment, 1), 1);
    ASSERT_EQ(segment.size, 0x400000u);
    LogCapture capture;
    heap.PrintStats();
    // 100 bytes round up to 104, and with the header the block takes 120, which is the peak. The
    // free size is 4,194,304 - 24 - 120 = 4,194,160, and the bookkeeping is 16 + 16 + 8 = 40: two
    // headers and the end marker. The order of the lines is checked as well.
    std::vector<std::string> expected = {
        "allocBlocks .... 1",         "allocSize ...... 104",       "peakAllocSize .. 120",
        "peakBlockSize .. 104",       "freeBlocks ..... 1",         "freeSize ....... 4,194,160",
        "totalSize ...... 4,194,304", "bookKeeping .... 40",        "maxAllocSize ... 104",
        "maxFreeSize .... 4,194,160", "numSegments .... 1",         "largestFreeChain 1",
        "allocCalls ..... 1",         "preallocCalls .. 0",         "reallocCalls ... 0",
        "freeCalls ...... 0",         "reallocSucc .... 0",         "slowBucket ..... 0",
        "fragFreeSize ... 0",
        Format("seg 0 %p ... %p (4,194,304 bytes)", static_cast<void*>(segment.start),
               static_cast<void*>(segment.start + segment.size)),
    };
    EXPECT_EQ(capture.lines, expected);

    // The reset clears the call counts and the largest block size, but live blocks still count.
    // The peak therefore restarts at the 120 bytes in use now, not at 0.
    heap.ResetStats();
    Heap::Stats stats = heap.GetStats();
    EXPECT_EQ(stats.allocCalls, 0u);
    EXPECT_EQ(stats.peakBlockSize, 0u);
    EXPECT_EQ(stats.allocBlocks, 1u);
    EXPECT_EQ(stats.peakAllocSize, 120u);
    heap.Free(block);
    EXPECT_EQ(heap.GetStats().allocBlocks, 0u);
    EXPECT_TRUE(heap.Validate());
}

TEST(Heap, PrintAllBlocksListsSegmentsAndBlocks)
{
    Heap heap;
    // A new heap has no segment, so this allocation makes it map one. After the free, the whole
    // segment is a single block of 4,194,304 - 24 = 4,194,280 bytes.
    heap.Free(heap.Alloc(8, 8));
    LogCapture capture;
    heap.PrintAllBlocks();
    Heap::Segment segment;
    ASSERT_EQ(heap.GetSegments(&segment, 1), 1);
    std::vector<std::string> expected = {"heap segment 1/1", Format("block used:no  ptr:%p size:4194280",
                                                                    static_cast<void*>(segment.start))};
    EXPECT_EQ(capture.lines, expected);
    EXPECT_EQ(heap.CountSegmentBlocks(0), 1);
    // An index past the last segment counts as empty rather than as an error.
    EXPECT_EQ(heap.CountSegmentBlocks(1), 0);
}

// The listings log a copy taken under the heap mutex, never under it: a
// thread that logs takes the log's lock and then the heap's (the log
// allocates), so logging under the heap mutex takes them the other way round
// and can deadlock. Here every logged line waits for another thread to use
// the heap being listed, which cannot finish while the lister holds it.
TEST(Heap, ListingsLogWithoutHoldingTheHeap)
{
    struct Case {
        const char* name;
        void (*list)(Heap& heap);
    };
    const Case cases[] = {
        {"PrintAllBlocks", [](Heap& heap) { heap.PrintAllBlocks(); }},
        {"PrintSegmentBlocks", [](Heap& heap) { heap.PrintSegmentBlocks(0); }},
        {"PrintStats", [](Heap& heap) { heap.PrintStats(); }},
    };
    for (const Case& c : cases) {
        // The alarm turns a deadlock into a death by signal, which fails the check for exit code 0
        // instead of hanging the run. Exit code 2 means that the heap did not validate. The child
        // ends with the sink still set, so the parent's log is untouched.
        EXPECT_EXIT(
            {
                alarm(20);
                Heap heap;
                void* kept = heap.Alloc(64, 8);
                Log::SetSink(
                    [](int, const char*, void* user) {
                        Heap* listed = static_cast<Heap*>(user);
                        // A new thread has cached nothing yet, so its allocation has to go to the
                        // heap itself and cannot be served without the mutex.
                        std::thread other([listed] { listed->Free(listed->Alloc(32, 8)); });
                        other.join();
                    },
                    &heap);
                c.list(heap);
                heap.Free(kept);
                std::exit(heap.Validate() ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(Heap, DebugFillMarksNewSegmentsAndClearsFreedBlocks)
{
    // The switch must be on before the heap maps its first segment, because the 0xCD pattern is
    // written into new segments.
    Heap::SetDebugFill(true);
    {
        Heap heap;
        auto* block = static_cast<unsigned char*>(heap.Alloc(256, 8));
        // The guard stays allocated so that the freed block does not merge with the rest of the
        // segment while its bytes are inspected.
        void* guard = heap.Alloc(64, 8);
        // Past the 16 bytes that held the free block's list links.
        EXPECT_TRUE(std::all_of(block + 16, block + 256, [](unsigned char b) { return b == 0xCD; }));
        std::memset(block, 0x11, 256);
        heap.Free(block);
        // The first 16 payload bytes of a free block hold its list links.
        EXPECT_TRUE(std::all_of(block + 16, block + 256, [](unsigned char b) { return b == 0; }));
        heap.Free(guard);
        EXPECT_TRUE(heap.Validate());
    }
    // The switch is shared by all heaps, so it is turned off again for the tests that follow.
    Heap::SetDebugFill(false);
    EXPECT_FALSE(Memory::IsDebugFillEnabled());
}

// A million mixed operations against a shadow model of the live blocks: no
// two live blocks overlap, contents survive, and the counters agree.
TEST(Heap, RandomOperationsMatchShadowModel)
{
    Heap heap;
    // The fixed seed repeats the same operations in every run, so an operation number in a failure
    // message can be reproduced.
    std::mt19937_64 random(20240607);
    struct Live {
        unsigned char* block;
        size_t size;
        size_t alignment;
        unsigned char fill;
    };
    std::vector<Live> live;
    std::map<uintptr_t, uintptr_t> spans; // start -> end of every live block
    const size_t alignments[] = {0, 1, 8, 8, 16, 16, 32, 64, 256, 4096, 65536};
    uint64_t allocs = 0, frees = 0, resizes = 0, resizedInPlace = 0, resizeFailures = 0;

    // 70% of the sizes are 0 to 128 bytes, 25% are 129 to 4128, 4.9% are 4096 to 124,095, and one
    // in a thousand is between 1 and 7 MiB, which can exceed a default segment.
    auto randomSize = [&]() -> size_t {
        uint64_t pick = random() % 1000;
        if (pick < 700)
            return random() % 129;
        if (pick < 950)
            return 129 + random() % 4000;
        if (pick < 999)
            return 4096 + random() % 120000;
        return (1 << 20) + random() % (6 << 20);
    };
    // Fills only the first and last 16 bytes, enough to notice a neighbour writing over either end
    // without touching whole megabytes. For blocks under 32 bytes the two parts overlap, and size
    // 0 writes nothing.
    auto mark = [](Live& entry) {
        size_t edge = std::min<size_t>(entry.size, 16);
        std::memset(entry.block, entry.fill, edge);
        std::memset(entry.block + entry.size - edge, entry.fill, edge);
    };
    auto intact = [](const Live& entry, size_t size) {
        size_t edge = std::min<size_t>(size, 16);
        for (size_t i = 0; i < edge; i++) {
            if (entry.block[i] != entry.fill || entry.block[size - 1 - i] != entry.fill)
                return false;
        }
        return true;
    };
    // Records the block as [start, end) and tells whether it was free of overlap. Recorded spans
    // do not overlap, so looking at the nearest one on each side is enough. Size 0 counts as one
    // byte, so that two empty blocks at one address are noticed. A block's old span must be erased
    // before it is claimed again.
    auto claim = [&](unsigned char* block, size_t size) {
        uintptr_t start = Address(block), end = start + std::max<size_t>(size, 1);
        auto next = spans.lower_bound(start);
        bool overlaps = (next != spans.end() && next->first < end) ||
                        (next != spans.begin() && std::prev(next)->second > start);
        spans[start] = end;
        return !overlaps;
    };
    auto allocate = [&](size_t size, size_t alignment) -> unsigned char* {
        auto* block = static_cast<unsigned char*>(heap.Alloc(size, alignment));
        allocs++;
        return block;
    };

    for (int op = 0; op < 1000000; op++) {
        uint64_t pick = random() % 100;
        // Below 300 live blocks the test always allocates, and at 3000 it never does. In between,
        // 45% of the operations allocate, 35% free and 20% resize, so the heap stays crowded and
        // fragmented.
        bool grow = live.size() < 300 || (live.size() < 3000 && pick < 45);
        if (grow) {
            Live entry{nullptr, randomSize(), alignments[random() % std::size(alignments)], uint8_t(random())};
            entry.block = allocate(entry.size, entry.alignment);
            ASSERT_NE(entry.block, nullptr);
            ASSERT_EQ(Address(entry.block) % std::max<size_t>(entry.alignment, 8), 0u);
            ASSERT_GE(heap.BlockSize(entry.block), std::max<size_t>(entry.size, 8));
            ASSERT_TRUE(claim(entry.block, entry.size)) << "overlap at op " << op;
            mark(entry);
            live.push_back(entry);
            continue;
        }
        size_t index = random() % live.size();
        Live& entry = live[index];
        ASSERT_TRUE(intact(entry, entry.size)) << "contents lost at op " << op;
        if (pick < 80) {
            spans.erase(Address(entry.block));
            heap.Free(entry.block);
            frees++;
            // The last entry fills the gap, which avoids shifting the vector. `entry` no longer
            // refers to the freed block after this, hence the jump to the next operation.
            live[index] = live.back();
            live.pop_back();
            continue;
        }
        size_t newSize = randomSize();
        resizes++;
        spans.erase(Address(entry.block));
        if (heap.Resize(entry.block, newSize, entry.alignment)) {
            resizedInPlace++;
            // After growing, both ends of the old contents are checked. After shrinking only the
            // first 16 bytes are: going from 100 to 40 bytes, bytes 24 to 39 were never marked, so
            // they have no expected value.
            size_t kept = newSize >= entry.size ? entry.size : std::min<size_t>(newSize, 16);
            ASSERT_TRUE(intact(entry, kept)) << "contents lost by resize at op " << op;
            ASSERT_GE(heap.BlockSize(entry.block), std::max<size_t>(newSize, 8));
        } else {
            resizeFailures++;
            unsigned char* moved = allocate(newSize, entry.alignment);
            ASSERT_NE(moved, nullptr);
            // A failed Resize leaves the old block alive, so its contents can still be copied
            // before it is freed. Only the smaller of the two sizes exists in both blocks.
            std::memcpy(moved, entry.block, std::min(entry.size, newSize));
            heap.Free(entry.block);
            frees++;
            entry.block = moved;
        }
        entry.size = newSize;
        ASSERT_TRUE(claim(entry.block, entry.size)) << "overlap at op " << op;
        mark(entry);
        if (op % 100000 == 0) {
            ASSERT_TRUE(heap.Validate()) << "op " << op;
        }
    }

    ASSERT_TRUE(heap.Validate());
    Heap::Stats stats = heap.GetStats();
    // Block sizes are summed rather than requested sizes, because the statistics include rounding
    // and gap bytes.
    uint64_t payload = 0;
    for (const Live& entry : live)
        payload += heap.BlockSize(entry.block);
    EXPECT_EQ(stats.allocBlocks, live.size());
    EXPECT_EQ(stats.allocSize, payload);
    EXPECT_EQ(stats.allocCalls, allocs);
    EXPECT_EQ(stats.freeCalls, frees);
    EXPECT_EQ(stats.reallocCalls, resizes);
    EXPECT_EQ(stats.reallocSucc, resizedInPlace);
    // The test does not call Preallocate itself, so this count comes from within the heap: at
    // least one for each failed Resize and no more than one for each Resize in total.
    EXPECT_GE(stats.preallocCalls, resizeFailures);
    EXPECT_LE(stats.preallocCalls, resizes);
    // The peak includes the 16-byte header of each block, while allocSize holds payloads only.
    EXPECT_GE(stats.peakAllocSize, stats.allocSize + 16 * stats.allocBlocks);

    for (const Live& entry : live)
        heap.Free(entry.block);
    ASSERT_TRUE(heap.Validate());
    stats = heap.GetStats();
    int segments = heap.SegmentCount();
    EXPECT_EQ(stats.allocBlocks, 0u);
    EXPECT_EQ(stats.allocSize, 0u);
    // Everything coalesced: one free block per segment.
    EXPECT_EQ(stats.freeBlocks, uint64_t(segments));
    // Each segment keeps 24 bytes for itself, the header of its one free block and the end marker.
    EXPECT_EQ(stats.freeSize, stats.totalSize - 24 * uint64_t(segments));
}

TEST(Heap, ThreadsShareOneHeap)
{
    Heap heap;
    std::atomic<bool> failed{false};
    // Each thread has its own generator and frees only its own blocks. The first byte of a block
    // holds a random fill, so a block handed to two threads shows up as a changed byte.
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<unsigned char*, unsigned char>> mine;
        for (int op = 0; op < 100000; op++) {
            if (mine.size() < 50 || (mine.size() < 1000 && random() % 2)) {
                size_t size = 1 + random() % 512;
                auto* block = static_cast<unsigned char*>(heap.Alloc(size, size_t(8) << (random() % 4)));
                if (!block) {
                    failed = true;
                    return;
                }
                unsigned char fill = uint8_t(random());
                block[0] = fill;
                mine.push_back({block, fill});
            } else {
                size_t index = random() % mine.size();
                if (mine[index].first[0] != mine[index].second)
                    failed = true;
                heap.Free(mine[index].first);
                mine[index] = mine.back();
                mine.pop_back();
            }
        }
        for (auto& entry : mine)
            heap.Free(entry.first);
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 4; i++)
        threads.emplace_back(work, i + 1);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(heap.Validate());
    EXPECT_EQ(heap.GetStats().allocBlocks, 0u);
}

TEST(ExecMemory, WriteThenExecuteNeverBoth)
{
    // The size goes in as a request and comes out as the amount reserved: 100 becomes a multiple
    // of 64 KiB. Protect and Free below are given that amount.
    size_t size = 100;
    auto* code = static_cast<unsigned char*>(ExecMemory::Alloc(&size));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(size % 65536, 0u);
    EXPECT_GE(size, 65536u);
    // Asks the kernel's own listing rather than trusting a return value. The fourth character,
    // which tells private from shared, is cut off.
    EXPECT_EQ(MappingPermissions(code).substr(0, 3), "rw-");
    const unsigned char returns42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
    std::memcpy(code, returns42, sizeof(returns42));
    ASSERT_TRUE(ExecMemory::Protect(code, size, true));
    EXPECT_EQ(MappingPermissions(code).substr(0, 3), "r-x");
    // The bytes are x86 machine code, so this call needs an x86 processor, and it must come after
    // Protect has made the pages executable.
    EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
    ASSERT_TRUE(ExecMemory::Protect(code, size, false));
    EXPECT_EQ(MappingPermissions(code).substr(0, 3), "rw-");
    EXPECT_TRUE(ExecMemory::RegisterUnwind(code, 64));
    EXPECT_TRUE(ExecMemory::UnregisterUnwind(code));
    ExecMemory::Free(code, size);
    EXPECT_FALSE(ExecMemory::Protect(code, size, true));
}

// Debug and sanitizer builds check the header of every block freed or
// resized (the 16 bytes in front of the payload: the size word with the used
// bit 63, then the previous block of the segment).
TEST(HeapDeathTest, DamagedBlockHeaderIsCaughtOnFreeAndResize)
{
    if (!kAssertEnabled)
        GTEST_SKIP() << "ASSERT is compiled out in this build";
    struct Case {
        const char* name;
        void (*damage)(Heap& heap, uint64_t* header);
    };
    // The damage function gets the header, two 64-bit words before the payload. Sizes are stored
    // in units of 8 bytes, so adding 1 makes the block 8 bytes longer, and 1 << 40 units are 8
    // TiB.
    const Case cases[] = {
        {"freed twice", [](Heap& heap, uint64_t* header) { heap.Free(header + 2); }},
        {"used bit cleared", [](Heap&, uint64_t* header) { header[0] &= ~(1ull << 63); }},
        {"size beyond the segment", [](Heap&, uint64_t* header) { header[0] = (1ull << 63) | (1ull << 40); }},
        {"size 8 bytes long", [](Heap&, uint64_t* header) { header[0] += 1; }},
        {"previous block lost", [](Heap&, uint64_t* header) { header[1] = 0; }},
        {"previous block moved", [](Heap&, uint64_t* header) { header[1] -= 16; }},
    };
    for (const Case& c : cases) {
        for (bool resize : {false, true}) {
            // A check that fails ends the child with code 1 and the message. If the damage goes
            // unnoticed, the child reaches exit code 0 and the test fails. The blocks on both
            // sides give the middle one real neighbours to be checked against.
            EXPECT_EXIT(
                {
                    Heap heap;
                    void* before = heap.Alloc(64, 8);
                    auto* middle = static_cast<uint64_t*>(heap.Alloc(64, 8));
                    void* after = heap.Alloc(64, 8);
                    (void)before;
                    (void)after;
                    c.damage(heap, middle - 2);
                    if (resize)
                        heap.Resize(middle, 32, 8);
                    else
                        heap.Free(middle);
                    std::exit(0);
                },
                ::testing::ExitedWithCode(1), "Assertion failed: BlockHeaderIsSane")
                << c.name << (resize ? " (resize)" : " (free)");
        }
    }
}

// ---- The process heap and the program-wide entry points ----------------------

TEST(ProcessHeap, MemoryAllocAlignsBySize)
{
    EnableProcessHeap();
    struct Case { size_t size; size_t alignment; };
    // Requests under 16 bytes are promised an alignment of 8, and larger ones 16.
    for (const Case& c : {Case{0, 8}, {12, 8}, {16, 16}, {40, 16}}) {
        void* block = Memory::Alloc(c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Address(block) % c.alignment, 0u) << c.size;
#ifndef CORE_SANITIZE
        EXPECT_TRUE(Heap::Process().Owns(block));
        EXPECT_GE(Heap::Process().BlockSize(block), std::max<size_t>(c.size, 8));
#endif
        Memory::Free(block);
    }
    void* aligned = Memory::AllocAligned(100, 0x100000);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(Address(aligned) % 0x100000, 0u);
    Memory::FreeAligned(aligned);
    // The limit of 1 MiB on alignment also holds here: one more gives null. Freeing null, as the
    // next line does, has no effect.
    EXPECT_EQ(Memory::AllocAligned(8, 0x100001), nullptr);
    Memory::FreeAligned(nullptr);
}

TEST(ProcessHeap, ReallocReturnsNewBlockWhenSuccessorIsUsed)
{
    EnableProcessHeap();
    auto* a = static_cast<unsigned char*>(Memory::AllocAligned(64, 16));
    auto* b = static_cast<unsigned char*>(Memory::AllocAligned(64, 16));
    std::memset(a, 0x77, 64);
    // When the block cannot grow in place, Realloc returns a different block and leaves the old
    // one allocated with its contents. The caller then has to free the old one, which is why `a`
    // is still read and freed below.
    void* grown = Memory::Realloc(a, 4096, 16);
    ASSERT_NE(grown, nullptr);
#ifndef CORE_SANITIZE
    // 80 bytes are the payload of 64 and the next header of 16, so here `b` directly follows `a`
    // and blocks any growth in place. Elsewhere the heap may have placed them apart, and then
    // either outcome is accepted.
    if (b == a + 80) {
        EXPECT_NE(grown, a);
        EXPECT_EQ(Heap::Process().BlockSize(a), 64u);
    }
#endif
    EXPECT_EQ(a[63], 0x77);
    if (grown != a)
        Memory::FreeAligned(a);
    Memory::FreeAligned(grown);
    Memory::FreeAligned(b);
}

TEST(ProcessHeap, CRuntimeBlocksAreFreedThroughEveryPath)
{
    EnableProcessHeap();
    // This memory comes from the C runtime and not from the heap, so the freeing function has to
    // find out who owns a block before it releases it.
    Memory::Free(std::malloc(40));
    std::free(std::malloc(24));
    Memory::Free(nullptr);
    std::free(nullptr);
    OperatorDelete(nullptr);
}

#ifndef CORE_SANITIZE

TEST(ProcessHeap, OperatorNewUsesTheHeapOnceEnabled)
{
    EnableProcessHeap();
    struct Case { size_t size; size_t alignment; size_t block; };
    // The last column is the size rounded up to 8 bytes: 0 gives 8, 12 gives 16 and 24 stays 24.
    for (const Case& c : {Case{0, 8, 8}, {12, 8, 16}, {24, 16, 24}}) {
        void* block = ::operator new(c.size);
        EXPECT_TRUE(Heap::Process().Owns(block));
        EXPECT_EQ(Address(block) % c.alignment, 0u);
        EXPECT_EQ(Heap::Process().BlockSize(block), c.block);
        ::operator delete(block);
    }
    void* aligned = ::operator new(100, std::align_val_t(256));
    EXPECT_TRUE(Heap::Process().Owns(aligned));
    EXPECT_EQ(Address(aligned) % 256, 0u);
    ::operator delete(aligned, std::align_val_t(256));
    void* fromFree = Memory::Alloc(50);
    // The program's free has to accept a block that the heap handed out, not only one from malloc.
    free(fromFree);
    EXPECT_TRUE(Heap::Process().Validate());
}

TEST(ProcessHeap, ThrowingNewEndsTheProcessWhenMemoryRunsOut)
{
    // volatile keeps the compiler from seeing the size as a constant, which it could warn about,
    // or from dropping the allocation.
    volatile size_t huge = size_t(1) << 62;
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
    // The nothrow forms return null, but the plain form ends the process with a message instead of
    // throwing std::bad_alloc.
    EXPECT_EXIT((void)::operator new(huge), ::testing::ExitedWithCode(1), "Out of memory!");
    EXPECT_EXIT(
        {
            EnableProcessHeap();
            (void)::operator new[](huge);
        },
        ::testing::ExitedWithCode(1), "Out of memory!");
}

// A log sink that allocates while listing the process heap must not
// deadlock: the listing logs outside the heap's mutex, which is recursive
// besides.
TEST(ProcessHeap, MutexIsRecursive)
{
    EXPECT_EXIT(
        {
            alarm(20);
            EnableProcessHeap();
            void* block = Memory::Alloc(32);
            Log::SetSink([](int, const char* text, void*) { delete new std::string(text); }, nullptr);
            Heap::Process().PrintAllBlocks();
            Memory::Free(block);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Heap blocks handed to a handler that the program registers before anything
// else, so that it runs after the process heap's exit hook.
struct LateBlocks {
    // One block for each way of freeing that the handler tries: operator delete, delete[],
    // Memory::Free and free.
    void* fromNew;
    char* fromNewArray;
    void* fromMemory;
    void* forFree;
};
LateBlocks g_lateBlocks;

void FreeLateBlocks()
{
    // The blocks are set only in the child of the test below. In every other process this stays
    // null, and the handler does nothing at exit.
    if (!g_lateBlocks.fromNew)
        return;
    // The heap's exit hook must have switched it off by now. Failures leave through _exit, because
    // calling exit again from inside an exit handler is undefined.
    if (Heap::IsEnabled())
        _exit(3);
    ::operator delete(g_lateBlocks.fromNew);
    delete[] g_lateBlocks.fromNewArray;
    Memory::Free(g_lateBlocks.fromMemory);
    free(g_lateBlocks.forFree);
    // Allocations after the hook come from the C runtime and go back there.
    void* late = ::operator new(48);
    // Owns and Validate are still called on the process heap here, so it has to remain usable
    // after it is switched off.
    if (Heap::Process().Owns(late))
        _exit(4);
    ::operator delete(late);
    Memory::Free(Memory::Alloc(40));
    if (!Heap::Process().Validate())
        _exit(5);
}

void RegisterLateHandler()
{
    std::atexit(FreeLateBlocks);
}

// Functions in .preinit_array run before the program's other initialisers, and atexit handlers run
// in reverse order of registration, so the first one registered runs last. The `used` attribute
// keeps the pointer, which nothing refers to, from being dropped.
__attribute__((section(".preinit_array"), used)) void (*g_registerLateHandler)() = RegisterLateHandler;

} // namespace

TEST(ProcessHeap, BlocksFreedAfterTheExitHookGoBackToTheHeap)
{
    // The child's exit code names the step that failed: 2 for blocks that did not come from the
    // heap, 3 for a heap still enabled in the handler, 4 for a late allocation from the heap, 5
    // for a failed validation. std::exit is needed to run the handlers.
    EXPECT_EXIT(
        {
            EnableProcessHeap();
            g_lateBlocks.fromNew = ::operator new(64);
            g_lateBlocks.fromNewArray = new char[300];
            g_lateBlocks.fromMemory = Memory::Alloc(100);
            g_lateBlocks.forFree = Memory::Alloc(20);
            if (!Heap::Process().Owns(g_lateBlocks.fromNew) || !Heap::Process().Owns(g_lateBlocks.forFree))
                _exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#endif
