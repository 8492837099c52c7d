// KdTree3<T>: the axis-aligned kd-tree over boxed elements that the lightmap
// baker (scene and chart trees), the compiled map's brush trees, the models
// and the engine's map traces share. T is a 32-bit value, an index into the
// user's own table. The user fills `elements` and `elementBoxes`, binds
// `splitElement` (cuts an element at a plane) and `intersectElement` (ray
// test), and calls Build; the tree is built top-down with the surface-area
// cost model, straddling elements go to both sides with their cut boxes, and
// leaves with the same element list are stored once.
//
// Queries: QueryBox (candidates whose leaf cells overlap a box), RayCast (the
// nearest hit), RayOccluded (any hit before a length), OverlapsBox and
// OverlapsShape (does a placed box or oriented box touch any element) and
// SweepBox and SweepShape (how far a box or oriented box travels along a ray
// before first contact). The four box and shape queries call the element
// tests bound in boxOverlap, shapeOverlap, boxSweep and shapeSweep. They may run from
// many threads at once, each thread with its own query context index: a
// context's stamps mark the elements one query has met, so that an element
// listed in several leaves is tested once; a context is written only by its
// thread. Build must not overlap any query, and the callbacks must be safe
// to call from several threads.
//
// Child references: r >= 0 is a node, r = -1 an empty cell (skipped by every
// query), r <= -2 the leaf -(r + 2). Node 0 is the root whenever the tree has
// been built; an unbuilt tree has no node and reports no hit.
// Depth is limited to kKdTreeMaxDepth (nodes there become leaves), which
// bounds the recursion of the build and the queries and keeps the RayCast
// stack within its kKdTreeRayStackSize entries.
#pragma once

#include "Core/Base/FatalError.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Diag/Profile.h"
#include "Geom/Box.h"
#include "Geom/BoxTree.h"
#include "Geom/KdTree3Block.h"
#include "Geom/KdTreeWalk.h"
#include "Geom/OrientedBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>

namespace Geom {

// One per querying thread, each on its own cache line. Unsigned stamps make
// the wrap of the counter well defined: when it wraps to 0 the stamps are
// cleared and counting restarts at 1.
struct alignas(64) KdTreeQueryContext {
    Array<uint32_t> stamps;  // one per element
    uint32_t stamp = 0;      // the number of this thread's current query
};

// The ray as the element test sees it.
template<class T>
struct KdTreeRay {
    Vec3 origin;
    Vec3 direction;
    float best;           // nearest distance so far; RayOccluded's segment length
    int32_t thread;
    const T** hitOut;     // receives the hit element's address (RayOccluded: the one that blocked), or null
    int64_t userValue;    // whatever the query's caller passed
};

// The box and shape queries as the element tests see them. Boxes are offsets
// from the position they are placed at; a sweep places its box at
// origin + direction * t.
template<class T>
struct KdTreeShapeQuery {
    Vec3 origin;              // the overlap position or the sweep origin
    Vec3 direction;           // zero for overlap queries
    float best;               // nearest contact so far (1e37 at the start)
    int32_t thread;
    int64_t userValue;        // whatever the query's caller passed
    Box3 box;                 // the query box (a shape's bounds for shape queries)
    const OrientedBox* shape; // null for box queries
    const T** hitOut;         // sweeps: receives the nearest element's address, or null
    Vec3* normalOut;          // sweeps: receives its contact normal, or null
};

constexpr int32_t kKdTreeRayStackSize = 2048;
// The most rays RayCastPacket walks together.
constexpr int32_t kKdTreePacketRays = 8;

// True when this CPU runs AVX2 code: packet walks and element tests may
// then take all the rays of a packet in one vector instead of two.
inline bool KdTreeWideLanesAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

// Which side of every split a ray meets first: the direction's signs, as
// the walks read them (0 to 7). Only rays of one octant walk as a packet.
inline uint32_t KdTreePacketOctant(const Vec3& d)
{
    return uint32_t(d.x < 0) | uint32_t(d.y < 0) << 1 | uint32_t(d.z < 0) << 2;
}

// The rays of a packet as its walk and its element tests see them: one
// origin, the directions axis by axis (zero components made 1e-7, as the
// single-ray walks make them) and each ray's nearest distance so far.
struct KdTreePacket {
    alignas(32) float direction[3][kKdTreePacketRays];
    alignas(32) float best[kKdTreePacketRays];
    Vec3 origin;
    int64_t userValue;
};
static_assert(kKdTreeMaxDepth < kKdTreeRayStackSize, "the ray stack holds one entry per level at most");

// What the packet walks from one origin share (RayCastPacket): per octant
// of directions, the descent from the root that every such walk begins
// with. On the way down to the cell of the origin, a node whose split lies
// behind the origin sends every ray of the octant to its far child without
// a choice; only at the others (the steps kept here, with the split's
// distance from the origin, the axis and the far child's slot) can a ray
// turn or leave a far cell for later. A walk that follows the steps makes
// the choices its own descent would, without reading the nodes between.
// Filled on first use; it belongs to one tree and one origin and starts
// over when either changes.
struct KdTreePacketDescent {
    struct Step {
        float offset;   // split - origin on the axis
        uint32_t axis;
        int32_t farAt;  // the far child's walk slot
    };
    struct Path {
        int32_t count;  // steps
        int32_t leaf;   // the walk slot of the cell the descent ends in
        Step steps[kKdTreeMaxDepth];
    };
    Vec3 origin = { 0, 0, 0 };
    const void* slots = nullptr;
    int32_t slotCount = 0;
    uint32_t filled = 0;  // bit o: paths[o] is known
    Path paths[8];
};

// The rays of an occlusion packet, each with its own origin and unit
// direction, axis by axis, and its length in best (the distance a blocker
// must lie below).
struct KdTreeOcclusionPacket {
    alignas(32) float origin[3][kKdTreePacketRays];
    alignas(32) float direction[3][kKdTreePacketRays];
    alignas(32) float best[kKdTreePacketRays];

    // Lanes count and up copy lane 0, so that every lane holds a ray the
    // lane code can work on; their answers are dropped.
    void FillUnusedLanes(int32_t count)
    {
        for (int32_t i = count; i < kKdTreePacketRays; i++) {
            for (int32_t axis = 0; axis < 3; axis++) {
                origin[axis][i] = origin[axis][0];
                direction[axis][i] = direction[axis][0];
            }
            best[i] = best[0];
        }
    }

    // Lane i < count takes rays[i]; the others copy lane 0.
    template<class T>
    void Pack(const KdTreeRay<T>* rays, int32_t count)
    {
        for (int32_t i = 0; i < count; i++) {
            for (int32_t axis = 0; axis < 3; axis++) {
                origin[axis][i] = (&rays[i].origin.x)[axis];
                direction[axis][i] = (&rays[i].direction.x)[axis];
            }
            best[i] = rays[i].best;
        }
        FillUnusedLanes(count);
    }

    // The ray of lane i, for thread 0 with userValue 0 and no hit output.
    template<class T>
    KdTreeRay<T> RayOf(int32_t i) const
    {
        KdTreeRay<T> ray;
        ray.origin = { origin[0][i], origin[1][i], origin[2][i] };
        ray.direction = { direction[0][i], direction[1][i], direction[2][i] };
        ray.best = best[i];
        ray.thread = 0;
        ray.hitOut = nullptr;
        ray.userValue = 0;
        return ray;
    }
};

// One float per ray of a packet, as two SSE vectors (KdTreeLanes4) or one
// AVX vector (KdTreeLanes8). Code written once over a lanes type does, lane
// by lane, the same IEEE operations with either. KdTreeLanes8 may only run
// where KdTreeWideLanesAvailable; its operations are compiled for AVX2 and
// inline only into functions that are too (WalkPacketWide). Masks are lanes
// with all bits set or clear; Bits gives their sign bits, ray i at bit i.
struct KdTreeLanes4 {
    using L = KdTreeLanes4;

    __m128 lo, hi;

    static L Load(const float* p) { return { _mm_loadu_ps(p), _mm_loadu_ps(p + 4) }; }
    static L Splat(float f) { return { _mm_set1_ps(f), _mm_set1_ps(f) }; }
    void Store(float* p) const
    {
        _mm_storeu_ps(p, lo);
        _mm_storeu_ps(p + 4, hi);
    }
    static uint32_t Bits(L m) { return uint32_t(_mm_movemask_ps(m.lo) | _mm_movemask_ps(m.hi) << 4); }
    friend L operator+(L a, L b) { return { _mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi) }; }
    friend L operator-(L a, L b) { return { _mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi) }; }
    friend L operator*(L a, L b) { return { _mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi) }; }
    friend L operator/(L a, L b) { return { _mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi) }; }
    friend L operator&(L a, L b) { return { _mm_and_ps(a.lo, b.lo), _mm_and_ps(a.hi, b.hi) }; }
    friend L operator|(L a, L b) { return { _mm_or_ps(a.lo, b.lo), _mm_or_ps(a.hi, b.hi) }; }
    friend L operator^(L a, L b) { return { _mm_xor_ps(a.lo, b.lo), _mm_xor_ps(a.hi, b.hi) }; }
    // ~a & b.
    static L AndNot(L a, L b) { return { _mm_andnot_ps(a.lo, b.lo), _mm_andnot_ps(a.hi, b.hi) }; }
    // m ? a : b.
    static L Select(L m, L a, L b) { return (m & a) | AndNot(m, b); }
    // The comparisons of the scalar code: false where either side is NaN,
    // but NotGreater, which is !(a > b).
    static L Less(L a, L b) { return { _mm_cmplt_ps(a.lo, b.lo), _mm_cmplt_ps(a.hi, b.hi) }; }
    static L LessEqual(L a, L b) { return { _mm_cmple_ps(a.lo, b.lo), _mm_cmple_ps(a.hi, b.hi) }; }
    static L Greater(L a, L b) { return { _mm_cmpgt_ps(a.lo, b.lo), _mm_cmpgt_ps(a.hi, b.hi) }; }
    static L GreaterEqual(L a, L b) { return { _mm_cmpge_ps(a.lo, b.lo), _mm_cmpge_ps(a.hi, b.hi) }; }
    static L Equal(L a, L b) { return { _mm_cmpeq_ps(a.lo, b.lo), _mm_cmpeq_ps(a.hi, b.hi) }; }
    static L NotGreater(L a, L b) { return { _mm_cmpngt_ps(a.lo, b.lo), _mm_cmpngt_ps(a.hi, b.hi) }; }
};

#define KD_TREE_AVX2 __attribute__((target("avx2")))

struct KdTreeLanes8 {
    using L = KdTreeLanes8;

    __m256 v;

