// The planes that the tree build's plane snapping has kept, in insertion
// order, and a search for the first of them that a polygon may snap to.
// Used by BspWorld::Build, one per build on the building thread.
//
// A polygon lies on a plane only when its first point does. For a plane on
// an exact axis that point's distance is its coordinate on the axis minus
// the plane's, bit for bit, so those planes are kept sorted by that
// coordinate per axis and direction, and only the few near the point are
// tested; the others are all tested. The planes tested are then those of
// the plain search that can qualify, in the same order, so the same plane
// is found. Sorted arrays take the newest planes in batches: until a batch
// is merged its planes are checked one by one against the same range.
#pragma once

#include "Core/Containers/Array.h"
#include "editor/map/BspWorld.h"
#include "engineexport/bsp/BspSplitCount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

class BspSnapPlanes {
public:
    int32_t Count() const { return planes.Count(); }
    const Geom::Plane3& operator[](int32_t index) const { return planes[index]; }

    // Forgets every plane; the storage stays for the next build.
    void Clear()
    {
        planes.Resize(0);
        for (Array<Entry>& sorted : byCoordinate)
            sorted.Resize(0);
        recent.Resize(0);
        unsorted.Resize(0);
    }

    void Add(const Geom::Plane3& plane)
    {
        int32_t index = planes.Add(plane);
        int axis = BspExactAxis(plane);
        if (axis >= 0 && std::isfinite(plane.d)) {
            recent.Add({ -double(plane.n[axis] * plane.d), index, int32_t(Slot(axis, plane)) });
            if (recent.Count() >= kBatch)
                MergeRecent();
        } else {
            unsorted.Add(index);
        }
    }

    // The first plane that faces the polygon's way and on which it lies, or
    // null.
    const Geom::Plane3* Find(const Geom::Polygon& poly)
    {
        const bool hasPoints = poly.points.Count() > 0;
        const Geom::Vec3 first = hasPoints ? poly.points[0] : Geom::Vec3{ 0, 0, 0 };
        if (!hasPoints || !std::isfinite(first.x) || !std::isfinite(first.y) || !std::isfinite(first.z)) {
            for (const Geom::Plane3& q : planes)
                if (Qualifies(poly, hasPoints, first, q))
                    return &q;
            return nullptr;
        }
        // Coordinates within twice the tolerance, with room for rounding.
        const double reach = 4.0 * double(BspWorld::kEpsilon);
        near.Resize(0);
        for (int slot = 0; slot < 6; slot++) {
            const double lo = double(first[slot / 2]) - reach, hi = double(first[slot / 2]) + reach;
            const Array<Entry>& sorted = byCoordinate[slot];
            const Entry* it = std::lower_bound(sorted.begin(), sorted.end(), lo,
                                               [](const Entry& e, double key) { return e.key < key; });
            for (; it != sorted.end() && it->key <= hi; ++it)
                near.Add(it->index);
        }
        for (const Entry& e : recent) {
            const double at = double(first[e.slot / 2]);
            if (e.key >= at - reach && e.key <= at + reach)
                near.Add(e.index);
        }
        std::sort(near.begin(), near.end());
        // Both lists ascend: merge them in insertion order.
        for (int32_t a = 0, b = 0; a < near.Count() || b < unsorted.Count();) {
            int32_t index = b >= unsorted.Count() || (a < near.Count() && near[a] < unsorted[b]) ? near[a++]
                                                                                                 : unsorted[b++];
            if (Qualifies(poly, hasPoints, first, planes[index]))
                return &planes[index];
        }
        return nullptr;
    }

private:
    // Planes added since the last merge into the sorted arrays.
    static constexpr int32_t kBatch = 32;

    struct Entry {
        // Where the plane cuts its axis.
        double key;
        int32_t index;
        // Axis * 2, plus 1 when the normal points down the axis.
        int32_t slot;
    };

    static int Slot(int axis, const Geom::Plane3& plane) { return axis * 2 + (plane.n[axis] < 0 ? 1 : 0); }

    static bool Qualifies(const Geom::Polygon& poly, bool hasPoints, const Geom::Vec3& first, const Geom::Plane3& q)
    {
        if (hasPoints && Geom::ClassifyDistance(q.Distance(first), BspWorld::kEpsilon) != 0)
            return false;
        return Dot(q.n, poly.plane.n) > 0 && poly.Classify(q, BspWorld::kEpsilon) == 0;
    }

    static bool Before(const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); }

    void MergeRecent()
    {
        std::sort(recent.begin(), recent.end(),
                  [](const Entry& a, const Entry& b) { return a.slot < b.slot || (a.slot == b.slot && Before(a, b)); });
        for (int32_t k = 0; k < recent.Count();) {
            Array<Entry>& sorted = byCoordinate[recent[k].slot];
            const int32_t middle = sorted.Count();
            for (const int32_t slot = recent[k].slot; k < recent.Count() && recent[k].slot == slot; k++)
                sorted.Add(recent[k]);
            std::inplace_merge(sorted.begin(), sorted.begin() + middle, sorted.end(), Before);
        }
        recent.Resize(0);
    }

    Array<Geom::Plane3> planes;
    // Per axis and direction of the normal, by coordinate (equal ones in
    // insertion order).
    Array<Entry> byCoordinate[6];
    Array<Entry> recent;
    Array<int32_t> unsorted;
    Array<int32_t> near;
};
