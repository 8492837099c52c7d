/*
 * Checks rectangle arithmetic and the RectSet region type against a brute-force model. Regions are
 * painted onto a grid with one char per pixel, the grids are combined cell by cell, and the
 * outcome is compared with what the rectangle code produced. A region must match in its cover, its
 * bounds and its division into rectangles, the last by comparing it with a set rebuilt from the
 * grid in one-row strips. Random tests use fixed seeds, so a failing round can be repeated. The
 * later tests work through small regions by hand, including empty sets and sets used as their own
 * operand.
 */
#include "Image/Bitmap.h"
#include "Image/Rect.h"
#include "Image/RectSet.h"
#include "RectSetChecks.h"

#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using Image::Rect;
using Image::RectSet;

namespace {

// A pixel grid over a window that every test rectangle lies in.
struct Grid {
    // The window runs from -64 up to but not including 128 on both axes. RandomRect stays between
    // -30 and 64, which leaves room for a test that enlarges a rectangle before painting it.
    static constexpr int kOrigin = -64;
    static constexpr int kSize = 192;
    std::vector<char> cells = std::vector<char>(kSize * kSize, 0);

    // Rows lie one after another, so cell (0, 0) is at 64 * 192 + 64 = 12352. There is no range
    // check: x = 128 would land on the next row's first cell, so callers must stay in the window.
    char& At(int x, int y) { return cells[size_t((y - kOrigin) * kSize + (x - kOrigin))]; }
    char At(int x, int y) const { return cells[size_t((y - kOrigin) * kSize + (x - kOrigin))]; }
    static bool Inside(int x, int y) { return x >= kOrigin && y >= kOrigin && x < kOrigin + kSize && y < kOrigin + kSize; }

    void Fill(const Rect& r, char value)
    {
        for (int64_t y = r.y; y < r.Bottom(); y++)
            for (int64_t x = r.x; x < r.Right(); x++)
                At(int(x), int(y)) = value;
    }
    // Paints each rectangle the iterator yields. Overlapping rectangles would leave the same
    // cells, so the grid shows what is covered but not how it is divided.
    static Grid Of(const RectSet& set)
    {
        Grid g;
        for (RectSet::Iterator it = set.Begin(); it != set.End(); it.Next())
            g.Fill(*it, 1);
        return g;
    }
    static Grid Of(const Rect& r)
    {
        Grid g;
        g.Fill(r, 1);
        return g;
    }
    // Takes this grid as the left operand, which matters for Minus, and leaves both operands
    // unchanged.
    Grid Combine(const Grid& other, char (*op)(char, char)) const
    {
        Grid g;
        for (size_t i = 0; i < cells.size(); i++)
            g.cells[i] = op(cells[i], other.cells[i]);
        return g;
    }
    // Grows an empty rectangle pixel by pixel, which works because Union on an empty rectangle
    // takes over the other one. With no cell set the result stays {0, 0, 0, 0}, and tests read a
    // width of 0 as "no cells".
    Rect Bounds() const
    {
        Rect bounds{ 0, 0, 0, 0 };
        for (int y = kOrigin; y < kOrigin + kSize; y++)
            for (int x = kOrigin; x < kOrigin + kSize; x++)
                if (At(x, y))
                    bounds.Union(Rect{ x, y, 1, 1 });
        return bounds;
    }
    // The same region built row run by row run: its own history, one form.
    RectSet Rebuilt() const
    {
        RectSet set;
        for (int y = kOrigin; y < kOrigin + kSize; y++)
            for (int x = kOrigin; x < kOrigin + kSize;) {
                if (!At(x, y)) {
                    x++;
                    continue;
                }
                int end = x;
                while (end < kOrigin + kSize && At(end, y))
                    end++;
                // [x, end) is as long as the run goes: cells 2, 3 and 4 give {2, y, 3, 1}. Joining
                // equal runs of successive rows is left to Add.
                set.Add(Rect{ x, y, end - x, 1 });
                x = end;
            }
        return set;
    }
};

// These four return exactly 0 or 1, so combined grids can be compared with painted ones by plain
// vector equality.
char Minus(char a, char b) { return char(a && !b); }
char And(char a, char b) { return char(a && b); }
char Or(char a, char b) { return char(a || b); }
char Xor(char a, char b) { return char(bool(a) != bool(b)); }

// Gives a corner from -30 to 39 and sides from 1 to 25, so the result is never empty. Aligned
// rectangles snap to multiples of 6, with the division cutting towards zero, and get sides of 6,
// 12 or 18: {-7, 20, 5, 9} becomes {-6, 18, 18, 6}.
Rect RandomRect(std::mt19937& random, bool aligned)
{
    Rect r{ int32_t(random() % 70) - 30, int32_t(random() % 70) - 30, int32_t(random() % 25) + 1,
            int32_t(random() % 25) + 1 };
    if (aligned)  // shared edges make bands merge and split more often
        r = Rect{ r.x / 6 * 6, r.y / 6 * 6, 6 * (1 + r.width % 3), 6 * (1 + r.height % 3) };
    return r;
}

RectSet RandomSet(std::mt19937& random, int count, bool aligned)
{
    RectSet set;
    for (int i = 0; i < count; i++)
        set.Add(RandomRect(random, aligned));
    return set;
}

// The set covers exactly the expected cells, keeps its invariants, has the
// cells' bounding box as bounds and equals the same region built another way.
void ExpectRegion(const RectSet& set, const Grid& expected, const char* what)
{
    // Structure comes first because the later checks iterate the set. A fatal assertion leaves
    // only the function it stands in, hence the ASSERT_NO_FATAL_FAILURE here and around the calls
    // of ExpectRegion.
    ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(set)) << what;
    ASSERT_TRUE(Grid::Of(set).cells == expected.cells) << what;
    ASSERT_TRUE(set.bounds.Equals(expected.Bounds())) << what;
    // The rebuilt set went through other additions than the tested one, so equality holds only if
    // a region has one form whatever its history.
    RectSet rebuilt = expected.Rebuilt();
    ASSERT_TRUE(set.Equals(rebuilt)) << what;
    ASSERT_FALSE(set.NotEquals(rebuilt)) << what;
}

} // namespace

