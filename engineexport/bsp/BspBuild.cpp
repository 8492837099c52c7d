// The solid-leaf tree build of BspWorld.
//
// The space in front of every polygon is empty; the space behind a
// structural polygon is solid unless more polygons remain there; portal and
// hint polygons cut space without closing it. Each node takes the plane of
// the best-scoring candidate: few splits, many coplanar polygons, balanced
// sides. Nodes and leafs are numbered depth first, front subtree first; the
// build keeps its own stack of pending subtrees instead of recursing, so a
// deep tree cannot exhaust the thread's stack.
#include "editor/map/BspWorld.h"

#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "editor/edpoly/EdPoly.h"
#include "engineexport/bsp/BspParallel.h"
#include "engineexport/bsp/BspSnapPlanes.h"
#include "engineexport/bsp/BspSplitCount.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Geom::Plane3;
using Geom::Polygon;
using Geom::Vec3;
using Geom::Vec4;

// Normals whose dot product reaches this may be the same plane.
static const float kNearNormal = 0.99f;
// A cut that leaves a piece of at most this area costs kSliverPenalty more
// splits: slivers make bad leafs and bad lightmaps.
static const float kSliverArea = 0.01f;
static const int32_t kSliverPenalty = 256;
static const float kBoundsMargin = 16.0f;
// Polygons with these flags cut space without closing it.
static const uint64_t kOpenFlags = EdPoly::Portal | EdPoly::Hint;

static Vec4 PlaneKey(const Plane3& p)
{
    return { p.n.x, p.n.y, p.n.z, p.d };
}

static Plane3 KeyPlane(const Vec4& v)
{
    return { { v.x, v.y, v.z }, v.w };
}

static Plane3 Negated(const Plane3& p)
{
    return { { -p.n.x, -p.n.y, -p.n.z }, -p.d };
}

static bool SamePlane(const Plane3& a, const Plane3& b)
{
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.d == b.d;
}

static bool IsAxial(const Plane3& p)
{
    return std::fmax(std::fabs(p.n.x), std::fmax(std::fabs(p.n.y), std::fabs(p.n.z))) >= 1.0f;
}

// A subtree still to build: the child on `side` (+1 front, -1 back) of
// node `parent`, with the polygons and hint points that fell there.
struct BspPendingChild {
    int32_t parent;
    int32_t side;
    int32_t depth;
    // The parent's plane came from a portal or hint polygon: an empty back
    // side is open space, not solid.
    bool openBehind;
    Array<Polygon> polygons;
    Array<Vec3> hints;
};

// The storage a build reuses from node to node. Each thread keeps what its
// builds used, up to a size (see BspScratchLease), so the many small trees
// of the CSG cutting allocate little.
struct BspBuildScratch {
    // Plane snapping.
    Array<float> areas;
    Array<int32_t> byArea;
    BspSnapPlanes snapPlanes;
    // The split choice of the node being split.
    BspNodeShape shape;
    Array<Plane3> candidates;
    Array<uint8_t> openPlane;
    Array<int32_t> order;
    Array<uint8_t> rank;
    Array<float> scores;
    Array<uint8_t> exact;
    Array<int32_t> which;
    // Subtrees still to build, and emptied polygon lists whose storage the
    // next children take over.
    Array<BspPendingChild> pending;
    Array<Array<Polygon>> spareLists;

    Array<Polygon> TakeList()
    {
        if (spareLists.Count() == 0)
            return Array<Polygon>();
        Array<Polygon> list = std::move(spareLists.Last());
        spareLists.Resize(spareLists.Count() - 1);
        return list;
    }

    void GiveList(Array<Polygon>& list)
    {
        list.Resize(0);
        if (list.Capacity() > 0)
            spareLists.Add(std::move(list));
    }

    // Whether any array grew past what a thread keeps between builds.
    bool Large() const
    {
        const int32_t kKeep = 4096;
        int32_t most = areas.Capacity() > shape.areas.Capacity() ? areas.Capacity() : shape.areas.Capacity();
        for (const Array<Polygon>& list : spareLists)
            most = list.Capacity() > most ? list.Capacity() : most;
        return most > kKeep || spareLists.Count() > 64 || pending.Capacity() > kKeep || snapPlanes.Count() > kKeep;
    }
};

