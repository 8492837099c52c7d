// Vis portals, portal flow and the potentially visible sets.
//
// Every portal is looked through in both directions: a vis portal leads
// from its source leaf into its target leaf. The portal flow floods from
// each vis portal through the leafs that two cheap plane tests leave
// reachable (might-see). The visibility flow then narrows the source
// opening through every further portal with the planes separating it from
// the portal just passed; what survives is visible. A leaf's set is the
// union of what its vis portals see, kept only for pairs that see each
// other.
//
// Both loops run one vis portal per job index. A job writes only its own
// vis portal's sets. The visibility flow narrows a path through another vis
// portal by that portal's finished visible set when the portal comes at
// least BspWorld::kFinishedSetLag places earlier in the processing order,
// and by its might-see set otherwise. Which set is used thus depends on the
// order alone, never on timing, so every worker count gives the same sets.
// A path that needs the finished set of a portal a worker is still on is
// kept aside, and the flow goes on with its other paths. A flow left with
// nothing but such paths is parked, and its worker takes up another flow;
// the parked flow goes on once one of the sets it waits for is finished.
// Indices are claimed in increasing order, so the earliest unfinished vis
// portal never waits and every wait ends.
//
// A path is dropped only when it can add no leaf to the visible set (its
// might-see set is all visible already), so the sets do not depend on the
// order in which a flow follows its paths. A path that has passed
// BspWorld::kFlowPathDepth portals stops narrowing: everything in sight
// between the planes of its last opening is visible. That rule depends on
// the path alone, so it too leaves the sets independent of order and
// timing; they may hold a few leafs more than the unbounded flow's, never
// fewer.
#include "editor/map/BspWorld.h"

#include "Core/Containers/StableSort.h"
#include "Core/Crypto/Random128.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Geom::Box3;
using Geom::Plane3;
using Geom::Polygon;
using Geom::Vec3;

namespace {

// Openings of at most this area are closed.
const float kMinPortalArea = 0.01f;
const float kSampleFractions[4] = { 0.1f, 0.25f, 0.5f, 0.75f };

int Side(const Plane3& plane, const Vec3& p)
{
    return Geom::ClassifyDistance(plane.Distance(p), BspWorld::kEpsilon);
}

Plane3 Negated(const Plane3& p)
{
    return { { -p.n.x, -p.n.y, -p.n.z }, -p.d };
}

// Smallest and largest signed distance of the box from the plane.
float BoxMinDistance(const Box3& box, const Plane3& plane)
{
    Vec3 corner;
    for (int a = 0; a < 3; a++)
        corner[a] = plane.n[a] > 0 ? box.minv[a] : box.maxv[a];
    return plane.Distance(corner);
}

float BoxMaxDistance(const Box3& box, const Plane3& plane)
{
    Vec3 corner;
    for (int a = 0; a < 3; a++)
        corner[a] = plane.n[a] > 0 ? box.maxv[a] : box.minv[a];
    return plane.Distance(corner);
}

// Both of the above in one pass over the axes.
void BoxDistances(const Box3& box, const Plane3& plane, float& smallest, float& largest)
{
    Vec3 low, high;
    for (int a = 0; a < 3; a++) {
        bool positive = plane.n[a] > 0;
        low[a] = positive ? box.minv[a] : box.maxv[a];
        high[a] = positive ? box.maxv[a] : box.minv[a];
    }
    smallest = plane.Distance(low);
    largest = plane.Distance(high);
}

void SetAllBits(BitArray& set, int32_t count)
{
    set.Resize(count);
    set.ClearAll();
    set.SetRange(0, count);
}

void OrInto(BitArray& out, const BitArray& in)
{
    int32_t n = out.words.Count() < in.words.Count() ? out.words.Count() : in.words.Count();
    for (int32_t w = 0; w < n; w++)
        out.words[w] |= in.words[w];
}

// The words first .. end - 1 of a leaf set, outside which it is all zero.
// Sets of thousands of leafs are narrow in practice: leafs are numbered
// along the tree, so the leafs a portal can see lie in a few runs.
struct WordSpan {
    int32_t first = 0;
    int32_t end = 0;
};

// The span of the set's non-zero words, within its first `words` words.
WordSpan NonZeroSpan(const BitArray& set, int32_t words)
{
    int32_t n = set.words.Count() < words ? set.words.Count() : words;
    WordSpan span;
    while (span.first < n && set.words[span.first] == 0)
        span.first++;
    span.end = n;
    while (span.end > span.first && set.words[span.end - 1] == 0)
        span.end--;
    return span;
}

// A path's leaf set. Only the words of `span` are kept; every other word of
// the set is zero, and its storage may still hold an earlier path's words.
struct PathSet {
    Array<uint64_t> words;
    WordSpan span;