TEST(Rect, SubtractCutsTopBottomLeftRight)
{
    // pieces lists the expected output in order. For {2, 2, 4, 4} the top and bottom pieces take
    // the full width and the side pieces only the rows between, with areas 20 + 40 + 8 + 16 = 84,
    // which is 100 less the 16 removed.
    struct Case {
        Rect other;
        std::vector<Rect> pieces;
    };
    const Rect r{ 0, 0, 10, 10 };
    const Case cases[] = {
        { { 2, 2, 4, 4 }, { { 0, 0, 10, 2 }, { 0, 6, 10, 4 }, { 0, 2, 2, 4 }, { 6, 2, 4, 4 } } },
        { { 0, 0, 20, 20 }, {} },
        { { 20, 20, 5, 5 }, { { 0, 0, 10, 10 } } },
        { { 10, 0, 5, 5 }, { { 0, 0, 10, 10 } } },  // touching only
        { { 3, 3, 0, 4 }, { { 0, 0, 10, 10 } } },   // empty
        { { -5, 4, 30, 2 }, { { 0, 0, 10, 4 }, { 0, 6, 10, 4 } } },
        { { 7, -5, 10, 30 }, { { 0, 0, 7, 10 } } },
    };
    for (const Case& c : cases) {
        Rect out[4];
        int32_t count = r.Subtract(c.other, out);
        ASSERT_EQ(count, int32_t(c.pieces.size())) << c.other.x << "," << c.other.y;
        for (int32_t i = 0; i < count; i++)
            EXPECT_TRUE(out[i].Equals(c.pieces[size_t(i)])) << c.other.x << "," << c.other.y << " piece " << i;
    }

    // Random pairs: the pieces are disjoint and cover exactly r minus other.
    std::mt19937 random(17);
    for (int round = 0; round < 500; round++) {
        Rect a = RandomRect(random, round % 2 == 0), b = RandomRect(random, round % 3 == 0);
        Rect out[4];
        int32_t count = a.Subtract(b, out);
        // A cell's old value must be 0 when a piece reaches it, so a second visit fails.
        // Afterwards the cells hold 0 or 1 and can be compared with the Minus grid.
        Grid got;
        for (int32_t i = 0; i < count; i++)
            for (int64_t y = out[i].y; y < out[i].Bottom(); y++)
                for (int64_t x = out[i].x; x < out[i].Right(); x++)
                    ASSERT_EQ(got.At(int(x), int(y))++, 0) << "pieces overlap";
        ASSERT_TRUE(got.cells == Grid::Of(a).Combine(Grid::Of(b), Minus).cells) << round;
    }
}

