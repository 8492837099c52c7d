#include "Geom/KdTree.h"
#include "tests/Geom/KdTreeSplitCorners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Geom;

using Tree = KdTree3<int32_t>;

static Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

// Moller-Trumbore without edge tolerance; a hit behind the origin (or a NaN)
// is a miss.
static float HitTriangle(const Vec3* v, const Vec3& origin, const Vec3& direction)
{
    Vec3 e1 = v[1] - v[0];
    Vec3 e2 = v[2] - v[0];
    Vec3 h = Cross(direction, e2);
    float det = Dot(e1, h);
    if (det == 0)
        return kHuge;
    Vec3 w = origin - v[0];
    float u = Dot(w, h) / det;
    Vec3 q = Cross(w, e1);
    float bv = Dot(direction, q) / det;
    float t = Dot(e2, q) / det;
    if (!(u >= 0 && bv >= 0 && u + bv <= 1) || !(t >= 0))
        return kHuge;
    return t;
}

// Triangles as the baker feeds them: boxes grown by 1e-4, cut with
// SplitTriangleBounds, tested with Moller-Trumbore.
struct TriangleScene {
    std::vector<Vec3> corners;  // three per triangle

    int32_t Count() const { return int32_t(corners.size() / 3); }

    void Fill(Tree& tree) const
    {
        for (int32_t i = 0; i < Count(); i++) {
            Box3 box;
            for (int k = 0; k < 3; k++)
                box.AddPoint(corners[3 * i + k]);
            box.Inflate(1e-4f);
            tree.elements.Add(i);
            tree.elementBoxes.Add(box);
        }
        const TriangleScene* scene = this;
        tree.splitElement = Tree::SplitElement::FromLambda(
            [scene](float position, int32_t axis, const Box3& box, const int32_t* element, Box3* parts) {
                const Vec3* v[3] = { &scene->corners[3 * *element], &scene->corners[3 * *element + 1],
                                     &scene->corners[3 * *element + 2] };
                return SplitTriangleBounds(v, position, axis, box, parts);
            });
        tree.intersectElement = Tree::IntersectElement::FromLambda(
            [scene](int64_t, const int32_t* element, const Tree::Ray& ray, float) {
                return HitTriangle(&scene->corners[3 * *element], ray.origin, ray.direction);
            });
    }

    // The nearest hit along the direction the tree uses, and its triangle.
    float Nearest(const Vec3& origin, const Vec3& direction, int32_t* hit) const
    {
        float best = kHuge;
        *hit = -1;
        for (int32_t i = 0; i < Count(); i++) {
            float t = HitTriangle(&corners[3 * i], origin, direction);
            if (t < best) {
                best = t;
                *hit = i;
            }
        }
        return best;
    }
};

static void AddTriangle(TriangleScene& scene, Vec3 a, Vec3 b, Vec3 c)
{
    scene.corners.push_back(a);
    scene.corners.push_back(b);
    scene.corners.push_back(c);
}

static TriangleScene RandomTriangles(uint32_t seed, int32_t count, float sceneSize, float triangleSize)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-sceneSize / 2, sceneSize / 2);
    std::uniform_real_distribution<float> offset(-triangleSize, triangleSize);
    TriangleScene scene;
    for (int32_t i = 0; i < count; i++) {
        Vec3 p = { pos(rng), pos(rng), pos(rng) };
        // Every fifth triangle is axis-aligned, so that planes coincide.
        int flat = i % 5 == 0 ? int(i / 5 % 3) : -1;
        Vec3 v[3];
        for (Vec3& corner : v) {
            corner = p + Vec3{ offset(rng), offset(rng), offset(rng) };
            if (flat >= 0)
                corner[flat] = p[flat];
        }
        AddTriangle(scene, v[0], v[1], v[2]);
    }
    return scene;
}

// Every child reference names a node or a leaf; leaf lists are distinct.
static void CheckStructure(const Tree& tree)
{
    ASSERT_GT(tree.nodes.count, 0);
    std::set<std::vector<int32_t>> lists;
    for (const KdTreeLeaf& leaf : tree.leafs) {
        std::vector<int32_t> list(tree.leafElements.data + leaf.first, tree.leafElements.data + leaf.first + leaf.count);
        EXPECT_TRUE(lists.insert(list).second) << "a leaf list is stored twice";
    }
    for (const KdTreeNode& node : tree.nodes) {
        for (int32_t ref : { node.left, node.right }) {
            EXPECT_LT(ref, tree.nodes.count);
            EXPECT_LT(-(ref + 2), tree.leafs.count);
            EXPECT_NE(ref, -1);
        }
    }
    EXPECT_LE(tree.maxDepth, kKdTreeMaxDepth);
}

// Whether the triangle reaches into the box shrunk by 1e-3 (clipped by its
// six planes); such a triangle must be among QueryBox's candidates.
static bool TriangleMeetsBox(const Vec3* v, const Box3& box)
{
    std::vector<Vec3> polygon(v, v + 3);
    for (int plane = 0; plane < 6 && !polygon.empty(); plane++) {
        int axis = plane / 2;
        float sign = plane % 2 ? -1.0f : 1.0f;
        float limit = plane % 2 ? box.maxv[axis] - 1e-3f : box.minv[axis] + 1e-3f;
        std::vector<Vec3> kept;
        for (size_t i = 0; i < polygon.size(); i++) {
            const Vec3& a = polygon[i];
            const Vec3& b = polygon[(i + 1) % polygon.size()];
            float da = sign * (a[axis] - limit);
            float db = sign * (b[axis] - limit);
            if (da >= 0)
                kept.push_back(a);
            if ((da < 0) != (db < 0))
                kept.push_back(a + (b - a) * (da / (da - db)));
        }
        polygon = kept;
    }
    return !polygon.empty();
}

static Vec3 ReplaceZeros(Vec3 d)
{
    for (int axis = 0; axis < 3; axis++)
        if (d[axis] == 0.0f)
            d[axis] = 1e-7f;
    return d;
}

struct RayCase {
    Ray3 ray;
    float maxDistance;
};

static std::vector<RayCase> RandomRays(uint32_t seed, int32_t count, float sceneSize)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-sceneSize / 2, sceneSize / 2);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<RayCase> rays;
    for (int32_t i = 0; i < count; i++) {
        Vec3 origin = { pos(rng), pos(rng), pos(rng) };
        Vec3 direction = { unit(rng), unit(rng), unit(rng) };
        // Axis-aligned rays exercise the zero-component replacement.
        if (i % 7 == 0)
            direction = { 0, 0, 0 }, direction[i % 3] = i % 2 ? 1.0f : -1.0f;
        if (i % 11 == 0)
            direction[(i + 1) % 3] = 0;
        float maxDistance = kHuge;
        if (i % 3 == 1)
            maxDistance = sceneSize * 0.3f;
        if (i % 3 == 2) {
            direction = direction * (sceneSize * 0.5f);  // a segment of that length
            maxDistance = -1;
        }
        rays.push_back({ { origin, direction }, maxDistance });
    }
    return rays;
}

// Runs body(thread, first, step) on `threads` threads, each with its own
// query context.
template<class Body>
static void RunThreads(int32_t threads, Body body)
{
    std::vector<std::thread> running;
    for (int32_t t = 0; t < threads; t++)
        running.emplace_back(body, t, t, threads);
    for (std::thread& t : running)
        t.join();
}

// Every query against brute force, from four threads at once.
static void CheckAgainstBruteForce(Tree& tree, const TriangleScene& scene, const std::vector<RayCase>& rays,
                                   const std::vector<Box3>& boxes, const std::vector<bool>& findable)
{
    const int32_t kThreads = 4;
    tree.queryContexts.Resize(kThreads);
    tree.ResetQueryContexts();
    std::vector<int32_t> failures(kThreads * 4, 0);
    RunThreads(kThreads, [&](int32_t thread, int32_t first, int32_t step) {
        int32_t* fail = &failures[thread * 4];
        Array<int32_t> found;
        for (size_t q = first; q < boxes.size(); q += step) {
            tree.QueryBox(thread, boxes[q], found);
            std::vector<int32_t> got(found.begin(), found.end());
            std::sort(got.begin(), got.end());
            if (std::adjacent_find(got.begin(), got.end()) != got.end())
                fail[0]++;
            for (int32_t i = 0; i < scene.Count(); i++)
                if (findable[i] && TriangleMeetsBox(&scene.corners[3 * i], boxes[q]) &&
                    !std::binary_search(got.begin(), got.end(), i))
                    fail[1]++;
        }
        for (size_t r = first; r < rays.size(); r += step) {
            const RayCase& c = rays[r];
            Vec3 direction = c.ray.d;
            float length = 0;
            float maxDistance = c.maxDistance;
            if (maxDistance < 0)
                length = maxDistance = direction.Normalize();
            int32_t want = -1;
            float best = scene.Nearest(c.ray.c, ReplaceZeros(direction), &want);
            float expected = best > maxDistance ? kHuge : length > 0 ? best / length : best;
            const int32_t* hit = nullptr;
            float got = tree.RayCast(thread, 0, c.ray, &hit, c.maxDistance);
            int32_t hitIndex = hit ? int32_t(hit - tree.elements.data) : -1;
            if (got != expected || (expected != kHuge && hitIndex != want))
                fail[2]++;

            // Occlusion of the segment up to the limit (or the nearest hit).
            float segment = maxDistance < 1e30f ? maxDistance : 50.0f;
            Vec3 unit = direction.Normalized();
            int32_t ignored;
            bool blocked = scene.Nearest(c.ray.c, unit, &ignored) < segment;
            tree.NextStamp(thread);
            Tree::Ray record = { c.ray.c, unit, segment, thread, nullptr, 0 };
            if (tree.RayOccluded(record, 0, segment) != blocked)
                fail[3]++;
        }
    });
    for (int32_t t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t * 4], 0) << "thread " << t << ": QueryBox listed an element twice";
        EXPECT_EQ(failures[t * 4 + 1], 0) << "thread " << t << ": QueryBox missed an element";
        EXPECT_EQ(failures[t * 4 + 2], 0) << "thread " << t << ": RayCast differs from brute force";
        EXPECT_EQ(failures[t * 4 + 3], 0) << "thread " << t << ": RayOccluded differs from brute force";
    }
}

static std::vector<Box3> RandomBoxes(uint32_t seed, int32_t count, float sceneSize)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-sceneSize / 2, sceneSize / 2);
    std::uniform_real_distribution<float> size(0, sceneSize / 8);
    std::vector<Box3> boxes;
    for (int32_t i = 0; i < count; i++) {
        Vec3 p = { pos(rng), pos(rng), pos(rng) };
        boxes.push_back(MakeBox(p, p + Vec3{ size(rng), size(rng), i % 4 == 0 ? 0.0f : size(rng) }));
    }
    return boxes;
}

