// The map renderer's queries on generated maps: leaf searches and zone
// lookups against brute force on random BSPs, zone registration, leaf actor
// lists under concurrent updates, brush-model transforms, the shadow
// material remap and tick skipping.
#include "Core/IO/MemoryStream.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/MaterialCache.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Engine;

namespace {

// The corners are not sorted, so a must be the lower one on each axis.
Geom::Box3 MakeBox(Geom::Vec3 a, Geom::Vec3 b)
{
    Geom::Box3 box;
    box.minv = a;
    box.maxv = b;
    return box;
}

// Boxes are closed: [0, 10] and [10, 20] overlap, because neither minimum exceeds the other's
// maximum. That also lets MakeBox(p, p) serve as a point test.
bool Overlaps(const Geom::Box3& a, const Geom::Box3& b)
{
    for (int axis = 0; axis < 3; axis++)
        if (a.minv[axis] > b.maxv[axis] || b.minv[axis] > a.maxv[axis])
            return false;
    return true;
}

// A random axis-aligned BSP over [0, size]^3: every inner node splits its
// cell at a random coordinate with a plane facing up or down the axis, every
// leaf's box is its cell, and each leaf gets a zone index from zoneOf.
class GeneratedMap {
public:
    // zoneIndices must be set before Build runs, since each leaf draws its zone from it. Equal
    // arguments give an equal map, so a failing seed can be replayed.
    GeneratedMap(uint32_t seed, int32_t leafCount, float size, int32_t zoneCount) : random(seed)
    {
        zoneIndices = zoneCount;
        Build(MakeBox({ 0, 0, 0 }, { size, size, size }), leafCount);
    }

    MapFile map;
    std::mt19937 random;
    // The number of valid zone indices. Leaves draw from -1 up to and including this number.
    int32_t zoneIndices;

private:
    // Adds a subtree with exactly the requested number of leaves and returns the index of its top
    // node. The outermost call returns 0, the root.
    int32_t Build(const Geom::Box3& cell, int32_t leaves)
    {
        // The node is added before its children so that the root comes first. It is addressed by
        // index afterwards, because the recursion grows the array. A leaf node later fills in leaf
        // alone; an inner node fills in plane, front and back and keeps leaf at -1.
        int32_t node = map.bspNodes.Add(MapBspNode{ uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 0 });
        if (leaves <= 1) {
            // With three zones the draw is random() % 5 - 1, which gives -1 to 3; the two ends are
            // invalid.
            MapLeaf leaf = {};
            // -1 and the zone count itself test the range checks.
            leaf.zone = uint32_t(int32_t(random() % uint32_t(zoneIndices + 2)) - 1);
            leaf.bounds = cell;
            map.bspNodes[node].leaf = uint32_t(map.leafs.Add(leaf));
            return node;
        }
        int axis = int(random() % 3);
        // Ranges from 0.3 to 0.6996, so both halves keep a real share of the cell and no leaf
        // becomes flat.
        float t = 0.3f + 0.4f * float(random() % 1000) / 1000.0f;
        float split = cell.minv[axis] + (cell.maxv[axis] - cell.minv[axis]) * t;
        bool up = random() & 1;
        Geom::Plane3 plane;
        plane.n = { 0, 0, 0 };
        plane.n[axis] = up ? 1.0f : -1.0f;
        // In front means n * p + d is at least 0. For a split at 40 facing up, d is -40 and a
        // point at 50 gives 10, in front. Facing down, d is 40 and the same point gives -10,
        // behind, so the low half becomes the front child.
        plane.d = up ? -split : split;
        Geom::Box3 low = cell, high = cell;
        low.maxv[axis] = split;
        high.minv[axis] = split;
        // An odd count gives the spare leaf to the high side: 25 becomes 12 and 13. Both sides get
        // at least one, since leaves is 2 or more here.
        int32_t lowLeaves = leaves / 2;
        int32_t lowNode = Build(low, lowLeaves);
        int32_t highNode = Build(high, leaves - lowLeaves);
        map.bspNodes[node].plane = uint32_t(map.planes.Add(plane));
        map.bspNodes[node].front = uint32_t(up ? highNode : lowNode);
        map.bspNodes[node].back = uint32_t(up ? lowNode : highNode);
        return node;
    }
};

// Collects leaves in ascending index order. The tests compare whole vectors, so the renderer's
// result must have the same order and hold no duplicates.
std::vector<int32_t> BruteLeaves(const MapFile& map, const Geom::Box3& box)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < map.leafs.count; i++)
        if (Overlaps(map.leafs[i].bounds, box))
            out.push_back(i);
    return out;
}

