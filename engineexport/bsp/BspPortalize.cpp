// Portals of a built tree and the convex volumes of its leafs.
//
// Every distinct node plane gets a polygon across the whole world, which is
// pushed down the tree and cut along the way; the pieces that reach an
// empty leaf on each side are the portals between those two leafs. A leaf's
// volume is bounded by the planes of its ancestors, so its faces are the
// world-sized polygons of those planes clipped by each other.
#include "editor/map/BspWorld.h"

#include "Core/Containers/OwnPtr.h"
#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "editor/edpoly/EdPoly.h"
#include "engineexport/bsp/BspParallel.h"

#include <algorithm>
#include <cmath>

using Geom::Plane3;
using Geom::PointGrid;
using Geom::Polygon;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// Polygons that close zones off: portal surfaces that are not hints.
const uint64_t kZonePortalMask = EdPoly::Portal | EdPoly::Hint;
const uint64_t kZonePortalBits = EdPoly::Portal;
// The portal base polygons reach this far beyond the world bounds.
const float kBaseMargin = 100.0f;
// A leaf face matches a portal only when their normals are this parallel.
const float kFaceMatchDot = 0.9f;
// In distance mode, the farthest portal point may lie this far off a face.
const float kAcceptDistance = 1.0f / 288.0f;
// A portal narrower than this is a sliver of two planes meeting at a shallow
// angle, not an opening: after the weld its corners nearly or wholly lie on
// a line, and no face of its leafs decides its side.
const float kSliverWidth = kAcceptDistance;