TEST(Rect, ReadsWhatWriteWrote)
{
    MemoryStream stream;
    ASSERT_TRUE(Rect({ -7, 300000, 12, -1 }).Write(&stream));
    ASSERT_TRUE(stream.Rewind());
    Rect r{ 0, 0, 0, 0 };
    ASSERT_TRUE(r.Read(&stream));
    EXPECT_TRUE(r.Equals(Rect{ -7, 300000, 12, -1 }));
    // A stream that ends within the record leaves the rectangle as it was.
    MemoryStream shortStream;
    // Ten bytes hold x = 1, y = 2 and half of the width. A Read that stored each field as it came
    // would leave 1 and 2 behind in r.
    const uint8_t bytes[10] = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0 };
    int32_t written = 0;
    ASSERT_TRUE(shortStream.Write(bytes, 10, written));
    ASSERT_TRUE(shortStream.Rewind());
    EXPECT_FALSE(r.Read(&shortStream));
    EXPECT_TRUE(r.Equals(Rect{ -7, 300000, 12, -1 }));
}

TEST(RectSet, RegionOperationsMatchThePixelGrid)
{
    std::mt19937 random(99);
    for (int round = 0; round < 150; round++) {
        bool aligned = round % 3 == 0;
        RectSet a = RandomSet(random, 1 + round % 12, aligned);
        RectSet b = RandomSet(random, 1 + round % 7, aligned);
        Rect r = RandomRect(random, aligned);
        // The grids are painted from the finished sets, so this test measures the operations and
        // not the additions that built their operands.
        const Grid ga = Grid::Of(a), gb = Grid::Of(b), gr = Grid::Of(r);

        struct Op {
            const char* name;
            void (*run)(RectSet& set, const RectSet& other, const Rect& rect);
            Grid expected;
        };
        // The two Invert entries swap the operands of Minus: they expect the given area less the
        // set, where Subtract expects the set less the area.
        const Op ops[] = {
            { "Subtract", [](RectSet& s, const RectSet&, const Rect& x) { s.Subtract(x); }, ga.Combine(gr, Minus) },
            { "SubtractSet", [](RectSet& s, const RectSet& o, const Rect&) { s.SubtractSet(o); }, ga.Combine(gb, Minus) },
            { "AddSet", [](RectSet& s, const RectSet& o, const Rect&) { s.AddSet(o); }, ga.Combine(gb, Or) },
            { "IntersectSet", [](RectSet& s, const RectSet& o, const Rect&) { s.IntersectSet(o); }, ga.Combine(gb, And) },
            { "Intersect", [](RectSet& s, const RectSet&, const Rect& x) { s.Intersect(x); }, ga.Combine(gr, And) },
            { "InvertWithinSet", [](RectSet& s, const RectSet& o, const Rect&) { s.InvertWithinSet(o); },
              gb.Combine(ga, Minus) },
            { "InvertWithin", [](RectSet& s, const RectSet&, const Rect& x) { s.InvertWithin(x); }, gr.Combine(ga, Minus) },
            { "XorSet", [](RectSet& s, const RectSet& o, const Rect&) { s.XorSet(o); }, ga.Combine(gb, Xor) },
            { "Xor", [](RectSet& s, const RectSet&, const Rect& x) { s.Xor(x); }, ga.Combine(gr, Xor) },
        };
        for (const Op& op : ops) {
            RectSet set = a;
            op.run(set, b, r);
            ASSERT_NO_FATAL_FAILURE(ExpectRegion(set, op.expected, op.name)) << "round " << round;
        }

        // Queries against the same grids.
        ASSERT_EQ(a.IntersectsSet(b), ga.Combine(gb, And).Bounds().width > 0) << round;
        ASSERT_EQ(a.IntersectsRect(r), ga.Combine(gr, And).Bounds().width > 0) << round;
        // r is contained when nothing is left of it after taking a away. This works because
        // RandomRect never returns an empty rectangle, which ContainsRect refuses.
        ASSERT_EQ(a.ContainsRect(r), gr.Combine(ga, Minus).Bounds().width == 0) << round;
        for (int i = 0; i < 200; i++) {
            int x = int(random() % 100) - 40, y = int(random() % 100) - 40;
            ASSERT_EQ(a.ContainsPoint(x, y), ga.At(x, y) != 0) << x << "," << y;
        }
        // One region, one form: equal cells make equal sets, and one cell differs otherwise.
        Grid changed = ga;
        changed.At(0, 0) ^= 1;
        EXPECT_TRUE(a.NotEquals(changed.Rebuilt())) << round;
    }
}

