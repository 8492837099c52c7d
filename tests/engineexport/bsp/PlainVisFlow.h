// The visibility flow in its plainest form, as the reference that the
// world's own flow is held to: one vis portal after the other in the
// processing order, every path of the flow followed with fresh lists, and
// none of the world flow's shortcuts (no early drop of a path that could add
// no leaf, no reused storage). It reads the vis portals, might-see sets,
// processing order and leaf lists that the world's portal flow built and
// changes nothing in the world.
//
// `finishedLag` says when a path narrows by another vis portal's finished
// visible set: when that portal comes at least this many places earlier in
// the processing order. 1 is the flow run on one thread in order (every
// earlier portal is finished); the world's flow uses a larger fixed lag so
// that its sets do not depend on the worker count.
//
// `pathDepth`, when above 0, bounds the paths as the world's flow does: a
// path that has passed that many portals beyond the flow's own no longer
// narrows; every leaf of its set reached from its leaf through portals in
// sight between the planes of its last opening (each leaf entered once) is
// visible. 0 follows every path to its end.
#pragma once

#include "editor/map/BspWorld.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace PlainVis {

inline const float kEps = BspWorld::kEpsilon;

inline Geom::Plane3 Negated(const Geom::Plane3& p)
{
    return { { -p.n.x, -p.n.y, -p.n.z }, -p.d };
}

inline int Side(const Geom::Plane3& plane, const Geom::Vec3& p)
{
    float d = plane.Distance(p);
    return d > kEps ? 1 : d < -kEps ? -1 : 0;
}

inline float BoxMin(const Geom::Box3& box, const Geom::Plane3& plane)
{
    Geom::Vec3 c;
    for (int a = 0; a < 3; a++)
        c[a] = plane.n[a] > 0 ? box.minv[a] : box.maxv[a];
    return plane.Distance(c);
}

inline float BoxMax(const Geom::Box3& box, const Geom::Plane3& plane)
{
    Geom::Vec3 c;
    for (int a = 0; a < 3; a++)
        c[a] = plane.n[a] > 0 ? box.maxv[a] : box.minv[a];
    return plane.Distance(c);
}

// Every separating plane of a and b, each with a in front and b behind.
inline std::vector<Geom::Plane3> Separators(const Geom::Polygon& a, const Geom::Polygon& b)
{
    std::vector<Geom::Plane3> planes;
    Geom::Vec3 ca = a.Centroid(), cb = b.Centroid();
    for (int pass = 0; pass < 2; pass++) {
        const Geom::Polygon& edges = pass == 0 ? a : b;
        const Geom::Polygon& other = pass == 0 ? b : a;
        int32_t n = edges.points.Count();
        for (int32_t i = 0; i < n; i++) {
            Geom::Vec3 p0 = edges.points[i], p1 = edges.points[(i + 1) % n];
            for (int32_t j = 0; j < other.points.Count(); j++) {
                Geom::Vec3 normal = Geom::Cross(other.points[j] - p0, p1 - p0);
                float length = normal.Length();
                if (length != 0)
                    normal = normal / length;
                Geom::Plane3 plane = { normal, -Geom::Dot(normal, p0) };
                bool keep;
                if (pass == 0) {
                    if (Side(plane, ca) == -1)
                        plane = Negated(plane);
                    keep = Side(plane, cb) != 1 && b.IsOnSide(plane, -1, kEps);
                } else {
                    if (Side(plane, cb) == 1)
                        plane = Negated(plane);
                    keep = Side(plane, ca) != -1 && a.IsOnSide(plane, 1, kEps);
                }
                if (keep) {
                    planes.push_back(plane);
                    break;
                }
            }
        }
    }
    return planes;
}

inline void ClipAll(Geom::Polygon& polygon, const std::vector<Geom::Plane3>& planes)
{
    for (const Geom::Plane3& plane : planes) {
        polygon.Clip(plane, nullptr, kEps);
        if (polygon.points.Count() < 3)
            break;
    }
    polygon.RemoveDegenerate(kEps);
}