// Copies into a standard vector so that gtest can compare the contents and print them on a
// mismatch.
std::vector<int32_t> ToVector(const Array<int32_t>& a)
{
    return std::vector<int32_t>(a.begin(), a.end());
}

// Brings up the engine classes so tests can create zone and brush actors.
using MapRendererTest = EngineClassesFixture;

TEST(MapRenderer, FindLeavesInBoxMatchesBruteForceOnBothSidesOfTheScanVolume)
{
    for (uint32_t seed : { 1u, 2u, 3u }) {
        GeneratedMap generated(seed, 300, 2048.0f, 4);
        MaterialCache materials;
        MapRenderer renderer(nullptr, &materials);
        Array<int32_t> out;
        renderer.FindLeavesInBox(MakeBox({ 0, 0, 0 }, { 10, 10, 10 }), out);
        EXPECT_EQ(out.count, 0) << "no map";
        // The renderer is given a pointer to the map, so generated has to outlive its use here.
        renderer.map = &generated.map;
        std::mt19937 random(seed * 7);
        // The range reaches past the map's 0 to 2048 on both sides, so some boxes stick out of the
        // map or miss it altogether.
        std::uniform_real_distribution<float> where(-100.0f, 2100.0f);
        std::uniform_real_distribution<float> small(0.0f, 120.0f);
        std::uniform_real_distribution<float> large(200.0f, 900.0f);
        for (int32_t q = 0; q < 400; q++) {
            Geom::Vec3 a = { where(random), where(random), where(random) };
            // Small boxes hold at most 120^3 = 1,728,000 cubic units, below the 2^24 limit. Large
            // ones run from 200^3 = 8,000,000 to 900^3 = 729,000,000 and so fall on both sides of
            // it.
            std::uniform_real_distribution<float>& extent = (q & 1) ? large : small;
            Geom::Box3 box = MakeBox(a, a + Geom::Vec3{ extent(random), extent(random), extent(random) });
            // The same out array serves every query, so each call has to replace the previous
            // result, not append to it.
            renderer.FindLeavesInBox(box, out);
            EXPECT_EQ(ToVector(out), BruteLeaves(generated.map, box)) << "seed " << seed << " query " << q;
        }
        // Exactly 2^24 cubic units scans, a hair less walks; a box lying on
        // a cell face touches the cells on both sides.
        for (float depth : { 256.0f, 255.99f, 0.0f }) {
            // 256 * 256 * 256 is 16,777,216, exactly 2^24, while a depth of 255.99 gives about
            // 16,776,561. Depth 0 is a flat box that can still touch leaves.
            Geom::Vec3 a = { 700.0f, 800.0f, 900.0f };
            Geom::Box3 box = MakeBox(a, a + Geom::Vec3{ 256.0f, 256.0f, depth });
            renderer.FindLeavesInBox(box, out);
            EXPECT_EQ(ToVector(out), BruteLeaves(generated.map, box)) << depth;
        }
        const MapLeaf& leaf = generated.map.leafs[5];
        // A box of no size at the leaf's upper corner. It touches at least leaf 5 itself, and each
        // neighbour that shares the corner.
        renderer.FindLeavesInBox(MakeBox(leaf.bounds.maxv, leaf.bounds.maxv), out);
        EXPECT_EQ(ToVector(out), BruteLeaves(generated.map, MakeBox(leaf.bounds.maxv, leaf.bounds.maxv)));
        EXPECT_GE(out.count, 1);
    }
}

