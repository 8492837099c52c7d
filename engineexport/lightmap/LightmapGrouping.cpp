// Connectivity (per-corner tangents, neighbours across edges) and the
// grouping of triangles into lightmap charts.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Containers/Sort.h"
#include "Core/Containers/StableSort.h"
#include "Core/Crypto/Random128.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/TangentFrame.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace {

// Flags that must agree for two triangles to share a group: sky portal, no
// lightmap and the split group.
constexpr uint32_t kJoinMask = 0x2e000008;
// A joined group stays below this many luxel units (plus a texel of margin
// on both sides) in each direction.
constexpr float kMaxGroupLuxels = 2048.0f;
// Projected triangles closer than this to one another's edge lines count
// as touching, not overlapping.
constexpr float kOverlapTolerance = 0.01f;
// The isolated-triangle pass stops after this many passes even when a pair
// of triangles keeps trading places.
constexpr int32_t kMaxIsolatedPasses = 64;

// A line in the form n.p + d = 0 with n of unit length, so At gives a signed distance in the units
// of the projected positions, which is what kOverlapTolerance is measured in.
struct EdgeLine {
    Geom::Vec2 n;
    float d;
    float At(const Geom::Vec2& p) const { return n.x * p.x + n.y * p.y + d; }
};

// The three edge lines of a projected triangle, each oriented so that the
// corner off the edge lies on its negative side.
void EdgeLines(const Geom::Vec2 p[3], EdgeLine lines[3])
{
    for (int32_t k = 0; k < 3; k++) {
        Geom::Vec2 a = p[k], b = p[(k + 1) % 3], opposite = p[(k + 2) % 3];
        Geom::Vec2 e = b - a;
        float length = e.Length();
        // A zero-length edge has no direction to divide by. Its all-zero line gives 0 at every
        // point, which SeparatedBy takes as outside, so a triangle with such an edge counts as
        // separate from any other.
        if (length == 0) {
            lines[k] = { { 0, 0 }, 0 };
            continue;
        }
        Geom::Vec2 n = { -e.y / length, e.x / length };
        EdgeLine line = { n, -(n.x * a.x + n.y * a.y) };
        // The winding of the projected triangle is unknown, so the third corner decides the side.
        // For (0,0), (1,0), (0,1) the first edge has n = (0,1) and the corner (0,1) gives 1, so
        // the line is flipped to n = (0,-1) and gives -1 there.
        if (line.At(opposite) > 0)
            line = { { -n.x, -n.y }, -line.d };
        lines[k] = line;
    }
}

// True when one edge line has all three corners of the other triangle on its outer side. A corner
// up to kOverlapTolerance inside still passes, so triangles that share an edge are not reported as
// overlapping. The test covers the edges of one triangle only; TrianglesSeparate runs it both
// ways.
bool SeparatedBy(const EdgeLine lines[3], const Geom::Vec2 other[3])
{
    for (int32_t k = 0; k < 3; k++) {
        bool outside = true;
        for (int32_t c = 0; c < 3 && outside; c++)
            outside = lines[k].At(other[c]) >= -kOverlapTolerance;
        if (outside)
            return true;
    }
    return false;
}

} // namespace

// The fixed seed gives each new group the same starting state, so the random sequence of a group
// does not depend on when or in what order it was created.
LightmapGroup::LightmapGroup()
{
    Random128 generator;
    generator.SeedFixed();
    random[0] = generator.words[0];
    random[1] = generator.words[1];
}

Geom::Vec2 LightmapGroup::SurfaceToTexel(const Geom::Vec2& p) const
{
    // Inverse of the affine 2D map (x, y, 1) * M.
    float a = texelMatrix[0][0], b = texelMatrix[0][1];
    float c = texelMatrix[1][0], d = texelMatrix[1][1];
    float det = a * d - b * c;
    // A matrix that cannot be inverted, for instance one that is still all zero, maps every point
    // to the origin instead of dividing by zero.
    if (det == 0)
        return { 0, 0 };
    // The third row is the translation, so it is taken off first; what remains is multiplied by
    // the inverse of the 2 by 2 part.
    float px = p.x - texelMatrix[2][0], py = p.y - texelMatrix[2][1];
    return { (px * d - py * c) / det, (py * a - px * b) / det };
}

