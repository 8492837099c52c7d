// Geometry clean-up, merging, opposite duplicates and the deletion of
// selected polys. The watertightness of a cleaned surface and the area and
// convexity of merged polys are judged by Python (exact fractions).
#include "Core/Threads/JobSystem.h"
#include "Geom/BoxTree.h"
#include "tests/editor/map/PolyDump.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace {

// "closed" when every directed edge has exactly one partner running the
// other way, else the first edge without one.
const char* kWatertightScript = R"(
from collections import Counter
edges = Counter()
for line in open(sys.argv[1]):
    w = line.split()
    if not w: continue
    pts = [tuple(f(h) for h in w[i:i+3]) for i in range(0, len(w), 3)]
    for i in range(len(pts)):
        edges[(pts[i], pts[(i + 1) % len(pts)])] += 1
bad = [e for e, n in edges.items() if n != 1 or edges[(e[1], e[0])] != 1]
print('closed' if not bad else 'open %r' % (bad[0],))
)";

// The six faces of a cube of side n, each cut into unit squares wound
// outwards; every position moves by up to 1e-4 on its own (so corners that
// neighbours share differ), and every fifth square is cut into two halves,
// leaving a T-junction in the neighbours across the cut's ends.
void AddJitteredCube(EdMap& map, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-1e-4f, 1e-4f);
    struct Face {
        Geom::Vec3 origin, u, v;
    };
    float s = float(n);
    const Face faces[6] = {
        { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } }, { { 0, 0, s }, { 1, 0, 0 }, { 0, 1, 0 } },
        { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, { { 0, s, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },
        { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } }, { { s, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
    };
    auto at = [&](const Face& f, float a, float b) {
        Geom::Vec3 p = f.origin + f.u * a + f.v * b;
        return Geom::Vec3{ p.x + jitter(rng), p.y + jitter(rng), p.z + jitter(rng) };
    };
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    int counter = 0;
    for (const Face& f : faces) {
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                float a = float(i), b = float(j);
                if (++counter % 5 == 0) {
                    map.AddPoly(0, MakePoly({ at(f, a, b), at(f, a, b + 1), at(f, a + 0.5f, b + 1), at(f, a + 0.5f, b) }), false);
                    map.AddPoly(0, MakePoly({ at(f, a + 0.5f, b), at(f, a + 0.5f, b + 1), at(f, a + 1, b + 1), at(f, a + 1, b) }), false);
                } else {
                    map.AddPoly(0, MakePoly({ at(f, a, b), at(f, a, b + 1), at(f, a + 1, b + 1), at(f, a + 1, b) }), false);
                }
            }
        }
    }
    map.EndUndoGroup();
}

} // namespace

TEST_F(EdMapTest, CleanupMakesAJitteredCubeWithSplitSquaresWatertight)
{
    AddJitteredCube(*map, 4, 7);
    EXPECT_EQ(RunPython(std::string(PythonFloatHelpers()) + kWatertightScript, DumpPolys(*map, 0)).substr(0, 4),
              "open");
    int64_t before = map->CountVertices();
    map->CleanupGeometry();
    EXPECT_EQ(RunPython(std::string(PythonFloatHelpers()) + kWatertightScript, DumpPolys(*map, 0)), "closed\n");
    EXPECT_EQ(CountLogged(std::to_string(map->CountVertices() - before) + " T-verts added"), 1);
    // One undo step brings back the jittered state.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(RunPython(std::string(PythonFloatHelpers()) + kWatertightScript, DumpPolys(*map, 0)).substr(0, 4),
              "open");
}

namespace {

// Every field of two polys, vertex records included, is the same.
bool SamePolyRecords(const EdPoly& a, const EdPoly& b)
{
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    if (a.verts.Count() != b.verts.Count() || a.tessVerts.Count() != b.tessVerts.Count() ||
        a.fragIndices.Count() != b.fragIndices.Count() || a.fragPlanes.Count() != b.fragPlanes.Count())
        return false;
    if (!same(a.flags, b.flags) || !same(a.plane, b.plane) || !same(a.bounds.minv, b.bounds.minv) ||
        !same(a.bounds.maxv, b.bounds.maxv) || a.linkBrush != b.linkBrush || a.linkPoly != b.linkPoly ||
        a.materialIndex != b.materialIndex || a.lightmapIndex != b.lightmapIndex || a.groupId != b.groupId ||
        a.patchWidth != b.patchWidth || a.tessWidth != b.tessWidth || !same(a.texOrigin, b.texOrigin) ||
        !same(a.texU, b.texU) || !same(a.texV, b.texV))
        return false;
    for (int32_t i = 0; i < a.verts.Count(); i++) {
        const EdPolyVertex& v = a.verts[i];
        const EdPolyVertex& w = b.verts[i];
        if (!same(v.pos, w.pos) || v.flags != w.flags || !same(v.uv, w.uv) || !same(v.lightmapUv, w.lightmapUv) ||
            !same(v.tangent, w.tangent) || !same(v.normal, w.normal) || v.weightA != w.weightA ||
            v.weightR != w.weightR || v.weightG != w.weightG || v.weightB != w.weightB)
            return false;
    }
    return true;
}

} // namespace

