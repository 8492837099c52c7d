// The CSG inside test: whether a point lies inside the solid bounded by a set
// of polygons of one brush, decided by the facing of the polygon a ray from
// the point meets first. Edited polygon sets may be open, mis-oriented or
// full of slivers, so ambiguous casts are settled by more rays whose
// directions depend only on the point (or the re-cast depth): the same point
// always gets the same answer. Everything lives in locals, so the world
// build may run the test on several threads at once.
#include "Core/Containers/Array.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "editor/map/CsgPolyFinder.h"
#include "editor/map/EdMap.h"
#include "engineexport/csg/CsgPieces.h"

#include <algorithm>
#include <cmath>

// A point this close to a polygon's plane lies on it: that polygon cannot
// decide.
static constexpr float kOnPlane = 1.0f / 1152.0f;
// Barycentric slack of the hit test, scaled by the triangle size.
static constexpr float kHitTolerance = 0.001f;
// Two nearest hits this close are one ambiguous hit (an edge or a sliver).
static constexpr float kAmbiguousHits = 1.0f / 576.0f;
static constexpr int32_t kMaxRecastDepth = 8;
static constexpr int32_t kMaxVoteRounds = 100;
static constexpr float kMaxRayLength = 1e30f;
static constexpr float kMiss = 1e37f;
// A hit the test accepts lies within the barycentric slack of its triangle
// (at most twice kHitTolerance away), so within this much of its polygon's
// box; the margin is generous so that rounding never matters.
static constexpr float kNearHitSlack = 1.0f / 16.0f;

// A uniform point of [-1, 1) from the generator.
static double DrawSigned(RandomGenerator& random)
{
    return double(random.Next32() >> 8) * (2.0 / 16777216.0) - 1.0;
}

// A uniformly distributed unit vector (Marsaglia's method).
static Geom::Vec3 DrawDirection(RandomGenerator& random)
{
    for (;;) {
        double u = DrawSigned(random), v = DrawSigned(random);
        double s = u * u + v * v;
        if (s >= 1.0)
            continue;
        double r = 2.0 * std::sqrt(1.0 - s);
        return { float(u * r), float(v * r), float(1.0 - 2.0 * s) };
    }
}

static void SeedFrom(RandomGenerator& random, uint64_t seed)
{
    random.Seed(kRandomGeneratorSeed0 ^ (seed * 0x9e3779b97f4a7c15ull), kRandomGeneratorSeed1 + seed);
    random.Advance(4);
}

namespace {

// The running state of one cast. The cast along the whole ray tests the
// polygons in ascending order and a hit at the distance of the deciding one
// takes its place; the deciding polygon's index keeps that rule when the
// polygons come in another order. Of the other hits only the two nearest
// matter, for the ambiguity rule.
struct CastState {
    const EdMap* map;
    Geom::Ray3 ray;
    bool flipped;
    bool farthest;
    float best;
    bool result;
    int32_t bestIndex = -1;
    int32_t hitCount = 0;
    float first = kMiss;
    float second = kMiss;

    void Test(const EdPoly& poly, int32_t index)
    {
        Geom::Vec3 normal;
        float t = map->RayHitsPolyScaled(ray, poly, kMiss, kHitTolerance, normal);
        if (!(t < kMiss))
            return;
        hitCount++;
        if (t < first) {
            second = first;
            first = t;
        } else if (t < second) {
            second = t;
        }
        bool beyond = farthest ? t < best : t > best;
        if (beyond || (t == best && index < bestIndex))
            return;
        float d = Geom::Dot(normal, ray.d);
        if (d == 0.0f)
            return;
        result = flipped ? d < 0.0f : d > 0.0f;
        best = t;
        bestIndex = index;
    }
};

} // namespace

// Tests one candidate polygon unless it runs through the point, pieces of
// polygons that need them one by one.
static void CastAt(CastState& cast, const Array<EdPoly>& polys, int32_t index, const Geom::Vec3& point)
{
    if (uint32_t(index) >= uint32_t(polys.Count()))
        return;
    const EdPoly& poly = polys[index];
    if (poly.verts.Count() == 0 || poly.IsPatch())
        return;
    if (CsgNeedsPieces(poly)) {
        // The cache is filled on a copy: the map is only read here.
        EdPoly copy(poly);
        Array<EdPoly::Fragment> pieces = copy.Tessellate();
        bool holdsPoint = false;
        for (const EdPoly::Fragment& piece : pieces)
            holdsPoint |= std::fabs(piece.plane.Distance(point)) <= kOnPlane;
        if (holdsPoint)
            return;
        EdPoly part;
        for (const EdPoly::Fragment& piece : pieces) {
            copy.MakeFragment(piece, part);
            part.UpdateBounds();
            cast.Test(part, index);
        }
        return;
    }
    if (std::fabs(poly.plane.Distance(point)) <= kOnPlane)
        return;
    cast.Test(poly, index);
}

