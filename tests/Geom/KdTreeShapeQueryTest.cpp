// The kd-tree's box and shape queries against brute force over the same
// element tests: every element of a scene of random boxes is tested directly,
// and the tree must give the same answer through its descent.
#include "Geom/KdTree.h"
#include "tests/Geom/KdTreeSplitCorners.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Geom;

namespace {

using Tree = KdTree3<int32_t>;

Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

Box3 Placed(const Box3& box, const Vec3& p)
{
    return MakeBox(box.minv + p, box.maxv + p);
}

bool Touch(const Box3& a, const Box3& b)
{
    for (int k = 0; k < 3; k++)
        if (a.minv[k] > b.maxv[k] || b.minv[k] > a.maxv[k])
            return false;
    return true;
}

// The time the box (offsets) moving from origin along direction first
// touches the element box, by the slab test of the grown element box;
// 1e37 on a miss, 0 when it starts touching.
float SweepTime(const Box3& element, const Box3& box, const Vec3& origin, const Vec3& direction)
{
    float enter = 0.0f;
    float leave = kHuge;
    for (int k = 0; k < 3; k++) {
        float lo = element.minv[k] - box.maxv[k];
        float hi = element.maxv[k] - box.minv[k];
        if (direction[k] == 0.0f) {
            if (origin[k] < lo || origin[k] > hi)
                return kHuge;
            continue;
        }
        float a = (lo - origin[k]) / direction[k];
        float b = (hi - origin[k]) / direction[k];
        if (a > b)
            std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
    }
    return enter <= leave ? enter : kHuge;
}

// Boxes as elements. The element tests count their calls per element so
// that the tests can see how often the tree called them.
struct BoxScene {
    std::vector<Box3> boxes;
    std::vector<int32_t> calls;
    Tree tree{ 0.0f };

    void Build(bool keepBoxes, int32_t leafSize = 2)
    {
        calls.assign(boxes.size(), 0);
        for (int32_t i = 0; i < int32_t(boxes.size()); i++) {
            tree.elements.Add(i);
            tree.elementBoxes.Add(boxes[size_t(i)]);
        }
        BoxScene* self = this;
        tree.boxOverlap = Tree::BoxOverlap::FromLambda(
            [self](int64_t, const int32_t* e, const Box3& box, const Tree::ShapeQuery& q) {
                self->calls[size_t(*e)]++;
                return Touch(self->boxes[size_t(*e)], Placed(box, q.origin));
            });
        tree.shapeOverlap = Tree::ShapeOverlap::FromLambda(
            [self](int64_t, const int32_t* e, const OrientedBox& shape, const Tree::ShapeQuery& q) {
                self->calls[size_t(*e)]++;
                EXPECT_EQ(q.shape, &shape);
                return Touch(self->boxes[size_t(*e)], Placed(shape.Bounds(), q.origin));
            });
        tree.boxSweep = Tree::BoxSweep::FromLambda(
            [self](int64_t, const int32_t* e, const Box3& box, const Tree::ShapeQuery& q, float, Vec3* normal) {
                self->calls[size_t(*e)]++;
                *normal = Vec3{ float(*e), 0, 0 };
                return SweepTime(self->boxes[size_t(*e)], box, q.origin, q.direction);
            });
        tree.shapeSweep = Tree::ShapeSweep::FromLambda([self](int64_t, const int32_t* e, const OrientedBox& shape,
                                                              const Tree::ShapeQuery& q, float, Vec3* normal) {
            self->calls[size_t(*e)]++;
            *normal = Vec3{ float(*e), 0, 0 };
            return SweepTime(self->boxes[size_t(*e)], shape.Bounds(), q.origin, q.direction);
        });
        tree.Build(leafSize, keepBoxes);
    }

    bool BruteOverlap(const Box3& box, const Vec3& p) const
    {
        for (const Box3& b : boxes)
            if (Touch(b, Placed(box, p)))
                return true;
        return false;
    }