struct Vec3ExactKey {
    static uint32_t Hash(const Vec3& key) { return key.Hash(); }
    static bool Equal(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

Vec4 PlaneKey(const Plane3& p)
{
    return { p.n.x, p.n.y, p.n.z, p.d };
}

Plane3 Negated(const Plane3& p)
{
    return { { -p.n.x, -p.n.y, -p.n.z }, -p.d };
}

bool SamePlane(const Plane3& a, const Plane3& b)
{
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.d == b.d;
}

Geom::Box3 PointsBox(const Array<Vec3>& points)
{
    Geom::Box3 box = Geom::Box3::Empty();
    for (const Vec3& p : points)
        box.AddPoint(p);
    return box;
}

// The leafs a fragment reached so far, kept in its user fields.
int32_t FirstLeaf(const Polygon& fragment)
{
    return int32_t(int64_t(fragment.userData));
}

int32_t SecondLeaf(const Polygon& fragment)
{
    return int32_t(fragment.flags);
}

void SetFirstLeaf(Polygon& fragment, int32_t leaf)
{
    fragment.userData = uint64_t(int64_t(leaf));
}

void SetSecondLeaf(Polygon& fragment, int32_t leaf)
{
    fragment.flags = uint32_t(leaf);
}

// The box of a polygon's points, to find planes that leave every point
// behind without measuring each point. A plane's distance, summed in the
// same order, only grows as a coordinate moves toward the side its normal
// points to, so no point lies farther in front than the box's corner that
// the normal points to. Non-finite coordinates break that, and then no
// plane is known to leave the polygon behind.
struct FaceExtent {
    explicit FaceExtent(const Polygon& poly)
    {
        for (const Vec3& p : poly.points)
            box.AddPoint(p);
        finite = !box.IsEmpty() && std::isfinite(box.minv.x) && std::isfinite(box.minv.y) &&
                 std::isfinite(box.minv.z) && std::isfinite(box.maxv.x) && std::isfinite(box.maxv.y) &&
                 std::isfinite(box.maxv.z);
    }

    // Every point lies more than the tolerance behind the plane.
    bool WhollyBehind(const Plane3& plane) const
    {
        if (!finite)
            return false;
        Vec3 corner = { plane.n.x >= 0 ? box.maxv.x : box.minv.x, plane.n.y >= 0 ? box.maxv.y : box.minv.y,
                        plane.n.z >= 0 ? box.maxv.z : box.minv.z };
        return plane.Distance(corner) < -BspWorld::kEpsilon;
    }

    Geom::Box3 box = Geom::Box3::Empty();
    bool finite = false;
};

// The weld of one leaf's face cuts: the points a PointGrid of the weld
// radius would give, found among the points stored so far through a list
// sorted by x, which for the corners of one leaf is cheaper than the grid's
// cell lookups. A stored point within the radius lies within twice the
// radius on x, and its distance is measured as the grid measures it; a
// point with a non-finite coordinate is at no finite distance from any, so
// it is always stored. Only the grid's visiting order tells two stored
// points at the same distance apart: at such a tie the leaf's points move
// into a grid, in the order stored, and it welds from then on.
class LeafWeld {
public:
    explicit LeafWeld(BspLeafCutScratch& scratch)
        : stored(scratch.welded), byX(scratch.weldedByX)
    {
        stored.Resize(0);
        byX.Resize(0);
    }

    bool WeldOrInsert(Vec3& point)
    {
        if (grid)
            return grid->WeldOrInsert(point);
        const bool finite = std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
        if (!finite) {
            stored.Add(point);
            return true;
        }
        const float radiusSquared = BspWorld::kWeldRadius * BspWorld::kWeldRadius;
        const double reach = 2.0 * double(BspWorld::kWeldRadius);
        const double x = double(point.x);
        const XKey* begin = byX.Data();
        const XKey* end = begin + byX.Count();
        const XKey* first =
            std::lower_bound(begin, end, x - reach, [](const XKey& k, double v) { return double(k.x) < v; });
        int32_t nearest = -1;
        float best = Geom::kHuge;
        bool tie = false;
        for (const XKey* k = first; k < end && double(k->x) <= x + reach; k++) {
            const Vec3& s = stored[k->index];
            // Stored points lie more than the radius apart: an equal one is
            // the only one at distance zero.
            if (s.x == point.x && s.y == point.y && s.z == point.z) {
                nearest = k->index;
                tie = false;
                break;
            }
            float dx = s.x - point.x, dy = s.y - point.y, dz = s.z - point.z;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= radiusSquared && d2 < best) {
                best = d2;
                nearest = k->index;
                tie = false;
            } else if (d2 <= radiusSquared && d2 == best) {
                tie = true;
            }
        }
        if (tie) {
            grid = OwnPtr<PointGrid>(new PointGrid(BspWorld::kWeldCellSize, BspWorld::kWeldRadius));
            for (Vec3 s : stored)
                grid->WeldOrInsert(s);
            return grid->WeldOrInsert(point);
        }
        if (nearest >= 0) {
            point = stored[nearest];
            return false;
        }
        int32_t at = int32_t(
            std::upper_bound(begin, end, point.x, [](float v, const XKey& k) { return v < k.x; }) - begin);
        byX.Add(XKey{ point.x, stored.Count() });
        std::move_backward(byX.Data() + at, byX.Data() + byX.Count() - 1, byX.Data() + byX.Count());
        byX[at] = XKey{ point.x, stored.Count() };
        stored.Add(point);
        return true;
    }

private:
    using XKey = BspLeafCutScratch::XKey;
    Array<Vec3>& stored;
    Array<XKey>& byX;
    OwnPtr<PointGrid> grid;
};

// The most child links from the root to any node.
int32_t TreeDepth(const Array<BspNode>& nodes)
{
    int32_t deepest = 0;
    ForEachBspNodeDepth(nodes, [&](const BspNode&, int32_t depth) { deepest = depth > deepest ? depth : deepest; });
    return deepest;
}

void MoveAppend(Array<Polygon>& to, Array<Polygon>& from)
{
    to.Reserve(to.Count() + from.Count());
    for (Polygon& poly : from)
        to.Add(std::move(poly));
    // Resize, not Clear: the list keeps its storage for its next use.
    from.Resize(0);
}

// Reusable lists of one worker's pushes, a few per tree depth, so that a
// push does not allocate fresh lists at every node it visits; and the
// polygons it dropped, whose point storage the next cut reuses, so that the
// workers seldom meet in the heap.
struct PushLists {
    static constexpr int32_t kPerDepth = 5;
    static constexpr int32_t kMaxSpare = 4096;
    Array<Array<Polygon>> polys;
    Array<Array<int8_t>> sides;
    Array<Polygon> spare;

    explicit PushLists(int32_t depths)
    {
        polys.Resize(depths * kPerDepth);
        sides.Resize(depths);
    }