// The weld, T-junction and merge steps change polys in place when no undo
// group is open (the CSG world build runs them so) and through recorded
// actions inside a group: both leave every poly the same, field for field,
// with the vertex marks cleared on the polys they changed and merged-away
// polys emptied in their slots.
TEST_F(EdMapTest, RepairStepsChangePolysAlikeWithAndWithoutAnUndoGroup)
{
    AddJitteredCube(*map, 4, 11);
    // A floor of exact squares that merge, every seventh split in two
    // halves whose middle vertex is a T-junction of its neighbours.
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < 36; i++) {
        float x = float(i % 6), y = float(i / 6);
        if (i % 7 == 3) {
            map->AddPoly(0, MakePoly({ { x, y, -5 }, { x, y + 0.5f, -5 }, { x + 1, y + 0.5f, -5 }, { x + 1, y, -5 } }), false);
            map->AddPoly(0, MakePoly({ { x, y + 0.5f, -5 }, { x, y + 1, -5 }, { x + 1, y + 1, -5 }, { x + 1, y + 0.5f, -5 } }), false);
        } else {
            map->AddPoly(0, MakeSquare(x, y, -5, 1), false);
        }
    }
    map->EndUndoGroup();
    Array<EdPoly> start = map->Brush(0).polys;
    for (EdPoly& poly : start)
        for (EdPolyVertex& v : poly.verts)
            v.flags |= EdPolyVertex::VertexSelected;
    Array<EdPoly> results[2];
    int32_t merges[2] = {};
    for (int grouped = 0; grouped < 2; grouped++) {
        map->Brush(0).polys = start;
        if (grouped)
            map->BeginUndoGroup(String::StringFromCStr("Repair"));
        for (int round = 0; round < 2; round++) {
            map->WeldBrushVertices(0);
            map->FixBrushTVertices(0);
            HashSet<PolyKey> set;
            for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
                if (map->Poly(0, p).verts.Count() > 0)
                    set.Insert(PolyKey{ 0, p });
            merges[grouped] += map->MergePolys(&set, false);
        }
        results[grouped] = map->Brush(0).polys;
        if (grouped) {
            map->EndUndoGroup();
            EXPECT_TRUE(map->Undo());
        }
    }
    EXPECT_GT(merges[0], 10);
    EXPECT_EQ(merges[0], merges[1]);
    ASSERT_EQ(results[0].Count(), results[1].Count());
    int32_t emptied = 0, changed = 0;
    for (int32_t i = 0; i < results[0].Count(); i++) {
        EXPECT_TRUE(SamePolyRecords(results[0][i], results[1][i])) << i;
        emptied += results[0][i].verts.Count() == 0;
        changed += !SamePolyRecords(results[0][i], start[i]);
    }
    EXPECT_GT(emptied, 10);
    EXPECT_GT(changed, results[0].Count() / 2);
}

namespace {

// The merge of every poly of brush b with vertices, walked plainly: passes
// over the polys from the last to the first, each looking up its neighbours
// and trying every one, until a pass merges nothing.
int32_t PlainMerge(EdMap& map, int32_t b)
{
    Geom::AabbTree<PolyKey> tree;
    Array<PolyKey> pairs;
    for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++) {
        if (map.Poly(b, p).verts.Count() == 0)
            continue;
        tree.AddItem(map.Poly(b, p).bounds, PolyKey{ b, p });
        pairs.Add(PolyKey{ b, p });
    }
    tree.Build(2);
    int32_t merges = 0;
    Array<PolyKey> found;
    for (bool again = true; again;) {
        again = false;
        for (int32_t i = pairs.Count() - 1; i >= 0; i--) {
            if (map.Poly(b, pairs[i].second).verts.Count() == 0)
                continue;
            tree.QueryBox(map.Poly(b, pairs[i].second).bounds, found);
            for (const PolyKey& other : found) {
                const EdPoly& neighbour = map.Poly(b, other.second);
                EdPoly merged;
                if (neighbour.verts.Count() == 0 || !map.Poly(b, pairs[i].second).TryMerge(merged, neighbour, false))
                    continue;
                map.ReplacePoly(b, pairs[i].second, merged);
                map.ClearPoly(b, other.second);
                merges++;
                again = true;
            }
        }
    }
    return merges;
}

} // namespace