    KD_TREE_AVX2 static L Load(const float* p) { return { _mm256_loadu_ps(p) }; }
    KD_TREE_AVX2 static L Splat(float f) { return { _mm256_set1_ps(f) }; }
    KD_TREE_AVX2 void Store(float* p) const { _mm256_storeu_ps(p, v); }
    KD_TREE_AVX2 static uint32_t Bits(L m) { return uint32_t(_mm256_movemask_ps(m.v)); }
    KD_TREE_AVX2 friend L operator+(L a, L b) { return { _mm256_add_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator-(L a, L b) { return { _mm256_sub_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator*(L a, L b) { return { _mm256_mul_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator/(L a, L b) { return { _mm256_div_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator&(L a, L b) { return { _mm256_and_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator|(L a, L b) { return { _mm256_or_ps(a.v, b.v) }; }
    KD_TREE_AVX2 friend L operator^(L a, L b) { return { _mm256_xor_ps(a.v, b.v) }; }
    KD_TREE_AVX2 static L AndNot(L a, L b) { return { _mm256_andnot_ps(a.v, b.v) }; }
    KD_TREE_AVX2 static L Select(L m, L a, L b)
    {
        return { _mm256_blendv_ps(b.v, a.v, m.v) };
    }
    KD_TREE_AVX2 static L Less(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ) }; }
    KD_TREE_AVX2 static L LessEqual(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ) }; }
    KD_TREE_AVX2 static L Greater(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ) }; }
    KD_TREE_AVX2 static L GreaterEqual(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ) }; }
    KD_TREE_AVX2 static L Equal(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ) }; }
    KD_TREE_AVX2 static L NotGreater(L a, L b) { return { _mm256_cmp_ps(a.v, b.v, _CMP_NGT_UQ) }; }
};

#undef KD_TREE_AVX2

// Surface area; 0 for an empty box.
float KdTreeArea(const Box3& box);

// What the build takes from the tree besides the element boxes: the cost
// model, the limits and the element cutter, reached through a plain function
// so that one build serves every element type. `split` fills parts[0] (below
// the plane) and parts[1] (above) for element `element`.
struct KdTreeBuildSettings {
    float traversalCost;
    float intersectCost;
    float emptyBonus;
    int32_t maxLeafElements;
    int32_t depthLimit;  // nodes at this depth become leaves
    // Null: the default cutter, the box itself cut at the plane.
    void (*split)(void* tree, float position, int32_t axis, const Box3& box, int32_t element, Box3* parts);
    void* tree;
    // Inputs of at least this many elements number their work records in
    // the Z-order of their boxes, so that the records of a node share cache
    // lines; the tree is the same. Below it the per-record arrays mostly
    // stay in the caches anyway, and the numbering would cost more than it
    // saves on inputs already in a spatial order.
    int32_t zOrderRecords = 131072;
};

// The tree's arrays and statistics that the build fills. The arrays arrive
// empty; the statistics arrive zeroed.
struct KdTreeBuildOutput {
    Array<KdTreeNode>* nodes;
    Array<KdTreeLeaf>* leafs;
    Array<int32_t>* leafElements;
    int32_t maxDepth;
    int32_t largestLeaf;
    int64_t depthSum;
};

// Builds the nodes and leaves over `count` boxes inside `bounds` and returns
// the root's child reference. The split events are sorted once per axis at
// the root and handed down the tree in order, so a node's cost sweep needs
// no sort; only the events of the element parts cut at a node are sorted
// there. The tree is the one a sort at every node gives.
int32_t BuildKdTree(const Box3* boxes, int32_t count, const Box3& bounds, const KdTreeBuildSettings& settings,
                    KdTreeBuildOutput& output);
// Sizes every context's stamps to the element count and zeroes them.
void ResetKdTreeContexts(Array<KdTreeQueryContext>& contexts, int32_t elementCount);
// Advances the context's stamp (clearing its stamps on the wrap) and
// returns the new stamp.
uint32_t NextKdTreeStamp(KdTreeQueryContext& context);
// The sum of the arrays' footprints.
int32_t KdTreeMemoryBytes(int64_t elementBytes, int64_t leafElementBytes, int64_t leafBytes, int64_t nodeBytes);

// The state of up to kKdTreePacketRays replays of the occlusion walk
// (KdTree3::RaysOccludedBy): per ray its origin, unit direction, the point
// where the element was hit and its interval, axis by axis in lanes.
// Lanes that no Set or SetLanes filled hold anything: the steps work them
// out too but change no live lane for them.
struct KdTreeReplayLanes {
    alignas(16) float origin[3][kKdTreePacketRays];
    alignas(16) float direction[3][kKdTreePacketRays];
    alignas(16) float hit[3][kKdTreePacketRays];
    alignas(16) float tmin[kKdTreePacketRays];
    alignas(16) float tmax[kKdTreePacketRays];
    // A box around every set lane's interval, wider on each side than the
    // rounding of a step: at a split it clears, every lane's step is
    // plain (the side the box is on, the interval kept).
    float lo[3] = { 1e37f, 1e37f, 1e37f };
    float hi[3] = { -1e37f, -1e37f, -1e37f };

    void Set(int32_t i, const Vec3& o, const Vec3& d, const Vec3& h, float t0, float t1)
    {
        const float* oc = &o.x;
        const float* dc = &d.x;
        const float* hc = &h.x;
        for (int32_t axis = 0; axis < 3; axis++) {
            origin[axis][i] = oc[axis];
            direction[axis][i] = dc[axis];
            hit[axis][i] = hc[axis];
            // The interval's ends, and as much again as the rounding of
            // these sums, of the walk's division and of its start point
            // could move them: a part in 10^5 of the largest magnitude.
            float a = oc[axis] + dc[axis] * t0, b = oc[axis] + dc[axis] * t1;
            float scale = std::fabs(oc[axis]) + std::fabs(a) + std::fabs(b);
            float slop = 1e-4f + 1e-5f * scale;
            lo[axis] = std::min(lo[axis], std::min(a, b) - slop);
            hi[axis] = std::max(hi[axis], std::max(a, b) + slop);
        }
        tmin[i] = t0;
        tmax[i] = t1;
    }

    // Set for every lane at once: lane i takes origin[.][i] and
    // direction[.][i] of the packet, hit[.][i] and the interval [t0[i],
    // t1[i]]; only the lanes of `set` widen the box, each as Set widens it,
    // in lane order.
    void SetLanes(const KdTreeOcclusionPacket& rays, const float (*hits)[kKdTreePacketRays], const float* t0,
                  const float* t1, uint32_t set)
    {
        using L = KdTreeLanes4;
        const L signBit = L::Splat(-0.0f);
        L first = L::Load(t0), last = L::Load(t1);
        const __m128i bit = _mm_set_epi32(8, 4, 2, 1);
        const __m128i lowBits = _mm_set1_epi32(int32_t(set & 15)), highBits = _mm_set1_epi32(int32_t(set >> 4 & 15));
        L in = { _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(lowBits, bit), bit)),
                 _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(highBits, bit), bit)) };
        first.Store(tmin);
        last.Store(tmax);
        for (int32_t axis = 0; axis < 3; axis++) {
            L o = L::Load(rays.origin[axis]), d = L::Load(rays.direction[axis]);
            o.Store(origin[axis]);
            d.Store(direction[axis]);
            L::Load(hits[axis]).Store(hit[axis]);
            L a = o + d * first, b = o + d * last;
            L scale = L::AndNot(signBit, o) + L::AndNot(signBit, a) + L::AndNot(signBit, b);
            L slop = L::Splat(1e-4f) + L::Splat(1e-5f) * scale;
            // std::min(a, b) and std::max(a, b), as Set takes them. The
            // box's ends are the least and the greatest of the set lanes'
            // values, whatever the order they are taken in (a NaN lane is
            // passed over either way).
            L low = L::Select(L::Less(b, a), b, a) - slop;
            L high = L::Select(L::Less(a, b), b, a) + slop;
            __m128 least = _mm_set1_ps(lo[axis]), greatest = _mm_set1_ps(hi[axis]);
            least = _mm_min_ps(_mm_or_ps(_mm_and_ps(in.lo, low.lo), _mm_andnot_ps(in.lo, least)), least);
            least = _mm_min_ps(_mm_or_ps(_mm_and_ps(in.hi, low.hi), _mm_andnot_ps(in.hi, least)), least);
            greatest = _mm_max_ps(_mm_or_ps(_mm_and_ps(in.lo, high.lo), _mm_andnot_ps(in.lo, greatest)), greatest);
            greatest = _mm_max_ps(_mm_or_ps(_mm_and_ps(in.hi, high.hi), _mm_andnot_ps(in.hi, greatest)), greatest);
            least = _mm_min_ps(least, _mm_movehl_ps(least, least));
            least = _mm_min_ss(least, _mm_shuffle_ps(least, least, 1));
            greatest = _mm_max_ps(greatest, _mm_movehl_ps(greatest, greatest));
            greatest = _mm_max_ss(greatest, _mm_shuffle_ps(greatest, greatest, 1));
            lo[axis] = _mm_cvtss_f32(least);
            hi[axis] = _mm_cvtss_f32(greatest);
        }
    }

    // Bit 1 when every set lane's step at the split is plainly below it,
    // bit 2 when plainly above; 0 when the lanes must step.
    uint32_t PlainSide(uint32_t axis, float split) const
    {
        return uint32_t(hi[axis] < split) | uint32_t(lo[axis] > split) << 1;
    }

    // One step of the replays of the lanes in `live` at a node splitting
    // `axis` at split, as KdTree3::StepOccluded and OccludedByChild take it
    // for a ray that is not parallel to the plane: each such lane's
    // interval becomes that of the child its replay follows, and bit i of
    // the result is set where lane i follows the child above the plane.
    // Other lanes keep their intervals.
    uint32_t Step(uint32_t axis, float split, uint32_t live)
    {
        uint32_t above = 0;
        for (int32_t h = 0; h < kKdTreePacketRays; h += 4)
            if ((live >> h) & 15)
                above |= StepFour(axis, split, h, (live >> h) & 15) << h;
        return above & live;
    }

private:
    // The double-precision comparison masks of two pairs of lanes packed
    // into four float lanes.
    static __m128 Pack(__m128d lo, __m128d hi)
    {
        return _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
    }

    static __m128 Select(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }

    uint32_t StepFour(uint32_t axis, float split, int32_t h, uint32_t live)
    {
        __m128i bit = _mm_set_epi32(8, 4, 2, 1);
        __m128 in = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(live)), bit), bit));
        __m128 o = _mm_load_ps(origin[axis] + h);
        __m128 d = _mm_load_ps(direction[axis] + h);
        __m128 t0 = _mm_load_ps(tmin + h);
        __m128 t1 = _mm_load_ps(tmax + h);
        __m128 s = _mm_set1_ps(split);
        // Where the interval starts along the axis, in double precision;
        // the near side is the side of that point.
        __m128d sd = _mm_set1_pd(double(split));
        __m128d cLo = _mm_add_pd(_mm_cvtps_pd(o), _mm_mul_pd(_mm_cvtps_pd(t0), _mm_cvtps_pd(d)));
        __m128d cHi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(o, o)),
                                 _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(t0, t0)), _mm_cvtps_pd(_mm_movehl_ps(d, d))));
        __m128 nearAbove = _mm_or_ps(Pack(_mm_cmpgt_pd(cLo, sd), _mm_cmpgt_pd(cHi, sd)),
                                     _mm_and_ps(Pack(_mm_cmpeq_pd(cLo, sd), _mm_cmpeq_pd(cHi, sd)),
                                                _mm_cmplt_ps(d, _mm_setzero_ps())));
        // A ray moving away from the plane stays on the near side; one
        // moving towards it crosses at t, taken no earlier than tmin.
        __m128 allSet = _mm_castsi128_ps(_mm_set1_epi32(-1));
        __m128 away = _mm_or_ps(_mm_and_ps(nearAbove, _mm_cmpgt_ps(d, _mm_setzero_ps())),
                                _mm_andnot_ps(nearAbove, _mm_cmplt_ps(d, _mm_setzero_ps())));
        __m128 entered = _mm_xor_ps(away, allSet);
        __m128 t = _mm_div_ps(_mm_sub_ps(s, o), d);
        t = Select(_mm_cmpge_ps(t, t0), t, t0);
        // The far side is entered too unless t > tmax; the replay takes it
        // where the hit lies on its side, which is below where the near side
        // is above.
        __m128 both = _mm_andnot_ps(_mm_cmpgt_ps(t, t1), entered);
        __m128 hitBelow = _mm_cmple_ps(_mm_load_ps(hit[axis] + h), s);
        __m128 far = _mm_and_ps(both, _mm_xor_ps(_mm_xor_ps(nearAbove, hitBelow), allSet));
        __m128 nearEntered = _mm_and_ps(in, _mm_andnot_ps(far, entered));
        far = _mm_and_ps(in, far);
        _mm_store_ps(tmin + h, Select(far, Select(_mm_cmpgt_ps(t, t0), t, t0), t0));
        _mm_store_ps(tmax + h, Select(nearEntered, Select(_mm_cmplt_ps(t, t1), t, t1), t1));
        return uint32_t(_mm_movemask_ps(_mm_xor_ps(nearAbove, far)));
    }
};

