// Builders and checks shared by the BSP tests: convex polygons, boxes of
// faces, and the structural rules of a built tree.
#pragma once

#include "editor/map/BspWorld.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

// A convex polygon of the points (clockwise seen from the front), with the
// plane through them and the given surface flags.
inline Geom::Polygon MakePolygon(std::initializer_list<Geom::Vec3> points, uint64_t flags = 0)
{
    Geom::Polygon poly;
    for (const Geom::Vec3& p : points)
        poly.points.Add(p);
    poly.plane = poly.ComputePlane();
    poly.userData = flags;
    return poly;
}

// The six faces of the box lo..hi, facing inwards (the space inside is
// open) or outwards (a solid block).
inline Array<Geom::Polygon> BoxFaces(const Geom::Vec3& lo, const Geom::Vec3& hi, bool inwards, uint64_t flags = 0)
{
    Geom::Vec3 c[8];
    for (int k = 0; k < 8; k++)
        c[k] = { (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z };
    const int faces[6][4] = { { 0, 2, 6, 4 }, { 1, 5, 7, 3 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 }, { 0, 1, 3, 2 },
                              { 4, 6, 7, 5 } };
    Geom::Vec3 centre = (lo + hi) * 0.5f;
    Array<Geom::Polygon> out;
    for (const auto& f : faces) {
        Geom::Polygon poly = MakePolygon({ c[f[0]], c[f[1]], c[f[2]], c[f[3]] }, flags);
        if ((poly.plane.Distance(centre) > 0) != inwards)
            poly.Flip();
        out.Add(poly);
    }
    return out;
}

// The links of a built tree agree (inner nodes have a front child, children
// name their parent, leafs name their node) and nodes and leafs are
// numbered depth first, front subtree first.
inline ::testing::AssertionResult TreeIsConsistent(const BspWorld& world)
{
    const Array<BspNode>& nodes = world.nodes;
    for (int32_t i = 0; i < nodes.Count(); i++) {
        const BspNode& n = nodes[i];
        if (n.leaf < 0 && !n.HasZeroNormal() && n.front < 0)
            return ::testing::AssertionFailure() << "inner node " << i << " has no front";
        if (i == 0 ? n.parent != -1 : (n.parent < 0 || (nodes[n.parent].front != i && nodes[n.parent].back != i)))
            return ::testing::AssertionFailure() << "node " << i << " has parent " << n.parent;
        if (n.leaf >= 0 && (n.leaf >= world.leafs.Count() || world.leafs[n.leaf].node != i))
            return ::testing::AssertionFailure() << "node " << i << " names leaf " << n.leaf;
    }
    for (int32_t l = 0; l < world.leafs.Count(); l++)
        if (world.leafs[l].node < 0 || nodes[world.leafs[l].node].leaf != l)
            return ::testing::AssertionFailure() << "leaf " << l << " names node " << world.leafs[l].node;
    int32_t nextNode = 0, nextLeaf = 0;
    std::vector<int32_t> stack;
    if (nodes.Count() > 0)
        stack.push_back(0);
    while (!stack.empty()) {
        int32_t n = stack.back();
        stack.pop_back();
        if (n != nextNode++)
            return ::testing::AssertionFailure() << "node " << n << " visited in place " << nextNode - 1;
        if (nodes[n].leaf >= 0 && nodes[n].leaf != nextLeaf++)
            return ::testing::AssertionFailure() << "leaf " << nodes[n].leaf << " out of order";
        if (nodes[n].back >= 0)
            stack.push_back(nodes[n].back);
        if (nodes[n].front >= 0)
            stack.push_back(nodes[n].front);
    }
    if (nextNode != nodes.Count() || nextLeaf != world.leafs.Count())
        return ::testing::AssertionFailure() << "unreachable nodes or leafs";
    return ::testing::AssertionSuccess();
}
