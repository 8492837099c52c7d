// Navigation links: the map's link actors join the triangle nearest to
// themselves with the triangle nearest to their target actor, for moves the
// mesh does not connect (jumps, ladders); eating actors remove the whole
// island of mesh they stand on. Each actor acts on the hulls in its mask.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/Package.h"
#include "Core/Time/Timer.h"
#include "Geom/BoxTree.h"
#include "Geom/Plane.h"
#include "Geom/Ray.h"
#include "engine/classes/EngineClasses.h"

#include <algorithm>
#include <cmath>

// Turns actor positions into triangle indices, then edits the mesh with them. ProcessLinks puts a
// box around every triangle into a tree, and a lookup there narrows the candidates before exact
// point-to-triangle distances pick one. Links and erase seeds are both gathered against the
// unchanged triangle order. Removal comes last because tree items, seeds and links all hold
// triangle indices, which renumbering changes. The neighbour indices must be filled in beforehand,
// as the erase spreads only through them.
float PointTriangleDistance(const Geom::Vec3& p, const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c)
{
    Geom::Plane3 plane = Geom::Plane3::FromPoints(a, b, c);
    float u = 0, v = 0;
    // The plane distance counts only if the line along the normal meets the triangle; otherwise
    // kHuge leaves the result to the edges and corners.
    float best = Geom::Ray3{ p, plane.n }.IntersectTriangle(a, b, c, u, v, 0.0f) != Geom::kHuge
                     ? std::fabs(plane.Distance(p))
                     : Geom::kHuge;
    for (const Geom::Ray3& edge : { Geom::Ray3{ a, b - a }, Geom::Ray3{ b, c - b }, Geom::Ray3{ c, a - c } })
        best = std::min(best, edge.Distance(p, 2));
    for (const Geom::Vec3* corner : { &a, &b, &c })
        best = std::min(best, (p - *corner).Length());
    return best;
}

// Searches a cube around the point that doubles until the tree returns something, then measures
// only those candidates exactly. If the nearest box is 10 units away along one axis, half sizes 1,
// 2, 4 and 8 miss and 16 finds it. Returns -1 when there is nothing to find.
int32_t EdNavMesh::FindNearestTriangle(const Geom::Vec3& point, const Geom::AabbTree<int32_t>& tree) const
{
    if (triangles.Count() == 0 || tree.root < 0)
        return -1;
    // A point from a damaged map never meets a box; it has no triangle.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return -1;
    const Geom::Box3& all = tree.nodes[tree.root].box;
    Array<int32_t> candidates;
    for (float half = 1.0f;; half *= 2.0f) {
        Geom::Box3 query;
        query.minv = point - Geom::Vec3{ half, half, half };
        query.maxv = point + Geom::Vec3{ half, half, half };
        tree.QueryBox(query, candidates);
        if (candidates.Count() > 0)
            break;
        // Once the box holds the whole tree more doubling finds nothing new.
        bool covers = query.minv.x <= all.minv.x && query.minv.y <= all.minv.y && query.minv.z <= all.minv.z &&
                      query.maxv.x >= all.maxv.x && query.maxv.y >= all.maxv.y && query.maxv.z >= all.maxv.z;
        // The finite test ends the loop even if the cover test never succeeds: doubling a float
        // from 1 overflows to infinity after 128 steps.
        if (covers || !std::isfinite(half))
            return -1;
    }
    int32_t nearest = -1;
    float nearestDistance = 0;
    for (int32_t t : candidates) {
        const NavTriangle& tri = triangles[t];
        float d = PointTriangleDistance(point, vertices[tri.vertex0], vertices[tri.vertex1], vertices[tri.vertex2]);
        // The strict comparison keeps the earlier candidate when two are equally far.
        if (nearest < 0 || d < nearestDistance) {
            nearest = t;
            nearestDistance = d;
        }
    }
    return nearest;
}

// The first actor of the container whose tag is the name; null for an unset
// name.
static const Engine::Actor* FindTargetActor(const Core::Package* container, Name name)
{
    if (name.IsNull() || !Engine::Actor::StaticClass())
        return nullptr;
    for (const ObjectPtr<Core::Object>& child : container->children) {
        // Empty child slots are skipped, and the class check must precede the cast that reads the
        // tag.
        const Core::Object* object = child.Get();
        if (object && object->IsA(Engine::Actor::StaticClass()) &&
            static_cast<const Engine::Actor*>(object)->tag == name)
            return static_cast<const Engine::Actor*>(object);
    }
    return nullptr;
}

