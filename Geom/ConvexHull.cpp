#include "Geom/ConvexHull.h"

#include "Core/Containers/HashSet.h"
#include "Geom/Ray.h"

#include <utility>

namespace Geom {

// ---------------------------------------------------------------------------
// Exact arithmetic. An expansion is a sum of doubles that do not overlap,
// smallest magnitude first; its sign is the sign of its last component.
// Float coordinates are exact in double, so these sums carry the exact value
// of the orientation determinant. Every routine keeps at least one component
// (a zero expansion is {0}).

namespace {

const double kSplitter = 134217729.0; // 2^27 + 1, splits a double into two 26-bit halves

inline void TwoSum(double a, double b, double& x, double& y)
{
    x = a + b;
    double bVirtual = x - a;
    double aVirtual = x - bVirtual;
    y = (a - aVirtual) + (b - bVirtual);
}

inline void FastTwoSum(double a, double b, double& x, double& y)
{
    x = a + b;
    y = b - (x - a);
}

inline void Split(double a, double& hi, double& lo)
{
    double c = kSplitter * a;
    hi = c - (c - a);
    lo = a - hi;
}

inline void TwoProductPresplit(double a, double b, double bHi, double bLo, double& x, double& y)
{
    x = a * b;
    double aHi, aLo;
    Split(a, aHi, aLo);
    double err = x - aHi * bHi;
    err -= aLo * bHi;
    err -= aHi * bLo;
    y = aLo * bLo - err;
}

// Scale-Expansion: h = e * b, with product(i, x, y) giving e[i] * b as the
// Two-Product pair (x, y); h needs room for 2 * elen components.
template<class Product>
inline int ScaleExpansion(int elen, Product product, double* h)
{
    double q, hh;
    product(0, q, hh);
    int n = 0;
    if (hh != 0.0)
        h[n++] = hh;
    for (int i = 1; i < elen; i++) {
        double product1, product0, sum;
        product(i, product1, product0);
        TwoSum(q, product0, sum, hh);
        if (hh != 0.0)
            h[n++] = hh;
        FastTwoSum(product1, sum, q, hh);
        if (hh != 0.0)
            h[n++] = hh;
    }
    if (q != 0.0 || n == 0)
        h[n++] = q;
    return n;
}

int ScaleExpansion(int elen, const double* e, double b, double* h)
{
    double bHi, bLo;
    Split(b, bHi, bLo);
    auto product = [&](int i, double& x, double& y) { TwoProductPresplit(e[i], b, bHi, bLo, x, y); };
    return ScaleExpansion(elen, product, h);
}

// Two-Product of a component whose Veltkamp halves are known and a float.
// A float has 24 significant bits, so Veltkamp's split of it leaves it whole
// (its halves are the float and 0): the terms with the low half drop out.
inline void TwoProductByFloat(double a, double aHi, double aLo, double b, double& x, double& y)
{
    x = a * b;
    double err = x - aHi * b;
    err -= aLo * b;
    y = -err;
}

// h = e * b for e whose components come with their halves and a float b.
inline int ScaleByFloat(int elen, const double* e, const double* eHi, const double* eLo, double b, double* h)
{
    auto product = [&](int i, double& x, double& y) { TwoProductByFloat(e[i], eHi[i], eLo[i], b, x, y); };
    return ScaleExpansion(elen, product, h);
}

// h = e + f; h needs room for elen + flen components.
int SumExpansions(int elen, const double* e, int flen, const double* f, double* h)
{
    int ei = 0, fi = 0, n = 0;
    double en = e[0], fn = f[0];
    double q, qNew, hh;
    auto takeE = [&]() {
        double v = en;
        en = ++ei < elen ? e[ei] : 0.0;
        return v;
    };
    auto takeF = [&]() {
        double v = fn;
        fn = ++fi < flen ? f[fi] : 0.0;
        return v;
    };
    q = ((fn > en) == (fn > -en)) ? takeE() : takeF();
    if (ei < elen && fi < flen) {
        double next = ((fn > en) == (fn > -en)) ? takeE() : takeF();
        FastTwoSum(next, q, qNew, hh);
        q = qNew;
        if (hh != 0.0)
            h[n++] = hh;
        while (ei < elen && fi < flen) {
            double v = ((fn > en) == (fn > -en)) ? takeE() : takeF();
            TwoSum(q, v, qNew, hh);
            q = qNew;
            if (hh != 0.0)
                h[n++] = hh;
        }
    }
    while (ei < elen) {
        TwoSum(q, takeE(), qNew, hh);
        q = qNew;
        if (hh != 0.0)
            h[n++] = hh;
    }
    while (fi < flen) {
        TwoSum(q, takeF(), qNew, hh);
        q = qNew;
        if (hh != 0.0)
            h[n++] = hh;
    }
    if (q != 0.0 || n == 0)
        h[n++] = q;
    return n;
}

// Rewrites e in place into an equal expansion with fewer components.
int Compress(int elen, double* e)
{
    int bottom = elen - 1;
    double q = e[bottom];
    for (int i = elen - 2; i >= 0; i--) {
        double qNew, small;
        FastTwoSum(q, e[i], qNew, small);
        if (small != 0.0) {
            e[bottom--] = qNew;
            q = small;
        } else {
            q = qNew;
        }
    }
    int top = 0;
    for (int i = bottom + 1; i < elen; i++) {
        double qNew, small;
        FastTwoSum(e[i], q, qNew, small);
        if (small != 0.0)
            e[top++] = small;
        q = qNew;
    }
    e[top] = q;
    return top + 1;
}

// a * b - c * d.
int ProductDifference(double a, double b, double c, double d, double* h)
{
    double bHi, bLo, dHi, dLo, p[2], m[2];
    Split(b, bHi, bLo);
    Split(d, dHi, dLo);
    TwoProductPresplit(a, b, bHi, bLo, p[1], p[0]);
    TwoProductPresplit(c, d, dHi, dLo, m[1], m[0]);
    m[0] = -m[0];
    m[1] = -m[1];
    return SumExpansions(2, p, 2, m, h);
}

// Room for the longest expansions the steps below can make: a product
// difference has at most 4 components, a normal component (three of them
// summed) 12, a triple product 8 and the plane offset 24.
constexpr int kNormalRoom = 12;
constexpr int kOffsetRoom = 24;

// The exact plane of a face: orient(p) = n . p + w with each coefficient an
// expansion, so a test against it only scales and sums. The normal's
// components carry their Veltkamp halves, split once for every test.
struct ExactPlane {
    double n[3][kNormalRoom];
    double nHi[3][kNormalRoom];
    double nLo[3][kNormalRoom];
    int nLength[3];
    double w[kOffsetRoom];
    int wLength;
};

// Component k of u x v, exactly.
int CrossComponent(const Vec3& u, const Vec3& v, int k, double* h)
{
    int i = (k + 1) % 3, j = (k + 2) % 3;
    return ProductDifference(u[i], v[j], u[j], v[i], h);
}

// For the face (a, b, c): n = (b - c) x (a - c) = b x a + c x b + a x c and
// w = -n . c = -(b x a) . c, both without rounding.
void MakeExactPlane(const Vec3& a, const Vec3& b, const Vec3& c, ExactPlane& plane)
{
    double t0[4], t1[4], t2[4], s01[8], triple[3][8];
    int tripleLength[3];
    for (int k = 0; k < 3; k++) {
        int l0 = CrossComponent(b, a, k, t0);
        int l1 = CrossComponent(c, b, k, t1);
        int l2 = CrossComponent(a, c, k, t2);
        int l01 = SumExpansions(l0, t0, l1, t1, s01);
        int length = Compress(SumExpansions(l01, s01, l2, t2, plane.n[k]), plane.n[k]);
        plane.nLength[k] = length;
        for (int i = 0; i < length; i++)
            Split(plane.n[k][i], plane.nHi[k][i], plane.nLo[k][i]);
        tripleLength[k] = ScaleExpansion(l0, t0, -double(c[k]), triple[k]);
    }
    double s[16];
    int ls = SumExpansions(tripleLength[0], triple[0], tripleLength[1], triple[1], s);
    plane.wLength = Compress(SumExpansions(ls, s, tripleLength[2], triple[2], plane.w), plane.w);
}

// The sign of n . p + w: +1 outside, 0 on the plane, -1 inside.
int ExactSide(const ExactPlane& plane, const Vec3& p)
{
    constexpr int kScaled = 2 * kNormalRoom;
    double sx[kScaled], sy[kScaled], sz[kScaled], sxy[2 * kScaled], sxyz[3 * kScaled], total[3 * kScaled + kOffsetRoom];
    int lx = ScaleByFloat(plane.nLength[0], plane.n[0], plane.nHi[0], plane.nLo[0], p.x, sx);
    int ly = ScaleByFloat(plane.nLength[1], plane.n[1], plane.nHi[1], plane.nLo[1], p.y, sy);
    int lz = ScaleByFloat(plane.nLength[2], plane.n[2], plane.nHi[2], plane.nLo[2], p.z, sz);
    int lxy = SumExpansions(lx, sx, ly, sy, sxy);
    int lxyz = SumExpansions(lxy, sxy, lz, sz, sxyz);
    int n = SumExpansions(lxyz, sxyz, plane.wLength, plane.w, total);
    double top = total[n - 1];
    return top > 0.0 ? 1 : top < 0.0 ? -1 : 0;
}

// Deterministic xorshift generator for the fallback tetrahedron search.
struct SearchRandom {
    uint64_t state = 0x9E3779B97F4A7C15ull;

    uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, count): draws of just enough bits, rejected when too big.
    int32_t Below(int32_t count, int bits)
    {
        for (;;) {
            uint64_t draw = bits == 0 ? 0 : Next() >> (64 - bits);
            if (draw < uint64_t(count))
                return int32_t(draw);
        }
    }
};

} // namespace

bool IsOutsideExact(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p)
{
    ExactPlane plane;
    MakeExactPlane(a, b, c, plane);
    return ExactSide(plane, p) > 0;
}

static bool IsOutside(const ConvexHull::Face& face, const Vec3& p)
{
    return IsOutsideExact(face.position[0], face.position[1], face.position[2], p);
}

// How many points ahead the loops over point lists ask for memory: far
// enough to cover a miss, near enough that the line is still there.
constexpr int32_t kPrefetchAhead = 16;

// ---------------------------------------------------------------------------
// Faces, the free list and the heap.

int32_t ConvexHull::AllocateFace(int32_t a, int32_t b, int32_t c)
{
    int32_t index = freeFace;
    if (index >= 0)
        freeFace = faceStore[index].nextFree;
    else
        index = faceStore.Add(Face{});
    Face& face = faceStore[index];
    const int32_t v[3] = { a, b, c };
    for (int k = 0; k < 3; k++) {
        face.vertex[k] = v[k];
        face.position[k] = v[k] >= 0 ? points[v[k]] : Vec3{ 0, 0, 0 };
        face.neighbour[k] = -1;
    }
    face.outsideHead = -1;
    face.outsideCount = 0;
    face.hull = this;
    face.stamp = 0;
    face.index = index;
    face.nextFree = -1;
    return index;
}