// Rays aimed at the line where a node's split plane meets its child's
// enter the child's cell within rounding of the child's plane: the walk
// must still follow such a ray into the cells it then runs through, or a
// blocker there goes unseen. Brute force answers the occlusion and the
// nearest hit.
TEST(KdTree3, RaysThroughSplitCornersMatchBruteForce)
{
    TriangleScene scene = RandomTriangles(23, 1500, 60.0f, 3.0f);
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-30, 30), length(5, 80);
    int32_t checked = 0, blocked = 0;
    ForEachCrossingSplit(tree, [&](const KdTreeNode& node, const KdTreeNode& child, bool) {
        for (int32_t r = 0; r < 8; r++) {
            Vec3 corner = { pos(rng), pos(rng), pos(rng) };
            corner[node.axis] = node.split;
            corner[child.axis] = child.split;
            Vec3 start = { pos(rng), pos(rng), pos(rng) };
            Vec3 unit = (corner - start).Normalized();
            float segment = (corner - start).Length() + length(rng);
            int32_t want = -1;
            float nearest = scene.Nearest(start, unit, &want);
            bool expected = nearest < segment;
            Tree::Ray record = { start, unit, segment, 0, nullptr, 0 };
            tree.NextStamp(0);
            EXPECT_EQ(tree.RayOccluded(record, 0, segment), expected)
                << "ray " << checked << " through " << corner.x << " " << corner.y << " " << corner.z;
            const int32_t* hit = nullptr;
            EXPECT_EQ(tree.RayCast(0, 0, { start, unit }, &hit, segment), expected ? nearest : kHuge);
            checked++;
            blocked += expected;
        }
    });
    EXPECT_GT(checked, 2000);
    EXPECT_GT(blocked, checked / 4);
}

TEST(KdTree3, RandomTrianglesMatchBruteForce)
{
    for (int32_t maxLeaf : { 2, 8, 16 }) {
        TriangleScene scene = RandomTriangles(77 + maxLeaf, 2000, 100.0f, 1.0f);
        Tree tree(1e-4f);
        scene.Fill(tree);
        tree.Build(maxLeaf, maxLeaf == 8);
        CheckStructure(tree);
        EXPECT_EQ(tree.elementBoxes.count, maxLeaf == 8 ? 2000 : 0);
        EXPECT_GT(tree.nodes.count, 100);
        std::vector<bool> findable(scene.Count(), true);
        CheckAgainstBruteForce(tree, scene, RandomRays(5 + maxLeaf, 600, 100.0f), RandomBoxes(9, 200, 100.0f),
                               findable);
    }
}

TEST(KdTree3, LargeTrianglesShareLeaves)
{
    // Triangles several times larger than their spacing are cut many times,
    // so identical leaf lists appear and must be stored once.
    TriangleScene scene = RandomTriangles(3, 300, 20.0f, 6.0f);
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    CheckStructure(tree);
    int32_t references = 0;
    for (const KdTreeNode& node : tree.nodes)
        references += (node.left <= -2) + (node.right <= -2);
    EXPECT_GT(references, tree.leafs.count);
    std::vector<bool> findable(scene.Count(), true);
    CheckAgainstBruteForce(tree, scene, RandomRays(4, 300, 20.0f), RandomBoxes(2, 100, 20.0f), findable);
}

// How many leaf cells list each element (a leaf that two cells share
// counts twice).
static std::vector<int32_t> Listings(const Tree& tree)
{
    std::vector<int32_t> listed(size_t(tree.elements.count), 0);
    for (const KdTreeNode& node : tree.nodes)
        for (int32_t ref : { node.left, node.right }) {
            if (ref > -2 || (tree.nodes.count == 1 && ref == node.right))
                continue;
            const KdTreeLeaf& leaf = tree.leafs[-(ref + 2)];
            for (int32_t i = 0; i < leaf.count; i++)
                listed[size_t(tree.leafElements[leaf.first + i])]++;
        }
    return listed;
}

TEST(KdTree3, RayWalksTestEveryElementOncePerQuery)
{
    // Large triangles land in many cells, small ones mostly in one: the
    // walks skip the marks of elements listed once, and must still test
    // each element at most once, however often it is listed.
    TriangleScene scene = RandomTriangles(5, 400, 20.0f, 0.3f);
    TriangleScene large = RandomTriangles(6, 60, 20.0f, 6.0f);
    scene.corners.insert(scene.corners.end(), large.corners.begin(), large.corners.end());
    for (int32_t maxLeaf : { 2, 8 }) {
        Tree tree(1e-4f);
        scene.Fill(tree);
        tree.Build(maxLeaf, false);
        std::vector<int32_t> listed = Listings(tree);
        std::vector<int32_t> calls(listed.size(), 0);
        // Every test misses, so that a walk crosses every cell on its way.
        tree.intersectElement = Tree::IntersectElement::FromLambda(
            [&calls](int64_t, const int32_t* element, const Tree::Ray&, float) {
                calls[size_t(*element)]++;
                return kHuge;
            });
        int32_t repeated = 0, metOnce = 0, metListedOften = 0;
        for (const RayCase& c : RandomRays(41, 300, 20.0f)) {
            for (int32_t walk = 0; walk < 2; walk++) {
                std::fill(calls.begin(), calls.end(), 0);
                if (walk == 0) {
                    EXPECT_EQ(tree.RayCast(0, 0, c.ray, nullptr, kHuge), kHuge);
                } else {
                    tree.NextStamp(0);
                    Tree::Ray record = { c.ray.c, c.ray.d.Normalized(), 100.0f, 0, nullptr, 0 };
                    EXPECT_FALSE(tree.RayOccluded(record, 0, 100.0f));
                }
                for (size_t e = 0; e < calls.size(); e++) {
                    repeated += calls[e] > 1;
                    metOnce += calls[e] == 1 && listed[e] == 1;
                    metListedOften += calls[e] == 1 && listed[e] > 1;
                }
            }
        }
        EXPECT_EQ(repeated, 0) << "max leaf " << maxLeaf;
        EXPECT_GT(metOnce, 100) << "max leaf " << maxLeaf;
        EXPECT_GT(metListedOften, 100) << "max leaf " << maxLeaf;
    }

    // A tree that is one leaf names it from both sides of its root: a ray
    // across the root's plane meets the leaf twice, its elements once.
    Tree single(1e-4f);
    single.elements.Add(0);
    single.elementBoxes.Add(MakeBox({ -1, -1, -1 }, { 1, 1, 1 }));
    single.Build(8, false);
    ASSERT_EQ(single.nodes.count, 1);
    int32_t tests = 0;
    single.intersectElement = Tree::IntersectElement::FromLambda(
        [&tests](int64_t, const int32_t*, const Tree::Ray&, float) {
            tests++;
            return kHuge;
        });
    Ray3 across = { { -5, 0.1f, 0.2f }, { 1, 0, 0 } };
    EXPECT_EQ(single.RayCast(0, 0, across, nullptr, kHuge), kHuge);
    EXPECT_EQ(tests, 1);
    single.NextStamp(0);
    Tree::Ray record = { across.c, across.d, 100.0f, 0, nullptr, 0 };
    EXPECT_FALSE(single.RayOccluded(record, 0, 100.0f));
    EXPECT_EQ(tests, 2);
}

// Walks the stored tree and the ray walks' copy side by side: the same
// planes, the same cells, each leaf cell with the same elements in the same
// order and their values; an element is marked for stamping exactly when
// several cells list it. Returns the number of cells compared.
static int32_t CompareWalkCell(const Tree& tree, const KdTreeWalkSlot* slots, int32_t ref, int32_t at,
                               const std::vector<int32_t>& listed)
{
    const KdTreeWalkSlot& slot = slots[at];
    if (ref >= 0) {
        const KdTreeNode& node = tree.nodes[ref];
        float split;
        std::memcpy(&split, &slot.value, sizeof split);
        EXPECT_EQ(slot.word & 3, uint32_t(node.axis)) << "node " << ref;
        EXPECT_EQ(split, node.split) << "node " << ref;
        if ((slot.word & 3) == kKdWalkLeaf)
            return 0;
        return CompareWalkCell(tree, slots, node.left, at + 1, listed) +
               CompareWalkCell(tree, slots, node.right, int32_t(slot.word >> 2), listed);
    }
    EXPECT_EQ(slot.word & 3, kKdWalkLeaf) << "cell " << ref;
    int32_t count = int32_t(slot.word >> 2);
    if (ref == -1) {
        EXPECT_EQ(count, 0);
        return 1;
    }
    const KdTreeLeaf& leaf = tree.leafs[-(ref + 2)];
    EXPECT_EQ(count, leaf.count) << "leaf " << -(ref + 2);
    for (int32_t i = 0; i < leaf.count && i < count; i++) {
        const KdTreeWalkSlot& e = slots[slot.value + i];
        int32_t element = tree.leafElements[leaf.first + i];
        EXPECT_EQ(int32_t(uint32_t(e.value) & ~kKdWalkStamped), element);
        EXPECT_EQ(e.word, uint32_t(tree.elements[element]));
        EXPECT_EQ((uint32_t(e.value) & kKdWalkStamped) != 0, listed[size_t(element)] > 1) << "element " << element;
    }
    return 1;
}