// Drops the coordinate along the axis and keeps the other two in their x, y, z order. Any axis
// other than 0 and 1 is treated as z, so callers mask the axis word with 3 first.
Geom::Vec2 LightmapBuilder::Project(const Geom::Vec3& p, int32_t axis)
{
    return axis == 0 ? Geom::Vec2{ p.y, p.z } : axis == 1 ? Geom::Vec2{ p.x, p.z } : Geom::Vec2{ p.x, p.y };
}

// Fills the corner tangents and the neighbour links from the pools and the edge table. The links
// depend on the axis words, so it has to run before Group and again whenever a triangle's axis
// word changes, as Group does after isolated triangles have moved.
void LightmapBuilder::BuildConnectivity()
{
    int32_t n = triangles.count;
    Array<const Geom::Vec3*> cornerPositions, cornerNormals;
    Array<const Geom::Vec2*> cornerUvs;
    Array<uintptr_t> keys;
    Array<Geom::Vec3> tangents, bitangents;
    cornerPositions.Resize(3 * n);
    cornerNormals.Resize(3 * n);
    cornerUvs.Resize(3 * n);
    keys.Resize(n);
    tangents.Resize(3 * n);
    bitangents.Resize(3 * n);
    for (int32_t i = 0; i < n; i++) {
        const LightmapTriangle& t = triangles[i];
        keys[i] = uintptr_t(i);
        for (int32_t k = 0; k < 3; k++) {
            // These point into the pools, so nothing may be added to the pools until the tangent
            // frames are computed.
            cornerPositions[3 * i + k] = &positions[t.position[k]];
            cornerNormals[3 * i + k] = &normals[t.normal[k]];
            cornerUvs[3 * i + k] = &uvs[t.uv[k]];
        }
    }
    Geom::ComputeTangentFrames(n, cornerPositions.data, cornerNormals.data, cornerUvs.data, keys.data, tangents.data,
                               bitangents.data, 90.0f);
    for (int32_t i = 0; i < n; i++) {
        LightmapTriangle& t = triangles[i];
        for (int32_t k = 0; k < 3; k++) {
            const Geom::Vec3& tangent = tangents[3 * i + k];
            Geom::Vec3 plain = Cross(normals[t.normal[k]], tangent);
            t.tangent[k][0] = tangent.x;
            t.tangent[k][1] = tangent.y;
            t.tangent[k][2] = tangent.z;
            // The fourth component keeps only the handedness: the bitangent can be rebuilt as the
            // cross product of normal and tangent times this sign, which is -1 where the computed
            // bitangent points the other way.
            t.tangent[k][3] = Dot(plain, bitangents[3 * i + k]) < 0 ? -1.0f : 1.0f;
        }
        for (int32_t k = 0; k < 3; k++) {
            int32_t u = FindNeighbourAcrossEdge(t.object, t.position[k], t.position[(k + 1) % 3], i);
            // A chart is projected along one axis and side, so a neighbour with another axis word
            // is no candidate for the same group. FindNeighbourAcrossEdge leaves this test out
            // because MoveIsolatedTriangles looks for exactly those neighbours.
            if (u >= 0 && triangles[u].axisWord != t.axisWord)
                u = -1;
            t.neighbour[k] = u;
        }
    }
}

// Returns the triangle on the other side of edge p-q within the same object, or -1 when there is
// none or when light may not run on across the edge: the sky portal, emissive and no-lightmap
// flags must agree, and two different materials are accepted only if neither side is emissive.
int32_t LightmapBuilder::FindNeighbourAcrossEdge(int32_t object, int32_t p, int32_t q, int32_t triangle) const
{
    LightmapEdgeKey key = { p < q ? p : q, p < q ? q : p, object };
    int32_t entry = edgeMap.Find(key);
    if (entry < 0)
        return -1;
    const LightmapEdge& edge = edges[edgeMap.ValueAt(entry)];
    int32_t other = -1;
    // The first slot held by another triangle wins. A third triangle on the edge has no slot, so
    // it finds the first one while neither slot holder finds it back; neighbour links are
    // therefore not always mutual.
    for (int32_t slot : edge.triangles)
        if (slot >= 0 && slot != triangle) {
            other = slot;
            break;
        }
    if (other < 0)
        return -1;
    const LightmapTriangle& a = triangles[triangle];
    const LightmapTriangle& b = triangles[other];
    uint32_t fa = a.Flags(), fb = b.Flags();
    if ((fa ^ fb) & (kLmTriSkyPortal | kLmTriEmissive | kLmTriNoLightmap))
        return -1;
    if (a.material != b.material && ((fa | fb) & kLmTriEmissive))
        return -1;
    return other;
}