// One build's scratch, taken from the calling thread's spare ones and given
// back at the end. A thread that waits for a parallel loop may run another
// job that builds a tree; that build takes a scratch of its own. Scratch
// grown large by a whole-world build is freed rather than kept.
class BspScratchLease {
public:
    BspScratchLease()
    {
        Array<OwnPtr<BspBuildScratch>>& spare = Spare();
        if (spare.Count() > 0) {
            scratch = std::move(spare.Last());
            spare.Resize(spare.Count() - 1);
        } else {
            scratch.Reset(new BspBuildScratch);
        }
    }
    ~BspScratchLease()
    {
        if (!scratch->Large())
            Spare().Add(std::move(scratch));
    }
    BspScratchLease(const BspScratchLease&) = delete;
    BspScratchLease& operator=(const BspScratchLease&) = delete;

    BspBuildScratch& operator*() { return *scratch; }

private:
    static Array<OwnPtr<BspBuildScratch>>& Spare()
    {
        thread_local Array<OwnPtr<BspBuildScratch>> spare;
        return spare;
    }

    OwnPtr<BspBuildScratch> scratch;
};

// Snaps planes that nearly coincide onto one plane, largest polygons first,
// so that coplanar polygons share exact planes and drop out together.
static void SnapPlanes(Array<Polygon>& polys, HashSet<Vec4, BspPlaneKey>& planeSet, BspBuildScratch& scratch)
{
    Array<float>& areas = scratch.areas;
    Array<int32_t>& order = scratch.byArea;
    areas.Resize(polys.Count());
    order.Resize(polys.Count());
    for (int32_t i = 0; i < polys.Count(); i++) {
        areas[i] = polys[i].Area();
        order[i] = i;
    }
    StableSort(order.Data(), order.Count(), [&](int32_t a, int32_t b) { return areas[a] > areas[b]; });
    planeSet.Clear();
    // Each polygon adds at most two planes. Room for them up front saves
    // the rehashes of a small build; a large one grows as it goes, since
    // its polygons share far fewer planes.
    const int32_t kReserveAtMost = 4096;
    planeSet.Reserve(2 * polys.Count() < kReserveAtMost ? 2 * polys.Count() : kReserveAtMost);
    BspSnapPlanes& entries = scratch.snapPlanes;
    entries.Clear();
    for (int32_t i : order) {
        Polygon& poly = polys[i];
        if (planeSet.Contains(PlaneKey(poly.plane)))
            continue;
        if (const Plane3* q = entries.Find(poly)) {
            poly.plane = *q;
            continue;
        }
        planeSet.Insert(PlaneKey(poly.plane));
        planeSet.Insert(PlaneKey(Negated(poly.plane)));
        for (int32_t e = entries.Count(); e < planeSet.Count(); e++)
            entries.Add(KeyPlane(planeSet.KeyAt(e)));
    }
}

void BspWorld::Build(const Array<Polygon>& polygons, const Array<Vec3>& hintPoints)
{
    Clear();
    nodes.Add(BspNode());

    Array<Polygon> work;
    work.Assign(polygons);
    {
        // Given back before the subtree build takes it again.
        BspScratchLease scratch;
        SnapPlanes(work, planeSet, *scratch);
    }
    for (int32_t i = 0; i < work.Count(); i++)
        work[i].flags = uint32_t(i);

    bounds = Geom::Box3::Empty();
    for (Polygon& poly : work) {
        poly.RemoveDegenerate(kEpsilon);
        for (const Vec3& p : poly.points)
            bounds.AddPoint(p);
    }
    if (settings.flags & BSP_EXPAND_BOUNDS)
        bounds.Inflate(kBoundsMargin);
    for (int32_t i = 0; i < work.Count();) {
        if (work[i].points.Count() < 3)
            work.RemoveSwap(i);
        else
            i++;
    }

    Timer timer;
    if (settings.flags & BSP_PORTALIZE)
        timer.Start();
    // The subtree build consumes its list; portalization needs the working
    // list afterwards.
    if (settings.flags & BSP_PORTALIZE) {
        Array<Polygon> rootPolygons;
        rootPolygons.Assign(work);
        BuildNode(rootPolygons, hintPoints, 0, 0);
    } else {
        BuildNode(work, hintPoints, 0, 0);
    }
    if (IsCancelRequested())
        return;
    if ((settings.flags & BSP_PORTALIZE) && !(settings.flags & BSP_QUIET)) {
        Log::Printf("BSP built in %d msec", int(timer.Stop()));
        LogTreeStats();
        Log::Printf("BSP input: %d polys", polygons.Count());
    }
    if (settings.flags & BSP_PORTALIZE)
        Portalize(work);
}