TEST(KdTreeWalk, SlotsListTheStoredLeavesCellByCell)
{
    struct Case {
        const char* name;
        TriangleScene scene;
        int32_t maxLeaf;
    };
    // Leaves of up to 16 elements, leaves shared by many cells, and 20
    // coincident triangles that no plane separates, all in one leaf.
    TriangleScene stacked = RandomTriangles(8, 300, 20.0f, 0.5f);
    for (int32_t i = 0; i < 20; i++)
        AddTriangle(stacked, { 1, 1, 1 }, { 2, 1, 1 }, { 1, 2, 1.5f });
    TriangleScene one;
    AddTriangle(one, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
    std::vector<Case> cases = { { "small, leaf 2", RandomTriangles(21, 1500, 50.0f, 0.5f), 2 },
                                { "small, leaf 8", RandomTriangles(22, 1500, 50.0f, 0.5f), 8 },
                                { "small, leaf 16", RandomTriangles(23, 1500, 50.0f, 0.5f), 16 },
                                { "large, leaf 2", RandomTriangles(24, 300, 20.0f, 6.0f), 2 },
                                { "stacked", stacked, 2 },
                                { "one triangle", one, 2 } };
    for (Case& c : cases) {
        Tree tree(1e-4f);
        c.scene.Fill(tree);
        tree.Build(c.maxLeaf, false);
        // Values differ from indices, so that a copy of the wrong one shows.
        for (int32_t i = 0; i < tree.elements.count; i++)
            tree.elements[i] = i * 7 + 3;
        Array<KdTreeWalkSlot> slots;
        LayOutKdTreeWalk(tree.nodes, tree.leafs, tree.leafElements,
                         reinterpret_cast<const uint32_t*>(tree.elements.data), tree.elements.count, slots);
        ASSERT_GT(slots.count, 0) << c.name;
        // Cells listing each element, counting both cells of a one-leaf tree.
        std::vector<int32_t> listed(size_t(tree.elements.count), 0);
        int32_t references = 0;
        for (const KdTreeNode& node : tree.nodes)
            for (int32_t ref : { node.left, node.right }) {
                references += ref < 0;
                if (ref <= -2)
                    for (int32_t i = 0; i < tree.leafs[-(ref + 2)].count; i++)
                        listed[size_t(tree.leafElements[tree.leafs[-(ref + 2)].first + i])]++;
            }
        int32_t cells = CompareWalkCell(tree, slots.data, 0, 0, listed);
        EXPECT_EQ(cells, references) << c.name;
    }

    // The stacked triangles' leaf through the ray walks, against brute force.
    Tree tree(1e-4f);
    stacked.Fill(tree);
    tree.Build(2, false);
    EXPECT_GE(tree.largestLeaf, 20);
    std::vector<RayCase> rays = RandomRays(12, 300, 20.0f);
    for (int32_t i = 0; i < 100; i++)
        rays.push_back({ { { 1.2f + 0.005f * float(i), 1.2f, -3 }, { 0.01f, 0.02f, 1 } }, kHuge });
    std::vector<bool> findable(size_t(stacked.Count()), true);
    CheckAgainstBruteForce(tree, stacked, rays, RandomBoxes(3, 50, 20.0f), findable);
}

TEST(KdTree3, NanElementsLeaveTheOthersFindable)
{
    TriangleScene scene = RandomTriangles(11, 800, 50.0f, 1.0f);
    float nan = std::nanf("");
    std::vector<bool> findable(scene.Count(), true);
    for (int32_t i = 0; i < scene.Count(); i += 37) {
        scene.corners[3 * i + (i % 3)][i % 2] = nan;
        findable[i] = false;
    }
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    CheckStructure(tree);
    for (int axis = 0; axis < 3; axis++) {
        EXPECT_FALSE(std::isnan(tree.bounds.minv[axis]));
        EXPECT_FALSE(std::isnan(tree.bounds.maxv[axis]));
    }
    CheckAgainstBruteForce(tree, scene, RandomRays(8, 300, 50.0f), RandomBoxes(3, 100, 50.0f), findable);
}

TEST(KdTree3, DepthIsLimited)
{
    // Nodes at the depth limit become leaves; the queries stay exact.
    TriangleScene scene = RandomTriangles(13, 1500, 60.0f, 1.0f);
    for (int32_t limit : { 1, 4 }) {
        Tree tree(1e-4f);
        scene.Fill(tree);
        tree.depthLimit = limit;
        tree.Build(2, false);
        CheckStructure(tree);
        EXPECT_EQ(tree.maxDepth, limit);
        std::vector<bool> findable(scene.Count(), true);
        CheckAgainstBruteForce(tree, scene, RandomRays(31, 200, 60.0f), RandomBoxes(5, 60, 60.0f), findable);
    }
    Tree tree(1e-4f);
    EXPECT_EQ(tree.depthLimit, kKdTreeMaxDepth);
}

TEST(KdTree3, EmptyUnbuiltAndSingleLeafTrees)
{
    Tree unbuilt(1e-4f);
    Array<int32_t> found;
    found.Add(5);
    unbuilt.QueryBox(0, MakeBox({ -1, -1, -1 }, { 1, 1, 1 }), found);
    EXPECT_EQ(found.count, 0);
    EXPECT_EQ(unbuilt.RayCast(0, 0, { { 0, 0, 0 }, { 1, 0, 0 } }, nullptr, kHuge), kHuge);
    Tree::Ray record = { { 0, 0, 0 }, { 1, 0, 0 }, 10, 0, nullptr, 0 };
    EXPECT_FALSE(unbuilt.RayOccluded(record, 0, 10));

    Tree empty(1e-4f);
    empty.Build(2, false);
    ASSERT_EQ(empty.nodes.count, 1);
    EXPECT_EQ(empty.nodes[0].left, -2);
    EXPECT_EQ(empty.nodes[0].right, -2);
    ASSERT_EQ(empty.leafs.count, 1);
    EXPECT_EQ(empty.leafs[0].count, 0);
    empty.QueryBox(0, MakeBox({ -1, -1, -1 }, { 1, 1, 1 }), found);
    EXPECT_EQ(found.count, 0);
    EXPECT_EQ(empty.RayCast(0, 0, { { 0, 0, 0 }, { 1, 0, 0 } }, nullptr, kHuge), kHuge);

    // At most maxLeafElements: one leaf in input order under the root, and
    // the default intersection callback answers 0 for each element.
    Tree small(1e-4f);
    for (int32_t i = 0; i < 3; i++) {
        small.elements.Add(10 + i);
        small.elementBoxes.Add(MakeBox({ float(2 - i), 0, 0 }, { float(2 - i) + 0.5f, 1, 1 }));
    }
    small.Build(8, true);
    ASSERT_EQ(small.nodes.count, 1);
    EXPECT_EQ(small.nodes[0].left, -2);
    EXPECT_EQ(small.nodes[0].right, -2);
    EXPECT_EQ(std::vector<int32_t>(small.leafElements.begin(), small.leafElements.end()),
              (std::vector<int32_t>{ 0, 1, 2 }));
    EXPECT_EQ(small.elementBoxes.count, 3);
    const int32_t* hit = nullptr;
    EXPECT_EQ(small.RayCast(0, 0, { { 0, 0, 0 }, { 1, 0, 0 } }, &hit, kHuge), 0.0f);
    EXPECT_EQ(hit, &small.elements[0]);
    EXPECT_EQ(small.RayCast(0, 0, { { 0, 0, 0 }, { 0, 0, 0 } }, &hit, kHuge), kHuge);

    // Coinciding boxes cannot be separated: one leaf whatever the limit.
    Tree same(1e-4f);
    for (int32_t i = 0; i < 20; i++) {
        same.elements.Add(i);
        same.elementBoxes.Add(MakeBox({ 1, 1, 1 }, { 2, 3, 4 }));
    }
    same.Build(2, false);
    EXPECT_EQ(same.nodes.count, 1);
    EXPECT_EQ(same.leafs.count, 1);
    EXPECT_EQ(same.largestLeaf, 20);
    EXPECT_EQ(same.elementBoxes.count, 0);
}

// Records every cut so the split rules can be checked.
struct SplitLog {
    struct Cut { float position; int32_t axis; int32_t element; };
    std::vector<Cut> cuts;
};

TEST(KdTree3, SplitRules)
{
    // Two clusters far apart along y (the longest axis) and a long element
    // that spans both: the first plane is on y, the long element is cut
    // there and listed on both sides with its cut boxes; an element lying
    // flat in the plane goes left only.
    Tree tree(1e-4f);
    auto add = [&](int32_t value, Box3 box) {
        tree.elements.Add(value);
        tree.elementBoxes.Add(box);
    };
    for (int32_t i = 0; i < 4; i++) {
        add(i, MakeBox({ float(i), 0, 0 }, { float(i) + 0.5f, 1, 1 }));
        add(10 + i, MakeBox({ float(i), 9, 0 }, { float(i) + 0.5f, 10, 1 }));
    }
    add(100, MakeBox({ 0, 0.5f, 0 }, { 0.5f, 9.5f, 1 }));
    SplitLog log;
    SplitLog* logPtr = &log;
    tree.splitElement = Tree::SplitElement::FromLambda(
        [logPtr](float position, int32_t axis, const Box3& box, const int32_t* element, Box3* parts) {
            logPtr->cuts.push_back({ position, axis, *element });
            parts[0] = box;
            parts[1] = box;
            parts[0].maxv[axis] = position;
            parts[1].minv[axis] = position;
            return true;
        });
    tree.Build(4, true);
    ASSERT_GE(tree.nodes.count, 1);
    EXPECT_EQ(tree.nodes[0].axis, 1);
    float plane = tree.nodes[0].split;
    EXPECT_TRUE(plane == 1.0f || plane == 9.0f) << plane;
    ASSERT_FALSE(log.cuts.empty());
    EXPECT_EQ(log.cuts[0].element, 100);
    EXPECT_EQ(log.cuts[0].axis, 1);
    EXPECT_EQ(log.cuts[0].position, plane);
    int32_t listed = 0;
    for (int32_t e : tree.leafElements)
        listed += e == 8;
    EXPECT_GE(listed, 2);

    // Flat in the split plane: goes left only.
    Tree flat(1e-4f);
    for (int32_t i = 0; i < 6; i++) {
        flat.elements.Add(i);
        flat.elementBoxes.Add(MakeBox({ 0, 0, float(i < 3 ? 0 : 8) }, { 1, 1, float(i < 3 ? 1 : 9) }));
    }
    flat.elements.Add(6);
    flat.elementBoxes.Add(MakeBox({ 0, 0, 1 }, { 1, 1, 1 }));
    flat.Build(3, false);
    ASSERT_GT(flat.nodes.count, 0);
    EXPECT_EQ(flat.nodes[0].axis, 2);
    EXPECT_EQ(flat.nodes[0].split, 1.0f);
    ASSERT_LE(flat.nodes[0].left, -2);
    const KdTreeLeaf& left = flat.leafs[-(flat.nodes[0].left + 2)];
    std::vector<int32_t> leftList(flat.leafElements.data + left.first, flat.leafElements.data + left.first + left.count);
    EXPECT_EQ(leftList, (std::vector<int32_t>{ 0, 1, 2, 6 }));
    EXPECT_EQ(std::count(flat.leafElements.begin(), flat.leafElements.end(), 6), 1);

    // A box touching the plane gets both sides.
    Array<int32_t> found;
    flat.QueryBox(0, MakeBox({ 0, 0, 1 }, { 1, 1, 1 }), found);
    std::vector<int32_t> got(found.begin(), found.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{ 0, 1, 2, 3, 4, 5, 6 }));
}

TEST(KdTree3, StampWrapClearsTheMarks)
{
    TriangleScene scene = RandomTriangles(21, 200, 10.0f, 1.0f);
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    Box3 all = MakeBox({ -100, -100, -100 }, { 100, 100, 100 });
    Array<int32_t> found;
    // Stale marks equal to the stamp that follows the wrap: without the
    // clearing every element would be skipped.
    KdTreeQueryContext& context = tree.queryContexts[0];
    for (uint32_t& s : context.stamps)
        s = 1;
    context.stamp = UINT32_MAX;
    tree.QueryBox(0, all, found);
    EXPECT_EQ(context.stamp, 1u);
    EXPECT_EQ(found.count, 200);
    tree.QueryBox(0, all, found);
    EXPECT_EQ(context.stamp, 2u);
    EXPECT_EQ(found.count, 200);

    // The wrap in the middle of ray queries.
    context.stamp = UINT32_MAX - 1;
    int32_t want;
    for (int32_t i = 0; i < 4; i++) {
        Ray3 ray = { { -20, 0.1f * i, 0.2f }, { 1, 0.01f, 0.02f } };
        float expected = scene.Nearest(ray.c, ray.d, &want);
        EXPECT_EQ(tree.RayCast(0, 0, ray, nullptr, kHuge), expected) << i;
    }
    EXPECT_EQ(context.stamp, 3u);
}