    // A copy of q, in a dropped polygon's storage when there is one.
    Polygon Copy(const Polygon& q)
    {
        if (spare.Count() == 0)
            return q;
        Polygon copy = std::move(spare.Last());
        spare.Resize(spare.Count() - 1);
        copy.points.Assign(q.points);
        copy.plane = q.plane;
        copy.flags = q.flags;
        copy.userData = q.userData;
        return copy;
    }

    void Drop(Polygon& poly)
    {
        if (poly.points.Capacity() > 0 && spare.Count() < kMaxSpare)
            spare.Add(std::move(poly));
    }

    // Empties the list; its polygons' storage is kept for later copies.
    void Drop(Array<Polygon>& list)
    {
        for (Polygon& poly : list)
            Drop(poly);
        list.Resize(0);
    }
};

// Pushes the fragments down from node nodeIndex (at tree depth `depth`):
// they are cut by the planes on the way, labelled by the empty leafs they
// reach and appended to `out`; pieces that end in solid space are dropped.
// The order of `out` is, at every node, the pieces of the front side, then
// those of the back side, then those of the fragments lying in the node's
// plane (pushed to the back, then the front). `fragments` is used up.
// Only a fragment lying in a node's plane is pushed into both of the node's
// sides and can reach two leafs; the others reach one leaf at most and are
// never portals. So unless `labelled` is set (the fragments come from such a
// push), pieces that reach a leaf are dropped there instead of labelled and
// returned: `out` still gets every piece that reaches two leafs, in the same
// order, and far fewer pieces wait in it to be dropped.
void PushFragments(const BspWorld& world, Array<Polygon>& fragments, int32_t nodeIndex, Array<Polygon>& out,
                   PushLists& lists, int32_t depth, bool labelled)
{
    const BspNode& node = world.nodes[nodeIndex];
    if (node.leaf >= 0 && !labelled) {
        lists.Drop(fragments);
        return;
    }
    if (node.leaf >= 0) {
        for (Polygon& fragment : fragments) {
            int32_t a = FirstLeaf(fragment), b = SecondLeaf(fragment);
            if (a == node.leaf || b == node.leaf) {
            } else if (a == -1) {
                SetFirstLeaf(fragment, node.leaf);
            } else if (b == -1) {
                SetSecondLeaf(fragment, node.leaf);
            } else if (!(world.settings.flags & BSP_QUIET)) {
                Log::Printf("WARNING: portal hits >2 leafs!, surface: %0.4f", double(fragment.Area()));
            }
        }
        MoveAppend(out, fragments);
        return;
    }
    if (node.HasZeroNormal()) {
        lists.Drop(fragments);
        return;
    }

    const Plane3& s = node.plane;
    Plane3 negated = Negated(s);
    Array<int8_t>& sides = lists.sides[depth];
    sides.Resize(0);
    bool allFront = true, allBack = true;
    for (const Polygon& fragment : fragments) {
        int side = SamePlane(fragment.plane, s) || SamePlane(fragment.plane, negated)
                       ? 0
                       : fragment.Classify(s, BspWorld::kEpsilon);
        sides.Add(int8_t(side));
        allFront &= side == 1;
        allBack &= side == -1;
    }
    if (allFront) {
        if (node.front >= 0 && fragments.Count() > 0)
            PushFragments(world, fragments, node.front, out, lists, depth + 1, labelled);
        else if (labelled)
            MoveAppend(out, fragments);
        else
            lists.Drop(fragments);
        return;
    }
    if (allBack) {
        if (node.back >= 0)
            PushFragments(world, fragments, node.back, out, lists, depth + 1, labelled);
        else
            lists.Drop(fragments);
        return;
    }

    Array<Polygon>* level = &lists.polys[depth * PushLists::kPerDepth];
    Array<Polygon>& front = level[0];
    Array<Polygon>& back = level[1];
    Array<Polygon>& coplanar = level[2];
    for (int32_t i = 0; i < fragments.Count(); i++) {
        Polygon& q = fragments[i];
        switch (sides[i]) {
        case 1:
            front.Add(std::move(q));
            break;
        case -1:
            back.Add(std::move(q));
            break;
        case 2: {
            Polygon inFront = lists.Copy(q);
            inFront.Clip(negated, nullptr, BspWorld::kEpsilon);
            if (inFront.points.Count() > 2)
                front.Add(std::move(inFront));
            else
                lists.Drop(inFront);
            q.Clip(s, nullptr, BspWorld::kEpsilon);
            if (q.points.Count() > 2)
                back.Add(std::move(q));
            break;
        }
        default:
            if (node.back >= 0)
                coplanar.Add(std::move(q));
            break;
        }
    }
    lists.Drop(fragments);
    if (node.front >= 0 && front.Count() > 0)
        PushFragments(world, front, node.front, out, lists, depth + 1, labelled);
    else if (labelled)
        MoveAppend(out, front);
    else
        lists.Drop(front);
    if (node.back >= 0 && back.Count() > 0)
        PushFragments(world, back, node.back, out, lists, depth + 1, labelled);
    else
        lists.Drop(back);
    Array<Polygon>& single = level[3];
    Array<Polygon>& pieces = level[4];
    for (Polygon& q : coplanar) {
        single.Add(std::move(q));
        PushFragments(world, single, node.back, pieces, lists, depth + 1, true);
        if (node.front >= 0 && pieces.Count() > 0)
            PushFragments(world, pieces, node.front, out, lists, depth + 1, true);
        else
            MoveAppend(out, pieces);
    }
    coplanar.Resize(0);
}

} // namespace