// Keeps one set and one grid through 400 steps, so leftovers of earlier operations meet the later
// ones. Checking after each step names the step that broke the region.
TEST(RectSet, ChainedOperationsKeepTheirInvariants)
{
    std::mt19937 random(5);
    RectSet set;
    Grid expected;
    for (int step = 0; step < 400; step++) {
        Rect r = RandomRect(random, step % 4 == 0);
        Grid gr = Grid::Of(r);
        switch (random() % 4) {
        case 0:
            set.Add(r);
            expected = expected.Combine(gr, Or);
            break;
        case 1:
            set.Subtract(r);
            expected = expected.Combine(gr, Minus);
            break;
        case 2:
            set.Xor(r);
            expected = expected.Combine(gr, Xor);
            break;
        default: {
            // Intersect with a large rectangle now and then, so the set does not fill up.
            Rect big = r;
            // Grid::Of paints without a range check, so the enlarged rectangle must still lie in
            // the window from -64 to 127.
            big.Inflate(20, 20);
            set.Intersect(big);
            expected = expected.Combine(Grid::Of(big), And);
            break;
        }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectRegion(set, expected, "chain")) << "step " << step;
    }
}

TEST(RectSet, RegionExamples)
{
    RectSet holed;
    holed.Add(Rect{ 0, 0, 10, 10 });
    holed.Subtract(Rect{ 2, 2, 4, 4 });
    Array<Rect> pieces;
    holed.CopyRects(pieces);
    int64_t area = 0;
    for (const Rect& p : pieces)
        area += p.Area();
    // The square of 100 pixels loses 16. Its four pieces are one above the hole, two beside it and
    // one below.
    EXPECT_EQ(area, 84);
    EXPECT_EQ(pieces.Count(), 4);
    EXPECT_EQ(holed.liveCount, 4);
    EXPECT_TRUE(holed.bounds.Equals(Rect{ 0, 0, 10, 10 }));
    EXPECT_FALSE(holed.ContainsPoint(3, 3));
    EXPECT_TRUE(holed.ContainsPoint(1, 3));

    RectSet unchanged = holed;
    unchanged.Subtract(Rect{ 20, 20, 5, 5 });
    EXPECT_TRUE(unchanged.Equals(holed));
    unchanged.Subtract(Rect{ -1, -1, 12, 12 });
    EXPECT_EQ(unchanged.rects.Count(), 0);
    EXPECT_EQ(unchanged.bands.Count(), 0);
    EXPECT_TRUE(unchanged.bounds.Equals(Rect{ 0, 0, 0, 0 }));

    RectSet square;
    square.Add(Rect{ 0, 0, 10, 10 });
    RectSet shifted;
    shifted.Add(Rect{ 5, 5, 10, 10 });
    RectSet both = square;
    both.IntersectSet(shifted);
    ASSERT_EQ(both.liveCount, 1);
    EXPECT_TRUE((*both.Begin()).Equals(Rect{ 5, 5, 5, 5 }));
    RectSet far;
    far.Add(Rect{ 50, 50, 3, 3 });
    both = square;
    both.IntersectSet(far);
    EXPECT_EQ(both.rects.Count(), 0);
    both = square;
    both.Intersect(Rect{ 2, 2, 0, 5 });
    EXPECT_EQ(both.rects.Count(), 0);

    // The overlap from x = 5 to 9 cancels out, leaving 0 to 4 and 10 to 14 as two rectangles,
    // visited from left to right.
    RectSet x = square;
    x.Xor(Rect{ 5, 0, 10, 10 });
    ASSERT_EQ(x.liveCount, 2);
    RectSet::Iterator it = x.Begin();
    EXPECT_TRUE((*it).Equals(Rect{ 0, 0, 5, 10 }));
    it.Next();
    EXPECT_TRUE((*it).Equals(Rect{ 10, 0, 5, 10 }));
    it.Next();
    EXPECT_TRUE(it == x.End());

    RectSet left;
    left.Add(Rect{ 0, 0, 5, 10 });
    left.InvertWithin(Rect{ 0, 0, 10, 10 });
    ASSERT_EQ(left.liveCount, 1);
    EXPECT_TRUE((*left.Begin()).Equals(Rect{ 5, 0, 5, 10 }));

    // Rows 0 to 4 reach x = 19, rows 5 to 9 only x = 9. Containment has to look at more than one
    // band: {0, 0, 10, 10} spans both and fits, while {5, 2, 10, 6} fails in rows 5 to 7.
    RectSet steps;
    steps.Add(Rect{ 0, 0, 10, 10 });
    steps.Add(Rect{ 10, 0, 10, 5 });
    ASSERT_EQ(steps.liveCount, 2);
    EXPECT_TRUE(steps.ContainsRect(Rect{ 0, 0, 10, 10 }));
    EXPECT_FALSE(steps.ContainsRect(Rect{ 5, 2, 10, 6 }));
    EXPECT_TRUE(steps.ContainsRect(Rect{ 5, 0, 10, 5 }));
    EXPECT_FALSE(steps.ContainsRect(Rect{ 5, 0, 10, 10 }));
    EXPECT_FALSE(steps.ContainsRect(Rect{ 1, 1, 0, 0 }));

    RectSet dot;
    dot.Add(Rect{ 0, 0, 1, 1 });
    dot.Offset(3, 4);
    EXPECT_TRUE(dot.bounds.Equals(Rect{ 3, 4, 1, 1 }));
    // Offset has to move the band's y along with the bounds, or a lookup by point would search the
    // old rows.
    ASSERT_EQ(dot.bands.Count(), 1);
    EXPECT_EQ(dot.bands[0].y, 4);
    EXPECT_TRUE(dot.ContainsPoint(3, 4));
}

