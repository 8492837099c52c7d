/*
 * Tests AabbTree by building trees from known boxes and comparing their queries with hand-worked
 * answers or with a loop over all boxes. The order of calls is the same throughout: AddItem for
 * each box, one Build with a branching factor, then box queries or ray walks. Build sorts the
 * items by Morton code and lays the nodes out level by level, leaves first and root last, and
 * CheckStructure verifies that layout. Results come back in tree order, so tests that compare sets
 * of items sort them first. Once built, a tree is only read, which the threaded test relies on.
 */
#include "Geom/BoxTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace Geom;

// The corners are stored unchecked, so flat boxes and NaN bounds reach the tree as written.
static Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

// Looks for a gap on each axis. The comparisons are strict, so boxes that merely share a face,
// edge or corner overlap, which is also the rule QueryBox has to follow.
static bool Overlaps(const Box3& a, const Box3& b)
{
    for (int axis = 0; axis < 3; axis++)
        if (a.maxv[axis] < b.minv[axis] || b.maxv[axis] < a.minv[axis])
            return false;
    return true;
}

static std::vector<int32_t> Query(const AabbTree<int32_t>& tree, const Box3& q)
{
    Array<int32_t> results;
    tree.QueryBox(q, results);
    return std::vector<int32_t>(results.begin(), results.end());
}

// The shape of the tree and its invariants: every node covers the run of
// items of its children, its box is their union, parents point back.
static void CheckStructure(const AabbTree<int32_t>& tree, int32_t leafCount)
{
    ASSERT_EQ(tree.nodeFlags.count, tree.nodes.count);
    for (int32_t i = 0; i < tree.nodes.count; i++) {
        const AabbTreeNode& node = tree.nodes[i];
        // The flags must all be zero again once Build has finished.
        EXPECT_EQ(tree.nodeFlags[i], 0);
        // Leaves occupy the first leafCount nodes, and leaf i refers to position i in the sorted
        // item list, not to the order in which items were added.
        if (i < leafCount) {
            EXPECT_EQ(node.item, i);
            EXPECT_EQ(node.firstItem, i);
            EXPECT_EQ(node.itemCount, 1);
            EXPECT_EQ(node.childCount, 0);
            EXPECT_EQ(node.firstChild, -1);
            continue;
        }
        EXPECT_EQ(node.item, -1);
        // Children are stored next to each other from firstChild on, and their item runs join
        // without gaps. If the first child covers items 0 and 1, the second has to start at item
        // 2.
        int32_t expectedFirst = tree.nodes[node.firstChild].firstItem;
        int32_t count = 0;
        for (int32_t c = 0; c < node.childCount; c++) {
            const AabbTreeNode& child = tree.nodes[node.firstChild + c];
            EXPECT_EQ(child.parent, i);
            EXPECT_EQ(child.firstItem, expectedFirst + count);
            count += child.itemCount;
            for (int axis = 0; axis < 3; axis++) {
                // A parent box that failed to cover a child could make a walk from the root pass
                // over that child's items.
                EXPECT_LE(node.box.minv[axis], child.box.minv[axis]);
                EXPECT_GE(node.box.maxv[axis], child.box.maxv[axis]);
            }
        }
        EXPECT_EQ(node.firstItem, expectedFirst);
        EXPECT_EQ(node.itemCount, count);
    }
    // The root of an empty tree is -1 and has no node to look at.
    if (tree.root >= 0) {
        EXPECT_EQ(tree.nodes[tree.root].parent, -1);
    }
}

TEST(AabbTree, NodeCountsPerBranching)
{
    struct Case { int32_t leaves; int32_t branching; int32_t nodes; };
    // Each level has the size of the one below divided by the branching factor, rounded up, until
    // one node is left. Five leaves with branching 2 give 5 + 3 + 2 + 1 = 11, and 64 with
    // branching 3 give 64 + 22 + 8 + 3 + 1 = 98. Branching factors 0 and 1 act as 2, without which
    // the levels would not shrink.
    const Case cases[] = {
        { 0, 2, 0 },   { 1, 2, 1 },    { 5, 2, 11 },  { 5, 1, 11 },  { 5, 0, 11 }, { 2, 2, 3 },
        { 8, 8, 9 },   { 9, 8, 12 },   { 17, 16, 20 }, { 100, 16, 108 }, { 64, 3, 98 },
    };
    for (const Case& c : cases) {
        AabbTree<int32_t> tree;
        for (int32_t i = 0; i < c.leaves; i++)
            tree.AddItem(MakeBox({ float(i), 0, 0 }, { float(i) + 0.5f, 1, 1 }), i);
        EXPECT_EQ(tree.Build(c.branching), 0);
        EXPECT_EQ(tree.nodes.count, c.nodes) << c.leaves << " leaves, branching " << c.branching;
        // The root is the last node made, which also yields -1 when there are no nodes.
        EXPECT_EQ(tree.root, c.nodes - 1);
        CheckStructure(tree, c.leaves);
        EXPECT_TRUE(Query(tree, MakeBox({ -10, -10, -10 }, { -9, -9, -9 })).empty());
    }
}

