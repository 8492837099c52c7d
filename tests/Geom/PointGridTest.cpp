#include "Geom/PointGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

using namespace Geom;

TEST(PointGrid, WeldRules)
{
    const float radius = 0.25f;
    PointGrid grid(1.0f, radius);
    Vec3 first = { 0.5f, 0.5f, 0.5f };
    EXPECT_TRUE(grid.WeldOrInsert(first));
    EXPECT_EQ(first, (Vec3{ 0.5f, 0.5f, 0.5f }));

    // Exactly at the radius: welded, coordinates replaced.
    Vec3 atRadius = { 0.75f, 0.5f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(atRadius));
    EXPECT_EQ(atRadius, first);

    // Just outside, in the same cell: stored beside the first.
    Vec3 outside = { 0.5f, std::nextafter(0.75f, 1.0f), 0.5f };
    Vec3 kept = outside;
    EXPECT_TRUE(grid.WeldOrInsert(kept));
    EXPECT_EQ(kept, outside);
    EXPECT_EQ(grid.Count(), 2);

    // Of two stored points within the radius, the nearer wins.
    Vec3 between = { 0.5f, 0.5f + 0.2f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(between));
    EXPECT_EQ(between, outside);
    Vec3 nearFirst = { 0.5f, 0.55f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(nearFirst));
    EXPECT_EQ(nearFirst, first);

    // Across a cell boundary through a neighbour cell.
    Vec3 neighbour = { 1.1f, 0.5f, 0.5f };
    Vec3 left = { 0.95f, 0.5f, 0.5f };
    EXPECT_TRUE(grid.WeldOrInsert(neighbour));
    EXPECT_FALSE(grid.WeldOrInsert(left));
    EXPECT_EQ(left, neighbour);
    EXPECT_EQ(grid.Count(), 3);
}

TEST(PointGrid, SignedZerosAndFarCoordinates)
{
    PointGrid grid(1.0f, 0.001f);
    Vec3 zero = { 0.0f, 0.0f, 0.0f };
    Vec3 negativeZero = { -0.0f, -0.0f, -0.0f };
    EXPECT_TRUE(grid.WeldOrInsert(zero));
    EXPECT_FALSE(grid.WeldOrInsert(negativeZero));

    // Beyond the grid's 2^20 cells the outermost cells hold the points; they
    // still weld with each other by distance.
    Vec3 far = { 1e30f, -1e30f, 5e12f };
    Vec3 farCopy = far;
    EXPECT_TRUE(grid.WeldOrInsert(far));
    EXPECT_FALSE(grid.WeldOrInsert(farCopy));
    Vec3 otherFar = { 2e30f, -1e30f, 5e12f };
    EXPECT_TRUE(grid.WeldOrInsert(otherFar));
    Vec3 infinite = { INFINITY, 0, -INFINITY };
    EXPECT_TRUE(grid.WeldOrInsert(infinite));
    // An infinite point is at no finite distance from its equal either.
    Vec3 infiniteAgain = infinite;
    EXPECT_TRUE(grid.WeldOrInsert(infiniteAgain));

    // NaN coordinates fall into a cell without faults and weld with nothing.
    Vec3 nan = { NAN, 0, 0 };
    EXPECT_TRUE(grid.WeldOrInsert(nan));
    Vec3 nanAgain = { NAN, NAN, NAN };
    EXPECT_TRUE(grid.WeldOrInsert(nanAgain));
    Vec3 nearZero = { 0.0005f, 0, 0 };
    EXPECT_FALSE(grid.WeldOrInsert(nearZero));
    EXPECT_EQ(nearZero, zero);
}

