/*
 * Processes arrays of CSG poly fragments: joins those with equal brush and poly links, fits edges
 * to neighbouring points, and writes the results to the map through undoable actions. Both
 * geometry passes build a result in the caller's scratch poly and assign it back only when
 * something changed, so fragments keep their array index. Recording uses a fragment's tag to tell
 * a replacement from an addition. A separate helper averages the portal centroids of a BSP leaf.
 */
#include "editor/map/CsgFragments.h"

#include "editor/map/EdUndoActions.h"

#include <algorithm>

// Points this close to a fragment's edge count as lying on it.
static constexpr float kTJunctionTolerance = 1.0f / 2304.0f;

// Only fragments of one brush link merge, so each group of equal links is
// merged on its own, in set order, until a pass over it merges nothing: the
// same merges as passes over every pair of the set, without the pairs of
// different links, which made a large set quadratic.
void MergeCsgFragments(EdPoly& scratch, Array<EdPoly>& set)
{
    Array<int32_t> order;
    order.Resize(set.Count());
    for (int32_t i = 0; i < set.Count(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const EdPoly& p = set[a];
        const EdPoly& q = set[b];
        if (p.linkBrush != q.linkBrush)
            return p.linkBrush < q.linkBrush;
        if (p.linkPoly != q.linkPoly)
            return p.linkPoly < q.linkPoly;
        // The index breaks ties, because std::sort does not keep equal elements in order by
        // itself.
        return a < b;
    });
    for (int32_t first = 0; first < order.Count();) {
        int32_t end = first + 1;
        while (end < order.Count() && set[order[end]].linkBrush == set[order[first]].linkBrush &&
               set[order[end]].linkPoly == set[order[first]].linkPoly)
            end++;
        // A poly that has grown may now accept a partner it refused before, hence the repeated
        // passes. A group of one is skipped.
        for (bool again = end - first > 1; again;) {
            again = false;
            for (int32_t i = first; i < end; i++) {
                for (int32_t k = i + 1; k < end; k++) {
                    if (!set[order[i]].TryMerge(scratch, set[order[k]], false))
                        continue;
                    set[order[i]].Assign(scratch);
                    // Emptied rather than removed, so the indices in the order array stay valid.
                    set[order[k]].Clear();
                    again = true;
                }
            }
        }
        first = end;
    }
}

void FixCsgFragmentTJunctions(EdPoly& scratch, Array<EdPoly>& set, const Array<EdPoly>& otherSet,
                              const Geom::AabbTree<int32_t>& treeOfSet, const Geom::AabbTree<int32_t>& treeOfOtherSet)
{
    Array<int32_t> found;
    for (int32_t i = 0; i < set.Count(); i++) {
        treeOfSet.QueryBox(set[i].bounds, found);
        for (int32_t c : found) {
            if (c == i || uint32_t(c) >= uint32_t(set.Count()))
                continue;
            if (set[i].FixTJunctions(scratch, set[c], kTJunctionTolerance) > 0)
                set[i].Assign(scratch);
            if (set[c].FixTJunctions(scratch, set[i], kTJunctionTolerance) > 0)
                set[c].Assign(scratch);
        }
        // Points of the other set are added to this set's edges, while the other set stays
        // unchanged.
        treeOfOtherSet.QueryBox(set[i].bounds, found);
        for (int32_t c : found) {
            if (uint32_t(c) >= uint32_t(otherSet.Count()))
                continue;
            if (set[i].FixTJunctions(scratch, otherSet[c], kTJunctionTolerance) > 0)
                set[i].Assign(scratch);
        }
    }
}

void RecordCsgFragments(CsgRecordContext& context, const Array<EdPoly>& set, bool collect)
{
    int32_t b = context.brushIndex;
    int32_t previous = -1;
    for (const EdPoly& fragment : set) {
        int32_t t = fragment.tag;
        // The first fragment of a run with the same tag replaces that poly and the rest are added:
        // tags 4, 4, 4 give one change of poly 4 and two new polys. Fragments with equal tags must
        // therefore be adjacent.
        if (t != previous && t >= 0 && t < context.brush->polys.Count()) {
            if (collect && context.touched)
                context.touched->Insert(PolyKey{ b, t });
            context.map->Add(new ModifyPolyAction(b, t, context.brush->polys[t], fragment));
            previous = t;
            continue;
        }
        // The count before the add is the index the new poly will get.
        if (collect && context.touched)
            context.touched->Insert(PolyKey{ b, context.brush->polys.Count() });
        context.map->Add(new AddPolyAction(b, fragment));
    }
}

Geom::Vec3 GetCsgCellCenter(const BspWorld& world, int32_t leaf)
{
    Geom::Vec3 sum = { 0, 0, 0 };
    int32_t count = 0;
    // The unsigned comparison rejects negative indices too; the result is then the zero vector.
    if (uint32_t(leaf) >= uint32_t(world.leafs.Count()))
        return sum;
    for (int32_t portal : world.leafs[leaf].portals) {
        if (uint32_t(portal) >= uint32_t(world.portals.Count()))
            continue;
        const Geom::Polygon& polygon = world.portals[portal].polygon;
        if (polygon.points.Count() <= 2)
            continue;
        sum = sum + polygon.Centroid();
        count++;
    }
    return count > 0 ? sum * (1.0f / float(count)) : sum;
}
