// Outside removal for hollow worlds: the empty space the game can reach is
// flood-filled through the portals of a BSP of the CSG world, starting from
// the leafs that hold the map information's inside points (or, without
// them, the map's actors), and every CSG world poly that faces
// unreached space gets the CSG removed flag. A flood that leaves the level's
// bounds means the shell has a hole: the map leaks, and the shortest leak
// path is kept for the views to draw.
#include "editor/map/EdMap.h"

#include "Core/Containers/BitArray.h"
#include "Core/Diag/Log.h"
#include "editor/map/CsgFragments.h"
#include "editor/map/MapActors.h"
#include "engineexport/bsp/BspParallel.h"
#include "engineexport/bsp/LeakPath.h"
#include "engineexport/build/MapBuildInfo.h"

#include <cmath>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kWorldBrush = 1;
constexpr int32_t kWorldBoxPolys = 6;
// Portals smaller than this are closed: slivers between touching brushes
// must not leak.
constexpr float kMinPortalArea = 0.02f;
// The editor record's flag: the actor stays out of the inside flood.
constexpr uint32_t kOutsideWorld = 0x4;

bool Contains(const Geom::Box3& outer, const Geom::Box3& inner)
{
    return inner.minv.x >= outer.minv.x && inner.minv.y >= outer.minv.y && inner.minv.z >= outer.minv.z &&
           inner.maxv.x <= outer.maxv.x && inner.maxv.y <= outer.maxv.y && inner.maxv.z <= outer.maxv.z;
}

float Distance(const Geom::Vec3& a, const Geom::Vec3& b)
{
    Geom::Vec3 d = a - b;
    return std::sqrt(Geom::Dot(d, d));
}

// The map information's inside points when it has any; otherwise the
// positions of the actors that are not brushes and not marked as outside.
Array<Geom::Vec3> CollectEntityPoints(const EdMap& map)
{
    const Engine::MapInfo* info = GetBuildMapInfo(map);
    if (info && info->insidePoints.Count() > 0)
        return info->insidePoints;
    Array<Geom::Vec3> points;
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!actor || !MapActors::IsActor(actor) || MapActors::IsBrushActor(actor) ||
            (MapActors::GetEditorFlags(actor) & kOutsideWorld))
            continue;
        points.Add(MapActors::GetVec3(actor, "origin"));
    }
    return points;
}

std::vector<Geom::Vec3> LeafCentres(const BspWorld& bsp)
{
    std::vector<Geom::Vec3> centres(static_cast<size_t>(bsp.leafs.Count()));
    BspParallelFor(bsp.leafs.Count(), [&](int32_t leaf) { centres[size_t(leaf)] = GetCsgCellCenter(bsp, leaf); });
    return centres;
}

// open[p] is set for the portals whose polygon has at least minPortalArea:
// smaller ones are closed. Measured once, in parallel, for all the walks.
std::vector<uint8_t> OpenPortals(const BspWorld& bsp, float minPortalArea)
{
    std::vector<uint8_t> open(static_cast<size_t>(bsp.portals.Count()));
    BspParallelFor(bsp.portals.Count(),
                   [&](int32_t p) { open[size_t(p)] = !(bsp.portals[p].polygon.Area() < minPortalArea); });
    return open;
}

// The other leaf of portal p seen from leaf, or -1 when the portal is
// missing, closed or leads nowhere valid: the steps both the leak path's
// search and its hop bound take.
int32_t OpenNeighbour(const BspWorld& bsp, const std::vector<uint8_t>& open, int32_t leaf, int32_t p)
{
    if (uint32_t(p) >= uint32_t(bsp.portals.Count()))
        return -1;
    const BspPortal& portal = bsp.portals[p];
    int32_t other = portal.leafs[0] == leaf ? portal.leafs[1] : portal.leafs[0];
    if (uint32_t(other) >= uint32_t(bsp.leafs.Count()) || !open[size_t(p)])
        return -1;
    return other;
}

// The fewest portal steps from leaf `from` to every leaf (-1: unreachable),
// over the portals the leak path may take. Portals join their two leafs
// both ways, so this is also the fewest steps back to `from`.
std::vector<int32_t> PortalSteps(const BspWorld& bsp, const std::vector<uint8_t>& open, int32_t from)
{
    std::vector<int32_t> steps(size_t(bsp.leafs.Count()), -1);
    std::vector<int32_t> queue;
    steps[size_t(from)] = 0;
    queue.push_back(from);
    for (size_t head = 0; head < queue.size(); head++) {
        int32_t leaf = queue[head];
        for (int32_t p : bsp.leafs[leaf].portals) {
            int32_t other = OpenNeighbour(bsp, open, leaf, p);
            if (other >= 0 && steps[size_t(other)] < 0) {
                steps[size_t(other)] = steps[size_t(leaf)] + 1;
                queue.push_back(other);
            }
        }
    }
    return steps;
}