// Whether a ray's replay can run in KdTreeReplayLanes: no direction
// component within 1e-37 of 0, where the walk treats the ray as parallel.
inline bool KdTreeReplayableTogether(const Vec3& d)
{
    return (d.x > 1e-37f || d.x < -1e-37f) && (d.y > 1e-37f || d.y < -1e-37f) && (d.z > 1e-37f || d.z < -1e-37f);
}

// A point on each of up to kMost occlusion rays, for KdTree3::PointsReach:
// in double, and the box of the rays' origins, which bounds the rounding of
// the walks' steps.
struct KdTreeRayPoints {
    static constexpr int32_t kMost = 64;
    double point[3][kMost];
    double originLo[3] = { HUGE_VAL, HUGE_VAL, HUGE_VAL };
    double originHi[3] = { -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    // The rays given a point.
    uint64_t usable = 0;

    // Ray i, from origin along the unit direction its walk takes, up to
    // length (its best), at the point at distance t; a t outside (0,
    // length) gives no point.
    void Set(int32_t i, const Vec3& origin, const Vec3& direction, float length, double t)
    {
        if (!(t > 0 && t < double(length) && t < 1e30))
            return;
        usable |= uint64_t(1) << i;
        const float* o = &origin.x;
        const float* d = &direction.x;
        for (int32_t axis = 0; axis < 3; axis++) {
            point[axis][i] = double(o[axis]) + double(d[axis]) * t;
            originLo[axis] = std::min(originLo[axis], double(o[axis]));
            originHi[axis] = std::max(originHi[axis], double(o[axis]));
        }
    }
};

template<class T>
class KdTree3 {
    static_assert(sizeof(T) == 4, "kd-tree elements are 32-bit values");

public:
    using Ray = KdTreeRay<T>;
    // (position, axis, element box, element, out parts[2]): parts[0] the part
    // below the plane, parts[1] the part above; an empty box means no part.
    // False means the element cannot be cut: an assertion in Debug and
    // sanitizer builds; elsewhere the box cut at the plane stands in.
    using SplitElement = Delegate<bool(float position, int32_t axis, const Box3& box, const T* element, Box3* parts)>;
    // (userValue, element, ray, best so far) -> distance along the ray's
    // direction; a miss answers any value not below best.
    using IntersectElement = Delegate<float(int64_t userValue, const T* element, const Ray& ray, float best)>;
    using ShapeQuery = KdTreeShapeQuery<T>;
    // Overlap tests answer whether the element touches the box or shape
    // placed at query.origin.
    using BoxOverlap = Delegate<bool(int64_t userValue, const T* element, const Box3& box, const ShapeQuery& query)>;
    using ShapeOverlap =
        Delegate<bool(int64_t userValue, const T* element, const OrientedBox& shape, const ShapeQuery& query)>;
    // Sweep tests answer the t of first contact with the element; a value not
    // below best means no better contact. normal receives the contact normal.
    using BoxSweep = Delegate<float(int64_t userValue, const T* element, const Box3& box, const ShapeQuery& query,
                                    float best, Vec3* normal)>;
    using ShapeSweep = Delegate<float(int64_t userValue, const T* element, const OrientedBox& shape,
                                      const ShapeQuery& query, float best, Vec3* normal)>;

    explicit KdTree3(float epsilonForUsers) : epsilon(epsilonForUsers)
    {
        splitElement.Bind(this, &SplitBox);
        queryContexts.Resize(1);
        ResetQueryContexts();
    }
    KdTree3(const KdTree3&) = delete;
    KdTree3& operator=(const KdTree3&) = delete;

    void Build(int32_t maxLeafElements, bool keepBoxes)
    {
        ProfileScope scope(3, "KdTree3<T>::Build");
        maxDepth = 0;
        largestLeaf = 0;
        averageDepth = 0;
        averageLeafElements = 0;
        memoryBytes = 0;
        depthSum = 0;
        nodes.count = 0;
        leafs.count = 0;
        leafElements.count = 0;
        bounds = Box3();

        for (int32_t i = 0; i < elements.count; i++)
            GrowIgnoringNan(bounds, elementBoxes[i]);
        int32_t limit = depthLimit < kKdTreeMaxDepth ? depthLimit : kKdTreeMaxDepth;
        // The default box cutter is applied by the build itself, without
        // the two calls per cut record.
        SplitElement boxCutter;
        boxCutter.Bind(this, &SplitBox);
        KdTreeBuildSettings settings = { traversalCost, intersectCost, emptyBonus, maxLeafElements, limit,
                                         splitElement == boxCutter ? nullptr : &SplitForBuild, this };
        KdTreeBuildOutput output = { &nodes, &leafs, &leafElements, 0, 0, 0 };
        int32_t root = BuildKdTree(elementBoxes.data, elements.count, bounds, settings, output);
        maxDepth = output.maxDepth;
        largestLeaf = output.largestLeaf;
        depthSum = output.depthSum;
        if (root < 0)
            nodes.Add({ 0.0f, 0, root, root });
        averageLeafElements = float(double(leafElements.count) / double(leafs.count));
        averageDepth = float(double(depthSum) / double(leafs.count));
        if (!keepBoxes)
            elementBoxes.Clear();
        nodes.ShrinkToFit();
        leafs.ShrinkToFit();
        elements.ShrinkToFit();
        leafElements.ShrinkToFit();
        elementBoxes.ShrinkToFit();
        memoryBytes = KdTreeMemoryBytes(elements.MemoryUsage(), leafElements.MemoryUsage(), leafs.MemoryUsage(),
                                        nodes.MemoryUsage());
        ResetQueryContexts();
    }

    // Sizes every query context's stamps to the elements and lays the tree
    // out again for the ray walks (Geom/KdTreeWalk.h), which keep copies of
    // small leaves' element values; Build and Read end with it, and it must
    // follow any other change of nodes, leafs, leafElements or element
    // values before rays are cast.
    void ResetQueryContexts()
    {
        ResetKdTreeContexts(queryContexts, elements.count);
        LayOutKdTreeWalk(nodes, leafs, leafElements, reinterpret_cast<const uint32_t*>(elements.data), elements.count,
                         walk);
    }

    // The tree as a kd-tree block (Geom/KdTree3Block.h). Boxes are written
    // only for versions below kKdTreeBoxlessVersion.
    static bool Write(Stream* stream, const KdTree3& tree, int32_t version)
    {
        KdTreeBlockView view = { tree.nodes.data,        tree.nodes.count,
                                 tree.leafs.data,        tree.leafs.count,
                                 tree.leafElements.data, tree.leafElements.count,
                                 reinterpret_cast<const uint32_t*>(tree.elements.data), tree.elements.count,
                                 tree.elementBoxes.data, tree.elementBoxes.count,
                                 tree.bounds };
        return WriteKdTreeBlock(stream, view, version);
    }

    // Replaces the tree's arrays with a stored block and sizes the query
    // contexts to the job system's workers; a refused block leaves the tree
    // unchanged. `error` (optional) receives the reason.
    static bool Read(Stream* stream, KdTree3& tree, int32_t version, const KdTreeMeshContext* mesh,
                     const char** error = nullptr)
    {
        KdTreeBlock block;
        if (!ReadKdTreeBlock(stream, version, mesh, block, error))
            return false;
        tree.nodes = std::move(block.nodes);
        tree.leafs = std::move(block.leafs);
        tree.leafElements = std::move(block.leafElements);
        tree.elements.Resize(block.elements.count);
        if (block.elements.count > 0)
            std::memcpy(tree.elements.data, block.elements.data, size_t(block.elements.count) * sizeof(T));
        tree.elementBoxes = std::move(block.elementBoxes);
        tree.bounds = block.bounds;
        tree.queryContexts.Resize(KdTreeWorkerCount());
        tree.ResetQueryContexts();
        return true;
    }

    // The element indices in the order the ray walks list them
    // (KdTreeWalkOrder): records kept in this order lie near the records of
    // neighbouring cells.
    void ElementWalkOrder(Array<int32_t>& order) const
    {
        KdTreeWalkOrder(walk, elements.count, order);
    }

    // Advances the thread's stamp; RayOccluded's caller does this first.
    void NextStamp(int32_t thread) { NextKdTreeStamp(Context(thread)); }

    // Empties out and appends every element listed in a leaf whose cell
    // overlaps the box (touching counts), each once. The element boxes are
    // not tested: the result is the candidate set.
    void QueryBox(int32_t thread, const Box3& box, Array<T>& out)
    {
        out.count = 0;
        if (nodes.count == 0)
            return;
        KdTreeQueryContext& context = Context(thread);
        NextKdTreeStamp(context);
        QueryBoxNode(context, 0, box, out);
    }

    // The distance to the nearest element hit, or 1e37 when none is hit
    // within maxDistance. maxDistance < 0 makes the ray the segment from the
    // origin to origin + direction and the result a fraction of it. hitOut,
    // when given, receives the hit element's address in `elements`.
    float RayCast(int32_t thread, int64_t userValue, const Ray3& ray, const T** hitOut, float maxDistance)
    {
        if (walk.count == 0 || !(ray.d.LengthSquared() > 1e-37f))
            return kHuge;
        KdTreeQueryContext& context = Context(thread);
        uint32_t stamp = NextKdTreeStamp(context);
        Ray r = { ray.c, ray.d, kHuge, thread, hitOut, userValue };
        float segmentLength = 0;
        if (maxDistance < 0) {
            segmentLength = r.direction.Normalize();
            maxDistance = segmentLength;
        }
        for (int axis = 0; axis < 3; axis++)
            if (r.direction[axis] == 0.0f)
                r.direction[axis] = 1e-7f;
        float tmin = 0.0f;
        float tmax = maxDistance;
        if (!ClipToBounds(r, tmin, tmax))
            return kHuge;
        Traverse(context.stamps.data, stamp, r, tmin, tmax);
        if (r.best > maxDistance)
            return kHuge;
        return segmentLength > 0 ? r.best / segmentLength : r.best;
    }