// The tree of one polygon, built directly: what Build gives a single
// polygon, without its plane set, weld grid and candidate scoring. The CSG
// cutting builds a tree per work item, and an item with one cutter is
// common.
void BspWorld::BuildSingle(Polygon& polygon)
{
    if (settings.flags & (BSP_PORTALIZE | BSP_EXPAND_BOUNDS)) {
        Array<Polygon> one;
        one.Add(polygon);
        Build(one, Array<Vec3>());
        return;
    }
    // As Build: the weld grid and split count start empty, and a polygon
    // left with fewer than 3 points makes an empty root. The plane set is
    // left empty.
    Clear();
    planeSet.Clear();
    nodes.Add(BspNode());
    polygon.RemoveDegenerate(kEpsilon);
    for (const Vec3& p : polygon.points)
        bounds.AddPoint(p);
    if (polygon.points.Count() < 3)
        return;
    // The root splits by the polygon's plane, which holds nothing more:
    // open space in front, and behind it too for a portal or hint.
    nodes[0].plane = polygon.plane;
    for (int32_t side : { 1, -1 }) {
        if (side < 0 && !(polygon.userData & kOpenFlags))
            continue;
        BspNode child;
        child.parent = 0;
        child.leaf = leafs.Count();
        int32_t n = nodes.Add(child);
        (side > 0 ? nodes[0].front : nodes[0].back) = n;
        BspLeaf leaf;
        leaf.node = n;
        leafs.Add(std::move(leaf));
    }
}

bool BspWorld::FindOrAddPlane(const Plane3& plane)
{
    if (planeSet.Contains(PlaneKey(plane)) || planeSet.Contains(PlaneKey(Negated(plane))))
        return true;
    float lengthSquared = plane.n.LengthSquared();
    Vec3 foot = plane.n * (lengthSquared > 0 ? -plane.d / lengthSquared : 0.0f);
    for (int32_t e = 0; e < planeSet.Count(); e++) {
        Plane3 q = KeyPlane(planeSet.KeyAt(e));
        if (Dot(q.n, plane.n) >= kNearNormal && std::fabs(q.Distance(foot)) <= kEpsilon)
            return true;
    }
    planeSet.Insert(PlaneKey(plane));
    planeSet.Insert(PlaneKey(Negated(plane)));
    return false;
}

// The piece of a split polygon that is a sliver costs extra splits.
static int32_t SplitCost(const Polygon& poly, float area, const Plane3& plane, Polygon& behind)
{
    behind.points.Assign(poly.points);
    behind.plane = poly.plane;
    behind.Clip(plane, nullptr, BspWorld::kEpsilon);
    float b = behind.Area();
    return std::fmin(b, area - b) <= kSliverArea ? 1 + kSliverPenalty : 1;
}

// CountPlaneSides over polygons only; areas, when given, holds each
// polygon's Area().
static void CountPolygonSides(const Array<Polygon>& polygons, const float* areas, const Plane3& plane,
                              int32_t& front, int32_t& back, int32_t& coplanar, int32_t& splits)
{
    front = back = coplanar = splits = 0;
    Polygon behind;
    for (int32_t i = 0; i < polygons.Count(); i++) {
        const Polygon& poly = polygons[i];
        switch (poly.Classify(plane, BspWorld::kEpsilon)) {
        case 0:
            coplanar++;
            break;
        case 1:
            front++;
            break;
        case -1:
            back++;
            break;
        default:
            splits += SplitCost(poly, areas ? areas[i] : poly.Area(), plane, behind);
        }
    }
}