Array<Geom::Vec3> LeakPathBetween(const BspWorld& bsp, const std::vector<Geom::Vec3>& centres,
                                  const std::vector<uint8_t>& open, int32_t fromLeaf, int32_t toLeaf)
{
    Array<Geom::Vec3> path;
    const int32_t leafCount = bsp.leafs.Count();
    if (fromLeaf == toLeaf || uint32_t(fromLeaf) >= uint32_t(leafCount) || uint32_t(toLeaf) >= uint32_t(leafCount))
        return path;

    std::vector<float> distance(size_t(leafCount), std::numeric_limits<float>::infinity());
    std::vector<int32_t> previous(size_t(leafCount), -1);
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    distance[size_t(fromLeaf)] = 0;
    heap.push({ 0.0f, fromLeaf });
    while (!heap.empty()) {
        auto [d, leaf] = heap.top();
        heap.pop();
        if (leaf == toLeaf)
            break;
        if (d > distance[size_t(leaf)])
            continue;
        for (int32_t p : bsp.leafs[leaf].portals) {
            int32_t other = OpenNeighbour(bsp, open, leaf, p);
            if (other < 0)
                continue;
            float total = d + Distance(centres[size_t(leaf)], centres[size_t(other)]);
            if (total < distance[size_t(other)]) {
                distance[size_t(other)] = total;
                previous[size_t(other)] = leaf;
                heap.push({ total, other });
            }
        }
    }

    Array<int32_t> leafs;
    for (int32_t leaf = toLeaf; leaf >= 0 && leafs.Count() <= leafCount; leaf = previous[size_t(leaf)]) {
        leafs.Add(leaf);
        if (leaf == fromLeaf)
            break;
    }
    if (leafs.Count() < 2 || leafs.Last() != fromLeaf)
        return path;
    for (int32_t i = 0, j = leafs.Count() - 1; i < j; i++, j--)
        std::swap(leafs[i], leafs[j]);

    path.Add(centres[size_t(leafs[0])]);
    for (int32_t k = 1; k < leafs.Count(); k++) {
        for (int32_t p : bsp.leafs[leafs[k]].portals) {
            if (uint32_t(p) >= uint32_t(bsp.portals.Count()) || !bsp.portals[p].ConnectsLeaf(leafs[k - 1]))
                continue;
            path.Add(bsp.portals[p].polygon.Centroid());
            break;
        }
    }
    path.Add(centres[size_t(leafs.Last())]);
    return path;
}

} // namespace

Array<Geom::Vec3> FindLeakPath(const BspWorld& bsp, int32_t fromLeaf, int32_t toLeaf, float minPortalArea)
{
    const int32_t leafCount = bsp.leafs.Count();
    if (fromLeaf == toLeaf || uint32_t(fromLeaf) >= uint32_t(leafCount) || uint32_t(toLeaf) >= uint32_t(leafCount))
        return Array<Geom::Vec3>();
    return LeakPathBetween(bsp, LeafCentres(bsp), OpenPortals(bsp, minPortalArea), fromLeaf, toLeaf);
}