TEST(AabbTree, SmallTreesAndTouchingBoxes)
{
    AabbTree<int32_t> empty;
    empty.Build(2);
    EXPECT_EQ(empty.root, -1);
    EXPECT_TRUE(Query(empty, MakeBox({ -1e30f, -1e30f, -1e30f }, { 1e30f, 1e30f, 1e30f })).empty());

    AabbTree<int32_t> one;
    one.AddItem(MakeBox({ 0, 0, 0 }, { 1, 1, 1 }), 42);
    one.Build(8);
    EXPECT_EQ(one.root, 0);
    // The query meets the item only at the corner (1, 1, 1), and that is enough. Starting at 1.01
    // instead leaves a gap on x.
    EXPECT_EQ(Query(one, MakeBox({ 1, 1, 1 }, { 2, 2, 2 })), std::vector<int32_t>{ 42 });
    EXPECT_TRUE(Query(one, MakeBox({ 1.01f, 0, 0 }, { 2, 2, 2 })).empty());

    // A row of unit boxes; a query that shares a face with box k returns it.
    AabbTree<int32_t> row;
    for (int32_t i = 0; i < 10; i++)
        row.AddItem(MakeBox({ float(2 * i), 0, 0 }, { float(2 * i + 1), 1, 1 }), 100 + i);
    row.Build(2);
    // Box k covers x from 2k to 2k + 1, so 7 is the far face of box 3 and 8 the near face of box
    // 4.
    std::vector<int32_t> both = Query(row, MakeBox({ 7, 0, 0 }, { 8, 1, 1 }));
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<int32_t>{ 103, 104 }));
    // A query may be flat on some axes: this one is a line at x = 4.5 that touches box 2 on its
    // face y = 1. The query after it lies in the gap between 5 and 6.
    EXPECT_EQ(Query(row, MakeBox({ 4.5f, 1, 0.5f }, { 4.5f, 2, 0.5f })), std::vector<int32_t>{ 102 });
    EXPECT_TRUE(Query(row, MakeBox({ 5.5f, 0, 0 }, { 5.6f, 1, 1 })).empty());
}

TEST(AabbTree, OverallQueryGivesMortonOrder)
{
    // Items on a 4 x 4 x 4 grid, added in reverse; the whole box returns
    // them in tree order, which is the order of their Morton codes.
    AabbTree<int32_t> tree;
    std::vector<std::pair<uint64_t, int32_t>> expected;
    for (int32_t i = 63; i >= 0; i--) {
        // The index holds two bits per axis, x lowest: item 27 sits at (3, 2, 1).
        Vec3 p = { float(i & 3), float((i >> 2) & 3), float(i >> 4) };
        tree.AddItem(MakeBox(p, p + Vec3{ 0.5f, 0.5f, 0.5f }), i);
        // Repeats the normalisation that the tree order depends on: the item's centre minus the
        // centre of all boxes, divided by their total size of 3.5. The results lie within ±0.5,
        // which the scale turns into at most about 1043333, below the 2^20 where a Morton
        // coordinate would wrap.
        Vec3 normalised = (p + Vec3{ 0.25f, 0.25f, 0.25f } - Vec3{ 1.75f, 1.75f, 1.75f }) / 3.5f;
        expected.push_back({ normalised.MortonCode(2086666.3f), i });
    }
    std::sort(expected.begin(), expected.end());
    tree.Build(8);
    std::vector<int32_t> all = Query(tree, MakeBox({ 0, 0, 0 }, { 3.5f, 3.5f, 3.5f }));
    ASSERT_EQ(all.size(), 64u);
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(all[i], expected[i].second) << i;
    // Build also rearranges the item list itself, so a query that covers everything returns it
    // from front to back.
    EXPECT_EQ(std::vector<int32_t>(tree.items.begin(), tree.items.end()), all);
}