void BspWorld::CountPlaneSides(const Array<Polygon>& polygons, const Array<Vec3>& points, const Plane3& plane,
                               int32_t& front, int32_t& back, int32_t& coplanar, int32_t& splits) const
{
    CountPolygonSides(polygons, nullptr, plane, front, back, coplanar, splits);
    for (const Vec3& p : points) {
        float d = plane.Distance(p);
        if (std::fabs(d) <= kEpsilon)
            coplanar++;
        else if (d < 0)
            back++;
        else
            front++;
    }
}

void BspNodeShape::Measure(const Array<Polygon>& polys)
{
    int32_t count = polys.Count();
    areas.Resize(count);
    for (int axis = 0; axis < 3; axis++) {
        lo[axis].Resize(count);
        hi[axis].Resize(count);
    }
    finite = true;
    for (int32_t i = 0; i < count; i++) {
        const Polygon& poly = polys[i];
        areas[i] = poly.Area();
        const float inf = std::numeric_limits<float>::infinity();
        Vec3 mn = { inf, inf, inf }, mx = { -inf, -inf, -inf };
        // Plain comparisons: with a non-finite coordinate the extents are
        // not used, so how they treat NaN does not matter.
        for (const Vec3& p : poly.points) {
            for (int axis = 0; axis < 3; axis++) {
                mn[axis] = p[axis] < mn[axis] ? p[axis] : mn[axis];
                mx[axis] = p[axis] > mx[axis] ? p[axis] : mx[axis];
                finite = finite && std::isfinite(p[axis]);
            }
        }
        for (int axis = 0; axis < 3; axis++) {
            lo[axis][i] = mn[axis];
            hi[axis][i] = mx[axis];
        }
    }
}

int BspExactAxis(const Plane3& p)
{
    for (int axis = 0; axis < 3; axis++) {
        int b = (axis + 1) % 3, c = (axis + 2) % 3;
        if (std::fabs(p.n[axis]) == 1.0f && p.n[b] == 0.0f && p.n[c] == 0.0f)
            return axis;
    }
    return -1;
}

void BspCountAxisSides(const Array<Polygon>& polys, const BspNodeShape& shape, int axis, const Plane3& plane,
                       int32_t& front, int32_t& back, int32_t& coplanar, int32_t& splits, bool sliverTest)
{
    front = back = coplanar = splits = 0;
    const float n = plane.n[axis], d = plane.d, eps = BspWorld::kEpsilon;
    // The extent's ends give the nearest and farthest distance: lo <= hi,
    // and n * x + d, with n exactly +-1, keeps or turns that order with
    // rounding.
    const bool flipped = n < 0;
    const float* nearEnd = flipped ? shape.hi[axis].Data() : shape.lo[axis].Data();
    const float* farEnd = flipped ? shape.lo[axis].Data() : shape.hi[axis].Data();
    if (std::isnan(d)) {
        // Every distance is NaN, which ClassifyDistance puts in front.
        front = polys.Count();
        return;
    }
    // One pass without branches counts the sides; ClassifyDistance(x, eps)
    // > 0 is x > eps, and < 0 is x < -eps.
    const int32_t count = polys.Count();
    int32_t inFrontCount = 0, behindCount = 0, split = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t inFront = n * farEnd[i] + d > eps;
        int32_t behindIt = n * nearEnd[i] + d < -eps;
        inFrontCount += inFront;
        behindCount += behindIt;
        split += inFront & behindIt;
    }
    // Split polygons were counted on both sides above.
    front = inFrontCount - split;
    back = behindCount - split;
    coplanar = count - front - back - split;
    splits = split;
    if (!sliverTest || split == 0)
        return;
    // The split polygons are cut again for the sliver test.
    splits = 0;
    Polygon behind;
    for (int32_t i = 0; i < count; i++)
        if ((n * farEnd[i] + d > eps) & (n * nearEnd[i] + d < -eps))
            splits += SplitCost(polys[i], shape.areas[i], plane, behind);
}