    bool Test(int32_t leaf) const
    {
        int32_t w = leaf >> 6;
        return w >= span.first && w < span.end && ((words[w] >> (leaf & 63)) & 1) != 0;
    }
};

WordSpan Overlap(const WordSpan& a, const WordSpan& b)
{
    WordSpan o = { a.first > b.first ? a.first : b.first, a.end < b.end ? a.end : b.end };
    if (o.end < o.first)
        o.end = o.first;
    return o;
}

// out = a AND b, AND finished when given, without the bit `drop` (none when
// negative), in one pass over the words where a and b overlap (b and
// finished hold no bit outside bSpan); true when out has a bit that seen
// lacks. out may be a.
bool NarrowedSet(PathSet& out, const PathSet& a, const BitArray& b, const WordSpan& bSpan, const BitArray* finished,
                 int32_t drop, const BitArray& seen)
{
    WordSpan span = Overlap(a.span, bSpan);
    if (out.words.Count() < span.end)
        out.words.Resize(span.end);
    int32_t dropWord = drop >= 0 ? drop >> 6 : -1;
    uint64_t unseen = 0;
    int32_t first = span.end, last = span.first - 1;
    for (int32_t w = span.first; w < span.end; w++) {
        uint64_t word = a.words[w] & b.words[w];
        if (finished)
            word &= finished->words[w];
        if (w == dropWord)
            word &= ~(uint64_t(1) << (drop & 63));
        out.words[w] = word;
        unseen |= word & ~seen.words[w];
        if (word) {
            first = first < w ? first : w;
            last = w;
        }
    }
    out.span = first <= last ? WordSpan{ first, last + 1 } : WordSpan{ span.first, span.first };
    return unseen != 0;
}

// True when a AND b, AND finished when given, has a bit other than `except`
// that seen lacks. It stops at the first such bit and writes nothing.
bool NarrowingAdds(const PathSet& a, const BitArray& b, const WordSpan& bSpan, const BitArray* finished,
                   int32_t except, const BitArray& seen)
{
    WordSpan span = Overlap(a.span, bSpan);
    int32_t exceptWord = except >> 6;
    uint64_t exceptBit = uint64_t(1) << (except & 63);
    for (int32_t w = span.first; w < span.end; w++) {
        uint64_t word = a.words[w] & b.words[w] & ~seen.words[w];
        if (finished)
            word &= finished->words[w];
        if (w == exceptWord)
            word &= ~exceptBit;
        if (word)
            return true;
    }
    return false;
}

// True when set has a bit that seen lacks.
bool HasUnseen(const PathSet& set, const BitArray& seen)
{
    for (int32_t w = set.span.first; w < set.span.end; w++)
        if (set.words[w] & ~seen.words[w])
            return true;
    return false;
}

// True once the vis portal's visible set is final.
bool IsDone(VisPortal& vis)
{
    return std::atomic_ref<int32_t>(vis.done).load(std::memory_order_acquire) == 1;
}

// The vis portal's view of its portal: the plane turned so that the source
// leaf lies in front.
Plane3 OrientedPlane(const BspWorld& world, const VisPortal& vis)
{
    const Plane3& plane = world.portals[vis.portal].polygon.plane;
    return vis.flipped ? Negated(plane) : plane;
}

void OrientedPolygon(const BspWorld& world, const VisPortal& vis, Polygon& out)
{
    out = world.portals[vis.portal].polygon;
    if (vis.flipped)
        out.Flip();
}

void Shuffle(Array<Vec3>& points, Random128& random)
{
    for (int32_t i = points.Count() - 1; i > 0; i--) {
        int32_t j = int32_t(random.Next() % uint64_t(i + 1));
        Vec3 swap = points[i];
        points[i] = points[j];
        points[j] = swap;
    }
}

// The centre followed by each point moved toward it by the sample fractions.
void AddPolygonSamples(const Array<Vec3>& points, const Vec3& centre, Array<Vec3>& out)
{
    for (const Vec3& p : points)
        for (float f : kSampleFractions)
            out.Add(p + (centre - p) * f);
}

// One level of the visibility flow's explicit stack.
struct FlowEntry {
    Polygon source;
    Polygon pass;
    PathSet mightSee;
    int32_t leaf = -1;
    // Portals the path has passed beyond the flow's own.
    int32_t passed = 0;
};

// Traces the segment a -> b down the tree, adding every leaf it reaches to
// visible; false when solid space blocks it.
bool TraceSegment(const BspWorld& world, int32_t nodeIndex, const Vec3& a, const Vec3& b, BitArray& visible)
{
    if (nodeIndex < 0 || nodeIndex >= world.nodes.Count())
        return false;
    const BspNode& node = world.nodes[nodeIndex];
    if (node.leaf >= 0) {
        visible.Set(node.leaf);
        return true;
    }
    if (node.HasZeroNormal())
        return false;
    int sa = Side(node.plane, a), sb = Side(node.plane, b);
    if (sa == 0 && sb == 0)
        return TraceSegment(world, node.front, a, b, visible) && TraceSegment(world, node.back, a, b, visible);
    if (sa >= 0 && sb >= 0)
        return TraceSegment(world, node.front, a, b, visible);
    if (sa <= 0 && sb <= 0)
        return TraceSegment(world, node.back, a, b, visible);
    float denominator = Geom::Dot(node.plane.n, b - a);
    float t = denominator != 0 ? -node.plane.Distance(a) / denominator : 1e37f;
    Vec3 m = a + (b - a) * t;
    if (sa > 0)
        return TraceSegment(world, node.front, a, m, visible) && TraceSegment(world, node.back, m, b, visible);
    return TraceSegment(world, node.back, a, m, visible) && TraceSegment(world, node.front, m, b, visible);
}

// Whether the vis portal's opening is in sight between the planes of a
// path (its separators, its source plane and its last opening's plane):
// target gets the portal's oriented polygon clipped by them. A box wholly
// in front of a plane is out of sight and a box behind every plane is taken
// unclipped; a portal whose plane has the whole source behind it faces away
// from the source and is out of sight too.
bool OpeningInSight(const BspWorld& world, const VisPortal& through, const Array<Plane3>& planes,
                    const Polygon& source, Polygon& target)
{
    const Box3& box = world.portals[through.portal].bounds;
    int32_t behindAll = 0;
    for (const Plane3& plane : planes) {
        float smallest, largest;
        BoxDistances(box, plane, smallest, largest);
        if (smallest > 0)
            return false;
        if (largest < 0)
            behindAll++;
    }
    OrientedPolygon(world, through, target);
    if (source.IsOnSide(target.plane, -1, BspWorld::kEpsilon))
        return false;
    if (behindAll < planes.Count()) {
        ClipByPlanes(target, planes);
        if (target.points.Count() < 3 || target.Area() <= kMinPortalArea)
            return false;
    }
    return true;
}

// The rejections of OpeningInSight that need no separator: a portal whose
// box lies wholly in front of the path's source plane or of its last
// opening's plane, or whose plane has the whole source behind it, is out of
// sight whatever the separators are. Tested before the separators are
// formed, it spares them for a leaf whose portals all fail here.
bool OutOfSightOfOpenings(const BspWorld& world, const VisPortal& through, const Polygon& source,
                          const Polygon& pass)
{
    const Box3& box = world.portals[through.portal].bounds;
    if (BoxMinDistance(box, source.plane) > 0 || BoxMinDistance(box, pass.plane) > 0)
        return true;
    return source.IsOnSide(OrientedPlane(world, through), -1, BspWorld::kEpsilon);
}

} // namespace

// The storage one worker's visibility flows reuse: the stack, the paths
// taken and the plane lists keep their capacity from one flow to the next,
// so that the workers seldom meet in the heap. Entries past `depth` and
// `deferredCount` are free and lend their storage to the next path.
struct VisFlowScratch {
    // The vis portal whose flow the scratch holds.
    int32_t flow = -1;
    Array<FlowEntry> stack;
    int32_t depth = 0;
    // Paths kept aside until the vis portal beside each (deferredThrough)
    // has its finished set.
    Array<FlowEntry> deferred;
    Array<int32_t> deferredThrough;
    int32_t deferredCount = 0;
    Array<Plane3> planes;
    FlowEntry current;
    Polygon pass, target, narrowed;
    PathSet nextMightSee;
    // The leafs a path past the depth bound has entered, and the ones whose
    // exits are still to try.
    PathSet entered;
    Array<int32_t> toEnter;
    // The flow's source set: its might-see set without the source and
    // target leafs.
    PathSet sourceSet;
    // The span of every vis portal's might-see set, which also holds its
    // visible set; shared by all workers and only read.
    const Array<WordSpan>* mightSeeSpans = nullptr;

    FlowEntry& Push()
    {
        if (depth == stack.Count())
            stack.Add(FlowEntry());
        return stack[depth++];
    }

    FlowEntry& Defer(int32_t through)
    {
        if (deferredCount == deferred.Count()) {
            deferred.Add(FlowEntry());
            deferredThrough.Add(-1);
        }
        deferredThrough[deferredCount] = through;
        return deferred[deferredCount++];
    }
};

