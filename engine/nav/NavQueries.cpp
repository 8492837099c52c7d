// NavSystem's queries: nearest triangles, the route search with its cache,
// the funnel, the straight-walk ray and random points.
#include "engine/nav/NavSystem.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Time/Timer.h"
#include "engine/map/MapFile.h"
#include "engine/resources/ThreadRandom.h"

#include <cinttypes>
#include <climits>
#include <cmath>

namespace Engine {

using Geom::Vec3;
using Geom::Vec4;

// Stands for "no value yet" in the distance comparisons and as the cost of an unseen node. Raycast
// also returns it for a ray that got its full length, so its callers compare with >= rather than
// expect the exact maximum.
static constexpr float kHugeDistance = 1e37f;
// A goal the search cannot be sure to reach expands at most this many nodes.
static constexpr int32_t kUnsureSearchNodes = 2048;

// One node's record in a search: it counts only when its stamp is the
// current search's, so a search need not clear the array.
struct NavSearchNode {
    // The cost from the start to this node, while f adds the straight distance left to the target.
    // The start's record has parent -1, which ends the walk back along the parents.
    float g;
    float f;
    int32_t parent;
    uint32_t stamp;
};

// Per-thread search state, sized to the largest mesh searched.
struct NavSearchState {
    Array<NavSearchNode> nodes;
    uint32_t serial = 0;
    NavOpenList open;
    Array<int32_t> nodePath;
    Array<NavRoutePortal> corridor;
    NavPath path;
    Array<int32_t> found;       // triangle tree results
    Array<int32_t> fastFound;

    void Begin(int32_t count)
    {
        // The array grows and is not shrunk, so one thread can search meshes of different sizes in
        // turn. New records carry stamp 0, which no running search uses as its serial, so they
        // read as unseen.
        if (nodes.count < count)
            nodes.ResizeFill(count, { 0, 0, -1, 0 });
        // When the 32-bit serial wraps to 0, records of long past searches could match a reused
        // number. All stamps are therefore cleared and numbering restarts at 1, keeping 0 free for
        // untouched records.
        if (++serial == 0) {
            for (NavSearchNode& node : nodes)
                node.stamp = 0;
            serial = 1;
        }
        // A search that stops at its goal or its limit leaves entries queued, so the open list has
        // to be emptied here.
        open.entries.count = 0;
    }
    bool Seen(int32_t n) const { return nodes[n].stamp == serial; }
    // An unseen node costs kHugeDistance, so the first real cost offered to it wins in Relax
    // without a special case.
    float G(int32_t n) const { return Seen(n) ? nodes[n].g : kHugeDistance; }
    float F(int32_t n) const { return Seen(n) ? nodes[n].f : kHugeDistance; }
    int32_t Parent(int32_t n) const { return Seen(n) ? nodes[n].parent : -1; }
    void Set(int32_t n, float g, float f, int32_t from) { nodes[n] = { g, f, from, serial }; }
};

// Per-thread visited marks of the ray walks and flood fills.
struct NavVisitMarks {
    Array<uint32_t> stamp;
    uint32_t serial = 0;

    void Begin(int32_t count)
    {
        // The same stamp scheme as NavSearchState: a larger mesh extends the array with zeros, and
        // raising the serial drops every earlier mark at once.
        if (stamp.count < count)
            stamp.ResizeFill(count, 0);
        if (++serial == 0) {
            for (uint32_t& s : stamp)
                s = 0;
            serial = 1;
        }
    }
    bool Visited(int32_t n) const { return stamp[n] == serial; }
    void Mark(int32_t n) { stamp[n] = serial; }
};

// FindRoute keeps references to nodePath, corridor and path in here while it calls the triangle
// lookups and FindNodePath. Those use other members, or fill the array passed to them, and a new
// helper must not reuse one that a caller still holds.
static thread_local NavSearchState t_search;
// Shared by Raycast and CollectLocalTriangles. Each starts a new serial, so neither may be called
// while the other is still relying on its marks.
static thread_local NavVisitMarks t_visits;

static SpinLock g_longestRouteLock;
static int64_t g_longestRouteTime;   // guarded by g_longestRouteLock

int64_t LongestRouteTime()
{
    SpinLockGuard guard(&g_longestRouteLock);
    return g_longestRouteTime;
}

static uint64_t RouteKey(int32_t goal, int32_t node)
{
    // The goal fills the high half and the node the low half: goal 3 and node 5 give
    // 0x0000000300000005. Casting to uint32_t first keeps a negative index from spreading its sign
    // bits over the goal's half.
    return (uint64_t(uint32_t(goal)) << 32) | uint32_t(node);
}

static bool TriangleDisabled(const MapNavMesh& mesh, int32_t i)
{
    // The nearest-triangle lookups, the ray walk and the local flood go by this bit, while the
    // route search goes by the one in polyState that NodeDisabled reads.
    return (mesh.polys[i].links & 1) != 0;
}

static bool NodeDisabled(const MapNavMesh& mesh, int32_t i)
{
    return (mesh.polyState[i] & 1) != 0;
}

static Vec3 Corner(const MapNavMesh& mesh, int32_t triangle, int32_t k)
{
    const MapNavPoly& poly = mesh.polys[triangle];
    return mesh.vertices[int32_t(k == 0 ? poly.a : k == 1 ? poly.b : poly.c)];
}

static float Cross2(const Vec3& a, const Vec3& b)
{
    // Positive when b lies counterclockwise of a with x right and y up, as with (1,0) and (0,1),
    // which give 1. Funnel takes all its side decisions from this sign.
    return a.x * b.y - a.y * b.x;
}

static Vec3 ClosestOnSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    Vec3 ab = b - a;
    float length2 = ab.LengthSquared();
    // A segment of no length gives s = 0 and so returns a, without dividing by zero. For a =
    // (0,0,0), b = (4,0,0) and p = (6,1,0), s is 24 / 16 = 1.5, which the clamp turns into 1, the
    // end b.
    float s = length2 > 0 ? Geom::Dot(p - a, ab) / length2 : 0.0f;
    s = s < 0 ? 0 : s > 1 ? 1 : s;
    return a + ab * s;
}