// Drops the sliver portals; the others keep their order, and each leaf's
// list keeps its portals in portal order. Returns the count dropped and
// takes those that were assigned to a zone portal off zoneAssigned.
int32_t DropSliverPortals(Array<BspPortal>& portals, Array<BspLeaf>& leafs, int32_t& zoneAssigned)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < portals.Count(); i++) {
        if (BspWorld::IsSliverPortal(portals[i].polygon)) {
            zoneAssigned -= portals[i].zonePortal >= 0 ? 1 : 0;
            continue;
        }
        if (kept != i)
            portals[kept] = std::move(portals[i]);
        kept++;
    }
    int32_t dropped = portals.Count() - kept;
    if (dropped == 0)
        return 0;
    portals.Resize(kept);
    for (BspLeaf& leaf : leafs)
        leaf.portals.Resize(0);
    for (int32_t i = 0; i < portals.Count(); i++)
        for (int32_t leaf : portals[i].leafs)
            leafs[leaf].portals.Add(i);
    return dropped;
}

void BspWorld::Portalize(const Array<Polygon>& inputPolys)
{
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    portals.Clear();
    zonePortals.Clear();
    for (BspLeaf& leaf : leafs) {
        leaf.portals.Clear();
        leaf.portalSides.Resize(0);
    }

    // Each plane once, in the orientation of the first node using it.
    HashSet<Vec4, BspPlaneKey> candidates;
    for (const BspNode& node : nodes) {
        if (node.leaf != -1 || node.HasZeroNormal())
            continue;
        if (!candidates.Contains(PlaneKey(Negated(node.plane))))
            candidates.Insert(PlaneKey(node.plane));
    }
    if (!quiet)
        Log::Printf("%d candidate portal planes extracted", candidates.Count());

    Timer timer;
    timer.Start();
    int32_t planeCount = candidates.Count();
    // Each plane's polygon is pushed down the tree on its own (the tree is
    // only read), so a block of planes runs in parallel; the pieces are then
    // taken plane by plane in order on this thread, which keeps the portals'
    // numbering the same at every worker count, and which reports progress
    // and sees a cancel between planes. A quiet build reports no progress, so
    // all planes make one block: the planes' costs differ widely, and a
    // block waits for its slowest plane.
    const int32_t blockSize = quiet ? (planeCount > 0 ? planeCount : 1) : 256;
    const int32_t treeDepth = TreeDepth(nodes);
    // Each worker reuses one set of push lists for all its planes, so that
    // the workers seldom meet in the heap.
    Array<OwnPtr<PushLists>> workerLists;
    for (int32_t w = 0; w < BspWorkerCount(); w++)
        workerLists.Add(OwnPtr<PushLists>(new PushLists(treeDepth + 1)));
    Array<Array<Polygon>> pieces;
    Array<int32_t> leafPortals;
    leafPortals.ResizeFill(leafs.Count(), 0);
    for (int32_t blockStart = 0; blockStart < planeCount; blockStart += blockSize) {
        int32_t blockCount = planeCount - blockStart < blockSize ? planeCount - blockStart : blockSize;
        pieces.Resize(blockCount);
        auto push = [&](int32_t k, int32_t worker) {
            const Vec4& key = candidates.KeyAt(blockStart + k);
            Plane3 plane = { { key.x, key.y, key.z }, key.w };
            pieces[k].Resize(0);
            if (IsCancelRequested())
                return;
            Array<Polygon> fragments;
            Polygon base;
            MakeBasePolygon(plane, base);
            SetFirstLeaf(base, -1);
            SetSecondLeaf(base, -1);
            fragments.Add(std::move(base));
            if (nodes.Count() == 0) {
                pieces[k] = std::move(fragments);
                return;
            }
            OwnPtr<PushLists> own;
            PushLists* lists = worker >= 0 && worker < workerLists.Count() ? workerLists[worker].Get() : nullptr;
            if (!lists) {
                own = OwnPtr<PushLists>(new PushLists(treeDepth + 1));
                lists = own.Get();
            }
            PushFragments(*this, fragments, 0, pieces[k], *lists, 0, false);
            // Only pieces with a leaf on each side become portals; the others
            // are dropped here, so that a large block holds little.
            Array<Polygon>& out = pieces[k];
            int32_t kept = 0;
            for (int32_t i = 0; i < out.Count(); i++) {
                if (FirstLeaf(out[i]) < 0 || SecondLeaf(out[i]) < 0) {
                    lists->Drop(out[i]);
                    continue;
                }
                if (kept != i)
                    out[kept] = std::move(out[i]);
                kept++;
            }
            out.Resize(kept);
        };
        BspParallelForWorkers(blockCount, push);
        // Every list the block's portals go to grows once.
        int32_t blockPortals = 0;
        for (int32_t k = 0; k < blockCount; k++) {
            for (const Polygon& fragment : pieces[k]) {
                if (FirstLeaf(fragment) < 0 || SecondLeaf(fragment) < 0)
                    continue;
                blockPortals++;
                leafPortals[FirstLeaf(fragment)]++;
                leafPortals[SecondLeaf(fragment)]++;
            }
        }
        portals.Reserve(portals.Count() + blockPortals);
        for (int32_t k = 0; k < blockCount; k++) {
            for (const Polygon& fragment : pieces[k]) {
                if (FirstLeaf(fragment) < 0 || SecondLeaf(fragment) < 0)
                    continue;
                for (int32_t leaf : { FirstLeaf(fragment), SecondLeaf(fragment) }) {
                    if (leafPortals[leaf] > 0)
                        leafs[leaf].portals.Reserve(leafs[leaf].portals.Count() + leafPortals[leaf]);
                    leafPortals[leaf] = 0;
                }
            }
        }
        for (int32_t k = 0; k < blockCount; k++) {
            if (IsCancelRequested())
                return;
            if (!quiet)
                progress.Invoke(float(blockStart + k) * 100.0f / float(planeCount), -1.0f,
                                String::StringFromCStr("Portalizing"));
            const Vec4& key = candidates.KeyAt(blockStart + k);
            Plane3 plane = { { key.x, key.y, key.z }, key.w };
            for (Polygon& fragment : pieces[k]) {
                int32_t a = FirstLeaf(fragment), b = SecondLeaf(fragment);
                if (a < 0 || b < 0)
                    continue;
                BspPortal portal;
                portal.leafs[0] = a;
                portal.leafs[1] = b;
                portal.polygon = std::move(fragment);
                portal.polygon.plane = plane;
                portal.bounds = PointsBox(portal.polygon.points);
                int32_t index = portals.Count();
                portals.Add(std::move(portal));
                leafs[a].portals.Add(index);
                leafs[b].portals.Add(index);
            }
            pieces[k].Resize(0);
        }
    }

    // Mark the portals lying in zone-portal polygons, and weld the corners
    // that neighbouring portals share.
    Array<int32_t> zoneInputs;
    for (int32_t g = 0; g < inputPolys.Count(); g++)
        if ((inputPolys[g].userData & kZonePortalMask) == kZonePortalBits)
            zoneInputs.Add(g);
    PointGrid weld(kWeldCellSize, kWeldRadius);
    int32_t assigned = 0;
    for (BspPortal& portal : portals) {
        for (int32_t g : zoneInputs) {
            const Polygon& zonePoly = inputPolys[g];
            if (zonePoly.Classify(portal.polygon.plane, kEpsilon) == 0 &&
                portal.polygon.Classify(zonePoly.plane, kEpsilon) == 0 &&
                portal.polygon.Overlaps(zonePoly, kEpsilon)) {
                portal.zonePortal = int32_t(zonePoly.flags);
                portal.zonePortalFlags = zonePoly.userData;
                assigned++;
                break;
            }
        }
        for (Vec3& p : portal.polygon.points)
            weld.WeldOrInsert(p);
    }
    int32_t slivers = DropSliverPortals(portals, leafs, assigned);
    if (!quiet) {
        if (slivers > 0)
            Log::Printf("%d sliver portals dropped", slivers);
        Log::Printf("%d portals extracted", portals.Count());
        Log::Printf("portalized in %d msec", int(timer.Stop()));
        Log::Printf("%d zone portals assigned", assigned);
    }

    // The weld grid holds the dropped slivers' corners too; the volumes are
    // welded to the kept portals' corners alone, as a later rebuild from the
    // portals welds them.
    if (slivers > 0)
        BuildLeafVolumes();
    else
        BuildLeafVolumes(weld);
    if (settings.flags & BSP_LEAF_PORTALS_ONLY)
        return;
    BuildVisPortals();
    BuildZones();
}