TEST(KdTree3, RayLimitsAndSegments)
{
    TriangleScene scene;
    AddTriangle(scene, { 5, -1, -1 }, { 5, 1, -1 }, { 5, 0, 2 });
    AddTriangle(scene, { 9, -1, -1 }, { 9, 1, -1 }, { 9, 0, 2 });
    for (int32_t i = 0; i < 30; i++)
        AddTriangle(scene, { 20.0f + i, 5, 5 }, { 20.0f + i, 6, 5 }, { 20.0f + i, 5, 6 });
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    struct Case { Ray3 ray; float maxDistance; float result; int32_t hit; };
    const Case cases[] = {
        { { { 0, 0, 0 }, { 1, 0, 0 } }, kHuge, 5, 0 },
        { { { 0, 0, 0 }, { 2, 0, 0 } }, kHuge, 2.5f, 0 },     // in units of the direction
        { { { 0, 0, 0 }, { 1, 0, 0 } }, 4.5f, kHuge, -1 },    // beyond the limit
        { { { 0, 0, 0 }, { 10, 0, 0 } }, -1, 0.5f, 0 },       // a fraction of the segment
        { { { 0, 0, 0 }, { 4, 0, 0 } }, -1, kHuge, -1 },      // the segment ends short
        { { { 6, 0, 0 }, { 1, 0, 0 } }, kHuge, 3, 1 },        // behind the origin is a miss
        { { { 6, 0, 0 }, { -1, 0, 0 } }, kHuge, 1, 0 },
    };
    for (const Case& c : cases) {
        const int32_t* hit = nullptr;
        EXPECT_EQ(tree.RayCast(0, 0, c.ray, &hit, c.maxDistance), c.result) << c.ray.d.x << " " << c.maxDistance;
        if (c.result != kHuge) {
            EXPECT_EQ(hit ? *hit : -1, c.hit);
        }
    }
    Tree::Ray record = { { 0, 0, 0 }, { 1, 0, 0 }, 4.9f, 0, nullptr, 0 };
    tree.NextStamp(0);
    EXPECT_FALSE(tree.RayOccluded(record, 0, 4.9f));
    record.best = 5.1f;
    tree.NextStamp(0);
    EXPECT_TRUE(tree.RayOccluded(record, 0, 5.1f));
}

// A ray that passes beside the scene or leaves it meets no element outside
// the tree's bounds: the walk stops at the bounds instead of following the
// ray through the outer cells. Hits stay those of brute force.
TEST(KdTree3, RayCastStopsAtTheBounds)
{
    TriangleScene scene;
    // A strip of small triangles along x, 0 <= y, z <= 1.
    for (int32_t i = 0; i < 400; i++)
        AddTriangle(scene, { 0.25f * i, 0, 0 }, { 0.25f * i + 0.2f, 1, 0 }, { 0.25f * i, 0, 1 });
    Tree tree(1e-4f);
    scene.Fill(tree);
    int32_t tests = 0;
    const TriangleScene* s = &scene;
    tree.intersectElement = Tree::IntersectElement::FromLambda(
        [s, &tests](int64_t, const int32_t* element, const Tree::Ray& ray, float) {
            tests++;
            return HitTriangle(&s->corners[3 * *element], ray.origin, ray.direction);
        });
    tree.Build(2, false);
    ASSERT_GT(tree.nodes.count, 50);

    struct Case { const char* name; Ray3 ray; int32_t maxTests; };
    const Case cases[] = {
        { "beside the strip, along it", { { -10, 0.5f, 5 }, { 1, 0, 0 } }, 0 },
        { "below the strip, along it, slanted", { { -10, 0.5f, -3 }, { 1, 0.0001f, 0.001f } }, 0 },
        { "out of the strip's end, away", { { 101, 0.5f, 0.5f }, { 1, 0, 0 } }, 0 },
        { "up out of the strip, slanted along it", { { 50.1f, 0.5f, 0.5f }, { 1, 0, 0.5f } }, 12 },
    };
    for (const Case& c : cases) {
        tests = 0;
        int32_t expected = -1;
        float nearest = scene.Nearest(c.ray.c, c.ray.d.Normalized(), &expected);
        EXPECT_EQ(tree.RayCast(0, 0, { c.ray.c, c.ray.d.Normalized() }, nullptr, kHuge), nearest) << c.name;
        EXPECT_LE(tests, c.maxTests) << c.name;
    }

    std::mt19937 rng(41);
    std::uniform_real_distribution<float> pos(-20, 120);
    std::normal_distribution<float> gauss;
    for (int32_t i = 0; i < 2000; i++) {
        Vec3 origin = { pos(rng), pos(rng) * 0.05f, pos(rng) * 0.05f };
        Vec3 direction = Vec3{ gauss(rng), gauss(rng), gauss(rng) }.Normalized();
        int32_t expected = -1;
        float nearest = scene.Nearest(origin, direction, &expected);
        const int32_t* hit = nullptr;
        float got = tree.RayCast(0, 0, { origin, direction }, &hit, kHuge);
        EXPECT_EQ(got, nearest) << i;
        if (nearest < kHuge) {
            EXPECT_EQ(hit ? *hit : -1, expected) << i;
        }
    }
}

// An element that its callback cannot cut is a broken element: an assertion
// where ASSERT is on; elsewhere its box cut at the plane stands in, which
// builds the same tree as the default box cutter.
TEST(KdTree3, ElementThatCannotBeCut)
{
    auto fill = [](Tree& tree) {
        for (int32_t i = 0; i < 4; i++) {
            tree.elements.Add(i);
            tree.elementBoxes.Add(MakeBox({ float(i), 0, 0 }, { float(i) + 0.5f, 1, 1 }));
            tree.elements.Add(10 + i);
            tree.elementBoxes.Add(MakeBox({ float(i), 9, 0 }, { float(i) + 0.5f, 10, 1 }));
        }
        tree.elements.Add(100);
        tree.elementBoxes.Add(MakeBox({ 0, 0.5f, 0 }, { 0.5f, 9.5f, 1 }));
    };
    auto refuse = [](Tree& tree) {
        tree.splitElement = Tree::SplitElement::FromLambda(
            [](float, int32_t, const Box3&, const int32_t*, Box3*) { return false; });
    };
    if (kAssertEnabled) {
        EXPECT_EXIT(
            {
                Tree tree(1e-4f);
                fill(tree);
                refuse(tree);
                tree.Build(4, true);
            },
            ::testing::ExitedWithCode(1), "Assertion failed: zero && \"can't split elem\"");
        return;
    }
    Tree cutter(1e-4f);
    fill(cutter);
    cutter.Build(4, true);
    Tree refused(1e-4f);
    fill(refused);
    refuse(refused);
    refused.Build(4, true);
    ASSERT_EQ(refused.nodes.count, cutter.nodes.count);
    for (int32_t i = 0; i < cutter.nodes.count; i++) {
        EXPECT_EQ(refused.nodes[i].split, cutter.nodes[i].split);
        EXPECT_EQ(refused.nodes[i].axis, cutter.nodes[i].axis);
    }
    EXPECT_EQ(std::vector<int32_t>(refused.leafElements.begin(), refused.leafElements.end()),
              std::vector<int32_t>(cutter.leafElements.begin(), cutter.leafElements.end()));
    // Both ends of the long element find it.
    for (float y : { 0.6f, 9.4f }) {
        Array<int32_t> found;
        refused.QueryBox(0, MakeBox({ 0.1f, y, 0.1f }, { 0.2f, y, 0.2f }), found);
        EXPECT_NE(std::find(found.begin(), found.end(), 100), found.end()) << y;
    }
}

// The build's rules written the plain way: at every node the events of each
// axis are made from the node's list and sorted, the cheapest plane is taken
// by the surface-area cost, the list is walked in order into the two sides,
// and a leaf is stored once per distinct list. The tree's own build hands
// sorted events down instead; both must give the same tree.
struct ReferenceKdTree {
    struct Record {
        Box3 box;
        int32_t element;
    };
    std::vector<KdTreeNode> nodes;
    std::vector<KdTreeLeaf> leafs;
    std::vector<int32_t> leafElements;
    std::map<std::vector<int32_t>, int32_t> leafByList;
    int32_t maxDepth = 0;
    int32_t largestLeaf = 0;
    int64_t depthSum = 0;

    static float Area(const Box3& b)
    {
        if (b.minv.x > b.maxv.x)
            return 0.0f;
        Vec3 d = b.maxv - b.minv;
        return 2.0f * (d.x * d.y + d.y * d.z + d.z * d.x);
    }

    int32_t Build(Tree& tree, int32_t maxLeaf)
    {
        Box3 bounds;
        std::vector<Record> list;
        for (int32_t i = 0; i < tree.elementBoxes.count; i++) {
            bounds.Add(tree.elementBoxes[i]);
            list.push_back({ tree.elementBoxes[i], i });
        }
        int32_t root = Node(tree, bounds, maxLeaf, list, 1);
        if (root < 0)
            nodes.push_back({ 0.0f, 0, root, root });
        return root;
    }

    int32_t Node(Tree& tree, const Box3& box, int32_t maxLeaf, const std::vector<Record>& list, int32_t depth)
    {
        maxDepth = std::max(maxDepth, depth);
        int32_t n = int32_t(list.size());
        if (n <= maxLeaf || depth >= tree.depthLimit || !(Area(box) > 0))
            return Leaf(list, depth);
        Vec3 extent = box.maxv - box.minv;
        int32_t first = extent.y > extent.x ? 1 : 0;
        if (extent.z > extent[first])
            first = 2;
        float best = kHuge;
        int32_t bestAxis = first;
        float bestPosition = 0;
        for (int32_t k = 0; k < 3; k++) {
            int32_t axis = (first + k) % 3;
            std::vector<std::pair<float, int>> events;  // (position, 0 start / 1 end)
            for (const Record& r : list) {
                events.push_back({ r.box.minv[axis], 0 });
                events.push_back({ r.box.maxv[axis], 1 });
            }
            std::sort(events.begin(), events.end());
            int32_t nLeft = 0, nRight = n;
            float low = box.minv[axis], high = box.maxv[axis];
            for (const auto& [p, end] : events) {
                if (end)
                    nRight--;
                if (p > low && p < high) {
                    Vec3 le = extent, re = extent;
                    le[axis] = p - low;
                    re[axis] = high - p;
                    float f = (nLeft == 0 || nRight == 0) ? 1.0f - tree.emptyBonus : 1.0f;
                    float cost = tree.traversalCost +
                                 f * tree.intersectCost *
                                     (float(nLeft) * (2.0f * (le.x * le.y + le.y * le.z + le.z * le.x)) +
                                      float(nRight) * (2.0f * (re.x * re.y + re.y * re.z + re.z * re.x))) /
                                     Area(box);
                    if (cost < best)
                        best = cost, bestAxis = axis, bestPosition = p;
                }
                if (!end)
                    nLeft++;
            }
        }
        if (!(best < float(n) * tree.intersectCost))
            return Leaf(list, depth);
        std::vector<Record> left, right;
        for (const Record& r : list) {
            if (r.box.maxv[bestAxis] <= bestPosition) {
                left.push_back(r);
            } else if (r.box.minv[bestAxis] >= bestPosition) {
                right.push_back(r);
            } else {
                Box3 parts[2];
                tree.splitElement(bestPosition, bestAxis, r.box, &tree.elements[r.element], parts);
                if (!parts[0].IsEmpty())
                    left.push_back({ parts[0], r.element });
                if (!parts[1].IsEmpty())
                    right.push_back({ parts[1], r.element });
            }
        }
        int32_t index = int32_t(nodes.size());
        nodes.push_back({});
        Box3 leftBox = box, rightBox = box;
        leftBox.maxv[bestAxis] = bestPosition;
        rightBox.minv[bestAxis] = bestPosition;
        int32_t l = Node(tree, leftBox, maxLeaf, left, depth + 1);
        int32_t r = Node(tree, rightBox, maxLeaf, right, depth + 1);
        nodes[index] = { bestPosition, bestAxis, l, r };
        return index;
    }