namespace {

// How many paths one flow keeps aside at most; past it the flow waits for
// the finished set in place, so the memory a flow holds stays bounded.
const int32_t kMaxDeferredPaths = 4096;

// A path that has passed kFlowPathDepth portals no longer narrows its
// opening: every leaf of its set that can be reached from its leaf through
// openings in sight between the planes of its last opening is visible.
// Every sight line through the path's openings stays between those planes,
// but the separators a deeper path forms from its own narrowed openings are
// not always inside them (on a real level they were seen a few units
// outside), so that the walk sees at least what the deeper paths would is
// checked against the unbounded flow on real levels, not proven. Since each
// leaf is entered once, the walk costs a pass over the set instead of the
// tree of paths that makes a few flows of open levels take minutes.
void SeeThroughLastOpening(BspWorld& world, VisFlowScratch& scratch, const FlowEntry& path, BitArray& visible)
{
    Array<Plane3>& planes = scratch.planes;
    MakeSeparators(path.source, path.pass, planes, true);
    planes.Add(path.source.plane);
    planes.Add(path.pass.plane);
    PathSet& entered = scratch.entered;
    entered.span = path.mightSee.span;
    if (entered.words.Count() < entered.span.end)
        entered.words.Resize(entered.span.end);
    for (int32_t w = entered.span.first; w < entered.span.end; w++)
        entered.words[w] = 0;
    if (path.mightSee.Test(path.leaf))
        entered.words[path.leaf >> 6] |= uint64_t(1) << (path.leaf & 63);
    // The walk ends once every leaf of the set is visible: it can add no
    // more, so stopping there leaves the set as the whole walk would.
    int32_t unseen = 0;
    for (int32_t w = path.mightSee.span.first; w < path.mightSee.span.end; w++)
        unseen += std::popcount(path.mightSee.words[w] & ~visible.words[w]);
    Array<int32_t>& toEnter = scratch.toEnter;
    toEnter.Resize(0);
    toEnter.Add(path.leaf);
    while (toEnter.Count() > 0 && unseen > 0) {
        int32_t leaf = toEnter.Last();
        toEnter.Resize(toEnter.Count() - 1);
        for (int32_t w : world.leafs[leaf].visPortals) {
            const VisPortal& through = world.visPortals[w];
            int32_t L = through.targetLeaf;
            if (!path.mightSee.Test(L) || entered.Test(L))
                continue;
            if (!OpeningInSight(world, through, planes, path.source, scratch.target))
                continue;
            entered.words[L >> 6] |= uint64_t(1) << (L & 63);
            if (!visible.Test(L)) {
                visible.Set(L);
                unseen--;
            }
            toEnter.Add(L);
        }
    }
}

// Moves the kept-aside paths whose vis portal is done onto the stack, each
// narrowed by that portal's finished set and dropped when it then holds no
// leaf beyond the visible ones; false when none was done.
bool ResumeDeferred(BspWorld& world, VisFlowScratch& scratch, const BitArray& visible)
{
    bool resumed = false;
    for (int32_t i = 0; i < scratch.deferredCount;) {
        VisPortal& through = world.visPortals[scratch.deferredThrough[i]];
        if (!IsDone(through)) {
            i++;
            continue;
        }
        FlowEntry& path = scratch.deferred[i];
        const WordSpan& span = (*scratch.mightSeeSpans)[scratch.deferredThrough[i]];
        if (NarrowedSet(path.mightSee, path.mightSee, through.visible, span, nullptr, -1, visible))
            std::swap(scratch.Push(), path);
        int32_t last = --scratch.deferredCount;
        std::swap(scratch.deferred[i], scratch.deferred[last]);
        std::swap(scratch.deferredThrough[i], scratch.deferredThrough[last]);
        resumed = true;
    }
    return resumed;
}

// True when a path the flow kept aside can go on.
bool CanResume(BspWorld& world, const VisFlowScratch& scratch)
{
    for (int32_t i = 0; i < scratch.deferredCount; i++)
        if (IsDone(world.visPortals[scratch.deferredThrough[i]]))
            return true;
    return false;
}

// How many flows may be parked at once per worker: a parked flow keeps its
// paths (at most kMaxDeferredPaths aside), so this bounds their memory.
const int32_t kParkedFlowsPerWorker = 2;

} // namespace

// The visibility's flows shared by its workers. A flow left with nothing but
// paths waiting for finished sets is parked here instead of holding its
// worker, which goes on with another flow; any worker takes it up again
// once one of those sets is ready. The earliest unfinished flow in the
// order needs no set that is not finished, so some flow can always go on.
struct VisFlowScheduler {
    const Array<int32_t>& rank;
    const Array<WordSpan>& mightSeeSpans;
    int32_t count = 0;
    int32_t workers = 1;
    std::atomic<int32_t> next{ 0 };
    std::mutex lock;
    // Guarded by lock: the parked flows, the free scratches, and every
    // scratch made (their addresses stay put).
    Array<VisFlowScratch*> parked;
    Array<VisFlowScratch*> spare;
    std::vector<std::unique_ptr<VisFlowScratch>> made;
    int32_t running = 0;

    VisFlowScheduler(const Array<int32_t>& order, const Array<WordSpan>& spans) : rank(order), mightSeeSpans(spans)
    {
    }

    // Takes the parked flow that comes first in the order among those
    // before rank `before` that can go on; null when there is none.
    VisFlowScratch* TakeReady(BspWorld& world, int32_t before)
    {
        std::lock_guard<std::mutex> hold(lock);
        int32_t best = -1;
        for (int32_t i = 0; i < parked.Count(); i++) {
            int32_t r = rank[parked[i]->flow];
            if (r < before && (best < 0 || r < rank[parked[best]->flow]) && CanResume(world, *parked[i]))
                best = i;
        }
        if (best < 0)
            return nullptr;
        VisFlowScratch* flow = parked[best];
        parked[best] = parked.Last();
        parked.Resize(parked.Count() - 1);
        running++;
        return flow;
    }

    // Claims the next vis portal of the order with a free scratch, unless
    // every one is claimed or too many flows are parked. index receives the
    // job index.
    VisFlowScratch* TakeNext(int32_t& index)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (parked.Count() >= kParkedFlowsPerWorker * workers)
            return nullptr;
        index = next.load(std::memory_order_relaxed);
        if (index >= count)
            return nullptr;
        next.store(index + 1, std::memory_order_relaxed);
        if (!spare.Count()) {
            made.push_back(std::make_unique<VisFlowScratch>());
            made.back()->mightSeeSpans = &mightSeeSpans;
            spare.Add(made.back().get());
        }
        VisFlowScratch* flow = spare.Last();
        spare.Resize(spare.Count() - 1);
        running++;
        return flow;
    }

    // Hands a flow back: parked when unfinished, its scratch freed otherwise.
    void Return(VisFlowScratch* flow, bool finished)
    {
        std::lock_guard<std::mutex> hold(lock);
        (finished ? spare : parked).Add(flow);
        running--;
    }

    // True once every vis portal was claimed and no flow is parked or
    // running.
    bool AllDone()
    {
        std::lock_guard<std::mutex> hold(lock);
        return next.load(std::memory_order_relaxed) >= count && parked.Count() == 0 && running == 0;
    }
};

namespace {

// A short pause of a worker that found nothing to do.
void Pause(int32_t& idle)
{
    if (idle++ < 100)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// One edge p0 -> p1 of a polygon (centre cEdges) against the points of the
// other polygon (centre cOther): the plane through the edge and the first
// point q that gives a separator. A candidate is turned so that cEdges does
// not lie on `side`, and kept when cOther does not lie on the side opposite
// `side` and the other polygon lies wholly on `side` (-1 when the edges are
// a's, +1 when they are b's). A candidate through one of the edge's own end
// points has a zero normal, which is never kept, so it is not formed.
bool FirstSeparator(const Vec3& p0, const Vec3& p1, const Polygon& other, const Vec3& cEdges, const Vec3& cOther,
                    int side, Plane3& plane)
{
    for (const Vec3& q : other.points) {
        if (q == p0 || q == p1)
            continue;
        Vec3 normal = Geom::Cross(q - p0, p1 - p0);
        float length = normal.Length();
        if (length != 0)
            normal = normal / length;
        plane = { normal, -Geom::Dot(normal, p0) };
        if (Side(plane, cEdges) == side)
            plane = Negated(plane);
        if (Side(plane, cOther) != -side && other.IsOnSide(plane, side, BspWorld::kEpsilon))
            return true;
    }
    return false;
}

#if defined(__SSE2__)
// FirstSeparator four candidate points at a time. Every lane performs the
// scalar candidate's float operations in the same order (no fused
// multiply-add on this target), so the planes and the choices are the same
// bit for bit; square roots and quotients are correctly rounded in both.

// Up to this many points a polygon's coordinates are put in vectors;
// larger ones take the scalar search.
const int32_t kSeparatorVectorPoints = 64;

// A point with each coordinate in all four lanes.
struct Splat {
    __m128 x, y, z;
};

inline Splat SplatOf(const Vec3& p)
{
    return { _mm_set1_ps(p.x), _mm_set1_ps(p.y), _mm_set1_ps(p.z) };
}

struct SeparatorPoints {
    alignas(16) float x[kSeparatorVectorPoints];
    alignas(16) float y[kSeparatorVectorPoints];
    alignas(16) float z[kSeparatorVectorPoints];
    // Each point splatted, for the tests of four candidate planes at once.
    Splat splat[kSeparatorVectorPoints];
    int32_t count = 0;

    // The points by coordinate, the last vector filled with the first point.
    void Load(const Polygon& polygon)
    {
        count = polygon.points.Count();
        int32_t padded = (count + 3) & ~3;
        for (int32_t i = 0; i < padded; i++) {
            const Vec3& p = polygon.points[i < count ? i : 0];
            x[i] = p.x;
            y[i] = p.y;
            z[i] = p.z;
        }
        for (int32_t i = 0; i < count; i++)
            splat[i] = SplatOf(polygon.points[i]);
    }
};

// Lanes of dist on the wanted side (+1 or -1) of ClassifyDistance with the
// flow's epsilon: behind is below -epsilon; in front is not at most
// epsilon, so NaN counts as in front, as there.
inline __m128 SideMask(__m128 dist, int side)
{
    if (side < 0)
        return _mm_cmplt_ps(dist, _mm_set1_ps(-BspWorld::kEpsilon));
    return _mm_cmpnle_ps(dist, _mm_set1_ps(BspWorld::kEpsilon));
}

inline __m128 Dot4(__m128 nx, __m128 ny, __m128 nz, const Splat& p)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, p.x), _mm_mul_ps(ny, p.y)), _mm_mul_ps(nz, p.z));
}