inline bool Test(const std::vector<uint64_t>& set, int32_t bit)
{
    return (set[size_t(bit) / 64] >> (bit % 64)) & 1;
}

inline void Set(std::vector<uint64_t>& set, int32_t bit)
{
    set[size_t(bit) / 64] |= uint64_t(1) << (bit % 64);
}

inline void Clear(std::vector<uint64_t>& set, int32_t bit)
{
    set[size_t(bit) / 64] &= ~(uint64_t(1) << (bit % 64));
}

inline std::vector<uint64_t> Words(const BitArray& bits, size_t count)
{
    std::vector<uint64_t> out(count, 0);
    for (size_t w = 0; w < count && w < size_t(bits.words.Count()); w++)
        out[w] = bits.words[int32_t(w)];
    return out;
}

// The visible set of every vis portal, as words of leaf bits.
inline std::vector<std::vector<uint64_t>> Visibility(const BspWorld& world, int32_t finishedLag, int32_t pathDepth = 0)
{
    int32_t count = world.visPortals.Count();
    size_t words = (size_t(world.leafs.Count()) + 63) / 64;
    std::vector<std::vector<uint64_t>> visible(size_t(count), std::vector<uint64_t>(words, 0));
    std::vector<std::vector<uint64_t>> mightSee;
    for (const VisPortal& vis : world.visPortals)
        mightSee.push_back(Words(vis.mightSee, words));
    std::vector<int32_t> rank(static_cast<size_t>(count), 0);
    for (int32_t k = 0; k < count; k++)
        rank[size_t(world.visPortalOrder[k])] = k;
    // A leaf's vis portals, largest might-see count first.
    std::vector<std::vector<int32_t>> sorted;
    for (const BspLeaf& leaf : world.leafs) {
        std::vector<int32_t> list(leaf.visPortals.begin(), leaf.visPortals.end());
        std::stable_sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
            return world.visPortals[a].mightSeeCount > world.visPortals[b].mightSeeCount;
        });
        sorted.push_back(list);
    }
    auto oriented = [&](int32_t v) {
        Geom::Polygon poly = world.portals[world.visPortals[v].portal].polygon;
        if (world.visPortals[v].flipped)
            poly.Flip();
        return poly;
    };
    // Whether vis portal w's opening is in sight between the planes of a
    // path with that source; target gets its clipped polygon.
    auto inSight = [&](int32_t w, const std::vector<Geom::Plane3>& planes, const Geom::Polygon& source,
                       Geom::Polygon& target) {
        const Geom::Box3& box = world.portals[world.visPortals[w].portal].bounds;
        bool outside = false;
        size_t behind = 0;
        for (const Geom::Plane3& plane : planes) {
            outside = outside || BoxMin(box, plane) > 0;
            behind += BoxMax(box, plane) < 0 ? 1 : 0;
        }
        if (outside)
            return false;
        target = oriented(w);
        if (source.IsOnSide(target.plane, -1, kEps))
            return false;
        if (behind < planes.size()) {
            ClipAll(target, planes);
            if (target.points.Count() < 3 || target.Area() <= 0.01f)
                return false;
        }
        return true;
    };
    struct Entry {
        Geom::Polygon source, pass;
        std::vector<uint64_t> mightSee;
        int32_t leaf;
        int32_t passed;
    };
    for (int32_t k = 0; k < count; k++) {
        int32_t v = world.visPortalOrder[k];
        const VisPortal& vis = world.visPortals[v];
        int32_t S = vis.sourceLeaf, T = vis.targetLeaf;
        std::vector<uint64_t>& seen = visible[size_t(v)];
        Geom::Polygon source = oriented(v);
        std::vector<Entry> stack;
        for (int32_t w : sorted[size_t(T)]) {
            int32_t L = world.visPortals[w].targetLeaf;
            if (L == S || L == T || !Test(mightSee[size_t(v)], L))
                continue;
            Geom::Polygon pass = world.portals[world.visPortals[w].portal].polygon;
            ClipAll(pass, { source.plane });
            if (pass.points.Count() < 3)
                continue;
            if (world.visPortals[w].flipped)
                pass.Flip();
            std::vector<uint64_t> next(words);
            for (size_t i = 0; i < words; i++)
                next[i] = mightSee[size_t(v)][i] & mightSee[size_t(w)][i];
            Clear(next, S);
            Clear(next, T);
            stack.push_back({ source, pass, next, L, 1 });
        }
        Set(seen, S);
        Set(seen, T);
        while (!stack.empty()) {
            Set(seen, stack.back().leaf);
            bool unseen = false;
            for (size_t i = 0; i < words; i++)
                unseen = unseen || (stack.back().mightSee[i] & ~seen[i]) != 0;
            if (!unseen) {
                stack.pop_back();
                continue;
            }
            Entry e = std::move(stack.back());
            stack.pop_back();
            std::vector<Geom::Plane3> planes = Separators(e.source, e.pass);
            planes.push_back(e.source.plane);
            planes.push_back(e.pass.plane);
            if (pathDepth > 0 && e.passed >= pathDepth) {
                std::vector<bool> entered(world.leafs.Count(), false);
                entered[size_t(e.leaf)] = true;
                std::vector<int32_t> open = { e.leaf };
                while (!open.empty()) {
                    int32_t leaf = open.back();
                    open.pop_back();
                    for (int32_t w : world.leafs[leaf].visPortals) {
                        int32_t L = world.visPortals[w].targetLeaf;
                        Geom::Polygon target;
                        if (!Test(e.mightSee, L) || entered[size_t(L)] || !inSight(w, planes, e.source, target))
                            continue;
                        entered[size_t(L)] = true;
                        Set(seen, L);
                        open.push_back(L);
                    }
                }
                continue;
            }
            for (int32_t w : sorted[size_t(e.leaf)]) {
                const VisPortal& through = world.visPortals[w];
                int32_t L = through.targetLeaf;
                if (!Test(e.mightSee, L))
                    continue;
                Geom::Polygon target;
                if (!inSight(w, planes, e.source, target))
                    continue;
                Set(seen, L);
                std::vector<Geom::Plane3> narrowPlanes = Separators(target, e.pass);
                narrowPlanes.push_back(Negated(target.plane));
                narrowPlanes.push_back(Negated(e.pass.plane));
                Geom::Polygon narrowed = e.source;
                ClipAll(narrowed, narrowPlanes);
                if (narrowed.points.Count() < 3 || narrowed.Area() <= 0.01f)
                    continue;
                bool finished = rank[size_t(w)] + finishedLag <= k;
                const std::vector<uint64_t>& through_set = finished ? visible[size_t(w)] : mightSee[size_t(w)];
                std::vector<uint64_t> next(words);
                for (size_t i = 0; i < words; i++)
                    next[i] = e.mightSee[i] & through_set[i];
                Clear(next, e.leaf);
                stack.push_back({ narrowed, target, next, L, e.passed + 1 });
            }
        }
    }
    return visible;
}

// How the world's visible sets stand against two runs of the plain flow:
// vis portals whose set differs from `lagged` (the plain flow at the world's
// finished-set lag), and the bits lost and gained against `inOrder` (the
// plain flow in order on one thread), whose bits are counted in plainSum.
struct Comparison {
    int64_t differ = 0, lost = 0, gained = 0, plainSum = 0;
};

inline Comparison Compare(const BspWorld& world, const std::vector<std::vector<uint64_t>>& lagged,
                          const std::vector<std::vector<uint64_t>>& inOrder)
{
    Comparison c;
    size_t words = (size_t(world.leafs.Count()) + 63) / 64;
    for (int32_t v = 0; v < world.visPortals.Count(); v++) {
        std::vector<uint64_t> got = Words(world.visPortals[v].visible, words);
        c.differ += got != lagged[size_t(v)] ? 1 : 0;
        for (size_t w = 0; w < words; w++) {
            c.lost += std::popcount(inOrder[size_t(v)][w] & ~got[w]);
            c.gained += std::popcount(got[w] & ~inOrder[size_t(v)][w]);
            c.plainSum += std::popcount(inOrder[size_t(v)][w]);
        }
    }
    return c;
}

} // namespace PlainVis
