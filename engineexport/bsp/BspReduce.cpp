// Fewer vis leafs: every leaf costs a visibility set in the compiled map,
// so neighbouring leafs of one zone are merged, always the pair whose
// merged box grows least, and the world is then renumbered without the
// merged-away leafs and the portals between merged leafs. A merged leaf is
// no longer convex: it keeps the union of its polygons, corners and portals
// and loses its node and faces.
#include "editor/map/BspWorld.h"

#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"

#include <cmath>

using Geom::Box3;
using Geom::Polygon;

namespace {

// Bit in a leaf's flags: MergeLeafs sets it on the absorbed leaf, and Purge leaves such leafs out.
const int32_t kMergedFlag = 1;

// The joined box's volume less that of the larger box. A 2x2x2 box beside a 1x2x2 one joins to
// 3x2x2, so the cost is 12 - 8 = 4; two 2x2x2 boxes touching only along an edge join to 4x4x2 and
// cost 32 - 8 = 24.
float MergeCost(const Box3& a, const Box3& b)
{
    Box3 both = a;
    both.Add(b);
    float larger = a.Volume() > b.Volume() ? a.Volume() : b.Volume();
    return both.Volume() - larger;
}

// The entry stays in the array so that other indices hold; a negative leaf on either side makes
// Purge drop it.
void CutVisPortal(VisPortal& vis)
{
    vis.sourceLeaf = -1;
    vis.targetLeaf = -1;
}

// Remaps every entry through map (entries < 0 stay).
void Remap(int32_t& index, const Array<int32_t>& map)
{
    // An index past the end of the map is left alone as well, while one whose map entry is -1
    // becomes -1.
    if (index >= 0 && index < map.Count())
        index = map[index];
}

} // namespace

// Merges one pair per step and renumbers once at the end. It belongs before PortalFlow and
// ComputeVisibility: their leaf sets are indexed by leaf number, and Purge does not renumber those
// sets.
void BspWorld::ReduceVisLeafs(float factor)
{
    float a = factor < 0 ? 0.0f : factor > 1 ? 1.0f : factor;
    // NaN fails both comparisons of the clamp and arrives here; it becomes 1, which merges
    // nothing.
    if (!(a == a))
        a = 1.0f;
    Log::Printf("Reducing vis leafs to %g%%", double(a * 100));
    int32_t n = leafs.Count();
    // Halves round away from zero: 10 leafs at 0.75 give 7.5, so the target is 8 and two merges
    // are made.
    int32_t target = int32_t(std::lround(double(n) * double(a)));
    Log::Printf("actual: %d, target: %d", n, target);

    // Absorbed leafs keep their slots until Purge, so the steps are counted from n and not from
    // leafs.Count().
    for (int32_t step = 0; step < n - target; step++) {
        if (leafs.Count() == 0)
            break;
        // The search starts afresh each step, since a merge changes the kept leaf's box and
        // portals and with them the costs of its neighbours.
        float best = INFINITY;
        int32_t keep = -1, drop = -1;
        for (int32_t j = 0; j < leafs.Count(); j++) {
            const BspLeaf& leaf = leafs[j];
            // MergeLeafs empties the box of an absorbed leaf, which takes it out of the search
            // here.
            if (leaf.bounds.IsEmpty())
                continue;
            for (int32_t p : leaf.portals) {
                const BspPortal& portal = portals[p];
                if (portal.zonePortal >= 0 || portal.leafs[0] < 0 || portal.leafs[1] < 0)
                    continue;
                int32_t other = portal.leafs[0] == j ? portal.leafs[1] : portal.leafs[0];
                const BspLeaf& o = leafs[other];
                if (o.bounds.IsEmpty() || o.zone != leaf.zone)
                    continue;
                float cost = MergeCost(leaf.bounds, o.bounds);
                // With a strict comparison the first pair found wins a tie. A pair listed by both
                // its leafs is met first from the lower index, so of leafs 3 and 7, leaf 3 is
                // kept.
                if (cost < best) {
                    best = cost;
                    keep = j;
                    drop = other;
                }
            }
        }
        // No mergeable neighbours remain, so the result may stay above the target.
        if (keep < 0)
            break;
        MergeLeafs(keep, drop);
    }
    Purge();
}

