// Ordering, grid cutting and render-group merging of the polygon compile.
#include "engineexport/compile/PolyCompile.h"

#include "Core/Containers/HashBytes.h"
#include "Core/Containers/Sort.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "Geom/Ray.h"

#include <cmath>

namespace {

// Works on index lists and compiled records rather than moving source polygons about. Sorting and
// chaining only permute an order array, so polygon indices stay valid throughout, and grid cutting
// writes its pieces to a separate list. Group merging comes after polygons are compiled: it
// appends joined triangle runs to the file's arrays, leaves emptied records behind with a remap
// entry each, and compacts everything in one go at the end. The kd-tree ray test stands apart and
// only reads the finished file.
constexpr uint64_t kRenderStateFlags = EdPoly::SkyPortal | EdPoly::Portal | EdPoly::Ladder | EdPoly::Planar;

// The state bits also occur in flags. Holding them separately lets them be compared first, so
// polygons of one state stay together whatever their other flags are.
struct RenderKey {
    int32_t material;
    int32_t lightmap;
    int32_t batch;
    uint64_t state;
    uint64_t flags;
};

RenderKey KeyOf(const EdPoly& poly)
{
    RenderKey key;
    key.material = poly.materialIndex;
    key.lightmap = poly.lightmapIndex;
    // Only a group marked as a render batch counts here. Every other polygon gets -1, so ordinary
    // groups do not split the order.
    key.batch = (poly.flags & EdPoly::GroupIsRenderBatch) ? poly.groupId : -1;
    key.state = poly.flags & kRenderStateFlags;
    key.flags = poly.flags & ~kCompiledPolyMerged;
    return key;
}

bool KeyLess(const RenderKey& a, const RenderKey& b)
{
    if (a.material != b.material)
        return a.material < b.material;
    if (a.lightmap != b.lightmap)
        return a.lightmap < b.lightmap;
    if (a.batch != b.batch)
        return a.batch < b.batch;
    if (a.state != b.state)
        return a.state < b.state;
    return a.flags < b.flags;
}

// An edge as its two end positions, the smaller (x, y, z) first. Equal by
// float comparison, so an edge with a NaN never finds itself.
struct Edge {
    Geom::Vec3 a, b;
};

// The hash depends on which end comes first, so keys must come from EdgeOf, which fixes that
// order.
struct EdgeKey {
    static uint32_t Hash(const Edge& e) { return e.a.Hash() * 31u + e.b.Hash(); }
    static bool Equal(const Edge& x, const Edge& y) { return x.a == y.a && x.b == y.b; }
};

bool PositionLess(const Geom::Vec3& p, const Geom::Vec3& q)
{
    if (p.x != q.x)
        return p.x < q.x;
    if (p.y != q.y)
        return p.y < q.y;
    return p.z < q.z;
}

// Edge m runs from vertex m to the next, wrapping at the end: with 4 vertices, edge 3 joins
// vertices 3 and 0. Neighbours that walk a shared edge in opposite directions still get the same
// key.
Edge EdgeOf(const EdPoly& poly, int32_t m)
{
    const Geom::Vec3& p = poly.verts[m].pos;
    const Geom::Vec3& q = poly.verts[(m + 1) % poly.verts.Count()].pos;
    return PositionLess(q, p) ? Edge{ q, p } : Edge{ p, q };
}

// Whether two compiled polygons may share one draw.
bool SameDrawState(const Engine::MapPoly& a, const Engine::MapPoly& b)
{
    if (a.material != b.material || a.lightmapPage != b.lightmapPage || a.vertexBuffer != b.vertexBuffer)
        return false;
    // The XOR leaves just the bits that differ. The merged bit is masked out so that an already
    // merged polygon can go on taking plain ones.
    if (((a.flags ^ b.flags) & ~kCompiledPolyMerged) != 0)
        return false;
    // Sky portals are refused even when both polygons are one.
    return ((a.flags | b.flags) & EdPoly::SkyPortal) == 0;
}

} // namespace

void SortPolysByRenderKey(const Array<EdPoly>& polys, Array<int32_t>& order)
{
    order.Resize(polys.Count());
    for (int32_t i = 0; i < polys.Count(); i++)
        order[i] = i;
    // The order starts as 0..n-1 and the sort is stable, so polygons with equal keys keep their
    // source order.
    StableSort(order.Data(), order.Count(),
               [&](int32_t a, int32_t b) { return KeyLess(KeyOf(polys[a]), KeyOf(polys[b])); });
}