// The foot of the perpendicular from p on the triangle's plane, when it
// falls inside the triangle (no tolerance), with its distance from p.
static bool PerpendicularFoot(const Vec3 v[3], const Vec3& p, Vec3& foot, float& distance)
{
    Vec3 normal = Geom::Cross(v[1] - v[0], v[2] - v[0]);
    // A triangle whose corners lie on one line has no plane to drop onto. Returning false sends
    // ClosestOnTriangle to the edges, which still give an answer.
    if (normal.Normalize() == 0)
        return false;
    Geom::Ray3 drop = { p, normal };
    float u, w;
    float t = drop.IntersectTriangle(v[0], v[1], v[2], u, w, 0.0f);
    if (t == Geom::kHuge)
        return false;
    foot = drop.At(t);
    // The ray's direction is the unit normal, so t is itself a distance, negative on the normal's
    // far side.
    distance = std::fabs(t);
    return true;
}

// The point of the triangle nearest to p: the perpendicular foot when it
// falls inside, else the nearest point of the three edges.
static Vec3 ClosestOnTriangle(const MapNavMesh& mesh, int32_t triangle, const Vec3& p)
{
    Vec3 v[3] = { Corner(mesh, triangle, 0), Corner(mesh, triangle, 1), Corner(mesh, triangle, 2) };
    Vec3 foot;
    float distance;
    if (PerpendicularFoot(v, p, foot, distance))
        return foot;
    Vec3 best = v[0];
    float bestDistance = kHugeDistance;
    for (int32_t k = 0; k < 3; k++) {
        Vec3 q = ClosestOnSegment(p, v[k], v[(k + 1) % 3]);
        float d = (q - p).LengthSquared();
        if (d < bestDistance) {
            bestDistance = d;
            best = q;
        }
    }
    return best;
}

// The plane distance when the perpendicular from p meets the triangle, else
// the distance to the nearest edge or corner.
static float PointTriangleDistance(const MapNavMesh& mesh, int32_t triangle, const Vec3& p)
{
    return (ClosestOnTriangle(mesh, triangle, p) - p).Length();
}