// x / length where length is not zero, x otherwise.
inline __m128 DivideUnlessZero(__m128 x, __m128 length)
{
    __m128 divide = _mm_cmpneq_ps(length, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(divide, _mm_div_ps(x, length)), _mm_andnot_ps(divide, x));
}

// The candidate planes of one edge p0 -> p1 through the points first ..
// first + 3 of q, turned as FirstSeparator turns them, with the lanes that
// cannot give a separator marked in `bad`.
struct SeparatorCandidates {
    __m128 nx, ny, nz, d, bad;
};

__attribute__((always_inline)) inline void MakeCandidates(const Splat& p0, const Splat& p1, const SeparatorPoints& q,
                                                          int32_t first, const Splat& cEdges, const Splat& cOther,
                                                          int side, SeparatorCandidates& c)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 ex = _mm_sub_ps(p1.x, p0.x), ey = _mm_sub_ps(p1.y, p0.y), ez = _mm_sub_ps(p1.z, p0.z);
    __m128 qx = _mm_load_ps(q.x + first), qy = _mm_load_ps(q.y + first), qz = _mm_load_ps(q.z + first);
    __m128 vx = _mm_sub_ps(qx, p0.x), vy = _mm_sub_ps(qy, p0.y), vz = _mm_sub_ps(qz, p0.z);
    __m128 nx = _mm_sub_ps(_mm_mul_ps(vy, ez), _mm_mul_ps(vz, ey));
    __m128 ny = _mm_sub_ps(_mm_mul_ps(vz, ex), _mm_mul_ps(vx, ez));
    __m128 nz = _mm_sub_ps(_mm_mul_ps(vx, ey), _mm_mul_ps(vy, ex));
    __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz)));
    nx = DivideUnlessZero(nx, length);
    ny = DivideUnlessZero(ny, length);
    nz = DivideUnlessZero(nz, length);
    __m128 d = _mm_xor_ps(Dot4(nx, ny, nz, p0), signBit);
    __m128 flip = _mm_and_ps(SideMask(_mm_add_ps(Dot4(nx, ny, nz, cEdges), d), side), signBit);
    c.nx = _mm_xor_ps(nx, flip);
    c.ny = _mm_xor_ps(ny, flip);
    c.nz = _mm_xor_ps(nz, flip);
    c.d = _mm_xor_ps(d, flip);
    __m128 bad = SideMask(_mm_add_ps(Dot4(c.nx, c.ny, c.nz, cOther), c.d), -side);
    // Lanes past the points, and points that are an end of the edge, give
    // no candidate.
    __m128i lane = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
    bad = _mm_or_ps(bad, _mm_castsi128_ps(_mm_cmpgt_epi32(lane, _mm_set1_epi32(q.count - 1))));
    for (const Splat* end : { &p0, &p1 })
        bad = _mm_or_ps(bad, _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(qx, end->x), _mm_cmpeq_ps(qy, end->y)),
                                        _mm_cmpeq_ps(qz, end->z)));
    c.bad = bad;
}

// The lanes of c whose plane has the other polygon wholly on `side`, as a
// bit mask. Up to kBranchlessPoints points are all tested without a branch
// per point (the searches of a few edges then overlap); past that the test
// ends once every lane has failed.
const int32_t kBranchlessPoints = 16;

__attribute__((always_inline)) inline int AcceptedLanes(const SeparatorCandidates& c, const SeparatorPoints& other,
                                                        int side)
{
    __m128 bad = c.bad;
    __m128 seen = _mm_setzero_ps();
    int32_t n = other.count;
    const Splat* points = other.splat;
    if (n <= kBranchlessPoints) {
        for (int32_t j = 0; j < n; j++) {
            __m128 dist = _mm_add_ps(Dot4(c.nx, c.ny, c.nz, points[j]), c.d);
            bad = _mm_or_ps(bad, SideMask(dist, -side));
            seen = _mm_or_ps(seen, SideMask(dist, side));
        }
    } else {
        for (int32_t j = 0; j < n && _mm_movemask_ps(bad) != 15; j++) {
            __m128 dist = _mm_add_ps(Dot4(c.nx, c.ny, c.nz, points[j]), c.d);
            bad = _mm_or_ps(bad, SideMask(dist, -side));
            seen = _mm_or_ps(seen, SideMask(dist, side));
        }
    }
    return _mm_movemask_ps(_mm_andnot_ps(bad, seen));
}

// The plane of the first lane set in `accepted` (not 0).
inline Plane3 CandidatePlane(const SeparatorCandidates& c, int accepted)
{
    int k = std::countr_zero(unsigned(accepted));
    alignas(16) float px[4], py[4], pz[4], pd[4];
    _mm_store_ps(px, c.nx);
    _mm_store_ps(py, c.ny);
    _mm_store_ps(pz, c.nz);
    _mm_store_ps(pd, c.d);
    return { { px[k], py[k], pz[k] }, pd[k] };
}

// The separator of one edge through the points after the first four.
bool LaterSeparatorVector(const Splat& p0, const Splat& p1, const SeparatorPoints& q, const Splat& cEdges,
                          const Splat& cOther, int side, Plane3& plane)
{
    for (int32_t first = 4; first < q.count; first += 4) {
        SeparatorCandidates c;
        MakeCandidates(p0, p1, q, first, cEdges, cOther, side, c);
        int accepted = AcceptedLanes(c, q, side);
        if (accepted != 0) {
            plane = CandidatePlane(c, accepted);
            return true;
        }
    }
    return false;
}
#endif

// Hands each separating plane of a and b to emit(plane), in order, until
// emit answers false; each plane has a in front and b behind. First the
// edges of a against the points of b, then the reverse; per edge the first
// point that gives a separator.
// A polygon made ready for the separator search: its centre and, when it is
// small enough, its points laid out for vectors. A step of the flow readies
// its last opening once for all its searches.
struct SeparatorPolygon {
    const Polygon* polygon = nullptr;
    Vec3 centre = { 0, 0, 0 };
#if defined(__SSE2__)
    bool vector = false;
    SeparatorPoints points;
#endif

    void Prepare(const Polygon& p)
    {
        polygon = &p;
        centre = p.Centroid();
#if defined(__SSE2__)
        vector = p.points.Count() <= kSeparatorVectorPoints;
        if (vector)
            points.Load(p);
#endif
    }
};