// The CSG world build repeats weld, T-junction repair and merge over its
// whole brush: after the first round it welds without a grid, and the merge
// (of a set or of the whole brush) skips looks that cannot merge and makes
// its merge tests ahead on the workers. Every round leaves every poly as
// the full weld and the plain merge walk do, field for field, at one worker
// and at four; a poly with a coordinate that is not finite takes the full
// weld.
TEST_F(EdMapTest, RepeatedRepairRoundsMatchThePlainStepsAtEveryWorkerCount)
{
    for (bool notFinite : { false, true }) {
        SCOPED_TRACE(notFinite);
        map->Clear();
        // Enough polys for the merge to look ahead on the workers.
        AddJitteredCube(*map, 12, 5);
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        // A floor tiled with rectangles of random sizes, added in random
        // order: which pairs merge depends on the order of the looks.
        std::mt19937 rng(29);
        std::uniform_int_distribution<int> side(1, 3);
        std::vector<EdPoly> tiles;
        bool taken[24][24] = {};
        for (int y = 0; y < 24; y++) {
            for (int x = 0; x < 24; x++) {
                if (taken[y][x])
                    continue;
                int w = side(rng), h = side(rng);
                while (x + w > 24 || taken[y][x + w - 1])
                    w--;
                h = std::min(h, 24 - y);
                for (int j = 0; j < h; j++)
                    for (int i = 0; i < w; i++)
                        taken[y + j][x + i] = true;
                float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
                tiles.push_back(MakePoly({ { x0, y0, -5 }, { x0, y1, -5 }, { x1, y1, -5 }, { x1, y0, -5 } }));
            }
        }
        std::shuffle(tiles.begin(), tiles.end(), rng);
        for (const EdPoly& tile : tiles)
            map->AddPoly(0, tile, false);
        if (notFinite)
            map->AddPoly(0, MakePoly({ { 50, 0, 0 }, { 50, 1, 0 }, { 51, 1, 0 }, { 51, 0, 0 } }), false);
        map->EndUndoGroup();
        if (notFinite)
            map->Brush(0).polys.Last().verts[2].pos.z = std::numeric_limits<float>::quiet_NaN();
        const Array<EdPoly> start = map->Brush(0).polys;

        Array<EdPoly> results[3];
        int32_t merges[3][4] = {};
        for (int run = 0; run < 3; run++) {
            const bool plain = run == 0;
            GetJobSystem()->Start(run == 2 ? 4 : 1);
            map->Brush(0).polys = start;
            for (int round = 0; round < 4; round++) {
                if (plain || round == 0)
                    map->WeldBrushVertices(0);
                else
                    map->WeldBrushVerticesAgain(0);
                map->FixBrushTVertices(0);
                if (plain) {
                    merges[run][round] = PlainMerge(*map, 0);
                } else if (round % 2) {
                    merges[run][round] = map->MergeBrushPolys(0, false);
                } else {
                    HashSet<PolyKey> set;
                    for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
                        if (map->Poly(0, p).verts.Count() > 0)
                            set.Insert(PolyKey{ 0, p });
                    merges[run][round] = map->MergePolys(&set, false);
                }
            }
            results[run] = map->Brush(0).polys;
        }
        GetJobSystem()->Start(0);
        EXPECT_GT(merges[0][0], 50);
        for (int run = 1; run < 3; run++) {
            SCOPED_TRACE(run);
            for (int round = 0; round < 4; round++)
                EXPECT_EQ(merges[run][round], merges[0][round]) << round;
            ASSERT_EQ(results[run].Count(), results[0].Count());
            int32_t differing = 0;
            for (int32_t i = 0; i < results[0].Count(); i++)
                differing += !SamePolyRecords(results[run][i], results[0][i]);
            EXPECT_EQ(differing, 0);
        }
    }
}