// Even-odd crossing test in the x-y plane; a corner counts as inside.
static bool ContainsXY(const MapNavMesh& mesh, int32_t triangle, const Vec3& p)
{
    Vec3 v[3] = { Corner(mesh, triangle, 0), Corner(mesh, triangle, 1), Corner(mesh, triangle, 2) };
    bool inside = false;
    for (int32_t i = 0, j = 2; i < 3; j = i++) {
        if (v[i].x == p.x && v[i].y == p.y)
            return true;
        // The first test holds only when the edge's ends lie on different sides of p.y, so the
        // division cannot be by zero. For (0,0), (4,0), (0,4) and p = (1,1), the left edge crosses
        // at x = 0 and does not count, the slanted one crosses at x = 3 and does: one crossing, so
        // inside.
        if ((v[i].y > p.y) != (v[j].y > p.y) &&
            p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
            inside = !inside;
    }
    return inside;
}

// Looks only straight up and down from p, within range. Returns -1 without a mesh or when no
// enabled triangle lies in that column; it does not fall back to triangles beside it.
int32_t NavSystem::FindNearestTriangleFast(int32_t hull, const Vec3& p, float range) const
{
    ProfileScope scope(2, "NavSystem::FindNearestTriangleFast");
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return -1;
    Geom::Box3 box = { p - Vec3{ 0.05f, 0.05f, range }, p + Vec3{ 0.05f, 0.05f, range } };
    Array<int32_t>& found = t_search.fastFound;
    meshes[hull].triangleTree.QueryBox(box, found);
    int32_t best = -1;
    float bestDistance = kHugeDistance;
    Geom::Ray3 vertical = { p, { 0, 0, 1 } };
    for (int32_t triangle : found) {
        // The tree query selects by box, and a triangle's box can overlap the column while the
        // triangle itself lies beside p.
        if (TriangleDisabled(*mesh, triangle) || !ContainsXY(*mesh, triangle, p))
            continue;
        float u, v;
        float t = vertical.IntersectTriangle(Corner(*mesh, triangle, 0), Corner(*mesh, triangle, 1),
                                             Corner(*mesh, triangle, 2), u, v, 0.0001f);
        if (t == Geom::kHuge)
            continue;
        // Squaring t makes a triangle above p compete equally with one below it.
        if (t * t < bestDistance) {
            bestDistance = t * t;
            best = triangle;
        }
    }
    return best;
}

// Searches boxes of growing size until one yields an enabled triangle, then lets the triangle
// straight above or below take precedence if it is about as near. Returns -1 when there is no mesh
// or no enabled triangle was found.
int32_t NavSystem::FindNearestTriangle(int32_t hull, const Vec3& p) const
{
    ProfileScope scope(2, "NavSystem::FindNearestTriangle");
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return -1;
    Vec3 extents = { mesh->agentRadius, mesh->agentRadius, mesh->agentHeight * 0.5f };
    int32_t best = -1;
    float bestDistance = kHugeDistance;
    Array<int32_t>& found = t_search.found;
    for (;;) {
        // The box doubles before its first use: a radius of 16 and a height of 72 query 32, 32, 72
        // to each side, then 64, 64, 144. The loop also ends when doubling changes nothing, which
        // happens for zero extents or once they overflow to infinity.
        Vec3 grown = extents * 2.0f;
        if (grown == extents)
            break;
        extents = grown;
        meshes[hull].triangleTree.QueryBox({ p - extents, p + extents }, found);
        for (int32_t triangle : found) {
            if (TriangleDisabled(*mesh, triangle))
                continue;
            float d = PointTriangleDistance(*mesh, triangle, p);
            if (d < bestDistance) {
                bestDistance = d;
                best = triangle;
            }
        }
        if (best >= 0)
            break;
    }
    // The triangle straight above or below wins when it is about as near: a
    // nearer slope beside a ledge must not pull the point off its floor.
    int32_t vertical = FindNearestTriangleFast(hull, p, 1e10f);
    // With an agent height of 72, a slope 10 away and a floor 40 below differ by 30, within the
    // allowed 36, so the floor is returned. If the loop found nothing, bestDistance is still huge
    // and this test fails.
    if (vertical >= 0 &&
        std::fabs(PointTriangleDistance(*mesh, vertical, p) - bestDistance) <= mesh->agentHeight * 0.5f)
        return vertical;
    return best;
}

// The cost of the step from n to m: its first edge to m, else its first link
// to m. False when m is neither.
static bool StepCost(const MapNavMesh& mesh, const NavRouteNode& node, int32_t m, float& cost)
{
    // The edge is looked at before the links, the same order PortalBetween uses, so the cost and
    // the portal of a step describe the same crossing.
    for (int32_t k = 0; k < 3; k++) {
        if (node.neighbour[k] == m) {
            cost = node.cost[k];
            return true;
        }
    }
    for (int32_t i = 0; i < node.linkCount; i++) {
        const MapNavLink& link = mesh.links[node.firstLink + i];
        if (int32_t(link.endPoly) == m) {
            cost = link.cost;
            return true;
        }
    }
    return false;
}

static void Relax(NavSearchState& s, const NavMeshRuntime& runtime, const Vec3& estimateTo, int32_t n, int32_t m,
                  float cost)
{
    float g = s.G(n) + cost;
    // Only a strictly lower cost replaces a record: with G(n) = 5 and a step of 3, a node known at
    // 8 stays and one known at 9 is updated. Written negated, the test also turns away a cost that
    // is not a number.
    if (!(s.G(m) > g))
        return;
    float f = g + (runtime.nodes[m].centre - estimateTo).Length();
    s.Set(m, g, f, n);
    // An older entry for m stays in the open list. FindNodePath recognizes it when popped, because
    // its key is then above the node's current f.
    s.open.Push(f, uint32_t(m));
}

static void ExpandNode(NavSearchState& s, const MapNavMesh& mesh, const NavMeshRuntime& runtime,
                       const Vec3& estimateTo, int32_t n)
{
    const NavRouteNode& node = runtime.nodes[n];
    for (int32_t k = 0; k < 3; k++) {
        int32_t m = node.neighbour[k];
        // A negative neighbour means there is no triangle across that edge, so it has to be tested
        // before it is used as an index.
        if (m >= 0 && !NodeDisabled(mesh, m))
            Relax(s, runtime, estimateTo, n, m, node.cost[k]);
    }
    for (int32_t i = 0; i < node.linkCount; i++) {
        const MapNavLink& link = mesh.links[node.firstLink + i];
        int32_t m = int32_t(link.endPoly);
        if (!NodeDisabled(mesh, m))
            Relax(s, runtime, estimateTo, n, m, link.cost);
    }
}

// Stores the next node of every step of the path toward its last node,
// unless the route cache knows it already.
static bool StorePendingRoute(NavMeshRuntime& runtime, const Array<int32_t>& path)
{
    int32_t last = path.count - 1;
    bool locked = false;
    for (int32_t j = 0; j < last; j++) {
        // Keys use the path's own last node rather than the goal asked for, so a search that ended
        // short stores correct steps to where it got. The path 4, 7, 9 stores 7 for (9,4) and 9
        // for (9,7).
        uint64_t key = RouteKey(path[last], path[j]);
        if (runtime.routeCache.Find(key) >= 0)
            continue;
        // The lock is taken at the first step missing from the cache and held to the end, so a
        // path that is fully known costs no locking. The return value tells the caller whether
        // anything new is pending.
        if (!locked) {
            runtime.routeCacheLock.Lock();
            locked = true;
        }
        int32_t at = runtime.pendingRouteCache.FindOrAdd(key);
        runtime.pendingRouteCache.ValueAt(at) = path[j + 1];
    }
    if (locked)
        runtime.routeCacheLock.Unlock();
    return locked;
}

// Best-first search over triangles; path runs from `from` to `to`, both included, or to the
// expanded node nearest to goal if `to` was not reached. The returned cost is that of the path's
// last node, so a caller that must know whether it arrived has to look at that node. On failure it
// returns -1 and path is empty.
float NavSystem::FindNodePath(int32_t hull, int32_t from, int32_t to, const Vec3& goal, Array<int32_t>& path)
{
    path.count = 0;
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return -1;
    NavMeshRuntime& runtime = meshes[hull];
    int32_t count = runtime.nodes.count;
    if (from < 0 || from >= count || to >= count)
        return -1;
    // A negative `to` means the goal has no triangle. The estimate then aims at the goal's
    // position, and the search ends on the nearest node it expanded.
    Vec3 estimateTo = to >= 0 ? runtime.nodes[to].centre : goal;
    // The `to >= 0` test must come first, since it keeps a negative index out of islands.
    // Different islands mean that the goal may be out of reach, so the cache is left alone and the
    // search is limited.
    bool useCache = to >= 0 && runtime.islands[from] == runtime.islands[to];
    int32_t limit = useCache ? INT32_MAX : kUnsureSearchNodes;

    NavSearchState& s = t_search;
    s.Begin(count);
    s.Set(from, 0, 0, -1);
    s.open.Push(0, uint32_t(from));
    int32_t closest = -1;
    float closestDistance = kHugeDistance;
    int32_t reached = -1;
    for (int32_t taken = 0; s.open.entries.count > 0 && taken < limit; taken++) {
        NavOpenEntry top = s.open.Pop();
        int32_t n = int32_t(top.value);
        // The goal is recognized when it is popped, not when it is queued, so a cheaper way to it
        // found in the meantime still counts.
        if (n == to) {
            reached = n;
            break;
        }
        if (top.key > s.F(n))
            continue;  // queued again since with a lower cost
        // Measured from the node's centre to the goal position, not by path cost, to choose where
        // the path ends when the goal is not reached.
        float distance = (runtime.nodes[n].centre - goal).LengthSquared();
        if (distance < closestDistance) {
            closestDistance = distance;
            closest = n;
        }
        if (useCache) {
            const int32_t* next = runtime.routeCache.FindValue(RouteKey(to, n));
            float cost;
            // A next node that is no neighbour of n is no route: search on.
            if (next != nullptr && StepCost(*mesh, runtime.nodes[n], *next, cost)) {
                // A usable cached step replaces the expansion of n: its next node alone is queued,
                // or nothing if that node is disabled. The search then goes on with whatever else
                // is open.
                if (!NodeDisabled(*mesh, *next))
                    Relax(s, runtime, estimateTo, n, *next, cost);
                continue;
            }
        }
        ExpandNode(s, *mesh, runtime, estimateTo, n);
    }

    int32_t last = reached >= 0 ? reached : closest;
    // This is the case when no node's distance compared below kHugeDistance, for example because
    // the goal's coordinates are not numbers.
    if (last < 0)
        return -1;
    // The parents lead from the end back to the start, hence the Reverse below. When the search
    // ended on its first node, the path is that single node.
    for (int32_t n = last;; n = s.Parent(n)) {
        path.Add(n);
        if (n == from || s.Parent(n) < 0)
            break;
    }
    path.Reverse();
    if (useCache && StorePendingRoute(runtime, path))
        QueueCacheMove(hull);
    return s.G(last);
}

// The step from node c to its neighbour k: the shared edge (start vertex
// first, as c walks it), or the start point of c's link to k.
static NavRoutePortal PortalBetween(const MapNavMesh& mesh, const NavRouteNode& node, int32_t c, int32_t k,
                                    float raise)
{
    Vec3 up = { 0, 0, raise };
    for (int32_t e = 0; e < 3; e++) {
        // neighbour[e] lies across the edge from corner e to corner e + 1, with corner 2 joined
        // back to corner 0. Both ends are lifted so that the route runs at the height of the
        // caller's points.
        if (node.neighbour[e] == k)
            return { Corner(mesh, c, e) + up, Corner(mesh, c, (e + 1) % 3) + up, k, k, kNavStepEdge };
    }
    for (int32_t i = 0; i < node.linkCount; i++) {
        const MapNavLink& link = mesh.links[node.firstLink + i];
        // Both portal points are the link's start, which leaves the funnel no width there and
        // makes the route pass through that very point.
        if (int32_t(link.endPoly) == k)
            return { link.start + up, link.start + up, k, k, (link.jump & 1) ? kNavStepJump : kNavStepLink };
    }
    return { up, up, k, k, kNavStepEdge };  // not reached: path steps are edges or links
}

static void RecordRouteTime(HiResTimer& timer)
{
    // The timer stops before the lock is requested, so waiting for other threads does not count as
    // search time.
    int64_t elapsed = int64_t(timer.Stop());
    SpinLockGuard guard(&g_longestRouteLock);
    if (elapsed > g_longestRouteTime) {
        g_longestRouteTime = elapsed;
        Log::Printf("longest FindRoute took %" PRId64 " usec", elapsed);
    }
}

// start and goal lie half the agent's height above the mesh, as do the route's points. A triangle
// argument below 0 is looked up here. True means a route was built, not that it arrives: it may
// end at the point nearest to the goal on the last triangle reached.
bool NavSystem::FindRoute(int32_t hull, const Vec3& start, const Vec3& goal, Array<Vec4>& route,
                          int32_t startTriangle, int32_t goalTriangle)
{
    ProfileScope scope(2, "NavSystem::FindRoute");
    route.count = 0;
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return false;
    HiResTimer timer;
    timer.Start();
    const NavMeshRuntime& runtime = meshes[hull];
    float raise = mesh->agentHeight * 0.5f;
    Vec3 up = { 0, 0, raise };
    // The lookup works at floor level, so the half height is taken off first and put back on every
    // portal.
    int32_t a = startTriangle >= 0 ? startTriangle : FindNearestTriangle(hull, start - up);
    if (a < 0 || a >= runtime.nodes.count)
        return false;
    int32_t b = goalTriangle >= 0 ? goalTriangle : FindNearestTriangle(hull, goal - up);
    // An index outside the mesh is treated like a goal without a triangle, and FindNodePath then
    // heads for the goal's position with its limited search.
    if (b >= runtime.nodes.count)
        b = -1;

    NavSearchState& s = t_search;
    Array<int32_t>& nodes = s.nodePath;
    FindNodePath(hull, a, b, goal, nodes);
    Array<NavRoutePortal>& corridor = s.corridor;
    corridor.count = 0;
    // The corridor opens with a portal of no width at the start, which Funnel takes as its first
    // apex. A second such portal closes it, so even a path inside one triangle has two entries.
    corridor.Add({ start, start, a, a, kNavStepEdge });
    for (int32_t j = 0; j + 1 < nodes.count; j++)
        corridor.Add(PortalBetween(*mesh, runtime.nodes[nodes[j]], nodes[j], nodes[j + 1], raise));
    if (nodes.count > 0) {
        int32_t last = nodes[nodes.count - 1];
        Vec3 q = ClosestOnTriangle(*mesh, last, goal) + up;
        corridor.Add({ q, q, last, last, kNavStepEdge });
    }
    // Only the start portal is present when FindNodePath failed.
    if (corridor.count < 2)
        return false;
    NavPath& path = s.path;
    Funnel(corridor, path);
    RefinePath(hull, path);
    RecordRouteTime(timer);
    route = path.points;
    return route.count > 0;
}

// Pulls a string through the portals: from the apex, the two sides close in portal by portal, and
// where one crosses the other the string bends. Each output point holds the step flags in w, and
// values holds its triangle at the same index.
void NavSystem::Funnel(const Array<NavRoutePortal>& corridor, NavPath& out) const
{
    ProfileScope scope(2, "NavSystem::Funnel");
    out.points.count = 0;
    out.values.count = 0;
    if (corridor.count == 0)
        return;
    const NavRoutePortal& first = corridor[0];
    Vec3 apex = first.first;
    Vec3 side[2] = { first.first, first.second };
    int32_t sideTriangle[2] = { first.triangleA, first.triangleB };
    int32_t sideIndex[2] = { 0, 0 };
    uint32_t flags = first.flags;
    out.AddPoint({ apex.x, apex.y, apex.z, float(flags) }, first.triangleA);

    int32_t i = 1;
    while (i < corridor.count) {
        const NavRoutePortal& portal = corridor[i];
        Vec3 next[2] = { portal.first, portal.second };
        bool restarted = false;
        // Side 1 is tried before side 0.
        for (int32_t j = 0; j < 2 && !restarted; j++) {
            int32_t k = 1 - j;
            float sign = j == 1 ? -1.0f : 1.0f;
            // With x right and y up, side 0 is the counterclockwise border and side 1 the
            // clockwise one, which is why the sign flips. From apex (0,0) with side 1 at (1,2), a
            // new point (0,3) gives -3 and does not widen.
            if (sign * Cross2(next[k] - apex, side[k] - apex) > 0)
                continue;  // the new point widens this side
            // A side still on the apex, within 0.001, has no direction yet and takes the new point
            // as it is. Otherwise the point must stay on its own side of the other border: (0,3)
            // against side 0 at (-1,2) gives 3 and narrows the funnel, while (-3,3) gives -3 and
            // has crossed it.
            if ((side[k] - apex).LengthSquared() <= 1e-6f || sign * Cross2(next[k] - apex, side[j] - apex) > 0) {
                side[k] = next[k];
                sideTriangle[k] = k == 0 ? portal.triangleA : portal.triangleB;
                sideIndex[k] = i;
                flags = portal.flags;
                continue;
            }
            // This side crossed the other: the other side is a corner.
            out.AddPoint({ side[j].x, side[j].y, side[j].z, float(flags) }, sideTriangle[j]);
            // The corner becomes the new apex and both sides collapse onto it. The scan goes back
            // to the portal after the one that set the corner, because the portals since then were
            // judged from the old apex.
            apex = side[j];
            side[k] = side[j];
            sideTriangle[k] = sideTriangle[j];
            sideIndex[k] = sideIndex[j];
            i = sideIndex[j] + 1;
            restarted = true;
        }
        if (!restarted)
            i++;
    }
    out.AddPoint({ side[0].x, side[0].y, side[0].z, 0.0f }, sideTriangle[0]);
    if (out.points.count < 2) {
        out.points.count = 0;
        out.values.count = 0;
    }
}

static void RemovePoints(NavPath& path, int32_t first, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        // Points and triangles are parallel arrays, so an entry has to leave both at once.
        path.points.RemoveAt(first);
        path.values.RemoveAt(first);
    }
}