template<class Emit>
void ForEachSeparator(const SeparatorPolygon& readyA, const SeparatorPolygon& readyB, Emit&& emit)
{
    const Polygon& a = *readyA.polygon;
    const Polygon& b = *readyB.polygon;
    const Vec3& ca = readyA.centre;
    const Vec3& cb = readyB.centre;
#if defined(__SSE2__)
    bool vector = readyA.vector && readyB.vector;
    const SeparatorPoints* pointsOf[2] = { &readyA.points, &readyB.points };
#endif
    for (int pass = 0; pass < 2; pass++) {
        const Polygon& edges = pass == 0 ? a : b;
        const Polygon& other = pass == 0 ? b : a;
        const Vec3& cEdges = pass == 0 ? ca : cb;
        const Vec3& cOther = pass == 0 ? cb : ca;
        int side = pass == 0 ? -1 : 1;
        int32_t n = edges.points.Count();
#if defined(__SSE2__)
        if (vector) {
            // An empty other polygon gives no candidate.
            if (pointsOf[1 - pass]->count == 0)
                continue;
            // The candidates through the first four points, and which of
            // them separate, are found for a few edges at a time: their
            // chains of products, roots and quotients are independent and
            // overlap. The edges then take their separators in order.
            const int32_t kBlock = 4;
            SeparatorCandidates firstFour[kBlock];
            int accepted[kBlock];
            const SeparatorPoints& q = *pointsOf[1 - pass];
            const Splat* p = pointsOf[pass]->splat;
            Splat cEdgesSplat = SplatOf(cEdges), cOtherSplat = SplatOf(cOther);
            for (int32_t i0 = 0; i0 < n; i0 += kBlock) {
                int32_t m = n - i0 < kBlock ? n - i0 : kBlock;
                for (int32_t k = 0; k < m; k++) {
                    int32_t i = i0 + k;
                    MakeCandidates(p[i], p[i + 1 == n ? 0 : i + 1], q, 0, cEdgesSplat, cOtherSplat, side, firstFour[k]);
                }
                for (int32_t k = 0; k < m; k++)
                    accepted[k] = AcceptedLanes(firstFour[k], q, side);
                for (int32_t k = 0; k < m; k++) {
                    int32_t i = i0 + k;
                    Plane3 plane;
                    bool found = accepted[k] != 0;
                    if (found)
                        plane = CandidatePlane(firstFour[k], accepted[k]);
                    else if (q.count > 4)
                        found = LaterSeparatorVector(p[i], p[i + 1 == n ? 0 : i + 1], q, cEdgesSplat, cOtherSplat, side,
                                                     plane);
                    if (found && !emit(plane))
                        return;
                }
            }
            continue;
        }
#endif
        for (int32_t i = 0; i < n; i++) {
            const Vec3& p0 = edges.points[i];
            const Vec3& p1 = edges.points[i + 1 == n ? 0 : i + 1];
            Plane3 plane;
            bool found = FirstSeparator(p0, p1, other, cEdges, cOther, side, plane);
            if (found && !emit(plane))
                return;
        }
    }
}

// Up to this many points a clip keeps its distances and its result on the
// stack; larger polygons take Polygon::Clip.
const int32_t kClipStackPoints = 64;

// Polygon::Clip by the plane with the flow's epsilon and no weld, the same
// points bit for bit, each point's distance taken once. Most of the flow's
// clips have no point in front of the plane and leave the polygon whole;
// those end after the distances, without writing anything. A point is in
// front (side +1) exactly when its distance is not at most epsilon, NaN
// included.
void ClipBehind(Polygon& polygon, const Plane3& plane)
{
    const float eps = BspWorld::kEpsilon;
    int32_t n = polygon.points.Count();
    if (n > kClipStackPoints) {
        bool front = false;
        for (const Vec3& p : polygon.points)
            front |= !(plane.Distance(p) <= eps);
        if (front)
            polygon.Clip(plane, nullptr, eps);
        return;
    }
    // The sides of the points as bits: in front (side +1, not at most
    // epsilon, NaN included) and behind (side -1, below -epsilon).
    static_assert(kClipStackPoints <= 64, "a side bit per point");
    const Vec3* points = polygon.points.Data();
    uint64_t frontBits = 0, behindBits = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four points at a time, each lane with the scalar distance's
    // operations in the same order.
    static_assert(sizeof(Vec3) == 12, "points are packed");
    const __m128 nx = _mm_set1_ps(plane.n.x), ny = _mm_set1_ps(plane.n.y), nz = _mm_set1_ps(plane.n.z);
    const __m128 d = _mm_set1_ps(plane.d), epsilon = _mm_set1_ps(eps), minusEpsilon = _mm_set1_ps(-eps);
    for (; i + 4 <= n; i += 4) {
        const float* f = &points[i].x;
        __m128 m0 = _mm_loadu_ps(f), m1 = _mm_loadu_ps(f + 4), m2 = _mm_loadu_ps(f + 8);
        __m128 x = _mm_shuffle_ps(m0, _mm_shuffle_ps(m1, m2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
        __m128 y = _mm_shuffle_ps(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(0, 0, 1, 1)),
                                  _mm_shuffle_ps(m1, m2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        __m128 z = _mm_shuffle_ps(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 1, 2, 2)),
                                  _mm_shuffle_ps(m2, m2, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        __m128 dist = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, x), _mm_mul_ps(ny, y)), _mm_mul_ps(nz, z)), d);
        frontBits |= uint64_t(_mm_movemask_ps(_mm_cmpnle_ps(dist, epsilon))) << i;
        behindBits |= uint64_t(_mm_movemask_ps(_mm_cmplt_ps(dist, minusEpsilon))) << i;
    }
#endif
    for (; i < n; i++) {
        float distance = plane.Distance(points[i]);
        frontBits |= uint64_t(!(distance <= eps)) << i;
        behindBits |= uint64_t(distance < -eps) << i;
    }
    if (frontBits == 0)
        return;
    // Points in front and none behind: nothing is kept.
    if (behindBits == 0) {
        polygon.Clear();
        return;
    }
    Vec3 result[2 * kClipStackPoints];
    auto side = [frontBits, behindBits](int32_t k) {
        return int((frontBits >> k) & 1) - int((behindBits >> k) & 1);
    };
    int32_t count = Geom::ClipPoints(points, n, side, plane, [](Vec3&) {}, result);
    polygon.points.Resize(count);
    for (int32_t i = 0; i < count; i++)
        polygon.points[i] = result[i];
}

// Clips the polygon by one plane; false once fewer than 3 points remain.
bool ClipKeeps(Polygon& polygon, const Plane3& plane)
{
    ClipBehind(polygon, plane);
    return polygon.points.Count() >= 3;
}

// ClipByPlanes(polygon, separators of a and b, then the extra planes),
// forming each separator only when the clip comes to it: the clip stops once
// the polygon is gone, and the planes after that are never needed.
void ClipBySeparators(Polygon& polygon, const Polygon& a, const SeparatorPolygon& b, const Plane3& extra0,
                      const Plane3& extra1)
{
    SeparatorPolygon readyA;
    readyA.Prepare(a);
    bool kept = true;
    ForEachSeparator(readyA, b, [&](const Plane3& plane) { return kept = ClipKeeps(polygon, plane); });
    if (kept && ClipKeeps(polygon, extra0))
        ClipKeeps(polygon, extra1);
    polygon.RemoveDegenerate(BspWorld::kEpsilon);
}

} // namespace

namespace {

// MakeSeparators of readied polygons.
void MakeSeparatorsOf(const SeparatorPolygon& a, const SeparatorPolygon& b, Array<Plane3>& planes, bool clear)
{
    // Resize keeps the storage: a flow calls this for every portal it
    // passes, and freeing the list each time sends every worker through
    // the heap's one lock.
    if (clear)
        planes.Resize(0);
    ForEachSeparator(a, b, [&planes](const Plane3& plane) {
        planes.Add(plane);
        return true;
    });
}

} // namespace

void MakeSeparators(const Polygon& a, const Polygon& b, Array<Plane3>& planes, bool clear)
{
    SeparatorPolygon readyA, readyB;
    readyA.Prepare(a);
    readyB.Prepare(b);
    MakeSeparatorsOf(readyA, readyB, planes, clear);
}