namespace {

// The T-vertex step walked plainly: a tree over the bounds of the polys with
// vertices, then each poly in order takes the vertices of every neighbour
// its grown box finds, one neighbour at a time.
void PlainTVertexStep(EdMap& map, int32_t b, EdMap::TVertexChanges& changes)
{
    Geom::AabbTree<int32_t> tree;
    for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++)
        if (map.Poly(b, p).verts.Count() > 0)
            tree.AddItem(map.Poly(b, p).bounds, p);
    tree.Build(2);
    Array<int32_t> found;
    for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++) {
        if (map.Poly(b, p).verts.Count() == 0)
            continue;
        Geom::Box3 box = map.Poly(b, p).bounds;
        box.Inflate(0.1f);
        tree.QueryBox(box, found);
        EdPoly result(map.Poly(b, p)), fixed;
        bool inserted = false;
        for (int32_t n : found) {
            if (n != p && result.FixTJunctions(fixed, map.Poly(b, n), EdPoly::kPointEpsilon) > 0) {
                EdPoly::Swap(result, fixed);
                inserted = true;
            }
        }
        if (!inserted)
            continue;
        changes.polys.Add(p);
        changes.before.Add(EdPoly(map.Poly(b, p)));
        result.ClearVertexSelection();
        EdPoly::Swap(map.Poly(b, p), result);
    }
}

} // namespace

// The T-vertex step looks up the neighbours of the next block of polys on
// the workers while it repairs the current block, and the weld after it
// drops collinear vertices on the workers; with an undo group open both run
// in order. Over a brush of several blocks, at one worker and at four, with
// and without a group, the step leaves every poly as the plain walk does and
// reports the same polys as they were before it, and the weld then leaves
// them as the full weld does.
TEST_F(EdMapTest, RepairAndWeldOverManyBlocksMatchThePlainStepsAtEveryWorkerCount)
{
    // About 8,300 polys: three blocks of neighbour lookups.
    AddJitteredCube(*map, 34, 13);
    map->WeldBrushVertices(0);
    map->UndoHistory::Clear(false);
    Array<EdPoly> welded = map->Brush(0).polys;
    ASSERT_GT(welded.Count(), 8192);
    // Marked vertices show that every changed poly has its marks cleared.
    auto markAll = [](Array<EdPoly>& polys) {
        for (EdPoly& poly : polys)
            for (EdPolyVertex& v : poly.verts)
                v.flags |= EdPolyVertex::VertexSelected;
    };
    markAll(welded);

    map->Brush(0).polys = welded;
    EdMap::TVertexChanges plainChanges;
    PlainTVertexStep(*map, 0, plainChanges);
    const Array<EdPoly> repaired = map->Brush(0).polys;
    markAll(map->Brush(0).polys);
    map->WeldBrushVertices(0);
    const Array<EdPoly> rewelded = map->Brush(0).polys;
    map->UndoHistory::Clear(false);
    ASSERT_GT(plainChanges.polys.Count(), 1000);

    auto differing = [](const Array<EdPoly>& a, const Array<EdPoly>& b) {
        int32_t count = a.Count() == b.Count() ? 0 : 1;
        for (int32_t i = 0; i < std::min(a.Count(), b.Count()); i++)
            count += !SamePolyRecords(a[i], b[i]);
        return count;
    };
    EXPECT_GT(differing(repaired, rewelded), 1000);
    for (int workers : { 1, 4 }) {
        for (bool grouped : { false, true }) {
            SCOPED_TRACE(testing::Message() << workers << " workers, grouped " << grouped);
            GetJobSystem()->Start(workers);
            map->Brush(0).polys = welded;
            if (grouped)
                map->BeginUndoGroup(String::StringFromCStr("Repair"));
            EdMap::TVertexChanges changes;
            map->FixBrushTVertices(0, &changes);
            EXPECT_EQ(differing(map->Brush(0).polys, repaired), 0);
            ASSERT_EQ(changes.polys.Count(), plainChanges.polys.Count());
            ASSERT_EQ(changes.before.Count(), plainChanges.before.Count());
            int32_t wrongBefore = 0;
            for (int32_t i = 0; i < changes.polys.Count(); i++)
                wrongBefore += changes.polys[i] != plainChanges.polys[i] ||
                               !SamePolyRecords(changes.before[i], plainChanges.before[i]);
            EXPECT_EQ(wrongBefore, 0);
            markAll(map->Brush(0).polys);
            map->WeldBrushVerticesAgain(0);
            EXPECT_EQ(differing(map->Brush(0).polys, rewelded), 0);
            if (grouped)
                map->EndUndoGroup();
            map->UndoHistory::Clear(false);
        }
    }
    GetJobSystem()->Start(0);
}

