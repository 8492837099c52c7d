// The CSG fragment steps: merging fragments of one source poly, T-junction
// vertices between fragment sets, the write-back as undo actions and the
// centre of a portal cell.
#include "editor/map/CsgFragments.h"
#include "tests/editor/map/EdMapFixture.h"

namespace {

// The link pair names the source poly by brush and index and decides what may merge. The tag
// serves the write-back, where it is the index of the poly to replace.
EdPoly Fragment(std::initializer_list<Geom::Vec3> points, int32_t linkBrush, int32_t linkPoly, int32_t tag = -1)
{
    EdPoly poly = MakePoly(points);
    poly.linkBrush = linkBrush;
    poly.linkPoly = linkPoly;
    poly.tag = tag;
    return poly;
}

// The tree items are indices into the set, so the tree fits the set just as long as its order and
// bounds stay the same. Build comes after the last AddItem.
Geom::AabbTree<int32_t> TreeOf(const Array<EdPoly>& set)
{
    Geom::AabbTree<int32_t> tree;
    for (int32_t i = 0; i < set.Count(); i++)
        tree.AddItem(set[i].bounds, i);
    tree.Build(2);
    return tree;
}

} // namespace

TEST(CsgFragments, MergeJoinsOnlyFragmentsOfOneSource)
{
    struct Case {
        int32_t secondLink;
        int32_t firstCount;
        int32_t secondCount;
    };
    // Two unit squares share the edge at x = 1. With equal links they become one poly of 4 + 4 - 2
    // = 6 corners, in which (1, 0) and (1, 1) remain although they lie on straight edges. With
    // links 4 and 5 both squares stay as they were.
    for (const Case& c : { Case{ 4, 6, 0 }, Case{ 5, 4, 4 } }) {
        Array<EdPoly> set;
        set.Add(Fragment({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } }, 3, 4));
        set.Add(Fragment({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } }, 3, c.secondLink));
        EdPoly scratch;
        MergeCsgFragments(scratch, set);
        // The merged fragment keeps the ends of the shared edge.
        ASSERT_EQ(set.Count(), 2);
        EXPECT_EQ(set[0].verts.Count(), c.firstCount) << c.secondLink;
        EXPECT_EQ(set[1].verts.Count(), c.secondCount) << c.secondLink;
        if (c.secondCount == 0) {
            EXPECT_EQ(set[0].bounds.maxv.x, 2.0f);
        }
    }
}

// Fragments of many sources in one set, interleaved: the merge compares
// only fragments of one link, and gives slot for slot what passes over every
// pair of the set give.
TEST(CsgFragments, MergeOfInterleavedSourcesMatchesAllPairPasses)
{
    Array<EdPoly> set;
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 8; x++) {
            float fx = float(x), fy = float(y);
            // Gives squares in pairs along x: row 0 has the links 0 0 1 1 2 2 0 0 and row 1 has 1
            // 1 2 2 0 0 1 1. Each square thus has a partner to merge with, while other sources lie
            // between those of its own.
            int32_t link = (x / 2 + y) % 3;
            set.Add(Fragment({ { fx, fy, 0 }, { fx, fy + 1, 0 }, { fx + 1, fy + 1, 0 }, { fx + 1, fy, 0 } }, 7, link));
        }
    Array<EdPoly> expected = set;
    EdPoly scratch;
    // The plain reference method. A merge can make a poly fit one that the pass has already gone
    // by, so passes repeat until one of them merges nothing. Comparing linkPoly is enough because
    // linkBrush is 7 throughout.
    for (bool again = true; again;) {
        again = false;
        for (int32_t i = 0; i < expected.Count(); i++)
            for (int32_t k = i + 1; k < expected.Count(); k++) {
                if (expected[i].linkPoly != expected[k].linkPoly || !expected[i].TryMerge(scratch, expected[k], false))
                    continue;
                expected[i].Assign(scratch);
                expected[k].Clear();
                again = true;
            }
    }
    MergeCsgFragments(scratch, set);
    ASSERT_EQ(set.Count(), expected.Count());
    int32_t emptied = 0;
    for (int32_t i = 0; i < set.Count(); i++) {
        EXPECT_TRUE(SamePoly(set[i], expected[i])) << i;
        emptied += set[i].verts.Count() == 0 ? 1 : 0;
    }
    // Without this the test would also pass if both methods merged nothing.
    EXPECT_GT(emptied, 20);
}

TEST(CsgFragments, TJunctionsGoBothWaysInOneSetAndOneWayFromTheOther)
{
    // A wide fragment whose top edge carries the corners of two narrow ones
    // of the same set; a fragment of the other set lies on its bottom edge.
    Array<EdPoly> set, other;
    set.Add(Fragment({ { 0, 0, 0 }, { 0, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } }, -1, -1));
    set.Add(Fragment({ { 0, 1, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 } }, -1, -1));
    set.Add(Fragment({ { 1, 1, 0 }, { 1, 2, 0 }, { 2, 2, 0 }, { 2, 1, 0 } }, -1, -1));
    other.Add(Fragment({ { 0.5f, -1, 0 }, { 0.5f, 0, 0 }, { 1.5f, 0, 0 }, { 1.5f, -1, 0 } }, -1, -1));
    Array<EdPoly> otherBefore = other;
    // Both trees are built before the fix adds vertices. They stay usable during it because a
    // vertex put on an existing edge does not enlarge the bounds.
    Geom::AabbTree<int32_t> tree = TreeOf(set), otherTree = TreeOf(other);
    EdPoly scratch;
    FixCsgFragmentTJunctions(scratch, set, other, tree, otherTree);
    EXPECT_EQ(set[0].verts.Count(), 7);   // (1, 1) on top, (0.5, 0) and (1.5, 0) below
    // The narrow fragments gain nothing: the vertices they touch, such as (0, 1) and (1, 1), are
    // already corners of theirs.
    EXPECT_EQ(set[1].verts.Count(), 4);
    EXPECT_EQ(set[2].verts.Count(), 4);
    ASSERT_EQ(other[0].verts.Count(), 4);
    EXPECT_TRUE(SamePoly(other[0], otherBefore[0]));
}

