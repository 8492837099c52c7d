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
#include <cstdint>

class CsgPolyFinder {
public:
    virtual ~CsgPolyFinder() = default;
    // Empties found, then the indices whose boxes overlap the box (touching
    // counts), ascending.
    virtual void FindInBox(const Geom::Box3& box, Array<int32_t>& found) const = 0;
    // Empties found, then the indices whose boxes, grown by `grow` on every
    // axis, the ray enters within `length`, ascending.
    virtual void FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const = 0;
    // Empties found, then those of FindOnRay(ray, grow, length) whose boxes,
    // grown by nearGrow, the ray also enters within nearLength, ascending.
    virtual void FindOnRayNear(const Geom::Ray3& ray, float grow, float length, float nearGrow, float nearLength,
                               Array<int32_t>& found) const = 0;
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
    void FindOnRayNear(const Geom::Ray3& ray, float grow, float length, float nearGrow, float nearLength,
                       Array<int32_t>& found) const override
    {
        tree.QueryVolume(
            found, [](const Geom::Box3&) { return false; },
            [&](const Geom::Box3& box) {
                return CsgRayEntersBox(ray, box, nearGrow, nearLength) && CsgRayEntersBox(ray, box, grow, length);
            });
        std::sort(found.begin(), found.end());
    }

private:
    const Geom::AabbTree<int32_t>& tree;
};