// A vertex taken from one neighbour a little off the edge grows the poly's
// box; a vertex of a later neighbour near the new edge but outside the old
// box must still go in. The step matches the plain walk whichever of the two
// neighbours the tree finds first, and in one order the second vertex goes in.
TEST_F(EdMapTest, TVertexStepTakesVerticesNearTheEdgesEarlierNeighboursMade)
{
    int32_t sixCorners = 0;
    for (bool nearLeft : { false, true }) {
        SCOPED_TRACE(nearLeft);
        map->Clear();
        // The first vertex lies 0.0004 below the square's bottom edge (within
        // the tolerance); the second 0.0006 below it, which is within the
        // tolerance only of the edge the first one bends. Which one the tree
        // finds first follows their places.
        const float nearX = nearLeft ? 0.25f : 0.5f, farX = nearLeft ? 0.5f : 0.25f;
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
        map->AddPoly(0, MakePoly({ { nearX, -0.0004f, 0 }, { nearX + 0.1f, -0.5f, 0 }, { nearX - 0.1f, -0.5f, 0 } }), false);
        map->AddPoly(0, MakePoly({ { farX, -0.0006f, 0 }, { farX + 0.1f, -0.5f, 0 }, { farX - 0.1f, -0.5f, 0 } }), false);
        map->EndUndoGroup();
        map->UndoHistory::Clear(false);
        const Array<EdPoly> start = map->Brush(0).polys;
        EdMap::TVertexChanges plainChanges;
        PlainTVertexStep(*map, 0, plainChanges);
        const Array<EdPoly> plain = map->Brush(0).polys;
        map->Brush(0).polys = start;
        map->FixBrushTVertices(0);
        for (int32_t i = 0; i < plain.Count(); i++)
            EXPECT_TRUE(SamePolyRecords(map->Poly(0, i), plain[i])) << i;
        sixCorners += plain[0].verts.Count() == 6;
        EXPECT_GE(plain[0].verts.Count(), 5);
    }
    EXPECT_EQ(sixCorners, 1);
}

// A poly takes the vertices an earlier repair in the same step gave its
// neighbour: the square below the watched one gains the tip of a triangle
// whose bounds lag far below it, so that only that square's box finds the
// triangle; the watched square then finds the tip in the square's edge.
TEST_F(EdMapTest, TVertexStepReadsTheVerticesEarlierRepairsGaveANeighbour)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, -1, 0, 1), false);
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
    map->AddPoly(0, MakePoly({ { 0.5f, 0, 0 }, { 0.6f, -0.5f, 0 }, { 0.4f, -0.5f, 0 } }), false);
    map->EndUndoGroup();
    map->UndoHistory::Clear(false);
    EdPoly& tip = map->Poly(0, 2);
    tip.bounds = Geom::Box3::Empty();
    tip.bounds.AddPoint({ 0.5f, -1.05f, 0 });
    const Array<EdPoly> start = map->Brush(0).polys;
    EdMap::TVertexChanges plainChanges;
    PlainTVertexStep(*map, 0, plainChanges);
    const Array<EdPoly> plain = map->Brush(0).polys;
    EXPECT_EQ(plain[0].verts.Count(), 5);
    EXPECT_EQ(plain[1].verts.Count(), 5);
    map->Brush(0).polys = start;
    EdMap::TVertexChanges changes;
    map->FixBrushTVertices(0, &changes);
    for (int32_t i = 0; i < plain.Count(); i++)
        EXPECT_TRUE(SamePolyRecords(map->Poly(0, i), plain[i])) << i;
}

namespace {

// The repair passes of the CSG world build over brush 1: weld (with the
// grid the first time, without it later), T-vertex step, merge, until a
// merge changes nothing. Returns the changes of the last T-vertex step.
EdMap::TVertexChanges RunCsgRepairPasses(EdMap& map)
{
    EdMap::TVertexChanges changes;
    for (int pass = 0;; pass++) {
        if (pass == 0)
            map.WeldBrushVertices(1);
        else
            map.WeldBrushVerticesAgain(1);
        map.FixBrushTVertices(1, &changes);
        if (map.MergeBrushPolys(1, false) == 0)
            return changes;
    }
}

} // namespace

