/*
 * Pins down the exact rules of Rect and RectSet: half-open edges, empty rectangles, merging,
 * splitting, ordering, byte layout and the bands a set keeps. Rect is tested on fixed examples
 * whose results can be worked out by hand. RectSet is tested on such examples too, which look
 * straight into its bands and slots, and on random additions that are compared with a painted
 * pixel window after every Add.
 */
#include "Image/Rect.h"
#include "Image/RectSet.h"
#include "RectSetChecks.h"

#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using Image::Rect;
using Image::RectSet;

static void ExpectRect(const Rect& r, int32_t x, int32_t y, int32_t w, int32_t h)
{
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
}

TEST(Rect, EmptyRectanglesAreAbsent)
{
    Rect empty{ 2, 3, 0, 5 };
    for (int y = -1; y < 10; y++)
        for (int x = -1; x < 10; x++)
            EXPECT_FALSE(empty.Contains(x, y));
    // A width of 0 alone makes the rectangle empty, and neither call may change it: growing by 1
    // would otherwise turn nothing into a visible area.
    empty.Inflate(1, 1);
    empty.Offset(4, 4);
    ExpectRect(empty, 2, 3, 0, 5);
    EXPECT_EQ(empty.Area(), 0);
    EXPECT_FALSE(empty.Intersects(Rect{ 0, 0, 10, 10 }));
    EXPECT_FALSE(Rect({ 0, 0, 10, 10 }).ContainsRect(empty));
}

TEST(Rect, IntersectAndUnion)
{
    Rect r{ 0, 0, 10, 10 };
    r.Union(Rect{ 5, 5, 0, 3 });
    ExpectRect(r, 0, 0, 10, 10);
    Rect touching = r;
    // Only the edge x = 10 is shared, and right edges are exclusive, so nothing overlaps and the
    // result is all zeros rather than {10, 0, 0, 5}.
    touching.Intersect(Rect{ 10, 0, 5, 5 });
    ExpectRect(touching, 0, 0, 0, 0);
    Rect overlap = r;
    overlap.Intersect(Rect{ -5, 4, 8, 20 });
    ExpectRect(overlap, 0, 4, 3, 6);
    Rect empty{ 0, 0, 0, 0 };
    // An empty self takes over the other rectangle. Treating (0, 0) as a real corner would give
    // {0, 0, 8, 10}.
    empty.Union(Rect{ 3, 4, 5, 6 });
    ExpectRect(empty, 3, 4, 5, 6);
    r.Union(Rect{ -2, 12, 1, 1 });
    ExpectRect(r, -2, 0, 12, 13);
}

TEST(Rect, Merge)
{
    struct Case {
        Rect self, other;
        bool merged;
        Rect result;
    };
    const Case cases[] = {
        { { 0, 0, 10, 10 }, { 10, 0, 5, 10 }, true, { 0, 0, 15, 10 } },
        { { 0, 0, 10, 10 }, { 10, 0, 5, 5 }, false, { 0, 0, 10, 10 } },
        { { 0, 0, 10, 10 }, { 2, 2, 3, 3 }, false, { 0, 0, 10, 10 } },    // other inside
        { { 2, 2, 3, 3 }, { 0, 0, 10, 10 }, true, { 0, 0, 10, 10 } },     // self inside
        { { 0, 0, 10, 10 }, { 0, 5, 10, 10 }, true, { 0, 0, 10, 15 } },   // overlapping, exact
        { { 0, 0, 10, 10 }, { 20, 0, 5, 10 }, false, { 0, 0, 10, 10 } },  // apart
        { { 0, 0, 0, 10 }, { 0, 0, 5, 10 }, false, { 0, 0, 0, 10 } },     // empty self
    };
    // The result is checked after a refusal too, when self must be unchanged. Containment is not
    // symmetric: a self inside the other grows to it and reports true, while an other inside self
    // changes nothing and reports false.
    for (const Case& c : cases) {
        Rect r = c.self;
        EXPECT_EQ(r.Merge(c.other), c.merged) << c.self.x << "," << c.other.x;
        EXPECT_TRUE(r.Equals(c.result));
    }
    EXPECT_TRUE(Rect({ 0, 0, 10, 10 }).CanMerge(Rect{ 0, 10, 10, 3 }));
    EXPECT_FALSE(Rect({ 0, 0, 10, 10 }).CanMerge(Rect{ 1, 10, 10, 3 }));
}