    float BruteSweep(const Box3& box, const Ray3& ray, float maxT, int32_t* element) const
    {
        float best = kHuge;
        *element = -1;
        for (int32_t i = 0; i < int32_t(boxes.size()); i++) {
            float t = SweepTime(boxes[size_t(i)], box, ray.c, ray.d);
            if (t < best) {
                best = t;
                *element = i;
            }
        }
        return best > maxT ? kHuge : best;
    }
};

void RandomScene(BoxScene& scene, uint32_t seed, int32_t count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-50, 50);
    std::uniform_real_distribution<float> size(0.2f, 6);
    for (int32_t i = 0; i < count; i++) {
        Vec3 p = { pos(rng), pos(rng), pos(rng) };
        // Some long thin boxes straddle many cells.
        float stretch = i % 17 == 0 ? 12.0f : 1.0f;
        scene.boxes.push_back(MakeBox(p, p + Vec3{ size(rng) * stretch, size(rng), size(rng) }));
    }
}

// Query boxes that are not centred on their position: the descent must
// place the box, not assume it is symmetric.
Box3 RandomQueryBox(std::mt19937& rng)
{
    std::uniform_real_distribution<float> lo(-4, 1);
    std::uniform_real_distribution<float> extent(0.1f, 5);
    Vec3 minv = { lo(rng), lo(rng), lo(rng) };
    return MakeBox(minv, minv + Vec3{ extent(rng), extent(rng), extent(rng) });
}

Vec3 RandomDirection(std::mt19937& rng, int32_t i)
{
    std::uniform_real_distribution<float> d(-1, 1);
    // Every fourth direction lies along an axis or in an axis plane, so the
    // descent meets directions parallel to its split planes.
    switch (i % 8) {
    case 0: return { 0, 0, d(rng) > 0 ? 1.0f : -1.0f };
    case 1: return { d(rng), 0, 0 };
    case 2: return { d(rng), d(rng), 0 };
    case 3: return { 0, d(rng), 1e-38f };
    default: return { d(rng), d(rng), d(rng) };
    }
}

} // namespace

TEST(KdTree3Queries, OverlapsMatchBruteForce)
{
    for (bool keepBoxes : { true, false }) {
        BoxScene scene;
    RandomScene(scene, 7, 1200);
        scene.Build(keepBoxes);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-60, 60);
        int32_t hits = 0;
        for (int32_t i = 0; i < 3000; i++) {
            Box3 box = RandomQueryBox(rng);
            Vec3 p = { pos(rng), pos(rng), pos(rng) };
            bool want = scene.BruteOverlap(box, p);
            hits += want;
            ASSERT_EQ(scene.tree.OverlapsBox(0, 5, box, p), want) << "query " << i << " keep " << keepBoxes;

            OrientedBox shape;
            shape.centre = box.Centre();
            shape.extents = box.Size() * 0.5f;
            shape.axes = Mat3::Identity;
            ASSERT_EQ(scene.tree.OverlapsShape(0, 5, shape, p), scene.BruteOverlap(shape.Bounds(), p))
                << "shape query " << i;
        }
        EXPECT_GT(hits, 300);  // both answers are exercised
        EXPECT_LT(hits, 2700);
    }
}

TEST(KdTree3Queries, SweepsMatchBruteForce)
{
    BoxScene scene;
    RandomScene(scene, 3, 400);
    scene.Build(true);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-60, 60);
    std::uniform_real_distribution<float> length(1, 120);
    int32_t hits = 0;
    for (int32_t i = 0; i < 4000; i++) {
        Box3 box = RandomQueryBox(rng);
        Ray3 ray = { { pos(rng), pos(rng), pos(rng) }, RandomDirection(rng, i) };
        if (ray.d.LengthSquared() == 0.0f)
            continue;
        float maxT = length(rng);
        int32_t want = -1;
        float wantT = scene.BruteSweep(box, ray, maxT, &want);
        const int32_t* element = nullptr;
        Vec3 normal = {};
        float t = scene.tree.SweepBox(0, 0, box, ray, maxT, &element, &normal);
        ASSERT_EQ(t, wantT) << "sweep " << i;
        if (wantT == kHuge)
            continue;
        hits++;
        ASSERT_NE(element, nullptr);
        // Ties in t may name either element; the contact must be that one's.
        EXPECT_EQ(SweepTime(scene.boxes[size_t(*element)], box, ray.c, ray.d), wantT);
        EXPECT_EQ(normal.x, float(*element));  // the winning test's normal

        OrientedBox shape;
        shape.centre = box.Centre();
        shape.extents = box.Size() * 0.5f;
        shape.axes = Mat3::Identity;
        EXPECT_EQ(scene.tree.SweepShape(0, 0, shape, ray, maxT, nullptr, nullptr),
                  scene.BruteSweep(shape.Bounds(), ray, maxT, &want))
            << "shape sweep " << i;
    }
    EXPECT_GT(hits, 500);
}