// The straight leg from point `from` to point `to` stays on the mesh and
// reaches the triangle of the point it walks to; a leg that ends on a corner
// shared by triangles it never borders may instead pass the triangle of the
// point it skips.
static bool ShortcutHolds(const NavSystem& nav, int32_t hull, const NavPath& path, int32_t from, int32_t to)
{
    const Array<Vec4>& p = path.points;
    const Array<int32_t>& t = path.values;
    // The direction is the whole leg, not a unit vector, so 1 means the far point. Raycast gives 0
    // when the wanted triangle was not met, a fraction when a wall stops the ray, and
    // kHugeDistance when the leg holds.
    Geom::Ray3 ray = { p[from].XYZ(), p[to].XYZ() - p[from].XYZ() };
    return nav.Raycast(hull, t[from], ray, 1.0f, nullptr, t[to]) >= 1.0f ||
           nav.Raycast(hull, t[from], ray, 1.0f, nullptr, t[to - 1]) >= 1.0f;
}

void NavSystem::RefinePath(int32_t hull, NavPath& path) const
{
    ProfileScope scope(2, "NavSystem::RefinePath");
    Array<Vec4>& p = path.points;
    Array<int32_t>& t = path.values;
    for (int32_t i = 2; i < p.count && t[i - 2] >= 0;) {
        // After a removal i stays put, so the same start point is tried against the next one: with
        // A, B, C, D, dropping B leads to testing A to D. The array shrinks each time, which ends
        // the loop.
        if (ShortcutHolds(*this, hull, path, i - 2, i))
            RemovePoints(path, i - 1, 1);
        else
            i++;
    }
    for (int32_t anchor = 0; anchor + 2 < p.count && t[anchor] >= 0; anchor++) {
        // The farthest point is tried first, so the first leg that holds is the longest cut from
        // this anchor. If anchor 0 sees point 4, points 1 to 3 are removed.
        for (int32_t l = p.count - 1; l >= anchor + 2; l--) {
            if (ShortcutHolds(*this, hull, path, anchor, l)) {
                RemovePoints(path, anchor + 1, l - anchor - 1);
                break;
            }
        }
    }
}