float LightmapBuilder::TriangleLuxelSize(int32_t triangle) const
{
    uint32_t flags = triangles[triangle].Flags();
    // The quality field picks a factor on the base size. With a luxel size of 4 and index 2 the
    // result is 4 * 0.5 = 2; a sky portal or no-lightmap triangle then gets 16, a much coarser
    // grid.
    float size = settings.luxelSize * kLightmapQualityFactors[(flags >> kLmTriQualityShift) & 15];
    if (flags & (kLmTriSkyPortal | kLmTriNoLightmap))
        size *= 8;
    return size;
}

Geom::Box2 LightmapBuilder::TriangleLuxelBox(int32_t triangle) const
{
    Geom::Box2 box;
    // With unlimited groups no corner is added to the box, so the triangle's extent does not count
    // towards the group size limit.
    if (settings.flags & kLightmapUnlimitedGroups)
        return box;
    const LightmapTriangle& t = triangles[triangle];
    float inverse = 1.0f / TriangleLuxelSize(triangle);
    for (int32_t k = 0; k < 3; k++)
        box.AddPoint(Project(positions[t.position[k]], t.axisWord & 3) * inverse);
    return box;
}

// Updates the group's side only; the caller sets the triangle's own group index.
// MoveIsolatedTriangles relies on this, since it still needs the old index afterwards to take the
// triangle out of its former group.
void LightmapBuilder::AddTriangleToGroup(int32_t triangle, int32_t group)
{
    LightmapGroup& g = *groups[group];
    g.triangles.Add(triangle);
    g.luxelBox.Add(TriangleLuxelBox(triangle));
}

bool LightmapBuilder::TrianglesSeparate(int32_t t, int32_t u, int32_t axis) const
{
    Geom::Vec2 pt[3], pu[3];
    for (int32_t k = 0; k < 3; k++) {
        pt[k] = Project(positions[triangles[t].position[k]], axis);
        pu[k] = Project(positions[triangles[u].position[k]], axis);
    }
    EdgeLine lt[3], lu[3];
    EdgeLines(pt, lt);
    EdgeLines(pu, lu);
    // Two triangles that do not overlap in the plane have a separating line along an edge of one
    // of them, but it may belong to either, so both sets of edges are tried.
    return SeparatedBy(lt, pu) || SeparatedBy(lu, pt);
}

// Checks the cheap conditions first and the overlap last. Nothing is changed in the group, but the
// query writes into the result list of worker 0, so this must not run on several threads at once.
// The triangle's axis word must already be the one it would have in the group.
bool LightmapBuilder::CanJoinGroup(int32_t triangle, int32_t group)
{
    const LightmapTriangle& t = triangles[triangle];
    const LightmapGroup& g = *groups[group];
    if (t.axisWord != g.axisWord)
        return false;
    if ((t.Flags() ^ g.flags) & kJoinMask)
        return false;
    // All triangles of a group share one grid, so the luxel size must match exactly; both sides
    // come from TriangleLuxelSize, which makes the float comparison reliable.
    float luxel = TriangleLuxelSize(triangle);
    if (luxel != g.texelSizeU || luxel != g.texelSizeV)
        return false;
    Geom::Box2 united = g.luxelBox;
    united.Add(TriangleLuxelBox(triangle));
    // The limit is tested only when the box would grow. A group that is already too large, such as
    // one made from a single big polygon, can still take triangles that lie within its box. An
    // extent of 2049 units passes, as 2049 - 2 = 2047, while 2050 is refused.
    bool grows = united.minv != g.luxelBox.minv || united.maxv != g.luxelBox.maxv;
    if (grows && (united.maxv.x - united.minv.x - 2 >= kMaxGroupLuxels ||
                  united.maxv.y - united.minv.y - 2 >= kMaxGroupLuxels))
        return false;

    int32_t axis = t.axisWord & 3;
    Geom::Box3 query;
    for (int32_t k = 0; k < 3; k++)
        query.AddPoint(positions[t.position[k]]);
    // The box is stretched without limit along the projection axis, because triangles at different
    // depths land on the same texels once projected.
    query.minv[axis] = -Geom::kHuge;
    query.maxv[axis] = Geom::kHuge;
    Array<int32_t>& found = workerResults[0];
    sceneTree.QueryBox(0, query, found);
    for (int32_t place : found) {
        // The tree returns places of trace records, which need not be triangle indices, so each is
        // mapped back before use.
        int32_t u = TraceTriangle(place);
        if (u != triangle && triangles[u].group == group && !TrianglesSeparate(triangle, u, axis))
            return false;
    }
    return true;
}

