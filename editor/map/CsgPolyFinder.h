// CsgPolyFinder: how the CSG steps find the polygons of one brush near a
// box or along a ray. The boolean operation cuts by the polygons it finds
// and the inside test casts rays through them; both read only the indices.
// Indices come back in ascending order whatever the structure behind them,
// so that the cutting and the casts do not depend on how a tree happened to
// be laid out. CsgTreeFinder reads a plain AabbTree; the world build keeps an
// index that grows with the world (engineexport/csg/CsgPolyIndex.h).
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/BoxTree.h"
#include "Geom/Ray.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Takes the polygons a walk along a ray finds. Visit returns the bound: the
// walk may pass over every polygon whose box, grown by the walk's near
// growth, the ray enters only beyond it.
class CsgRayWalker {
public:
    virtual ~CsgRayWalker() = default;
    virtual float Visit(int32_t index) = 0;
};

class CsgPolyFinder {
public:
    virtual ~CsgPolyFinder() = default;
    // Empties found, then the indices whose boxes overlap the box (touching
    // counts), ascending.
    virtual void FindInBox(const Geom::Box3& box, Array<int32_t>& found) const = 0;
    // Empties found, then the indices whose boxes, grown by `grow` on every
    // axis, the ray enters within `length`, ascending.
    virtual void FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const = 0;
    // Visits, each once, the indices FindOnRay(ray, grow, length) finds,
    // except those whose boxes grown by nearGrow the ray enters only beyond
    // the bound the walker last returned. The order is not set; this one
    // visits all of them, ascending.
    virtual void WalkOnRay(const Geom::Ray3& ray, float grow, float length, float nearGrow,
                           CsgRayWalker& walker) const
    {
        (void)nearGrow;
        Array<int32_t> found;
        FindOnRay(ray, grow, length, found);
        for (int32_t index : found)
            walker.Visit(index);
    }
};

// The box test of the ray queries: the box grown by `grow`. The box of a face
// the ray crosses at a right angle is flat along the ray, and a flat slab is
// entered and left at the same distance.
inline bool CsgRayEntersBox(const Geom::Ray3& ray, const Geom::Box3& box, float grow, float length)
{
    Geom::Box3 grown = box;
    grown.InflateOrKeep(grow);
    return grown.IntersectRay(ray, length);
}

// Where the ray enters the box grown by `grow` (0 when it starts inside, and
// for an empty box). Never beyond where it enters a box inside this one, so
// a walk may order and pass over tree nodes by it. The probe is a
// Geom::RaySlabProbe, or a slab test with its Slabs.
template<class Probe>
inline float CsgRayReach(const Probe& probe, const Geom::Box3& box, float grow)
{
    float nearT, farT;
    if (box.IsEmpty())
        return 0.0f;
    const Geom::Vec3 lo = { box.minv.x - grow, box.minv.y - grow, box.minv.z - grow };
    const Geom::Vec3 hi = { box.maxv.x + grow, box.maxv.y + grow, box.maxv.z + grow };
    return probe.Slabs(lo, hi, nearT, farT) ? nearT : 0.0f;
}

class CsgTreeFinder : public CsgPolyFinder {
public:
    explicit CsgTreeFinder(const Geom::AabbTree<int32_t>& tree) : tree(tree) {}

    void FindInBox(const Geom::Box3& box, Array<int32_t>& found) const override
    {
        tree.QueryBox(box, found);
        std::sort(found.begin(), found.end());
    }
    void FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const override
    {
        tree.QueryVolume(
            found, [](const Geom::Box3&) { return false; },
            [&](const Geom::Box3& box) { return CsgRayEntersBox(ray, box, grow, length); });
        std::sort(found.begin(), found.end());
    }
    void WalkOnRay(const Geom::Ray3& ray, float grow, float length, float nearGrow,
                   CsgRayWalker& walker) const override
    {
        const Geom::RaySlabProbe probe(ray);
        tree.WalkRay([&](const Geom::Box3& box) { return CsgRayEntersBox(ray, box, grow, length); },
                     [&](const Geom::Box3& box) { return CsgRayReach(probe, box, nearGrow); },
                     [&](int32_t index, float) { return walker.Visit(index); }, INFINITY);
    }

private:
    const Geom::AabbTree<int32_t>& tree;
};
