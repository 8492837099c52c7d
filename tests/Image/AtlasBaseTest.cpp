/*
 * Exercises a binary-split rectangle packer by comparing its split tree, its free-area counter and
 * its return values with results worked out by hand. The Leaves helpers flatten a tree into
 * readable strings, so one comparison checks position, size, use and split order together, while
 * CheckTree walks the links and geometry that those strings leave out. The fixed cases cover
 * splitting, merging, freeing, refusals and swapping. The last test then runs long random
 * sequences against a plain list of live rectangles, which serves as the reference model.
 */
#include "Image/AtlasBase.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Image::Rect;
using Node = AtlasBase::Node;

// Turns a rectangle into text so that a failed comparison prints its coordinates.
static std::string Text(const Rect& r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + ")";
}

// The leaves of the tree, depth first, as "used (x,y,w,h)" or "free (...)".
static void Leaves(const Node* node, std::vector<std::string>& out)
{
    if (node->IsLeaf()) {
        out.push_back(std::string(node->used ? "used " : "free ") + Text(node->rect));
        return;
    }
    Leaves(node->child[0], out);
    Leaves(node->child[1], out);
}

static std::vector<std::string> Leaves(const AtlasBase& atlas)
{
    std::vector<std::string> out;
    // An atlas without a tree has a null root and gives an empty list.
    if (atlas.GetRoot())
        Leaves(atlas.GetRoot(), out);
    return out;
}

// The tree's invariants: two children or none, children tiling their parent
// with the parent links right, used nodes only at leaves.
static void CheckTree(const Node* node, const Node* parent)
{
    // A fatal assertion returns from this call only, so the callers further up the recursion carry
    // on with their other child.
    ASSERT_EQ(node->parent, parent);
    if (node->IsLeaf()) {
        ASSERT_EQ(node->child[1], nullptr);
        return;
    }
    ASSERT_FALSE(node->used);
    ASSERT_NE(node->child[1], nullptr);
    const Rect& a = node->child[0]->rect;
    const Rect& b = node->child[1]->rect;
    ASSERT_TRUE(node->rect.ContainsRect(a) && node->rect.ContainsRect(b)) << Text(node->rect);
    ASSERT_FALSE(a.Intersects(b));
    // Containment and disjointness alone would allow a gap. With the areas also adding up to the
    // parent's, the two children must cover it exactly.
    ASSERT_EQ(a.Area() + b.Area(), node->rect.Area()) << Text(node->rect);
    CheckTree(node->child[0], node);
    CheckTree(node->child[1], node);
}

TEST(AtlasBase, NodesComeFromTheirPool)
{
    Pool& pool = Node::GetPool();
    EXPECT_STREQ(pool.GetName(), "AtlasBase::Node");
    EXPECT_EQ(pool.GetItemSize(), 64u);
    EXPECT_EQ(pool.GetItemsPerBlock(), 256);
    EXPECT_EQ(pool.GetAlignment(), 8u);
    // The pool is shared by all atlases in the process, so the test compares against the count at
    // its start rather than against zero.
    uint64_t before = pool.GetItemCount();
    {
        AtlasBase atlas(1, 256, 256);
        atlas.Allocate(10, 10);
        // The root is one node, and cutting out 10 x 10 takes two splits of two children each: 1 +
        // 2 + 2 = 5.
        EXPECT_EQ(pool.GetItemCount(), before + 5);
    }
    // Leaving the scope destroys the atlas, which must hand all five nodes back.
    EXPECT_EQ(pool.GetItemCount(), before);
}

TEST(AtlasBase, WholeAtlasFitsWithoutASplit)
{
    AtlasBase atlas(1);
    ASSERT_TRUE(atlas.Reset(256, 256));
    // The position 7,7 is there to be overwritten: Allocate reads the size and writes back the
    // place it found.
    Rect r{ 7, 7, 256, 256 };
    ASSERT_TRUE(atlas.Allocate(r));
    EXPECT_EQ(Text(r), "(0,0,256,256)");
    EXPECT_EQ(Leaves(atlas), std::vector<std::string>{ "used (0,0,256,256)" });
    EXPECT_EQ(atlas.GetFreeArea(), 0);
    Rect one{ 0, 0, 1, 1 };
    EXPECT_FALSE(atlas.Allocate(one));
}

TEST(AtlasBase, StripThenRest)
{
    AtlasBase atlas(1, 256, 256);
    EXPECT_EQ(Text(atlas.Allocate(100, 20)), "(0,0,100,20)");
    EXPECT_EQ(Text(atlas.Allocate(100, 20)), "(100,0,100,20)");
    // The first request leaves 156 columns and 236 rows. The smaller leftover is the width, so a
    // full-width strip 20 high is cut off first, and the second request fits in the strip's
    // remaining 156 columns.
    std::vector<std::string> expected = { "used (0,0,100,20)", "used (100,0,100,20)", "free (200,0,56,20)",
                                          "free (0,20,256,236)" };
    EXPECT_EQ(Leaves(atlas), expected);
    EXPECT_EQ(atlas.GetFreeArea(), 256 * 256 - 4000);
}