void EdMap::RemoveOutsidePolys()
{
    EdBrush& csgWorld = Brush(kWorldBrush);
    BspSettings bspSettings;
    bspSettings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    BspWorld bsp(bspSettings);
    Array<Geom::Polygon> input;
    for (const EdPoly& poly : csgWorld.polys) {
        if (poly.verts.Count() == 0 || poly.IsPatch() || !(poly.flags & EdPoly::Structural))
            continue;
        Geom::Polygon outline;
        poly.GetPolygon(outline);
        outline.userData = poly.flags;
        input.Add(std::move(outline));
    }
    bsp.Build(input, Array<Geom::Vec3>());

    Geom::Box3 worldBounds;
    for (int32_t i = kWorldBoxPolys; i < csgWorld.polys.Count(); i++)
        if (csgWorld.polys[i].verts.Count() > 0)
            worldBounds.Add(csgWorld.polys[i].bounds);
    worldBounds.Inflate(100.0f);

    Array<Geom::Vec3> points = CollectEntityPoints(*this);
    Log::Printf("%d entity points found", int(points.Count()));
    if (points.Count() == 0) {
        Log::Printf("no entity points found - cannot mark outside");
        return;
    }

    const int32_t leafCount = bsp.leafs.Count();
    BitArray visited;
    visited.Resize(leafCount);
    for (const Geom::Vec3& point : points) {
        int32_t leaf = bsp.FindLeaf(point);
        if (leaf >= 0)
            visited.Set(leaf);
    }
    int32_t initial = visited.PopCount();
    Log::Printf("%d initial leafs contain entities", int(initial));
    if (initial == 0) {
        Log::Printf("no initial leafs contain entities - cannot mark outside");
        return;
    }
    leakPath.Clear();

    const std::vector<uint8_t> open = OpenPortals(bsp, kMinPortalArea);
    Array<int32_t> seeds;
    for (int32_t leaf = 0; leaf < leafCount; leaf++)
        if (visited.Test(leaf))
            seeds.Add(leaf);
    // A leak path through k portals has k + 2 points, and k is at least the
    // fewest portal steps between its ends; an outside leaf that cannot beat
    // the stored path, or whose path was already computed, is skipped. The
    // paths that are computed, and which one is kept, stay the same.
    std::vector<Geom::Vec3> centres;
    std::vector<int32_t> steps;
    BitArray tried;
    tried.Resize(leafCount);
    Array<int32_t> triedLeafs;
    Array<int32_t> stack;
    for (int32_t seed : seeds) {
        stack.Clear();
        stack.Add(seed);
        steps.clear();
        for (int32_t leaf : triedLeafs)
            tried.Clear(leaf);
        triedLeafs.Clear();
        while (stack.Count() > 0) {
            int32_t top = stack.Last();
            if (top != seed && !Contains(worldBounds, bsp.leafs[top].bounds) && !tried.Test(top)) {
                tried.Set(top);
                triedLeafs.Add(top);
                if (leakPath.Count() > 0 && steps.empty())
                    steps = PortalSteps(bsp, open, seed);
                bool mayBeShorter =
                    steps.empty() || (steps[size_t(top)] >= 0 && steps[size_t(top)] + 2 < leakPath.Count());
                if (mayBeShorter) {
                    if (centres.empty())
                        centres = LeafCentres(bsp);
                    Array<Geom::Vec3> path = LeakPathBetween(bsp, centres, open, top, seed);
                    if (path.Count() > 1 && (leakPath.Count() == 0 || leakPath.Count() > path.Count()))
                        leakPath = std::move(path);
                }
            }
            stack.RemoveAt(stack.Count() - 1);
            visited.Set(top);
            for (int32_t p : bsp.leafs[top].portals) {
                if (uint32_t(p) >= uint32_t(bsp.portals.Count()))
                    continue;
                const BspPortal& portal = bsp.portals[p];
                if (!open[size_t(p)])
                    continue;
                for (int32_t other : portal.leafs)
                    if (other >= 0 && other < leafCount && !visited.Test(other))
                        stack.Add(other);
            }
        }
    }
    int32_t reached = visited.PopCount();
    Log::Printf("%d/%d final leafs contain entities", int(reached), int(leafCount));
    for (int32_t leaf = 0; leaf < leafCount; leaf++) {
        if (visited.Test(leaf) && !Contains(worldBounds, bsp.leafs[leaf].bounds)) {
            Log::Printf("map LEAKED!");
            break;
        }
    }

    // The polys' leafs are found in parallel (the tree is only read).
    const int32_t polyCount = csgWorld.polys.Count();
    std::vector<int32_t> polyLeafs(static_cast<size_t>(polyCount));
    BspParallelFor(polyCount, [&](int32_t i) { polyLeafs[size_t(i)] = bsp.FindLeaf(csgWorld.polys[i].GetCenter()); });
    int32_t marked = 0;
    int32_t unassigned = 0;
    for (int32_t i = 0; i < polyCount; i++) {
        EdPoly& poly = csgWorld.polys[i];
        int32_t leaf = polyLeafs[size_t(i)];
        if (leaf < 0) {
            unassigned++;
            continue;
        }
        if (!visited.Test(leaf)) {
            poly.flags |= EdPoly::Flag49;
            marked++;
        }
    }
    Log::Printf("%d/%d CSG polys marked as removed", int(marked), int(csgWorld.polys.Count()));
    if (unassigned > 0)
        Log::Printf("%d CSG polys not assigned", int(unassigned));
}
