// Stored worlds with damaged indices: whatever a section holds, a world
// that loads is either dropped or has every index inside its arrays, and
// the queries and stages run on it without leaving them (the sanitizer
// build checks every access).
#include "editor/map/BspWorld.h"

#include "Core/IO/MemoryStream.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using Geom::Vec3;

namespace {

// Two rooms joined by one portal, with vis portals, two zones and a zone
// portal each way.
void BuildZonedWorld(BspWorld& world)
{
    Array<Geom::Polygon> input = BoxFaces({ 0, 0, 0 }, { 8, 4, 4 }, true);
    // A quad across the room at x = 4 splits it into two leafs, one for each half. The links set
    // below are written for exactly leafs 0 and 1.
    input.Add(MakePolygon({ { 4, 0, 0 }, { 4, 0, 4 }, { 4, 4, 4 }, { 4, 4, 0 } }, EdPoly::Portal));
    world.Build(input, {});
    ASSERT_EQ(world.leafs.Count(), 2);
    // Three portals with the same shape: the leafs and vis portals refer to index 0, the two zone
    // portals to 1 and 2.
    for (int32_t k = 0; k < 3; k++) {
        BspPortal portal;
        portal.polygon = input.Last();
        portal.bounds.AddPoint({ 4, 0, 0 });
        portal.bounds.AddPoint({ 4, 4, 4 });
        world.portals.Add(portal);
    }
    world.portals[0].leafs[0] = 0;
    world.portals[0].leafs[1] = 1;
    world.portals[0].zonePortal = 0;
    world.zones.Resize(2);
    for (int32_t l = 0; l < 2; l++) {
        BspLeaf& leaf = world.leafs[l];
        // Each leaf has one entry in portals and one in portalSides, so the two lists keep the
        // same length.
        leaf.portals.Add(0);
        leaf.portalSides.Resize(1);
        leaf.visPortals.Add(l);
        leaf.pvs.Resize(2);
        leaf.pvs.SetRange(0, 2);
        leaf.zone = l;
        leaf.worldPolys.Add(l);
        VisPortal vis;
        vis.portal = 0;
        vis.sourceLeaf = l;
        // 1 - l is the other leaf: 0 leads to 1 and 1 leads to 0, giving one vis portal in each
        // direction.
        vis.targetLeaf = 1 - l;
        vis.visible.Resize(2);
        world.visPortals.Add(vis);
        ZonePortal zonePortal;
        zonePortal.portal = 1 + l;
        zonePortal.zone = l;
        zonePortal.otherZone = 1 - l;
        world.zonePortals.Add(zonePortal);
        world.zones[l].leafs.Resize(2);
        world.zones[l].leafs.Set(l);
        world.zones[l].zonePortals.Add(l);
    }
}

// One stored index: where it is, the array it indexes and whether -1 is
// allowed.
struct IndexField {
    // Points into the world itself, so writing through it damages that world. It holds only while
    // the world's arrays are not resized.
    int32_t* value;
    int32_t count;
    bool noneAllowed;
};

// Gathers pointers to the stored indices, each with the size of the array it refers to. The order
// follows the arrays, so a seeded pick selects the same field on every run. The worldPolys of a
// leaf are left out, because they hold the caller's polygon ids.
std::vector<IndexField> IndexFields(BspWorld& w)
{
    std::vector<IndexField> out;
    int32_t nodes = w.nodes.Count(), leafs = w.leafs.Count(), portals = w.portals.Count();
    int32_t vis = w.visPortals.Count(), zonePortals = w.zonePortals.Count(), zones = w.zones.Count();
    for (BspNode& n : w.nodes)
        for (int32_t* v : { &n.front, &n.back, &n.parent })
            out.push_back({ v, nodes, true });
    for (BspNode& n : w.nodes)
        out.push_back({ &n.leaf, leafs, true });
    for (BspLeaf& l : w.leafs) {
        out.push_back({ &l.node, nodes, true });
        out.push_back({ &l.zone, zones, true });
        for (int32_t& p : l.portals)
            out.push_back({ &p, portals, false });
        for (int32_t& p : l.visPortals)
            out.push_back({ &p, vis, false });
    }
    for (BspPortal& p : w.portals)
        for (int32_t& l : p.leafs)
            out.push_back({ &l, leafs, true });
    for (VisPortal& v : w.visPortals)
        for (int32_t* f : { &v.sourceLeaf, &v.targetLeaf })
            out.push_back({ f, leafs, true });
    for (VisPortal& v : w.visPortals)
        out.push_back({ &v.portal, portals, true });
    for (ZonePortal& z : w.zonePortals) {
        out.push_back({ &z.portal, portals, false });
        out.push_back({ &z.zone, zones, false });
        out.push_back({ &z.otherZone, zones, false });
    }
    for (BspZone& z : w.zones)
        for (int32_t& p : z.zonePortals)
            out.push_back({ &p, zonePortals, false });
    return out;
}

bool InRange(const IndexField& f)
{
    // With a count of 2, the values 0 and 1 pass, 2 and -2 fail, and -1 passes only where none is
    // allowed. With a count of 0, nothing but such a -1 can pass.
    return *f.value < f.count && (*f.value >= 0 || (f.noneAllowed && *f.value == -1));
}

std::vector<uint8_t> Stored(const BspWorld& world)
{
    MemoryStream out;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(world.Save(out));
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.DataSize());
}