void ClipByPlanes(Polygon& polygon, const Array<Plane3>& planes)
{
    for (const Plane3& plane : planes)
        if (!ClipKeeps(polygon, plane))
            break;
    polygon.RemoveDegenerate(BspWorld::kEpsilon);
}

void BspWorld::BuildVisPortals()
{
    if (IsCancelRequested())
        return;
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    int32_t leafCount = leafs.Count();
    visPortals.Clear();
    visPortals.Reserve(portals.Count() * 2);
    for (BspLeaf& leaf : leafs)
        leaf.visPortals.Clear();

    for (int32_t i = 0; i < portals.Count(); i++) {
        for (int side = 0; side < 2; side++) {
            int32_t source = portals[i].leafs[side], target = portals[i].leafs[1 - side];
            if (source < 0 || target < 0)
                continue;
            BspLeaf& leaf = leafs[source];
            VisPortal vis;
            vis.portal = i;
            vis.sourceLeaf = source;
            vis.targetLeaf = target;
            for (int32_t k = 0; k < leaf.portals.Count(); k++) {
                if (leaf.portals[k] == i) {
                    vis.flipped = k < leaf.portalSides.Count() && leaf.portalSides.Test(k) ? 1 : 0;
                    break;
                }
            }
            vis.visible.Resize(leafCount);
            vis.visible.ClearAll();
            vis.mightSee.Resize(leafCount);
            vis.mightSee.ClearAll();
            leaf.visPortals.Add(visPortals.Count());
            visPortals.Add(std::move(vis));
        }
    }

    // Renumber so that each leaf's vis portals are consecutive.
    Array<int32_t> newIndex;
    newIndex.Resize(visPortals.Count());
    for (int32_t& v : newIndex)
        v = -1;
    int32_t next = 0;
    for (BspLeaf& leaf : leafs) {
        for (int32_t& v : leaf.visPortals) {
            newIndex[v] = next;
            v = next++;
        }
    }
    if (next != visPortals.Count() && !quiet)
        Log::Printf("ERROR: # of visportals in leafs != total visportals!");
    Array<VisPortal> ordered;
    ordered.Resize(visPortals.Count());
    for (int32_t v = 0; v < visPortals.Count(); v++)
        if (newIndex[v] >= 0)
            ordered[newIndex[v]] = std::move(visPortals[v]);
    visPortals = std::move(ordered);

    for (BspLeaf& leaf : leafs) {
        int32_t n = leaf.visPortals.Count();
        leaf.portals.Resize(n);
        leaf.portalSides.Resize(n);
        leaf.portalSides.ClearAll();
        for (int32_t k = 0; k < n; k++) {
            const VisPortal& vis = visPortals[leaf.visPortals[k]];
            leaf.portals[k] = vis.portal;
            if (vis.flipped)
                leaf.portalSides.Set(k);
        }
    }
    if (!quiet)
        Log::Printf("%d visportals found", visPortals.Count());
}

namespace {

// What the might-see floods read, gathered once before they start so that
// no flood recomputes it, laid out for the order of the tests: per leaf
// the vis portals out of it with their target leafs, side by side (most
// tries end at the target's bit); per vis portal its oriented plane, its
// portal's bounds and points.
struct FloodGeometry {
    struct Out {
        int32_t visPortal;
        int32_t target;
    };
    struct Outs {
        const Out* next;
        const Out* end;
    };
    struct Through {
        Plane3 plane;
        Box3 bounds;
        const Vec3* points;
        int32_t count;
    };
    Array<Out> outs;
    Array<Outs> leafOuts;
    Array<Through> through;
};

void GatherFloodGeometry(const BspWorld& world, FloodGeometry& out)
{
    out.through.Resize(world.visPortals.Count());
    for (int32_t v = 0; v < world.visPortals.Count(); v++) {
        const VisPortal& vis = world.visPortals[v];
        const BspPortal& portal = world.portals[vis.portal];
        out.through[v] = { OrientedPlane(world, vis), portal.bounds, portal.polygon.points.Data(),
                           portal.polygon.points.Count() };
    }
    out.outs.Resize(0);
    for (const BspLeaf& leaf : world.leafs)
        for (int32_t v : leaf.visPortals)
            out.outs.Add({ v, world.visPortals[v].targetLeaf });
    out.leafOuts.Resize(world.leafs.Count());
    const FloodGeometry::Out* next = out.outs.Data();
    for (int32_t l = 0; l < world.leafs.Count(); l++) {
        out.leafOuts[l] = { next, next + world.leafs[l].visPortals.Count() };
        next += world.leafs[l].visPortals.Count();
    }
}

// Fills the might-see set and count of vis portal `index`: the leafs
// reached from its target through vis portals that start behind the source
// plane and whose plane has the source portal partly in front. Whether a
// vis portal passes depends on it and the source alone, so the set does
// not depend on the order of the walk or of the tests, and the cheapest,
// most selective test comes first: a target reached already is passed over
// before any geometry, the boxes before the points. `stack` keeps, per leaf
// entered and not finished, the vis portals out of it still to try; it
// keeps its storage from one flood to the next.
void Flood(BspWorld& world, int32_t index, const FloodGeometry& geometry, Array<FloodGeometry::Outs>& stack)
{
    VisPortal& vis = world.visPortals[index];
    const FloodGeometry::Through source = geometry.through[index];
    Box3 sourceBox = Box3::Empty();
    for (int32_t i = 0; i < source.count; i++)
        sourceBox.AddPoint(source.points[i]);
    // A leaf is in the set from the moment it is reached and is entered at
    // once, so the set is also the set of leafs the walk has entered.
    BitArray& reached = vis.mightSee;
    reached.Resize(world.leafs.Count());
    reached.ClearAll();
    reached.Set(vis.sourceLeaf);
    reached.Set(vis.targetLeaf);
    uint64_t* words = reached.words.Data();

    int32_t depth = 0;
    const FloodGeometry::Out* next = geometry.leafOuts[vis.targetLeaf].next;
    const FloodGeometry::Out* end = geometry.leafOuts[vis.targetLeaf].end;
    for (;;) {
        if (next == end) {
            if (depth == 0)
                break;
            depth--;
            next = stack[depth].next;
            end = stack[depth].end;
            continue;
        }
        int32_t target = next->target;
        const FloodGeometry::Through& through = geometry.through[next->visPortal];
        next++;
        if ((words[target >> 6] >> (target & 63)) & 1)
            continue;
        if (BoxMinDistance(through.bounds, source.plane) > 0 || BoxMaxDistance(sourceBox, through.plane) < 0)
            continue;
        int side = Geom::ClassifyPoints(through.points, through.count, source.plane, BspWorld::kEpsilon);
        if (side != -1 && side != 2)
            continue;
        side = Geom::ClassifyPoints(source.points, source.count, through.plane, BspWorld::kEpsilon);
        if (side != 1 && side != 2)
            continue;
        words[target >> 6] |= uint64_t(1) << (target & 63);
        if (depth == stack.Count())
            stack.Add({ next, end });
        else
            stack[depth] = { next, end };
        depth++;
        next = geometry.leafOuts[target].next;
        end = geometry.leafOuts[target].end;
    }
    vis.mightSeeCount = reached.PopCount();
}

} // namespace