// The walk's exit through one edge: its distance along the ray and the
// edge's outward normal (not unit length: only signs and ratios of it are
// used until a wall normal or a tie between edges needs its direction).
struct NavEdgeExit {
    int32_t edge = -1;
    float t = 0;
    Vec3 normal = { 0, 0, 0 };

    // How far the unit normal points along d.
    float Along(const Vec3& d) const
    {
        // An edge without length in x and y has no direction, and 0 keeps the division out.
        float length = std::sqrt(normal.x * normal.x + normal.y * normal.y);
        return length > 0 ? (normal.x * d.x + normal.y * d.y) / length : 0.0f;
    }
};

static bool EdgeExit(const MapNavMesh& mesh, int32_t triangle, int32_t k, const Vec3& o, const Vec3& d,
                     NavEdgeExit& exit)
{
    Vec3 v = Corner(mesh, triangle, k);
    Vec3 end = Corner(mesh, triangle, (k + 1) % 3);
    Vec3 w = { end.x - v.x, end.y - v.y, 0 };
    // The edge turned a quarter counterclockwise, which points outward because the corners run
    // clockwise with x right and y up.
    Vec3 n = { -w.y, w.x, 0 };
    exit.edge = k;
    exit.normal = n;
    // From a corner, both edges that meet there count as left at distance 0 whatever the
    // direction, so the walk can turn around the corner to the triangle the ray really enters.
    if ((o.x == v.x && o.y == v.y) || (o.x == end.x && o.y == end.y)) {
        exit.t = 0;
        return true;
    }
    float outside = n.x * (o.x - v.x) + n.y * (o.y - v.y);
    float along = n.x * d.x + n.y * d.y;
    if (outside >= 0 || along <= 0)
        return false;
    // For an edge from (0,0) to (0,4), o = (2,1) and d = (-4,0), the normal is (-4,0), outside is
    // -8 and along is 16, so t is 0.5 and the ray meets the edge at (0,1).
    float t = -outside / along;
    if (t == kHugeDistance || t < 0)
        return false;
    float hx = o.x + d.x * t - v.x;
    float hy = o.y + d.y * t - v.y;
    // The hit's position along the edge, 0 to 1 with a little slack so that a ray through a shared
    // corner is not lost between two edges. An edge without length has a zero normal and was
    // turned away above, so the divisor is not zero.
    float s = (hx * w.x + hy * w.y) / (w.x * w.x + w.y * w.y);
    if (!(s >= -0.0001f && s <= 1.0001f))
        return false;
    exit.t = t;
    return true;
}