bool SameRenderKey(const EdPoly& a, const EdPoly& b)
{
    RenderKey x = KeyOf(a), y = KeyOf(b);
    return !KeyLess(x, y) && !KeyLess(y, x);
}

// Each polygon queues at most one successor, so a chain is a path and not a flood fill; neighbours
// passed over start or join later chains. A patch has no entries in the edge map and forms a chain
// of its own. chainIds must already reach up to end.
void ChainPolysByEdges(const Array<EdPoly>& polys, Array<int32_t>& order, Array<uint32_t>& chainIds,
                       uint32_t& chainCounter, int32_t start, int32_t end)
{
    HashMap<Edge, Array<int32_t>, EdgeKey> edges;
    for (int32_t k = start; k < end; k++) {
        const EdPoly& poly = polys[order[k]];
        if (poly.IsPatch())
            continue;
        for (int32_t m = 0; m < poly.verts.Count(); m++)
            edges.ValueAt(edges.FindOrAdd(EdgeOf(poly, m))).Add(order[k]);
    }

    // Indexed by polygon, not by position in order.
    Array<uint8_t> visited;
    visited.ResizeFill(polys.Count(), 0);
    Array<int32_t> chained;
    Array<int32_t> queue;
    for (int32_t q = start; q < end; q++) {
        if (visited[order[q]])
            continue;
        chainCounter++;
        queue.Clear();
        queue.Add(order[q]);
        for (int32_t head = 0; head < queue.Count(); head++) {
            int32_t x = queue[head];
            // Taken before the polygon is added, so the count is its offset: with start 10 and 3
            // polygons chained, this writes position 13.
            chainIds[start + chained.Count()] = chainCounter;
            chained.Add(x);
            visited[x] = 1;
            const EdPoly& poly = polys[x];
            if (poly.IsPatch())
                continue;
            int32_t best = -1;
            float bestDot = 0;
            for (int32_t m = 0; m < poly.verts.Count(); m++) {
                Edge edge = EdgeOf(poly, m);
                const Array<int32_t>* sharing = edges.FindValue(edge);
                if (!sharing) {
                    Log::PrintLevel(5, "possible NaN in edge verts: v0 [%g %g %g] v1 [%g %g %g]", edge.a.x, edge.a.y,
                                    edge.a.z, edge.b.x, edge.b.y, edge.b.z);
                    continue;
                }
                for (int32_t other : *sharing) {
                    if (visited[other])
                        continue;
                    float dot = Geom::Dot(polys[other].plane.n, poly.plane.n);
                    // Testing best < 0 first lets the first neighbour win even when its dot is
                    // negative.
                    if (best < 0 || dot > bestDot) {
                        best = other;
                        bestDot = dot;
                    }
                }
            }
            if (best >= 0) {
                queue.Add(best);
                visited[best] = 1;
            }
        }
    }
    // Written back only now, because the loop above still reads its starting polygons from order.
    for (int32_t k = 0; k < chained.Count(); k++)
        order[start + k] = chained[k];
}

void TessellatePolyByGrid(float size, const EdPoly& poly, Array<EdPoly>& out)
{
    out.Clear();
    // Written as a negation so that a NaN size is refused too.
    if (!(size > 0) || poly.IsPatch())
        return;
    out.Add(poly);
    const Geom::Vec3& n = poly.plane.n;
    int32_t major = 0;
    if (std::fabs(n.y) > std::fabs(n[major]))
        major = 1;
    if (std::fabs(n.z) > std::fabs(n[major]))
        major = 2;
    for (int32_t step = 1; step <= 2; step++) {
        int32_t axis = (major + step) % 3;
        // The range is rounded outwards. With size 64 and bounds 10 to 130, cells 0 to 3 give
        // planes at 0, 64, 128 and 192, of which only 64 and 128 can cut.
        double first = std::floor(double(poly.bounds.minv[axis]) / size);
        double last = std::ceil(double(poly.bounds.maxv[axis]) / size);
        for (double cell = first; cell <= last; cell++) {
            float c = float(cell * size);
            // The same plane facing both ways, so clipping one copy by each yields the two
            // complementary halves.
            Geom::Plane3 below = { { 0, 0, 0 }, -c };
            below.n[axis] = 1;
            Geom::Plane3 above = { { 0, 0, 0 }, c };
            above.n[axis] = -1;
            for (int32_t k = 0; k < out.Count(); k++) {
                if (out[k].ClassifyPlane(below, EdPoly::kPlaneEpsilon) != 2)
                    continue;
                // Copied before the clip below changes out[k]. Pieces added here are reached by
                // this same loop, as the count is read anew each time.
                EdPoly other = out[k];
                out[k].ClipByPlane(below, nullptr, EdPoly::kPlaneEpsilon);
                other.ClipByPlane(above, nullptr, EdPoly::kPlaneEpsilon);
                out.Add(other);
            }
        }
    }
}