void BspWorld::PortalFlow()
{
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    Timer timer;
    timer.Start();
    int32_t count = visPortals.Count();
    FloodGeometry geometry;
    GatherFloodGeometry(*this, geometry);
    Array<Array<FloodGeometry::Outs>> stacks;
    stacks.Resize(GetJobSystem()->GetNumWorkers() > 1 ? GetJobSystem()->GetNumWorkers() : 1);

    auto flood = [this, quiet, count, &geometry, &stacks](int32_t index, int32_t worker) {
        if (IsCancelRequested())
            return;
        if (!quiet)
            progress.Invoke(float(index) * 100.0f / float(count), -1.0f, String::StringFromCStr("Portal flow"));
        if (worker >= 0 && worker < stacks.Count()) {
            Flood(*this, index, geometry, stacks[worker]);
        } else {
            Array<FloodGeometry::Outs> own;
            Flood(*this, index, geometry, own);
        }
    };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(flood), count, 1);

    visPortalOrder.Resize(count);
    for (int32_t i = 0; i < count; i++)
        visPortalOrder[i] = i;
    StableSort(visPortalOrder.Data(), count,
               [this](int32_t a, int32_t b) { return visPortals[a].mightSeeCount < visPortals[b].mightSeeCount; });
    uint32_t elapsed = timer.Stop();
    if (!quiet) {
        int64_t sum = 0;
        for (const VisPortal& vis : visPortals)
            sum += vis.mightSeeCount;
        Log::Printf("portal flow took %d msec", int(elapsed));
        Log::Printf("portal flow vis sum: %d", int(sum));
    }
}

void BspWorld::ComputeVisibility(bool full, bool sampled, bool allVisible)
{
    if (IsCancelRequested())
        return;
    int32_t leafCount = leafs.Count();
    // Full visibility with every leaf visible asks for nothing a flow could
    // narrow: it is the portalize-only answer with all leafs.
    if (!full || allVisible) {
        for (VisPortal& vis : visPortals) {
            if (allVisible)
                SetAllBits(vis.visible, leafCount);
            else
                vis.visible = vis.mightSee;
        }
        BuildLeafPvs();
        return;
    }

    bool quiet = (settings.flags & BSP_QUIET) != 0;
    Timer timer;
    timer.Start();
    for (BspLeaf& leaf : leafs) {
        leaf.sortedVisPortals.Assign(leaf.visPortals);
        StableSort(leaf.sortedVisPortals.Data(), leaf.sortedVisPortals.Count(), [this](int32_t a, int32_t b) {
            return visPortals[a].mightSeeCount > visPortals[b].mightSeeCount;
        });
    }
    if (sampled) {
        Random128 random;
        random.SeedFixed();
        for (BspLeaf& leaf : leafs) {
            Polygon corners;
            corners.points.Assign(leaf.volumePoints);
            Vec3 centre = corners.Centroid();
            leaf.samplePoints.Clear();
            leaf.samplePoints.Add(centre);
            AddPolygonSamples(leaf.volumePoints, centre, leaf.samplePoints);
            for (int32_t p : leaf.portals) {
                const Polygon& opening = portals[p].polygon;
                Vec3 portalCentre = opening.Centroid();
                leaf.samplePoints.Add(portalCentre);
                AddPolygonSamples(opening.points, portalCentre, leaf.samplePoints);
            }
            Shuffle(leaf.samplePoints, random);
        }
    }
    for (VisPortal& vis : visPortals) {
        vis.visible.Resize(leafCount);
        vis.visible.ClearAll();
        std::atomic_ref<int32_t>(vis.done).store(0, std::memory_order_relaxed);
    }

    int32_t count = visPortals.Count();
    // rank[v]: the job index that processes vis portal v.
    Array<int32_t> rank;
    rank.Resize(count);
    for (int32_t k = 0; k < count; k++)
        rank[k] = k;
    if (visPortalOrder.Count() == count)
        for (int32_t k = 0; k < count; k++)
            rank[visPortalOrder[k]] = k;
    if (sampled) {
        auto job = [this, quiet, count](int32_t k, int32_t) {
            if (IsCancelRequested())
                return;
            if (!quiet)
                progress.Invoke(float(k) * 100.0f / float(count), -1.0f, String::StringFromCStr("Visibility"));
            SampledFlow(k < visPortalOrder.Count() ? visPortalOrder[k] : k);
        };
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(job), count, 1);
    } else {
        Array<WordSpan> mightSeeSpans;
        mightSeeSpans.Resize(count);
        for (int32_t v = 0; v < count; v++)
            mightSeeSpans[v] = NonZeroSpan(visPortals[v].mightSee, (leafCount + 63) / 64);
        VisFlowScheduler scheduler(rank, mightSeeSpans);
        scheduler.count = count;
        scheduler.workers = GetJobSystem()->GetNumWorkers() > 1 ? GetJobSystem()->GetNumWorkers() : 1;
        auto job = [this, &scheduler](int32_t, int32_t) { VisibilityWorker(scheduler); };
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(job), scheduler.workers, 1);
    }

    BuildLeafPvs();
    int64_t sum = 0;
    for (const VisPortal& vis : visPortals)
        sum += vis.visible.PopCount();
    Log::Printf("Visibility took %d msec", int(timer.Stop()));
    Log::Printf("vis_sum=%d", int(sum));
}

void BspWorld::VisibilityWorker(VisFlowScheduler& scheduler)
{
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    int32_t idle = 0;
    while (!IsCancelRequested()) {
        VisFlowScratch* flow = scheduler.TakeReady(*this, scheduler.count);
        int32_t k = -1;
        if (!flow && (flow = scheduler.TakeNext(k)) != nullptr) {
            if (!quiet)
                progress.Invoke(float(k) * 100.0f / float(scheduler.count), -1.0f,
                                String::StringFromCStr("Visibility"));
            StartVisibilityFlow(k < visPortalOrder.Count() ? visPortalOrder[k] : k, *flow);
        }
        if (!flow) {
            if (scheduler.AllDone())
                return;
            Pause(idle);
            continue;
        }
        idle = 0;
        scheduler.Return(flow, VisibilityFlow(scheduler.rank, *flow, scheduler));
    }
}

bool BspWorld::HelpUntilDone(VisFlowScheduler& scheduler, VisPortal& through, int32_t rank)
{
    int32_t idle = 0;
    while (!IsDone(through)) {
        if (IsCancelRequested())
            return false;
        VisFlowScratch* flow = scheduler.TakeReady(*this, rank);
        if (!flow) {
            Pause(idle);
            continue;
        }
        idle = 0;
        scheduler.Return(flow, VisibilityFlow(scheduler.rank, *flow, scheduler));
    }
    return true;
}

void BspWorld::StartVisibilityFlow(int32_t index, VisFlowScratch& scratch)
{
    scratch.flow = index;
    VisPortal& vis = visPortals[index];
    int32_t S = vis.sourceLeaf, T = vis.targetLeaf;
    Polygon source;
    OrientedPolygon(*this, vis, source);
    Array<Plane3>& planes = scratch.planes;
    planes.Resize(0);
    planes.Add(source.plane);

    scratch.depth = 0;
    scratch.deferredCount = 0;

    const Array<WordSpan>& spans = *scratch.mightSeeSpans;
    PathSet& sourceSet = scratch.sourceSet;
    sourceSet.span = spans[index];
    sourceSet.words.Resize(sourceSet.span.end);
    for (int32_t w = sourceSet.span.first; w < sourceSet.span.end; w++)
        sourceSet.words[w] = vis.mightSee.words[w];
    for (int32_t leaf : { S, T })
        if (sourceSet.Test(leaf))
            sourceSet.words[leaf >> 6] &= ~(uint64_t(1) << (leaf & 63));

    Polygon& pass = scratch.pass;
    const Array<int32_t>& firstOuts = leafs[T].sortedVisPortals;
    for (int32_t k = firstOuts.Count() - 1; k >= 0; k--) {
        int32_t w = firstOuts[k];
        const VisPortal& through = visPortals[w];
        int32_t L = through.targetLeaf;
        if (L == S || L == T || !vis.mightSee.Test(L))
            continue;
        pass = portals[through.portal].polygon;
        ClipByPlanes(pass, planes);
        if (pass.points.Count() < 3)
            continue;
        if (through.flipped)
            pass.Flip();
        FlowEntry& entry = scratch.Push();
        entry.source = source;
        entry.pass = pass;
        // Pushed even when it adds nothing beyond L, which its pop adds.
        NarrowedSet(entry.mightSee, sourceSet, through.mightSee, spans[w], nullptr, -1, vis.visible);
        entry.leaf = L;
        entry.passed = 1;
    }
    vis.visible.Set(S);
    vis.visible.Set(T);
}