TEST(AabbTree, AllItemsOnOnePoint)
{
    AabbTree<int32_t> tree;
    // All centres coincide and the overall box has no size, so normalising by that size would mean
    // 0 / 0. The tree must still be well formed and return each item once.
    for (int32_t i = 0; i < 20; i++)
        tree.AddItem(MakeBox({ 3, 3, 3 }, { 3, 3, 3 }), i);
    tree.Build(2);
    CheckStructure(tree, 20);
    std::vector<int32_t> found = Query(tree, MakeBox({ 3, 3, 3 }, { 3, 3, 3 }));
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 20u);
    for (int32_t i = 0; i < 20; i++)
        EXPECT_EQ(found[i], i);
}

TEST(AabbTree, NanItemIsReturnedByEveryQuery)
{
    AabbTree<int32_t> tree;
    for (int32_t i = 0; i < 50; i++)
        tree.AddItem(MakeBox({ float(i), 0, 0 }, { float(i) + 0.5f, 1, 1 }), i);
    float nan = std::nanf("");
    // Item 999 has NaN on x, while item 998 has it only in its maximum z and has an ordinary x
    // range of 10 to 10.5. Both must appear even for the query at x = -100, so a single NaN bound
    // outweighs a clear miss on another axis.
    tree.AddItem(MakeBox({ nan, 0, 0 }, { nan, 1, 1 }), 999);
    tree.AddItem(MakeBox({ 10, 0, 0 }, { 10.5f, 1, nan }), 998);
    tree.Build(2);
    for (float x : { -100.0f, 5.2f, 30.0f }) {
        std::vector<int32_t> found = Query(tree, MakeBox({ x, 0, 0 }, { x + 0.1f, 1, 1 }));
        EXPECT_EQ(std::count(found.begin(), found.end(), 999), 1) << x;
        EXPECT_EQ(std::count(found.begin(), found.end(), 998), 1) << x;
    }
    // The NaN items must not hide their neighbours: item 5 covers 5 to 5.5 and is still found.
    std::vector<int32_t> found = Query(tree, MakeBox({ 5.2f, 0, 0 }, { 5.3f, 1, 1 }));
    EXPECT_EQ(std::count(found.begin(), found.end(), 5), 1);
}

TEST(AabbTree, PointerItems)
{
    struct Actor { int id; };
    Actor actors[3] = { { 1 }, { 2 }, { 3 } };
    AabbTree<Actor*> tree;
    for (int i = 0; i < 3; i++)
        tree.AddItem(MakeBox({ float(i), 0, 0 }, { float(i) + 0.5f, 1, 1 }), &actors[i]);
    tree.Build(16);
    Array<Actor*> found;
    // The second actor ends at 1.5 and the third starts at 2, so the range 1.6 to 2.2 meets the
    // third alone.
    tree.QueryBox(MakeBox({ 1.6f, 0, 0 }, { 2.2f, 1, 1 }), found);
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found[0]->id, 3);
}

// Random small boxes against brute force from several threads at once: the
// same items, each once, for every branching factor in use.
TEST(AabbTree, RandomScenesMatchBruteForce)
{
    for (int32_t branching : { 2, 8, 16 }) {
        std::mt19937 rng(1234 + branching);
        std::uniform_real_distribution<float> pos(-100, 100);
        std::uniform_real_distribution<float> size(0, 3);
        std::vector<Box3> boxes;
        AabbTree<int32_t> tree;
        for (int32_t i = 0; i < 3000; i++) {
            Vec3 p = { pos(rng), pos(rng), pos(rng) };
            Box3 box = MakeBox(p, p + Vec3{ size(rng), size(rng), size(rng) });
            boxes.push_back(box);
            tree.AddItem(box, i);
        }
        tree.Build(branching);
        CheckStructure(tree, 3000);
        std::vector<Box3> queries;
        for (int32_t q = 0; q < 400; q++) {
            Vec3 p = { pos(rng), pos(rng), pos(rng) };
            // Every tenth query is large, so both long result lists and short ones are compared.
            float s = q % 10 == 0 ? 80.0f : 12.0f;
            queries.push_back(MakeBox(p, p + Vec3{ s, s * 0.5f, s }));
        }
        // Each thread takes every fourth query, beginning at its own number, so the queries are
        // divided without locking. The result array is reused without being cleared here, so the
        // comparison holds only if QueryBox replaces the old contents.
        auto worker = [&](int32_t first, int32_t* failures) {
            Array<int32_t> results;
            for (size_t q = first; q < queries.size(); q += 4) {
                tree.QueryBox(queries[q], results);
                std::vector<int32_t> got(results.begin(), results.end());
                std::sort(got.begin(), got.end());
                std::vector<int32_t> want;
                for (int32_t i = 0; i < 3000; i++)
                    if (Overlaps(boxes[i], queries[q]))
                        want.push_back(i);
                if (got != want)
                    (*failures)++;
            }
        };
        // One counter per thread, read only after the joins, so the counting needs no
        // synchronisation.
        int32_t failures[4] = {};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < 4; t++)
            threads.emplace_back(worker, t, &failures[t]);
        for (std::thread& t : threads)
            t.join();
        for (int32_t t = 0; t < 4; t++)
            EXPECT_EQ(failures[t], 0) << "branching " << branching << " thread " << t;
    }
}