static void Unlink(Array<ConvexHull::Face>& store, int32_t index)
{
    ConvexHull::Face& face = store[index];
    for (int k = 0; k < 3; k++) {
        int32_t other = face.neighbour[k];
        if (other < 0)
            continue;
        for (int32_t& back : store[other].neighbour)
            if (back == index)
                back = -1;
        face.neighbour[k] = -1;
    }
}

void ConvexHull::DeleteFace(int32_t index)
{
    Face& face = faceStore[index];
    face.outsideHead = -1;
    face.outsideCount = 0;
    Unlink(faceStore, index);
    face.index = -1;
    face.nextFree = freeFace;
    freeFace = index;
}

void ConvexHull::HeapPush(int32_t face, int32_t count)
{
    int32_t at = heap.Add({ face, count });
    while (at > 0) {
        int32_t parent = (at - 1) / 2;
        if (!(heap[parent].count < heap[at].count))
            break;
        std::swap(heap[parent], heap[at]);
        at = parent;
    }
}

ConvexHull::HeapEntry ConvexHull::HeapPop()
{
    HeapEntry top = heap[0];
    heap[0] = heap.Last();
    heap.Resize(heap.Count() - 1);
    int32_t n = heap.Count();
    int32_t at = 0;
    for (;;) {
        int32_t left = 2 * at + 1, right = left + 1;
        if (left >= n)
            break;
        int32_t child = right < n && !(heap[right].count < heap[left].count) ? right : left;
        if (!(heap[at].count < heap[child].count))
            break;
        std::swap(heap[at], heap[child]);
        at = child;
    }
    return top;
}

