// Zones: the groups of leafs that reach each other through openings that
// are neither zone portals nor too small to pass. Each vis portal leading
// from one zone into another becomes a directed zone portal with its own
// copy of the opening, oriented so that the zone it leads out of lies in
// front.
#include "editor/map/BspWorld.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"

using Geom::Polygon;

namespace {

// Openings of at most this area do not join leafs into one zone.
const float kTinyPortalArea = 0.01f;

} // namespace

void BspWorld::BuildZones()
{
    if (IsCancelRequested())
        return;
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    int32_t leafCount = leafs.Count();

    Array<int32_t> label;
    for (int32_t i = 0; i < leafCount; i++)
        label.Add(i);
    Array<uint8_t> tiny;
    for (const BspPortal& portal : portals)
        tiny.Add(portal.polygon.Area() < kTinyPortalArea ? 1 : 0);

    for (bool changed = true; changed;) {
        changed = false;
        for (const BspLeaf& leaf : leafs) {
            for (int32_t p : leaf.portals) {
                const BspPortal& portal = portals[p];
                if (portal.zonePortal >= 0 || tiny[p] || portal.leafs[0] < 0 || portal.leafs[1] < 0)
                    continue;
                int32_t& a = label[portal.leafs[0]];
                int32_t& b = label[portal.leafs[1]];
                if (a != b) {
                    a = b = a < b ? a : b;
                    changed = true;
                }
            }
        }
    }

    // Zone numbers in order of the lowest leaf of each zone.
    Array<int32_t> zoneOfLabel;
    zoneOfLabel.Resize(leafCount);
    for (int32_t& z : zoneOfLabel)
        z = -1;
    int32_t zoneCount = 0;
    for (int32_t i = 0; i < leafCount; i++)
        if (zoneOfLabel[label[i]] < 0)
            zoneOfLabel[label[i]] = zoneCount++;
    for (int32_t i = 0; i < leafCount; i++)
        leafs[i].zone = zoneOfLabel[label[i]];
    if (!quiet)
        Log::Printf("%d zones found", zoneCount);

    // A zone portal with the same zone on both sides closes nothing off.
    int32_t bad = 0;
    for (const BspLeaf& leaf : leafs) {
        for (int32_t p : leaf.portals) {
            BspPortal& portal = portals[p];
            if (portal.zonePortal >= 0 && leafs[portal.leafs[0]].zone == leafs[portal.leafs[1]].zone) {
                portal.zonePortal = -1;
                bad++;
            }
        }
    }
    if (bad != 0 && !quiet)
        Log::Printf("%d bad zone portal fragments found", bad);

    zones.Clear();
    zones.Resize(zoneCount);
    for (BspZone& zone : zones) {
        zone.leafs.Resize(leafCount);
        zone.leafs.ClearAll();
    }
    for (int32_t i = 0; i < leafCount; i++)
        zones[leafs[i].zone].leafs.Set(i);

    zonePortals.Clear();
    HashMap<int32_t, int32_t> lastZonePortal;
    Array<int32_t> crossing;
    for (int32_t z = 0; z < zoneCount; z++) {
        crossing.Clear();
        for (int32_t v = 0; v < visPortals.Count(); v++) {
            const VisPortal& vis = visPortals[v];
            if (vis.sourceLeaf >= 0 && vis.targetLeaf >= 0 && portals[vis.portal].zonePortal >= 0 &&
                leafs[vis.sourceLeaf].zone == z)
                crossing.Add(v);
        }
        StableSort(crossing.Data(), crossing.Count(), [&](int32_t a, int32_t b) {
            return leafs[visPortals[a].targetLeaf].zone < leafs[visPortals[b].targetLeaf].zone;
        });
        for (int32_t v : crossing) {
            const VisPortal& vis = visPortals[v];
            const BspPortal& source = portals[vis.portal];
            Polygon fragment = source.polygon;
            fragment.flags = uint32_t(source.zonePortal);
            fragment.userData = source.zonePortalFlags;
            if (vis.flipped)
                fragment.Flip();
            int32_t polyId = int32_t(fragment.flags);

            BspPortal geometry;
            geometry.bounds = Geom::Box3::Empty();
            for (const Geom::Vec3& p : fragment.points)
                geometry.bounds.AddPoint(p);
            uint64_t fragmentFlags = fragment.userData;
            geometry.polygon = std::move(fragment);
            ZonePortal zonePortal;
            zonePortal.portal = portals.Count();
            zonePortal.zone = z;
            zonePortal.otherZone = leafs[vis.targetLeaf].zone;
            zonePortal.damping = uint8_t((fragmentFlags >> 32) & 0xF);
            portals.Add(std::move(geometry));

            int32_t index = zonePortals.Count();
            zonePortals.Add(zonePortal);
            lastZonePortal.ValueAt(lastZonePortal.FindOrAdd(polyId)) = index;
            zones[z].zonePortals.Add(index);
        }
    }

    for (BspPortal& portal : portals) {
        if (portal.zonePortal < 0)
            continue;
        int32_t at = lastZonePortal.Find(portal.zonePortal);
        portal.zonePortal = at >= 0 ? lastZonePortal.ValueAt(at) : -1;
    }
    if (!quiet) {
        Log::Printf("%d zone portal fragments merged", 0);
        Log::Printf("%d final zone portals found", zonePortals.Count());
    }
}