TEST(RectSet, EmptySetsAndSelfOperands)
{
    RectSet empty;
    RectSet square;
    square.Add(Rect{ 0, 0, 10, 10 });
    EXPECT_TRUE(empty.Equals(RectSet()));
    EXPECT_FALSE(empty.Equals(square));
    EXPECT_FALSE(square.Equals(empty));
    EXPECT_TRUE(empty.Begin() == empty.End());
    EXPECT_FALSE(empty.ContainsPoint(0, 0));
    EXPECT_FALSE(empty.IntersectsRect(Rect{ 0, 0, 5, 5 }));
    EXPECT_FALSE(empty.IntersectsSet(square));
    EXPECT_FALSE(square.IntersectsSet(empty));
    EXPECT_FALSE(square.IntersectsRect(Rect{ 0, 0, 0, 5 }));

    // Inverting an empty set within a region gives the whole region.
    RectSet inverted;
    inverted.InvertWithinSet(square);
    EXPECT_TRUE(inverted.Equals(square));
    RectSet apart;
    apart.Add(Rect{ 40, 40, 2, 2 });
    apart.InvertWithinSet(square);
    EXPECT_TRUE(apart.Equals(square));

    RectSet x = empty;
    x.XorSet(square);
    EXPECT_TRUE(x.Equals(square));
    x.XorSet(empty);
    EXPECT_TRUE(x.Equals(square));

    // From here the set is its own argument, so an operation that overwrites itself while still
    // reading its operand would show up. before is a separate copy to compare with and to restore
    // from.
    RectSet self = square;
    self.Subtract(Rect{ 2, 2, 3, 3 });
    const RectSet before = self;
    EXPECT_EQ(self.AddSet(self), before.rects.Count());
    EXPECT_TRUE(self.Equals(before));
    self.IntersectSet(self);
    EXPECT_TRUE(self.Equals(before));
    self.XorSet(self);
    EXPECT_EQ(self.rects.Count(), 0);
    self = before;
    self.InvertWithinSet(self);
    EXPECT_EQ(self.rects.Count(), 0);
    self = before;
    self.SubtractSet(self);
    EXPECT_EQ(self.rects.Count(), 0);
}