// Against a brute-force search over every stored point. Radius below the
// cell size, so every point within the radius lies in a neighbour cell.
TEST(PointGrid, MatchesBruteForce)
{
    // snap > 0 puts the random points on a lattice of that step: on cell
    // sides, as the corners of maps on an integer grid lie.
    struct Setup { float cellSize; float radius; float spread; float snap; };
    const Setup setups[] = { { 1.0f, 0.00043402778f, 0.01f, 0 },
                             { 0.01f, 0.001f, 0.05f, 0 },
                             { 1.0f, 0.3f, 5.0f, 0 },
                             { 1.0f, 0.00043402778f, 6.0f, 1.0f } };
    std::mt19937 random(51);
    for (const Setup& setup : setups) {
        PointGrid grid(setup.cellSize, setup.radius);
        std::vector<Vec3> stored;
        std::uniform_real_distribution<float> coordinate(-setup.spread, setup.spread);
        std::uniform_real_distribution<float> jitter(-setup.radius, setup.radius);
        int welded = 0;
        for (int i = 0; i < 4000; i++) {
            Vec3 p;
            if (i % 4 == 2 && !stored.empty()) {
                // A stored point offered again exactly, as shared corners are.
                p = stored[random() % stored.size()];
            } else if (i % 2 == 1 && !stored.empty()) {
                // Near a stored point, so welds happen often.
                Vec3 base = stored[random() % stored.size()];
                p = base + Vec3{ jitter(random), jitter(random), jitter(random) };
            } else {
                p = { coordinate(random), coordinate(random), coordinate(random) };
                if (setup.snap > 0)
                    p = { std::round(p.x / setup.snap) * setup.snap, std::round(p.y / setup.snap) * setup.snap,
                          std::round(p.z / setup.snap) * setup.snap };
            }
            float radiusSquared = setup.radius * setup.radius;
            float best = 1e37f, second = 1e37f;
            int bestIndex = -1;
            for (size_t k = 0; k < stored.size(); k++) {
                float dx = stored[k].x - p.x, dy = stored[k].y - p.y, dz = stored[k].z - p.z;
                float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > radiusSquared)
                    continue;
                if (d2 < best) {
                    second = best;
                    best = d2;
                    bestIndex = int(k);
                } else if (d2 < second) {
                    second = d2;
                }
            }
            // Equal distances are a tie the grid breaks by visiting order.
            if (bestIndex >= 0 && second == best)
                continue;
            Vec3 offered = p;
            bool inserted = grid.WeldOrInsert(offered);
            ASSERT_EQ(inserted, bestIndex < 0) << i;
            if (inserted) {
                EXPECT_EQ(offered, p);
                stored.push_back(p);
            } else {
                EXPECT_EQ(offered, stored[bestIndex]);
                welded++;
            }
        }
        EXPECT_EQ(grid.Count(), int32_t(stored.size()));
        EXPECT_GT(welded, 500);
    }
}

// FindNearest answers without storing anything, and Clear leaves an empty
// grid that stores the same points afresh.
TEST(PointGrid, FindNearestAndClear)
{
    PointGrid grid(1.0f, 1.0f / 2304.0f);
    Vec3 a(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(grid.FindNearest(a), nullptr);
    EXPECT_TRUE(grid.WeldOrInsert(a));
    const Vec3* found = grid.FindNearest(Vec3(0.5f, 0.5f, 0.5002f));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, a);
    EXPECT_EQ(grid.FindNearest(Vec3(0.5f, 0.5f, 0.501f)), nullptr);
    EXPECT_EQ(grid.Count(), 1);

    grid.Clear();
    EXPECT_EQ(grid.Count(), 0);
    EXPECT_EQ(grid.FindNearest(a), nullptr);
    Vec3 b(0.5f, 0.5f, 0.5002f);
    EXPECT_TRUE(grid.WeldOrInsert(b));
    Vec3 c = a;
    EXPECT_FALSE(grid.WeldOrInsert(c));
    EXPECT_EQ(c, Vec3(0.5f, 0.5f, 0.5002f));
}

namespace {

// The weld rule written plainly: each stored point under its weld cell, and
// a search of the 27 neighbour cells in table order (x fastest, from
// (-1, -1, -1)), each clamped into the grid, the points of a cell newest
// first, a point taken only when strictly nearer than the one before.
class PlainWeld {
public:
    PlainWeld(float cellSize, float radius) : inverse(1.0f / cellSize), radiusSquared(radius * radius) {}

    const Vec3* FindNearest(const Vec3& p) const
    {
        int64_t c[3] = { Cell(p.x), Cell(p.y), Cell(p.z) };
        const Vec3* nearest = nullptr;
        float best = 1e37f;
        for (int k = 0; k < 27; k++) {
            int64_t n[3] = { c[0] + k % 3 - 1, c[1] + k / 3 % 3 - 1, c[2] + k / 9 - 1 };
            for (int64_t& v : n)
                v = v < 0 ? 0 : v > kRange - 1 ? kRange - 1 : v;
            auto cell = cells.find({ n[0], n[1], n[2] });
            if (cell == cells.end())
                continue;
            for (size_t k = cell->second.size(); k-- > 0;) {
                const Vec3& s = points[cell->second[k]];
                float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
                float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 <= radiusSquared && d2 < best) {
                    best = d2;
                    nearest = &s;
                }
            }
        }
        return nearest;
    }

    int32_t Count() const { return int32_t(points.size()); }