TEST_F(MapRendererTest, FindZoneAtUsesVolumesThenZoneBspThenTheLeaf)
{
    GeneratedMap generated(11, 120, 1000.0f, 3);
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    EXPECT_EQ(renderer.FindZoneAt({ 1, 1, 1 }), nullptr) << "no map";
    renderer.map = &generated.map;
    ObjectPtr<ZoneInfo> zones[3] = { CreateEngineObject<ZoneInfo>(), CreateEngineObject<ZoneInfo>(), CreateEngineObject<ZoneInfo>() };
    ASSERT_TRUE(zones[0] && zones[1] && zones[2]);
    // Slot i answers for leaf zone index i. Three slots match the three valid indices of the
    // generated map.
    renderer.zones.Resize(3);
    for (int32_t i = 0; i < 3; i++)
        renderer.zones[i] = zones[i];

    // Through the leaf: each point's zone is that of the leaf cell holding
    // it, or null for a zone index of -1 or 3.
    std::mt19937 random(5);
    // The margin of 0.5 keeps the points inside the map, so each one lies in some leaf.
    std::uniform_real_distribution<float> where(0.5f, 999.5f);
    std::vector<Geom::Vec3> points;
    for (int32_t i = 0; i < 500; i++)
        points.push_back({ where(random), where(random), where(random) });
    int32_t nulls = 0;
    for (const Geom::Vec3& p : points) {
        ZoneInfo* want = nullptr;
        for (const MapLeaf& leaf : generated.map.leafs)
            if (Overlaps(leaf.bounds, MakeBox(p, p))) {
                // The leaf stores its zone unsigned; the cast brings 0xFFFFFFFF back to -1 before
                // the range check.
                int32_t z = int32_t(leaf.zone);
                want = z >= 0 && z < 3 ? zones[z].Get() : nullptr;
                break;
            }
        nulls += want == nullptr;
        EXPECT_EQ(renderer.FindZoneAt(p), want);
    }
    // Both outcomes have to occur among the points, or the loop above would have checked just one
    // of them.
    EXPECT_GT(nulls, 0);
    EXPECT_LT(nulls, 500);

    // Volumes come first; inside two overlapping ones, one of them answers.
    ObjectPtr<ZoneInfo> water = CreateEngineObject<ZoneInfo>();
    ObjectPtr<ZoneInfo> cave = CreateEngineObject<ZoneInfo>();
    ObjectPtr<Brush> pool = CreateEngineObject<Brush>();
    ObjectPtr<Brush> grotto = CreateEngineObject<Brush>();
    pool->zoneVolume = grotto->zoneVolume = true;
    pool->zoneVolumePtr = water;
    grotto->zoneVolumePtr = cave;
    // The boxes overlap in the cube from 250 to 300, where the query at 275 accepts either zone.
    // Both items go in before Build, and the queries follow it.
    renderer.zoneVolumes.AddItem(MakeBox({ 100, 100, 100 }, { 300, 300, 300 }), pool.Get());
    renderer.zoneVolumes.AddItem(MakeBox({ 250, 250, 250 }, { 500, 500, 500 }), grotto.Get());
    renderer.zoneVolumes.Build(4);
    EXPECT_EQ(renderer.FindZoneAt({ 150, 150, 150 }), water.Get());
    EXPECT_EQ(renderer.FindZoneAt({ 300, 300, 300 }), water.Get()) << "closed box";
    // A y of 260 fits both boxes, but an x of 450 is outside the pool, so the grotto must answer.
    EXPECT_EQ(renderer.FindZoneAt({ 450, 260, 400 }), cave.Get());
    ZoneInfo* both = renderer.FindZoneAt({ 275, 275, 275 });
    EXPECT_TRUE(both == water.Get() || both == cave.Get());
    // This needs points[0] to lie outside both volumes; inside one, water or cave would answer,
    // and neither is in the zone table. Check it again when changing the random seed.
    EXPECT_EQ(renderer.FindZoneAt(points[0]), renderer.GetZone(int32_t(generated.map.leafs[generated.map.FindLeaf(points[0])].zone)));

    // A zone partition replaces the leaf lookup outside the volumes.
    renderer.zoneBsp.Add(ZoneBspNode{ 1, 2, { 1, 0, 0 }, -600.0f, nullptr });
    renderer.zoneBsp.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, zones[2].Get() });
    renderer.zoneBsp.Add(ZoneBspNode{ 3, -1, { 0, 0, 1 }, -50.0f, nullptr });
    renderer.zoneBsp.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, zones[0].Get() });
    EXPECT_EQ(renderer.FindZoneAt({ 700, 10, 10 }), zones[2].Get());
    EXPECT_EQ(renderer.FindZoneAt({ 600, 10, 10 }), zones[2].Get()) << "on the plane is in front";
    EXPECT_EQ(renderer.FindZoneAt({ 10, 10, 60 }), zones[0].Get());
    EXPECT_EQ(renderer.FindZoneAt({ 10, 10, 40 }), nullptr) << "negative child";
    EXPECT_EQ(renderer.FindZoneAt({ 150, 150, 150 }), water.Get());
    // A partition that loops ends as a miss.
    renderer.zoneBsp[2].back = 0;
    // Now (700, 10, 10) goes from node 0 to its front child 2, and there, with z below 50, to the
    // back child 0 again. The search has to give up instead of running on.
    renderer.zoneBsp[0].front = 2;
    EXPECT_EQ(renderer.FindZoneAt({ 700, 10, 10 }), nullptr);
}