// Moves all that dropIndex holds or is referred to by over to keepIndex. No array element of the
// world is removed, so indices stay valid between merges; dropped entries are only marked for
// Purge.
void BspWorld::MergeLeafs(int32_t keepIndex, int32_t dropIndex)
{
    BspLeaf& keep = leafs[keepIndex];
    BspLeaf& drop = leafs[dropIndex];
    // Must come before drop.bounds is emptied below.
    keep.bounds.Add(drop.bounds);
    drop.flags |= kMergedFlag;
    drop.bounds = Box3::Empty();
    // Nodes of both leafs will point at this one, so no single node can stand for it.
    keep.node = -1;
    for (const Geom::Vec3& p : drop.volumePoints)
        keep.volumePoints.Add(p);
    keep.volumePlanes.Clear();
    // A polygon listed by both leafs is kept once.
    for (int32_t id : drop.worldPolys) {
        bool known = false;
        for (int32_t have : keep.worldPolys)
            known |= have == id;
        if (!known)
            keep.worldPolys.Add(id);
    }
    StableSort(keep.worldPolys.Data(), keep.worldPolys.Count(), [](int32_t x, int32_t y) { return x < y; });

    // One list of portals, side bits and vis portals for the merged leaf;
    // the portals between the two are cut.
    Array<int32_t> newPortals, newVis;
    Array<uint8_t> newSides;
    // Reads three parallel lists, with -1 or a clear bit where the shorter ones end. It must run
    // for both leafs before the portals are renumbered below, because ConnectsLeaf tests the old
    // leaf numbers.
    auto gather = [&](BspLeaf& from, int32_t other, bool retarget) {
        for (int32_t k = 0; k < from.portals.Count(); k++) {
            int32_t vis = k < from.visPortals.Count() ? from.visPortals[k] : -1;
            if (portals[from.portals[k]].ConnectsLeaf(other)) {
                if (vis >= 0)
                    CutVisPortal(visPortals[vis]);
                continue;
            }
            newPortals.Add(from.portals[k]);
            newSides.Add(k < from.portalSides.Count() && from.portalSides.Test(k) ? 1 : 0);
            newVis.Add(vis);
            if (retarget && vis >= 0)
                visPortals[vis].sourceLeaf = keepIndex;
        }
    };
    gather(keep, dropIndex, false);
    gather(drop, keepIndex, true);
    drop.portals.Clear();
    drop.portalSides.Resize(0);
    drop.visPortals.Clear();
    keep.portals = std::move(newPortals);
    keep.visPortals = std::move(newVis);
    keep.portalSides.Resize(keep.portals.Count());
    keep.portalSides.ClearAll();
    for (int32_t k = 0; k < newSides.Count(); k++)
        if (newSides[k])
            keep.portalSides.Set(k);

    for (BspPortal& portal : portals) {
        // Tested before dropIndex is replaced; otherwise such a portal would end up with the kept
        // leaf on both sides.
        if (portal.ConnectsLeaf(keepIndex) && portal.ConnectsLeaf(dropIndex)) {
            portal.leafs[0] = portal.leafs[1] = -1;
            portal.polygon.points.Clear();
            continue;
        }
        for (int32_t& l : portal.leafs)
            if (l == dropIndex)
                l = keepIndex;
    }
    for (VisPortal& vis : visPortals) {
        if (vis.sourceLeaf == dropIndex)
            vis.sourceLeaf = keepIndex;
        if (vis.targetLeaf == dropIndex)
            vis.targetLeaf = keepIndex;
    }
    for (BspNode& node : nodes)
        if (node.leaf == dropIndex)
            node.leaf = keepIndex;
    // The kept leaf's own bit needs no change, as ReduceVisLeafs pairs only leafs of the same
    // zone.
    for (BspZone& zone : zones)
        if (dropIndex < zone.leafs.Count())
            zone.leafs.Clear(dropIndex);

    // Portals of the merged leaf that join the same two leafs and make one
    // convex polygon together become one.
    Polygon merged;
    for (int32_t i = 0; i < keep.portals.Count(); i++) {
        BspPortal& first = portals[keep.portals[i]];
        if (first.bounds.IsEmpty())
            continue;
        for (int32_t j = i + 1; j < keep.portals.Count(); j++) {
            BspPortal& second = portals[keep.portals[j]];
            // The leafs must match in the same order: a portal from 3 to 9 is not joined with one
            // from 9 to 3.
            if (second.bounds.IsEmpty() || second.leafs[0] != first.leafs[0] || second.leafs[1] != first.leafs[1])
                continue;
            if (!first.polygon.Merge(second.polygon, merged))
                continue;
            first.polygon.points = merged.points;
            first.bounds = Box3::Empty();
            for (const Geom::Vec3& p : first.polygon.points)
                first.bounds.AddPoint(p);
            // Empty bounds mark a portal as absorbed; the loops here and the clean-up below go by
            // that mark.
            second.bounds = Box3::Empty();
            second.polygon.points.Clear();
        }
    }

    // Drop the absorbed portals from every leaf's lists.
    for (BspLeaf& leaf : leafs) {
        bool lost = false;
        // k advances only past a kept portal. With portals 4, 6, 9 and 6 absorbed, removing index
        // 1 moves 9 there, and it is tested next.
        for (int32_t k = 0; k < leaf.portals.Count();) {
            if (!portals[leaf.portals[k]].bounds.IsEmpty()) {
                k++;
                continue;
            }
            // The vis portal at the same place goes too, which keeps both lists parallel.
            if (k < leaf.visPortals.Count()) {
                if (leaf.visPortals[k] >= 0)
                    CutVisPortal(visPortals[leaf.visPortals[k]]);
                leaf.visPortals.RemoveAt(k);
            }
            leaf.portals.RemoveAt(k);
            lost = true;
        }
        if (!lost)
            continue;
        // The removals shifted the entries but not their side bits, so the bits are set again from
        // each vis portal's flipped.
        leaf.portalSides.Resize(leaf.visPortals.Count());
        leaf.portalSides.ClearAll();
        for (int32_t k = 0; k < leaf.visPortals.Count(); k++)
            if (leaf.visPortals[k] >= 0 && visPortals[leaf.visPortals[k]].flipped)
                leaf.portalSides.Set(k);
    }
}