// Starts a group with this triangle as its only member and sets the triangle's group index. The
// luxel size, flags and axis word taken here are what CanJoinGroup compares later candidates with.
int32_t LightmapBuilder::CreateGroup(int32_t triangle)
{
    LightmapTriangle& t = triangles[triangle];
    RefPtr<LightmapGroup> group(new LightmapGroup());
    float luxel = TriangleLuxelSize(triangle);
    group->texelSizeU = luxel;
    group->texelSizeV = luxel;
    group->flags = t.Flags() & kLightmapGroupFlagMask;
    group->axisWord = t.axisWord;
    group->triangles.Add(triangle);
    group->luxelBox = TriangleLuxelBox(triangle);
    int32_t index = groups.Add(group);
    t.group = index;
    return index;
}

bool LightmapBuilder::TryMergeGroups(int32_t target, int32_t source)
{
    LightmapGroup& from = *groups[source];
    // Every triangle is tested before the first one moves, so a refusal leaves both groups as they
    // were.
    for (int32_t s : from.triangles)
        if (!CanJoinGroup(s, target))
            return false;
    LightmapGroup& to = *groups[target];
    for (int32_t s : from.triangles) {
        to.triangles.Add(s);
        triangles[s].group = target;
    }
    to.luxelBox.Add(from.luxelBox);
    // The emptied source keeps its place in the list so that the group indices stored in other
    // triangles stay valid; CompressGroups removes it later.
    from.triangles.count = 0;
    return true;
}

// Moves a triangle that is alone in its polygon into the group that at least two of its three
// neighbours share, even if that changes its projection axis. Passes repeat because one move can
// change the majority for the next triangle. The result counts moves, so a triangle that moves
// twice counts twice.
int32_t LightmapBuilder::MoveIsolatedTriangles()
{
    HashMap<int32_t, int32_t> polyCounts;
    for (const LightmapTriangle& t : triangles)
        if (t.poly >= 0 && t.patch < 0)
            polyCounts.ValueAt(polyCounts.FindOrAdd(t.poly))++;
    int32_t moved = 0;
    for (int32_t pass = 0; pass < kMaxIsolatedPasses; pass++) {
        int32_t movedThisPass = 0;
        for (int32_t i : triangleOrder) {
            LightmapTriangle& t = triangles[i];
            if (t.patch >= 0 || (t.poly >= 0 && *polyCounts.FindValue(t.poly) > 1))
                continue;
            int32_t n[3], g[3];
            for (int32_t k = 0; k < 3; k++) {
                n[k] = FindNeighbourAcrossEdge(t.object, t.position[k], t.position[(k + 1) % 3], i);
                g[k] = n[k] >= 0 ? triangles[n[k]].group : -1;
            }
            // The group found on at least two edges, or -1. Groups 5, 7, 5 give 5; -1, 4, 4 give
            // 4; 1, 2, 3 give -1.
            int32_t target = g[0] >= 0 && (g[0] == g[1] || g[0] == g[2]) ? g[0]
                             : g[1] >= 0 && g[1] == g[2]                  ? g[1]
                                                                          : -1;
            if (target < 0 || target == t.group)
                continue;
            float limit = LightmapSmoothingCosine(t.Flags());
            const Geom::Vec3& own = normals[t.planeNormal];
            bool smooth = true;
            // Only neighbours in the target group are compared. A dot product below the cosine
            // limit means the planes meet at more than the smoothing angle, and then the triangle
            // stays where it is.
            for (int32_t k = 0; k < 3 && smooth; k++)
                if (n[k] >= 0 && g[k] == target && Dot(normals[triangles[n[k]].planeNormal], own) < limit)
                    smooth = false;
            if (!smooth)
                continue;
            int32_t oldAxis = t.axisWord;
            // CanJoinGroup compares and projects with the triangle's own axis word, so the
            // target's is put in place for the test and the old one restored on refusal.
            t.axisWord = groups[target]->axisWord;
            if (!CanJoinGroup(i, target)) {
                t.axisWord = oldAxis;
                continue;
            }
            AddTriangleToGroup(i, target);
            if (t.group >= 0) {
                Array<int32_t>& list = groups[t.group]->triangles;
                for (int32_t k = 0; k < list.count; k++)
                    if (list[k] == i) {
                        // The last entry fills the gap, as the order within the list is not kept.
                        // The former group's luxel box is not shrunk and may stay larger than its
                        // remaining triangles need.
                        list[k] = list[list.count - 1];
                        list.count--;
                        break;
                    }
            }
            t.group = target;
            movedThisPass++;
        }
        moved += movedThisPass;
        if (movedThisPass == 0)
            break;
    }
    return moved;
}