// An area that, spread along the longest extent, is narrower than
// kSliverWidth.
bool BspWorld::IsSliverPortal(const Polygon& polygon)
{
    int32_t distinct = 0;
    float longest = 0.0f;
    const Array<Vec3>& points = polygon.points;
    for (int32_t i = 0; i < points.Count(); i++) {
        if (!(points[i] == points[(i + 1) % points.Count()]))
            distinct++;
        for (int32_t j = i + 1; j < points.Count(); j++)
            longest = std::fmax(longest, (points[i] - points[j]).Length());
    }
    return distinct < 3 || polygon.Area() <= kSliverWidth * longest;
}

void BspWorld::MakeBasePolygon(const Plane3& plane, Polygon& out) const
{
    Geom::Box3 box = bounds;
    box.Inflate(kBaseMargin);
    int c = plane.n.DominantAxis();
    int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    const float corners[4][2] = { { box.minv[c1], box.minv[c2] },
                                  { box.minv[c1], box.maxv[c2] },
                                  { box.maxv[c1], box.maxv[c2] },
                                  { box.maxv[c1], box.minv[c2] } };
    out.Clear();
    for (const auto& corner : corners) {
        Vec3 p = { 0, 0, 0 };
        p[c] = box.minv[c];
        p[c1] = corner[0];
        p[c2] = corner[1];
        p[c] += (-Geom::Dot(plane.n, p) - plane.d) / plane.n[c];
        out.points.Add(p);
    }
    const Array<Vec3>& q = out.points;
    if (Geom::Dot(plane.n, Geom::Cross(q[3] - q[0], q[1] - q[0])) < 0) {
        for (int32_t i = 0, j = q.Count() - 1; i < j; i++, j--) {
            Vec3 swap = out.points[i];
            out.points[i] = out.points[j];
            out.points[j] = swap;
        }
    }
    out.plane = plane;
}