bool Load(BspWorld& world, const std::vector<uint8_t>& bytes)
{
    MemoryStream in(bytes.data(), int32_t(bytes.size()));
    world.Clear();
    return world.Load(in, 65554);
}

// Runs what the views and the compile do with a loaded world.
void UseWorld(BspWorld& world, std::mt19937& rng)
{
    // The range reaches beyond the room (0..8 by 0..4 by 0..4) on every side, so points outside it
    // are queried too.
    std::uniform_real_distribution<float> coordinate(-2, 10);
    for (int k = 0; k < 50; k++) {
        int32_t zone = 0;
        int32_t leaf = world.FindLeaf({ coordinate(rng), coordinate(rng), coordinate(rng) }, &zone);
        // For a dropped world the leaf count is 0, which leaves -1 as the one accepted answer.
        EXPECT_TRUE(leaf >= -1 && leaf < world.leafs.Count());
    }
    // Assigning and splitting work on a copy, which also exercises CopyFrom on whatever was
    // loaded.
    BspWorld copy;
    copy.CopyFrom(world);
    Array<EdPoly> polys;
    // The quad runs from x = 0.5 to 7.5 and so crosses the cut at x = 4, reaching both halves of
    // an intact tree.
    polys.Add(MakePoly({ { 0.5f, 1, 2 }, { 0.5f, 3, 2 }, { 7.5f, 3, 2 }, { 7.5f, 1, 2 } }));
    Array<int32_t> ids;
    ids.Add(0);
    copy.settings.flags = BSP_QUIET;
    copy.AssignWorldPolys(polys, ids);
    copy.SplitPolys(polys, &copy.pointGrid, 1.0f / 1152.0f);
    copy.LogTreeStats();
}

} // namespace

TEST(BspWorldLoad, DamagedIndicesNeverReachTheQueries)
{
    CoreStartup core;
    BspWorld original;
    BuildZonedWorld(original);
    std::vector<uint8_t> good = Stored(original);
    std::mt19937 rng(109);
    int32_t dropped = 0, kept = 0;
    for (int round = 0; round < 400; round++) {
        BspWorld world;
        ASSERT_TRUE(Load(world, good));
        std::vector<IndexField> fields = IndexFields(world);
        IndexField field = fields[rng() % fields.size()];
        // The values gather around both ends of the valid range. For a count of 2, count - 1 is
        // the last index that fits, while count and count + 1 are just past the end.
        const int32_t values[] = { -2, -1, 0, 1, field.count - 1, field.count, field.count + 1, INT32_MIN,
                                   INT32_MAX, int32_t(rng()) };
        *field.value = values[rng() % 10];
        // Judged before saving, as the expectation for what the load below does.
        bool inRange = InRange(field);
        std::vector<uint8_t> damaged = Stored(world);

        BspWorld back;
        LogLines log;
        // Load returns true for a dropped world as well; dropping shows as empty arrays and a
        // logged error, not as a failed load.
        ASSERT_TRUE(Load(back, damaged));
        bool empty = back.nodes.Count() == 0 && back.leafs.Count() == 0 && back.portals.Count() == 0
                     && back.visPortals.Count() == 0 && back.zonePortals.Count() == 0 && back.zones.Count() == 0;
        // Checked in one direction only: an index that fits may still lead to a dropped world, so
        // that case has no expectation here.
        if (!inRange) {
            EXPECT_TRUE(empty) << "round " << round;
            EXPECT_EQ(log.Count("error: "), 1);
        }
        if (empty) {
            dropped++;
        } else {
            kept++;
            // Only an index that fits may stay, and then nothing changed.
            EXPECT_TRUE(inRange);
            // Saving again must give the same bytes, which shows that the load kept the index as
            // stored instead of adjusting it.
            EXPECT_EQ(Stored(back), damaged);
            for (const IndexField& f : IndexFields(back))
                EXPECT_TRUE(InRange(f));
        }
        // Dropped worlds are used too, so the queries also run on empty arrays. The draws come
        // from the same generator and therefore shape the later rounds.
        UseWorld(back, rng);
    }
    // Both outcomes must occur often among the 400 rounds, otherwise the checks above would prove
    // little.
    EXPECT_GT(dropped, 50);
    EXPECT_GT(kept, 50);
}

// Random bytes changed anywhere: a load may fail, but one that succeeds
// leaves a world whose indices all fit.
TEST(BspWorldLoad, DamagedBytesLoadSafely)
{
    CoreStartup core;
    BspWorld original;
    BuildZonedWorld(original);
    std::vector<uint8_t> good = Stored(original);
    std::mt19937 rng(1109);
    for (int round = 0; round < 400; round++) {
        std::vector<uint8_t> damaged = good;
        // Changes one to three bytes; n is drawn once, before the loop runs. A draw may hit the
        // same place twice or repeat the old value.
        for (int k = 0, n = 1 + int(rng() % 3); k < n; k++)
            damaged[rng() % damaged.size()] = uint8_t(rng());
        BspWorld back;
        LogLines log;
        if (!Load(back, damaged))
            continue;
        // A fatal assertion, so that a world with a bad index ends the test before UseWorld runs
        // on it.
        for (const IndexField& f : IndexFields(back))
            ASSERT_TRUE(InRange(f)) << "round " << round;
        UseWorld(back, rng);
    }
}
