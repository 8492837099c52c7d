// The BSP world in the compiled map: every record read back against the
// world it came from, shared packed sets, leaf polygon lists through the
// compiled polygon index map, zone portals of brush actors; and the path
// curves handed to the nearest path curve actor.
#include "engine/map/MapFile.h"
#include "engineexport/compile/VisSetPack.h"
#include "tests/editor/map/EdMapFixture.h"
#include "tests/engineexport/bsp/CellLayouts.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

// Builds a small two-room BSP world, exports it into an in-memory map file and compares the file's
// records with the world they came from. The fixture builds the tree, the portals and the
// visibility sets in that order, and the tests then call the export and follow its indices through
// the shared tables for planes, vertices, indices and packed sets. Small helpers bring a stored
// set and its source to the same byte form, so that they compare directly. The other tests cover a
// world that was never built, the zone portals given to brush actors, and path curves, which need
// no BSP world.
constexpr uint64_t kZonePortalFlag = 0x1000;

// Gives the expected side of a set comparison: plain bytes, in the form StoredSet returns for the
// copy in the file, so the two vectors compare with ==.
std::vector<uint8_t> UnpackedBytes(const BitArray& set)
{
    Array<uint8_t> bytes;
    set.ToBytes(bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Reads one set back by unpacking the given range of the file's pvsData, so the contents are
// checked through the packed form.
std::vector<uint8_t> StoredSet(const Engine::MapFile& file, uint32_t offset, uint32_t length)
{
    // The sum is taken in 64 bits: in 32 bits a large offset plus its length could wrap to a small
    // number and pass the range check.
    EXPECT_LE(uint64_t(offset) + length, uint64_t(file.pvsData.Count()));
    Array<uint8_t> out;
    EXPECT_TRUE(UnpackVisSet(file.pvsData.Data() + offset, int32_t(length), out));
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Runs the packer on its own, outside the export, which gives the length a record must state and
// the key by which equal sets are recognised.
std::vector<uint8_t> PackedBytes(const BitArray& set)
{
    Array<uint8_t> packed;
    PackVisSet(set, packed);
    return std::vector<uint8_t>(packed.begin(), packed.end());
}

// Compares without a tolerance, so a plane that was rounded or recomputed on its way into the file
// fails.
bool SamePlane(const Geom::Plane3& a, const Geom::Plane3& b)
{
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.d == b.d;
}

class CompiledBspTest : public EdMapTest {
protected:
    // Two rooms of 4 x 4 x 4 unit cells joined by a one-cell doorway, with a
    // zone-portal quad across the doorway reaching into the walls around it.
    void BuildTwoRooms()
    {
        std::set<Cell> cells;
        // The rooms take x 0 to 3 and x 5 to 8. The layer x = 4 between them stays wall except for
        // the doorway cell added below.
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++)
                for (int z = 0; z < 4; z++) {
                    cells.insert({ x, y, z });
                    cells.insert({ x + 5, y, z });
                }
        // The doorway cell spans y 1 to 2 and z 0 to 1. The portal quad at x = 4.5 spans y 0.5 to
        // 2.5 and z -0.5 to 1.5, half a unit more on each side, so it closes the opening without a
        // gap.
        cells.insert({ 4, 1, 0 });
        Array<Geom::Polygon> polys = CellFaces(cells, 1, false);
        Geom::Polygon zonePortal = MakePolygon(
            { { 4.5f, 0.5f, -0.5f }, { 4.5f, 2.5f, -0.5f }, { 4.5f, 2.5f, 1.5f }, { 4.5f, 0.5f, 1.5f } },
            kZonePortalFlag);
        polys.Add(zonePortal);
        BspSettings settings;
        settings.flags = BSP_PORTALIZE | BSP_QUIET;
        map->world.SetSettings(settings);
        // The order matters: the portal flow works on the built tree, and the visibility sets
        // depend on the portals.
        map->world.Build(polys, {});
        map->world.PortalFlow();
        map->world.ComputeVisibility(true, false, false);
    }
};

} // namespace

TEST_F(CompiledBspTest, RecordsReadBackAgainstTheWorld)
{
    BuildTwoRooms();
    BspWorld& world = map->world;
    // The sealed doorway parts the rooms into two zones. Later checks count on both zone portals,
    // so the test stops here if the layout came out differently.
    ASSERT_EQ(world.zones.Count(), 2);
    ASSERT_EQ(world.zonePortals.Count(), 2);
    ASSERT_GT(world.visPortals.Count(), 0);

    // Leaf polygon lists: world ids 1, 3 and 5 are compiled (3 and 5 into the
    // same polygon); 99 never was and must not appear as polygon 0.
    map->exportIndexMap.ValueAt(map->exportIndexMap.FindOrAdd(1)) = 7;
    map->exportIndexMap.ValueAt(map->exportIndexMap.FindOrAdd(3)) = 2;
    map->exportIndexMap.ValueAt(map->exportIndexMap.FindOrAdd(5)) = 2;
    for (BspLeaf& leaf : world.leafs) {
        leaf.worldPolys.Clear();
        // The list is unsorted and repeats an id on purpose. It maps to 2, nothing, 7, 2, 2, and
        // the record is expected to hold 2, 7: ascending, without duplicates and without the
        // unknown id.
        for (int32_t id : { 5, 99, 1, 3, 5 })
            leaf.worldPolys.Add(id);
    }
    // Leaf 0 covers the empty list, whose record must have a polyCount of 0.
    world.leafs[0].worldPolys.Clear();

    Engine::MapFile file;
    s_log.clear();
    map->ExportBspToMapFile(file);

    ASSERT_EQ(file.bspNodes.Count(), world.nodes.Count());
    for (int32_t i = 0; i < world.nodes.Count(); i++) {
        const BspNode& node = world.nodes[i];
        const Engine::MapBspNode& record = file.bspNodes[i];
        // Links are compared as signed numbers, so a stored 0xFFFFFFFF matches a -1 in the world.
        EXPECT_EQ(int32_t(record.parent), node.parent);
        EXPECT_EQ(int32_t(record.front), node.front);
        EXPECT_EQ(int32_t(record.back), node.back);
        EXPECT_EQ(int32_t(record.leaf), node.leaf);
        // The record holds an index into the file's plane table, so the plane is compared by value
        // and not by its position there.
        EXPECT_TRUE(SamePlane(file.planes[record.plane], node.plane)) << "node " << i;
    }

    ASSERT_EQ(file.portals.Count(), world.portals.Count());
    for (int32_t i = 0; i < world.portals.Count(); i++) {
        const BspPortal& portal = world.portals[i];
        const Engine::MapPortal& record = file.portals[i];
        EXPECT_TRUE(SamePlane(file.planes[record.plane], portal.polygon.plane));
        // Must hold before the loop below, which uses the record's count to index the world's
        // points.
        ASSERT_EQ(int32_t(record.entryCount), portal.polygon.points.Count());
        for (uint32_t k = 0; k < record.entryCount; k++) {
            // Two steps lead to a point: firstEntry + k selects an entry of the index list, and
            // that entry selects the vertex.
            const Geom::Vec3& stored = file.vertices[file.indices[record.firstEntry + k]];
            // A byte comparison is stricter than ==: it also tells 0 from -0.
            EXPECT_EQ(std::memcmp(&stored, &portal.polygon.points[int32_t(k)], sizeof stored), 0);
        }
        EXPECT_EQ(int32_t(record.zoneBoundary), portal.zonePortal);
        EXPECT_EQ(std::memcmp(&record.bounds, &portal.bounds, sizeof record.bounds), 0);
    }

    // Vis portal sets, then leaf sets, share one table: a set whose packed
    // bytes were stored before points at that copy.
    std::map<std::vector<uint8_t>, uint32_t> firstOffset;
    int32_t merged = 0, total = 0;
    // Has to be called in the order in which the export stores the sets, since the first offset
    // seen for some packed bytes becomes the one expected for later equal sets. If the first copy
    // lies at offset 0, an equal set must point at 0 too and counts as merged.
    auto checkShared = [&](const BitArray& set, uint32_t offset, uint32_t length) {
        EXPECT_EQ(StoredSet(file, offset, length), UnpackedBytes(set));
        std::vector<uint8_t> packed = PackedBytes(set);
        EXPECT_EQ(length, packed.size());
        auto found = firstOffset.find(packed);
        if (found != firstOffset.end()) {
            EXPECT_EQ(offset, found->second);
            merged++;
        } else {
            firstOffset[packed] = offset;
        }
        total++;
    };
    ASSERT_EQ(file.visPortals.Count(), world.visPortals.Count());
    for (int32_t i = 0; i < world.visPortals.Count(); i++) {
        const VisPortal& vis = world.visPortals[i];
        const Engine::MapVisPortal& record = file.visPortals[i];
        EXPECT_EQ(int32_t(record.portal), vis.portal);
        // The names cross here: farLeaf holds the source leaf and ownerLeaf the target leaf.
        EXPECT_EQ(int32_t(record.farLeaf), vis.sourceLeaf);
        EXPECT_EQ(int32_t(record.ownerLeaf), vis.targetLeaf);
        EXPECT_EQ(record.reversed, vis.flipped ? 1u : 0u);
        checkShared(vis.visible, record.visOffset, record.visLength);
    }
    ASSERT_EQ(file.leafs.Count(), world.leafs.Count());
    for (int32_t i = 0; i < world.leafs.Count(); i++) {
        const BspLeaf& leaf = world.leafs[i];
        const Engine::MapLeaf& record = file.leafs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(int32_t(record.zone), leaf.zone);
        EXPECT_EQ(int32_t(record.visPortalCount), leaf.visPortals.Count());
        // A record stores just the first vis portal and a count, so a leaf's vis portals must be
        // consecutive: first 4 and count 3 stand for 4, 5 and 6.
        for (int32_t k = 0; k < leaf.visPortals.Count(); k++)
            EXPECT_EQ(leaf.visPortals[k], int32_t(record.firstVisPortal) + k);
        // Both fields give the start of the leaf's polygon run in the index list and must agree.
        EXPECT_EQ(record.firstEntry, record.polyFirst);
        std::vector<uint32_t> polys(file.indices.begin() + record.polyFirst,
                                    file.indices.begin() + record.polyFirst + record.polyCount);
        EXPECT_EQ(polys, i == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>({ 2, 7 }));
        // Or-ing the fields lets a set bit in any of them fail the one check.
        EXPECT_EQ(record.reserved0 | record.reserved1 | record.reserved2, 0u);
        EXPECT_EQ(std::memcmp(&record.bounds, &leaf.bounds, sizeof record.bounds), 0);
        checkShared(leaf.pvs, record.pvsOffset, record.pvsLength);
    }
    // Makes sure the layout gave at least one repeated set, as otherwise the offset comparison in
    // checkShared would never have run.
    EXPECT_GT(merged, 0);
    char line[80];
    // With 3 of 12 sets merged the line reads "3/12 pvs sets merged (25.0%)". The total can't be 0
    // here, because the world was asserted to have vis portals.
    std::snprintf(line, sizeof line, "%d/%d pvs sets merged (%0.1lf%%)", merged, total, merged * 100.0 / total);
    EXPECT_EQ(CountLogged(line), 1) << line;

    // Zones: their zone portals in the index list, their leaf sets appended
    // after every shared set, each its own copy.
    uint32_t sharedEnd = 0;
    // The map is ordered by packed bytes and not by offset, so the end of the shared part is the
    // largest end over all entries.
    for (const auto& [packed, offset] : firstOffset)
        sharedEnd = std::max(sharedEnd, offset + uint32_t(packed.size()));
    ASSERT_EQ(file.zones.Count(), world.zones.Count());
    uint32_t next = sharedEnd;
    for (int32_t i = 0; i < world.zones.Count(); i++) {
        const BspZone& zone = world.zones[i];
        const Engine::MapZone& record = file.zones[i];
        ASSERT_EQ(int32_t(record.entryCount), zone.zonePortals.Count());
        for (int32_t k = 0; k < zone.zonePortals.Count(); k++)
            EXPECT_EQ(int32_t(file.indices[record.firstEntry + uint32_t(k)]), zone.zonePortals[k]);
        // Zone sets lie back to back: the first starts at sharedEnd and the next one after the
        // first one's length, even if an equal set is already stored.
        EXPECT_EQ(record.visOffset, next);
        EXPECT_EQ(StoredSet(file, record.visOffset, record.visLength), UnpackedBytes(zone.leafs));
        next += record.visLength;
    }
    // Nothing may follow the last zone's set.
    EXPECT_EQ(next, uint32_t(file.pvsData.Count()));

    ASSERT_EQ(file.zonePortals.Count(), world.zonePortals.Count());
    for (int32_t i = 0; i < world.zonePortals.Count(); i++) {
        const Engine::MapZonePortal& record = file.zonePortals[i];
        EXPECT_EQ(int32_t(record.portal), world.zonePortals[i].portal);
        EXPECT_EQ(int32_t(record.zone), world.zonePortals[i].zone);
        EXPECT_EQ(int32_t(record.toZone), world.zonePortals[i].otherZone);
        // The record's reserved field carries the zone portal's flags, so it isn't expected to be
        // 0.
        EXPECT_EQ(record.reserved, world.zonePortals[i].flags);
        EXPECT_EQ(record.damping, world.zonePortals[i].damping);
        EXPECT_EQ(record.controllerFlag | record.controllerCount, 0);
    }
}

TEST_F(CompiledBspTest, EmptyWorldGivesEmptyArrays)
{
    Engine::MapFile file;
    map->ExportBspToMapFile(file);
    // Counts can't be negative, so a sum of 0 means that each array is empty.
    EXPECT_EQ(file.bspNodes.Count() + file.portals.Count() + file.visPortals.Count() + file.leafs.Count() +
                  file.zonePortals.Count() + file.zones.Count() + file.pvsData.Count(),
              0);
    // With no sets at all the percentage must come out as 0.0 and not as the result of dividing by
    // zero.
    EXPECT_EQ(CountLogged("0/0 pvs sets merged (0.0%)"), 1);
}

// Only plain, visible brush actors whose brush and polygon boxes both touch
// a zone portal's opening get it; a stale list is emptied first.
TEST_F(CompiledBspTest, BrushActorsCoveringZonePortals)
{
    BuildTwoRooms();
    ASSERT_EQ(map->world.zonePortals.Count(), 2);
    AddBrushesUpTo(7);
    struct Case {
        const char* name;
        int32_t brush;
        Geom::Vec3 at;     // a unit square's corner
        int32_t csgType;
        bool hidden;
        bool polys;        // the brush holds the square; else only its bounds
        bool covers;
    };
    // Each later row changes one condition of the first, so a failing row points at the condition
    // that was misjudged.
    const Case cases[] = {
        { "door leaf in the doorway", 3, { 4.2f, 1.2f, 0.2f }, 0, false, true, true },
        { "far away", 4, { 1, 1, 1 }, 0, false, true, false },
        { "hidden", 5, { 4.2f, 1.2f, 0.2f }, 0, true, true, false },
        { "CSG brush", 6, { 4.2f, 1.2f, 0.2f }, Engine::Brush::CSG_ADD, false, true, false },
        { "no polygons", 7, { 4.2f, 1.2f, 0.2f }, 0, false, false, false },
    };
    std::vector<Engine::Brush*> actors;
    for (const Case& c : cases) {
        EdBrush& brush = map->Brush(c.brush);
        EdPoly square = MakeSquare(c.at.x, c.at.y, c.at.z, 0.5f);
        brush.polys.Clear();
        if (c.polys)
            brush.polys.Add(square);
        // The bounds are set even when the brush holds no polygon. The "no polygons" case thus
        // passes the box test and must be turned down for want of a polygon.
        brush.bounds = square.bounds;
        auto* actor = static_cast<Engine::Brush*>(AddActor("Engine::Brush"));
        ASSERT_NE(actor, nullptr);
        actor->mapBrush = c.brush;
        actor->csgType = Engine::Brush::CsgType(c.csgType);
        actor->brushHidden = c.hidden;
        // A stale entry that must be gone afterwards for the actors that cover nothing as well.
        actor->initialZonePortals.Add(42);
        actors.push_back(actor);
    }
    Engine::MapFile file;
    map->ExportBspToMapFile(file);
    for (size_t k = 0; k < actors.size(); k++) {
        SCOPED_TRACE(cases[k].name);
        std::vector<int32_t> got(actors[k]->initialZonePortals.begin(), actors[k]->initialZonePortals.end());
        // Both zone portals lie on the same doorway, so a covering actor gets 0 and 1.
        EXPECT_EQ(got, cases[k].covers ? std::vector<int32_t>({ 0, 1 }) : std::vector<int32_t>{});
    }
}

TEST_F(CompiledBspTest, PathCurveGoesToTheNearestActor)
{
    auto points = [](std::initializer_list<Geom::Vec3> positions) {
        Array<EdPolyVertex> out;
        for (const Geom::Vec3& p : positions) {
            EdPolyVertex v;
            v.Clear();
            v.pos = p;
            out.Add(v);
        }
        return out;
    };
    // Flattens a curve to floats for comparison. The cast is unchecked, so the actor must be a
    // path curve actor.
    auto curveOf = [](Core::Object* actor) {
        std::vector<float> out;
        for (const Geom::Vec3& p : static_cast<Engine::PathCurve*>(actor)->curve) {
            out.push_back(p.x);
            out.push_back(p.y);
            out.push_back(p.z);
        }
        return out;
    };

    // Without path curve actors nothing changes and nothing is logged.
    s_log.clear();
    map->ExportPathCurve(points({ { 0, 0, 0 }, { 1, 0, 0 } }));
    EXPECT_EQ(CountLogged("exported path curve"), 0);

    // The points' centre (50, 0, 0) is nearest to b, but a's origin is
    // nearest to a single point (the first); c ties with a and comes later.
    Core::Object* a = AddActor("Engine::PathCurve", { 0, 5, 0 });
    Core::Object* b = AddActor("Engine::PathCurve", { 50, 10, 0 });
    Core::Object* c = AddActor("Engine::PathCurve", { 0, -5, 0 });
    ASSERT_TRUE(a && b && c);
    // Gives b a curve of its own, so that an export to the wrong actor would show as a change.
    static_cast<Engine::PathCurve*>(b)->curve.Add({ 9, 9, 9 });
    map->ExportPathCurve(points({ { 0, 0, 0 }, { 100, 0, 0 }, { 0, 0, 0 } }));
    // The actor isn't cyclic yet, so the repeated end point is kept.
    EXPECT_EQ(curveOf(a), std::vector<float>({ 0, 0, 0, 100, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(curveOf(b), std::vector<float>({ 9, 9, 9 }));
    EXPECT_TRUE(curveOf(c).empty());
    EXPECT_EQ(CountLogged("exported path curve (" + std::string(a->name.ToString().CStr()) + "): 3 verts"),
              1);

    // A cyclic actor keeps one copy of a repeated first point.
    static_cast<Engine::PathCurve*>(a)->cyclic = true;
    map->ExportPathCurve(points({ { 0, 0, 0 }, { 100, 0, 0 }, { 0, 0, 0 } }));
    EXPECT_EQ(curveOf(a), std::vector<float>({ 0, 0, 0, 100, 0, 0 }));
    // The last point differs from the first by 1 in z, so all three stay. Nine floats and not
    // fifteen also show that an export replaces the old curve.
    map->ExportPathCurve(points({ { 0, 0, 0 }, { 100, 0, 0 }, { 0, 0, 1 } }));
    EXPECT_EQ(curveOf(a), std::vector<float>({ 0, 0, 0, 100, 0, 0, 0, 0, 1 }));

    // An empty list changes nothing.
    map->ExportPathCurve(Array<EdPolyVertex>());
    // The nine floats are those of the export before.
    EXPECT_EQ(curveOf(a).size(), 9u);
}