TEST(Rect, SplitKeepsTheFirstPart)
{
    Rect r{ 0, 0, 10, 4 };
    Rect rest{ 9, 9, 9, 9 };
    EXPECT_TRUE(r.SplitX(10, &rest));
    ExpectRect(r, 0, 0, 10, 4);
    ExpectRect(rest, 10, 0, 0, 4);
    EXPECT_FALSE(r.SplitX(0, &rest));
    EXPECT_TRUE(r.Split(false, 3, &rest));
    ExpectRect(r, 0, 0, 3, 4);
    ExpectRect(rest, 3, 0, 7, 4);
    Rect tall{ 1, 2, 3, 8 };
    // The position is a coordinate and not a length: cutting rows 2 to 9 at y = 5 leaves three
    // rows in tall and five in rest.
    EXPECT_TRUE(tall.Split(true, 5, &rest));
    ExpectRect(tall, 1, 2, 3, 3);
    ExpectRect(rest, 1, 5, 3, 5);
    EXPECT_FALSE(tall.SplitY(6, nullptr));
}

TEST(Rect, OrderTouchAndDistance)
{
    // The order compares y, then x, then height, then width. Equal rectangles are not less, as
    // sorting requires.
    EXPECT_TRUE(Rect({ 5, 1, 1, 1 }).Less(Rect{ 0, 2, 1, 1 }));
    EXPECT_TRUE(Rect({ 0, 1, 1, 1 }).Less(Rect{ 1, 1, 1, 1 }));
    EXPECT_TRUE(Rect({ 0, 1, 9, 1 }).Less(Rect{ 0, 1, 1, 2 }));
    EXPECT_TRUE(Rect({ 0, 1, 1, 1 }).Less(Rect{ 0, 1, 2, 1 }));
    EXPECT_FALSE(Rect({ 0, 1, 1, 1 }).Less(Rect{ 0, 1, 1, 1 }));
    // Touching compares one edge only.
    EXPECT_TRUE(Rect({ 0, 0, 10, 10 }).Touches(Rect{ 10, 50, 3, 3 }));
    EXPECT_FALSE(Rect({ 0, 0, 10, 10 }).Touches(Rect{ 11, 50, 3, 3 }));

    Rect r{ 10, 10, 5, 5 };
    struct Case { int32_t px, py, expected; };
    const Case cases[] = {
        { 12, 12, 0 },   // inside
        { 12, 5, 25 },   // above: to the top edge line
        { 12, 17, 4 },   // below: to the exclusive bottom line y + height
        { 7, 12, 9 },    // left
        { 18, 12, 9 },   // right: to the exclusive line x + width
        { 8, 8, 8 },     // beyond the top-left corner
        { 16, 16, 8 },   // beyond the last pixel (14, 14)
    };
    // Straight beside the rectangle the distance runs to the exclusive edge line, so (18, 12)
    // gives 3 * 3 = 9. Past the bottom-right corner it runs to the last pixel, so (16, 16) gives 2
    // * 2 + 2 * 2 = 8.
    for (const Case& c : cases)
        EXPECT_EQ(r.DistanceSquared(c.px, c.py), c.expected) << c.px << "," << c.py;
    // The true square needs far more than 32 bits, so the result is held at the maximum instead of
    // wrapping.
    EXPECT_EQ(Rect({ 0, 0, 1, 1 }).DistanceSquared(INT32_MAX, INT32_MIN), INT32_MAX);
}

TEST(Rect, WritesFourLittleEndianWords)
{
    MemoryStream stream;
    ASSERT_TRUE(Rect({ 1, -2, 300, 4 }).Write(&stream));
    // Negative values are stored in two's complement, so -2 is FE FF FF FF, and 300 = 0x12C starts
    // with its low byte 2C.
    const uint8_t expected[16] = { 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 1, 0, 0, 4, 0, 0, 0 };
    ASSERT_EQ(stream.DataSize(), 16);
    EXPECT_EQ(0, memcmp(stream.GetData(), expected, 16));
}

// Covered pixels of a set over a window, and of a plain list of rects.
struct Coverage {
    static constexpr int kOrigin = -40;
    static constexpr int kSize = 120;
    std::vector<char> pixels = std::vector<char>(kSize * kSize, 0);

    void Add(const Rect& r)
    {
        for (int y = r.y; y < r.Bottom(); y++)
            for (int x = r.x; x < r.Right(); x++)
                pixels[(y - kOrigin) * kSize + (x - kOrigin)] = 1;
    }
    static Coverage Of(const RectSet& set)
    {
        Coverage c;
        // Goes through the bands to reach the slots, because set.rects may also hold freed slots
        // that no longer belong to the region.
        for (const RectSet::Band& band : set.bands)
            for (int32_t slot : band.rects)
                c.Add(set.rects[slot]);
        return c;
    }
};