    // The nearest hits of up to kKdTreePacketRays rays that leave one
    // origin, walked through the tree together: the rays whose directions
    // have the same signs share every slot read and every record fetch, and
    // their interval arithmetic runs four rays to an SSE vector. Each ray
    // gets what RayCast (with this maxDistance >= 0) answers for it: its
    // walk visits the same cells in the same order with the same intervals,
    // worked out with the same float operations, so it runs the same
    // element tests in the same order. distances[i] receives ray i's
    // distance or 1e37, hits[i] the index in `elements` of the element hit
    // or -1.
    // The element tests are test(element value, live, packet, distances), in
    // place of intersectElement: it sets distances[i] for every ray i in the
    // mask live, and may keep more of a hit than its distance (a hit is
    // taken where distances[i] < packet.best[i]). A test that returns a
    // uint32_t returns the mask of those rays itself, and need only set
    // their distances. For one element and ray it
    // must answer either one fixed distance or a value not below best. The
    // walks keep no stamps: an element that several leaves list may be
    // tested twice by a ray, which then cannot change its answer (a walk
    // remembers the last such elements it tested and for which rays, and
    // tests them again only for the others).
    // A descent given with the call (one per origin, kept by the caller
    // across the packets of that origin) spares the walks the nodes that
    // every ray of an octant passes the same way; the answers stay the same.
    template<class Test>
    void RayCastPacket(int64_t userValue, const Vec3& origin, const Vec3* directions, int32_t count,
                       float maxDistance, float* distances, int32_t* hits, Test& test,
                       KdTreePacketDescent* descent = nullptr)
    {
        ASSERT(count >= 0 && count <= kKdTreePacketRays && maxDistance >= 0);
        KdTreePacket packet;
        packet.origin = origin;
        packet.userValue = userValue;
        // The rays' components axis by axis (1 past count), then, four lanes
        // at a time: a ray walks when its length squared, x * x + y * y +
        // z * z, is above 1e-37; its zero components become 1e-7, and the
        // directions of the rays that do not walk become (1, 1, 1).
        using Lanes = KdTreeLanes4;
        alignas(32) float axes[3][kKdTreePacketRays];
        for (int32_t i = 0; i < kKdTreePacketRays; i++)
            for (int axis = 0; axis < 3; axis++)
                axes[axis][i] = i < count ? Component(directions[i], uint32_t(axis)) : 1.0f;
        Lanes x = Lanes::Load(axes[0]), y = Lanes::Load(axes[1]), z = Lanes::Load(axes[2]);
        Lanes one = Lanes::Splat(1.0f), zero = Lanes::Splat(0.0f), tiny = Lanes::Splat(1e-7f);
        Lanes walks = Lanes::Greater(x * x + y * y + z * z, Lanes::Splat(1e-37f));
        uint32_t rays = walk.count == 0 ? 0u : Lanes::Bits(walks) & ((1u << count) - 1u);
        Lanes::Splat(kHuge).Store(packet.best);
        Lanes signs[3];
        for (int axis = 0; axis < 3; axis++) {
            Lanes d = Lanes::Load(axes[axis]);
            d = Lanes::Select(Lanes::Equal(d, zero), tiny, d);
            signs[axis] = Lanes::Less(d, zero);
            Lanes::Select(walks, d, one).Store(packet.direction[axis]);
        }
        for (int32_t i = 0; i < count; i++) {
            distances[i] = kHuge;
            hits[i] = -1;
        }
        PacketEntry start;
        start.at = 0;
        uint32_t inside = wideLanes ? ClipPacketToBoundsWide(packet, maxDistance, start)
                                    : ClipPacketToBounds<KdTreeLanes4>(packet, maxDistance, start);
        // The rays of each octant (KdTreePacketOctant of the walked
        // direction), from the signs' bits.
        uint32_t negative[3] = { Lanes::Bits(signs[0]), Lanes::Bits(signs[1]), Lanes::Bits(signs[2]) };
        uint32_t walking = rays & inside;
        if (descent && (descent->slots != walk.data || descent->slotCount != walk.count ||
                        std::memcmp(&descent->origin, &origin, sizeof origin) != 0)) {
            descent->origin = origin;
            descent->slots = walk.data;
            descent->slotCount = walk.count;
            descent->filled = 0;
        }
        for (uint32_t octant = 0; octant < 8 && walking; octant++) {
            uint32_t mask = walking;
            for (uint32_t axis = 0; axis < 3; axis++)
                mask &= octant >> axis & 1 ? negative[axis] : ~negative[axis];
            if (mask) {
                walking &= ~mask;
                start.mask = mask;
                if (wideLanes)
                    WalkPacketWide(start, packet, hits, test, descent);
                else
                    WalkPacket<KdTreeLanes4>(start, packet, hits, test, descent);
            }
        }
        for (int32_t i = 0; i < count; i++)
            if (hits[i] >= 0 && !(packet.best[i] > maxDistance))
                distances[i] = packet.best[i];
            else
                hits[i] = -1;
    }

    // True as soon as an element is hit closer than ray.best (the segment's
    // length). The caller fills ray with a unit direction and advances its
    // thread's stamp (NextStamp) first; usually tmin = 0, tmax = the length.
    bool RayOccluded(Ray& ray, float tmin, float tmax)
    {
        if (walk.count == 0 || !ClipToBounds(ray, tmin, tmax))
            return false;
        return OccludedBelow(Context(ray.thread).stamps.data, Context(ray.thread).stamp, ray, 0, tmin, tmax);
    }

    // True only when RayOccluded(ray, tmin, tmax) is sure to answer true,
    // shown through one element (an index in `elements`, such as one that
    // blocked a neighbouring ray): its test hits the ray before ray.best,
    // and the occlusion walk, step by step as RayOccluded takes it, reaches
    // a leaf that lists it, unless an earlier hit ends that walk first.
    // Where the walk enters both sides of a split, this follows the side of
    // the element's hit point. False says nothing: the caller walks. Uses
    // no stamps.
    bool RayOccludedBy(const Ray& ray, float tmin, float tmax, int32_t element)
    {
        Vec3 hit;
        return StartOccludedBy(ray, tmin, tmax, element, hit) && WalkReaches(ray, hit, element, 0, tmin, tmax);
    }

    // RayOccludedBy for up to kKdTreePacketRays rays and one element: bit i
    // of the result is set exactly where RayOccludedBy(rays[i], 0,
    // rays[i].best, element) answers true. The replays of rays that take
    // the same steps are worked out together, lane by lane with the same
    // IEEE operations as the one-ray replay (SSE2 only), so rays that leave
    // nearby points for one light share every slot read and every branch.
    // A ray with a direction component within 1e-37 of 0 is replayed alone.
    uint32_t RaysOccludedBy(const Ray* rays, int32_t count, int32_t element)
    {
        ASSERT(count >= 0 && count <= kKdTreePacketRays);
        if (walk.count == 0 || element < 0 || element >= elements.count)
            return 0;
        float distances[kKdTreePacketRays];
        for (int32_t i = 0; i < count; i++)
            distances[i] = intersectElement(rays[i].userValue, &elements.data[element], rays[i], rays[i].best);
        return RaysOccludedBy(rays, count, element, distances);
    }

    // The same where the caller has tested the element against the rays:
    // distances[i] is what intersectElement answers for rays[i] with
    // rays[i].best as the best (any value not below it for a miss).
    uint32_t RaysOccludedBy(const Ray* rays, int32_t count, int32_t element, const float* distances)
    {
        ASSERT(count >= 0 && count <= kKdTreePacketRays);
        if (count <= 0)
            return 0;
        KdTreeOcclusionPacket packet;
        packet.Pack(rays, count);
        return RaysOccludedBy(packet, count, element, distances);
    }

    // The same for rays given axis by axis: lane i < count holds ray i,
    // whose element test answered distances[i]. The rays' starts (the
    // element test, the clip to the bounds, the hit point) are worked out
    // in lanes too, with the one-ray operations.
    uint32_t RaysOccludedBy(const KdTreeOcclusionPacket& rays, int32_t count, int32_t element, const float* distances)
    {
        ASSERT(count >= 0 && count <= kKdTreePacketRays);
        if (walk.count == 0 || element < 0 || element >= elements.count || count <= 0)
            return 0;
        KdTreeReplayLanes lanes;
        uint32_t replayable = 0;
        uint32_t started = StartReplays(rays, count, distances, lanes, replayable);
        uint32_t proven = 0;
        for (uint32_t m = started & ~replayable; m; m &= m - 1) {
            int32_t i = __builtin_ctz(m);
            Ray ray = rays.RayOf<T>(i);
            Vec3 hit = { lanes.hit[0][i], lanes.hit[1][i], lanes.hit[2][i] };
            if (WalkReaches(ray, hit, element, 0, lanes.tmin[i], lanes.tmax[i]))
                proven |= 1u << i;
        }
        if (started & replayable)
            proven |= WalkReachesTogether(lanes, started & replayable, element);
        return proven;
    }