// A box whose path enters a child cell where it also reaches the child's
// own split bound: rounding puts the start of the child's interval on either
// side of that bound, and the descent must still sweep every cell the box
// then moves through.
TEST(KdTree3Queries, SweepsThroughSplitCornersMatchBruteForce)
{
    BoxScene scene;
    RandomScene(scene, 7, 600);
    scene.Build(false);
    const Tree& tree = scene.tree;
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> pos(-50, 50), back(1, 60), length(1, 80);
    int32_t checked = 0, hits = 0;
    ForEachCrossingSplit(tree, [&](const KdTreeNode& node, const KdTreeNode& child, bool up) {
        int32_t a0 = node.axis, a1 = child.axis;
        for (int32_t r = 0; r < 8; r++) {
            Box3 box = RandomQueryBox(rng);
            // The path enters the child where the parent's far bound is
            // crossed, and crosses the child's near bound there too.
            bool childUp = r % 2 == 0;
            Vec3 corner = { pos(rng), pos(rng), pos(rng) };
            corner[a0] = node.split - (up ? box.maxv[a0] : box.minv[a0]);
            corner[a1] = child.split - (childUp ? box.minv[a1] : box.maxv[a1]);
            Vec3 start = corner + Vec3{ pos(rng), pos(rng), pos(rng) } * 0.5f;
            start[a0] = corner[a0] + (up ? -back(rng) : back(rng));
            start[a1] = corner[a1] + (childUp ? -back(rng) : back(rng));
            Ray3 ray = { start, corner - start };
            float maxT = 1.0f + length(rng) / ray.d.Length();
            int32_t want = -1;
            float wantT = scene.BruteSweep(box, ray, maxT, &want);
            EXPECT_EQ(scene.tree.SweepBox(0, 0, box, ray, maxT, nullptr, nullptr), wantT) << "sweep " << checked;
            checked++;
            hits += wantT != kHuge;
        }
    });
    EXPECT_GT(checked, 1000);
    EXPECT_GT(hits, checked / 4);
}

TEST(KdTree3Queries, EmptyTreesAndZeroDirections)
{
    BoxScene unbuilt;
    unbuilt.boxes.push_back(MakeBox({ 0, 0, 0 }, { 1, 1, 1 }));
    Box3 unit = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    EXPECT_FALSE(unbuilt.tree.OverlapsBox(0, 0, unit, { 0, 0, 0 }));
    EXPECT_EQ(unbuilt.tree.SweepBox(0, 0, unit, { { 0, 0, 0 }, { 1, 0, 0 } }, 10, nullptr, nullptr), kHuge);

    BoxScene built;
    RandomScene(built, 1, 50);
    built.Build(true);
    const int32_t* element = nullptr;
    EXPECT_EQ(built.tree.SweepBox(0, 0, unit, { built.boxes[0].Centre(), { 0, 0, 0 } }, 10, &element, nullptr),
              kHuge);
    EXPECT_EQ(element, nullptr);
    for (int32_t c : built.calls)
        EXPECT_EQ(c, 0);  // the zero direction visits nothing
}

