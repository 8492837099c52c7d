// Our navigation mesh beside Detour's for route comparisons: point location
// on both, islands of both neighbour graphs, and a path over our triangles
// (a discrete shortest route over points along the shared edges gives the
// corridor, the funnel pulls the path straight). Used by the Recast
// comparison test and bench/NavMeshBench.
#pragma once

#include "tests/engineexport/navmesh/RecastPeer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

namespace NavRouteCompare {

// A position on the ground plane, in doubles so that the area signs below suffer less from
// rounding.
struct Point2 {
    double x, y;
};

// Twice the signed area of the triangle abc, positive when c lies left of the line from a to b:
// (0, 0), (1, 0), (0, 1) gives 1.
inline double Cross(Point2 a, Point2 b, Point2 c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Our mesh with a bucket grid over the triangles' ground boxes, component
// numbers and triangle areas.
struct OurMesh {
    // Borrowed, not owned: the mesh must outlive this object and stay unchanged, since the buckets
    // and components are computed once in the constructor.
    const EdNavMesh* mesh;
    double bucket = 1.0;
    double x0 = 0, y0 = 0;
    int32_t columns = 0, rows = 0;
    // Stored row by row; a triangle is listed in each bucket that its ground box touches, so a
    // lookup needs to read one bucket only.
    std::vector<std::vector<int32_t>> buckets;
    std::vector<int32_t> component;
    int32_t components = 0;

    explicit OurMesh(const EdNavMesh& m) : mesh(&m)
    {
        Geom::Box3 box;
        for (const Geom::Vec3& v : m.vertices)
            box.AddPoint(v);
        x0 = box.minv.x;
        y0 = box.minv.y;
        // The extra column holds points exactly on the upper border: a width of 4 gives 5 columns,
        // and x = x0 + 4 falls into the last.
        columns = int32_t((box.maxv.x - x0) / bucket) + 1;
        rows = int32_t((box.maxv.y - y0) / bucket) + 1;
        buckets.resize(size_t(columns) * size_t(rows));
        for (int32_t t = 0; t < m.triangles.Count(); t++) {
            Geom::Box3 tb;
            for (int32_t k = 0; k < 3; k++)
                tb.AddPoint(Corner(t, k));
            for (int32_t y = Row(tb.minv.y); y <= Row(tb.maxv.y); y++)
                for (int32_t x = Column(tb.minv.x); x <= Column(tb.maxv.x); x++)
                    buckets[size_t(y) * size_t(columns) + size_t(x)].push_back(t);
        }
        component.assign(size_t(m.triangles.Count()), -1);
        // Flood fill over the neighbour graph with an explicit stack, so that large islands do not
        // exhaust the call stack. Links are not followed, so two islands joined only by a link
        // keep separate numbers.
        for (int32_t t = 0; t < m.triangles.Count(); t++) {
            if (component[size_t(t)] >= 0)
                continue;
            std::vector<int32_t> stack = { t };
            component[size_t(t)] = components;
            while (!stack.empty()) {
                int32_t at = stack.back();
                stack.pop_back();
                for (int32_t n : Neighbours(at))
                    if (n >= 0 && component[size_t(n)] < 0) {
                        // Numbered when pushed rather than when popped, so no triangle enters the
                        // stack twice.
                        component[size_t(n)] = components;
                        stack.push_back(n);
                    }
            }
            components++;
        }
    }

    // Clamping keeps the index valid for positions outside the mesh; whether such a point hits
    // anything is left to Locate.
    int32_t Column(double x) const { return std::clamp(int32_t((x - x0) / bucket), 0, columns - 1); }
    int32_t Row(double y) const { return std::clamp(int32_t((y - y0) / bucket), 0, rows - 1); }
    Geom::Vec3 Corner(int32_t t, int32_t k) const
    {
        const NavTriangle& tri = mesh->triangles[t];
        return mesh->vertices[k == 0 ? tri.vertex0 : (k == 1 ? tri.vertex1 : tri.vertex2)];
    }
    // Neighbour k lies across the edge from corner k to corner (k + 1) % 3, and -1 means a border.
    // Portal and Corridor depend on this order.
    std::array<int32_t, 3> Neighbours(int32_t t) const
    {
        const NavTriangle& tri = mesh->triangles[t];
        return { tri.neighbour0, tri.neighbour1, tri.neighbour2 };
    }
    Point2 Centroid(int32_t t) const
    {
        Geom::Vec3 c = (Corner(t, 0) + Corner(t, 1) + Corner(t, 2)) * (1.0f / 3.0f);
        return { c.x, c.y };
    }
    // Area of the ground projection, so a steep triangle counts for less than its true surface.
    double Area(int32_t t) const
    {
        Geom::Vec3 a = Corner(t, 0), b = Corner(t, 1), c = Corner(t, 2);
        return std::fabs(Cross({ a.x, a.y }, { b.x, b.y }, { c.x, c.y })) * 0.5;
    }

    // The triangle under (x, y) whose floor is nearest to z, within reach.
    int32_t Locate(double x, double y, double z, double reach) const
    {
        // Returns -1 when nothing fits. The best distance starts at the reach and must be beaten
        // strictly, so a floor exactly that far away is not taken.
        int32_t best = -1;
        double bestDz = reach;
        // Column and Row would clamp such a point into the first bucket. Points past the upper
        // border need no test of their own, as they fail the inside test below.
        if (x < x0 || y < y0)
            return -1;
        for (int32_t t : buckets[size_t(Row(y)) * size_t(columns) + size_t(Column(x))]) {
            Geom::Vec3 a = Corner(t, 0), b = Corner(t, 1), c = Corner(t, 2);
            Point2 p = { x, y }, pa = { a.x, a.y }, pb = { b.x, b.y }, pc = { c.x, c.y };
            double d0 = Cross(pa, pb, p), d1 = Cross(pb, pc, p), d2 = Cross(pc, pa, p);
            // Either winding is accepted, and points on an edge count as inside, so a point on a
            // shared edge belongs to both triangles.
            bool inside = (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
            double total = d0 + d1 + d2;
            if (!inside || total == 0)
                continue;
            // Each cross product weighs the corner opposite its edge. At corner a, d0 and d2 are 0
            // and d1 equals the total, so the height is a.z. The total is zero only for triangles
            // without ground area, which were skipped to avoid the division.
            double h = (d1 * a.z + d2 * b.z + d0 * c.z) / total;
            if (std::fabs(h - z) < bestDz) {
                bestDz = std::fabs(h - z);
                best = t;
            }
        }
        return best;
    }

    // The shared edge of two neighbouring triangles, left and right as seen
    // crossing it from the first into the second: an edge of a triangle
    // wound anticlockwise (seen from above) has the inside on its left.
    void Portal(int32_t from, int32_t to, Point2& left, Point2& right) const
    {
        // The second triangle must really be a neighbour of the first: side 2 is assumed without a
        // check when sides 0 and 1 do not match.
        const std::array<int32_t, 3> n = Neighbours(from);
        int32_t side = n[0] == to ? 0 : (n[1] == to ? 1 : 2);
        Geom::Vec3 a = Corner(from, side), b = Corner(from, (side + 1) % 3), c = Corner(from, (side + 2) % 3);
        Point2 pa = { a.x, a.y }, pb = { b.x, b.y }, pc = { c.x, c.y };
        bool anticlockwise = Cross(pa, pb, pc) > 0;
        // For (0, 0), (1, 0), (0, 1) the way out through the first edge points towards -y, and (1,
        // 0) is then on the left.
        left = anticlockwise ? pb : pa;
        right = anticlockwise ? pa : pb;
    }

    // The triangles from start to end along the shortest route over points
    // spread along the shared edges (kSamples per edge): a discrete geodesic,
    // so the corridor follows the straight way where the mesh has one even
    // across long thin triangles.
    std::vector<int32_t> Corridor(int32_t start, int32_t end, Point2 from, Point2 to) const
    {
        constexpr int32_t kSamples = 7;
        // Shared edges: the two triangles and the corner positions.
        struct Edge {
            int32_t a, b;
            Point2 p, q;
        };
        std::vector<Edge> edges;
        // Maps each side of each triangle to its entry in the edge list, -1 on borders, so that
        // both triangles reach the same samples.
        std::vector<std::array<int32_t, 3>> edgeOf(size_t(mesh->triangles.Count()), { -1, -1, -1 });
        for (int32_t t = 0; t < mesh->triangles.Count(); t++)
            for (int32_t k = 0; k < 3; k++) {
                int32_t n = Neighbours(t)[size_t(k)];
                // The lower-numbered triangle of a pair creates the edge. This also skips borders,
                // as -1 is below every triangle number.
                if (n < t || edgeOf[size_t(t)][size_t(k)] >= 0)
                    continue;
                Geom::Vec3 p = Corner(t, k), q = Corner(t, (k + 1) % 3);
                edgeOf[size_t(t)][size_t(k)] = int32_t(edges.size());
                const std::array<int32_t, 3> back = Neighbours(n);
                for (int32_t m = 0; m < 3; m++)
                    if (back[size_t(m)] == t)
                        edgeOf[size_t(n)][size_t(m)] = int32_t(edges.size());
                edges.push_back({ t, n, { p.x, p.y }, { q.x, q.y } });
            }
        // Nodes: every sample of every edge, then the end point.
        const int32_t endNode = int32_t(edges.size()) * kSamples;
        // Node numbers encode edge and sample: node 17 is sample 3 of edge 2, at f = 3.5 / 7 =
        // 0.5, the middle of the edge. Samples stay off the corners, the outermost lying at 1/14
        // and 13/14.
        auto position = [&](int32_t node) {
            if (node == endNode)
                return to;
            const Edge& e = edges[size_t(node / kSamples)];
            double f = (node % kSamples + 0.5) / kSamples;
            return Point2{ e.p.x + f * (e.q.x - e.p.x), e.p.y + f * (e.q.y - e.p.y) };
        };
        std::vector<double> cost(size_t(endNode) + 1, 1e300);
        std::vector<int32_t> previous(size_t(endNode) + 1, -1);
        std::vector<int32_t> via(size_t(endNode) + 1, -1); // triangle the step into the node crosses
        using Entry = std::pair<double, int32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        // Records a cheaper way into a node. The queue cannot lower an existing entry, so a new
        // one is pushed and the old one goes stale.
        auto relax = [&](int32_t node, Point2 at, double base, int32_t from, int32_t triangle) {
            Point2 p = position(node);
            double c = base + std::hypot(p.x - at.x, p.y - at.y);
            if (c < cost[size_t(node)]) {
                cost[size_t(node)] = c;
                previous[size_t(node)] = from;
                via[size_t(node)] = triangle;
                open.push({ c, node });
            }
        };
        // Offers a straight step from a point on or in the triangle to every sample on its sides.
        // Triangles are convex, so such a step never leaves the triangle. The end point can be
        // reached only from within the end triangle.
        auto expand = [&](int32_t triangle, Point2 at, double base, int32_t from) {
            for (int32_t k = 0; k < 3; k++) {
                int32_t e = edgeOf[size_t(triangle)][size_t(k)];
                if (e >= 0)
                    for (int32_t j = 0; j < kSamples; j++)
                        if (e * kSamples + j != from)
                            relax(e * kSamples + j, at, base, from, triangle);
            }
            if (triangle == end)
                relax(endNode, at, base, from, triangle);
        };
        // Without this the search could leave the triangle and come back; a corridor of one
        // triangle has no portals and yields the direct distance.
        if (start == end)
            return { start };
        // The start is not a node, so its successors get -1 as predecessor, which later ends the
        // walk back.
        expand(start, from, 0, -1);
        while (!open.empty()) {
            auto [c, node] = open.top();
            open.pop();
            // A stale entry: the node was reached more cheaply after this one was pushed.
            if (c > cost[size_t(node)])
                continue;
            // Steps never have negative length, so the end point's cost is final once it leaves
            // the queue.
            if (node == endNode)
                break;
            const Edge& e = edges[size_t(node / kSamples)];
            // A sample lies on the border of two triangles, so the route may continue through
            // either of them.
            expand(e.a, position(node), c, node);
            expand(e.b, position(node), c, node);
        }
        // Walks back from the end and collects the triangles crossed, merging repeats when
        // successive steps use the same one. If the end was never reached, its triangle is still
        // -1 and the corridor comes out empty.
        std::vector<int32_t> corridor;
        for (int32_t node = endNode; node >= 0; node = previous[size_t(node)])
            if (via[size_t(node)] >= 0 && (corridor.empty() || corridor.back() != via[size_t(node)]))
                corridor.push_back(via[size_t(node)]);
        std::reverse(corridor.begin(), corridor.end());
        return corridor;
    }

    // Ground length of the funnel-pulled path through the corridor.
    double PulledLength(Point2 start, Point2 end, const std::vector<int32_t>& corridor) const
    {
        // Entry 0 is the start and the last entry the end, each as a portal of zero width. Closing
        // the funnel on the end point makes the last corners appear.
        std::vector<Point2> lefts = { start }, rights = { start };
        for (size_t i = 0; i + 1 < corridor.size(); i++) {
            Point2 l, r;
            Portal(corridor[i], corridor[i + 1], l, r);
            lefts.push_back(l);
            rights.push_back(r);
        }
        lefts.push_back(end);
        rights.push_back(end);
        // cross(u, v) > 0: v lies left of u.
        auto side = [](Point2 apex, Point2 a, Point2 b) {
            return (a.x - apex.x) * (b.y - apex.y) - (a.y - apex.y) * (b.x - apex.x);
        };
        auto same = [](Point2 a, Point2 b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; };
        // The funnel is the wedge between apex, left and right. Each portal may only narrow it; a
        // side that crosses the other turns that other point into a corner and the new apex.
        std::vector<Point2> points = { start };
        Point2 apex = start, left = lefts[0], right = rights[0];
        size_t apexIndex = 0, leftIndex = 0, rightIndex = 0;
        for (size_t i = 1; i < lefts.size(); i++) {
            Point2 l = lefts[i], r = rights[i];
            // A right point that would widen the funnel is ignored. With apex (0, 0), left (1, 1)
            // and right (1, -1), a new right point (1, 2) passes beyond the left side, so (1, 1)
            // becomes a corner.
            if (side(apex, right, r) >= 0) {
                // Right after a restart the side coincides with the apex and has no direction, so
                // the next point is taken as it is.
                if (same(apex, right) || side(apex, left, r) < 0) {
                    right = r;
                    rightIndex = i;
                } else {
                    points.push_back(left);
                    apex = left;
                    apexIndex = leftIndex;
                    right = left = apex;
                    rightIndex = leftIndex = apexIndex;
                    // The scan goes back to the portal that supplied the corner; the loop's
                    // increment then resumes with the one after it.
                    i = apexIndex;
                    continue;
                }
            }
            // The mirror image for the left side, with all signs reversed.
            if (side(apex, left, l) <= 0) {
                if (same(apex, left) || side(apex, right, l) > 0) {
                    left = l;
                    leftIndex = i;
                } else {
                    points.push_back(right);
                    apex = right;
                    apexIndex = rightIndex;
                    right = left = apex;
                    rightIndex = leftIndex = apexIndex;
                    i = apexIndex;
                    continue;
                }
            }
        }
        // If the end is already the last corner, the repeated point adds zero length.
        points.push_back(end);
        double length = 0;
        for (size_t i = 1; i < points.size(); i++)
            length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        return length;
    }
};

// The Detour polygon under our point (x, y, z), 0 when it is not inside one.
inline dtPolyRef DetourLocate(const RecastPeer::Mesh& peer, const dtQueryFilter& filter, double x, double y, double z,
                       float out[3])
{
    // Detour has y up, so height goes into the middle component; the extents follow the same
    // order.
    float centre[3] = { float(x), float(z), float(y) };
    float extents[3] = { 0.05f, 1.0f, 0.05f };
    dtPolyRef ref = 0;
    if (!dtStatusSucceed(peer.query->findNearestPoly(centre, extents, &filter, &ref, out)) || ref == 0)
        return 0;
    // The nearest polygon may lie beside the point. Only when the returned position has the same
    // ground coordinates, to within 1e-3, is the point really over it.
    return std::fabs(out[0] - centre[0]) < 1e-3f && std::fabs(out[2] - centre[2]) < 1e-3f ? ref : 0;
}

inline int32_t DetourIslands(const RecastPeer::Mesh& peer, double minimumArea)
{
    // The cast selects the public const overload of getTile. Only tile 0 is read, so the count
    // covers the whole mesh only if it was built as a single tile.
    const dtMeshTile* tile = static_cast<const dtNavMesh*>(peer.navMesh)->getTile(0);
    int n = tile->header->polyCount;
    std::vector<int> component(size_t(n), -1);
    std::vector<double> area;
    for (int p = 0; p < n; p++) {
        if (component[size_t(p)] >= 0)
            continue;
        int id = int(area.size());
        area.push_back(0);
        std::vector<int> stack = { p };
        component[size_t(p)] = id;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            const dtPoly& poly = tile->polys[at];
            // Detour polygons are convex, so a fan from vertex 0 covers them: 5 vertices give 3
            // triangles.
            for (int v = 2; v < poly.vertCount; v++) {
                const float* a = &tile->verts[poly.verts[0] * 3];
                const float* b = &tile->verts[poly.verts[v - 1] * 3];
                const float* c = &tile->verts[poly.verts[v] * 3];
                area[size_t(id)] += std::fabs(Cross({ a[0], a[2] }, { b[0], b[2] }, { c[0], c[2] })) * 0.5;
            }
            for (int v = 0; v < poly.vertCount; v++) {
                unsigned short nei = poly.neis[v];
                // Detour stores neighbours as index + 1, with 0 for a border; the flag marks edges
                // that lead to another tile and hold no polygon index.
                if (nei == 0 || (nei & DT_EXT_LINK))
                    continue;
                if (component[nei - 1] < 0) {
                    component[nei - 1] = id;
                    stack.push_back(nei - 1);
                }
            }
        }
    }
    return int32_t(std::count_if(area.begin(), area.end(), [&](double a) { return a >= minimumArea; }));
}


// Islands above the region cut on both meshes, and route agreement over
// random point pairs at least two voxels inside both: connectivity (our
// neighbour graph against a complete Detour path) and, where both connect,
// our pulled path within 5% of Detour's straight path.
struct Agreement {
    // Each pair where both meshes connect also counts as agreeing, so lengthsClose <= bothConnect
    // <= agree <= pairs.
    int32_t ourIslands = 0, theirIslands = 0;
    int32_t pairs = 0, agree = 0, bothConnect = 0, lengthsClose = 0;
};

struct Sample {
    Point2 p;
    double z;
    int32_t triangle;
    dtPolyRef poly;
    // Position on the Detour mesh, in Detour's axis order, ready to pass to its queries.
    float detour[3];
};

// Points spread by area over our mesh, kept where the point and its eight
// neighbours two voxels away lie on both meshes.
inline std::vector<Sample> SamplePoints(const OurMesh& ours, const RecastPeer::Mesh& peer, double margin,
                                        uint32_t seed, size_t wanted)
{
    // A fixed seed repeats the points on one standard library; other libraries may draw
    // differently, as the distributions' algorithms are not prescribed.
    std::mt19937 rng(seed);
    std::vector<double> weights;
    // Weights are indexed by triangle, so the drawn number is the triangle itself. Without
    // weighting, areas of many tiny triangles would attract too many points.
    for (int32_t t = 0; t < ours.mesh->triangles.Count(); t++)
        weights.push_back(ours.Area(t));
    std::discrete_distribution<int32_t> pick(weights.begin(), weights.end());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    dtQueryFilter filter;
    std::vector<Sample> samples;
    // The limit ends the search on meshes too narrow for the margin, so fewer points than wanted
    // may be returned.
    for (size_t tries = 0; samples.size() < wanted && tries < 100 * wanted; tries++) {
        int32_t t = pick(rng);
        double u = unit(rng), v = unit(rng);
        // Folds the far half of the parallelogram back into the triangle, keeping the spread even:
        // (0.8, 0.7) becomes (0.2, 0.3).
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        Geom::Vec3 a = ours.Corner(t, 0), b = ours.Corner(t, 1), c = ours.Corner(t, 2);
        Sample s;
        s.p = { a.x + u * (b.x - a.x) + v * (c.x - a.x), a.y + u * (b.y - a.y) + v * (c.y - a.y) };
        s.z = a.z + u * (b.z - a.z) + v * (c.z - a.z);
        bool inside = true;
        for (int32_t k = 0; k < 9 && inside; k++) {
            // k runs over a 3 x 3 pattern, with k = 4 as the point itself. The neighbours are
            // looked up at the point's own height, so a steep rise within the margin can also
            // reject it.
            double dx = (k % 3 - 1) * margin, dy = (k / 3 - 1) * margin;
            float found[3];
            inside = ours.Locate(s.p.x + dx, s.p.y + dy, s.z, 0.6) >= 0 &&
                     DetourLocate(peer, filter, s.p.x + dx, s.p.y + dy, s.z, found) != 0;
        }
        if (!inside)
            continue;
        // Located again rather than taken from the draw, because Locate may name another triangle
        // for a point on a shared edge. It succeeds, since the centre passed the same test above.
        s.triangle = ours.Locate(s.p.x, s.p.y, s.z, 0.6);
        s.poly = DetourLocate(peer, filter, s.p.x, s.p.y, s.z, s.detour);
        samples.push_back(s);
    }
    return samples;
}

inline Agreement Compare(const EdNavMesh& mesh, const RecastPeer::Mesh& peer, const NavBuildSettings& settings,
                         uint32_t seed, int32_t pairCount)
{
    Agreement result;
    // With either mesh missing all counts stay 0, so callers should look at the pairs before
    // forming a ratio.
    if (mesh.triangles.Count() == 0 || !peer.query)
        return result;
    OurMesh ours(mesh);
    std::vector<double> islandArea(size_t(ours.components), 0);
    for (int32_t t = 0; t < mesh.triangles.Count(); t++)
        islandArea[size_t(ours.component[size_t(t)])] += ours.Area(t);
    result.ourIslands = int32_t(std::count_if(islandArea.begin(), islandArea.end(),
                                              [&](double a) { return a >= settings.minRegionSurface; }));
    result.theirIslands = DetourIslands(peer, settings.minRegionSurface);

    // Two samples make a pair, hence twice the count. If sampling fell short there are fewer
    // pairs, and an odd last sample is dropped.
    std::vector<Sample> samples = SamplePoints(ours, peer, 2.0 * settings.voxelSize, seed, 2 * size_t(pairCount));
    dtQueryFilter filter;
    std::vector<dtPolyRef> path(8192);
    std::vector<float> straight(3 * 2048);
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const Sample& s = samples[i];
        const Sample& e = samples[i + 1];
        result.pairs++;
        bool ourConnect = ours.component[size_t(s.triangle)] == ours.component[size_t(e.triangle)];
        int count = 0;
        dtStatus status =
            peer.query->findPath(s.poly, e.poly, s.detour, e.detour, &filter, path.data(), &count, int(path.size()));
        // findPath also succeeds when it only got near the goal, so the partial flag and the last
        // polygon are checked as well.
        bool theirConnect = dtStatusSucceed(status) && !(status & DT_PARTIAL_RESULT) && count > 0 &&
                            path[size_t(count - 1)] == e.poly;
        result.agree += ourConnect == theirConnect ? 1 : 0;
        if (!ourConnect || !theirConnect)
            continue;
        result.bothConnect++;
        int corners = 0;
        peer.query->findStraightPath(s.detour, e.detour, path.data(), count, straight.data(), nullptr, nullptr,
                                     &corners, 2048);
        double theirLength = 0;
        // Measured over x and z, leaving out height as PulledLength does.
        for (int k = 1; k < corners; k++)
            theirLength += std::hypot(straight[size_t(3 * k)] - straight[size_t(3 * k - 3)],
                                      straight[size_t(3 * k + 2)] - straight[size_t(3 * k - 1)]);
        double ourLength = ours.PulledLength(s.p, e.p, ours.Corridor(s.triangle, e.triangle, s.p, e.p));
        double straightLine = std::hypot(e.p.x - s.p.x, e.p.y - s.p.y);
        // A Detour path of 40 allows a difference of 2. The straight distance keeps the tolerance
        // from shrinking if Detour's length comes out shorter than that, and the small constant
        // covers points that nearly coincide.
        if (std::fabs(ourLength - theirLength) <= 0.05 * std::max(theirLength, straightLine) + 1e-6)
            result.lengthsClose++;
    }
    return result;
}

} // namespace NavRouteCompare