// The caller must have checked that the joint count fits 16 bits. Replaced triangles stay in the
// array, and the moved ones keep their old polygon number, until MergeRenderGroups compacts.
void MergePolyRecord(Engine::MapFile& file, int32_t q, int32_t c, int32_t firstPoly, Array<int32_t>& remap)
{
    Engine::MapPoly& target = file.polys[q];
    const Engine::MapPoly& source = file.polys[c];
    target.plane = uint32_t(-1);
    target.flags |= kCompiledPolyMerged;
    target.bounds.Add(source.bounds);
    // A polygon's triangles must be one contiguous run, which can only grow at the array's end. A
    // target at 10 with 4 triangles in an array of 40 is copied to 40..43; 3 source triangles then
    // fill 44..46. A further merge into it finds 47 == 47 and copies nothing.
    if (target.firstTriangle + target.triangleCount != uint32_t(file.triangles.Count())) {
        uint32_t first = uint32_t(file.triangles.Count());
        for (uint32_t t = 0; t < target.triangleCount; t++)
            file.triangles.Add(file.triangles[int32_t(target.firstTriangle + t)]);
        target.firstTriangle = first;
    }
    for (uint32_t t = 0; t < source.triangleCount; t++)
        file.triangles.Add(file.triangles[int32_t(source.firstTriangle + t)]);
    target.triangleCount = uint16_t(target.triangleCount + source.triangleCount);
    // Zero marks the record as taken. It must come last, since source refers to this same record.
    file.polys[c].triangleCount = 0;
    remap[c - firstPoly] = q - firstPoly;
}