// Walks from triangle to triangle in x and y only; distances are multiples of ray.d. Returns where
// a wall stopped it, kHugeDistance once maximum is reached, and 0 for unusable input or when a
// given target triangle was not met. wallNormal is written only when the walk is stopped.
float NavSystem::Raycast(int32_t hull, int32_t startTriangle, const Geom::Ray3& ray, float maximum,
                         Vec3* wallNormal, int32_t targetTriangle) const
{
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return 0;
    const NavMeshRuntime& runtime = meshes[hull];
    if (startTriangle < 0 || startTriangle >= runtime.nodes.count)
        return 0;
    const Vec3& o = ray.c;
    const Vec3& d = ray.d;
    if (d.x == 0 && d.y == 0)
        return 0;
    NavVisitMarks& visits = t_visits;
    visits.Begin(runtime.nodes.count);
    bool touched = targetTriangle >= 0 && startTriangle == targetTriangle;
    auto result = [&](float value) { return targetTriangle >= 0 && !touched ? 0.0f : value; };
    float walked = 0;
    for (int32_t current = startTriangle;;) {
        visits.Mark(current);
        const NavRouteNode& node = runtime.nodes[current];
        NavEdgeExit best;
        for (int32_t k = 0; k < 3; k++) {
            int32_t neighbour = node.neighbour[k];
            // Bordering a walked triangle is enough to count as met; the ray need not enter the
            // target.
            if (targetTriangle >= 0 && neighbour == targetTriangle)
                touched = true;
            // Going back is ruled out, and since each step enters an unmarked triangle, the walk
            // ends after at most as many steps as there are triangles.
            if (neighbour >= 0 && visits.Visited(neighbour))
                continue;
            NavEdgeExit exit;
            if (!EdgeExit(*mesh, current, k, o, d, exit))
                continue;
            // The farthest exit is the one the ray really leaves by. Equal distances, such as the
            // two zeros at a corner, go to the edge that faces most along the ray.
            if (best.edge < 0 || exit.t > best.t || (exit.t == best.t && exit.Along(d) > best.Along(d)))
                best = exit;
        }
        if (best.edge < 0) {
            if (wallNormal != nullptr)
                *wallNormal = Vec3{ -d.x, -d.y, 0 }.Normalized();
            return result(walked);
        }
        if (best.t != kHugeDistance)
            walked = walked > best.t ? walked : best.t;
        // Checked before the neighbour is looked at, so a wall exactly at maximum does not stop
        // the ray.
        if (walked >= maximum)
            return result(kHugeDistance);
        int32_t next = node.neighbour[best.edge];
        if (next < 0 || TriangleDisabled(*mesh, next)) {
            if (wallNormal != nullptr)
                *wallNormal = -best.normal.Normalized();
            return result(walked);
        }
        current = next;
    }
}

