// BspWorld's point query, deep copy and cancel handling.
#include "editor/map/BspWorld.h"

#include <cmath>

void BspWorld::CopyFrom(const BspWorld& other)
{
    if (this == &other)
        return;
    progress = other.progress;
    nodes.Assign(other.nodes);
    leafs.Assign(other.leafs);
    portals.Assign(other.portals);
    visPortals.Assign(other.visPortals);
    zonePortals.Assign(other.zonePortals);
    zones.Assign(other.zones);
    bounds = other.bounds;
    visPortalOrder.Assign(other.visPortalOrder);
    settings = other.settings;
    pointGrid = other.pointGrid;
    splitCount = other.splitCount;
    worldPolyCount = other.worldPolyCount;
    planeSet = other.planeSet;
    cancelRequested.exchange(other.cancelRequested.load());
}

// Descends from the root. A point within kEpsilon of a plane lies on both
// sides: the front subtree is searched first and the back one only when the
// front gave no leaf, so a point on a wall whose back is solid finds the
// room in front. The explicit stack visits subtrees in that same order.
int32_t BspWorld::FindLeaf(const Geom::Vec3& point, int32_t* zone) const
{
    int32_t found = -1;
    StackArray<int32_t, 64> stack;
    if (nodes.Count() > 0)
        stack.Add(0);
    while (found < 0 && stack.Count() > 0) {
        int32_t n = stack.Last();
        stack.Resize(stack.Count() - 1);
        if (n < 0)
            continue;
        const BspNode& node = nodes[n];
        if (node.leaf >= 0) {
            found = node.leaf;
            break;
        }
        if (node.HasZeroNormal())
            continue;
        float d = node.plane.Distance(point);
        if (std::fabs(d) <= kEpsilon) {
            stack.Add(node.back);
            stack.Add(node.front);
        } else {
            stack.Add(d > 0 ? node.front : node.back);
        }
    }
    if (zone)
        *zone = found >= 0 ? leafs[found].zone : -1;
    return found;
}

int32_t BspWorld::RequestCancel()
{
    return cancelRequested.exchange(1);
}

void BspWorld::ClearIfCancelled()
{
    if (cancelRequested.load() != 0) {
        Clear();
        ResetCancel();
    }
}