void BspWorld::BuildLeafVolumes()
{
    if (IsCancelRequested())
        return;
    PointGrid grid(kWeldCellSize, kWeldRadius);
    for (BspPortal& portal : portals)
        for (Vec3& p : portal.polygon.points)
            grid.WeldOrInsert(p);
    BuildLeafVolumes(grid);
}

void BspWorld::BuildLeafVolumes(PointGrid& grid)
{
    if (IsCancelRequested())
        return;
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    Timer timer;
    timer.Start();
    // A leaf's faces and portal sides depend only on the tree and the
    // portals, so a block of leafs is cut in parallel; their corners are then
    // welded into the shared grid leaf by leaf in order, which keeps every
    // welded point the same at any worker count. A reporting build welds
    // on this thread after each block, reporting progress and seeing a
    // cancel between leafs; a quiet one welds each block as one more item of
    // the next block's loop, beside the cutting, and sees a cancel between
    // leafs too.
    int32_t unmatched = 0;
    int32_t count = leafs.Count();
    const int32_t blockSize = 1024;
    Array<BspLeafFaces> cut[2];
    Array<OwnPtr<BspLeafCutScratch>> workerScratch;
    for (int32_t w = 0; w < BspWorkerCount(); w++)
        workerScratch.Add(OwnPtr<BspLeafCutScratch>(new BspLeafCutScratch()));
    auto weld = [&](int32_t blockStart, const Array<BspLeafFaces>& faces) {
        for (int32_t k = 0; k < faces.Count() && !IsCancelRequested(); k++) {
            if (!quiet)
                progress.Invoke(float(blockStart + k) * 100.0f / float(count), -1.0f,
                                String::StringFromCStr("Leaf volume"));
            unmatched += BuildLeafVolume(blockStart + k, faces[k], grid);
        }
    };
    for (int32_t blockStart = 0, block = 0; blockStart < count; blockStart += blockSize, block ^= 1) {
        int32_t blockCount = count - blockStart < blockSize ? count - blockStart : blockSize;
        Array<BspLeafFaces>& current = cut[block];
        const Array<BspLeafFaces>& previous = cut[block ^ 1];
        current.Resize(blockCount);
        const int32_t alongside = quiet && blockStart > 0 ? 1 : 0;
        BspParallelForWorkers(blockCount + alongside, [&](int32_t k, int32_t worker) {
            if (k < alongside) {
                weld(blockStart - blockSize, previous);
            } else if (!IsCancelRequested()) {
                OwnPtr<BspLeafCutScratch> own;
                BspLeafCutScratch* scratch = worker >= 0 && worker < workerScratch.Count() ? workerScratch[worker].Get()
                                                                                           : nullptr;
                if (!scratch) {
                    own = OwnPtr<BspLeafCutScratch>(new BspLeafCutScratch());
                    scratch = own.Get();
                }
                CutLeafFaces(blockStart + k - alongside, current[k - alongside], *scratch);
            }
        });
        if (!quiet)
            weld(blockStart, current);
        if (IsCancelRequested())
            return;
    }
    if (quiet && count > 0) {
        int32_t lastBlock = (count - 1) / blockSize;
        weld(lastBlock * blockSize, cut[lastBlock % 2]);
        if (IsCancelRequested())
            return;
    }
    if (!quiet) {
        Log::Printf("built leaf volumes in %d msec", int(timer.Stop()));
        if (unmatched != 0)
            Log::Printf("ERROR: %d leaf portals don't match any side", unmatched);
    }
}