    bool WeldOrInsert(Vec3& p)
    {
        if (const Vec3* s = FindNearest(p)) {
            p = *s;
            return false;
        }
        cells[{ Cell(p.x), Cell(p.y), Cell(p.z) }].push_back(points.size());
        points.push_back(p);
        return true;
    }

private:
    static constexpr int64_t kRange = 2097151, kHalf = 1048575;

    int64_t Cell(float coordinate) const
    {
        float c = std::floor(coordinate * inverse);
        c = c < -float(kHalf) ? -float(kHalf) : c > float(kHalf) ? float(kHalf) : c;
        int64_t cell = (c != c ? 0 : int64_t(c)) + kHalf;
        return cell < 0 ? 0 : cell > kRange - 1 ? kRange - 1 : cell;
    }

    float inverse, radiusSquared;
    std::deque<Vec3> points;
    // The stored points of each cell, oldest first.
    std::map<std::array<int64_t, 3>, std::vector<size_t>> cells;
};

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Smooth unit vectors as the tangent frames of a curved mesh give them: the
// bitangents of a height field with hills, sampled finer than the weld
// radius in places, each offered by several corners.
std::vector<Vec3> CurvedFrames(std::mt19937& random)
{
    std::vector<Vec3> out;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 6000; i++) {
        float x = 3.0f * unit(random), y = 3.0f * unit(random);
        float dx = 1.6f * std::cos(x) * std::sin(y), dy = 1.6f * std::sin(x) * std::cos(y);
        Vec3 n = Vec3{ -dx, -dy, 1.0f }.Normalized();
        Vec3 t = Vec3{ 1.0f, 0.0f, dx }.Normalized();
        Vec3 b = Cross(n, t);
        for (int repeat = 0; repeat < 1 + i % 3; repeat++)
            out.push_back(b);
    }
    return out;
}

// Points a lattice step apart (and on the cell sides) where many stored
// points lie at exactly the same distance from a query: the ties.
std::vector<Vec3> LatticeTies(std::mt19937& random, float step, int extent)
{
    std::vector<Vec3> out;
    std::uniform_int_distribution<int> at(-extent, extent);
    for (int i = 0; i < 6000; i++)
        out.push_back(Vec3{ float(at(random)), float(at(random)), float(at(random)) } * step);
    return out;
}

// Inputs that make the weld rule's cases: dense surfaces of frames, lines,
// clusters, repeats, ties on lattices and the far and non-finite values.
struct PlainRuleCase {
    const char* name;
    float cellSize, radius;
    std::vector<Vec3> points;
};

std::vector<PlainRuleCase> PlainRuleCases()
{
    std::mt19937 random(1701);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);

    std::vector<Vec3> flat;
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 70; x++)
            flat.push_back({ x * 0.0003f, y * 0.0003f, 2.0f });
    std::vector<Vec3> sameTangent(3000, Vec3{ 1.0f, 0.0f, 0.0f });
    std::vector<Vec3> clustered;
    for (int c = 0; c < 40; c++) {
        Vec3 centre = { 5 * unit(random), 5 * unit(random), 5 * unit(random) };
        for (int i = 0; i < 150; i++)
            clustered.push_back(centre + Vec3{ unit(random), unit(random), unit(random) } * 0.002f);
    }
    std::vector<Vec3> allEqual(2000, Vec3{ 0.37f, -1.0f, 1e-3f });
    std::vector<Vec3> onLines;
    for (int i = 0; i < 3000; i++) {
        float t = float(i % 1000) * 0.0001f;
        onLines.push_back(i < 1000 ? Vec3{ t, 0.5f, 0.5f } : i < 2000 ? Vec3{ t, t, t } : Vec3{ -t, 2 * t, 0.01f });
    }
    std::vector<Vec3> extremes = { { 0, 0, 0 },       { -0.0f, 0, -0.0f }, { 1e30f, -1e30f, 5e12f }, { 2e30f, -1e30f, 5e12f },
                                   { INFINITY, 0, 0 }, { INFINITY, 0, 0 },  { NAN, 0, 0 },            { 0.0005f, 0, 0 },
                                   { -1e-30f, 0, 0 },  { 1e-30f, 0, 0 },    { -INFINITY, 1, 1 },      { 1e-40f, -1e-40f, 0 } };
    std::vector<Vec3> curved = CurvedFrames(random);
    std::vector<Vec3> lattice = LatticeTies(random, 0.125f, 12);
    std::vector<Vec3> fineLattice = LatticeTies(random, 0.0005f, 10);

    const float mapRadius = 1.0f / 2304.0f;
    return {
        { "curved frames", 0.01f, 0.001f, curved },
        { "curved frames, map grid", 1.0f, mapRadius, curved },
        { "flat", 1.0f, mapRadius, flat },
        { "flat, frame grid", 0.01f, 0.001f, flat },
        { "one tangent", 0.01f, 0.001f, sameTangent },
        { "clustered", 1.0f, mapRadius, clustered },
        { "clustered, frame grid", 0.01f, 0.001f, clustered },
        { "all equal", 0.01f, 0.001f, allEqual },
        { "on lines", 0.01f, 0.001f, onLines },
        { "on lines, map grid", 1.0f, mapRadius, onLines },
        { "extremes", 1.0f, mapRadius, extremes },
        { "extremes, radius 0", 0.01f, 0.0f, extremes },
        { "extremes, infinite radius", 1.0f, INFINITY, extremes },
        { "ties on a lattice", 1.0f, 0.25f, lattice },
        { "ties, radius equal to the cell", 0.125f, 0.125f, lattice },
        { "ties, radius beyond the cell", 0.125f, 0.3f, lattice },
        { "ties on a fine lattice", 0.01f, 0.001f, fineLattice },
        { "ties on a fine lattice, radius 0", 0.01f, 0.0f, fineLattice },
    };
}

} // namespace