    // Which rays of `rays` (bits of points.usable) have an occlusion walk
    // (RayOccluded from 0 to the ray's length) that reaches a leaf listing
    // the element, decided for all at once from a point of each ray: a
    // walk passes a point of its ray that lies inside its interval into the
    // child on the point's side of every split it meets, with the point
    // still inside the child's interval, whenever the point lies farther
    // from the split than the rounding of the step's crossing (and inside
    // the bounds by more than the clip's). The points are located in the
    // tree together, parting where a split parts them, and a ray's walk
    // reaches the leaf its point ends in. A ray whose point lies within
    // that margin of a split on its way (or of the bounds) is left
    // undecided and goes to `left`, as do the rays without a point. The
    // element is an index in `elements`.
    uint64_t PointsReach(const KdTreeRayPoints& points, uint64_t rays, int32_t element, uint64_t& left) const
    {
        left = rays & ~points.usable;
        rays &= points.usable;
        if (walk.count == 0 || element < 0 || element >= elements.count) {
            left |= rays;
            return 0;
        }
        // A crossing at a plane s (a float subtraction and a division)
        // moves a point by at most about 2^-23 |s - o|, and the clip at a
        // face of the bounds (a subtraction, a reciprocal and a product) by
        // 3.1 * 2^-24 of it: the margin is four times that and more.
        double originMid[3], originHalf[3];
        for (int32_t axis = 0; axis < 3; axis++) {
            originMid[axis] = 0.5 * (points.originLo[axis] + points.originHi[axis]);
            originHalf[axis] = 0.5 * (points.originHi[axis] - points.originLo[axis]) * (1 + 1e-12);
        }
        auto margin = [&](uint32_t axis, double s) {
            return (std::fabs(s - originMid[axis]) + originHalf[axis]) * (1.0 / 2097152.0) + std::fabs(s) * 1e-12 +
                   1e-30;
        };
        for (uint32_t axis = 0; axis < 3 && rays; axis++) {
            double lo = Component(bounds.minv, axis), hi = Component(bounds.maxv, axis);
            double inLo = margin(axis, lo), inHi = margin(axis, hi);
            for (uint64_t m = rays; m; m &= m - 1) {
                int32_t i = __builtin_ctzll(m);
                double p = points.point[axis][i];
                // Also turns down a point at no number.
                if (!(p - inLo >= lo && p + inHi <= hi)) {
                    rays &= ~(uint64_t(1) << i);
                    left |= uint64_t(1) << i;
                }
            }
        }
        // The box of a set's points, which decides most steps at once.
        double lo[3], hi[3];
        auto bound = [&](uint64_t set) {
            for (int32_t axis = 0; axis < 3; axis++) {
                lo[axis] = HUGE_VAL;
                hi[axis] = -HUGE_VAL;
                for (uint64_t m = set; m; m &= m - 1) {
                    double v = points.point[axis][__builtin_ctzll(m)];
                    lo[axis] = std::min(lo[axis], v);
                    hi[axis] = std::max(hi[axis], v);
                }
            }
        };
        struct Pending {
            int32_t at;
            uint64_t set;
        };
        Pending stack[kKdTreeMaxDepth + 1];
        int32_t depth = 0;
        if (rays)
            stack[depth++] = { 0, rays };
        uint64_t proven = 0;
        const KdTreeWalkSlot* slots = walk.data;
        while (depth > 0) {
            Pending p = stack[--depth];
            bound(p.set);
            uint32_t axis;
            while ((axis = slots[p.at].word & 3) != kKdWalkLeaf) {
                const KdTreeWalkSlot& node = slots[p.at];
                double s = SplitOf(node);
                double m = margin(axis, s);
                int32_t aboveAt = int32_t(node.word >> 2);
                if (hi[axis] < s - m) {
                    p.at++;
                    continue;
                }
                if (lo[axis] > s + m) {
                    p.at = aboveAt;
                    continue;
                }
                uint64_t below = 0, above = 0;
                for (uint64_t k = p.set; k; k &= k - 1) {
                    int32_t i = __builtin_ctzll(k);
                    double v = points.point[axis][i];
                    if (v < s - m)
                        below |= uint64_t(1) << i;
                    else if (v > s + m)
                        above |= uint64_t(1) << i;
                }
                left |= p.set & ~(below | above);
                if (below && above) {
                    if (depth == int32_t(sizeof stack / sizeof stack[0])) {
                        left |= above;
                        above = 0;
                    } else {
                        stack[depth++] = { aboveAt, above };
                    }
                }
                p.set = below ? below : above;
                if (!p.set)
                    break;
                p.at = below ? p.at + 1 : aboveAt;
                bound(p.set);
            }
            if (p.set && (slots[p.at].word & 3) == kKdWalkLeaf && LeafLists(slots[p.at], element))
                proven |= p.set;
        }
        return proven;
    }

    // Where the replay of a ray's occlusion walk starts, for an element
    // whose test answered d: false unless d < ray.best and the ray meets
    // the bounds; [tmin, tmax] is narrowed to them and hit receives the
    // point where the element was hit.
    bool StartAtHit(const Ray& ray, float d, float& tmin, float& tmax, Vec3& hit) const
    {
        if (!(d < ray.best) || !ClipToBounds(ray, tmin, tmax))
            return false;
        hit = ray.origin + ray.direction * d;
        return true;
    }

    // StartAtHit for the rays of a packet at once (lanes i < count), in
    // lanes with ClipToBounds' operations: fills the lanes' origins,
    // directions, hit points and intervals (the box from the replayable
    // ones) and returns the rays that start; replayable receives those that
    // KdTreeReplayableTogether accepts.
    uint32_t StartReplays(const KdTreeOcclusionPacket& rays, int32_t count, const float* distances,
                          KdTreeReplayLanes& lanes, uint32_t& replayable) const
    {
        using L = KdTreeLanes4;
        const L zero = L::Splat(0.0f);
        const L signBit = L::Splat(-0.0f);
        const L tiny = L::Splat(1e-37f);
        const L every = L::Equal(zero, zero);
        alignas(16) float found[kKdTreePacketRays];
        for (int32_t i = 0; i < kKdTreePacketRays; i++)
            found[i] = i < count ? distances[i] : kHuge;
        L d = L::Load(found);
        L best = L::Load(rays.best);
        L enter = zero, leave = best;
        L parallel = zero;
        alignas(16) float hits[3][kKdTreePacketRays];
        for (uint32_t axis = 0; axis < 3; axis++) {
            L o = L::Load(rays.origin[axis]), dir = L::Load(rays.direction[axis]);
            L inverse = L::Splat(1.0f) / dir;
            L a = (L::Splat(Component(bounds.minv, axis)) - o) * inverse;
            L b = (L::Splat(Component(bounds.maxv, axis)) - o) * inverse;
            L swap = L::Greater(a, b);
            L low = L::Select(swap, b, a);
            L high = L::Select(swap, a, b);
            enter = L::Select(L::Greater(low, enter), low, enter);
            leave = L::Select(L::Less(high, leave), high, leave);
            (o + dir * d).Store(hits[axis]);
            parallel = parallel | L::AndNot(L::Greater(dir, tiny) | L::Less(dir, tiny ^ signBit), every);
        }
        L enterSize = L::Select(L::Less(enter, zero), enter ^ signBit, enter);
        L leaveSize = L::Select(L::Less(leave, zero), leave ^ signBit, leave);
        L margin = L::Splat(1e-5f) * (L::Splat(1.0f) + enterSize + leaveSize);
        L first = enter - margin;
        L last = leave + margin;
        alignas(16) float t0[kKdTreePacketRays], t1[kKdTreePacketRays];
        L::Select(L::Greater(first, zero), first, zero).Store(t0);
        L::Select(L::Less(last, best), last, best).Store(t1);
        uint32_t lanesInUse = (1u << count) - 1;
        uint32_t started = L::Bits(L::Less(d, best) & L::LessEqual(first, last)) & lanesInUse;
        replayable = ~L::Bits(parallel) & lanesInUse;
        lanes.SetLanes(rays, hits, t0, t1, started & replayable);
        return started;
    }

    Array<KdTreeNode> nodes;
    Array<KdTreeLeaf> leafs;
    // Whether the box (offsets from position) placed at position touches an
    // element; false for an unbuilt tree.
    bool OverlapsBox(int32_t thread, int64_t userValue, const Box3& box, const Vec3& position)
    {
        return Overlaps(thread, userValue, box, nullptr, position);
    }

    // The same for an oriented box; its bounds guide the descent and the
    // shape itself goes to the element test.
    bool OverlapsShape(int32_t thread, int64_t userValue, const OrientedBox& shape, const Vec3& position)
    {
        return Overlaps(thread, userValue, shape.Bounds(), &shape, position);
    }

    // The t in [0, maxT] at which the box (offsets from the moving position)
    // first touches an element on its way from ray.c along ray.d, or 1e37.
    // elementOut and normalOut (optional) receive the element's address and
    // the contact normal.
    float SweepBox(int32_t thread, int64_t userValue, const Box3& box, const Ray3& ray, float maxT,
                   const T** elementOut, Vec3* normalOut)
    {
        return Sweep(thread, userValue, box, nullptr, ray, maxT, elementOut, normalOut);
    }

    float SweepShape(int32_t thread, int64_t userValue, const OrientedBox& shape, const Ray3& ray, float maxT,
                     const T** elementOut, Vec3* normalOut)
    {
        return Sweep(thread, userValue, shape.Bounds(), &shape, ray, maxT, elementOut, normalOut);
    }

    Array<T> elements;                 // filled by the user
    Array<int32_t> leafElements;       // runs of element indices, one per leaf
    Array<Box3> elementBoxes;          // filled by the user; freed by Build unless kept
    Box3 bounds;                       // around all finite element boxes
    SplitElement splitElement;         // bound to the box cutter at construction
    IntersectElement intersectElement; // unbound (answers 0) at construction
    BoxOverlap boxOverlap;             // the four are unbound (answer false or 0) at construction
    ShapeOverlap shapeOverlap;
    BoxSweep boxSweep;
    ShapeSweep shapeSweep;
    Array<KdTreeQueryContext> queryContexts;  // one per querying thread
    // Optional: where intersectElement reads the record of element value v,
    // at elementRecords + v * elementRecordBytes. When set, the ray walks ask
    // for a leaf's records before testing it. Null by default.
    const char* elementRecords = nullptr;
    int32_t elementRecordBytes = 0;
    // Packet walks take the eight rays of a packet in one AVX vector where
    // the CPU runs AVX2, else four at a time; the answers are the same
    // either way (off only to check that). Users' packet element tests may
    // read it too.
    bool wideLanes = KdTreeWideLanesAvailable();
    float traversalCost = 1.5f;
    float intersectCost = 1.0f;
    float emptyBonus = 0.0f;
    float epsilon;                     // kept for the users; the tree never reads it
    // Nodes at this depth become leaves; it may be lowered, never raised
    // above kKdTreeMaxDepth, which the query stacks rely on.
    int32_t depthLimit = kKdTreeMaxDepth;
    // Statistics of the last Build.
    int32_t maxDepth = 0;
    int32_t largestLeaf = 0;
    float averageDepth = 0;
    float averageLeafElements = 0;
    int32_t memoryBytes = 0;
    int64_t depthSum = 0;

private:
    struct StackEntry {
        int32_t ref;
        float tmin;
        float tmax;
    };

    KdTreeQueryContext& Context(int32_t thread)
    {
        ASSERT(thread >= 0 && thread < queryContexts.count);
        ASSERT(queryContexts[thread].stamps.count == elements.count);
        return queryContexts[thread];
    }

    static bool SplitBox(KdTree3*, float position, int32_t axis, const Box3& box, const T*, Box3* parts)
    {
        parts[0] = box;
        parts[1] = box;
        parts[0].maxv[axis] = position;
        parts[1].minv[axis] = position;
        return true;
    }

    // NaN coordinates are left out of the bounds so that the cost model
    // works on finite numbers.
    static void GrowIgnoringNan(Box3& into, const Box3& box)
    {
        for (int axis = 0; axis < 3; axis++) {
            if (box.minv[axis] < into.minv[axis])
                into.minv[axis] = box.minv[axis];
            if (box.maxv[axis] > into.maxv[axis])
                into.maxv[axis] = box.maxv[axis];
        }
    }

    static void SplitForBuild(void* tree, float position, int32_t axis, const Box3& box, int32_t element,
                              Box3* parts)
    {
        KdTree3* self = static_cast<KdTree3*>(tree);
        if (!self->splitElement(position, axis, box, &self->elements[element], parts)) {
            bool zero = false;
            ASSERT(zero && "can't split elem");
            // Without the check, the box cut at the plane still holds
            // whatever the element has on either side.
            SplitBox(nullptr, position, axis, box, nullptr, parts);
        }
    }