TEST_F(MapRendererTest, AssignZoneFillsTheSlotOfTheLeafUnderTheOrigin)
{
    GeneratedMap generated(21, 60, 1000.0f, 3);
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    EXPECT_FALSE(renderer.AssignZone(zone.Get())) << "no map";
    renderer.map = &generated.map;
    renderer.zones.Resize(3);
    EXPECT_FALSE(renderer.AssignZone(nullptr));
    EXPECT_EQ(renderer.GetZone(-1), nullptr);
    EXPECT_EQ(renderer.GetZone(3), nullptr);
    // Counts leaves by zone index shifted up by one: -1 goes to slot 0 and 3 to slot 4.
    int32_t tried[5] = {};
    for (int32_t i = 0; i < generated.map.leafs.count; i++) {
        const MapLeaf& leaf = generated.map.leafs[i];
        int32_t z = int32_t(leaf.zone);
        // The centre is clear of the cell's faces, so the lookup must end in this very leaf.
        zone->origin = leaf.bounds.Centre();
        bool valid = z >= 0 && z < 3;
        // With 60 leaves and three slots, several leaves share a slot, so assigning must also
        // succeed when the slot already holds this zone.
        EXPECT_EQ(renderer.AssignZone(zone.Get()), valid) << "leaf " << i << " zone " << z;
        if (valid) {
            EXPECT_EQ(renderer.GetZone(z), zone.Get());
        }
        tried[z + 1]++;
    }
    // Guards the test data: each index, including both invalid ones, must have come up. Another
    // seed or a smaller leaf count may break this.
    for (int32_t k = 0; k < 5; k++)
        EXPECT_GT(tried[k], 0) << "zone index " << k - 1;
}

TEST_F(MapRendererTest, LeafListsAddAndRemoveUnderConcurrentUpdates)
{
    GeneratedMap generated(3, 16, 100.0f, 1);
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    renderer.map = &generated.map;
    // One list per leaf of the generated map. The 16 here, in the constructor call above and in
    // the modulo below must agree.
    renderer.leafActors.Resize(16);
    const int32_t kThreads = 4, kActors = 64;
    // The actors are created before the threads start and are held here until after the join, so
    // the raw pointers in the threads stay valid.
    std::vector<ObjectPtr<Actor>> actors;
    for (int32_t i = 0; i < kThreads * kActors; i++)
        actors.push_back(CreateEngineObject<Actor>());
    // Each thread moves its own actors over all leaves; the other threads
    // touch the same leaf lists at the same time.
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int32_t round = 0; round < 20; round++)
                for (int32_t a = 0; a < kActors; a++) {
                    Actor* actor = actors[size_t(t * kActors + a)].Get();
                    // An actor's target leaf in one round is its start leaf in the next. Actor 0
                    // goes from 0 to 1 in round 0 and from 3 to 4 in round 19, passing 15 to 0 on
                    // the way.
                    int32_t from = (a + round) % 16, to = (a + round + 1) % 16;
                    // Later rounds find the actor where the previous round put it, so it needs
                    // placing just once.
                    if (round == 0)
                        renderer.AddActorToLeaf(actor, from);
                    // No other thread moves this actor, so a failed removal means that a
                    // concurrent update lost an entry.
                    EXPECT_TRUE(renderer.RemoveActorFromLeaf(actor, from));
                    renderer.AddActorToLeaf(actor, to);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Counted after the join, when no thread changes the lists. Each of the 256 actors must be in
    // exactly one list, so a lost or doubled entry shifts the total.
    int32_t total = 0;
    for (int32_t leaf = 0; leaf < 16; leaf++)
        total += renderer.leafActors[leaf].actors.count;
    EXPECT_EQ(total, kThreads * kActors);
    Actor* first = actors[0].Get();
    // Actor 0 ended in leaf 20 % 16 = 4. The first removal finds it there, the second must not,
    // and -1 and 16 lie just outside the table.
    EXPECT_TRUE(renderer.RemoveActorFromLeaf(first, 20 % 16));
    EXPECT_FALSE(renderer.RemoveActorFromLeaf(first, 20 % 16));
    EXPECT_FALSE(renderer.RemoveActorFromLeaf(first, -1));
    EXPECT_FALSE(renderer.RemoveActorFromLeaf(first, 16));
}

