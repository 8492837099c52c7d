// The map model's part of BspWorld: construction, Clear and the stored world
// section of the map file.
//
// World section, little-endian, in this order:
//   node count, nodes {plane (normal, d), leaf, front, back, parent}
//   leaf count, leaf records (BspLeaf::Save)
//   portal count, portals {leafs[0], leafs[1], polygon, bounds, zonePortal}
//   vis portal count, vis portals {portal, source, target, visible set,
//     flipped byte}
//   zone portal count, zone portals {portal, zone, otherZone, flags byte,
//     damping byte}                              (zones from 65542,
//   zone count, zones {leafs set, zonePortals}    damping from 65550)
//   world bounds, worldPolyCount
// Counts are u32, indices i32, sets in the BitArray stream form, polygons in
// the Geom::Polygon stream form (a u32 userData before 65549), lists u32 n
// then n values. Settings, progress, splitCount, the plane set, the weld grid
// and the working fields of leafs, portals and vis portals are not stored.
#include "editor/map/BspWorld.h"

#include "Core/Diag/Log.h"
#include "Core/IO/Stream.h"

// Arrays read from a file grow this many records at a time, so a damaged
// count costs no more memory than the records actually present.
static const uint32_t kReadChunk = 1024;

// The fewest bytes one stored record of each kind takes, for checking a
// count against the bytes left.
static const int64_t kNodeBytes = 32;
static const int64_t kLeafBytes = 68;
static const int64_t kPortalBytes = 64;
static const int64_t kVisPortalBytes = 21;
static const int64_t kZonePortalBytes = 13;
static const int64_t kZoneBytes = 12;

BspWorld::BspWorld(const BspSettings& initialSettings)
    : settings(initialSettings), pointGrid(kWeldCellSize, kWeldRadius), cancelRequested(0)
{
}

void BspWorld::Clear()
{
    bounds = Geom::Box3::Empty();
    nodes.Resize(0);
    leafs.Resize(0);
    portals.Resize(0);
    visPortals.Resize(0);
    pointGrid = Geom::PointGrid(kWeldCellSize, kWeldRadius);
    splitCount = 0;
    worldPolyCount = 0;
}

// ---- writing

static bool PutI32(Stream& stream, int32_t value)
{
    return stream.WriteU32(uint32_t(value));
}

static bool PutByte(Stream& stream, uint8_t value)
{
    int32_t put = 0;
    return stream.Write(&value, 1, put) && put == 1;
}

// A set goes out with its bit count rounded up to whole words: the count a
// load gives it (the reader takes it from the byte count), so a map saved,
// loaded and saved again keeps its bytes.
static bool PutBits(Stream& stream, const BitArray& bits)
{
    if (bits.Count() % 64 == 0)
        return bits.Write(&stream);
    BitArray whole(bits);
    whole.Resize(bits.WordCount() * 64);
    return whole.Write(&stream);
}

static bool PutIntList(Stream& stream, const Array<int32_t>& list)
{
    if (!stream.WriteU32(uint32_t(list.Count())))
        return false;
    for (int32_t value : list)
        if (!PutI32(stream, value))
            return false;
    return true;
}

bool BspLeaf::Save(Stream& stream) const
{
    if (!PutIntList(stream, portals) || !PutBits(stream, portalSides) || !PutIntList(stream, worldPolys)
        || !PutI32(stream, node) || !PutI32(stream, zone) || !bounds.Write(&stream))
        return false;
    if (!stream.WriteU32(uint32_t(volumePoints.Count())))
        return false;
    for (const Geom::Vec3& p : volumePoints)
        if (!p.Write(&stream))
            return false;
    if (!stream.WriteU32(uint32_t(volumePlanes.Count())))
        return false;
    for (const Geom::Plane3& p : volumePlanes)
        if (!p.Write(&stream))
            return false;
    return PutIntList(stream, visPortals) && PutBits(stream, pvs);
}