bool BspWorld::VisibilityFlow(const Array<int32_t>& rank, VisFlowScratch& scratch, VisFlowScheduler& scheduler)
{
    int32_t index = scratch.flow;
    VisPortal& vis = visPortals[index];
    Array<Plane3>& planes = scratch.planes;
    // Popped entries stay in the array and lend their storage to later
    // pushes, so a flow allocates only when it goes deeper than before.
    Array<FlowEntry>& stack = scratch.stack;
    int32_t& depth = scratch.depth;
    FlowEntry& current = scratch.current;
    Polygon& target = scratch.target;
    Polygon& narrowed = scratch.narrowed;
    PathSet& nextMightSee = scratch.nextMightSee;
    const Array<WordSpan>& spans = *scratch.mightSeeSpans;
    SeparatorPolygon readySource, readyPass;
    while (!IsCancelRequested()) {
        if (depth == 0) {
            if (scratch.deferredCount == 0)
                break;
            if (!ResumeDeferred(*this, scratch, vis.visible))
                return false;
            continue;
        }
        FlowEntry& top = stack[depth - 1];
        vis.visible.Set(top.leaf);
        if (!HasUnseen(top.mightSee, vis.visible)) {
            depth--;
            continue;
        }
        if (top.passed >= BspWorld::kFlowPathDepth) {
            std::swap(current, top);
            depth--;
            SeeThroughLastOpening(*this, scratch, current, vis.visible);
            continue;
        }
        std::swap(current, top);
        depth--;
        // The separators of the path's openings are formed when the first
        // portal out of the leaf needs them; the last opening, readied for
        // them, serves the narrowings too.
        bool separated = false;

        // The portals with the largest might-see sets are pushed last and
        // so followed first: the leafs they reach early make later paths
        // that could add nothing drop out sooner. The sets do not depend on
        // this order, since a path is dropped only when it can add no leaf.
        const Array<int32_t>& outs = leafs[current.leaf].sortedVisPortals;
        for (int32_t k = outs.Count() - 1; k >= 0; k--) {
            int32_t w = outs[k];
            VisPortal& through = visPortals[w];
            int32_t L = through.targetLeaf;
            if (!current.mightSee.Test(L))
                continue;
            // A path that can reach no leaf beyond the visible ones would be
            // popped at once: when the portal's own leaf is visible already
            // it is not even clipped, otherwise it is not narrowed. The test
            // stops at the first leaf the path could add, and the path's set
            // is written only once the geometry keeps the path. The
            // vis portal's finished visible set, when the order gives it to
            // this path, narrows the set if it is ready; otherwise the path
            // is kept aside once the geometry has kept it. Either way the
            // path gets the same set.
            bool finishedSet = rank[w] + BspWorld::kFinishedSetLag <= rank[index];
            const BitArray* finished = finishedSet && IsDone(through) ? &through.visible : nullptr;
            bool adds = NarrowingAdds(current.mightSee, through.mightSee, spans[w], finished, L, vis.visible);
            if (!adds && vis.visible.Test(L))
                continue;
            if (OutOfSightOfOpenings(*this, through, current.source, current.pass))
                continue;
            if (!separated) {
                readySource.Prepare(current.source);
                readyPass.Prepare(current.pass);
                MakeSeparatorsOf(readySource, readyPass, planes, true);
                planes.Add(current.source.plane);
                planes.Add(current.pass.plane);
                separated = true;
            }
            if (!OpeningInSight(*this, through, planes, current.source, target))
                continue;
            vis.visible.Set(L);
            if (!adds)
                continue;

            narrowed = current.source;
            ClipBySeparators(narrowed, target, readyPass, Negated(target.plane), Negated(current.pass.plane));
            if (narrowed.points.Count() < 3 || narrowed.Area() <= kMinPortalArea)
                continue;
            // The finished set may have become ready since the test above.
            // While it is not, the path is kept aside, or, with too many
            // kept aside already, waits for it here.
            bool keepAside = false;
            if (finishedSet && !finished) {
                if (IsDone(through))
                    finished = &through.visible;
                else if (scratch.deferredCount < kMaxDeferredPaths)
                    keepAside = true;
                else if (HelpUntilDone(scheduler, through, rank[index]))
                    finished = &through.visible;
            }
            if (!NarrowedSet(nextMightSee, current.mightSee, through.mightSee, spans[w], finished, current.leaf,
                             vis.visible))
                continue;
            FlowEntry& entry = keepAside ? scratch.Defer(w) : scratch.Push();
            std::swap(entry.source, narrowed);
            entry.pass = target;
            std::swap(entry.mightSee, nextMightSee);
            entry.leaf = L;
            entry.passed = current.passed + 1;
        }
    }
    std::atomic_ref<int32_t>(vis.done).store(1, std::memory_order_release);
    return true;
}

void BspWorld::SampledFlow(int32_t index)
{
    VisPortal& vis = visPortals[index];
    vis.visible.Set(vis.sourceLeaf);
    vis.visible.Set(vis.targetLeaf);
    const Polygon& opening = portals[vis.portal].polygon;
    Array<Vec3> samples;
    Vec3 centre = opening.Centroid();
    samples.Add(centre);
    AddPolygonSamples(opening.points, centre, samples);
    Random128 random;
    random.SeedFixed();
    Shuffle(samples, random);

    for (int32_t i = 0; i < leafs.Count(); i++) {
        if (!vis.mightSee.Test(i) || vis.visible.Test(i))
            continue;
        bool found = false;
        for (int32_t g = 0; g < samples.Count() && !found; g++)
            for (int32_t o = 0; o < leafs[i].samplePoints.Count() && !found; o++)
                if (TraceSegment(*this, 0, samples[g], leafs[i].samplePoints[o], vis.visible)) {
                    vis.visible.Set(i);
                    found = true;
                }
    }
    std::atomic_ref<int32_t>(vis.done).store(1, std::memory_order_release);
}

void BspWorld::BuildLeafPvs()
{
    if (IsCancelRequested())
        return;
    int32_t leafCount = leafs.Count();
    for (BspLeaf& leaf : leafs) {
        leaf.samplePoints.Clear();
        leaf.pvs.Resize(leafCount);
        leaf.pvs.ClearAll();
    }
    for (const VisPortal& vis : visPortals)
        if (vis.sourceLeaf >= 0 && vis.sourceLeaf < leafCount)
            OrInto(leafs[vis.sourceLeaf].pvs, vis.visible);
    for (int32_t i = 0; i < leafCount; i++)
        leafs[i].pvs.Set(i);

    Array<int32_t> pairs;
    for (int32_t i = 0; i < leafCount; i++) {
        const BitArray& pvs = leafs[i].pvs;
        for (int32_t w = 0; w < pvs.words.Count(); w++) {
            for (uint64_t bits = pvs.words[w]; bits != 0; bits &= bits - 1) {
                int32_t e = w * 64 + std::countr_zero(bits);
                if (e < leafCount && e != i && !leafs[e].pvs.Test(i)) {
                    pairs.Add(i);
                    pairs.Add(e);
                }
            }
        }
    }
    for (int32_t k = 0; k < pairs.Count(); k += 2) {
        leafs[pairs[k]].pvs.Clear(pairs[k + 1]);
        leafs[pairs[k + 1]].pvs.Clear(pairs[k]);
    }
    if (pairs.Count() > 0)
        Log::Printf("%d leaf pairs didn't see each other", pairs.Count() / 2);
}