TEST(AtlasBase, MergeJoinsARowAndFreeCarvesItAgain)
{
    AtlasBase atlas(1);
    atlas.SetMerge(true);
    atlas.Reset(256, 256);
    atlas.Allocate(100, 20);
    atlas.Allocate(100, 20);
    std::vector<std::string> joined = { "used (0,0,200,20)", "free (200,0,56,20)", "free (0,20,256,236)" };
    // The two neighbours become one used leaf of 200 x 20, so the tree no longer records where one
    // request ended and the next began.
    EXPECT_EQ(Leaves(atlas), joined);
    CheckTree(atlas.GetRoot(), nullptr);

    // No leaf has this rectangle any more. Free has to split the joined leaf and release only its
    // right half.
    ASSERT_TRUE(atlas.Free(Rect{ 100, 0, 100, 20 }));
    std::vector<std::string> carved = { "used (0,0,100,20)", "free (100,0,100,20)", "free (200,0,56,20)",
                                        "free (0,20,256,236)" };
    EXPECT_EQ(Leaves(atlas), carved);
    EXPECT_EQ(Text(atlas.Allocate(100, 20)), "(100,0,100,20)");
    EXPECT_FALSE(atlas.FreeExact(Rect{ 0, 0, 200, 20 }));
}

TEST(AtlasBase, GranularityChoosesTheCut)
{
    // Leftovers of 3 and 4 pixels are one granule each: equal counts cut
    // vertically. Without granularity 3 < 4 cuts horizontally.
    struct Case {
        int32_t granularity;
        std::vector<std::string> leaves;
    };
    const Case cases[] = {
        { 4, { "used (0,0,13,12)", "free (0,12,13,4)", "free (13,0,3,16)" } },
        { 1, { "used (0,0,13,12)", "free (13,0,3,12)", "free (0,12,16,4)" } },
    };
    for (const Case& c : cases) {
        AtlasBase atlas(c.granularity, 16, 16);
        EXPECT_EQ(Text(atlas.Allocate(13, 12)), "(0,0,13,12)");
        EXPECT_EQ(Leaves(atlas), c.leaves) << c.granularity;
    }
}

TEST(AtlasBase, FreeThenAllocateReusesThePlace)
{
    AtlasBase atlas(1, 64, 64);
    atlas.Allocate(10, 10);
    Rect second = atlas.Allocate(20, 8);
    atlas.Allocate(5, 30);
    int64_t freeBefore = atlas.GetFreeArea();
    ASSERT_TRUE(atlas.Free(second));
    // The counter grows by exactly the freed 20 x 8 = 160 pixels.
    EXPECT_EQ(atlas.GetFreeArea(), freeBefore + 160);
    EXPECT_EQ(Text(atlas.Allocate(20, 8)), Text(second));
    EXPECT_FALSE(atlas.Free(Rect{ 60, 60, 4, 4 })) << "nothing allocated there";
}

TEST(AtlasBase, FreeExactRejoinsToOneFreeRoot)
{
    AtlasBase atlas(1, 256, 256);
    atlas.Allocate(100, 20);
    EXPECT_FALSE(atlas.FreeExact(Rect{ 0, 0, 50, 20 }));
    // Asking for half of a used leaf changes nothing: the used leaf, the rest of its strip and the
    // rest of the page remain.
    EXPECT_EQ(Leaves(atlas).size(), 3u);
    // The rejoin has to climb two levels: the freed leaf joins its sibling, and the strip they
    // form joins the other child of the root.
    ASSERT_TRUE(atlas.FreeExact(Rect{ 0, 0, 100, 20 }));
    EXPECT_EQ(Leaves(atlas), std::vector<std::string>{ "free (0,0,256,256)" });
    EXPECT_EQ(atlas.GetFreeArea(), 256 * 256);
    EXPECT_FALSE(atlas.FreeExact(Rect{ 0, 0, 256, 256 })) << "the root is not in use";
}