void BspWorld::CutLeafFaces(int32_t leafIndex, BspLeafFaces& out) const
{
    BspLeafCutScratch scratch;
    CutLeafFaces(leafIndex, out, scratch);
}

void BspWorld::CutLeafFaces(int32_t leafIndex, BspLeafFaces& out, BspLeafCutScratch& scratch) const
{
    out.planes.Resize(0);
    out.points.Resize(0);
    const BspLeaf& leaf = leafs[leafIndex];
    // The ancestors' planes, turned so that the leaf lies behind each.
    Array<Plane3>& planes = scratch.planes;
    planes.Resize(0);
    for (int32_t child = leaf.node, parent = child >= 0 ? nodes[child].parent : -1; parent >= 0;
         child = parent, parent = nodes[parent].parent) {
        const BspNode& a = nodes[parent];
        planes.Add(a.front == child ? Negated(a.plane) : a.plane);
    }

    LeafWeld leafWeld(scratch);
    Polygon& face = scratch.face;
    for (const Plane3& q : planes) {
        MakeBasePolygon(q, face);
        FaceExtent extent(face);
        for (const Plane3& r : planes) {
            // Most ancestor planes lie far from the face: a face wholly
            // behind one is left as it is by the clip.
            if (extent.WhollyBehind(r) || SamePlane(r, q) || face.Classify(r, kEpsilon) == 0)
                continue;
            face.ClipWelded(r, [&](Vec3& point) { leafWeld.WeldOrInsert(point); }, kEpsilon);
            extent = FaceExtent(face);
            if (face.points.Count() < 3)
                break;
        }
        if (face.points.Count() < 3)
            continue;
        for (const Vec3& p : face.points)
            out.points.Add(p);
        out.planes.Add(q);
    }
    out.logs = false;
    out.unmatched = DecidePortalSides(leafIndex, out.planes, out.portalSides, false, &out.logs);
}

