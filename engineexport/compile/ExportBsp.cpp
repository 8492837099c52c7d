// The BSP world into the compiled map: nodes, portals, vis portals, leafs,
// zone portals and zones, with every visibility set packed into the map's
// shared blob. Vis portal and leaf sets that pack to the same bytes share
// one copy; zone sets are always stored on their own. Plain brush actors
// learn which zone portals their brush covers.
#include "editor/map/EdMap.h"

#include "Core/Containers/HashBytes.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engineexport/compile/VisSetPack.h"

namespace {

// Copies the BSP world record by record into a MapFile, turning lists into ranges of the shared
// indices array and visibility sets into ranges of pvsData. Each range starts at the array's count
// just before its append, so appends for two ranges must not be mixed. One SetMerger goes through
// the vis portal stage and then the leaf stage, which lets a leaf reuse a vis portal's bytes. The
// leaf stage looks polygons up in exportIndexMap, so that has to be filled beforehand. Zone
// portals are then matched by bounding box against brush actors, and zones come last.
struct PackedSetKey {
    static uint32_t Hash(const Array<uint8_t>& key) { return HashBytes(key.Data(), size_t(key.Count())); }
    static bool Equal(const Array<uint8_t>& a, const Array<uint8_t>& b)
    {
        if (a.Count() != b.Count())
            return false;
        for (int32_t i = 0; i < a.Count(); i++) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
};

// Packed sets already in the blob, by their bytes.
struct SetMerger {
    // Maps packed bytes to their start in pvsData, so one merger belongs to one MapFile; its
    // offsets mean nothing in another.
    HashMap<Array<uint8_t>, uint32_t, PackedSetKey> offsets;
    int32_t merged = 0;
    int32_t total = 0;
};

void AppendBytes(Array<uint8_t>& blob, const Array<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        blob.Add(b);
}

// Packs the set and stores it once: an equal packed set already in the blob
// is shared. Gives the set's offset and packed length.
void StoreMergedSet(Engine::MapFile& map, SetMerger& merger, const BitArray& set, uint32_t& offset, uint32_t& length)
{
    Array<uint8_t> packed;
    PackVisSet(set, packed);
    merger.total++;
    // Set before the lookup because a shared set needs its length too. With 100 bytes in the blob,
    // a new 12-byte set gets offset 100 and length 12; an equal set later gets the same pair and
    // the blob stays at 112.
    length = uint32_t(packed.Count());
    if (const uint32_t* found = merger.offsets.FindValue(packed)) {
        offset = *found;
        merger.merged++;
        return;
    }
    offset = uint32_t(map.pvsData.Count());
    AppendBytes(map.pvsData, packed);
    merger.offsets.ValueAt(merger.offsets.FindOrAdd(packed)) = offset;
}

void ExportNodes(const BspWorld& world, Engine::MapFile& map)
{
    for (const BspNode& node : world.nodes) {
        Engine::MapBspNode record;
        // Links are copied unchanged, so a -1 is stored as 0xFFFFFFFF, and the records keep the
        // order of world.nodes.
        record.parent = uint32_t(node.parent);
        record.front = uint32_t(node.front);
        record.back = uint32_t(node.back);
        record.leaf = uint32_t(node.leaf);
        record.plane = uint32_t(map.AddPlane(node.plane));
        map.bspNodes.Add(record);
    }
}

void ExportPortals(const BspWorld& world, Engine::MapFile& map)
{
    map.portals.Resize(world.portals.Count());
    for (int32_t i = 0; i < world.portals.Count(); i++) {
        const BspPortal& portal = world.portals[i];
        Engine::MapPortal& record = map.portals[i];
        record.plane = uint32_t(map.AddPlane(portal.polygon.plane));
        // The portal's outline is a run of vertex indices: with 40 entries present, a four-point
        // polygon gets firstEntry 40 and entryCount 4, and the next run starts at 44.
        record.firstEntry = uint32_t(map.indices.Count());
        for (const Geom::Vec3& point : portal.polygon.points)
            map.indices.Add(uint32_t(map.AddVertex(point)));
        record.entryCount = uint32_t(portal.polygon.points.Count());
        record.zoneBoundary = uint32_t(portal.zonePortal);
        record.bounds = portal.bounds;
    }
}

void ExportVisPortals(const BspWorld& world, Engine::MapFile& map, SetMerger& merger)
{
    map.visPortals.Resize(world.visPortals.Count());
    for (int32_t i = 0; i < world.visPortals.Count(); i++) {
        const VisPortal& vis = world.visPortals[i];
        Engine::MapVisPortal& record = map.visPortals[i];
        record.portal = uint32_t(vis.portal);
        record.farLeaf = uint32_t(vis.sourceLeaf);
        record.ownerLeaf = uint32_t(vis.targetLeaf);
        record.reversed = vis.flipped ? 1 : 0;
        StoreMergedSet(map, merger, vis.visible, record.visOffset, record.visLength);
    }
}

// A world polygon id the compile did not turn into a compiled polygon
// (hint, too few vertices, curve, over a limit) has no entry and is left out.
void ExportLeafs(const BspWorld& world, const HashMap<int32_t, int32_t>& compiled, Engine::MapFile& map,
                 SetMerger& merger)
{
    map.leafs.Resize(world.leafs.Count());
    for (int32_t i = 0; i < world.leafs.Count(); i++) {
        const BspLeaf& leaf = world.leafs[i];
        Engine::MapLeaf& record = map.leafs[i];
        int32_t first = map.indices.Count();
        // Filters by compiled index rather than world id, since two ids can map to the same
        // compiled polygon and the leaf should list it once.
        HashSet<int32_t> seen;
        for (int32_t id : leaf.worldPolys) {
            const int32_t* poly = compiled.FindValue(id);
            if (!poly || seen.Contains(*poly))
                continue;
            seen.Insert(*poly);
            map.indices.Add(uint32_t(*poly));
        }
        int32_t count = map.indices.Count() - first;
        // The index of the last element is passed, not the end; for a leaf without polygons that
        // is first - 1. Sorting is confined to this leaf's run, so earlier ranges keep their
        // order.
        SortInts(reinterpret_cast<int32_t*>(map.indices.Data()), first, first + count - 1);
        StoreMergedSet(map, merger, leaf.pvs, record.pvsOffset, record.pvsLength);
        record.zone = uint32_t(leaf.zone);
        // Just the first index and the count are kept, which relies on the leaf's vis portals
        // being consecutive: 12, 13, 14 becomes 12 and 3. A leaf without vis portals stores 0 and
        // 0.
        record.firstVisPortal = leaf.visPortals.Count() == 0 ? 0 : uint32_t(leaf.visPortals[0]);
        record.visPortalCount = uint32_t(leaf.visPortals.Count());
        record.firstEntry = uint32_t(first);
        record.reserved0 = 0;
        record.reserved1 = 0;
        record.reserved2 = 0;
        record.bounds = leaf.bounds;
        record.polyFirst = uint32_t(first);
        record.polyCount = uint32_t(count);
    }
}

// The comparisons are strict, so boxes that merely touch count as overlapping: one ending at x =
// 64 and one starting at x = 64 are not disjoint.
bool BoxesDisjoint(const Geom::Box3& a, const Geom::Box3& b)
{
    return a.minv.x > b.maxv.x || a.minv.y > b.maxv.y || a.minv.z > b.maxv.z || b.minv.x > a.maxv.x ||
           b.minv.y > a.maxv.y || b.minv.z > a.maxv.z;
}

} // namespace

void EdMap::ExportBspToMapFile(Engine::MapFile& map)
{
    SetMerger merger;
    ExportNodes(world, map);
    ExportPortals(world, map);
    ExportVisPortals(world, map, merger);
    ExportLeafs(world, exportIndexMap, map, merger);
    // Keeps the percentage from dividing by zero when no set was stored; 30 merged of 120 prints
    // 25.0%.
    int32_t total = merger.total > 0 ? merger.total : 1;
    Log::Printf("%d/%d pvs sets merged (%0.1lf%%)", merger.merged, merger.total, merger.merged * 100.0 / total);

    // Plain, visible brush actors whose brush touches a zone portal start
    // with it in their list.
    Array<Engine::Brush*> brushActors;
    if (mapContainer) {
        for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
            if (!MapActors::IsBrushActor(child.Get()))
                continue;
            Engine::Brush* actor = static_cast<Engine::Brush*>(child.Get());
            // Cleared for all brush actors, including those the tests below reject, so no indices
            // from an earlier export remain.
            actor->initialZonePortals.Clear();
            brushActors.Add(actor);
        }
    }
    map.zonePortals.Resize(world.zonePortals.Count());
    for (int32_t l = 0; l < world.zonePortals.Count(); l++) {
        const ZonePortal& zonePortal = world.zonePortals[l];
        Engine::MapZonePortal& record = map.zonePortals[l];
        record.portal = uint32_t(zonePortal.portal);
        record.zone = uint32_t(zonePortal.zone);
        record.toZone = uint32_t(zonePortal.otherZone);
        // The field named reserved carries the zone portal's flags.
        record.reserved = zonePortal.flags;
        record.damping = zonePortal.damping;
        record.controllerFlag = 0;
        record.controllerCount = 0;
        // The unsigned comparison rejects negative portal indices too. The record stays in place,
        // so later zone portals keep their index, but no actor is tested against it.
        if (uint32_t(zonePortal.portal) >= uint32_t(world.portals.Count()))
            continue;
        const Geom::Box3& portalBounds = world.portals[zonePortal.portal].bounds;
        for (Engine::Brush* actor : brushActors) {
            if (actor->csgType != Engine::Brush::CSG_NONE || actor->brushHidden)
                continue;
            if (uint32_t(actor->mapBrush) >= uint32_t(brushes.Count()) || !brushes[actor->mapBrush])
                continue;
            const EdBrush& brush = *brushes[actor->mapBrush];
            if (BoxesDisjoint(brush.bounds, portalBounds))
                continue;
            // An empty union (no polygons) is disjoint from every box.
            Geom::Box3 polyBounds = Geom::Box3::Empty();
            for (const EdPoly& poly : brush.polys)
                polyBounds.Add(poly.bounds);
            if (BoxesDisjoint(polyBounds, portalBounds))
                continue;
            // Since l ascends, each actor's list comes out in ascending order; it holds indices
            // into map.zonePortals.
            actor->initialZonePortals.Add(l);
        }
    }

    map.zones.Resize(world.zones.Count());
    for (int32_t i = 0; i < world.zones.Count(); i++) {
        const BspZone& zone = world.zones[i];
        Engine::MapZone& record = map.zones[i];
        record.firstEntry = uint32_t(map.indices.Count());
        for (int32_t zonePortal : zone.zonePortals)
            map.indices.Add(uint32_t(zonePortal));
        record.entryCount = uint32_t(zone.zonePortals.Count());
        // Packed without the merger, so zone sets are missing from the merge counts logged above.
        Array<uint8_t> packed;
        PackVisSet(zone.leafs, packed);
        record.visOffset = uint32_t(map.pvsData.Count());
        record.visLength = uint32_t(packed.Count());
        AppendBytes(map.pvsData, packed);
    }
}