    void QueryBoxNode(KdTreeQueryContext& context, int32_t ref, const Box3& box, Array<T>& out)
    {
        while (ref >= 0) {
            const KdTreeNode& node = nodes[ref];
            if (node.split >= box.minv[node.axis])
                QueryBoxNode(context, node.left, box, out);
            if (!(node.split <= box.maxv[node.axis]))
                return;
            ref = node.right;
        }
        if (ref == -1)
            return;
        const KdTreeLeaf& leaf = leafs[-(ref + 2)];
        for (int32_t i = 0; i < leaf.count; i++) {
            int32_t element = leafElements[leaf.first + i];
            if (context.stamps[element] == context.stamp)
                continue;
            context.stamps[element] = context.stamp;
            out.Add(elements[element]);
        }
    }

    // Tests one element unless this walk met it already; true when its
    // distance is below r.best. A closest-hit walk (kAny false) then lowers
    // r.best and names the element in r.hitOut. An element that no other
    // leaf lists is not `stamped`: the walk cannot meet it twice. `value`
    // points at the element's value: in elements, or its copy in a walk slot.
    template<bool kAny>
    bool TestElement(uint32_t* stamps, uint32_t stamp, Ray& r, int32_t element, const T* value, bool stamped)
    {
        if (stamped) {
            if (stamps[element] == stamp)
                return false;
            stamps[element] = stamp;
        }
        float d = intersectElement(r.userValue, value, r, r.best);
        if (!(d < r.best))
            return false;
        if (!kAny)
            r.best = d;
        if (r.hitOut)
            *r.hitOut = &elements.data[element];
        return true;
    }

    // Tests the leaf's elements in list order; true when one was below
    // r.best. An occlusion walk (kAny) stops at the first such element. The
    // stamps and records of a leaf's elements are asked for together first,
    // so that their cache misses overlap.
    template<bool kAny>
    bool TestLeaf(uint32_t* stamps, uint32_t stamp, Ray& r, const KdTreeWalkSlot* slot)
    {
        const KdTreeWalkSlot* list = walk.data + slot->value;
        int32_t count = int32_t(slot->word >> 2);
        for (int32_t i = 0; i < count; i++) {
            uint32_t element = uint32_t(list[i].value);
            if (element & kKdWalkStamped)
                __builtin_prefetch(&stamps[element & ~kKdWalkStamped]);
            FetchRecord(list[i].word);
        }
        bool below = false;
        for (int32_t i = 0; i < count; i++) {
            uint32_t element = uint32_t(list[i].value);
            const T* value = reinterpret_cast<const T*>(&list[i].word);
            below = TestElement<kAny>(stamps, stamp, r, int32_t(element & ~kKdWalkStamped), value,
                                      element & kKdWalkStamped) ||
                    below;
            if (kAny && below)
                return true;
        }
        return below;
    }

    // Asks for an element's record when the user named where the records
    // lie, so that its cache miss overlaps the work before its test.
    void FetchRecord(uint32_t value) const
    {
        if (elementRecords)
            __builtin_prefetch(elementRecords + int64_t(value) * elementRecordBytes);
    }

    // Narrows [tmin, tmax] to the stretch of the ray inside the bounds; false
    // when the ray misses them. The cells never reach past the bounds, so a
    // ray that leaves the scene has nothing more to meet, yet the walk would
    // otherwise follow it through the outer cells to tmax. The stretch is
    // widened by a hair so that rounding cannot drop a hit on the faces.
    bool ClipToBounds(const Ray& r, float& tmin, float& tmax) const
    {
        float enter = tmin;
        float leave = tmax;
        for (int axis = 0; axis < 3; axis++) {
            float inverse = 1.0f / r.direction[axis];
            float a = (bounds.minv[axis] - r.origin[axis]) * inverse;
            float b = (bounds.maxv[axis] - r.origin[axis]) * inverse;
            if (a > b)
                std::swap(a, b);
            if (a > enter)
                enter = a;
            if (b < leave)
                leave = b;
        }
        float margin = 1e-5f * (1.0f + (enter < 0 ? -enter : enter) + (leave < 0 ? -leave : leave));
        if (!(enter - margin <= leave + margin))
            return false;
        tmin = enter - margin > tmin ? enter - margin : tmin;
        tmax = leave + margin < tmax ? leave + margin : tmax;
        return true;
    }

    // Front-to-back walk with an explicit stack; ends at the first leaf
    // that yields a hit inside its own interval.
    void Traverse(uint32_t* stamps, uint32_t stamp, Ray& r, float tmin, float tmax)
    {
        const KdTreeWalkSlot* slots = walk.data;
        StackEntry stack[kKdTreeRayStackSize];
        int32_t depth = 0;
        stack[depth++] = { 0, tmin, tmax };
        while (depth > 0) {
            StackEntry entry = stack[--depth];
            if (r.best < entry.tmax)
                entry.tmax = r.best;
            if (entry.tmin > entry.tmax)
                continue;
            int32_t at = entry.ref;
            uint32_t axis;
            while ((axis = slots[at].word & 3) != kKdWalkLeaf) {
                const KdTreeWalkSlot& node = slots[at];
                float d = Component(r.direction, axis);
                float t = (SplitOf(node) - Component(r.origin, axis)) / d;
                bool belowFirst = !(d < 0);
                int32_t below = at + 1;
                int32_t above = int32_t(node.word >> 2);
                int32_t nearAt = belowFirst ? below : above;
                int32_t farAt = belowFirst ? above : below;
                if (t > entry.tmax) {
                    at = nearAt;
                } else if (entry.tmin > t) {
                    at = farAt;
                } else {
                    // The far side is walked later: its slot is fetched now.
                    __builtin_prefetch(&slots[farAt]);
                    stack[depth++] = { farAt, t, entry.tmax };
                    at = nearAt;
                    entry.tmax = t;
                }
            }
            if (TestLeaf<false>(stamps, stamp, r, &slots[at]) && r.best <= entry.tmax)
                return;
        }
    }

    // A packet's cells, with each ray's interval; mask names the rays that
    // walk them.
    struct PacketEntry {
        int32_t at;
        uint32_t mask;
        alignas(32) float tmin[kKdTreePacketRays];
        alignas(32) float tmax[kKdTreePacketRays];
    };

    // ClipToBounds for every ray of the packet, with [0, maxDistance] as the
    // interval to narrow: start receives the intervals; the mask of the rays
    // that meet the bounds. Lane by lane the operations are ClipToBounds'.
    template<class Lanes>
    uint32_t ClipPacketToBounds(const KdTreePacket& packet, float maxDistance, PacketEntry& start) const
    {
        const Lanes zero = Lanes::Splat(0.0f);
        const Lanes signBit = Lanes::Splat(-0.0f);
        const Lanes limit = Lanes::Splat(maxDistance);
        Lanes enter = zero;
        Lanes leave = limit;
        for (uint32_t axis = 0; axis < 3; axis++) {
            Lanes inverse = Lanes::Splat(1.0f) / Lanes::Load(packet.direction[axis]);
            float o = Component(packet.origin, axis);
            Lanes a = Lanes::Splat(Component(bounds.minv, axis) - o) * inverse;
            Lanes b = Lanes::Splat(Component(bounds.maxv, axis) - o) * inverse;
            Lanes swap = Lanes::Greater(a, b);
            Lanes low = Lanes::Select(swap, b, a);
            Lanes high = Lanes::Select(swap, a, b);
            enter = Lanes::Select(Lanes::Greater(low, enter), low, enter);
            leave = Lanes::Select(Lanes::Less(high, leave), high, leave);
        }
        Lanes enterSize = Lanes::Select(Lanes::Less(enter, zero), enter ^ signBit, enter);
        Lanes leaveSize = Lanes::Select(Lanes::Less(leave, zero), leave ^ signBit, leave);
        Lanes margin = Lanes::Splat(1e-5f) * (Lanes::Splat(1.0f) + enterSize + leaveSize);
        Lanes first = enter - margin;
        Lanes last = leave + margin;
        Lanes::Select(Lanes::Greater(first, zero), first, zero).Store(start.tmin);
        Lanes::Select(Lanes::Less(last, limit), last, limit).Store(start.tmax);
        return Lanes::Bits(Lanes::LessEqual(first, last));
    }

    __attribute__((target("avx2"), flatten)) uint32_t ClipPacketToBoundsWide(const KdTreePacket& packet,
                                                                              float maxDistance,
                                                                              PacketEntry& start) const
    {
        return ClipPacketToBounds<KdTreeLanes8>(packet, maxDistance, start);
    }

    // The node at slot at (on the given axis) as rays of the octant meet
    // it: the slots of its near and far children, and the split's distance
    // from the rays' shared origin, which is one number for all of them.
    static float PacketNodeSides(const KdTreeWalkSlot* slots, int32_t at, uint32_t axis, uint32_t octant,
                                 const Vec3& origin, int32_t& nearAt, int32_t& farAt)
    {
        const KdTreeWalkSlot& node = slots[at];
        bool belowFirst = !(octant >> axis & 1);
        int32_t below = at + 1;
        int32_t above = int32_t(node.word >> 2);
        nearAt = belowFirst ? below : above;
        farAt = belowFirst ? above : below;
        return SplitOf(node) - Component(origin, axis);
    }

    // True for a split at least 1e-30 behind the origin, as rays of the
    // octant go: with directions that are not huge, each ray's t is then
    // negative, below its tmin, so every ray goes to the far cell only.
    static bool SplitBehind(float offset, uint32_t axis, uint32_t octant)
    {
        return !(octant >> axis & 1) ? offset <= -1e-30f : offset >= 1e-30f;
    }

    // The descent of the octant for the origin it was made for.
    void FillDescent(KdTreePacketDescent& descent, uint32_t octant) const
    {
        const KdTreeWalkSlot* slots = walk.data;
        KdTreePacketDescent::Path& path = descent.paths[octant];
        int32_t count = 0;
        int32_t at = 0;
        uint32_t axis;
        while ((axis = slots[at].word & 3) != kKdWalkLeaf) {
            int32_t nearAt, farAt;
            float offset = PacketNodeSides(slots, at, axis, octant, descent.origin, nearAt, farAt);
            if (SplitBehind(offset, axis, octant)) {
                at = farAt;
                continue;
            }
            ASSERT(count < kKdTreeMaxDepth);
            path.steps[count++] = { offset, axis, farAt };
            at = nearAt;
        }
        path.count = count;
        path.leaf = at;
        descent.filled |= 1u << octant;
    }

