// WeldInOrder welds only the points that have a point of other bits near,
// some of them bucket by bucket on the workers: every point must end as one
// PointGrid, offered the points in order, leaves it, bit for bit.
#include "engineexport/bsp/OrderedWeld.h"

#include "Core/Threads/JobSystem.h"
#include "Geom/PointGrid.h"
#include "editor/map/BspWorld.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using Geom::Vec3;

namespace {

const float kCell = BspWorld::kWeldCellSize;
const float kRadius = BspWorld::kWeldRadius;

// The index of the first point whose bits differ, or -1.
int32_t FirstDifference(const Array<Vec3>& a, const Array<Vec3>& b)
{
    for (int32_t i = 0; i < a.Count(); i++)
        if (std::memcmp(&a[i], &b[i], sizeof(Vec3)) != 0)
            return i;
    return a.Count() == b.Count() ? -1 : a.Count();
}

Array<Vec3> PlainWeld(Array<Vec3> points)
{
    Geom::PointGrid grid(kCell, kRadius);
    for (Vec3& p : points)
        grid.WeldOrInsert(p);
    return points;
}

// Whole-number corners, each offered several times, as most portal
// corners are: every point is alone.
Array<Vec3> Corners(std::mt19937& rng)
{
    std::uniform_int_distribution<int> coordinate(-300, 300);
    Array<Vec3> points;
    for (int i = 0; i < 20000; i++) {
        Vec3 p = { float(coordinate(rng)), float(coordinate(rng)), float(coordinate(rng)) };
        for (int k = 0; k < 1 + i % 4; k++)
            points.Add(p);
    }
    return points;
}

// Corners and copies of them moved by less than the radius or a little
// more, on any axis, in shuffled order: chains of near points whose welds
// depend on the order, some of them across the buckets' sides (half-way
// between whole numbers).
Array<Vec3> NearCopies(std::mt19937& rng)
{
    std::uniform_int_distribution<int> coordinate(-40, 40);
    std::uniform_real_distribution<float> shift(-1.6f * kRadius, 1.6f * kRadius);
    std::uniform_int_distribution<int> half(0, 3);
    Array<Vec3> points;
    for (int i = 0; i < 30000; i++) {
        Vec3 p = { float(coordinate(rng)), float(coordinate(rng)), float(coordinate(rng)) };
        if (half(rng) == 0)
            p.x += 0.5f;
        if (half(rng) == 0)
            p.y += 0.5f;
        points.Add(p);
        for (int k = 0; k < i % 3; k++)
            points.Add(Vec3{ p.x + shift(rng), p.y + shift(rng), p.z + shift(rng) });
    }
    std::shuffle(points.begin(), points.end(), rng);
    return points;
}

// Points packed so densely that most have several stored points within
// the radius: large groups of near points, within buckets and across them.
Array<Vec3> DenseCloud(std::mt19937& rng)
{
    std::uniform_real_distribution<float> coordinate(0.49f, 0.51f);
    Array<Vec3> points;
    for (int i = 0; i < 20000; i++)
        points.Add(Vec3{ coordinate(rng), coordinate(rng), 7.0f + coordinate(rng) });
    return points;
}

// Cases where only the grid's own rules decide: two stored points at the
// same distance from a new one (a tie the grid breaks by its visiting
// order), zeros of both signs, non-finite coordinates, and coordinates too
// large for the buckets' cells, next to near points elsewhere.
Array<Vec3> Edges(std::mt19937&)
{
    const float step = 1.0f / 4096.0f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Array<Vec3> points;
    for (float base : { 10.0f, 10.5f, -3.0f }) {
        points.Add(Vec3{ base - step, 2, 2 });
        points.Add(Vec3{ base + step, 2, 2 });
        points.Add(Vec3{ base, 2, 2 });
        points.Add(Vec3{ base, 2 + step, 2 - step });
        points.Add(Vec3{ base, 2 - step, 2 + step });
        points.Add(Vec3{ base, 2, 2 });
    }
    points.Add(Vec3{ 0.0f, 0.0f, 5 });
    points.Add(Vec3{ -0.0f, 0.0f, 5 });
    points.Add(Vec3{ 0.0f, -0.0f, 5 });
    points.Add(Vec3{ -0.0f, -0.0f, 5 });
    for (Vec3 odd : { Vec3{ inf, 0, 0 }, Vec3{ -inf, 1, 1 }, Vec3{ nan, 0, 0 }, Vec3{ 0, nan, 0 }, Vec3{ inf, 0, 0 } })
        points.Add(odd);
    for (float far : { 2147483648.0f, 2147483520.0f, 3.0e38f, -3.0e38f, 1.0e12f, 2147483648.0f })
        points.Add(Vec3{ far, 1, 1 });
    points.Add(Vec3{ 1, 1, 1 });
    points.Add(Vec3{ 1 + 0.5f * kRadius, 1, 1 });
    points.Add(Vec3{ 1 - 0.5f * kRadius, 1, 1 });
    return points;
}

} // namespace

TEST(OrderedWeld, EveryPointEndsAsOneGridWeldingThemInOrder)
{
    CoreStartup core;
    struct Case {
        const char* name;
        Array<Vec3> (*make)(std::mt19937&);
    };
    const Case cases[] = {
        { "repeated whole-number corners", Corners },
        { "near copies in shuffled order", NearCopies },
        { "dense cloud", DenseCloud },
        { "ties, signed zeros, non-finite and far points", Edges },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        Array<Vec3> input = c.make(rng);
        const Array<Vec3> expected = PlainWeld(input);
        for (int workers : { 1, 4 }) {
            SCOPED_TRACE(workers);
            GetJobSystem()->Start(workers);
            Array<Vec3> points = input;
            WeldInOrder(points, kCell, kRadius);
            EXPECT_EQ(FirstDifference(points, expected), -1);
        }
    }
    GetJobSystem()->Start(0);
}

// The few-point weld gives what a grid gives, also where two stored points
// tie for the nearest and where coordinates are not finite.
TEST(OrderedWeld, ListWeldMatchesTheGrid)
{
    std::mt19937 rng(9);
    for (auto make : { NearCopies, DenseCloud, Edges }) {
        Array<Vec3> input = make(rng);
        input.Resize(std::min<int32_t>(input.Count(), 3000));
        const Array<Vec3> expected = PlainWeld(input);
        Array<Vec3> stored;
        Array<ListWeld::XKey> byX;
        ListWeld weld(stored, byX, kCell, kRadius);
        Array<Vec3> points = input;
        for (Vec3& p : points)
            weld.WeldOrInsert(p);
        EXPECT_EQ(FirstDifference(points, expected), -1);
    }
}