// Told the changes of the last T-vertex step of the repair passes, the CSG
// cleanup leaves every poly as the full cleanup does, field for field. It
// changes nothing (no undo step) where the weld would only take out the
// vertices that step put in, and runs in full where it would not give back
// the polys as they were: a T-vertex a little off its edge grows the poly's
// bounds, which dropping the vertex again leaves grown.
TEST_F(EdMapTest, CsgCleanupAfterTheRepairPassesMatchesTheFullCleanup)
{
    struct Case {
        const char* name;
        bool offEdge;   // the middle vertex of each split tile stands off the floor
        bool merging;   // the pieces share a material and merge
        int spared;     // 1 or 0: whether the cleanup records no change; -1: not told
    };
    for (const Case& c : { Case{ "exact", false, false, 1 }, Case{ "off edge", true, false, 0 },
                           Case{ "merging", false, true, -1 }, Case{ "merging off edge", true, true, -1 } }) {
        SCOPED_TRACE(c.name);
        map->Clear();
        // A floor of unit tiles, every seventh cut into two halves whose
        // middle vertices are T-junctions of the tiles beside them.
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (int i = 0; i < 64; i++) {
            float x = float(i % 8), y = float(i / 8), z = c.offEdge ? 0.0002f : 0.0f;
            std::vector<EdPoly> pieces;
            if (i % 7 == 3) {
                pieces.push_back(MakePoly({ { x, y, 0 }, { x, y + 0.5f, z }, { x + 1, y + 0.5f, z }, { x + 1, y, 0 } }));
                pieces.push_back(MakePoly({ { x, y + 0.5f, z }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y + 0.5f, z } }));
            } else {
                pieces.push_back(MakeSquare(x, y, 0, 1));
            }
            for (EdPoly& piece : pieces) {
                piece.materialIndex = c.merging ? 0 : map->Brush(1).polys.Count();
                map->AddPoly(1, piece, false);
            }
        }
        map->EndUndoGroup();
        map->UndoHistory::Clear(false);
        const EdMap::TVertexChanges changes = RunCsgRepairPasses(*map);
        EXPECT_GT(changes.polys.Count(), 0);
        const Array<EdPoly> repaired = map->Brush(1).polys;

        map->CleanupCsgGeometry(true, &changes);
        const Array<EdPoly> told = map->Brush(1).polys;
        if (c.spared >= 0) {
            EXPECT_EQ(!map->CanUndo(), c.spared == 1);
        }
        map->UndoHistory::Clear(false);
        map->Brush(1).polys = repaired;
        map->CleanupCsgGeometry(true);
        const Array<EdPoly> full = map->Brush(1).polys;
        EXPECT_TRUE(map->CanUndo());

        ASSERT_EQ(told.Count(), full.Count());
        int32_t differing = 0;
        for (int32_t i = 0; i < full.Count(); i++)
            differing += !SamePolyRecords(told[i], full[i]);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(EdMapTest, CleanupWeldsOnlyWithinTheWeldRadius)
{
    struct Case {
        float gap;
        bool welded;
    };
    for (const Case& c : { Case{ 0.0001f, true }, Case{ 0.001f, false } }) {
        map->Clear();
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
        map->AddPoly(0, MakePoly({ { 1 + c.gap, 0, 0 }, { 1 + c.gap, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } }), false);
        map->EndUndoGroup();
        map->CleanupGeometry();
        const EdPoly& second = map->Poly(0, 1);
        EXPECT_EQ(second.verts[0].pos.x == 1.0f, c.welded) << c.gap;
        EXPECT_EQ(second.verts[1].pos.x == 1.0f, c.welded) << c.gap;
    }
}

TEST_F(EdMapTest, CleanupInsertsTheSplitVertexOfANeighbour)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, 0, 0, 2), false);
    map->AddPoly(0, MakePoly({ { 2, 0, 0 }, { 2, 1, 0 }, { 4, 1, 0 }, { 4, 0, 0 } }), false);
    map->AddPoly(0, MakePoly({ { 2, 1, 0 }, { 2, 2, 0 }, { 4, 2, 0 }, { 4, 1, 0 } }), false);
    map->EndUndoGroup();
    map->CleanupGeometry();
    EXPECT_EQ(CountLogged("1 T-verts added"), 1);
    const EdPoly& square = map->Poly(0, 0);
    ASSERT_EQ(square.verts.Count(), 5);
    bool found = false;
    for (const EdPolyVertex& v : square.verts)
        found = found || (v.pos.x == 2 && v.pos.y == 1 && v.pos.z == 0);
    EXPECT_TRUE(found);
}