    // Traverse for the rays of start.mask at once, which meet every split
    // on the same side first. At a node each ray makes Traverse's choice on
    // its own numbers: the near cell only, the far cell only, or both. The
    // packet walks the near cell with the rays that go there and comes back
    // for the far cell with those that go there, so each ray meets its cells
    // in Traverse's order. A ray that goes to the far cell only thereby
    // comes back through the stack, where its interval is narrowed to its
    // best: a no-op, since it tested nothing since it last was. Lanes
    // (KdTreeLanes4 or KdTreeLanes8) does the interval arithmetic.
    template<class Lanes, class Test>
    void WalkPacket(const PacketEntry& start, KdTreePacket& packet, int32_t* hits, Test& test,
                    KdTreePacketDescent* descent)
    {
        static_assert(kKdTreePacketRays == 8, "the lanes types hold eight rays");
        const KdTreeWalkSlot* slots = walk.data;
        PacketEntry stack[kKdTreeMaxDepth + 2];
        int32_t depth = 0;
        stack[depth++] = start;
        uint32_t done = 0;
        // The rays share their signs: bit a set where they go down axis a.
        int32_t first = __builtin_ctz(start.mask | 1u << 31);
        uint32_t octant = first < kKdTreePacketRays ? uint32_t(packet.direction[0][first] < 0) |
                                                          uint32_t(packet.direction[1][first] < 0) << 1 |
                                                          uint32_t(packet.direction[2][first] < 0) << 2
                                                    : 0u;
        // With every component of every ray's direction within 1e6 of 0, a
        // split at least 1e-30 behind the shared origin gives each ray a
        // negative t: below its tmin (never negative), so the far cell only,
        // as the division would show.
        const Lanes magnitude = Lanes::Splat(1e6f);
        const Lanes signBit = Lanes::Splat(-0.0f);
        uint32_t bounded = start.mask;
        for (uint32_t axis = 0; axis < 3; axis++)
            bounded &= Lanes::Bits(
                Lanes::LessEqual(Lanes::AndNot(signBit, Lanes::Load(packet.direction[axis])), magnitude));
        bool behindSkips = bounded == start.mask;
        // The descent holds the walk's first steps where its skips apply;
        // the walk starts from the root.
        const KdTreePacketDescent::Path* path = nullptr;
        if (descent && behindSkips && start.at == 0) {
            if (!(descent->filled >> octant & 1))
                FillDescent(*descent, octant);
            path = &descent->paths[octant];
        }
        // A slot's rays are read only once its element matches.
        PacketMailbox mailbox;
        std::memset(mailbox.element, 0, sizeof mailbox.element);
        while (depth > 0) {
            PacketEntry entry = stack[--depth];
            Lanes best = Lanes::Load(packet.best);
            Lanes reach = Lanes::Load(entry.tmax);
            reach = Lanes::Select(Lanes::Less(best, reach), best, reach);
            reach.Store(entry.tmax);
            uint32_t empty = Lanes::Bits(Lanes::Greater(Lanes::Load(entry.tmin), reach));
            uint32_t live = entry.mask & ~done & ~empty;
            if (!live)
                continue;
            int32_t at = entry.at;
            // One node's choice for the rays of live, with the split's
            // distance from the origin: the near cell, the far cell, or the
            // near cell now and the far one later (pushed). Returns the cell
            // the walk goes on with.
            auto split = [&](float offset, uint32_t axis, int32_t nearAt, int32_t farAt) {
                PacketEntry& far = stack[depth];
                Lanes t = Lanes::Splat(offset) / Lanes::Load(packet.direction[axis]);
                Lanes tmin = Lanes::Load(entry.tmin);
                Lanes tmax = Lanes::Load(entry.tmax);
                Lanes nearCell = Lanes::Greater(t, tmax);
                Lanes farCell = Lanes::AndNot(nearCell, Lanes::Greater(tmin, t));
                Lanes::Select(farCell, tmin, t).Store(far.tmin);
                tmax.Store(far.tmax);
                Lanes::Select(nearCell | farCell, tmax, t).Store(entry.tmax);
                uint32_t nearOnly = Lanes::Bits(nearCell);
                uint32_t farOnly = Lanes::Bits(farCell);
                uint32_t nearMask = live & ~farOnly;
                uint32_t farMask = live & ~nearOnly;
                if (nearMask && farMask) {
                    __builtin_prefetch(&slots[farAt]);
                    far.at = farAt;
                    far.mask = farMask;
                    depth++;
                    live = nearMask;
                    return nearAt;
                }
                if (nearMask)
                    return nearAt;
                // Every ray goes on to the far cell with its interval.
                return farAt;
            };
            if (path) {
                // The first descent, with its skipped nodes left out: a step
                // whose rays all go to the far cell leaves the path there.
                at = path->leaf;
                for (int32_t i = 0; i < path->count; i++) {
                    const KdTreePacketDescent::Step& step = path->steps[i];
                    if (split(step.offset, step.axis, -1, step.farAt) >= 0) {
                        at = step.farAt;
                        break;
                    }
                }
                path = nullptr;
            }
            uint32_t axis;
            while ((axis = slots[at].word & 3) != kKdWalkLeaf) {
                int32_t nearAt, farAt;
                float offset = PacketNodeSides(slots, at, axis, octant, packet.origin, nearAt, farAt);
                if (behindSkips && SplitBehind(offset, axis, octant)) {
                    at = farAt;
                    continue;
                }
                at = split(offset, axis, nearAt, farAt);
            }
            uint32_t lowered = TestLeafPacket(live, packet, hits, &slots[at], test, mailbox);
            if (lowered)
                done |= lowered & Lanes::Bits(Lanes::LessEqual(Lanes::Load(packet.best), Lanes::Load(entry.tmax)));
        }
    }

    // WalkPacket with eight rays to an AVX vector: the whole walk, with the
    // element tests it calls, is compiled for AVX2, so that the lane
    // operations inline into it.
    template<class Test>
    __attribute__((target("avx2"), flatten)) void WalkPacketWide(const PacketEntry& start, KdTreePacket& packet,
                                                                  int32_t* hits, Test& test,
                                                                  KdTreePacketDescent* descent)
    {
        WalkPacket<KdTreeLanes8>(start, packet, hits, test, descent);
    }

    // The elements that other leaves list too which a packet walk tested,
    // with the rays it tested each for, in slots by the element's low bits
    // (a later element takes its slot over). A ray meeting such an element
    // again would get the same answer, which cannot bring it closer than
    // its best, which only shrinks: the walk tests the element for the other
    // rays only.
    struct PacketMailbox {
        static constexpr uint32_t kSlots = 64;
        uint32_t element[kSlots];  // the walk value of the element (0: none)
        uint32_t rays[kSlots];
    };

    // TestLeaf<false> for the rays of live, element by element; the mask of
    // the rays whose best the leaf lowered.
    template<class Test>
    uint32_t TestLeafPacket(uint32_t live, KdTreePacket& packet, int32_t* hits, const KdTreeWalkSlot* slot,
                            Test& test, PacketMailbox& mailbox)
    {
        const KdTreeWalkSlot* list = walk.data + slot->value;
        int32_t count = int32_t(slot->word >> 2);
        for (int32_t k = 0; k < count; k++)
            FetchRecord(list[k].word);
        uint32_t lowered = 0;
        alignas(32) float distances[kKdTreePacketRays];
        for (int32_t k = 0; k < count; k++) {
            const T* value = reinterpret_cast<const T*>(&list[k].word);
            uint32_t rays = live;
            uint32_t element = uint32_t(list[k].value);
            if (element & kKdWalkStamped) {
                uint32_t at = element % PacketMailbox::kSlots;
                if (mailbox.element[at] == element) {
                    rays &= ~mailbox.rays[at];
                    if (!rays)
                        continue;
                    mailbox.rays[at] |= rays;
                } else {
                    mailbox.element[at] = element;
                    mailbox.rays[at] = rays;
                }
            }
            uint32_t closer = 0;
            if constexpr (std::is_same_v<decltype(test(value, rays, packet, distances)), uint32_t>) {
                // The test names the rays whose distance is below their
                // best itself.
                closer = test(value, rays, packet, distances) & rays;
            } else {
                for (float& d : distances)
                    d = kHuge;
                test(value, rays, packet, distances);
                for (int32_t g = 0; g < kKdTreePacketRays; g += 4)
                    closer |= uint32_t(_mm_movemask_ps(
                                  _mm_cmplt_ps(_mm_load_ps(distances + g), _mm_load_ps(packet.best + g))))
                              << g;
                closer &= rays;
            }
            for (uint32_t m = closer; m; m &= m - 1) {
                int32_t i = __builtin_ctz(m);
                packet.best[i] = distances[i];
                hits[i] = int32_t(uint32_t(list[k].value) & ~kKdWalkStamped);
            }
            lowered |= closer;
        }
        return lowered;
    }

    // v[axis] as one indexed load: the walks index by the slot's axis, and
    // Vec3's operator[] chooses among its members with branches.
    static float Component(const Vec3& v, uint32_t axis)
    {
        static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 is three packed floats");
        float c;
        std::memcpy(&c, reinterpret_cast<const char*>(&v) + axis * sizeof(float), sizeof c);
        return c;
    }

    static float SplitOf(const KdTreeWalkSlot& node)
    {
        float split;
        std::memcpy(&split, &node.value, sizeof split);
        return split;
    }

    // The box placed at the position: it touches cells below the split while
    // position + box.minv <= split and cells above it while
    // position + box.maxv >= split, so the two bounds on the position are
    // split - minv and split - maxv. (For a box centred on its position they
    // are split + maxv and split + minv.)
    static float BelowBound(const KdTreeNode& node, const Box3& box) { return node.split - box.minv[node.axis]; }
    static float AboveBound(const KdTreeNode& node, const Box3& box) { return node.split - box.maxv[node.axis]; }

    static Box3 Placed(const Box3& box, const Vec3& position)
    {
        Box3 placed;
        placed.minv = box.minv + position;
        placed.maxv = box.maxv + position;
        return placed;
    }

    // Element boxes, when kept, reject elements before their test.
    bool ElementBoxMisses(int32_t element, const Box3& placed) const
    {
        return elementBoxes.count == elements.count && !AabbTreeOverlap(elementBoxes[element], placed);
    }

    bool Overlaps(int32_t thread, int64_t userValue, const Box3& box, const OrientedBox* shape,
                  const Vec3& position)
    {
        if (nodes.count == 0 || !AabbTreeOverlap(Placed(box, position), bounds))
            return false;
        KdTreeQueryContext& context = Context(thread);
        uint32_t stamp = NextKdTreeStamp(context);
        ShapeQuery q = { position, Vec3(), kHuge, thread, userValue, box, shape, nullptr, nullptr };
        return OverlapNode(context.stamps.data, stamp, q, 0);
    }

    bool OverlapNode(uint32_t* stamps, uint32_t stamp, const ShapeQuery& q, int32_t ref)
    {
        while (ref >= 0) {
            const KdTreeNode& node = nodes[ref];
            float p = q.origin[node.axis];
            if (p <= BelowBound(node, q.box) && OverlapNode(stamps, stamp, q, node.left))
                return true;
            if (!(p >= AboveBound(node, q.box)))
                return false;
            ref = node.right;
        }
        if (ref == -1)
            return false;
        Box3 placed = Placed(q.box, q.origin);
        const KdTreeLeaf& leaf = leafs[-(ref + 2)];
        for (int32_t i = 0; i < leaf.count; i++) {
            int32_t element = leafElements[leaf.first + i];
            if (stamps[element] == stamp || ElementBoxMisses(element, placed))
                continue;
            stamps[element] = stamp;
            bool touches = q.shape ? shapeOverlap(q.userValue, &elements[element], *q.shape, q)
                                   : boxOverlap(q.userValue, &elements[element], q.box, q);
            if (touches)
                return true;
        }
        return false;
    }