// The triangles reachable from s over edges and links while they lie within
// 2r of p, then those within r (the first one always stays).
static void CollectLocalTriangles(const MapNavMesh& mesh, const NavMeshRuntime& runtime, int32_t s, const Vec3& p,
                                  float r, Array<int32_t>& candidates)
{
    NavVisitMarks& visits = t_visits;
    visits.Begin(runtime.nodes.count);
    Array<int32_t> stack;
    stack.Add(s);
    while (stack.count > 0) {
        int32_t n = stack.Last();
        stack.count--;
        visits.Mark(n);
        candidates.Add(n);
        // A triangle beyond 2r is listed but not expanded, and the second pass removes it. The
        // wider ring lets the flood go around an obstacle through ground outside r and come back
        // in.
        if (Geom::BoxDistanceSquared(runtime.triangleBoxes[n], p) > 4 * r * r)
            continue;
        const NavRouteNode& node = runtime.nodes[n];
        auto push = [&](int32_t m) {
            if (m >= 0 && !visits.Visited(m) && !TriangleDisabled(mesh, m))
                stack.Add(m);
        };
        for (int32_t k = 0; k < 3; k++)
            push(node.neighbour[k]);
        for (int32_t i = 0; i < node.linkCount; i++)
            push(int32_t(mesh.links[node.firstLink + i].endPoly));
    }
    for (int32_t i = 1; i < candidates.count;) {
        // RemoveSwap puts another entry at i, so i advances only when the entry is kept. Starting
        // at 1 keeps the first triangle, so the list is not empty.
        if (Geom::BoxDistanceSquared(runtime.triangleBoxes[candidates[i]], p) > r * r)
            candidates.RemoveSwap(i);
        else
            i++;
    }
}