    int32_t Leaf(const std::vector<Record>& list, int32_t depth)
    {
        largestLeaf = std::max(largestLeaf, int32_t(list.size()));
        std::vector<int32_t> indices;
        for (const Record& r : list)
            indices.push_back(r.element);
        auto found = leafByList.find(indices);
        if (found != leafByList.end())
            return -(found->second + 2);
        int32_t index = int32_t(leafs.size());
        leafs.push_back({ int32_t(leafElements.size()), int32_t(indices.size()) });
        leafElements.insert(leafElements.end(), indices.begin(), indices.end());
        leafByList[indices] = index;
        depthSum += depth;
        return -(index + 2);
    }
};

static void ExpectSameTree(const Tree& tree, const ReferenceKdTree& reference, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(tree.nodes.count, int32_t(reference.nodes.size()));
    for (int32_t i = 0; i < tree.nodes.count; i++) {
        const KdTreeNode& a = tree.nodes[i];
        const KdTreeNode& b = reference.nodes[size_t(i)];
        ASSERT_TRUE(a.split == b.split && a.axis == b.axis && a.left == b.left && a.right == b.right)
            << "node " << i << ": " << a.split << " " << a.axis << " " << a.left << " " << a.right << " against "
            << b.split << " " << b.axis << " " << b.left << " " << b.right;
    }
    ASSERT_EQ(tree.leafs.count, int32_t(reference.leafs.size()));
    for (int32_t i = 0; i < tree.leafs.count; i++) {
        EXPECT_EQ(tree.leafs[i].first, reference.leafs[size_t(i)].first) << "leaf " << i;
        EXPECT_EQ(tree.leafs[i].count, reference.leafs[size_t(i)].count) << "leaf " << i;
    }
    EXPECT_EQ(std::vector<int32_t>(tree.leafElements.begin(), tree.leafElements.end()), reference.leafElements);
    EXPECT_EQ(tree.maxDepth, reference.maxDepth);
    EXPECT_EQ(tree.largestLeaf, reference.largestLeaf);
    EXPECT_EQ(tree.depthSum, reference.depthSum);
}

// Axis-aligned boxes on a grid with shared faces (many equal event
// positions and planes through whole rows), cut by the default box cutter.
static void FillGridBoxes(Tree& tree, int32_t side)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> cell(0, side - 1), span(1, 3);
    for (int32_t i = 0; i < side * side; i++) {
        Vec3 lo = { float(cell(rng)), float(cell(rng)), float(cell(rng) % 4) };
        Vec3 hi = lo + Vec3{ float(span(rng)), float(span(rng)), i % 9 == 0 ? 0.0f : float(span(rng)) };
        tree.elements.Add(i);
        tree.elementBoxes.Add(MakeBox(lo, hi));
    }
}

// Stacked layers of wide flat boxes in a slab: the only planes that
// separate anything cut across the slab's thin axis, where a split costs
// barely less than a leaf, so a cost bound that prunes a little too much
// leaves a leaf where the tree has a node.
static void FillThinLayers(Tree& tree)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(0.0f, 0.02f);
    int32_t element = 0;
    for (int32_t layer = 0; layer < 6; layer++) {
        float z = 0.2f * float(layer);
        for (int32_t i = 0; i < 5 + layer; i++) {
            tree.elements.Add(element++);
            tree.elementBoxes.Add(MakeBox({ jitter(rng), jitter(rng), z }, { 10.0f - jitter(rng), 10.0f - jitter(rng),
                                                                               z + 0.04f }));
        }
    }
}

// A bumpy floor of square cells, two triangles each, with the boxes grown
// by the epsilon as the map's collision tree grows them, and some crates
// standing on it: neighbouring boxes overlap by a sliver, so nodes of a few
// records are cut again and again by the default box cutter.
static void FillBumpyFloor(Tree& tree, int32_t cells)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> bump(-0.5f, 0.5f);
    std::vector<float> heights(size_t((cells + 1) * (cells + 1)));
    for (float& h : heights)
        h = bump(rng);
    auto at = [&](int32_t x, int32_t y) {
        return Vec3{ 4.0f * float(x), 4.0f * float(y), heights[size_t(y * (cells + 1) + x)] };
    };
    auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
        Box3 box;
        box.AddPoint(a);
        box.AddPoint(b);
        box.AddPoint(c);
        box.Inflate(1e-4f);
        tree.elements.Add(tree.elements.count);
        tree.elementBoxes.Add(box);
    };
    for (int32_t y = 0; y < cells; y++) {
        for (int32_t x = 0; x < cells; x++) {
            add(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            add(at(x, y), at(x + 1, y + 1), at(x, y + 1));
        }
    }
    std::uniform_real_distribution<float> place(1.0f, 4.0f * float(cells) - 5.0f), size(0.5f, 4.0f);
    for (int32_t i = 0; i < cells; i++) {
        Vec3 lo = { place(rng), place(rng), -1.0f };
        Vec3 hi = lo + Vec3{ size(rng), size(rng), 3.0f * size(rng) };
        for (int32_t face = 0; face < 6; face++) {
            Vec3 a = lo, b = hi;
            if (face % 2 == 0)
                b[face / 2] = lo[face / 2];
            else
                a[face / 2] = hi[face / 2];
            add(a, b, a);
            add(a, b, b);
        }
    }
}

TEST(KdTree3, BuildGivesTheTreeOfTheSortAtEveryNode)
{
    struct Case {
        const char* name;
        int32_t maxLeaf;
        // 0 small triangles, 1 large triangles cut many times, 2 grid boxes, 3 thin layers, 4 bumpy floor
        int32_t mesh;
        float emptyBonus;
        int32_t depthLimit;
    };
    const Case cases[] = {
        { "small triangles, 2 per leaf", 2, 0, 0.0f, kKdTreeMaxDepth },
        { "small triangles, 8 per leaf", 8, 0, 0.0f, kKdTreeMaxDepth },
        { "small triangles, 16 per leaf, empty bonus", 16, 0, 0.3f, kKdTreeMaxDepth },
        { "large triangles, shared leaves", 2, 1, 0.0f, kKdTreeMaxDepth },
        { "large triangles, depth limit 6", 2, 1, 0.0f, 6 },
        { "grid boxes, 4 per leaf", 4, 2, 0.0f, kKdTreeMaxDepth },
        { "grid boxes, 2 per leaf, empty bonus", 2, 2, 0.5f, kKdTreeMaxDepth },
        { "thin layers", 2, 3, 0.0f, kKdTreeMaxDepth },
        { "thin layers, empty bonus", 2, 3, 0.25f, kKdTreeMaxDepth },
        // Nodes of up to 32 records build their subtrees apart from the
        // shared arrays; these reach that path with many cut parts.
        { "bumpy floor, 4 per leaf", 4, 4, 0.0f, kKdTreeMaxDepth },
        { "bumpy floor, 2 per leaf, empty bonus", 2, 4, 0.4f, kKdTreeMaxDepth },
        { "bumpy floor, 8 per leaf, depth limit 9", 8, 4, 0.0f, 9 },
        // A penalty for one-sided splits: every event is priced.
        { "bumpy floor, empty penalty", 4, 4, -0.3f, kKdTreeMaxDepth },
        { "small triangles, 4 per leaf, empty penalty", 4, 0, -0.3f, kKdTreeMaxDepth },
    };
    TriangleScene small = RandomTriangles(21, 3000, 100.0f, 1.5f);
    TriangleScene large = RandomTriangles(22, 400, 20.0f, 7.0f);
    for (const Case& c : cases) {
        Tree tree(1e-4f);
        if (c.mesh == 0)
            small.Fill(tree);
        else if (c.mesh == 1)
            large.Fill(tree);
        else if (c.mesh == 2)
            FillGridBoxes(tree, 40);
        else if (c.mesh == 3)
            FillThinLayers(tree);
        else
            FillBumpyFloor(tree, 24);
        tree.emptyBonus = c.emptyBonus;
        tree.depthLimit = c.depthLimit;
        ReferenceKdTree reference;
        reference.Build(tree, c.maxLeaf);
        tree.Build(c.maxLeaf, false);
        ExpectSameTree(tree, reference, c.name);
        if (c.mesh < 2) {
            const TriangleScene& scene = c.mesh == 0 ? small : large;
            float size = c.mesh == 0 ? 100.0f : 20.0f;
            std::vector<bool> findable(scene.Count(), true);
            CheckAgainstBruteForce(tree, scene, RandomRays(40 + c.maxLeaf, 400, size), RandomBoxes(6, 50, size),
                                   findable);
        }
    }
}

// A callback cutter for BuildKdTree: the box cut at the plane, as the default
// cutter cuts it, but through the general path that makes each part's events
// from its own box.
static void CutBoxByCallback(void*, float position, int32_t axis, const Box3& box, int32_t, Box3* parts)
{
    parts[0] = box;
    parts[1] = box;
    parts[0].maxv[axis] = position;
    parts[1].minv[axis] = position;
}

// The default box cutter is applied by the build itself, which lets a cut
// part keep its whole record's events; a callback that cuts the same way
// takes the general path, where each part's events are made from its own
// box. Both must give the same tree, also where boxes hold NaN bounds
// (whose events sort after every position).
TEST(KdTree3, DefaultCutterGivesTheTreeOfTheSameCutByCallback)
{
    auto nanBounds = [](Tree& tree) {
        FillBumpyFloor(tree, 16);
        float nan = std::nanf("");
        for (int32_t i = 0; i < tree.elementBoxes.count; i += 7) {
            Box3& box = tree.elementBoxes[i];
            int32_t axis = (i / 7) % 3;
            if (i % 2 == 0)
                box.minv[axis] = nan;
            else
                box.maxv[axis] = nan;
        }
    };
    struct Case {
        const char* name;
        int32_t maxLeaf;
        std::function<void(Tree&)> fill;
    };
    const Case cases[] = {
        { "grid boxes", 4, [](Tree& tree) { FillGridBoxes(tree, 40); } },
        { "thin layers", 2, FillThinLayers },
        { "bumpy floor", 4, [](Tree& tree) { FillBumpyFloor(tree, 24); } },
        { "bumpy floor, 2 per leaf", 2, [](Tree& tree) { FillBumpyFloor(tree, 24); } },
        { "bumpy floor with NaN bounds", 4, nanBounds },
        { "bumpy floor with NaN bounds, 2 per leaf", 2, nanBounds },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree byBuild(1e-4f);
        c.fill(byBuild);
        byBuild.Build(c.maxLeaf, false);
        Tree byCallback(1e-4f);
        c.fill(byCallback);
        byCallback.splitElement = Tree::SplitElement::FromLambda(
            [](float position, int32_t axis, const Box3& box, const int32_t*, Box3* parts) {
                CutBoxByCallback(nullptr, position, axis, box, 0, parts);
                return true;
            });
        byCallback.Build(c.maxLeaf, false);
        ASSERT_EQ(byBuild.nodes.count, byCallback.nodes.count);
        for (int32_t i = 0; i < byBuild.nodes.count; i++) {
            const KdTreeNode& a = byBuild.nodes[i];
            const KdTreeNode& b = byCallback.nodes[i];
            ASSERT_TRUE(a.split == b.split && a.axis == b.axis && a.left == b.left && a.right == b.right)
                << "node " << i;
        }
        ASSERT_EQ(byBuild.leafs.count, byCallback.leafs.count);
        for (int32_t i = 0; i < byBuild.leafs.count; i++) {
            EXPECT_EQ(byBuild.leafs[i].first, byCallback.leafs[i].first) << "leaf " << i;
            EXPECT_EQ(byBuild.leafs[i].count, byCallback.leafs[i].count) << "leaf " << i;
        }
        EXPECT_EQ(std::vector<int32_t>(byBuild.leafElements.begin(), byBuild.leafElements.end()),
                  std::vector<int32_t>(byCallback.leafElements.begin(), byCallback.leafElements.end()));
        EXPECT_EQ(byBuild.maxDepth, byCallback.maxDepth);
        EXPECT_EQ(byBuild.largestLeaf, byCallback.largestLeaf);
        EXPECT_EQ(byBuild.depthSum, byCallback.depthSum);
    }
}