    float Sweep(int32_t thread, int64_t userValue, const Box3& box, const OrientedBox* shape, const Ray3& ray,
                float maxT, const T** elementOut, Vec3* normalOut)
    {
        if (nodes.count == 0 || ray.d.LengthSquared() == 0.0f)
            return kHuge;
        Box3 path = Placed(box, ray.c);
        path.Add(Placed(box, ray.At(maxT)));
        if (!AabbTreeOverlap(path, bounds))
            return kHuge;
        KdTreeQueryContext& context = Context(thread);
        uint32_t stamp = NextKdTreeStamp(context);
        ShapeQuery q = { ray.c, ray.d, kHuge, thread, userValue, box, shape, elementOut, normalOut };
        SweepNode(context.stamps.data, stamp, q, 0, 0.0f, maxT);
        return q.best > maxT ? kHuge : q.best;
    }

    // Visits the cells the moving box touches over [start, end], nearest
    // first, narrowing end to the best contact found.
    void SweepNode(uint32_t* stamps, uint32_t stamp, ShapeQuery& q, int32_t ref, float start, float end)
    {
        while (ref >= 0) {
            const KdTreeNode& node = nodes[ref];
            int32_t axis = node.axis;
            float d = q.direction[axis];
            float o = q.origin[axis];
            float p = o + d * start;
            float below = BelowBound(node, q.box);
            float above = AboveBound(node, q.box);
            if (!(d > 1e-37f || d < -1e-37f)) {
                // Parallel to the plane: the box stays on the side(s) it starts on.
                if (p <= below) {
                    SweepNode(stamps, stamp, q, node.left, start, end);
                    end = Narrow(end, q.best);
                }
                if (p < above)
                    return;
                ref = node.right;
                continue;
            }
            // Moving up the box leaves the lower cells at `below` and enters
            // the upper ones at `above`; moving down the other way round.
            float first = d >= 0 ? below : above;
            float second = d >= 0 ? above : below;
            bool nearIsRight = p > first || (p == first && d < 0);
            int32_t current = nearIsRight ? node.right : node.left;
            int32_t other = nearIsRight ? node.left : node.right;
            // Whether the box at start is already past `first` decides the
            // descent, not t1: rounding can put t1 on the other side of
            // start, and the rest of the path would then be swept in cells
            // the box has left.
            bool past = nearIsRight == (d > 0);
            if (!past) {
                float t1 = (first - o) / d;
                if (!(t1 >= start))
                    t1 = start;
                SweepNode(stamps, stamp, q, current, start, t1 < end ? t1 : end);
                end = Narrow(end, q.best);
                current = other;
            }
            float t2 = (second - o) / d;
            if (end < t2)
                return;
            if (t2 > start)
                start = t2;
            ref = current;
        }
        if (ref == -1)
            return;
        SweepLeaf(stamps, stamp, q, ref, start, end);
    }

    static float Narrow(float end, float best) { return best < end ? best : end; }

    void SweepLeaf(uint32_t* stamps, uint32_t stamp, ShapeQuery& q, int32_t ref, float start, float end)
    {
        Box3 reach = Placed(q.box, q.origin + q.direction * start);
        reach.Add(Placed(q.box, q.origin + q.direction * end));
        const KdTreeLeaf& leaf = leafs[-(ref + 2)];
        for (int32_t i = 0; i < leaf.count; i++) {
            int32_t element = leafElements[leaf.first + i];
            if (stamps[element] == stamp || ElementBoxMisses(element, reach))
                continue;
            stamps[element] = stamp;
            Vec3 normal = {};
            float t = q.shape ? shapeSweep(q.userValue, &elements[element], *q.shape, q, q.best, &normal)
                              : boxSweep(q.userValue, &elements[element], q.box, q, q.best, &normal);
            if (t < q.best) {
                q.best = t;
                if (q.hitOut)
                    *q.hitOut = &elements[element];
                if (q.normalOut)
                    *q.normalOut = normal;
            }
        }
    }

    // Where the occlusion walk goes from the node at slot `at` for a ray
    // with the interval [tmin, tmax]: into `first` (a recursive walk, when
    // >= 0) and then on into `second` (when >= 0), each with its interval.
    // The near side is the side of the ray's point at tmin (in double
    // precision), and so is whether the ray goes on into the far side: one
    // moving away from the plane stays in the near side, one moving towards
    // it crosses at t, taken no earlier than tmin. (Deciding that by t alone
    // would let a t rounded to the wrong side of tmin send the rest of the
    // ray into a cell it never enters, past its blockers.) A ray parallel to
    // the plane enters each side its point is on. Every walk that must answer
    // as RayOccluded does steps through here.
    struct OcclusionStep {
        int32_t first, second;
        float firstMin, firstMax;
        float secondMin, secondMax;
    };

    static OcclusionStep StepOccluded(const KdTreeWalkSlot& node, int32_t at, uint32_t axis, const Ray& r, float tmin,
                                      float tmax)
    {
        int32_t below = at + 1;
        int32_t above = int32_t(node.word >> 2);
        float d = Component(r.direction, axis);
        double c = double(Component(r.origin, axis)) + double(tmin) * double(d);
        float splitf = SplitOf(node);
        double split = splitf;
        OcclusionStep step;
        if (!(d > 1e-37f || d < -1e-37f)) {
            bool enterBelow = split >= c;
            step.first = enterBelow ? below : -1;
            step.firstMin = tmin;
            step.firstMax = tmax;
            if (enterBelow && r.best < tmax)
                tmax = r.best;
            step.second = c >= split ? above : -1;
            step.secondMin = tmin;
            step.secondMax = tmax;
            return step;
        }
        bool startRight = c > split || (c == split && d < 0);
        int32_t nearAt = startRight ? above : below;
        int32_t farAt = startRight ? below : above;
        if (startRight ? d > 0 : d < 0) {
            // Moving away from the plane: the near side only.
            step.first = -1;
            step.firstMin = step.firstMax = 0;
            step.second = nearAt;
            step.secondMin = tmin;
            step.secondMax = tmax;
            return step;
        }
        float t = (splitf - Component(r.origin, axis)) / d;
        if (!(t >= tmin))
            t = tmin;
        step.first = nearAt;
        step.firstMin = tmin;
        step.firstMax = t < tmax ? t : tmax;
        step.second = t > tmax ? -1 : farAt;
        step.secondMin = t > tmin ? t : tmin;
        step.secondMax = tmax;
        return step;
    }

    // RayOccludedBy's first part: false unless the element's test hits the
    // ray before ray.best and the ray meets the bounds; hit receives the
    // point where it hits, which steers the replay of the walk.
    bool StartOccludedBy(const Ray& ray, float& tmin, float& tmax, int32_t element, Vec3& hit)
    {
        if (walk.count == 0 || element < 0 || element >= elements.count)
            return false;
        return StartAtHit(ray, intersectElement(ray.userValue, &elements.data[element], ray, ray.best), tmin, tmax,
                          hit);
    }


    // The child the replay follows from a node: the one the walk enters,
    // or, where it enters both, the one on the hit point's side; -1 when
    // the walk enters neither.
    static int32_t OccludedByChild(const OcclusionStep& step, const Vec3& hit, const KdTreeWalkSlot& node, int32_t at,
                                   uint32_t axis)
    {
        if (step.first < 0 || step.second < 0)
            return step.first >= 0 ? step.first : step.second;
        bool hitBelow = Component(hit, axis) <= SplitOf(node);
        return (step.second == at + 1) == hitBelow ? step.second : step.first;
    }

    // Whether the occlusion walk of the ray, from the node at slot `at` with
    // the interval [tmin, tmax], reaches a leaf that lists the element,
    // following the walk's steps as OccludedByChild chooses them.
    bool WalkReaches(const Ray& ray, const Vec3& hit, int32_t element, int32_t at, float tmin, float tmax) const
    {
        const KdTreeWalkSlot* slots = walk.data;
        uint32_t axis;
        while ((axis = slots[at].word & 3) != kKdWalkLeaf) {
            OcclusionStep step = StepOccluded(slots[at], at, axis, ray, tmin, tmax);
            int32_t to = OccludedByChild(step, hit, slots[at], at, axis);
            if (to < 0)
                return false;
            tmin = to == step.first ? step.firstMin : step.secondMin;
            tmax = to == step.first ? step.firstMax : step.secondMax;
            at = to;
        }
        return LeafLists(slots[at], element);
    }

    // WalkReaches for the rays of `live` in lanes, from the root. Where the
    // rays' steps part, the lanes that go above wait on a stack (one entry
    // per level at most) while the others go on.
    uint32_t WalkReachesTogether(KdTreeReplayLanes& lanes, uint32_t live, int32_t element) const
    {
        struct Pending {
            int32_t at;
            uint32_t mask;
        };
        Pending stack[kKdTreeMaxDepth + 1];
        int32_t depth = 0;
        stack[depth++] = { 0, live };
        uint32_t proven = 0;
        const KdTreeWalkSlot* slots = walk.data;
        while (depth > 0) {
            Pending p = stack[--depth];
            uint32_t axis;
            while ((axis = slots[p.at].word & 3) != kKdWalkLeaf) {
                const KdTreeWalkSlot& node = slots[p.at];
                uint32_t plain = lanes.PlainSide(axis, SplitOf(node));
                if (plain) {
                    p.at = plain == 1 ? p.at + 1 : int32_t(node.word >> 2);
                    continue;
                }
                uint32_t above = lanes.Step(axis, SplitOf(node), p.mask);
                uint32_t below = p.mask & ~above;
                int32_t aboveAt = int32_t(node.word >> 2);
                if (above && below) {
                    if (depth == int32_t(sizeof stack / sizeof stack[0]))
                        return proven;
                    stack[depth++] = { aboveAt, above };
                }
                p.at = below ? p.at + 1 : aboveAt;
                p.mask = below ? below : above;
            }
            if (LeafLists(slots[p.at], element))
                proven |= p.mask;
        }
        return proven;
    }

    bool LeafLists(const KdTreeWalkSlot& leaf, int32_t element) const
    {
        const KdTreeWalkSlot* list = walk.data + leaf.value;
        int32_t count = int32_t(leaf.word >> 2);
        for (int32_t i = 0; i < count; i++)
            if (int32_t(uint32_t(list[i].value) & ~kKdWalkStamped) == element)
                return true;
        return false;
    }

    bool OccludedBelow(uint32_t* stamps, uint32_t stamp, Ray& r, int32_t at, float tmin, float tmax)
    {
        const KdTreeWalkSlot* slots = walk.data;
        uint32_t axis;
        while ((axis = slots[at].word & 3) != kKdWalkLeaf) {
            OcclusionStep step = StepOccluded(slots[at], at, axis, r, tmin, tmax);
            if (step.first >= 0) {
                if (step.second >= 0)
                    __builtin_prefetch(&slots[step.second]);
                if (OccludedBelow(stamps, stamp, r, step.first, step.firstMin, step.firstMax))
                    return true;
            }
            if (step.second < 0)
                return false;
            at = step.second;
            tmin = step.secondMin;
            tmax = step.secondMax;
        }
        return TestLeaf<true>(stamps, stamp, r, &slots[at]);
    }

    // The ray walks' copy of nodes, leafs and leafElements, laid out again
    // by every ResetQueryContexts.
    Array<KdTreeWalkSlot> walk;
};

} // namespace Geom