TEST_F(EdMapTest, CleanupKeepsCollinearVerticesOnlyWhenFlagged)
{
    for (bool flagged : { false, true }) {
        map->Clear();
        EdPoly poly = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
        if (flagged)
            poly.flags |= EdPoly::NoTJunctionFix;
        map->AddPoly(0, poly, true);
        map->CleanupGeometry();
        EXPECT_EQ(map->Poly(0, 0).verts.Count(), flagged ? 5 : 4);
        EXPECT_EQ(CountLogged(flagged ? "0 T-verts added" : "-1 T-verts added"), 1);
    }
}

TEST_F(EdMapTest, CleanupCsgGeometryWorksOnTheCsgBrushOnly)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } }), false);
    map->AddPoly(1, MakePoly({ { 0, 0, 5 }, { 0, 1, 5 }, { 0, 2, 5 }, { 2, 2, 5 }, { 2, 0, 5 } }), false);
    map->EndUndoGroup();
    map->CleanupCsgGeometry();
    EXPECT_EQ(map->Poly(0, 0).verts.Count(), 5);
    EXPECT_EQ(map->Brush(1).polys.Last().verts.Count(), 4);
}

TEST_F(EdMapTest, MergeJoinsAFanIntoOneConvexPolyOfTheSameArea)
{
    // A convex heptagon cut into a fan of triangles from its first corner.
    std::vector<Geom::Vec3> ring;
    for (int i = 0; i < 7; i++) {
        float angle = -float(i) * 6.2831853f / 7.0f;
        ring.push_back({ 3.0f * std::cos(angle) + 0.37f, 3.0f * std::sin(angle) - 1.1f, 2.0f });
    }
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 1; i + 1 < 7; i++)
        map->AddPoly(0, MakePoly({ ring[0], ring[size_t(i)], ring[size_t(i) + 1] }), false);
    map->EndUndoGroup();
    std::string before = DumpPolys(*map, 0);
    for (int p = 0; p < map->Brush(0).polys.Count(); p++)
        map->SelectPoly(0, p, false);

    map->BeginUndoGroup(String::StringFromCStr("Merge"));
    int32_t merges = map->MergePolys(nullptr, false);
    // Merged-away polys are emptied, not removed, until the group closes.
    EXPECT_EQ(map->Brush(0).polys.Count(), 5);
    map->EndUndoGroup();
    EXPECT_EQ(merges, 4);
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(map->Poly(0, 0).verts.Count(), 7);
    ASSERT_EQ(map->selection.Count(), 1);
    EXPECT_TRUE(map->selection.Contains(PolyKey{ 0, 0 }));

    const char* script = R"(
from fractions import Fraction as F
def polys(text):
    out = []
    for line in text.strip().split('\n'):
        w = line.split()
        out.append([tuple(F(f(h)) for h in w[i:i+3]) for i in range(0, len(w), 3)])
    return out
def area(p):
    return abs(sum(p[i][0] * p[(i+1) % len(p)][1] - p[(i+1) % len(p)][0] * p[i][1] for i in range(len(p)))) / 2
def convex(p):
    signs = set()
    for i in range(len(p)):
        a, b, c = p[i], p[(i+1) % len(p)], p[(i+2) % len(p)]
        cross = (b[0]-a[0])*(c[1]-b[1]) - (b[1]-a[1])*(c[0]-b[0])
        if cross: signs.add(cross > 0)
    return len(signs) == 1
before, after = open(sys.argv[1]).read().split('--\n')
b, a = polys(before), polys(after)
print(sum(map(area, b)) == sum(map(area, a)), all(map(convex, a)), len(a))
)";
    EXPECT_EQ(RunPython(std::string(PythonFloatHelpers()) + script, before + "--\n" + DumpPolys(*map, 0)),
              "True True 1\n");
    map->Merge();
    EXPECT_EQ(CountLogged("polys merged"), 0);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(DumpPolys(*map, 0), before);
}