// Every point of each input, offered in order, gets the same answer (inserted
// or welded, and to the same bits) as from the plain rule, whatever index the
// grid searches through.
TEST(PointGrid, SameAsThePlainRule)
{
    for (const PlainRuleCase& c : PlainRuleCases()) {
        PointGrid grid(c.cellSize, c.radius);
        PlainWeld plain(c.cellSize, c.radius);
        int welded = 0;
        for (size_t i = 0; i < c.points.size(); i++) {
            const Vec3 offered = c.points[i];
            const Vec3* expectedNearest = plain.FindNearest(offered);
            const Vec3* nearest = grid.FindNearest(offered);
            ASSERT_EQ(nearest != nullptr, expectedNearest != nullptr) << c.name << ", point " << i;
            if (nearest) {
                ASSERT_TRUE(SameBits(*nearest, *expectedNearest)) << c.name << ", point " << i;
            }
            Vec3 ours = offered, theirs = offered;
            bool inserted = grid.WeldOrInsert(ours);
            ASSERT_EQ(inserted, plain.WeldOrInsert(theirs)) << c.name << ", point " << i;
            ASSERT_TRUE(SameBits(ours, theirs)) << c.name << ", point " << i;
            welded += inserted ? 0 : 1;
        }
        EXPECT_GT(welded, 0) << c.name;
    }
}

// Each point offered again later, up to five times, with the memo of its
// earlier welds: every answer is the plain rule's, also where a point
// stored in between is nearer than the earlier answer, so that the answer
// of the same point changes.
TEST(PointGrid, WeldMemoSameAsThePlainRule)
{
    std::mt19937 random(77);
    int changedAnswers = 0;
    for (const PlainRuleCase& c : PlainRuleCases()) {
        // The offers in order: each point's first offer at its own place,
        // its repeats at random places after it.
        std::vector<std::pair<double, int>> offers;
        std::uniform_real_distribution<double> later(0.5, 3000.0);
        for (size_t i = 0; i < c.points.size(); i++) {
            offers.push_back({ double(i), int(i) });
            for (int repeat = int(random() % 6); repeat > 0; repeat--)
                offers.push_back({ double(i) + later(random), int(i) });
        }
        using Offer = std::pair<double, int>;
        std::stable_sort(offers.begin(), offers.end(), [](const Offer& a, const Offer& b) { return a.first < b.first; });

        PointGrid grid(c.cellSize, c.radius);
        PlainWeld plain(c.cellSize, c.radius);
        std::vector<PointGrid::WeldMemo> memos(c.points.size());
        std::vector<Vec3> lastAnswer(c.points.size());
        std::vector<bool> offered(c.points.size(), false);
        for (size_t k = 0; k < offers.size(); k++) {
            int i = offers[k].second;
            Vec3 ours = c.points[i], theirs = c.points[i];
            bool inserted = grid.WeldOrInsert(ours, memos[i]);
            ASSERT_EQ(inserted, plain.WeldOrInsert(theirs)) << c.name << ", offer " << k;
            ASSERT_TRUE(SameBits(ours, theirs)) << c.name << ", offer " << k;
            if (offered[i] && !SameBits(theirs, lastAnswer[i]))
                changedAnswers++;
            offered[i] = true;
            lastAnswer[i] = theirs;
        }
        EXPECT_EQ(grid.Count(), plain.Count()) << c.name;
    }
    EXPECT_GT(changedAnswers, 0);
}