// Builds old-to-new index maps, with -1 for dropped entries, replaces the arrays, then passes each
// stored index through its map once. A second pass would map new numbers as if they were old.
void BspWorld::Purge()
{
    Array<int32_t> portalMap, visMap, leafMap;
    portalMap.ResizeFill(portals.Count(), -1);
    visMap.ResizeFill(visPortals.Count(), -1);
    leafMap.ResizeFill(leafs.Count(), -1);

    Array<BspPortal> newPortals;
    Array<VisPortal> newVis;
    Array<BspLeaf> newLeafs;
    for (int32_t v = 0; v < visPortals.Count(); v++) {
        const VisPortal& vis = visPortals[v];
        if (vis.sourceLeaf < 0 || vis.targetLeaf < 0)
            continue;
        visMap[v] = newVis.Count();
        newVis.Add(vis);
        // The two vis portals of one portal share it: the first to come copies it, and the second
        // finds it mapped.
        if (vis.portal >= 0 && vis.portal < portals.Count() && portalMap[vis.portal] < 0) {
            portalMap[vis.portal] = newPortals.Count();
            newPortals.Add(portals[vis.portal]);
        }
    }
    for (int32_t l = 0; l < leafs.Count(); l++) {
        if (leafs[l].flags & kMergedFlag)
            continue;
        leafMap[l] = newLeafs.Count();
        newLeafs.Add(std::move(leafs[l]));
    }
    // Zone portals keep their portal even when no remaining vis portal uses it.
    for (const ZonePortal& zonePortal : zonePortals) {
        int32_t p = zonePortal.portal;
        if (p >= 0 && p < portals.Count() && portalMap[p] < 0) {
            portalMap[p] = newPortals.Count();
            newPortals.Add(portals[p]);
        }
    }
    int32_t oldPortals = portals.Count(), oldVis = visPortals.Count(), oldLeafs = leafs.Count();
    portals = std::move(newPortals);
    visPortals = std::move(newVis);
    leafs = std::move(newLeafs);
    Log::Printf("old: %d %d %d", oldPortals, oldVis, oldLeafs);
    Log::Printf("%d portals, %d visportals and %d leafs purged", oldPortals - portals.Count(),
                oldVis - visPortals.Count(), oldLeafs - leafs.Count());

    for (BspNode& node : nodes)
        Remap(node.leaf, leafMap);
    for (VisPortal& vis : visPortals) {
        Remap(vis.portal, portalMap);
        Remap(vis.sourceLeaf, leafMap);
        Remap(vis.targetLeaf, leafMap);
    }
    for (BspPortal& portal : portals)
        for (int32_t& l : portal.leafs)
            Remap(l, leafMap);
    // Bits go to a fresh array because old and new numbers overlap. With leaf 1 of four merged
    // away the map is 0, -1, 1, 2, so bits 0 and 3 become 0 and 2.
    for (BspZone& zone : zones) {
        BitArray moved;
        moved.Resize(leafs.Count());
        moved.ClearAll();
        for (int32_t l = 0; l < leafMap.Count(); l++)
            if (leafMap[l] >= 0 && l < zone.leafs.Count() && zone.leafs.Test(l))
                moved.Set(leafMap[l]);
        zone.leafs = std::move(moved);
    }
    for (ZonePortal& zonePortal : zonePortals)
        Remap(zonePortal.portal, portalMap);
    for (BspLeaf& leaf : leafs) {
        for (int32_t& p : leaf.portals)
            Remap(p, portalMap);
        for (int32_t& v : leaf.visPortals)
            Remap(v, visMap);
    }

    // Each leaf's vis portals consecutive again, in list order.
    Array<VisPortal> grouped;
    // A merged leaf lists its own vis portals and then those it took over, which lie elsewhere in
    // the array. Copying them leaf by leaf closes the gaps, and each list entry gets its new
    // place.
    grouped.Reserve(visPortals.Count());
    for (BspLeaf& leaf : leafs) {
        for (int32_t& v : leaf.visPortals) {
            if (v < 0)
                continue;
            grouped.Add(visPortals[v]);
            v = grouped.Count() - 1;
        }
    }
    visPortals = std::move(grouped);

    for (BspPortal& portal : portals)
        portal.polygon.RemoveDegenerate(kEpsilon);
}