TEST(AtlasBase, RefusedRequests)
{
    AtlasBase atlas(1, 256, 256);
    EXPECT_FALSE(atlas.CanFit(0, 5));
    EXPECT_FALSE(atlas.CanFit(300, 1));
    EXPECT_TRUE(atlas.CanFit(256, 256));
    EXPECT_EQ(Text(atlas.Allocate(300, 10)), "(0,0,0,0)");
    EXPECT_EQ(Text(atlas.Allocate(0, 10)), "(0,0,0,0)");
    EXPECT_EQ(Leaves(atlas), std::vector<std::string>{ "free (0,0,256,256)" });

    // Both leftovers are 56, a tie, so the cut is vertical. That leaves a full-height column of 56
    // x 256 and a piece of 200 x 56, which is why 56 x 256 fits and 100 x 100 does not.
    atlas.Allocate(200, 200);
    EXPECT_FALSE(atlas.CanFit(100, 100));
    EXPECT_TRUE(atlas.CanFit(56, 256));
    EXPECT_FALSE(atlas.Reset(-1, 10));
    EXPECT_FALSE(atlas.CanFit(100, 100)) << "a failed Reset keeps the old tree";

    atlas.Clear();
    EXPECT_FALSE(atlas.CanFit(1, 1));
    EXPECT_EQ(Text(atlas.Allocate(1, 1)), "(0,0,0,0)");
    EXPECT_FALSE(atlas.Free(Rect{ 0, 0, 1, 1 }));
    // After Clear there is no tree and nothing can be placed, yet the counter still reports the
    // whole page.
    EXPECT_EQ(atlas.GetFreeArea(), 256 * 256);
}

TEST(AtlasBase, SwapExchangesTrees)
{
    AtlasBase a(1, 64, 64), b(1, 64, 64);
    a.Allocate(64, 64);
    a.Swap(b);
    EXPECT_EQ(a.GetFreeArea(), 64 * 64);
    EXPECT_EQ(b.GetFreeArea(), 0);
    EXPECT_TRUE(a.CanFit(64, 64));
    EXPECT_FALSE(b.CanFit(1, 1));
}

// Random allocations and frees: live rectangles stay inside the page and
// apart, the counter is the page minus what is live, and the tree keeps its
// shape. Exact frees of an unmerged atlas return it to one free root.
TEST(AtlasBase, RandomAllocateAndFree)
{
    struct Mode {
        bool merge;
        int32_t granularity;
        bool exact;
    };
    // Exact frees are paired only with unmerged atlases, because merging can dissolve the leaf
    // that an exact free looks for.
    for (const Mode& mode : { Mode{ false, 1, true }, Mode{ false, 4, true }, Mode{ false, 1, false },
                              Mode{ true, 1, false }, Mode{ true, 4, false } }) {
        // The seed differs for each mode but is fixed, so a failure can be repeated: the five
        // modes use 1335, 1338, 1235, 1245 and 1248.
        std::mt19937 random(1234 + mode.granularity + (mode.merge ? 10 : 0) + (mode.exact ? 100 : 0));
        AtlasBase atlas(mode.granularity);
        atlas.SetMerge(mode.merge);
        atlas.Reset(128, 96);
        std::vector<Rect> live;
        for (int32_t step = 0; step < 3000; step++) {
            // About two steps in three allocate, which keeps the page crowded. Requests that find
            // no room are simply dropped from the model.
            if (live.empty() || random() % 3 != 0) {
                Rect r{ 0, 0, int32_t(1 + random() % 24), int32_t(1 + random() % 24) };
                if (atlas.Allocate(r))
                    live.push_back(r);
            } else {
                size_t pick = random() % live.size();
                Rect r = live[pick];
                ASSERT_TRUE(mode.exact ? atlas.FreeExact(r) : atlas.Free(r)) << Text(r);
                live.erase(live.begin() + pick);
            }
            int64_t liveArea = 0;
            for (size_t i = 0; i < live.size(); i++) {
                ASSERT_TRUE(Rect({ 0, 0, 128, 96 }).ContainsRect(live[i])) << Text(live[i]);
                for (size_t j = i + 1; j < live.size(); j++)
                    ASSERT_FALSE(live[i].Intersects(live[j])) << Text(live[i]) << Text(live[j]);
                liveArea += live[i].Area();
            }
            // This holds for granularity 4 as well: the counter works in exact pixels and not in
            // rounded granules.
            ASSERT_EQ(atlas.GetFreeArea(), 128 * 96 - liveArea) << step;
            // The full tree walk runs at steps 0, 100 and so on up to 2900, while the cheaper
            // checks run at each step.
            if (step % 100 == 0)
                CheckTree(atlas.GetRoot(), nullptr);
        }
        for (const Rect& r : live)
            ASSERT_TRUE(mode.exact ? atlas.FreeExact(r) : atlas.Free(r));
        EXPECT_EQ(atlas.GetFreeArea(), 128 * 96);
        if (mode.exact) {
            EXPECT_EQ(Leaves(atlas), std::vector<std::string>{ "free (0,0,128,96)" });
        }
        // Without exact frees the page may stay divided into several pieces, so here the leaves
        // only have to be free.
        for (const std::string& leaf : Leaves(atlas))
            EXPECT_EQ(leaf.substr(0, 4), "free") << leaf;
    }
}