namespace {

// A cast for the nearest hit, walked outward from the point. Every hit lies
// within the hit slack of its polygon's box, so no hit lies before where the
// ray enters that box grown by the slack: once the deciding hit and the two
// nearest hits cannot change, the polygons whose grown boxes begin beyond
// them are passed over.
struct NearestWalk : CsgRayWalker {
    CastState& cast;
    const Array<EdPoly>& polys;
    const Geom::Vec3& point;

    NearestWalk(CastState& cast, const Array<EdPoly>& polys, const Geom::Vec3& point)
        : cast(cast), polys(polys), point(point)
    {
    }

    float Visit(int32_t index) override
    {
        CastAt(cast, polys, index, point);
        // Hits beyond the second nearest leave the two nearest as they are;
        // a hit more than the ambiguity distance behind the nearest may
        // become the second but leaves the cast unambiguous. The rounded
        // difference grows with the hit, so one bound checked once holds
        // for every hit beyond it.
        float settled = cast.second;
        const float clear = cast.first + 2.0f * kAmbiguousHits;
        if (clear < settled && clear - cast.first > kAmbiguousHits)
            settled = clear;
        return std::max(cast.best, settled);
    }
};

} // namespace

bool EdMap::CsgRayCast(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                       const CsgPolyFinder& finder, bool outsideWhenNoHit, bool farthest, int32_t depth) const
{
    const Geom::Ray3 ray = { point, direction };
    CastState cast{ this, ray, flipped, farthest, farthest ? -kMiss : kMiss, !outsideWhenNoHit };
    if (uint32_t(brush) >= uint32_t(brushes.Count()))
        return cast.result;
    const Array<EdPoly>& polys = brushes[brush]->polys;
    if (farthest) {
        // Each thread keeps its candidate list across casts.
        thread_local Array<int32_t> candidates;
        finder.FindOnRay(ray, kOnPlane, kMaxRayLength, candidates);
        for (int32_t index : candidates)
            CastAt(cast, polys, index, point);
        return cast.result;
    }
    NearestWalk walk(cast, polys, point);
    finder.WalkOnRay(ray, kOnPlane, kMaxRayLength, kOnPlane + kNearHitSlack, walk);
    if (cast.hitCount < 2 || cast.second - cast.first > kAmbiguousHits)
        return cast.result;
    if (depth >= kMaxRecastDepth) {
        Log::Printf(">UNRESOLVED CSG raycast => tiny polys?");
        return cast.result;
    }
    RandomGenerator random;
    SeedFrom(random, uint64_t(depth));
    Geom::Vec3 next = DrawDirection(random);
    return CsgRayCast(brush, flipped, point, next, finder, outsideWhenNoHit, false, depth + 1);
}

bool EdMap::IsPointInside(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                          const Geom::AabbTree<int32_t>& tree, bool outsideWhenNoHit, bool farthest) const
{
    return IsPointInside(brush, flipped, point, direction, CsgTreeFinder(tree), outsideWhenNoHit, farthest);
}

bool EdMap::IsPointInside(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                          const CsgPolyFinder& finder, bool outsideWhenNoHit, bool farthest) const
{
    bool a = CsgRayCast(brush, flipped, point, direction, finder, outsideWhenNoHit, farthest, 0);
    bool b = CsgRayCast(brush, flipped, point, direction * -1.0f, finder, outsideWhenNoHit, farthest, 0);
    if (a == b)
        return a;
    int32_t votes = int32_t(a) + int32_t(b);
    int32_t casts = 2;
    RandomGenerator random;
    SeedFrom(random, point.Hash());
    for (int32_t round = 0; round < kMaxVoteRounds; round++) {
        Geom::Vec3 r = DrawDirection(random);
        votes += int32_t(CsgRayCast(brush, flipped, point, r, finder, outsideWhenNoHit, farthest, 0));
        votes += int32_t(CsgRayCast(brush, flipped, point, r * -1.0f, finder, outsideWhenNoHit, farthest, 0));
        casts += 2;
        if (votes * 2 != casts)
            return votes * 2 > casts;
    }
    return true;
}