TEST(MapRenderer, TransformBrushModelMovesPlanesAndBoxes)
{
    MapFile map;
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    renderer.map = &map;
    // Six equal planes, of which the model owns 2 to 4. Planes 1 and 5 are checked afterwards to
    // show that nothing is written beside that range.
    for (int32_t i = 0; i < 6; i++)
        map.planes.Add(Geom::Plane3{ { 0, 0, 1 }, 0 });
    BrushModelRecord model;
    model.bounds = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    model.firstPlane = 2;
    model.planeCount = 3;
    model.modelPlanes.Add(Geom::Plane3{ { 1, 0, 0 }, -1 });  // x = 1
    model.modelPlanes.Add(Geom::Plane3{ { 0, 0, 2 }, 4 });   // z = -2, unnormalised
    model.modelPlanes.Add(Geom::Plane3{ { 0, 0, 0 }, 3 });   // degenerate
    // The model owns boxes 1 and 2 of the four; boxes 0 and 3 are the guards.
    model.firstBox = 1;
    model.boxCount = 2;
    renderer.brushModels.Add(model);
    renderer.brushModelBoxes.Resize(4);
    for (Geom::Box3& box : renderer.brushModelBoxes)
        box = MakeBox({ 0, 0, 0 }, { 0, 0, 0 });

    // A quarter turn about z (x to y) and a move by (10, 20, 30).
    Geom::Mat4 m = Geom::Mat4::Identity;
    // Points are row vectors: row 0 is where the x axis goes, row 1 where y goes, and row 3 holds
    // the move.
    m.rows[0] = { 0, 1, 0, 0 };
    m.rows[1] = { -1, 0, 0, 0 };
    m.rows[3] = { 10, 20, 30, 1 };
    renderer.TransformBrushModel(m, 0);
    auto expectPlane = [&](int32_t index, Geom::Vec3 n, float d) {
        EXPECT_NEAR(map.planes[index].n.x, n.x, 1e-6f) << index;
        EXPECT_NEAR(map.planes[index].n.y, n.y, 1e-6f) << index;
        EXPECT_NEAR(map.planes[index].n.z, n.z, 1e-6f) << index;
        EXPECT_NEAR(map.planes[index].d, d, 1e-5f) << index;
    };
    expectPlane(1, { 0, 0, 1 }, 0);
    // The point (1, 0, 0) on x = 1 turns to (0, 1, 0) and moves to (10, 21, 30), so the plane
    // becomes y = 21 with d = -21.
    expectPlane(2, { 0, 1, 0 }, -21);   // y = 21
    // The normal (0, 0, 2) with d = 4 scales to (0, 0, 1) with d = 2, which is z = -2; the move by
    // 30 takes it to z = 28.
    expectPlane(3, { 0, 0, 1 }, -28);   // z = 28
    expectPlane(4, { 0, 0, 0 }, 0);     // a zero normal stays unnormalised
    expectPlane(5, { 0, 0, 1 }, 0);
    EXPECT_TRUE(renderer.brushModelBoxes[0].maxv == Geom::Vec3({ 0, 0, 0 }));
    for (int32_t b : { 1, 2 }) {
        // A quarter turn maps the cube from -1 to 1 onto itself, so just the move shows: 10, 20
        // and 30, less or plus 1. Both boxes receive the same transformed model bounds.
        EXPECT_TRUE(renderer.brushModelBoxes[b].minv == Geom::Vec3({ 9, 19, 29 })) << b;
        EXPECT_TRUE(renderer.brushModelBoxes[b].maxv == Geom::Vec3({ 11, 21, 31 })) << b;
    }
    EXPECT_TRUE(renderer.brushModelBoxes[3].maxv == Geom::Vec3({ 0, 0, 0 }));
    // Indices outside the table change nothing.
    Geom::Plane3 before = map.planes[2];
    // There is one model, so 1 is the first index past the end. An identity transform written by
    // mistake would set d of plane 2 to -1 instead of -21 and so be noticed.
    for (int32_t bad : { -1, 1, 1000 })
        renderer.TransformBrushModel(Geom::Mat4::Identity, bad);
    EXPECT_EQ(map.planes[2].d, before.d);
}