// The candidate planes of a node in trial order; openPlane[i] is set for
// those from portal or hint polygons. Returns the number taken from
// polygons (axis planes follow them).
static int32_t CollectCandidates(BspWorld& world, const Array<Polygon>& polys, const Array<Vec3>& hints,
                                 BspBuildScratch& scratch)
{
    const BspSettings& settings = world.settings;
    const Array<float>& areas = scratch.shape.areas;
    Array<Plane3>& candidates = scratch.candidates;
    Array<uint8_t>& openPlane = scratch.openPlane;
    candidates.Resize(0);
    openPlane.Resize(0);
    bool portalize = (settings.flags & BSP_PORTALIZE) != 0;
    Array<int32_t>& order = scratch.order;
    order.Resize(polys.Count());
    // Brush copies last under portalization, then axial planes first, then
    // larger polygons first; equal ones in list order. The first two rules
    // make one rank per polygon, worked out once.
    Array<uint8_t>& rank = scratch.rank;
    rank.Resize(polys.Count());
    for (int32_t i = 0; i < polys.Count(); i++) {
        order[i] = i;
        bool linked = portalize && (polys[i].userData & EdPoly::CsgLinked) != 0;
        rank[i] = uint8_t((linked ? 2 : 0) + (IsAxial(polys[i].plane) ? 0 : 1));
    }
    auto before = [&](int32_t a, int32_t b) {
        if (rank[a] != rank[b])
            return rank[a] < rank[b];
        if (areas[a] != areas[b])
            return areas[a] > areas[b];
        return a < b;
    };
    int32_t limit = settings.maxSplitCandidates < 1 ? 1 : settings.maxSplitCandidates;
    // Only the first `limit` in that order are needed.
    if (order.Count() > limit) {
        std::nth_element(order.Data(), order.Data() + limit, order.Data() + order.Count(), before);
        order.Resize(limit);
    }
    std::sort(order.Data(), order.Data() + order.Count(), before);
    for (int32_t k = 0; k < order.Count() && k < limit; k++) {
        candidates.Add(polys[order[k]].plane);
        openPlane.Add((polys[order[k]].userData & kOpenFlags) != 0);
    }
    int32_t fromPolygons = candidates.Count();

    if (int64_t(polys.Count()) + hints.Count() > settings.axisSplitMinCount) {
        Geom::Box3 box;
        for (const Polygon& poly : polys)
            for (const Vec3& p : poly.points)
                box.AddPoint(p);
        for (const Vec3& p : hints)
            box.AddPoint(p);
        Vec3 centre = box.Centre();
        Vec3 nearest = { 0, 0, 0 };
        float best = Geom::kHuge;
        auto consider = [&](const Vec3& p) {
            float d = (p - centre).LengthSquared();
            if (d < best) {
                best = d;
                nearest = p;
            }
        };
        for (const Polygon& poly : polys)
            for (const Vec3& p : poly.points)
                consider(p);
        for (const Vec3& p : hints)
            consider(p);
        const Plane3 axes[3] = { { { 1, 0, 0 }, -nearest.x }, { { 0, 1, 0 }, -nearest.y }, { { 0, 0, 1 }, -nearest.z } };
        for (const Plane3& axis : axes) {
            if (!world.FindOrAddPlane(axis)) {
                candidates.Add(axis);
                openPlane.Add(0);
            }
        }
    }
    return fromPolygons;
}

// The score of one candidate, or +infinity for an axis plane that leaves
// every polygon on one side (such a plane is not considered). With `bound`
// set, a candidate on an exact axis is scored without the sliver test,
// which only ever adds splits: the result is then a lower bound of the
// score, and *exact is cleared unless nothing was split.
static float ScoreCandidate(const BspWorld& world, const Array<Polygon>& polys, const BspNodeShape& shape,
                            const Array<Vec3>& hints, const Plane3& candidate, bool axisPlane, bool bound,
                            bool* exact)
{
    const BspSettings& settings = world.settings;
    int32_t front, back, coplanar, splits;
    int axis = shape.finite ? BspExactAxis(candidate) : -1;
    bool slivers = !bound || axis < 0 || hints.Count() > 0;
    if (axis >= 0)
        BspCountAxisSides(polys, shape, axis, candidate, front, back, coplanar, splits, slivers);
    else
        CountPolygonSides(polys, shape.areas.Data(), candidate, front, back, coplanar, splits);
    *exact = slivers || splits == 0;
    if (axisPlane && !((front > 0 && back > 0) || splits > 0))
        return Geom::kHuge;
    if (hints.Count() > 0)
        world.CountPlaneSides(polys, hints, candidate, front, back, coplanar, splits);
    return float(std::abs(front - back)) * settings.unbalancedPenalty + float(splits) * settings.splitPenalty
           - float(coplanar) * settings.coplanarBonus;
}