bool BspWorld::Save(Stream& stream) const
{
    if (!stream.WriteU32(uint32_t(nodes.Count())))
        return false;
    for (const BspNode& n : nodes)
        if (!n.plane.Write(&stream) || !PutI32(stream, n.leaf) || !PutI32(stream, n.front)
            || !PutI32(stream, n.back) || !PutI32(stream, n.parent))
            return false;
    if (!stream.WriteU32(uint32_t(leafs.Count())))
        return false;
    for (const BspLeaf& leaf : leafs)
        if (!leaf.Save(stream))
            return false;
    if (!stream.WriteU32(uint32_t(portals.Count())))
        return false;
    for (const BspPortal& p : portals)
        if (!PutI32(stream, p.leafs[0]) || !PutI32(stream, p.leafs[1]) || !p.polygon.Write(&stream)
            || !p.bounds.Write(&stream) || !PutI32(stream, p.zonePortal))
            return false;
    if (!stream.WriteU32(uint32_t(visPortals.Count())))
        return false;
    for (const VisPortal& v : visPortals)
        if (!PutI32(stream, v.portal) || !PutI32(stream, v.sourceLeaf) || !PutI32(stream, v.targetLeaf)
            || !PutBits(stream, v.visible) || !PutByte(stream, v.flipped))
            return false;
    if (!stream.WriteU32(uint32_t(zonePortals.Count())))
        return false;
    for (const ZonePortal& z : zonePortals)
        if (!PutI32(stream, z.portal) || !PutI32(stream, z.zone) || !PutI32(stream, z.otherZone)
            || !PutByte(stream, z.flags) || !PutByte(stream, z.damping))
            return false;
    if (!stream.WriteU32(uint32_t(zones.Count())))
        return false;
    for (const BspZone& zone : zones)
        if (!PutBits(stream, zone.leafs) || !PutIntList(stream, zone.zonePortals))
            return false;
    return bounds.Write(&stream) && PutI32(stream, worldPolyCount);
}

// ---- reading

static bool GetI32(Stream& stream, int32_t& value)
{
    uint32_t raw = 0;
    if (!stream.ReadU32(raw))
        return false;
    value = int32_t(raw);
    return true;
}

// Any non-zero byte reads as 1.
static bool GetBool(Stream& stream, uint8_t& value)
{
    uint8_t raw = 0;
    if (!stream.ReadExact(&raw, 1))
        return false;
    value = raw != 0;
    return true;
}

// Reads a record count and checks that that many records of at least
// recordBytes each fit the bytes left, when the stream knows them.
static bool GetCount(Stream& stream, int64_t recordBytes, uint32_t& count)
{
    if (!stream.ReadU32(count) || count > uint32_t(INT32_MAX))
        return false;
    if (!(stream.GetFlags() & kStreamSeekable))
        return true;
    int64_t size = stream.GetSize();
    int64_t at = stream.Tell();
    return size < 0 || at < 0 || int64_t(count) * recordBytes <= size - at;
}

// Reads a count and then that many records through readOne(record), each
// appended as a default record first.
template<class T, class ReadOne>
static bool GetRecords(Stream& stream, int64_t recordBytes, Array<T>& out, ReadOne readOne)
{
    uint32_t count = 0;
    if (!GetCount(stream, recordBytes, count))
        return false;
    out.Resize(0);
    for (uint32_t i = 0; i < count; i++) {
        if (i % kReadChunk == 0)
            out.Reserve(int32_t(count - i < kReadChunk ? count : i + kReadChunk));
        out.Add(T());
        if (!readOne(out.Last()))
            return false;
    }
    return true;
}

static bool GetIntList(Stream& stream, Array<int32_t>& list)
{
    return GetRecords(stream, 4, list, [&](int32_t& value) { return GetI32(stream, value); });
}

bool BspLeaf::Load(Stream& stream, int32_t)
{
    return GetIntList(stream, portals) && portalSides.Read(&stream) && GetIntList(stream, worldPolys)
           && GetI32(stream, node) && GetI32(stream, zone) && bounds.Read(&stream)
           && GetRecords(stream, 12, volumePoints, [&](Geom::Vec3& p) { return p.Read(&stream); })
           && GetRecords(stream, 16, volumePlanes, [&](Geom::Plane3& p) { return p.Read(&stream); })
           && GetIntList(stream, visPortals) && pvs.Read(&stream);
}