void ConvexHull::Reset()
{
    for (int32_t i = 0; i < faceStore.Count(); i++)
        Unlink(faceStore, i);
    faces.Resize(0);
    points.Resize(0);
    inputIndex.Resize(0);
    pending.Resize(0);
    nextOutside.Resize(0);
    heap.Resize(0);
    faceStore.Resize(0);
    stamp = 0;
    freeFace = -1;
}

// ---------------------------------------------------------------------------
// The initial tetrahedron.

// Links two faces across every edge they share, in either direction.
static void LinkShared(Array<ConvexHull::Face>& store, int32_t f, int32_t g)
{
    ConvexHull::Face& a = store[f];
    ConvexHull::Face& b = store[g];
    for (int k = 0; k < 3; k++) {
        int32_t a0 = a.vertex[k], a1 = a.vertex[(k + 1) % 3];
        for (int l = 0; l < 3; l++) {
            int32_t b0 = b.vertex[l], b1 = b.vertex[(l + 1) % 3];
            if ((a0 == b1 && a1 == b0) || (a0 == b0 && a1 == b1)) {
                a.neighbour[k] = g;
                b.neighbour[l] = f;
            }
        }
    }
}

bool ConvexHull::TryTetrahedron(const int32_t q[4])
{
    int32_t corner[4][3] = { { q[0], q[3], q[2] }, { q[2], q[3], q[1] }, { q[1], q[3], q[0] }, { q[0], q[2], q[1] } };
    for (auto& face : corner) {
        DVec3 a = DVec3::FromVec3(points[face[0]]);
        DVec3 e1 = DVec3::FromVec3(points[face[1]]) - a;
        DVec3 e2 = DVec3::FromVec3(points[face[2]]) - a;
        if (Cross(e1, e2).LengthSquared() == 0.0)
            return false;
    }
    Vec3 centre = (points[q[0]] + points[q[1]] + points[q[2]] + points[q[3]]) * 0.25f;
    int32_t made[4];
    for (int i = 0; i < 4; i++) {
        int32_t* v = corner[i];
        if (IsOutsideExact(points[v[0]], points[v[1]], points[v[2]], centre))
            std::swap(v[0], v[2]);
        made[i] = AllocateFace(v[0], v[1], v[2]);
    }
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            LinkShared(faceStore, made[i], made[j]);
    pending.Resize(0);
    for (int32_t i = 0; i < points.Count(); i++)
        if (i != q[0] && i != q[1] && i != q[2] && i != q[3])
            pending.Add(i);
    return true;
}