int32_t BspWorld::BuildLeafVolume(int32_t leafIndex, const BspLeafFaces& cut, PointGrid& grid)
{
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    BspLeaf& leaf = leafs[leafIndex];
    // The distinct welded points in the order they first come. Most leafs
    // have few, and a search of those kept beats a hash set there; after the
    // weld, equal points also have equal bits, so both keep the same points.
    const int32_t kSearchedPoints = 256;
    StackArray<Vec3, kSearchedPoints> kept;
    HashSet<Vec3, Vec3ExactKey> pointSet;
    for (Vec3 p : cut.points) {
        grid.WeldOrInsert(p);
        bool known = false;
        if (cut.points.Count() > kSearchedPoints) {
            int32_t before = pointSet.Count();
            pointSet.Insert(p);
            known = pointSet.Count() == before;
        } else {
            for (int32_t i = kept.Count() - 1; i >= 0 && !known; i--)
                known = Vec3ExactKey::Equal(kept[i], p);
        }
        if (!known)
            kept.Add(p);
    }
    leaf.volumePoints = kept;
    leaf.bounds = PointsBox(leaf.volumePoints);
    leaf.volumePlanes.Assign(cut.planes);
    if (leaf.bounds.IsEmpty() && !quiet)
        Log::Printf("ERROR: leaf bounding box empty");
    if (cut.logs && !quiet)
        return DecidePortalSides(leafIndex, cut.planes, leaf.portalSides, true, nullptr);
    leaf.portalSides = cut.portalSides;
    return cut.unmatched;
}

int32_t BspWorld::DecidePortalSides(int32_t leafIndex, const Array<Plane3>& faces, BitArray& sides, bool log,
                                    bool* logs) const
{
    // A face on the portal's plane decides; else the one face the portal
    // lies in; else the nearest nearly parallel face when it is close enough.
    const BspLeaf& leaf = leafs[leafIndex];
    int32_t unmatched = 0;
    sides.Resize(leaf.portals.Count());
    sides.ClearAll();
    for (int32_t k = 0; k < leaf.portals.Count(); k++) {
        const BspPortal& portal = portals[leaf.portals[k]];
        const Plane3& P = portal.polygon.plane;
        bool decided = false;
        for (const Plane3& q : faces) {
            if (SamePlane(q, P)) {
                sides.Set(k);
                decided = true;
                break;
            }
            if (SamePlane(q, Negated(P))) {
                sides.Clear(k);
                decided = true;
                break;
            }
        }
        if (decided)
            continue;
        int32_t embedding = 0;
        for (const Plane3& q : faces) {
            float dot = Geom::Dot(q.n, P.n);
            if (std::fabs(dot) <= kFaceMatchDot || portal.polygon.Classify(q, kEpsilon) != 0)
                continue;
            if (dot > 0)
                sides.Set(k);
            else
                sides.Clear(k);
            if (++embedding > 1 && log)
                Log::Printf("warning: more than one bsp planes embeds portal!, falling back to distance mode");
        }
        if (embedding == 1)
            continue;
        // Every path from here on logs.
        if (logs)
            *logs = true;

        const Plane3* best = nullptr;
        float bestDistance = 1e37f;
        for (const Plane3& q : faces) {
            if (std::fabs(Geom::Dot(q.n, P.n)) <= kFaceMatchDot)
                continue;
            float farthest = 0;
            for (const Vec3& p : portal.polygon.points)
                farthest = std::fmax(farthest, std::fabs(q.Distance(p)));
            if (farthest < bestDistance) {
                bestDistance = farthest;
                best = &q;
            }
        }
        if (log) {
            Log::Printf("portal plane %g %g %g %g not assigned!", double(P.n.x), double(P.n.y), double(P.n.z),
                        double(P.d));
            Log::Printf("best plane to poly distance: %g", double(bestDistance));
            if (best)
                Log::Printf("best plane: %g %g %g %g", double(best->n.x), double(best->n.y), double(best->n.z),
                            double(best->d));
            for (int32_t v = 0; v < portal.polygon.points.Count(); v++) {
                const Vec3& p = portal.polygon.points[v];
                Log::Printf("vert %d : %g %g %g", v, double(p.x), double(p.y), double(p.z));
            }
        }
        if (best && bestDistance < kAcceptDistance) {
            if (log)
                Log::Printf("distance is small - accepting");
            if (Geom::Dot(best->n, P.n) > 0)
                sides.Set(k);
            else
                sides.Clear(k);
        } else {
            unmatched++;
        }
    }
    return unmatched;
}
