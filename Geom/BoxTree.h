// AabbTree<T>: a static bounding-box tree that finds the items overlapping a
// box. The editor's selection and CSG tools, the map compiler, the lightmap
// baker and the engine's actor and model queries build one over their
// polygons or objects and query it many times. T is the item value: an
// index, a (brush, polygon) pair or an actor pointer.
//
// Users append leaves (AddItem, or by writing the node fields) and call
// Build, which sorts the leaves along a Morton curve of their box centres and
// builds the levels bottom-up with a fixed branching factor, so that every
// node covers a contiguous run of `items` and a subtree that lies wholly in a
// query box is copied without descending.
//
// NaN is never lost: Build turns a leaf box with a NaN coordinate into a box
// that is NaN on every axis, box unions propagate NaN to the nodes above it,
// and a NaN comparison never excludes, so such an item is returned by every
// query.
// Queries only read the tree and may run on many threads at once.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Box.h"
#include "Geom/Frustum.h"
#include "Geom/Ray.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace Geom {

struct AabbTreeNode {
    int32_t itemCount;   // items under the node
    int32_t firstItem;   // they are items[firstItem .. firstItem + itemCount - 1]
    Box3 box;
    int32_t item;        // a leaf's index in items; -1 for an inner node
    int32_t firstChild;  // children are consecutive nodes; -1 for a leaf
    int32_t childCount;  // 0 for a leaf
    int32_t parent;      // -1 for the root
};

// Branching factors below 3 count as 2; above kAabbTreeMaxBranching they
// count as that, which keeps the query stack within bounds.
constexpr int32_t kAabbTreeMaxBranching = 64;
constexpr int32_t kAabbTreeStackSize = 1024;

// Overlap on every axis, touching included; a NaN coordinate never excludes.
inline bool AabbTreeOverlap(const Box3& a, const Box3& b)
{
    return !(a.minv.x > b.maxv.x) && !(b.minv.x > a.maxv.x) && !(a.minv.y > b.maxv.y) &&
           !(b.minv.y > a.maxv.y) && !(a.minv.z > b.maxv.z) && !(b.minv.z > a.maxv.z);
}

// `inner` lies wholly within `outer` (false when a coordinate is NaN).
inline bool AabbTreeContains(const Box3& outer, const Box3& inner)
{
    return inner.minv.x >= outer.minv.x && inner.minv.y >= outer.minv.y && inner.minv.z >= outer.minv.z &&
           inner.maxv.x <= outer.maxv.x && inner.maxv.y <= outer.maxv.y && inner.maxv.z <= outer.maxv.z;
}

// A sphere for the tree queries.
struct QuerySphere {
    Vec3 centre;
    float radius;
};

// The corner of the box with the largest (or smallest) n . p for the plane.
inline float PlaneMaxDistance(const Plane3& plane, const Box3& box)
{
    return plane.n.x * (plane.n.x > 0 ? box.maxv.x : box.minv.x) +
           plane.n.y * (plane.n.y > 0 ? box.maxv.y : box.minv.y) +
           plane.n.z * (plane.n.z > 0 ? box.maxv.z : box.minv.z) + plane.d;
}
inline float PlaneMinDistance(const Plane3& plane, const Box3& box)
{
    return plane.n.x * (plane.n.x > 0 ? box.minv.x : box.maxv.x) +
           plane.n.y * (plane.n.y > 0 ? box.minv.y : box.maxv.y) +
           plane.n.z * (plane.n.z > 0 ? box.minv.z : box.maxv.z) + plane.d;
}
// Squared distance from p to the nearest point of the box (0 inside).
inline float BoxDistanceSquared(const Box3& box, const Vec3& p)
{
    float sum = 0;
    for (int axis = 0; axis < 3; axis++) {
        float v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        float lo = axis == 0 ? box.minv.x : axis == 1 ? box.minv.y : box.minv.z;
        float hi = axis == 0 ? box.maxv.x : axis == 1 ? box.maxv.y : box.maxv.z;
        float e = v < lo ? lo - v : v > hi ? v - hi : 0.0f;
        sum += e * e;
    }
    return sum;
}
inline float PointDistanceSquared(const Vec3& a, const Vec3& b)
{
    Vec3 e = a - b;
    return e.x * e.x + e.y * e.y + e.z * e.z;
}