// Large inputs number their work records in the Z-order of their boxes; the
// numbering must not change the tree. Each input is built with it and
// without it, by the default cutter and by a callback, and the two trees must
// be the same to the last leaf list and statistic.
TEST(KdTree3, RecordNumberingLeavesTheTreeAsItWas)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto scatteredTriangles = [&](std::vector<Box3>& boxes) {
        TriangleScene scene = RandomTriangles(43, 5000, 100.0f, 2.0f);
        for (int32_t i = 0; i < scene.Count(); i++) {
            Box3 box;
            for (int k = 0; k < 3; k++)
                box.AddPoint(scene.corners[3 * i + k]);
            box.Inflate(1e-4f);
            boxes.push_back(box);
        }
    };
    // Shared faces and equal positions everywhere, flat boxes, and boxes
    // that coincide (which no plane separates).
    auto gridWithDuplicates = [&](std::vector<Box3>& boxes) {
        for (int32_t i = 0; i < 3000; i++) {
            Vec3 lo = { float(int32_t(unit(rng) * 30)), float(int32_t(unit(rng) * 30)), float(int32_t(unit(rng) * 4)) };
            Vec3 hi = lo + Vec3{ 1.0f + float(i % 3), i % 11 == 0 ? 0.0f : 1.0f, 1.0f };
            boxes.push_back(MakeBox(lo, hi));
            if (i % 13 == 0)
                boxes.push_back(boxes.back());
        }
    };
    // NaN bounds among ordinary boxes: their centres have no place on the
    // curve.
    auto nanBounds = [&](std::vector<Box3>& boxes) {
        float nan = std::nanf("");
        for (int32_t i = 0; i < 2500; i++) {
            Vec3 lo = { unit(rng) * 50.0f, unit(rng) * 50.0f, unit(rng) * 50.0f };
            Box3 box = MakeBox(lo, lo + Vec3{ 1.5f, 1.5f, 1.5f });
            if (i % 17 == 0)
                box.minv[i % 3] = nan;
            if (i % 23 == 0)
                box.maxv[(i + 1) % 3] = nan;
            boxes.push_back(box);
        }
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<Box3>&)> fill;
        int32_t maxLeaf;
    };
    const Case cases[] = {
        { "scattered triangles", scatteredTriangles, 2 },
        { "grid with duplicates", gridWithDuplicates, 4 },
        { "NaN bounds", nanBounds, 2 },
    };
    for (const Case& c : cases) {
        std::vector<Box3> boxes;
        c.fill(boxes);
        Box3 bounds;
        for (const Box3& box : boxes)
            for (int axis = 0; axis < 3; axis++) {
                if (box.minv[axis] < bounds.minv[axis])
                    bounds.minv[axis] = box.minv[axis];
                if (box.maxv[axis] > bounds.maxv[axis])
                    bounds.maxv[axis] = box.maxv[axis];
            }
        for (bool byCallback : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (byCallback ? ", callback cutter" : ", default cutter"));
            Array<KdTreeNode> nodes[2];
            Array<KdTreeLeaf> leafs[2];
            Array<int32_t> lists[2];
            KdTreeBuildOutput outputs[2];
            int32_t roots[2];
            for (int32_t numbered = 0; numbered < 2; numbered++) {
                KdTreeBuildSettings settings = { 1.5f, 1.0f, 0.0f, c.maxLeaf, kKdTreeMaxDepth,
                                                 byCallback ? &CutBoxByCallback : nullptr, nullptr };
                settings.zOrderRecords = numbered ? 0 : INT32_MAX;
                outputs[numbered] = { &nodes[numbered], &leafs[numbered], &lists[numbered], 0, 0, 0 };
                roots[numbered] = BuildKdTree(boxes.data(), int32_t(boxes.size()), bounds, settings, outputs[numbered]);
            }
            EXPECT_EQ(roots[0], roots[1]);
            ASSERT_EQ(nodes[0].count, nodes[1].count);
            for (int32_t i = 0; i < nodes[0].count; i++) {
                const KdTreeNode& a = nodes[0][i];
                const KdTreeNode& b = nodes[1][i];
                ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << "node " << i;
            }
            ASSERT_EQ(leafs[0].count, leafs[1].count);
            for (int32_t i = 0; i < leafs[0].count; i++) {
                ASSERT_EQ(leafs[0][i].first, leafs[1][i].first) << "leaf " << i;
                ASSERT_EQ(leafs[0][i].count, leafs[1][i].count) << "leaf " << i;
            }
            EXPECT_EQ(std::vector<int32_t>(lists[0].begin(), lists[0].end()),
                      std::vector<int32_t>(lists[1].begin(), lists[1].end()));
            EXPECT_EQ(outputs[0].maxDepth, outputs[1].maxDepth);
            EXPECT_EQ(outputs[0].largestLeaf, outputs[1].largestLeaf);
            EXPECT_EQ(outputs[0].depthSum, outputs[1].depthSum);
            EXPECT_GT(nodes[0].count, 100);
        }
    }
}

// A packet's answers against RayCast's for each of its rays; counts the
// rays compared and those that hit.
static void ExpectPacketMatchesRayCast(Tree& tree, const Vec3& origin, const Vec3* directions, int32_t count,
                                       float maxDistance, const float* distances, const int32_t* elements,
                                       int32_t packet, int32_t& compared, int32_t& hits)
{
    for (int32_t i = 0; i < count; i++) {
        const int32_t* hit = nullptr;
        float expected = tree.RayCast(0, 0, { origin, directions[i] }, &hit, maxDistance);
        int32_t element = expected < kHuge && hit ? int32_t(hit - tree.elements.data) : -1;
        EXPECT_EQ(distances[i], expected) << packet << " ray " << i;
        EXPECT_EQ(elements[i], element) << packet << " ray " << i;
        compared++;
        hits += element >= 0;
    }
}

// Packets of rays from one origin get, ray by ray, what RayCast answers:
// the same distance and the same element, also where two elements tie (a
// grid of quads in three planes that rays meet on shared edges and
// corners, and exact copies of triangles), for rays along the axes (zero
// direction components), rays of mixed signs in one packet, zero rays and
// short maximum distances, from origins inside the scene and outside its
// bounds, in trees with small and large leaves, walked four rays to a vector
// and, where the CPU runs AVX2, eight, with element tests that leave the
// walk to find the rays they brought closer and tests that name them.
TEST(KdTree3, RayCastPacketMatchesRayCast)
{
    TriangleScene scene = RandomTriangles(31, 1500, 40.0f, 2.0f);
    for (int32_t axis = 0; axis < 3; axis++)
        for (int32_t i = -6; i < 6; i++)
            for (int32_t j = -6; j < 6; j++) {
                Vec3 p[4];
                int32_t du[4] = { 0, 1, 1, 0 }, dv[4] = { 0, 0, 1, 1 };
                for (int32_t k = 0; k < 4; k++) {
                    p[k][axis] = axis == 2 ? -3.0f : 5.0f;
                    p[k][(axis + 1) % 3] = float(i + du[k]);
                    p[k][(axis + 2) % 3] = float(j + dv[k]);
                }
                AddTriangle(scene, p[0], p[1], p[2]);
                AddTriangle(scene, p[0], p[2], p[3]);
            }
    for (int32_t i = 0; i < 300; i += 7)
        AddTriangle(scene, scene.corners[3 * i], scene.corners[3 * i + 1], scene.corners[3 * i + 2]);
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_int_distribution<int32_t> lattice(-6, 6);
    for (int32_t config = 0; config < 4; config++) {
        int32_t maxLeaf = config % 2 ? 16 : 2;
        bool wide = config >= 2;
        if (wide && !KdTreeWideLanesAvailable())
            continue;
        SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
        Tree tree(1e-4f);
        tree.wideLanes = wide;
        scene.Fill(tree);
        tree.Build(maxLeaf, false);
        int32_t compared = 0, hits = 0;
        for (int32_t packet = 0; packet < 3000; packet++) {
            Vec3 origin = { unit(rng) * 4, unit(rng) * 4, unit(rng) * 4 };
            if (packet % 3 == 0)
                origin = { float(lattice(rng)) * 0.5f, float(lattice(rng)) * 0.5f, float(lattice(rng)) * 0.5f };
            if (packet % 7 == 5)  // outside the scene's bounds, for the rays to enter them or miss
                origin = origin * 20.0f;
            int32_t count = 1 + packet % kKdTreePacketRays;
            Vec3 directions[kKdTreePacketRays];
            Vec3 shared = { unit(rng), unit(rng), unit(rng) };
            for (int32_t i = 0; i < count; i++) {
                Vec3& d = directions[i];
                switch ((packet + i) % 5) {
                case 0: // towards a lattice point on one of the grids
                    d = Vec3{ float(lattice(rng)), float(lattice(rng)), float(lattice(rng)) } - origin;
                    d[packet % 3] = (packet % 3 == 2 ? -3.0f : 5.0f) - origin[packet % 3];
                    break;
                case 1: // along an axis, either way
                    d = { 0, 0, 0 };
                    d[i % 3] = unit(rng) < 0 ? -1.0f : 1.0f;
                    break;
                case 2: // none at all, now and then
                    d = packet % 11 == 0 ? Vec3{ 0, 0, 0 } : Vec3{ unit(rng), 0, unit(rng) };
                    break;
                default: // near a shared direction
                    d = shared + Vec3{ unit(rng), unit(rng), unit(rng) } * 0.05f;
                    // Now and then far longer than any split's distance.
                    if (packet % 13 == 4)
                        d = d * 4e6f;
                    break;
                }
            }
            float maxDistance = packet % 4 == 0 ? 3.0f : kHuge;
            float distances[kKdTreePacketRays];
            int32_t elements[kKdTreePacketRays];
            auto test = [&](const int32_t* element, uint32_t live, const KdTreePacket& p, float* out) {
                for (int32_t i = 0; i < kKdTreePacketRays; i++)
                    if (live >> i & 1)
                        out[i] = HitTriangle(&scene.corners[3 * *element], p.origin,
                                             { p.direction[0][i], p.direction[1][i], p.direction[2][i] });
            };
            // Every other packet with a test that names the rays it brought
            // closer itself, leaving the other distances as they were.
            auto masked = [&](const int32_t* element, uint32_t live, const KdTreePacket& p, float* out) {
                uint32_t closer = 0;
                for (int32_t i = 0; i < kKdTreePacketRays; i++)
                    if (live >> i & 1) {
                        float d = HitTriangle(&scene.corners[3 * *element], p.origin,
                                              { p.direction[0][i], p.direction[1][i], p.direction[2][i] });
                        if (d < p.best[i]) {
                            out[i] = d;
                            closer |= 1u << i;
                        }
                    }
                return closer;
            };
            if (packet % 2)
                tree.RayCastPacket(0, origin, directions, count, maxDistance, distances, elements, masked);
            else
                tree.RayCastPacket(0, origin, directions, count, maxDistance, distances, elements, test);
            ExpectPacketMatchesRayCast(tree, origin, directions, count, maxDistance, distances, elements, packet,
                                       compared, hits);
        }
        EXPECT_GT(hits, compared / 3);
        EXPECT_LT(hits, compared);
    }
}