TEST(RectSet, MatchesPixelCoverageOfRandomRects)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 60; round++) {
        RectSet set;
        Coverage expected;
        Rect bounds{ 0, 0, 0, 0 };
        int count = 1 + round % 40;
        for (int i = 0; i < count; i++) {
            Rect r{ int32_t(random() % 60) - 30, int32_t(random() % 60) - 30, int32_t(random() % 20) + 1,
                    int32_t(random() % 20) + 1 };
            if (round % 3 == 0)  // grid-aligned rects merge and compact more often
                r = Rect{ r.x / 5 * 5, r.y / 5 * 5, 5 * (1 + r.width % 3), 5 * (1 + r.height % 3) };
            set.Add(r);
            expected.Add(r);
            bounds.Union(r);
            ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(set)) << "round " << round << " add " << i;
            ASSERT_TRUE(Coverage::Of(set).pixels == expected.pixels) << "round " << round << " add " << i;
            ASSERT_TRUE(set.bounds.Equals(bounds));
        }
    }
}

TEST(RectSet, BandExamples)
{
    RectSet side;
    side.Add(Rect{ 0, 0, 10, 10 });
    side.Add(Rect{ 10, 0, 10, 10 });
    ASSERT_EQ(side.bands.Count(), 1);
    ASSERT_EQ(side.bands[0].rects.Count(), 1);
    ExpectRect(side.rects[side.bands[0].rects[0]], 0, 0, 20, 10);

    RectSet gap;
    gap.Add(Rect{ 0, 0, 10, 10 });
    gap.Add(Rect{ 0, 20, 10, 10 });
    // Bands leave no space between them, so the uncovered rows 10 to 19 get a band of their own
    // without rectangles.
    ASSERT_EQ(gap.bands.Count(), 3);
    EXPECT_EQ(gap.bands[1].rects.Count(), 0);
    EXPECT_EQ(gap.bands[1].y, 10);
    EXPECT_EQ(gap.bands[1].height, 10);

    RectSet stacked;
    stacked.Add(Rect{ 0, 0, 10, 10 });
    stacked.Add(Rect{ 0, 10, 10, 10 });
    ASSERT_EQ(stacked.bands.Count(), 1);
    EXPECT_EQ(stacked.bands[0].y, 0);
    EXPECT_EQ(stacked.bands[0].height, 20);
    ASSERT_EQ(stacked.liveCount, 1);
    ExpectRect(stacked.rects[stacked.bands[0].rects[0]], 0, 0, 10, 20);

    RectSet none;
    none.Add(Rect{ 5, 5, 0, 3 });
    EXPECT_EQ(none.bands.Count(), 0);
    EXPECT_EQ(none.FindBand(0), -1);
}

TEST(RectSet, CompactsFreedSlots)
{
    RectSet set;
    // 100 separate squares in one band, then one rect that swallows them.
    for (int i = 0; i < 100; i++)
        set.Add(Rect{ i * 3, 0, 2, 2 });
    EXPECT_EQ(set.liveCount, 100);
    set.Add(Rect{ 40, 5, 1, 1 });
    // The squares are 2 wide and 3 apart, so they stayed separate. This strip replaces all 100,
    // and the slot count of 2 shows that freed slots were removed and not just marked.
    set.Add(Rect{ 0, 0, 300, 2 });
    ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(set));
    EXPECT_EQ(set.liveCount, 2);
    EXPECT_EQ(set.rects.Count(), 2);
    // Slots handed out after compaction continue densely.
    set.Add(Rect{ 400, 0, 1, 2 });
    ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(set));
    EXPECT_EQ(set.rects.Count(), 3);
}

TEST(RectSet, FindBandAndSwap)
{
    RectSet set;
    set.Add(Rect{ 0, 0, 4, 4 });
    set.Add(Rect{ 10, 2, 4, 6 });
    set.Add(Rect{ 0, 20, 4, 4 });
    // Bands: [0,2) [2,4) [4,8) [8,20) gap [20,24).
    ASSERT_EQ(set.bands.Count(), 5);
    // A row above the first band gives 0, a row in a band or gap gives that band's index, and 24,
    // the first row past the end, gives the band count 5.
    EXPECT_EQ(set.FindBand(-5), 0);
    EXPECT_EQ(set.FindBand(3), 1);
    EXPECT_EQ(set.FindBand(9), 3);
    EXPECT_EQ(set.FindBand(23), 4);
    EXPECT_EQ(set.FindBand(24), 5);
    RectSet other;
    other.Swap(set);
    EXPECT_EQ(set.bands.Count(), 0);
    EXPECT_EQ(other.bands.Count(), 5);
    ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(other));
}