TEST(RectSet, ClearKeepsStorageResetFreesIt)
{
    std::mt19937 random(2);
    RectSet set = RandomSet(random, 30, false);
    ASSERT_GT(set.rects.Count(), 1);
    set.Clear();
    EXPECT_EQ(set.rects.Count(), 0);
    EXPECT_EQ(set.bands.Count(), 0);
    EXPECT_EQ(set.liveCount, 0);
    EXPECT_NE(set.rects.Capacity(), 0);
    EXPECT_TRUE(set.bounds.Equals(Rect{ 0, 0, 0, 0 }));
    // Slots count from 0 again.
    set.Add(Rect{ 1, 1, 2, 2 });
    EXPECT_EQ(set.bands[0].rects[0], 0);
    set.Reset();
    EXPECT_EQ(set.rects.Capacity(), 0);
    EXPECT_EQ(set.bands.Capacity(), 0);
    set.Add(Rect{ 1, 1, 2, 2 });
    EXPECT_EQ(set.liveCount, 1);
}

TEST(RectSet, CopyRectsAndRecomputeBounds)
{
    RectSet set;
    set.Add(Rect{ 0, 0, 4, 4 });
    set.Add(Rect{ 10, 0, 4, 4 });
    set.Add(Rect{ 0, 10, 4, 4 });
    Array<Rect> all;
    set.CopyRects(all);
    EXPECT_EQ(all.Count(), set.liveCount);

    // A subtraction leaves free slots behind; only live ones are copied.
    set.Subtract(Rect{ 10, 0, 4, 4 });
    ASSERT_LT(set.liveCount, set.rects.Count());
    // all still holds three rectangles from the first copy, so the matching count also shows that
    // CopyRects replaces the contents.
    set.CopyRects(all);
    ASSERT_EQ(all.Count(), set.liveCount);
    for (const Rect& r : all)
        EXPECT_FALSE(r.IsEmpty());

    set.bounds = Rect{ -100, -100, 1, 1 };
    set.RecomputeBounds();
    EXPECT_TRUE(set.bounds.Equals(Rect{ 0, 0, 4, 14 }));
}

TEST(RectSet, BitmapAlphaRegionAndFill)
{
    Image::Bitmap bitmap(4, 2);
    const uint32_t alphas[8] = { 0, 9, 9, 0, 0, 9, 9, 9 };
    for (int32_t i = 0; i < 8; i++)
        bitmap.Row(i / 4)[i % 4] = alphas[i] << 24;
    RectSet region;
    // This old rectangle, far outside the bitmap, shows that AlphaToRectSet replaces the region
    // instead of adding to it.
    region.Add(Rect{ 50, 50, 3, 3 });
    bitmap.AlphaToRectSet(region, 0);
    ASSERT_NO_FATAL_FAILURE(CheckRectSetInvariants(region));
    RectSet expected;
    expected.Add(Rect{ 1, 0, 2, 1 });
    expected.Add(Rect{ 1, 1, 3, 1 });
    EXPECT_TRUE(region.Equals(expected));

    // A pixel counts only when its alpha is greater than the threshold, so 9 against 9 gives an
    // empty region.
    bitmap.AlphaToRectSet(region, 9);
    EXPECT_EQ(region.Begin(), region.End());

    // Equal runs on neighbouring rows become one taller rectangle; filling
    // the region touches exactly its pixels.
    Image::Bitmap square(5, 5);
    square.Fill(Image::Color{ 0, 0, 0, 0 });
    square.FillRect(Rect{ 1, 1, 3, 3 }, Image::Color{ 1, 2, 3, 200 });
    square.AlphaToRectSet(region, 0);
    Array<Rect> rects;
    region.CopyRects(rects);
    ASSERT_EQ(rects.Count(), 1);
    EXPECT_TRUE(rects[0].Equals(Rect{ 1, 1, 3, 3 }));
    Image::Bitmap filled(5, 5);
    filled.Fill(Image::Color{ 0, 0, 0, 0 });
    filled.FillRectSet(region, Image::Color{ 1, 2, 3, 200 });
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 5; x++)
            EXPECT_EQ(filled.Row(y)[x], square.Row(y)[x]) << x << "," << y;
}