// The index of the best-scoring candidate, the first of equal scores. Axis
// planes that leave every polygon on one side are not considered. The
// candidates of a large node are scored in parallel; the choice is made
// afterwards in candidate order, so it is the same at every worker count.
// Candidates on exact axes are first given a lower bound without the
// sliver test; only those whose bound does not exceed the best full score
// known are then scored in full, so the choice is the one full scores give.
static int32_t ChooseSplit(const BspWorld& world, const Array<Polygon>& polys, const Array<Vec3>& hints,
                           int32_t fromPolygons, BspBuildScratch& scratch)
{
    const int64_t kParallelWork = 16384;
    const BspNodeShape& shape = scratch.shape;
    const Array<Plane3>& candidates = scratch.candidates;
    const int32_t count = candidates.Count();
    // A bound needs scores that never fall as splits are added.
    const bool bound = world.settings.splitPenalty >= 0.0f;
    Array<float>& scores = scratch.scores;
    Array<uint8_t>& exact = scratch.exact;
    scores.Resize(count);
    exact.Resize(count);
    auto score = [&](int32_t i, bool lower) {
        bool full = true;
        scores[i] = ScoreCandidate(world, polys, shape, hints, candidates[i], i >= fromPolygons, lower, &full);
        exact[i] = full;
    };
    const bool parallel = int64_t(polys.Count() + hints.Count()) * count >= kParallelWork && count > 1;
    auto scoreAll = [&](const Array<int32_t>& which, bool lower) {
        if (parallel && which.Count() > 1)
            BspParallelFor(which.Count(), [&](int32_t k) { score(which[k], lower); });
        else
            for (int32_t i : which)
                score(i, lower);
    };
    Array<int32_t>& which = scratch.which;
    which.Resize(count);
    for (int32_t i = 0; i < count; i++)
        which[i] = i;
    scoreAll(which, bound);
    for (;;) {
        float bestExact = Geom::kHuge;
        int32_t lowest = -1;
        for (int32_t i = 0; i < count; i++) {
            if (exact[i])
                bestExact = scores[i] < bestExact ? scores[i] : bestExact;
            else if (lowest < 0 || scores[i] < scores[lowest])
                lowest = i;
        }
        if (lowest < 0 || scores[lowest] > bestExact)
            break;
        // The lowest bound first, alone, while no full score below +infinity
        // is known; then every bound that may still win.
        which.Resize(0);
        if (bestExact == Geom::kHuge && scores[lowest] < Geom::kHuge) {
            which.Add(lowest);
        } else {
            for (int32_t i = 0; i < count; i++)
                if (!exact[i] && scores[i] <= bestExact)
                    which.Add(i);
        }
        scoreAll(which, false);
    }
    float best = Geom::kHuge;
    int32_t chosen = 0;
    for (int32_t i = 0; i < count; i++) {
        if (scores[i] < best) {
            best = scores[i];
            chosen = i;
        }
    }
    return chosen;
}

// Sorts polygons and hint points to the sides of the splitting plane;
// polygons on the plane and points within kEpsilon of it are dropped.
static void Partition(BspWorld& world, const Plane3& split, Array<Polygon>& polys, const Array<Vec3>& hints,
                      BspPendingChild& front, BspPendingChild& back)
{
    Plane3 flipped = Negated(split);
    for (Polygon& poly : polys) {
        if (SamePlane(poly.plane, split) || SamePlane(poly.plane, flipped))
            continue;
        int side = poly.Classify(split, BspWorld::kEpsilon);
        if (side == 1) {
            front.polygons.Add(std::move(poly));
        } else if (side == -1) {
            back.polygons.Add(std::move(poly));
        } else if (side == 2) {
            world.splitCount++;
            Polygon frontPart = poly;
            frontPart.Clip(flipped, &world.pointGrid, BspWorld::kEpsilon);
            Polygon backPart = std::move(poly);
            backPart.Clip(split, &world.pointGrid, BspWorld::kEpsilon);
            if (frontPart.points.Count() > 2)
                front.polygons.Add(std::move(frontPart));
            if (backPart.points.Count() > 2)
                back.polygons.Add(std::move(backPart));
        }
    }
    for (const Vec3& p : hints) {
        float d = split.Distance(p);
        if (std::fabs(d) <= BspWorld::kEpsilon)
            continue;
        (d < 0 ? back.hints : front.hints).Add(p);
    }
}