// Packets from one origin that share their first descent get RayCast's
// answers: origins inside the scene (where the shared steps apply), on
// split planes, outside it, and back to an earlier origin (the descent
// starts over), with rays in every octant, along the axes and far longer
// than any split's distance (which walk without it).
TEST(KdTree3, PacketsSharingADescentMatchRayCast)
{
    TriangleScene scene = RandomTriangles(47, 2000, 40.0f, 2.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<Vec3> origins;
    for (int32_t i = 0; i < 24; i++)
        origins.push_back({ unit(rng) * 18, unit(rng) * 18, unit(rng) * 18 });
    origins.push_back({ 0, 0, 0 });
    origins.push_back({ 300, -2, 5 });
    origins.push_back(origins[3]);
    auto test = [&](const int32_t* element, uint32_t live, const KdTreePacket& p, float* out) {
        for (int32_t i = 0; i < kKdTreePacketRays; i++)
            if (live >> i & 1)
                out[i] = HitTriangle(&scene.corners[3 * *element], p.origin,
                                     { p.direction[0][i], p.direction[1][i], p.direction[2][i] });
    };
    for (int32_t config = 0; config < 4; config++) {
        bool wide = config >= 2;
        if (wide && !KdTreeWideLanesAvailable())
            continue;
        SCOPED_TRACE(config);
        Tree tree(1e-4f);
        tree.wideLanes = wide;
        scene.Fill(tree);
        tree.Build(config % 2 ? 8 : 2, false);
        // Origins on split planes: the splits of the first few nodes.
        std::vector<Vec3> planeOrigins = origins;
        for (int32_t n = 0; n < 6 && n < tree.nodes.count; n++) {
            Vec3 o = origins[size_t(n)];
            o[tree.nodes[n].axis] = tree.nodes[n].split;
            planeOrigins.push_back(o);
        }
        KdTreePacketDescent descent;
        int32_t hits = 0, compared = 0;
        for (const Vec3& origin : planeOrigins)
            for (int32_t packet = 0; packet < 40; packet++) {
                int32_t count = 1 + packet % kKdTreePacketRays;
                Vec3 directions[kKdTreePacketRays];
                Vec3 shared = { unit(rng), unit(rng), unit(rng) };
                for (int32_t i = 0; i < count; i++) {
                    Vec3& d = directions[i];
                    d = shared + Vec3{ unit(rng), unit(rng), unit(rng) } * 0.1f;
                    if ((packet + i) % 9 == 0) {
                        d = { 0, 0, 0 };
                        d[i % 3] = unit(rng) < 0 ? -1.0f : 1.0f;
                    }
                    if (packet % 13 == 7)
                        d = d * 4e6f;
                }
                float maxDistance = packet % 5 == 0 ? 6.0f : kHuge;
                float distances[kKdTreePacketRays];
                int32_t elements[kKdTreePacketRays];
                tree.RayCastPacket(0, origin, directions, count, maxDistance, distances, elements, test, &descent);
                ExpectPacketMatchesRayCast(tree, origin, directions, count, maxDistance, distances, elements,
                                           packet, compared, hits);
            }
        EXPECT_GT(hits, compared / 3);
        EXPECT_LT(hits, compared);
    }
}

// Triangles whose element test hits them grown by a wide barycentric slack
// (0.05, about a twentieth of a triangle's size beyond its edges) that
// their cut boxes do not cover: an element often "hits" a ray in a cell
// that does not list it, where the walk lets the ray pass, as the baker's
// crack tolerance does on a smaller scale.
// The scene in the tree (leaves of two) with an element test that takes a
// ray as hitting a triangle grown by 5 % beyond its edges.
static void BuildGrownTriangleTree(Tree& tree, const TriangleScene& scene)
{
    scene.Fill(tree);
    const TriangleScene* grown = &scene;
    tree.intersectElement = Tree::IntersectElement::FromLambda(
        [grown](int64_t, const int32_t* element, const Tree::Ray& ray, float) {
            const Vec3* v = &grown->corners[3 * *element];
            Vec3 e1 = v[1] - v[0], e2 = v[2] - v[0];
            Vec3 h = Cross(ray.direction, e2);
            float det = Dot(e1, h);
            if (det == 0)
                return kHuge;
            Vec3 w = ray.origin - v[0];
            float u = Dot(w, h) / det;
            Vec3 q = Cross(w, e1);
            float bv = Dot(ray.direction, q) / det;
            float t = Dot(e2, q) / det;
            if (u < -0.05f || bv < -0.05f || u + bv > 1.05f || !(t > 1e-3f))
                return kHuge;
            return t;
        });
    tree.Build(2, false);
}

// A shadow-like ray through a point near an edge of a random triangle
// (inside the slack or beyond it) from a start some way off; every fourth
// runs along an axis (parallel to every split), every fifth starts on a
// split plane. Its length reaches past the point or stops short of it.
static Tree::Ray GrazingRay(const Tree& tree, const TriangleScene& scene, int32_t r, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(-1, 1), along(-0.1f, 1.1f);
    std::uniform_int_distribution<int32_t> pick(0, scene.Count() - 1);
    const Vec3* v = &scene.corners[3 * pick(rng)];
    int32_t e = r % 3;
    Vec3 through = v[e] + (v[(e + 1) % 3] - v[e]) * along(rng) + (v[(e + 2) % 3] - v[e]) * (0.1f * unit(rng));
    Vec3 direction = Vec3{ unit(rng), unit(rng), unit(rng) }.Normalized();
    if (r % 4 == 0)
        direction = { 0, 0, 0 }, direction[r / 4 % 3] = r % 8 ? 1.0f : -1.0f;
    Vec3 start = through - direction * (2 + 10 * std::fabs(unit(rng)));
    if (r % 5 == 0 && tree.nodes.count > 1) {
        const KdTreeNode& node = tree.nodes[std::uniform_int_distribution<int32_t>(0, tree.nodes.count - 1)(rng)];
        start[node.axis] = node.split;
    }
    float length = (through - start).Length() * (0.8f + 0.7f * std::fabs(unit(rng)));
    return { start, direction, length, 0, nullptr, 0 };
}

// RayOccludedBy answers true only where RayOccluded does, though the
// grown element test often hits an element where the walk does not meet
// it. Blockers are offered where they truly block and where their hit lies
// beyond their cells.
TEST(KdTree3, RayOccludedByOnlyWhereTheWalkIsBlocked)
{
    TriangleScene scene = RandomTriangles(41, 400, 40, 3);
    Tree tree(1e-4f);
    BuildGrownTriangleTree(tree, scene);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(0, scene.Count() - 1);
    int32_t proven = 0, refused = 0;
    for (int32_t r = 0; r < 20000; r++) {
        Tree::Ray ray = GrazingRay(tree, scene, r, rng);
        tree.NextStamp(0);
        bool blocked = tree.RayOccluded(ray, 0, ray.best);
        const int32_t* own = nullptr;
        Tree::Ray found = ray;
        found.hitOut = &own;
        tree.NextStamp(0);
        tree.RayOccluded(found, 0, found.best);
        int32_t offered[4] = { own ? int32_t(own - tree.elements.data) : -1, pick(rng), pick(rng), pick(rng) };
        for (int32_t element : offered) {
            if (element < 0)
                continue;
            if (!tree.RayOccludedBy(ray, 0, ray.best, element)) {
                refused += tree.intersectElement(0, &tree.elements[element], ray, ray.best) < ray.best;
                continue;
            }
            EXPECT_TRUE(blocked) << "ray " << r << ", element " << element;
            proven++;
        }
    }
    EXPECT_GT(proven, 3000);
    // Element hits that could not be shown to lie in the walk's cells.
    EXPECT_GT(refused, 50);
}

// PointsReach shows a ray's walk reaching a leaf that lists the element only
// where it does: with an element test that hits the offered element alone,
// the walk answers true exactly when it reaches one of its leaves. Bundles
// of rays from nearby starts through a triangle (axis-aligned ones among
// them, whose planes are split planes) are located by their hit points and
// by points a little before and after them, starts on split planes
// included; points outside the rays' lengths give no point.
TEST(KdTree3, PointsReachOnlyWhereTheWalkMeetsTheElement)
{
    TriangleScene scene = RandomTriangles(43, 400, 40, 3);
    Tree tree(1e-4f);
    scene.Fill(tree);
    tree.Build(2, false);
    int32_t offered = -1;
    const TriangleScene* triangles = &scene;
    tree.intersectElement = Tree::IntersectElement::FromLambda(
        [triangles, &offered](int64_t, const int32_t* element, const Tree::Ray& ray, float) {
            return *element == offered ? HitTriangle(&triangles->corners[3 * *element], ray.origin, ray.direction)
                                       : kHuge;
        });
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_int_distribution<int32_t> pick(0, scene.Count() - 1);
    std::uniform_int_distribution<int32_t> node(0, tree.nodes.count - 1);
    int32_t proven = 0, undecided = 0;
    for (int32_t b = 0; b < 3000; b++) {
        offered = b % 3 == 0 ? pick(rng) / 5 * 5 : pick(rng);
        const Vec3* v = &scene.corners[3 * offered];
        Vec3 target = v[0] + Vec3{ unit(rng), unit(rng), unit(rng) } * 8.0f;
        const float spreads[] = { 0.05f, 0.5f, 3.0f };
        float spread = spreads[b % 3];
        Vec3 centre = (v[0] + v[1] + v[2]) * (1.0f / 3) - (target - v[0]).Normalized() * 6.0f;
        int32_t count = 1 + b % KdTreeRayPoints::kMost;
        // Steps off the hit, along the ray: none, a hair, a little, far.
        const double steps[] = { 0, -1e-4, 1e-4, -1e-2, 1e-2, -1.0 };
        double step = steps[b % 6];
        KdTreeRayPoints points;
        std::vector<Tree::Ray> rays;
        for (int32_t i = 0; i < count; i++) {
            Vec3 start = centre + Vec3{ unit(rng), unit(rng), unit(rng) } * spread;
            if (i % 4 == 1) {
                const KdTreeNode& n = tree.nodes[node(rng)];
                start[n.axis] = n.split;
            }
            Vec3 d = target - start;
            float length = d.Normalize();
            Tree::Ray ray = { start, d, length, 0, nullptr, 0 };
            rays.push_back(ray);
            float hit = tree.intersectElement(0, &offered, ray, ray.best);
            if (hit < length)
                points.Set(i, start, d, length, double(hit) + step);
        }
        uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
        uint64_t left = 0;
        uint64_t shown = tree.PointsReach(points, all, offered, left);
        EXPECT_EQ(shown & left, 0u);
        EXPECT_EQ((shown | left) & ~all, 0u);
        EXPECT_EQ(left & ~points.usable, all & ~points.usable);
        for (int32_t i = 0; i < count; i++) {
            if (!((shown >> i) & 1)) {
                undecided += (left >> i) & 1;
                continue;
            }
            Tree::Ray ray = rays[size_t(i)];
            tree.NextStamp(0);
            EXPECT_TRUE(tree.RayOccluded(ray, 0, ray.best)) << "bundle " << b << ", ray " << i;
            proven++;
        }
    }
    EXPECT_GT(proven, 20000);
    EXPECT_GT(undecided, 100);
}

// RaysOccludedBy gives each ray of a packet the answer RayOccludedBy gives
// it alone, for packets whose rays take the same steps (from nearby starts
// to one point, some starts on split planes, where the walk picks its near
// side by rounding), packets whose rays part at once (grazing rays in all
// directions, axis-parallel ones among them) and every packet size.
TEST(KdTree3, RaysOccludedByAnswersAsEachRayAlone)
{
    TriangleScene scene = RandomTriangles(41, 400, 40, 3);
    Tree tree(1e-4f);
    BuildGrownTriangleTree(tree, scene);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_int_distribution<int32_t> pick(0, scene.Count() - 1);
    std::uniform_int_distribution<int32_t> node(0, tree.nodes.count - 1);
    int32_t proven = 0, refused = 0, together = 0;
    for (int32_t p = 0; p < 6000; p++) {
        int32_t count = 1 + p % kKdTreePacketRays;
        Tree::Ray rays[kKdTreePacketRays];
        bool coherent = p % 4 != 0;
        // Rays through a point of a triangle, from starts on one side to a
        // point on the other.
        const Vec3* v = &scene.corners[3 * pick(rng)];
        float a = std::fabs(unit(rng)), b = std::fabs(unit(rng)) * (1 - a);
        Vec3 through = v[0] + (v[1] - v[0]) * a + (v[2] - v[0]) * b;
        Vec3 across = Vec3{ unit(rng), unit(rng), unit(rng) }.Normalized();
        Vec3 target = through + across * (2 + 8 * std::fabs(unit(rng)));
        Vec3 centre = through - across * (2 + 8 * std::fabs(unit(rng)));
        const float spreads[] = { 0.05f, 0.5f, 3.0f };
        float spread = spreads[p % 3];
        // Every eighth packet runs through the line where a node's split
        // meets its child's, where the step's rounding decides the most.
        const KdTreeNode* parent = &tree.nodes[node(rng)];
        int32_t childRef = p % 2 ? parent->right : parent->left;
        bool corners = p % 8 == 1 && childRef >= 0 && tree.nodes[childRef].axis != parent->axis;
        for (int32_t i = 0; i < count; i++) {
            if (!coherent) {
                rays[i] = GrazingRay(tree, scene, p * kKdTreePacketRays + i, rng);
                continue;
            }
            if (corners) {
                Vec3 corner = through + Vec3{ unit(rng), unit(rng), unit(rng) } * spread;
                corner[parent->axis] = parent->split;
                corner[tree.nodes[childRef].axis] = tree.nodes[childRef].split;
                Vec3 d = (across + Vec3{ unit(rng), unit(rng), unit(rng) } * 0.2f).Normalized();
                rays[i] = { corner - d * (2 + 8 * std::fabs(unit(rng))), d, 20, 0, nullptr, 0 };
                continue;
            }
            Vec3 start = centre + Vec3{ unit(rng), unit(rng), unit(rng) } * spread;
            if (i % 3 == 1) {
                const KdTreeNode& n = tree.nodes[node(rng)];
                start[n.axis] = n.split;
            }
            Vec3 d = target - start;
            float length = d.Normalize();
            rays[i] = { start, d, length, 0, nullptr, 0 };
        }
        // The first ray's own blocker, or any element.
        int32_t element = pick(rng);
        if (p % 5 != 4) {
            const int32_t* own = nullptr;
            Tree::Ray found = rays[0];
            found.hitOut = &own;
            tree.NextStamp(0);
            if (tree.RayOccluded(found, 0, found.best) && own)
                element = int32_t(own - tree.elements.data);
        }
        uint32_t mask = tree.RaysOccludedBy(rays, count, element);
        EXPECT_EQ(mask >> count, 0u) << p;
        int32_t shown = 0;
        for (int32_t i = 0; i < count; i++) {
            bool alone = tree.RayOccludedBy(rays[i], 0, rays[i].best, element);
            EXPECT_EQ(((mask >> i) & 1) != 0, alone) << "packet " << p << ", ray " << i;
            shown += alone;
            if (!alone && tree.intersectElement(0, &tree.elements[element], rays[i], rays[i].best) < rays[i].best)
                refused++;
        }
        proven += shown;
        together += shown > 1;
    }
    EXPECT_GT(proven, 5000);
    EXPECT_GT(together, 1000);
    // Element hits whose cells the walk does not reach.
    EXPECT_GT(refused, 10);

    // Lanes whose replays wait while others step keep their intervals.
    KdTreeReplayLanes lanes;
    for (int32_t i = 0; i < kKdTreePacketRays; i++)
        lanes.Set(i, { 0, 0, 0 }, Vec3{ 1, 1, 1 }.Normalized(), { 5, 5, 5 }, 0, 10);
    for (uint32_t live : { 0x01u, 0x0fu, 0x30u, 0xf0u, 0xa5u }) {
        KdTreeReplayLanes stepped = lanes;
        // The plane at x = 2 splits every interval: the replays follow the
        // hit beyond it and start where they cross it.
        EXPECT_EQ(stepped.Step(0, 2.0f, live), live);
        for (int32_t i = 0; i < kKdTreePacketRays; i++) {
            bool in = (live >> i) & 1;
            EXPECT_EQ(stepped.tmin[i] > 0, in) << live << ", lane " << i;
            EXPECT_EQ(stepped.tmax[i], 10.0f) << live << ", lane " << i;
        }
    }
}

// The replays' starts worked out in lanes are the one-ray starts, bit for
// bit: which rays start (element hit before the length, bounds met), their
// intervals clipped to the bounds, the hit points, which rays are replayed
// together, and the box around their intervals as Set grows it lane by
// lane. Rays start inside and outside the bounds, leave them, miss them,
// run along an axis or nearly so, and the element's answers fall before,
// at and after the length or are NaN.
TEST(KdTree3, ReplayStartsInLanesAreTheOneRayStarts)
{
    TriangleScene scene = RandomTriangles(43, 200, 30, 3);
    Tree tree(1e-4f);
    BuildGrownTriangleTree(tree, scene);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(-1, 1);
    int32_t started = 0, clipped = 0, alone = 0, missed = 0;
    for (int32_t p = 0; p < 4000; p++) {
        int32_t count = 1 + p % kKdTreePacketRays;
        KdTreeOcclusionPacket packet;
        Tree::Ray rays[kKdTreePacketRays];
        float distances[kKdTreePacketRays];
        float reach = p % 3 == 0 ? 60.0f : 20.0f;
        for (int32_t i = 0; i < kKdTreePacketRays; i++) {
            Vec3 start = Vec3{ unit(rng), unit(rng), unit(rng) } * (p % 4 == 0 ? 50.0f : 30.0f);
            Vec3 d = Vec3{ unit(rng), unit(rng), unit(rng) }.Normalized();
            if ((p + i) % 7 == 0)
                d = Vec3{ 0, 0, 0 }, d[(p + i) % 3] = i % 2 ? 1.0f : -1.0f;
            if ((p + i) % 11 == 0)
                d[i % 3] = 1e-38f;
            float length = reach * std::fabs(unit(rng)) + 0.5f;
            rays[i] = { start, d, length, 0, nullptr, 0 };
            const float answers[] = { length * 0.5f, length, length * 2, kHuge, std::nanf("") };
            distances[i] = answers[(p + i) % 5 == 0 ? 1 + (p / 5 + i) % 4 : 0];
            for (uint32_t axis = 0; axis < 3; axis++) {
                packet.origin[axis][i] = start[int32_t(axis)];
                packet.direction[axis][i] = d[int32_t(axis)];
            }
            packet.best[i] = length;
        }
        KdTreeReplayLanes lanes, expected;
        uint32_t replayable = 0;
        uint32_t mask = tree.StartReplays(packet, count, distances, lanes, replayable);
        for (int32_t i = 0; i < count; i++) {
            float tmin = 0, tmax = rays[i].best;
            Vec3 hit;
            bool starts = tree.StartAtHit(rays[i], distances[i], tmin, tmax, hit);
            bool together = KdTreeReplayableTogether(rays[i].direction);
            ASSERT_EQ(((mask >> i) & 1) != 0, starts) << p << ", ray " << i;
            EXPECT_EQ(((replayable >> i) & 1) != 0, together) << p << ", ray " << i;
            if (!starts) {
                missed += distances[i] < rays[i].best;
                continue;
            }
            started++;
            clipped += tmin > 0 || tmax < rays[i].best;
            alone += !together;
            EXPECT_EQ(std::bit_cast<uint32_t>(lanes.tmin[i]), std::bit_cast<uint32_t>(tmin)) << p << ", ray " << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(lanes.tmax[i]), std::bit_cast<uint32_t>(tmax)) << p << ", ray " << i;
            for (int32_t axis = 0; axis < 3; axis++)
                EXPECT_EQ(std::bit_cast<uint32_t>(lanes.hit[axis][i]), std::bit_cast<uint32_t>(hit[axis]))
                    << p << ", ray " << i;
            if (together)
                expected.Set(i, rays[i].origin, rays[i].direction, hit, tmin, tmax);
        }
        EXPECT_EQ(mask >> count, 0u) << p;
        for (int32_t axis = 0; axis < 3; axis++) {
            EXPECT_EQ(std::bit_cast<uint32_t>(lanes.lo[axis]), std::bit_cast<uint32_t>(expected.lo[axis])) << p;
            EXPECT_EQ(std::bit_cast<uint32_t>(lanes.hi[axis]), std::bit_cast<uint32_t>(expected.hi[axis])) << p;
        }
    }
    EXPECT_GT(started, 2500);
    EXPECT_GT(clipped, 1000);
    EXPECT_GT(alone, 300);
    // Rays whose element hit lies before their length but that miss the
    // bounds.
    EXPECT_GT(missed, 100);
}
