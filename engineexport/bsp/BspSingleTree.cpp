// The tree of one polygon, built directly: what the full tree build gives
// for a single polygon, without its plane set, weld grid and candidate
// scoring. The CSG cutting builds a tree per work item, and an item with
// one cutter is common.
#include "editor/map/BspWorld.h"

#include "editor/edpoly/EdPoly.h"

// Polygons with these flags cut space without closing it.
static const uint64_t kOpenFlags = EdPoly::Portal | EdPoly::Hint;

void BspWorld::BuildSingle(Geom::Polygon& polygon)
{
    if (settings.flags & (BSP_PORTALIZE | BSP_EXPAND_BOUNDS)) {
        Array<Geom::Polygon> one;
        one.Add(polygon);
        Build(one, Array<Geom::Vec3>());
        return;
    }
    // As Build: the weld grid and split count start empty, and a polygon
    // left with fewer than 3 points makes an empty root. The plane set is
    // left empty.
    Clear();
    planeSet.Clear();
    nodes.Add(BspNode());
    polygon.RemoveDegenerate(kEpsilon);
    for (const Geom::Vec3& p : polygon.points)
        bounds.AddPoint(p);
    if (polygon.points.Count() < 3)
        return;
    // The root splits by the polygon's plane, which holds nothing more:
    // open space in front, and behind it too for a portal or hint.
    nodes[0].plane = polygon.plane;
    for (int32_t side : { 1, -1 }) {
        if (side < 0 && !(polygon.userData & kOpenFlags))
            continue;
        BspNode child;
        child.parent = 0;
        child.leaf = leafs.Count();
        int32_t n = nodes.Add(child);
        (side > 0 ? nodes[0].front : nodes[0].back) = n;
        BspLeaf leaf;
        leaf.node = n;
        leafs.Add(std::move(leaf));
    }
}