// Three unit squares in a row, added right to left: the last added (the
// left one) is looked at first and takes in the middle one; the right one,
// whose box does not reach the left square's, finds only the emptied middle
// one. The grown left poly must be looked at again in a second pass, where
// its bounds now find the right square.
TEST_F(EdMapTest, MergeLooksAgainAtAPolyThatGrew)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 2; i >= 0; i--)
        map->AddPoly(0, MakeSquare(float(i), 0, 0, 1), false);
    map->EndUndoGroup();
    HashSet<PolyKey> set;
    for (int32_t p = 0; p < 3; p++)
        set.Insert(PolyKey{ 0, p });
    map->BeginUndoGroup(String::StringFromCStr("Merge"));
    EXPECT_EQ(map->MergePolys(&set, false), 2);
    map->EndUndoGroup();
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_FLOAT_EQ(map->Poly(0, 0).bounds.minv.x, 0.0f);
    EXPECT_FLOAT_EQ(map->Poly(0, 0).bounds.maxv.x, 3.0f);
}

TEST_F(EdMapTest, MergeOfAGivenSetLeavesTheSelectionAlone)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
    map->AddPoly(0, MakeSquare(1, 0, 0, 1), false);
    EdPoly other = MakeSquare(2, 0, 0, 1);
    other.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    map->AddPoly(0, other, false);
    map->EndUndoGroup();
    map->SelectPoly(0, 2, false);
    HashSet<PolyKey> set;
    for (int32_t p = 0; p < 3; p++)
        set.Insert(PolyKey{ 0, p });
    map->BeginUndoGroup(String::StringFromCStr("Merge"));
    // Different materials never merge.
    EXPECT_EQ(map->MergePolys(&set, false), 1);
    EXPECT_EQ(set.Count(), 2);
    EXPECT_EQ(map->selection.Count(), 1);
    map->EndUndoGroup();
    map->Merge();
    EXPECT_EQ(CountLogged("polys merged"), 0);
}

TEST_F(EdMapTest, OppositeDuplicatesAreClearedOnlyBackToBack)
{
    for (bool opposite : { true, false }) {
        map->Clear();
        EdPoly a = MakeSquare(0, 0, 0, 1);
        EdPoly b = a;
        if (opposite)
            b.Flip();
        // Rotated ring: the comparison is of sorted positions.
        EdPolyVertex first = b.verts[0];
        b.verts.RemoveAt(0);
        b.verts.Add(first);
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        map->AddPoly(0, a, false);
        map->AddPoly(0, b, false);
        map->EndUndoGroup();
        map->SelectPoly(0, 0, false);
        map->SelectPoly(0, 1, false);
        map->BeginUndoGroup(String::StringFromCStr("Clear"));
        map->ClearOppositeDuplicates();
        map->EndUndoGroup();
        EXPECT_EQ(map->Brush(0).polys.Count(), opposite ? 0 : 2);
        EXPECT_EQ(CountLogged("1 opposide dup polys cleared"), 1);
    }
}

TEST_F(EdMapTest, DeleteSelectedPolysRemovesEmptiedBrushActors)
{
    Core::Object* actor = AddActor("Engine::Brush");
    map->BeginUndoGroup(String::StringFromCStr("Add brush"));
    map->Add(new AddEmptyBrushAction);
    map->EndUndoGroup();
    int32_t b = map->brushes.Count() - 1;
    MapActors::SetInt(actor, "mapBrush", b);
    AddSquares(b, 2, 2.0f);
    AddSquares(0, 3, 2.0f);
    ASSERT_EQ(map->Brush(b).actor.Get(), actor);
    int32_t actors = map->mapContainer->children.Count();
    int32_t position = map->GetState()->position;

    map->SelectPoly(b, 0, false);
    map->SelectPoly(b, 1, false);
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 2, false);
    map->DeleteSelectedPolys();
    EXPECT_EQ(map->GetState()->position, position + 1);
    EXPECT_EQ(map->brushes.Count(), b + 1);
    EXPECT_EQ(map->Brush(b).polys.Count(), 0);
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(map->Poly(0, 0).bounds.minv.x, 2.0f);
    EXPECT_EQ(map->mapContainer->children.Count(), actors - 1);
    EXPECT_EQ(map->selection.Count(), 0);
    EXPECT_EQ(CountLogged("1 empty brushes deleted"), 1);

    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(b).polys.Count(), 2);
    EXPECT_EQ(map->Brush(0).polys.Count(), 3);
    EXPECT_EQ(map->mapContainer->children.Count(), actors);
}