TEST(MapRenderer, ShadowRemapSharesOneDrawAmongPlainWorldMaterials)
{
    MapFile map;
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    renderer.BuildShadowMaterialRemap();  // no map: nothing
    EXPECT_EQ(renderer.shadowMaterialRemap.count, 0);
    renderer.map = &map;
    std::string text =
        "material wall { shadow_material \"*shadow_world\" }\n"
        "material glass { blend alpha shadow_material \"*shadow_world\" }\n"
        "material floor { shadow_material \"*shadow_world\" }\n"
        "material fence { cliptransparent shadow_material \"*shadow_world\" }\n"
        "material rock { shadow_material \"rock_shadow\" }\n"
        "material decal { polygonoffset shadow_material \"*shadow_world\" }\n"
        "material ceiling { shadow_material \"*shadow_world\" }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    // The materials have to be parsed before the remap is built, since it depends on their blend
    // state and shadow material.
    ASSERT_TRUE(materials.ParseFile(String::StringFromCStr("materials/remap.mat"), &stream));
    for (const char* name : { "glass", "wall", "rock", "floor", "fence", "missing", "decal", "ceiling" })
        map.materialNames.Add(String::StringFromCStr(name));
    renderer.BuildShadowMaterialRemap();
    // Floor (3) and ceiling (7) map to wall (1), the first plain material in map order. Glass,
    // fence and decal name the same shadow material but blend, clip or use a polygon offset, so
    // they keep their own index, as do rock with its own shadow material and the undefined name.
    const std::vector<uint16_t> shared = { 0, 1, 2, 1, 4, 5, 6, 1 };
    EXPECT_EQ(std::vector<uint16_t>(renderer.shadowMaterialRemap.begin(), renderer.shadowMaterialRemap.end()), shared);
    // Sharing applies to the shadow pass; the ordinary draw remap must leave each material as it
    // is.
    const std::vector<uint16_t> identity = { 0, 1, 2, 3, 4, 5, 6, 7 };
    EXPECT_EQ(std::vector<uint16_t>(renderer.drawMaterialRemap.begin(), renderer.drawMaterialRemap.end()), identity);
}

TEST(MapRenderer, TickSkippingComparesFramesWithWrapAround)
{
    MaterialCache materials;
    MapRenderer renderer(nullptr, &materials);
    struct Case {
        uint32_t frame, stamp;
        bool skippable;
    };
    // A stamp is skippable when stamp - frame, read as a signed 32-bit number, is negative. Frame
    // 0 with stamp 0xFFFFFFFF gives -1, so it is skippable across the wrap. The last two cases sit
    // at the ends of the range: a difference of 0x80000000 is still negative, 0x7FFFFFFF is not.
    const Case cases[] = {
        { 100, 99, true }, { 100, 100, false }, { 100, 101, false },
        { 0, 0xFFFFFFFFu, true }, { 0xFFFFFFFFu, 0, false },
        { 5, 5u - 0x80000000u, true }, { 5, 5u + 0x7FFFFFFFu, false },
    };
    for (const Case& c : cases) {
        renderer.frameNumber = c.frame;
        EXPECT_EQ(renderer.IsTickSkippable(c.stamp), c.skippable) << c.frame << " " << c.stamp;
    }
}

} // namespace