// Removes the marked triangles, renumbering the others in order; erased
// indices become -1 in neighbours and links.
static void EraseTriangles(Array<NavTriangle>& triangles, Array<NavLink>& links, const Array<uint8_t>& erased)
{
    // With triangle 1 of four erased, the table reads 0, -1, 1, 2. Vertices are not renumbered, so
    // corner indices stay valid.
    Array<int32_t> renumber;
    renumber.ResizeFill(triangles.Count(), -1);
    int32_t kept = 0;
    for (int32_t t = 0; t < triangles.Count(); t++)
        if (!erased[t])
            renumber[t] = kept++;
    // Negative indices already mean "none" and must not reach the table lookup.
    auto map = [&](int32_t index) { return index < 0 ? index : renumber[index]; };
    for (int32_t t = 0; t < triangles.Count(); t++) {
        if (erased[t])
            continue;
        NavTriangle moved = triangles[t];
        moved.neighbour0 = map(moved.neighbour0);
        moved.neighbour1 = map(moved.neighbour1);
        moved.neighbour2 = map(moved.neighbour2);
        // Compacting in place works because a new index is never larger than the old one, so no
        // triangle still to be read is overwritten.
        triangles[renumber[t]] = moved;
    }
    triangles.Resize(kept);
    for (NavLink& link : links) {
        link.startTriangle = map(link.startTriangle);
        link.endTriangle = map(link.endTriangle);
    }
}

void EdNavMesh::ProcessLinks(int32_t hull, const Array<Engine::NavMeshLink*>& linkActors,
                             const Core::Package* container)
{
    if (!container || linkActors.Count() == 0)
        return;
    Timer timer;
    timer.Start();
    Geom::AabbTree<int32_t> tree;
    for (int32_t t = 0; t < triangles.Count(); t++) {
        Geom::Box3 box;
        box.AddPoint(vertices[triangles[t].vertex0]);
        box.AddPoint(vertices[triangles[t].vertex1]);
        box.AddPoint(vertices[triangles[t].vertex2]);
        tree.AddItem(box, t);
    }
    tree.Build(2);

    Array<int32_t> seeds;
    Array<uint8_t> erased;
    erased.ResizeFill(triangles.Count(), 0);
    for (const Engine::NavMeshLink* actor : linkActors) {
        // Bit number `hull` of the mask selects the actor: for hull 2, a mask of 4 passes and a
        // mask of 3 does not.
        if (actor->linkType == Engine::NavMeshLink::NAVLINK_NONE || !((actor->navHullMask >> hull) & 1))
            continue;
        int32_t t = FindNearestTriangle(actor->origin, tree);
        if (t < 0)
            continue;
        if (actor->linkType == Engine::NavMeshLink::NAVLINK_EAT_NAVMESH) {
            // Several eating actors on one triangle give a single seed, which keeps the erased
            // count right.
            if (!erased[t]) {
                erased[t] = 1;
                seeds.Add(t);
            }
            continue;
        }
        const Engine::Actor* target = FindTargetActor(container, actor->targetName);
        if (!target) {
            Log::Printf("error: target link %s not found!", actor->targetName.ToString().CStr());
            continue;
        }
        NavLink link;
        link.start = actor->origin;
        link.end = target->origin;
        link.cost = actor->cost;
        link.jump = actor->jump ? 1 : 0;
        link.startTriangle = FindNearestTriangle(link.start, tree);
        link.endTriangle = FindNearestTriangle(link.end, tree);
        // A link needs two different triangles; one that starts and ends in the same triangle is
        // rejected.
        if (link.startTriangle < 0 || link.endTriangle < 0 || link.startTriangle == link.endTriangle) {
            Log::Printf("error: bad navlink tris, indices: %d %d", link.startTriangle, link.endTriangle);
            continue;
        }
        links.Add(link);
    }
    // Orders links by start triangle; the stable sort leaves links that share one in their
    // existing order.
    std::stable_sort(links.begin(), links.end(),
                     [](const NavLink& a, const NavLink& b) { return a.startTriangle < b.startTriangle; });
    Log::Printf("%d seed eat tris found", seeds.Count());
    Log::Printf("%d nav links found", links.Count());

    // Everything connected to a seed through shared edges goes.
    Array<int32_t> stack = seeds;
    int32_t erasedCount = seeds.Count();
    while (stack.Count() > 0) {
        int32_t t = stack.Last();
        stack.Resize(stack.Count() - 1);
        for (int32_t n : { triangles[t].neighbour0, triangles[t].neighbour1, triangles[t].neighbour2 }) {
            // Marking on push, not on pop, lets each triangle enter the stack once at most, so the
            // fill ends even where neighbours form loops.
            if (n >= 0 && n < triangles.Count() && !erased[n]) {
                erased[n] = 1;
                erasedCount++;
                stack.Add(n);
            }
        }
    }
    if (erasedCount > 0)
        EraseTriangles(triangles, links, erased);
    Log::Printf("%d tris erased", erasedCount);
    Log::Printf("navmesh links processed in %d msec", int32_t(timer.Stop()));
}