TEST(KdTree3Queries, ElementInManyLeavesIsTestedOncePerQuery)
{
    // A long bar across a grid of small boxes lands in many leaves.
    BoxScene scene;
    for (int32_t x = 0; x < 20; x++)
        for (int32_t y = 0; y < 4; y++)
            scene.boxes.push_back(MakeBox({ float(x) * 5, float(y) * 5, 0 }, { float(x) * 5 + 1, float(y) * 5 + 1, 1 }));
    scene.boxes.push_back(MakeBox({ -1, 2, 3 }, { 101, 3, 4 }));
    int32_t bar = int32_t(scene.boxes.size()) - 1;
    scene.Build(true, 1);
    ASSERT_GT(scene.tree.leafs.count, 10);

    Box3 thin = MakeBox({ 0, 0, 0 }, { 0.1f, 0.1f, 0.1f });
    // A sweep along the bar without touching anything else before its end.
    float t = scene.tree.SweepBox(0, 0, thin, { { -5, 2.5f, 6 }, { 1, 0, 0 } }, 200, nullptr, nullptr);
    EXPECT_EQ(t, kHuge);
    t = scene.tree.SweepBox(0, 0, thin, { { -5, 2.5f, 3.5f }, { 1, 0, 0 } }, 200, nullptr, nullptr);
    EXPECT_FLOAT_EQ(t, 4.0f - 0.1f);
    EXPECT_EQ(scene.calls[size_t(bar)], 1);

    // An overlap along the bar's whole length whose test never answers
    // true, so that every leaf of the bar is reached.
    int32_t barTests = 0;
    scene.tree.boxOverlap = Tree::BoxOverlap::FromLambda(
        [&barTests, bar](int64_t, const int32_t* e, const Box3&, const Tree::ShapeQuery&) {
            barTests += *e == bar;
            return false;
        });
    EXPECT_FALSE(scene.tree.OverlapsBox(0, 0, MakeBox({ 0, 0, 0 }, { 100, 0.5f, 0.5f }), { 0, 2.5f, 3.5f }));
    EXPECT_EQ(barTests, 1);
}

TEST(KdTree3Queries, StampWrapRestartsCounting)
{
    BoxScene scene;
    RandomScene(scene, 9, 200);
    scene.Build(true);
    KdTreeQueryContext& context = scene.tree.queryContexts[0];
    // Leave stale marks equal to the stamp the wrap would otherwise reuse.
    for (uint32_t& s : context.stamps)
        s = 1;
    context.stamp = 0xFFFFFFFFu;
    Box3 box = MakeBox({ -100, -100, -100 }, { 100, 100, 100 });
    EXPECT_TRUE(scene.tree.OverlapsBox(0, 0, box, { 0, 0, 0 }));
    EXPECT_EQ(context.stamp, 1u);

    context.stamp = 0xFFFFFFFFu;
    for (uint32_t& s : context.stamps)
        s = 1;
    Ray3 ray = { scene.boxes[3].Centre() - Vec3{ 30, 0, 0 }, { 1, 0, 0 } };
    int32_t want = -1;
    Box3 small = MakeBox({ -0.5f, -0.5f, -0.5f }, { 0.5f, 0.5f, 0.5f });
    float wantT = scene.BruteSweep(small, ray, 100, &want);
    ASSERT_NE(wantT, kHuge);
    EXPECT_EQ(scene.tree.SweepBox(0, 0, small, ray, 100, nullptr, nullptr), wantT);
    EXPECT_EQ(context.stamp, 1u);
}

TEST(KdTree3Queries, ValueWordReachesTheTests)
{
    BoxScene scene;
    RandomScene(scene, 2, 20);
    scene.Build(true);
    int64_t seen = 0;
    scene.tree.boxOverlap =
        Tree::BoxOverlap::FromLambda([&seen](int64_t value, const int32_t*, const Box3&, const Tree::ShapeQuery& q) {
            seen = value;
            EXPECT_EQ(q.userValue, value);
            return true;
        });
    EXPECT_TRUE(scene.tree.OverlapsBox(0, 0x8000005, MakeBox({ -99, -99, -99 }, { 99, 99, 99 }), { 0, 0, 0 }));
    EXPECT_EQ(seen, 0x8000005);
}