TEST_F(EdMapTest, RecordCsgFragmentsModifiesTheFirstOfEachSourceAndAppendsTheRest)
{
    AddSquares(0, 8, 2.0f);
    Array<EdPoly> set;
    // The heights 9, 8 and 7 tell the fragments apart. The first with tag 5 replaces poly 5, the
    // second is appended as poly 8 behind the eight squares, and the one with tag 7 replaces poly
    // 7.
    set.Add(Fragment({ { 0, 0, 9 }, { 0, 1, 9 }, { 1, 1, 9 } }, -1, -1, 5));
    set.Add(Fragment({ { 0, 0, 8 }, { 0, 1, 8 }, { 1, 1, 8 } }, -1, -1, 5));
    set.Add(Fragment({ { 0, 0, 7 }, { 0, 1, 7 }, { 1, 1, 7 } }, -1, -1, 7));
    HashSet<PolyKey> touched;
    CsgRecordContext context = { 0, &touched, map.Get(), &map->Brush(0) };
    map->BeginUndoGroup(String::StringFromCStr("CSG selection"));
    RecordCsgFragments(context, set, true);
    map->EndUndoGroup();
    ASSERT_EQ(map->Brush(0).polys.Count(), 9);
    EXPECT_TRUE(SamePoly(map->Poly(0, 5), set[0]));
    EXPECT_TRUE(SamePoly(map->Poly(0, 8), set[1]));
    EXPECT_TRUE(SamePoly(map->Poly(0, 7), set[2]));
    ASSERT_EQ(touched.Count(), 3);
    // The keys follow the order of the fragments, 5, 8, 7, and not that of the poly indices.
    EXPECT_TRUE(touched.KeyAt(0) == (PolyKey{ 0, 5 }));
    EXPECT_TRUE(touched.KeyAt(1) == (PolyKey{ 0, 8 }));
    EXPECT_TRUE(touched.KeyAt(2) == (PolyKey{ 0, 7 }));
    // The replaced and the appended polys share one undo group, so a single undo takes them all
    // back.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 8);
    EXPECT_TRUE(SamePoly(map->Poly(0, 5), MakeSquare(10, 0, 0, 1)));

    Array<EdPoly> empty;
    // Read before the group is opened: a group in which nothing is recorded must not leave an
    // empty undo step.
    int32_t position = map->GetState()->position;
    map->BeginUndoGroup(String::StringFromCStr("CSG selection"));
    RecordCsgFragments(context, empty, true);
    map->EndUndoGroup();
    EXPECT_EQ(map->GetState()->position, position);
}

TEST(CsgFragments, CellCentreIsTheMeanOfItsRealPortals)
{
    BspWorld world;
    auto portal = [&](std::initializer_list<Geom::Vec3> points) {
        BspPortal p;
        p.leafs[0] = 0;
        p.leafs[1] = 1;
        for (const Geom::Vec3& point : points)
            p.polygon.points.Add(point);
        world.portals.Add(p);
    };
    portal({ { 0, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });   // centre (1, 1, 0)
    portal({ { 4, 0, 3 }, { 4, 3, 3 }, { 4, 0, 6 } });                // centre (4, 1, 4)
    portal({ { 9, 9, 9 }, { 8, 8, 8 } });                             // degenerate
    world.leafs.Resize(4);
    world.leafs[0].portals.Add(0);
    world.leafs[0].portals.Add(1);
    world.leafs[0].portals.Add(2);
    world.leafs[0].portals.Add(17);   // past the portal array
    world.leafs[1].portals.Add(2);
    struct Case {
        int32_t leaf;
        Geom::Vec3 centre;
    };
    // Leaf 0 averages (1, 1, 0) and (4, 1, 4) to (2.5, 1, 2). The two-point portal and index 17
    // must be left out of the divisor too, since dividing by 4 would give x = 1.25. Leaf 1 has
    // just the degenerate portal, leaf 2 has none and leaf 7 does not exist; these give zero
    // without a division by zero.
    for (const Case& c : { Case{ 0, { 2.5f, 1, 2 } }, Case{ 1, { 0, 0, 0 } }, Case{ 2, { 0, 0, 0 } },
                           Case{ 7, { 0, 0, 0 } } }) {
        Geom::Vec3 centre = GetCsgCellCenter(world, c.leaf);
        EXPECT_FLOAT_EQ(centre.x, c.centre.x) << c.leaf;
        EXPECT_FLOAT_EQ(centre.y, c.centre.y) << c.leaf;
        EXPECT_FLOAT_EQ(centre.z, c.centre.z) << c.leaf;
    }
}