// Whether a node passes the frustum (may touch it) or lies wholly inside.
inline bool FrustumTouchesBox(const Frustum& f, const Box3& box)
{
    if (!AabbTreeOverlap(box, f.bounds))
        return false;
    for (int32_t i = 0; i < f.planeCount; i++)
        if (PlaneMinDistance(f.planes[i], box) > 0)
            return false;
    return !(f.sphereRadiusSquared > 0 && BoxDistanceSquared(box, f.sphereCentre) > f.sphereRadiusSquared);
}
inline bool FrustumHoldsBox(const Frustum& f, const Box3& box)
{
    if (!AabbTreeOverlap(box, f.bounds))
        return false;
    if (f.sphereRadiusSquared > 0 &&
        !(PointDistanceSquared(box.minv, f.sphereCentre) <= f.sphereRadiusSquared &&
          PointDistanceSquared(box.maxv, f.sphereCentre) <= f.sphereRadiusSquared &&
          BoxDistanceSquared(box, f.sphereCentre) <= f.sphereRadiusSquared))
        return false;
    for (int32_t i = 0; i < f.planeCount; i++)
        if (!(PlaneMaxDistance(f.planes[i], box) < 0))
            return false;
    return true;
}

// Builds the node levels over the leaves in `nodes` (Morton order, then
// levels); order[i] receives the old item index of leaf i. Returns the root
// index, -1 without leaves.
int32_t BuildAabbTreeNodes(Array<AabbTreeNode>& nodes, Array<int32_t>& order, int32_t branching);

template<class T>
class AabbTree {
public:
    // Appends a leaf for the item and returns its node index.
    int32_t AddItem(const Box3& box, const T& value)
    {
        AabbTreeNode leaf = { 0, 0, box, items.count, -1, 0, -1 };
        items.Add(value);
        return nodes.Add(leaf);
    }

    // Builds the tree over the leaves added so far. Returns 0.
    int32_t Build(int32_t branching)
    {
        Array<int32_t> order;
        root = BuildAabbTreeNodes(nodes, order, branching);
        if (order.count > 0) {
            Array<T> sorted;
            sorted.Resize(order.count);
            for (int32_t i = 0; i < order.count; i++)
                sorted[i] = items[order[i]];
            items = sorted;
        }
        nodeFlags.Resize(nodes.count);
        for (int32_t i = 0; i < nodeFlags.count; i++)
            nodeFlags[i] = 0;
        return 0;
    }

    // Empties results and appends the value of every item whose box overlaps
    // q (touching counts), in tree order. Results may be an Array or a
    // TempArray of T.
    template<class Allocator>
    void QueryBox(const Box3& q, Array<T, Allocator>& results) const
    {
        QueryVolume(
            results, [&](const Box3& b) { return AabbTreeContains(q, b); },
            [&](const Box3& b) { return AabbTreeOverlap(b, q); });
    }

    // The items whose boxes may touch the frustum: every item touching it,
    // and possibly items near it whose boxes pass the plane tests.
    template<class Allocator>
    void QueryFrustum(const Frustum& frustum, Array<T, Allocator>& results) const
    {
        QueryVolume(
            results, [&](const Box3& b) { return FrustumHoldsBox(frustum, b); },
            [&](const Box3& b) { return FrustumTouchesBox(frustum, b); });
    }

    // The items whose boxes touch the sphere; a node whose two extreme
    // corners lie in the sphere counts as wholly inside.
    template<class Allocator>
    void QuerySphere(const Geom::QuerySphere& sphere, Array<T, Allocator>& results) const
    {
        float r2 = sphere.radius * sphere.radius;
        QueryVolume(
            results,
            [&](const Box3& b) {
                return PointDistanceSquared(b.minv, sphere.centre) <= r2 &&
                       PointDistanceSquared(b.maxv, sphere.centre) <= r2;
            },
            [&](const Box3& b) { return BoxDistanceSquared(b, sphere.centre) <= r2; });
    }

    // The items of the tree touched by a volume: `holds` says a node's whole
    // subtree is inside (its items are copied through their range), `touches`
    // that a node may hold items inside. Results are emptied first; a root
    // holding one item is tested like a child.
    template<class Allocator, class Holds, class Touches>
    void QueryVolume(Array<T, Allocator>& results, Holds holds, Touches touches) const
    {
        results.count = 0;
        if (root < 0)
            return;
        const AabbTreeNode& top = nodes[root];
        if (top.item >= 0) {
            if (touches(top.box))
                results.Add(items[top.item]);
            return;
        }
        int32_t stack[kAabbTreeStackSize];
        int32_t depth = 0;
        stack[depth++] = root;
        while (depth > 0) {
            const AabbTreeNode& node = nodes[stack[--depth]];
            if (holds(node.box)) {
                for (int32_t i = 0; i < node.itemCount; i++)
                    results.Add(items[node.firstItem + i]);
                continue;
            }
            for (int32_t c = 0; c < node.childCount; c++) {
                const AabbTreeNode& child = nodes[node.firstChild + c];
                if (!touches(child.box))
                    continue;
                if (child.item >= 0)
                    results.Add(items[child.item]);
                else
                    stack[depth++] = node.firstChild + c;
            }
        }
    }