bool ConvexHull::FindTetrahedron()
{
    int32_t n = points.Count();
    Vec3 low = points[0], high = points[0];
    for (const Vec3& p : points) {
        low = Min(low, p);
        high = Max(high, p);
    }
    Array<int32_t> candidates;
    for (int32_t i = 0; i < n; i++) {
        const Vec3& p = points[i];
        for (int k = 0; k < 3; k++) {
            if (p[k] == low[k] || p[k] == high[k]) {
                candidates.Add(i);
                break;
            }
        }
    }
    int32_t u = candidates[0], t = candidates[0];
    double farthest = -1.0;
    for (int32_t i = 0; i < candidates.Count(); i++) {
        for (int32_t j = i + 1; j < candidates.Count(); j++) {
            double d = (DVec3::FromVec3(points[candidates[j]]) - DVec3::FromVec3(points[candidates[i]])).LengthSquared();
            if (d > farthest) {
                farthest = d;
                u = candidates[i];
                t = candidates[j];
            }
        }
    }
    Ray3 line = { points[u], points[t] - points[u] };
    int32_t w = 0;
    float widest = -1.0f;
    for (int32_t i = 0; i < n; i++) {
        float d = line.Distance(points[i], 0);
        if (d > widest) {
            widest = d;
            w = i;
        }
    }
    Vec3 normal = Cross(points[w] - points[u], points[t] - points[u]);
    if (normal != Vec3{ 0, 0, 0 }) {
        DVec3 origin = DVec3::FromVec3(points[u]);
        DVec3 dn = Cross(DVec3::FromVec3(points[w]) - origin, DVec3::FromVec3(points[t]) - origin);
        int32_t fourth = 0;
        double volume = 0.0;
        for (int32_t i = 0; i < n; i++) {
            double v = std::fabs(Dot(DVec3::FromVec3(points[i]) - origin, dn));
            if (v > volume) {
                volume = v;
                fourth = i;
            }
        }
        const int32_t q[4] = { u, t, w, fourth };
        if (TryTetrahedron(q))
            return true;
    }

    int bits = 0;
    while ((int64_t(1) << bits) < n)
        bits++;
    SearchRandom random;
    for (int64_t attempt = 0; attempt < int64_t(256) * n; attempt++) {
        int32_t q[4];
        for (int32_t& index : q)
            index = random.Below(n, bits);
        if (TryTetrahedron(q))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Expansion.

// Moves the pending points outside the face onto its outside list and puts
// the face on the heap when it got any.
void ConvexHull::AssignOutside(int32_t index)
{
    Face& face = faceStore[index];
    face.outsideHead = -1;
    face.outsideCount = 0;
    ExactPlane plane;
    MakeExactPlane(face.position[0], face.position[1], face.position[2], plane);
    for (int32_t i = 0; i < pending.Count();) {
        int32_t p = pending[i];
        if (i + kPrefetchAhead < pending.Count())
            __builtin_prefetch(&points[pending[i + kPrefetchAhead]]);
        if (ExactSide(plane, points[p]) > 0) {
            nextOutside[p] = face.outsideHead;
            face.outsideHead = p;
            face.outsideCount++;
            pending[i] = pending.Last();
            pending.Resize(pending.Count() - 1);
        } else {
            i++;
        }
    }
    if (face.outsideCount != 0)
        HeapPush(index, face.outsideCount);
}

// The outside point farthest from the face's plane; the first wins ties.
static int32_t FindEye(const ConvexHull::Face& face, const Array<Vec3>& points, const Array<int32_t>& nextOutside)
{
    DVec3 a = DVec3::FromVec3(face.position[0]);
    DVec3 normal = Cross(DVec3::FromVec3(face.position[2]) - a, DVec3::FromVec3(face.position[1]) - a);
    int32_t eye = face.outsideHead;
    double best = 0.0;
    for (int32_t p = face.outsideHead; p >= 0; p = nextOutside[p]) {
        double d = Dot(DVec3::FromVec3(points[p]) - a, normal);
        if (p == face.outsideHead || d > best) {
            best = d;
            eye = p;
        }
    }
    return eye;
}

void ConvexHull::ExpandFace(int32_t start)
{
    int32_t eye = FindEye(faceStore[start], points, nextOutside);
    const Vec3 eyePoint = points[eye];

    // Faces that see the eye, found from the start face through neighbours.
    visible.Resize(0);
    faceStore[start].stamp = ++stamp;
    StackArray<int32_t, 1024> stack;
    stack.Add(start);
    while (stack.Count() > 0) {
        int32_t f = stack.Last();
        stack.Resize(stack.Count() - 1);
        visible.Add(f);
        for (int32_t other : faceStore[f].neighbour) {
            if (other < 0 || faceStore[other].stamp == stamp)
                continue;
            faceStore[other].stamp = stamp;
            if (IsOutside(faceStore[other], eyePoint))
                stack.Add(other);
        }
    }

    // Horizon: edges of visible faces whose neighbour is not visible.
    ++stamp;
    for (int32_t f : visible)
        faceStore[f].stamp = stamp;
    horizon.Resize(0);
    for (int32_t f : visible) {
        for (int k = 0; k < 3; k++) {
            int32_t other = faceStore[f].neighbour[k];
            if (other < 0 || faceStore[other].stamp != stamp) {
                horizon.Add(f);
                horizon.Add(k);
            }
        }
    }

    // A fan of new faces from the horizon to the eye.
    if (faceStartingAt.Count() != points.Count()) {
        faceStartingAt.ResizeFill(points.Count(), -1);
        faceEndingAt.ResizeFill(points.Count(), -1);
    }
    newFaces.Resize(0);
    for (int32_t h = 0; h < horizon.Count(); h += 2) {
        int32_t v = horizon[h], k = horizon[h + 1];
        int32_t a = faceStore[v].vertex[k], b = faceStore[v].vertex[(k + 1) % 3];
        int32_t made = AllocateFace(a, b, eye);
        newFaces.Add(made);
        int32_t outer = faceStore[v].neighbour[k];
        if (outer >= 0) {
            for (int32_t& back : faceStore[outer].neighbour)
                if (back == v)
                    back = made;
            faceStore[v].neighbour[k] = -1;
            faceStore[made].neighbour[0] = outer;
        }
        int32_t next = faceStartingAt[b];
        if (next >= 0) {
            faceStore[made].neighbour[1] = next;
            faceStore[next].neighbour[2] = made;
        }
        int32_t previous = faceEndingAt[a];
        if (previous >= 0) {
            faceStore[made].neighbour[2] = previous;
            faceStore[previous].neighbour[1] = made;
        }
        faceStartingAt[a] = made;
        faceEndingAt[b] = made;
    }
    for (int32_t made : newFaces) {
        faceStartingAt[faceStore[made].vertex[0]] = -1;
        faceEndingAt[faceStore[made].vertex[1]] = -1;
    }

    // The visible faces' outside points go to the new faces or are dropped.
    pending.Resize(0);
    for (int32_t f : visible)
        for (int32_t p = faceStore[f].outsideHead; p >= 0; p = nextOutside[p])
            pending.Add(p);
    for (int32_t made : newFaces)
        AssignOutside(made);
    pending.Resize(0);

    for (int32_t f : visible)
        DeleteFace(f);
}

// Keeps the first occurrence of every point, in input order. The set gets
// its whole size up front (a power of two of buckets, at least one per
// input point): it then never rehashes and its entries never move. Lookups
// are random reads into tables far larger than the caches, so the bucket of
// the point kPrefetchAhead places on is fetched early, and the chain head of
// the point half as far on, whose bucket has arrived by then.
void ConvexHull::RemoveDuplicates(const Array<Vec3>& input)
{
    int32_t count = input.Count();
    HashSet<Vec3> seen;
    seen.Reserve(count);
    points.Reserve(count);
    inputIndex.Reserve(count);
    uint32_t mask = uint32_t(seen.BucketCount() - 1);
    for (int32_t i = 0; i < count; i++) {
        if (i + kPrefetchAhead < count)
            __builtin_prefetch(&seen.buckets[int32_t(input[i + kPrefetchAhead].Hash() & mask)]);
        if (i + kPrefetchAhead / 2 < count) {
            int32_t head = seen.buckets[int32_t(input[i + kPrefetchAhead / 2].Hash() & mask)];
            if (head >= 0)
                __builtin_prefetch(&seen.entries[head]);
        }
        int32_t before = seen.Count();
        seen.Insert(input[i]);
        if (seen.Count() != before) {
            points.Add(input[i]);
            inputIndex.Add(i);
        }
    }
}

bool ConvexHull::Build(const Array<Vec3>& input)
{
    Reset();
    RemoveDuplicates(input);
    if (points.Count() < 4 || !FindTetrahedron()) {
        Reset();
        return false;
    }
    nextOutside.ResizeFill(points.Count(), -1);
    for (int32_t f = 0; f < faceStore.Count(); f++)
        AssignOutside(f);
    pending.Resize(0);
    while (heap.Count() > 0) {
        HeapEntry top = HeapPop();
        if (top.count == faceStore[top.face].outsideCount)
            ExpandFace(top.face);
    }
    Compact();
    return true;
}

void ConvexHull::Compact()
{
    faces.Resize(0);
    for (Face& face : faceStore)
        if (face.index != -1)
            faces.Add(&face);
    Array<int32_t> renumber;
    renumber.ResizeFill(points.Count(), -1);
    Array<Vec3> usedPoints;
    Array<int32_t> usedInput;
    for (Face* face : faces) {
        for (int32_t& v : face->vertex) {
            if (renumber[v] < 0) {
                renumber[v] = usedPoints.Count();
                usedPoints.Add(points[v]);
                usedInput.Add(inputIndex[v]);
            }
            v = renumber[v];
        }
    }
    points = usedPoints;
    inputIndex = usedInput;
}

} // namespace Geom