// Drops empty groups and renumbers the rest without changing their order. With triangle counts 3,
// 0, 2 the map is 0, -1, 1, so triangles of group 2 now refer to group 1.
void LightmapBuilder::CompressGroups()
{
    Array<int32_t> remap;
    remap.Resize(groups.count);
    Array<RefPtr<LightmapGroup>> kept;
    for (int32_t g = 0; g < groups.count; g++) {
        remap[g] = -1;
        if (groups[g]->triangles.count > 0)
            remap[g] = kept.Add(groups[g]);
    }
    for (LightmapTriangle& t : triangles)
        if (t.group >= 0)
            t.group = remap[t.group];
    groups = std::move(kept);
}

void LightmapBuilder::SortAndFlagGroups()
{
    Array<int32_t> order;
    order.Resize(groups.count);
    for (int32_t g = 0; g < groups.count; g++)
        order[g] = g;
    // Largest texel area first, then the wider one; the stable sort keeps equal sizes in their
    // earlier order. The comparison reads the groups through their old indices, so the list is
    // replaced only after the sort. Areas are 64-bit to avoid overflow.
    StableSort(order.data, order.count, [this](int32_t a, int32_t b) {
        const LightmapGroup& ga = *groups[a];
        const LightmapGroup& gb = *groups[b];
        int64_t areaA = int64_t(ga.width) * ga.height, areaB = int64_t(gb.width) * gb.height;
        if (areaA != areaB)
            return areaA > areaB;
        return ga.width > gb.width;
    });
    Array<RefPtr<LightmapGroup>> sorted;
    for (int32_t g : order)
        sorted.Add(groups[g]);
    groups = std::move(sorted);
    for (int32_t g = 0; g < groups.count; g++)
        for (int32_t t : groups[g]->triangles)
            triangles[t].group = g;

    for (LightmapTriangle& t : triangles)
        t.ClearFlags(0xfc00);
    static const uint32_t kBorder[3] = { kLmTriBorderAB, kLmTriBorderBC, kLmTriBorderCA };
    for (const RefPtr<LightmapGroup>& group : groups)
        for (int32_t i : group->triangles) {
            LightmapTriangle& t = triangles[i];
            for (int32_t k = 0; k < 3; k++)
                if (t.neighbour[k] < 0 || triangles[t.neighbour[k]].group != t.group)
                    t.SetFlags(kBorder[k]);
        }
}