// The first index whose value exceeds x, or count.
static int32_t FirstAbove(const Array<float>& sums, float x)
{
    // The sums must not decrease. For 2, 5, 9 an x of 1 gives 0, an x of 5 gives 2 and an x of 9
    // gives 3, the count, which callers must check before indexing.
    int32_t low = 0;
    int32_t high = sums.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (sums[mid] > x)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// Tries up to 16 random points and returns the first within radius, else the nearest one tried, so
// the result can lie outside radius. Without a mesh it returns the origin, and without a triangle
// near around it returns around.
Vec3 NavSystem::PickRandomPoint(int32_t hull, const Vec3& around, float radius, bool local) const
{
    ProfileScope scope(2, "NavSystem::PickRandomPoint");
    const MapNavMesh* mesh = Mesh(hull);
    if (mesh == nullptr)
        return { 0, 0, 0 };
    const NavMeshRuntime& runtime = meshes[hull];
    Vec3 up = { 0, 0, mesh->agentHeight * 0.5f };
    int32_t s = FindNearestTriangle(hull, around - up);
    if (s < 0)
        return around;
    Vec3 best = around;
    float bestDistance = kHugeDistance;
    auto consider = [&](const Vec3& point) {
        float d = (point - around).LengthSquared();
        if (d < bestDistance) {
            bestDistance = d;
            best = point;
        }
        // Earlier points that failed this test were all farther away, so a point that passes has
        // just become best and the caller can stop.
        return d <= radius * radius;
    };
    if (local) {
        Array<int32_t> candidates;
        CollectLocalTriangles(*mesh, runtime, s, around, radius, candidates);
        Array<float> sums;
        float total = 0;
        for (int32_t triangle : candidates) {
            // Running sums of area make a triangle's chance proportional to its size: areas 2, 3
            // and 4 give 2, 5, 9, and a draw of 5 picks the third.
            total += runtime.triangleAreas[triangle];
            sums.Add(total);
        }
        for (int32_t attempt = 0; attempt < 16; attempt++) {
            int32_t at = FirstAbove(sums, ThreadRandomFloat() * total);
            // No sum exceeds the draw when the total area is 0; the attempt is then used up
            // without a point.
            if (at >= candidates.count || TriangleDisabled(*mesh, candidates[at]))
                continue;
            int32_t triangle = candidates[at];
            // The square root evens out the spread, since a plain random number would crowd points
            // near corner 0. The three weights add up to 1: root 0.5 and c 0.5 give 0.5, 0.25 and
            // 0.25.
            float root = std::sqrt(ThreadRandomFloat());
            float c = ThreadRandomFloat();
            Vec3 point = Corner(*mesh, triangle, 0) * (1 - root) + Corner(*mesh, triangle, 1) * (root * (1 - c)) +
                         Corner(*mesh, triangle, 2) * (root * c) + up;
            if (consider(point))
                break;
        }
        return best;
    }
    for (int32_t attempt = 0; attempt < 16; attempt++) {
        // Here the draw covers the whole mesh through its precomputed sums, not just the ground
        // reachable from s.
        int32_t triangle = FirstAbove(runtime.areaCdf, ThreadRandomFloat());
        if (triangle >= runtime.nodes.count)
            continue;
        float l, m;
        // Pairs with l + m above 1 fall in the half of the parallelogram outside the triangle.
        // Drawing again keeps the spread even without a square root.
        do {
            l = ThreadRandomFloat();
            m = ThreadRandomFloat();
        } while (l + m > 1);
        Vec3 v0 = Corner(*mesh, triangle, 0);
        Vec3 point = v0 + (Corner(*mesh, triangle, 1) - v0) * l + (Corner(*mesh, triangle, 2) - v0) * m + up;
        if (consider(point))
            break;
    }
    return best;
}

} // namespace Engine