    // Visits the items whose boxes the ray enters before `bound`, nearest
    // box first: visitor(item, bound) returns the new bound (the closest hit
    // found so far), which prunes the boxes entered at or beyond it.
    template<class Visitor>
    float RayQuery(const Ray3& ray, Visitor visitor, float bound) const
    {
        if (root < 0)
            return bound;
        const RaySlabProbe probe(ray);
        int32_t stack[kAabbTreeStackSize];
        int32_t depth = 0;
        stack[depth++] = root;
        while (depth > 0) {
            const AabbTreeNode& node = nodes[stack[--depth]];
            if (node.item >= 0) {
                bound = visitor(items[node.item], bound);
                continue;
            }
            // Children by entry distance; pushed farthest first.
            struct Entry {
                float distance;
                int32_t node;
            } entries[kAabbTreeMaxBranching];
            int32_t n = 0;
            for (int32_t c = 0; c < node.childCount && n < kAabbTreeMaxBranching; c++) {
                const Box3& box = nodes[node.firstChild + c].box;
                float d = probe.EntryDistance(box.minv, box.maxv, bound);
                if (d < bound)
                    entries[n++] = { d, node.firstChild + c };
            }
            for (int32_t i = 1; i < n; i++)
                for (int32_t j = i; j > 0 && entries[j - 1].distance < entries[j].distance; j--)
                    std::swap(entries[j - 1], entries[j]);
            for (int32_t i = 0; i < n && depth < kAabbTreeStackSize; i++)
                stack[depth++] = entries[i].node;
        }
        return bound;
    }

    // Visits the items that QueryVolume(touches) would return, nearer nodes
    // first: reach(box) is where along the ray a node begins, never beyond
    // where the items under it do, and visitor(item, bound) returns the new
    // bound; a node that begins beyond the bound is passed over with all its
    // items. Each item is visited at most once.
    template<class Touches, class Reach, class Visitor>
    float WalkRay(Touches touches, Reach reach, Visitor visitor, float bound) const
    {
        if (root < 0)
            return bound;
        const AabbTreeNode& top = nodes[root];
        if (top.item >= 0) {
            if (touches(top.box) && !(reach(top.box) > bound))
                bound = visitor(items[top.item], bound);
            return bound;
        }
        struct Entry {
            float reach;
            int32_t node;
        };
        // Children are pushed farthest first; at most branching - 1 of them
        // wait per level.
        Entry stack[kAabbTreeStackSize];
        int32_t depth = 0;
        stack[depth++] = { -INFINITY, root };
        while (depth > 0) {
            const Entry entry = stack[--depth];
            if (entry.reach > bound)
                continue;
            const AabbTreeNode& node = nodes[entry.node];
            if (node.item >= 0) {
                bound = visitor(items[node.item], bound);
                continue;
            }
            Entry children[kAabbTreeMaxBranching];
            int32_t n = 0;
            for (int32_t c = 0; c < node.childCount && n < kAabbTreeMaxBranching; c++) {
                const Box3& box = nodes[node.firstChild + c].box;
                if (!touches(box))
                    continue;
                const float r = reach(box);
                if (r > bound)
                    continue;
                int32_t j = n++;
                for (; j > 0 && children[j - 1].reach < r; j--)
                    children[j] = children[j - 1];
                children[j] = { r, node.firstChild + c };
            }
            for (int32_t i = 0; i < n; i++)
                stack[depth++] = children[i];
        }
        return bound;
    }

    // Empties results and appends, in visiting order, every item whose box
    // (and every ancestor's box) the ray meets within maxDistance.
    template<class Allocator>
    void CollectRay(const Ray3& ray, float maxDistance, Array<T, Allocator>& results) const
    {
        results.count = 0;
        VisitRay(ray, maxDistance, [&results](const T& item) {
            results.Add(item);
            return false;
        });
    }

    // Calls visitor(item) for the items CollectRay lists, in its order, until
    // the visitor returns true; returns whether one did. A caller that asks
    // whether any item answers stops the walk at the first that does.
    template<class Visitor>
    bool VisitRay(const Ray3& ray, float maxDistance, Visitor visitor) const
    {
        if (root < 0)
            return false;
        const RaySlabProbe probe(ray);
        int32_t stack[kAabbTreeStackSize];
        int32_t depth = 0;
        stack[depth++] = root;
        while (depth > 0) {
            const AabbTreeNode& node = nodes[stack[--depth]];
            if (node.item >= 0 && visitor(items[node.item]))
                return true;
            for (int32_t c = 0; c < node.childCount && depth < kAabbTreeStackSize; c++) {
                const Box3& box = nodes[node.firstChild + c].box;
                if (probe.Enters(box.minv, box.maxv, maxDistance))
                    stack[depth++] = node.firstChild + c;
            }
        }
        return false;
    }

    Array<AabbTreeNode> nodes;
    Array<T> items;             // after Build, in tree order
    Array<uint8_t> nodeFlags;   // one zero byte per node after Build, for the users
    int32_t root = -1;
};

} // namespace Geom