void LightmapBuilder::Group()
{
    // Larger triangles (by their area seen along their axis) seed and grow
    // groups first; the index breaks ties so the order is reproducible.
    Array<float> keys;
    keys.Resize(triangles.count);
    triangleOrder.Resize(triangles.count);
    for (int32_t i = 0; i < triangles.count; i++) {
        const LightmapTriangle& t = triangles[i];
        const Geom::Vec3& a = positions[t.position[0]];
        float area = 0.5f * Cross(positions[t.position[1]] - a, positions[t.position[2]] - a).Length();
        if (t.planeNormal >= 0) {
            const Geom::Vec3& n = normals[t.planeNormal];
            // Scaling by the normal's dominant component turns the true area into the projected
            // one: an area of 10 with the normal (0.6, 0, 0.8) counts as 8.
            area *= std::fabs(n[n.DominantAxis()]);
        }
        keys[i] = area;
        triangleOrder[i] = i;
    }
    Sort(triangleOrder, [&keys](int32_t a, int32_t b) { return keys[a] > keys[b] || (keys[a] == keys[b] && a < b); });

    // Triangles of one polygon in one object go into one group without asking CanJoinGroup, so a
    // polygon is not split here by size or overlap. The object is part of the key because polygon
    // numbers may repeat between objects.
    HashMap<KeyPair<int32_t, int32_t>, int32_t> polyGroups;
    for (int32_t i : triangleOrder) {
        LightmapTriangle& t = triangles[i];
        if (t.poly < 0 || t.patch >= 0)
            continue;
        KeyPair<int32_t, int32_t> key = { t.poly, t.object };
        int32_t entry = polyGroups.Find(key);
        if (entry < 0) {
            polyGroups.ValueAt(polyGroups.Add(key)) = CreateGroup(i);
        } else {
            t.group = polyGroups.ValueAt(entry);
            AddTriangleToGroup(i, t.group);
        }
    }
    progress.Invoke(0, 0, String::StringFromCStr("Grouping (assign)"));

    for (int32_t i : triangleOrder) {
        if (triangles[i].patch >= 0)
            continue;
        // A triangle that no earlier, larger one has taken in starts its own group, so from here
        // on the neighbours always have a valid group to be tested against.
        if (triangles[i].group < 0)
            CreateGroup(i);
        for (int32_t k = 0; k < 3; k++) {
            int32_t u = triangles[i].neighbour[k];
            if (u >= 0 && triangles[u].group < 0 && CanJoinGroup(u, triangles[i].group)) {
                triangles[u].group = triangles[i].group;
                AddTriangleToGroup(u, triangles[i].group);
            }
        }
    }
    progress.Invoke(0, 0, String::StringFromCStr("Grouping (merge)"));

    // Each successful merge empties one group for good, as no triangle refers to it afterwards, so
    // the loop must come to an end. Sweeps repeat because a merge can bring new pairs of groups
    // into contact.
    for (bool merged = true; merged;) {
        merged = false;
        for (int32_t i : triangleOrder) {
            if (triangles[i].patch >= 0)
                continue;
            for (int32_t k = 0; k < 3; k++) {
                int32_t u = triangles[i].neighbour[k];
                // The index is read again for each edge, since a merge on the previous edge may
                // have moved this triangle to another group.
                int32_t own = triangles[i].group;
                if (u < 0 || triangles[u].group < 0 || triangles[u].group == own)
                    continue;
                int32_t other = triangles[u].group;
                // The group with fewer triangles is tested and moved, which keeps the number of
                // overlap queries low.
                bool ownLarger = groups[own]->triangles.count >= groups[other]->triangles.count;
                int32_t target = ownLarger ? own : other;
                int32_t source = ownLarger ? other : own;
                if (TryMergeGroups(target, source))
                    merged = true;
            }
        }
    }

    int32_t moved = MoveIsolatedTriangles();
    if (moved > 0) {
        Log::Printf("%d isolated group tris moved", moved);
        // Moved triangles have new axis words, so the links filtered by axis are out of date and
        // would give wrong border flags in SortAndFlagGroups.
        BuildConnectivity();
    }

    progress.Invoke(0, 0, String::StringFromCStr("Grouping (compress)"));
    CompressGroups();
    Log::Printf("%d groups found", groups.count);

    // The groups' grids are what grows with the level; a bake they would
    // not fit in stops here, before any is allocated.
    if (!GroupsFit()) {
        Cancel();
        return;
    }
    progress.Invoke(0, 0, String::StringFromCStr("Grouping (allocate)"));
    // In an ambient-occlusion bake every group has one basis; set here once
    // rather than by each parallel job.
    if (settings.aoDistance > 0)
        settings.basisCount = 1;
    if (groups.count > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(
                             [this](int32_t g, int32_t worker) { SetupGroupTexels(g, worker); }),
                         groups.count, 1);
    // These groups join after the parallel setup, which therefore does not touch them, but before
    // the sort, so that they are ordered together with the others.
    InjectStaticModelGroups();

    Log::Printf("LM: allocated, sorting...");
    progress.Invoke(0, 0, String::StringFromCStr("Sorting groups"));
    int64_t runs = 0;
    for (const RefPtr<LightmapGroup>& group : groups)
        runs += group->runTriangles.count;
    Log::Printf("SRT: %" PRId64, runs);
    SortAndFlagGroups();
}