bool MergeRenderGroups(int32_t firstTriangle, int32_t firstPoly, Engine::MapBrush& model, Engine::MapFile& file,
                       HashMap<int32_t, int32_t>& indexMap, const Geom::Vec3& range)
{
    int32_t count = file.polys.Count() - firstPoly;
    if (count <= 0)
        return false;
    Array<int32_t> remap;
    remap.Resize(count);
    for (int32_t r = 0; r < count; r++)
        remap[r] = r;

    // Built once from the boxes before any merge. Boxes only grow, so a pair whose joint box fits
    // the range also had its first boxes that close, and the tree still finds it.
    Geom::AabbTree<int32_t> tree;
    for (int32_t r = 0; r < count; r++)
        tree.AddItem(file.polys[firstPoly + r].bounds, r);
    tree.Build(8);

    int32_t merges = 0;
    Array<int32_t> candidates;
    Array<float> distances;
    for (int32_t r = 0; r < count; r++) {
        int32_t q = firstPoly + r;
        if (file.polys[q].triangleCount == 0)
            continue;
        Geom::Box3 query = file.polys[q].bounds;
        query.InflateVec(range);
        candidates.Clear();
        tree.QueryBox(query, candidates);
        Geom::Vec3 centre = file.polys[q].bounds.Centre();
        distances.Resize(candidates.Count());
        for (int32_t k = 0; k < candidates.Count(); k++)
            distances[k] = (file.polys[firstPoly + candidates[k]].bounds.Centre() - centre).LengthSquared();
        // Holds positions in candidates, not polygon numbers, so one index serves both candidates
        // and distances. Nearest come first, and the distances are not updated as Q grows.
        Array<int32_t> byDistance;
        for (int32_t k = 0; k < candidates.Count(); k++)
            byDistance.Add(k);
        StableSort(byDistance.Data(), byDistance.Count(),
                   [&](int32_t a, int32_t b) { return distances[a] < distances[b]; });
        for (int32_t k : byDistance) {
            int32_t c = firstPoly + candidates[k];
            if (c == q)
                continue;
            // Fetched again for each candidate, so the tests see the box, plane and count left by
            // the previous merge.
            const Engine::MapPoly& Q = file.polys[q];
            const Engine::MapPoly& C = file.polys[c];
            if (C.triangleCount == 0 || !SameDrawState(Q, C))
                continue;
            // Added as 32-bit values: 40000 + 30000 gives 70000 and is refused, where a 16-bit sum
            // would wrap to 4464.
            if (int32_t(Q.triangleCount) + int32_t(C.triangleCount) > kMaxPolyTriangles)
                continue;
            // SameDrawState has already matched these flags, so looking at Q's is enough for both.
            if ((Q.flags & (EdPoly::Planar | EdPoly::Portal)) != 0 && Q.plane != C.plane)
                continue;
            Geom::Box3 joint = Q.bounds;
            joint.Add(C.bounds);
            Geom::Vec3 size = joint.Size();
            // The limit is on the joint box, not the gap: with a range of 512, boxes 0..300 and
            // 400..600 span 600 and stay apart.
            if (size.x > range.x || size.y > range.y || size.z > range.z)
                continue;
            MergePolyRecord(file, q, c, firstPoly, remap);
            merges++;
        }
    }
    if (merges == 0)
        return false;

    // Entries naming a merged polygon follow the merges to the polygon that
    // kept its own triangles.
    for (int32_t e = 0; e < indexMap.Count(); e++) {
        int32_t r = indexMap.ValueAt(e) - firstPoly;
        if (r < 0 || r >= count)
            continue;
        // This ends because a merged polygon has no triangles left and is skipped from then on, so
        // the links cannot form a loop.
        while (remap[r] != r)
            r = remap[r];
        indexMap.ValueAt(e) = firstPoly + r;
    }
    Log::Printf("%d polys merged as render groups", merges);

    Array<Engine::MapPoly> kept;
    Array<Engine::MapTriangle> triangles;
    Array<int32_t> newIndex;
    newIndex.Resize(count);
    for (int32_t r = 0; r < count; r++) {
        const Engine::MapPoly& poly = file.polys[firstPoly + r];
        // If polygon 1 of 4 went into 0, newIndex is 0, 1, 1, 2. An entry still naming 1 would
        // land on old polygon 2, which is why the map had to follow the merges first.
        newIndex[r] = kept.Count();
        if (poly.triangleCount == 0)
            continue;
        Engine::MapPoly copy = poly;
        copy.firstTriangle = uint32_t(firstTriangle + triangles.Count());
        for (uint32_t t = 0; t < poly.triangleCount; t++) {
            // Read from the old array, which must stay whole until every kept run has been copied.
            Engine::MapTriangle tri = file.triangles[int32_t(poly.firstTriangle + t)];
            tri.poly = uint32_t(firstPoly + kept.Count());
            triangles.Add(tri);
        }
        kept.Add(copy);
    }
    for (int32_t e = 0; e < indexMap.Count(); e++) {
        int32_t r = indexMap.ValueAt(e) - firstPoly;
        if (r >= 0 && r < count)
            indexMap.ValueAt(e) = firstPoly + newIndex[r];
    }
    Log::Printf("reder-opt brush polys reduced from %d to %d", count, kept.Count());

    // Cutting back to the first indices assumes this model's polygons and triangles are the last
    // in the file; anything behind them would be lost.
    file.polys.Resize(firstPoly);
    for (const Engine::MapPoly& poly : kept)
        file.polys.Add(poly);
    file.triangles.Resize(firstTriangle);
    for (const Engine::MapTriangle& tri : triangles)
        file.triangles.Add(tri);
    model.polyCount = uint32_t(kept.Count());
    return true;
}

float CompiledTriangleRayTest(Engine::MapFile* file, int64_t, const uint32_t* element,
                              const Engine::MapKdTree::Ray& ray, float best)
{
    Geom::Vec3 corners[3];
    if (!Engine::TriangleCorners(*file, *element, corners))
        return best;
    Geom::Ray3 line = { ray.origin, ray.direction };
    float u = 0, v = 0;
    float t = line.IntersectTriangle(corners[0], corners[1], corners[2], u, v, 0);
    // A hit beyond best is returned as it is, so only a result below best means a nearer hit.
    return t >= 0 ? t : best;
}