// Ray walks: RayQuery finds the nearest box entry of all items as a brute
// force does, visiting nearer boxes first; CollectRay lists exactly the
// items whose boxes the ray meets within the distance, and VisitRay meets
// them in the same order up to the first its visitor accepts.
TEST(AabbTree, RayWalks)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f), size(0.5f, 4.0f), direction(-1.0f, 1.0f);
    for (int32_t branching : { 2, 4 }) {
        AabbTree<int32_t> tree;
        std::vector<Box3> boxes;
        for (int32_t i = 0; i < 300; i++) {
            Box3 box;
            box.minv = { position(random), position(random), position(random) };
            box.maxv = box.minv + Vec3{ size(random), size(random), size(random) };
            boxes.push_back(box);
            tree.AddItem(box, i);
        }
        tree.Build(branching);
        for (int32_t r = 0; r < 200; r++) {
            Ray3 ray = { { position(random), position(random), position(random) },
                         Vec3{ direction(random), direction(random), direction(random) }.Normalized() };
            // Odd rays are practically unlimited, while even ones stop at 40 and so leave out
            // boxes they would meet further on.
            float limit = r % 2 ? 1e30f : 40.0f;
            float brute = limit;
            std::vector<int32_t> expected;
            for (int32_t i = 0; i < int32_t(boxes.size()); i++) {
                // RayDistance returns the limit on a miss, so taking the minimum over all boxes
                // ends at the limit when nothing is hit.
                brute = std::min(brute, boxes[i].RayDistance(ray, limit));
                if (boxes[i].IntersectRay(ray, limit))
                    expected.push_back(i);
            }
            int32_t visits = 0;
            // The visitor's return value becomes the new bound. Since it never exceeds the old
            // one, boxes that start beyond the best entry so far can be skipped, and the visits
            // cannot outnumber the boxes hit within the limit.
            float found = tree.RayQuery(
                ray,
                [&](int32_t item, float bound) {
                    visits++;
                    return std::min(bound, boxes[item].RayDistance(ray, bound));
                },
                limit);
            EXPECT_EQ(found, brute) << r;
            EXPECT_LE(visits, int32_t(expected.size())) << r;
            Array<int32_t> collected;
            tree.CollectRay(ray, limit, collected);
            std::vector<int32_t> got(collected.begin(), collected.end());
            // A walk that stops at the first item answering true has met the
            // items CollectRay lists before it, in that order, and no other.
            for (size_t stopAt : { size_t(0), got.size() / 2, got.size() - 1, got.size() }) {
                // With no hits, got.size() - 1 wraps round to a huge value, and only the stop at 0
                // makes sense: it must meet nothing and return false.
                if (got.empty() && stopAt != 0)
                    continue;
                std::vector<int32_t> met;
                bool stopped = tree.VisitRay(ray, limit, [&](int32_t item) {
                    met.push_back(item);
                    return met.size() == stopAt + 1;
                });
                // With five hits and stopAt 2, the walk meets three items and returns true. With
                // stopAt 5 the visitor never accepts, so all five are met and the result is false.
                size_t expectedMet = std::min(stopAt + 1, got.size());
                EXPECT_EQ(stopped, stopAt < got.size()) << r;
                EXPECT_EQ(met, std::vector<int32_t>(got.begin(), got.begin() + expectedMet)) << r;
            }
            // Sorted only now, because the checks above need the order of the walk, while the
            // brute-force list is in index order.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << r;
        }
    }
}