bool BspWorld::Load(Stream& stream, int32_t version)
{
    bool ok = GetRecords(stream, kNodeBytes, nodes, [&](BspNode& n) {
        return n.plane.Read(&stream) && GetI32(stream, n.leaf) && GetI32(stream, n.front) && GetI32(stream, n.back)
               && GetI32(stream, n.parent);
    });
    ok = ok && GetRecords(stream, kLeafBytes, leafs, [&](BspLeaf& leaf) { return leaf.Load(stream, version); });
    bool legacyUserValue = version < kVersionWideUserValue;
    ok = ok && GetRecords(stream, kPortalBytes, portals, [&](BspPortal& p) {
        return GetI32(stream, p.leafs[0]) && GetI32(stream, p.leafs[1]) && p.polygon.Read(&stream, legacyUserValue)
               && p.bounds.Read(&stream) && GetI32(stream, p.zonePortal);
    });
    ok = ok && GetRecords(stream, kVisPortalBytes, visPortals, [&](VisPortal& v) {
        return GetI32(stream, v.portal) && GetI32(stream, v.sourceLeaf) && GetI32(stream, v.targetLeaf)
               && v.visible.Read(&stream) && GetBool(stream, v.flipped);
    });
    if (!ok)
        return false;
    zonePortals.Resize(0);
    zones.Resize(0);
    if (version >= kVersionZones) {
        bool damping = version >= kVersionDamping;
        ok = GetRecords(stream, kZonePortalBytes, zonePortals, [&](ZonePortal& z) {
            return GetI32(stream, z.portal) && GetI32(stream, z.zone) && GetI32(stream, z.otherZone)
                   && GetBool(stream, z.flags) && (!damping || stream.ReadExact(&z.damping, 1));
        });
        ok = ok && GetRecords(stream, kZoneBytes, zones, [&](BspZone& zone) {
            return zone.leafs.Read(&stream) && GetIntList(stream, zone.zonePortals);
        });
    }
    if (!ok || !bounds.Read(&stream) || !GetI32(stream, worldPolyCount))
        return false;

    const char* reason = "";
    int32_t at = 0;
    if (!CheckIndices(reason, at)) {
        Log::PrintLevel(Log::LevelError,
                        "error: the stored BSP world is damaged (%s %d out of range); it is dropped until the next BSP build",
                        reason, at);
        Clear();
        zonePortals.Resize(0);
        zones.Resize(0);
    }
    return true;
}

// ---- index checks of a loaded world

static bool IndexOrNone(int32_t index, int32_t count)
{
    return index >= -1 && index < count;
}

static bool Index(int32_t index, int32_t count)
{
    return index >= 0 && index < count;
}

static bool ListFits(const Array<int32_t>& list, int32_t count)
{
    for (int32_t index : list)
        if (!Index(index, count))
            return false;
    return true;
}

// The nodes below node 0 form a tree: no node is reached twice, so every
// descent ends.
static bool TreeHasNoCycle(const Array<BspNode>& nodes)
{
    if (nodes.Count() == 0)
        return true;
    BitArray seen;
    seen.Resize(nodes.Count());
    Array<int32_t> stack;
    stack.Add(0);
    while (stack.Count() > 0) {
        int32_t n = stack.Last();
        stack.Resize(stack.Count() - 1);
        if (seen.Test(n))
            return false;
        seen.Set(n);
        for (int32_t child : { nodes[n].front, nodes[n].back })
            if (child >= 0)
                stack.Add(child);
    }
    return true;
}

bool BspWorld::CheckIndices(const char*& reason, int32_t& at) const
{
    int32_t nodeCount = nodes.Count(), leafCount = leafs.Count(), portalCount = portals.Count();
    int32_t visCount = visPortals.Count(), zonePortalCount = zonePortals.Count(), zoneCount = zones.Count();
    auto fail = [&](const char* what, int32_t index) {
        reason = what;
        at = index;
        return false;
    };
    for (int32_t i = 0; i < nodeCount; i++) {
        const BspNode& n = nodes[i];
        if (!IndexOrNone(n.front, nodeCount) || !IndexOrNone(n.back, nodeCount)
            || !IndexOrNone(n.parent, nodeCount) || !IndexOrNone(n.leaf, leafCount))
            return fail("node", i);
    }
    if (!TreeHasNoCycle(nodes))
        return fail("node", 0);
    for (int32_t i = 0; i < leafCount; i++) {
        const BspLeaf& leaf = leafs[i];
        if (!IndexOrNone(leaf.node, nodeCount) || !IndexOrNone(leaf.zone, zoneCount)
            || !ListFits(leaf.portals, portalCount) || !ListFits(leaf.visPortals, visCount)
            || leaf.portalSides.WordCount() * 64 < leaf.portals.Count())
            return fail("leaf", i);
    }
    for (int32_t i = 0; i < portalCount; i++)
        if (!IndexOrNone(portals[i].leafs[0], leafCount) || !IndexOrNone(portals[i].leafs[1], leafCount))
            return fail("portal", i);
    for (int32_t i = 0; i < visCount; i++) {
        const VisPortal& v = visPortals[i];
        if (!IndexOrNone(v.portal, portalCount) || !IndexOrNone(v.sourceLeaf, leafCount)
            || !IndexOrNone(v.targetLeaf, leafCount))
            return fail("vis portal", i);
    }
    for (int32_t i = 0; i < zonePortalCount; i++) {
        const ZonePortal& z = zonePortals[i];
        if (!Index(z.portal, portalCount) || !Index(z.zone, zoneCount) || !Index(z.otherZone, zoneCount))
            return fail("zone portal", i);
    }
    for (int32_t i = 0; i < zoneCount; i++)
        if (!ListFits(zones[i].zonePortals, zonePortalCount))
            return fail("zone", i);
    return true;
}