static int32_t AddChildNode(BspWorld& world, int32_t parent, int32_t side)
{
    int32_t child = world.nodes.Add(BspNode());
    world.nodes[child].parent = parent;
    if (side > 0)
        world.nodes[parent].front = child;
    else
        world.nodes[parent].back = child;
    return child;
}

static void MakeLeaf(BspWorld& world, int32_t node)
{
    BspLeaf leaf;
    leaf.node = node;
    world.nodes[node].leaf = world.leafs.Add(std::move(leaf));
}

// Splits node n by the best plane of its polygons and queues both sides:
// the back side first, so the front subtree is built (and numbered) first.
static void SplitNode(BspWorld& world, int32_t n, int32_t depth, Array<Polygon>& polys, const Array<Vec3>& hints,
                      BspBuildScratch& scratch)
{
    if (polys.Count() == 0)
        return;
    scratch.shape.Measure(polys);
    int32_t fromPolygons = CollectCandidates(world, polys, hints, scratch);
    int32_t chosen = ChooseSplit(world, polys, hints, fromPolygons, scratch);
    Plane3 split = scratch.candidates[chosen];
    bool portalPlane = scratch.openPlane[chosen] != 0;
    bool structuralPlane = !portalPlane && chosen < fromPolygons;

    BspPendingChild front{ n, 1, depth + 1, false, scratch.TakeList(), {} };
    BspPendingChild back{ n, -1, depth + 1, portalPlane, scratch.TakeList(), {} };
    Partition(world, split, polys, hints, front, back);
    world.nodes[n].plane = split;

    if (structuralPlane) {
        bool onlyOpen = true;
        for (const Polygon& poly : back.polygons)
            onlyOpen = onlyOpen && (poly.userData & kOpenFlags) != 0;
        // Portal and hint surfaces behind a solid wall lead nowhere.
        if (onlyOpen)
            back.polygons.Resize(0);
    }
    scratch.pending.Add(std::move(back));
    scratch.pending.Add(std::move(front));
}

void BspWorld::BuildNode(Array<Polygon>& polygons, const Array<Vec3>& hintPoints, int32_t depth, int32_t node)
{
    BspScratchLease lease;
    BspBuildScratch& scratch = *lease;
    Array<BspPendingChild>& pending = scratch.pending;
    pending.Resize(0);
    SplitNode(*this, node, depth, polygons, hintPoints, scratch);
    // A cancelled tree is left half built; the caller clears it.
    while (pending.Count() > 0 && !IsCancelRequested()) {
        BspPendingChild child = std::move(pending.Last());
        pending.Resize(pending.Count() - 1);
        if (child.polygons.Count() > 0) {
            int32_t n = AddChildNode(*this, child.parent, child.side);
            SplitNode(*this, n, child.depth, child.polygons, child.hints, scratch);
        } else if (child.side > 0 || child.openBehind) {
            // Open space: in front of every plane, and behind portals and hints.
            MakeLeaf(*this, AddChildNode(*this, child.parent, child.side));
        }
        // An empty back side of a structural plane stays solid (back -1).
        scratch.GiveList(child.polygons);
    }
    // Lists left by a cancel go back empty.
    for (BspPendingChild& child : pending)
        scratch.GiveList(child.polygons);
    pending.Resize(0);
}

void BspWorld::LogTreeStats() const
{
    if (nodes.Count() == 0)
        return;
    int32_t maxDepth = 0, childless = 0;
    int64_t depthSum = 0;
    ForEachBspNodeDepth(nodes, [&](const BspNode& node, int32_t depth) {
        maxDepth = depth > maxDepth ? depth : maxDepth;
        if (node.front < 0 && node.back < 0) {
            childless++;
            depthSum += depth;
        }
    });
    if (!(settings.flags & BSP_QUIET))
        Log::Printf("BSP stats: max depth %d avg depth %0.1f", maxDepth,
                    childless > 0 ? double(float(depthSum) / float(childless)) : 0.0);
}
