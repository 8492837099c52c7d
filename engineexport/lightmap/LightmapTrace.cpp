// Ray tracing against the bake's scene: the triangles in one kd-tree, with
// the triangle test the tree calls back, closest-hit and occlusion traces,
// and the light leaving a hit point.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/TempArray.h"
#include "Geom/RayTriangle.h"
#include "Image/Bitmap.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace {

// Per-thread trace state: closest-hit traces bias hits by facing. The
// instance is set while its model's tree is traced (its triangle numbers are
// the model's), and after a closest-hit trace names the instance hit, if any.
struct LightmapTraceState {
    uint8_t bias = 0;
    LightmapStaticInstance* instance = nullptr;
};
thread_local LightmapTraceState traceState;

// The barycentric slack 1e-4 closes cracks along shared edges; hits within
// 1/2304 are ignored, so a ray leaving a surface does not meet it.
constexpr Geom::RayTriangleBounds kTriangleBounds = { 1e-4f, 0.00043402778f };

int32_t WrapIndex(float coordinate, int32_t size)
{
    float rounded = std::round(coordinate * float(size));
    if (!(std::fabs(rounded) < 2147483520.0f))
        return 0;
    int32_t i = int32_t(rounded) % size;
    return i < 0 ? i + size : i;
}

// What the packet triangle test needs of a triangle and the rays' shared
// origin: the edges and the terms of the origin alone (w = O - A,
// q = w x E1, the numerator of t, E2 . q).
struct PacketTriangle {
    Geom::Vec3 e1;
    Geom::Vec3 e2;
    Geom::Vec3 w;
    Geom::Vec3 q;
    float nt;
};

// The lanes' barycentric weights; a lane whose distance is a miss may keep
// any.
struct PacketWeights {
    float u[Geom::kKdTreePacketRays];
    float v[Geom::kKdTreePacketRays];
};

// The rays' directions D (axis by axis), h = D x E2 and det = E1 . h of
// the triangle test, in lanes.
template<class Lanes>
struct PacketEdgeTerms {
    Lanes dx, dy, dz, hx, hy, hz, det;

    PacketEdgeTerms(const float (*direction)[Geom::kKdTreePacketRays], const Geom::Vec3& e1, const Geom::Vec3& e2)
    {
        dx = Lanes::Load(direction[0]);
        dy = Lanes::Load(direction[1]);
        dz = Lanes::Load(direction[2]);
        hx = dy * Lanes::Splat(e2.z) - dz * Lanes::Splat(e2.y);
        hy = dz * Lanes::Splat(e2.x) - dx * Lanes::Splat(e2.z);
        hz = dx * Lanes::Splat(e2.y) - dy * Lanes::Splat(e2.x);
        det = Lanes::Splat(e1.x) * hx + Lanes::Splat(e1.y) * hy + Lanes::Splat(e1.z) * hz;
    }
};

// The triangle test's quick rejection of RayTriangle, in lanes, from the
// determinant and the numerators of u, v and t: true where a ray misses
// for sure. far is the best distance the hit must stay below; the
// numerators are turned to a positive denominator (a sign flip is exact).
template<class Lanes>
Lanes QuickTriangleMiss(Lanes det, Lanes nu, Lanes nv, Lanes nt, Lanes best)
{
    const Lanes signBit = Lanes::Splat(-0.0f);
    const Lanes tolerance = Lanes::Splat(kTriangleBounds.tolerance);
    const Lanes above = Lanes::Splat(1.0f + kTriangleBounds.tolerance);
    const Lanes nearest = Lanes::Splat(kTriangleBounds.nearest);
    Lanes scale = Lanes::AndNot(signBit, det);
    Lanes sign = signBit & det;
    Lanes su = nu ^ sign;
    Lanes sv = nv ^ sign;
    Lanes st = nt ^ sign;
    Lanes edge = tolerance * scale * Lanes::Splat(1.00001f);
    Lanes sum = above * scale * Lanes::Splat(1.00001f);
    Lanes near = nearest * scale * Lanes::Splat(0.99999f);
    Lanes far = best * scale * Lanes::Splat(1.00001f);
    Lanes negativeEdge = edge ^ signBit;
    Lanes quick = Lanes::Less(su, negativeEdge) | Lanes::Less(sv, negativeEdge) | Lanes::Greater(su + sv, sum) |
                  Lanes::Less(st, near) | Lanes::Greater(st, far);
    return quick & Lanes::Greater(scale, Lanes::Splat(1e-30f));
}

// The packet test over the rays of live, in lanes (Geom::KdTreeLanes4 or
// Geom::KdTreeLanes8): t[i] receives ray i's distance or 1e37. Every lane
// operation is the scalar one of RayTriangle, in its order, its quick
// rejection included; where that turns down every live ray, the divisions
// are skipped. Returns the live rays whose distance is below their best.
template<class Lanes>
uint32_t TestPacketTriangle(const PacketTriangle& tri, uint32_t live, const Geom::KdTreePacket& packet, float* t,
                            PacketWeights& out)
{
    const Lanes zero = Lanes::Splat(0.0f);
    const Lanes huge = Lanes::Splat(Geom::kHuge);
    const Lanes above = Lanes::Splat(1.0f + kTriangleBounds.tolerance);
    const Lanes nearest = Lanes::Splat(kTriangleBounds.nearest);
    huge.Store(t);
    // h = D x E2, det = E1 . h, and the numerators of u = (w . h) / det,
    // v = (D . q) / det and t = (E2 . q) / det.
    PacketEdgeTerms<Lanes> terms(packet.direction, tri.e1, tri.e2);
    const Lanes &dx = terms.dx, &dy = terms.dy, &dz = terms.dz, &hx = terms.hx, &hy = terms.hy, &hz = terms.hz;
    const Lanes& det = terms.det;
    // A ray moving away from the triangle's plane misses it: t = nt / det
    // is then negative, which both the quick rejection (where |det| >
    // 1e-30) and the nearest bound (below that, or for a zero or NaN det)
    // turn down. So where nt has a sign, only the rays whose det has the
    // same one go on; when none of the live rays does, the triangle is
    // missed by all before the numerators of u and v.
    if (tri.nt < 0 || tri.nt > 0) {
        Lanes side = Lanes::Splat(tri.nt < 0 ? -1.0f : 1.0f);
        if ((live & Lanes::Bits(Lanes::Greater(det * side, zero))) == 0)
            return 0;
    }
    Lanes nu = Lanes::Splat(tri.w.x) * hx + Lanes::Splat(tri.w.y) * hy + Lanes::Splat(tri.w.z) * hz;
    Lanes nv = dx * Lanes::Splat(tri.q.x) + dy * Lanes::Splat(tri.q.y) + dz * Lanes::Splat(tri.q.z);
    // The quick rejection, with a far bound from the best grown by the
    // facing bias's reach.
    Lanes quick = QuickTriangleMiss(det, nu, nv, Lanes::Splat(tri.nt), Lanes::Load(packet.best) * Lanes::Splat(1.0002f));
    if ((live & ~Lanes::Bits(quick)) == 0)
        return 0;
    Lanes u = nu / det;
    Lanes v = nv / det;
    Lanes d = Lanes::Splat(tri.nt) / det;
    Lanes miss = quick | Lanes::Equal(det, zero) | Lanes::Less(u, Lanes::Splat(-kTriangleBounds.tolerance)) |
                 Lanes::Less(v, Lanes::Splat(-kTriangleBounds.tolerance)) | Lanes::Greater(u + v, above) |
                 Lanes::NotGreater(d, nearest) | Lanes::GreaterEqual(d, huge);
    // Of two coincident surfaces facing each other, the one seen from behind
    // wins: D . n < 0 lengthens the hit, n = E1 x E2 the facing normal.
    Geom::Vec3 n = Cross(tri.e1, tri.e2);
    Lanes dn = dx * Lanes::Splat(n.x) + dy * Lanes::Splat(n.y) + dz * Lanes::Splat(n.z);
    Lanes biased = Lanes::Select(Lanes::Less(dn, zero), d * Lanes::Splat(1.0001f), d * Lanes::Splat(0.9999f));
    Lanes found = Lanes::Select(miss, huge, biased);
    found.Store(t);
    u.Store(out.u);
    v.Store(out.v);
    return live & Lanes::Bits(Lanes::Less(found, Lanes::Load(packet.best)));
}

// TestPacketTriangle with the eight rays in one AVX vector, compiled for
// AVX2 (which has no fused multiply-add, so none is formed): only where the
// CPU runs it.
__attribute__((target("avx2"), flatten)) uint32_t TestPacketTriangleWide(const PacketTriangle& tri, uint32_t live,
                                                                          const Geom::KdTreePacket& packet, float* t,
                                                                          PacketWeights& out)
{
    return TestPacketTriangle<Geom::KdTreeLanes8>(tri, live, packet, t, out);
}

using OcclusionPacket = Geom::KdTreeOcclusionPacket;

// RayTriangle without the facing bias for the rays of an occlusion packet,
// in lanes (Geom::KdTreeLanes4 or Geom::KdTreeLanes8): t[i] receives ray
// i's distance to the triangle, or 1e37 (also where it is not below ray
// i's best). Every lane operation is the scalar one, in its order, its
// quick rejection included, so each lane gets the scalar answer.
template<class Lanes>
void TestOcclusionTriangle(const LightmapTraceRecord& r, const OcclusionPacket& packet, float* t)
{
    const Lanes zero = Lanes::Splat(0.0f);
    const Lanes huge = Lanes::Splat(Geom::kHuge);
    const Lanes above = Lanes::Splat(1.0f + kTriangleBounds.tolerance);
    const Lanes nearest = Lanes::Splat(kTriangleBounds.nearest);
    // h = D x E2, det = E1 . h, w = O - A, q = w x E1, and the numerators
    // of u = (w . h) / det, v = (D . q) / det and t = (E2 . q) / det.
    PacketEdgeTerms<Lanes> terms(packet.direction, r.e1, r.e2);
    const Lanes &dx = terms.dx, &dy = terms.dy, &dz = terms.dz, &hx = terms.hx, &hy = terms.hy, &hz = terms.hz;
    const Lanes& det = terms.det;
    Lanes wx = Lanes::Load(packet.origin[0]) - Lanes::Splat(r.a.x);
    Lanes wy = Lanes::Load(packet.origin[1]) - Lanes::Splat(r.a.y);
    Lanes wz = Lanes::Load(packet.origin[2]) - Lanes::Splat(r.a.z);
    Lanes nu = wx * hx + wy * hy + wz * hz;
    Lanes qx = wy * Lanes::Splat(r.e1.z) - wz * Lanes::Splat(r.e1.y);
    Lanes qy = wz * Lanes::Splat(r.e1.x) - wx * Lanes::Splat(r.e1.z);
    Lanes qz = wx * Lanes::Splat(r.e1.y) - wy * Lanes::Splat(r.e1.x);
    Lanes nv = dx * qx + dy * qy + dz * qz;
    Lanes nt = Lanes::Splat(r.e2.x) * qx + Lanes::Splat(r.e2.y) * qy + Lanes::Splat(r.e2.z) * qz;
    Lanes quick = QuickTriangleMiss(det, nu, nv, nt, Lanes::Load(packet.best));
    if (Lanes::Bits(quick) == 0xffu) {
        huge.Store(t);
        return;
    }
    Lanes u = nu / det;
    Lanes v = nv / det;
    Lanes d = nt / det;
    Lanes miss = quick | Lanes::Equal(det, zero) | Lanes::Less(u, Lanes::Splat(-kTriangleBounds.tolerance)) |
                 Lanes::Less(v, Lanes::Splat(-kTriangleBounds.tolerance)) | Lanes::Greater(u + v, above) |
                 Lanes::NotGreater(d, nearest) | Lanes::GreaterEqual(d, huge);
    Lanes::Select(miss, huge, d).Store(t);
}

__attribute__((target("avx2"), flatten)) void TestOcclusionTriangleWide(const LightmapTraceRecord& r,
                                                                         const OcclusionPacket& packet, float* t)
{
    TestOcclusionTriangle<Geom::KdTreeLanes8>(r, packet, t);
}

} // namespace

bool LightmapBuilder::SplitTriangle(LightmapBuilder* self, float position, int32_t axis, const Geom::Box3& box,
                                    const int32_t* element, Geom::Box3* parts)
{
    const LightmapTriangle& t = self->triangles[*element];
    const Geom::Vec3* corners[3] = { &self->positions[t.position[0]], &self->positions[t.position[1]],
                                     &self->positions[t.position[2]] };
    return Geom::SplitTriangleBounds(corners, position, axis, box, parts);
}

void LightmapBuilder::BuildTree()
{
    instanceTree.Build(2);
    sceneTree.elements.count = 0;
    sceneTree.elementBoxes.count = 0;
    for (int32_t i = 0; i < triangles.count; i++) {
        const LightmapTriangle& t = triangles[i];
        Geom::Box3 box;
        for (int32_t k = 0; k < 3; k++)
            box.AddPoint(positions[t.position[k]]);
        box.Inflate(sceneTree.epsilon);
        sceneTree.elements.Add(i);
        sceneTree.elementBoxes.Add(box);
    }
    int32_t contexts = sceneTree.queryContexts.count;
    sceneTree.Build(2, false);
    sceneTree.queryContexts.Resize(contexts > 0 ? contexts : 1);
    sceneTree.ResetQueryContexts();
    // The new tree's element values are triangle numbers: records written
    // for the last tree go back to triangle order.
    if (traceRecords.count > 0)
        PlaceTraceRecords(Array<int32_t>());
    Log::Printf("tree stats: %d nodes, %d leafs, %d elems", sceneTree.nodes.count, sceneTree.leafs.count,
                sceneTree.elements.count);
}

float LightmapBuilder::IntersectTriangle(LightmapBuilder* self, int64_t userValue, const int32_t* element,
                                         const Geom::KdTreeRay<int32_t>& ray, float best)
{
    return self->IntersectRecord(*element, userValue, ray.origin, ray.direction, best);
}

float LightmapBuilder::IntersectModelTriangle(LightmapBuilder* self, int64_t userValue, const uint32_t* element,
                                              const Geom::KdTreeRay<uint32_t>& ray, float best)
{
    const LightmapStaticInstance* instance = traceState.instance;
    if (!instance || !instance->modelEntry || instance->modelEntry->firstTriangle < 0)
        return Geom::kHuge;
    return self->IntersectRecord(self->TracePlace(instance->modelEntry->firstTriangle + int32_t(*element)),
                                 userValue, ray.origin, ray.direction, best);
}

float LightmapBuilder::IntersectRecord(int32_t place, int64_t userValue, const Geom::Vec3& origin,
                                       const Geom::Vec3& direction, float best) const
{
    float u = 0, v = 0;
    return IntersectRecord(place, userValue, origin, direction, best, traceState.bias != 0, u, v);
}

float LightmapBuilder::IntersectRecord(int32_t place, int64_t userValue, const Geom::Vec3& origin,
                                       const Geom::Vec3& direction, float best, bool bias, float& u, float& v) const
{
    if (place < 0 || place >= traceRecords.count)
        return Geom::kHuge;
    const LightmapTraceRecord& r = traceRecords[place];
    if ((r.flags & (kLmTriInvisible | kLmTriNoShadow)) && !(userValue != 0 && (r.flags & kLmTriEmissive)))
        return Geom::kHuge;
    // The facing bias below may lower a hit by 1e-4 relative, so only hits
    // beyond that reach of the best are dropped early.
    float t = Geom::RayTriangle(origin, direction, r.a, r.e1, r.e2, kTriangleBounds, bias ? best * 1.0002f : best,
                                u, v);
    if (t >= Geom::kHuge)
        return Geom::kHuge;
    if ((r.flags & kLmTriAlphaTested) && r.material >= 0) {
        const LightmapTraceMask& mask = materials[r.material].traceMask;
        if (mask.width > 0 && mask.height > 0) {
            Geom::Vec2 st = r.uv[0] + (r.uv[1] - r.uv[0]) * u + (r.uv[2] - r.uv[0]) * v;
            if (!mask.IsSolid(WrapIndex(st.x, mask.width), WrapIndex(st.y, mask.height)))
                return Geom::kHuge;
        }
    }
    if (bias) {
        // Of two coincident surfaces facing each other, the one seen from
        // behind wins a closest-hit trace.
        Geom::Vec3 n = Cross(r.e1, r.e2);
        return Dot(direction, n) < 0 ? t * 1.0001f : t * 0.9999f;
    }
    return t;
}

// The occlusion ray of a segment (origin, vector to its end) as the trees'
// walks take it; hit (optional) receives the element that blocks it.
template<class T>
static Geom::KdTreeRay<T> OcclusionRay(int32_t thread, int64_t userValue, const Geom::Ray3& segment, const T** hit)
{
    Geom::KdTreeRay<T> ray;
    ray.origin = segment.c;
    ray.direction = segment.d;
    // The unit direction, and the segment's length as the distance to beat.
    ray.best = ray.direction.Normalize();
    ray.thread = thread;
    ray.hitOut = hit;
    ray.userValue = userValue;
    return ray;
}

// Any element of the tree hit along the segment.
template<class T>
static bool OccludedInTree(Geom::KdTree3<T>& tree, int32_t thread, int64_t userValue, const Geom::Ray3& segment)
{
    if (tree.nodes.count == 0)
        return false;
    tree.NextStamp(thread);
    Geom::KdTreeRay<T> ray = OcclusionRay<T>(thread, userValue, segment, nullptr);
    return tree.RayOccluded(ray, 0, ray.best);
}

// A world ray or segment in the instance's model space: the same parameter
// t reaches the same point.
static Geom::Ray3 ToModel(const LightmapStaticInstance& instance, const Geom::Ray3& ray)
{
    return { instance.worldToModel.TransformPoint(ray.c), instance.worldToModel.TransformDirection(ray.d) };
}

float LightmapBuilder::TraceClosest(int32_t thread, int64_t userValue, const Geom::Ray3& input, int32_t* hitTriangle,
                                    float maxDistance)
{
    Geom::Ray3 ray = input;
    if (maxDistance < 0) {
        maxDistance = ray.d.Length();
        ray.d.Normalize();
    }
    traceState.bias = 1;
    if (hitTriangle)
        *hitTriangle = -1;
    traceState.instance = nullptr;
    const int32_t* hit = nullptr;
    float t = sceneTree.RayCast(thread, userValue, ray, &hit, maxDistance);
    if (hit && hitTriangle && t < Geom::kHuge)
        *hitTriangle = TraceTriangle(*hit);
    if (staticInstances.count == 0)
        return t;
    float bound = t > 0 && t <= maxDistance ? t : maxDistance;
    LightmapStaticInstance* hitInstance = nullptr;
    instanceTree.RayQuery(
        ray,
        [&](int32_t item, float closest) {
            LightmapStaticInstance* instance = staticInstances[itemInstances[item]];
            traceState.instance = instance;
            const uint32_t* element = nullptr;
            float local = instance->model->raycastTree.RayCast(thread, userValue, ToModel(*instance, ray), &element,
                                                               closest);
            if (local < closest) {
                closest = local;
                t = local;
                hitInstance = instance;
                if (hitTriangle)
                    *hitTriangle = element ? instance->modelEntry->firstTriangle + int32_t(*element) : -1;
            }
            return closest;
        },
        bound);
    traceState.instance = hitInstance;
    return t;
}

void LightmapBuilder::TraceClosestPacket(int64_t userValue, const Geom::Vec3& origin, const Geom::Vec3* directions,
                                         int32_t count, float maxDistance, float* distances, int32_t* hitTriangles,
                                         float* weights, Geom::KdTreePacketDescent* descent)
{
    ASSERT(staticInstances.count == 0 && maxDistance >= 0 && count <= Geom::kKdTreePacketRays);
    traceState.bias = 1;
    traceState.instance = nullptr;
    // The test keeps the place of each ray's nearest hit so far (the
    // element's value), which spares reading it again from the elements.
    struct Test {
        const LightmapBuilder* self;
        float* weights;
        int32_t* places;
        uint32_t operator()(const int32_t* place, uint32_t live, const Geom::KdTreePacket& packet, float* out) const
        {
            uint32_t closer = self->IntersectRecordPacket(*place, live, packet, out, weights);
            for (uint32_t m = closer & live; m; m &= m - 1)
                places[__builtin_ctz(m)] = *place;
            return closer;
        }
    };
    int32_t places[Geom::kKdTreePacketRays];
    Test test = { this, weights, places };
    int32_t elements[Geom::kKdTreePacketRays];
    sceneTree.RayCastPacket(userValue, origin, directions, count, maxDistance, distances, elements, test, descent);
    // TraceTriangle of each hit element's place, inline.
    for (int32_t i = 0; i < count; i++) {
        if (elements[i] < 0) {
            hitTriangles[i] = -1;
            continue;
        }
        int32_t place = places[i];
        hitTriangles[i] = place >= 0 && place < traceTriangles.count ? traceTriangles[place] : place;
    }
}

// IntersectRecord with the facing bias for the rays of a packet, which
// share their origin, four rays to an SSE vector or eight to an AVX one.
// The parts of the test that depend on the origin alone are worked out once;
// every vector operation is the scalar one of RayTriangle, in its order, its
// quick rejection included, so each ray's answer and weights are the ones the
// scalar test gives. Where the quick rejection turns down every ray of a
// vector, the divisions are skipped.
uint32_t LightmapBuilder::IntersectRecordPacket(int32_t place, uint32_t live, const Geom::KdTreePacket& packet,
                                                float* out, float* weights) const
{
    bool skip = place < 0 || place >= traceRecords.count;
    const LightmapTraceRecord* r = skip ? nullptr : &traceRecords[place];
    if (r && (r->flags & (kLmTriInvisible | kLmTriNoShadow)) &&
        !(packet.userValue != 0 && (r->flags & kLmTriEmissive)))
        skip = true;
    if (skip) {
        for (int32_t i = 0; i < Geom::kKdTreePacketRays; i++)
            out[i] = Geom::kHuge;
        return 0;
    }
    if ((r->flags & kLmTriAlphaTested) && r->material >= 0) {
        uint32_t closer = 0;
        for (uint32_t m = live; m; m &= m - 1) {
            int32_t i = __builtin_ctz(m);
            Geom::Vec3 direction = { packet.direction[0][i], packet.direction[1][i], packet.direction[2][i] };
            float u = 0, v = 0;
            out[i] = IntersectRecord(place, packet.userValue, packet.origin, direction, packet.best[i], true, u, v);
            if (out[i] < packet.best[i]) {
                weights[2 * i] = u;
                weights[2 * i + 1] = v;
                closer |= 1u << i;
            }
        }
        return closer;
    }
    PacketTriangle tri;
    tri.e1 = r->e1;
    tri.e2 = r->e2;
    tri.w = packet.origin - r->a;
    tri.q = Cross(tri.w, r->e1);
    tri.nt = Dot(r->e2, tri.q);
    PacketWeights found;
    // The triangle test takes as many rays to a vector as the walk does,
    // and names the rays it brought closer: only theirs keep the weights.
    uint32_t closer = sceneTree.wideLanes ? TestPacketTriangleWide(tri, live, packet, out, found)
                                          : TestPacketTriangle<Geom::KdTreeLanes4>(tri, live, packet, out, found);
    for (uint32_t m = closer; m; m &= m - 1) {
        int32_t i = __builtin_ctz(m);
        weights[2 * i] = found.u[i];
        weights[2 * i + 1] = found.v[i];
    }
    return closer;
}

Geom::KdTreeRay<int32_t> LightmapBuilder::SceneOcclusionRay(int32_t thread, const Geom::Ray3& segment) const
{
    return OcclusionRay<int32_t>(thread, 0, segment, nullptr);
}

Geom::KdTreeRay<int32_t> LightmapBuilder::SceneOcclusionRay(int32_t thread, const Geom::Vec3& start,
                                                            const Geom::Vec3& unit, float length) const
{
    Geom::KdTreeRay<int32_t> ray;
    ray.origin = start;
    ray.direction = unit;
    ray.best = length;
    ray.thread = thread;
    ray.hitOut = nullptr;
    ray.userValue = 0;
    return ray;
}

bool LightmapBuilder::OcclusionRayHits(const Geom::KdTreeRay<int32_t>& ray, int32_t element)
{
    traceState.bias = 0;
    traceState.instance = nullptr;
    return sceneTree.intersectElement(ray.userValue, &sceneTree.elements[element], ray, ray.best) < ray.best;
}

uint32_t LightmapBuilder::SceneRaysBlockedBy(const Geom::KdTreeRay<int32_t>* rays, int32_t count, int32_t element)
{
    for (int32_t i = 0; i < count; i++)
        if (rays[i].userValue != 0) {
            traceState.bias = 0;
            traceState.instance = nullptr;
            return sceneTree.RaysOccludedBy(rays, count, element);
        }
    Geom::KdTreeOcclusionPacket packet;
    packet.Pack(rays, count);
    return SceneRaysBlockedBy(packet, count, element);
}

uint32_t LightmapBuilder::SceneRaysBlockedBy(const Geom::KdTreeOcclusionPacket& rays, int32_t count, int32_t element)
{
    traceState.bias = 0;
    traceState.instance = nullptr;
    if (sceneTree.nodes.count == 0 || element < 0 || element >= sceneTree.elements.count || count <= 0)
        return 0;
    float distances[Geom::kKdTreePacketRays];
    if (!OcclusionDistances(sceneTree.elements[element], rays, count, distances)) {
        // The element's own test, ray by ray.
        for (int32_t i = 0; i < count; i++) {
            Geom::KdTreeRay<int32_t> ray = rays.RayOf<int32_t>(i);
            distances[i] = sceneTree.intersectElement(0, &sceneTree.elements[element], ray, ray.best);
        }
    }
    return sceneTree.RaysOccludedBy(rays, count, element, distances);
}

uint64_t LightmapBuilder::SceneRaysBlockedBy(const Geom::KdTreeOcclusionPacket* rays, int32_t count, int32_t element)
{
    constexpr int32_t kLanes = Geom::kKdTreePacketRays;
    ASSERT(count <= Geom::KdTreeRayPoints::kMost);
    traceState.bias = 0;
    traceState.instance = nullptr;
    if (sceneTree.nodes.count == 0 || element < 0 || element >= sceneTree.elements.count || count <= 0)
        return 0;
    int32_t place = sceneTree.elements[element];
    float distances[Geom::KdTreeRayPoints::kMost];
    uint64_t hit = 0;
    for (int32_t first = 0; first < count; first += kLanes) {
        const Geom::KdTreeOcclusionPacket& packet = rays[first / kLanes];
        int32_t n = std::min(kLanes, count - first);
        float* d = distances + first;
        if (!OcclusionDistances(place, packet, n, d)) {
            // The element's own test, ray by ray.
            for (int32_t i = 0; i < n; i++) {
                Geom::KdTreeRay<int32_t> ray = packet.RayOf<int32_t>(i);
                d[i] = sceneTree.intersectElement(0, &sceneTree.elements[element], ray, ray.best);
            }
        }
        for (int32_t i = 0; i < n; i++)
            if (d[i] < packet.best[i])
                hit |= uint64_t(1) << (first + i);
    }
    if (!hit)
        return 0;
    uint64_t blocked = 0;
    if (place >= 0 && place < traceRecords.count)
        blocked = HitNeighboursReach(rays, distances, hit, element, traceRecords[place]);
    // The rays left are replayed a packet at a time, the others' lanes
    // given no hit.
    uint64_t left = hit & ~blocked;
    for (int32_t first = 0; first < count && left >> first; first += kLanes) {
        uint32_t lanes = uint32_t(left >> first) & 0xffu;
        if (!lanes)
            continue;
        int32_t n = std::min(kLanes, count - first);
        float only[kLanes];
        for (int32_t i = 0; i < n; i++)
            only[i] = (lanes >> i) & 1 ? distances[first + i] : Geom::kHuge;
        blocked |= uint64_t(sceneTree.RaysOccludedBy(rays[first / kLanes], n, element, only)) << first;
    }
    return blocked;
}

// The rays of `hit` (ray j in lane j % 8 of rays[j / 8], hit by the
// element's triangle at distances[j]) whose walks are shown to reach a leaf
// listing the element through a point of the ray just before the hit, or
// else just after it. The hit itself lies on the triangle, and so on any
// split through its plane (the walls of a level are split planes), where
// the rounding of the walk's crossing decides the side; the points a small
// step off the plane (four times the walks' margin) lie in the cells on
// either side of it, whichever lists the triangle.
uint64_t LightmapBuilder::HitNeighboursReach(const Geom::KdTreeOcclusionPacket* rays, const float* distances,
                                             uint64_t hit, int32_t element, const LightmapTraceRecord& record) const
{
    constexpr int32_t kLanes = Geom::kKdTreePacketRays;
    Geom::Vec3 n = Cross(record.e1, record.e2);
    double nx = n.x, ny = n.y, nz = n.z;
    double area = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(area > 0) || !std::isfinite(area))
        return 0;
    double farthest = 0;
    double lo[3] = { HUGE_VAL, HUGE_VAL, HUGE_VAL }, hi[3] = { -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    for (uint64_t m = hit; m; m &= m - 1) {
        int32_t j = __builtin_ctzll(m);
        const Geom::KdTreeOcclusionPacket& packet = rays[j / kLanes];
        farthest = std::max(farthest, double(distances[j]));
        for (int32_t axis = 0; axis < 3; axis++) {
            lo[axis] = std::min(lo[axis], double(packet.origin[axis][j % kLanes]));
            hi[axis] = std::max(hi[axis], double(packet.origin[axis][j % kLanes]));
        }
    }
    double spread = std::max({ hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2] });
    // The walks' margin at a split is 2^-21 of its distance from the
    // origins, which the farthest hit and the origins' spread bound.
    double step = (farthest + spread) * (1.0 / 524288.0) + 1e-9;
    // A point on each ray, dt before (side -1) or after (+1) its hit.
    auto pointsBeside = [&](uint64_t which, double side, Geom::KdTreeRayPoints& points) {
        for (uint64_t m = which; m; m &= m - 1) {
            int32_t j = __builtin_ctzll(m);
            const Geom::KdTreeOcclusionPacket& packet = rays[j / kLanes];
            int32_t i = j % kLanes;
            Geom::Vec3 o = { packet.origin[0][i], packet.origin[1][i], packet.origin[2][i] };
            Geom::Vec3 d = { packet.direction[0][i], packet.direction[1][i], packet.direction[2][i] };
            double across = std::fabs(double(d.x) * nx + double(d.y) * ny + double(d.z) * nz);
            // Rays that graze the triangle are left to their replays.
            if (!(across > 1e-3 * area))
                continue;
            double dt = step * area / across;
            points.Set(j, o, d, packet.best[i], double(distances[j]) + side * dt);
        }
    };
    Geom::KdTreeRayPoints before;
    pointsBeside(hit, -1, before);
    uint64_t left = 0;
    uint64_t shown = sceneTree.PointsReach(before, hit, element, left);
    if (hit & ~shown) {
        Geom::KdTreeRayPoints after;
        pointsBeside(hit & ~shown, 1, after);
        shown |= sceneTree.PointsReach(after, hit & ~shown, element, left);
    }
    return shown;
}

bool LightmapBuilder::OcclusionDistances(int32_t place, const Geom::KdTreeRay<int32_t>* rays, int32_t count,
                                         float* distances) const
{
    for (int32_t i = 0; i < count; i++)
        if (rays[i].userValue != 0)
            return false;
    Geom::KdTreeOcclusionPacket packet;
    packet.Pack(rays, count);
    return OcclusionDistances(place, packet, count, distances);
}

// IntersectRecord without the facing bias, with userValue 0, for each of
// the rays at once, as the scene tree's element test answers them; false
// where the lanes cannot stand in for it (an alpha-tested triangle), and
// the rays are tested one by one.
bool LightmapBuilder::OcclusionDistances(int32_t place, const Geom::KdTreeOcclusionPacket& packet, int32_t count,
                                         float* distances) const
{
    if (place < 0 || place >= traceRecords.count) {
        for (int32_t i = 0; i < count; i++)
            distances[i] = Geom::kHuge;
        return true;
    }
    const LightmapTraceRecord& r = traceRecords[place];
    if ((r.flags & kLmTriAlphaTested) && r.material >= 0)
        return false;
    if (r.flags & (kLmTriInvisible | kLmTriNoShadow)) {
        for (int32_t i = 0; i < count; i++)
            distances[i] = Geom::kHuge;
        return true;
    }
    float t[Geom::kKdTreePacketRays];
    if (sceneTree.wideLanes)
        TestOcclusionTriangleWide(r, packet, t);
    else
        TestOcclusionTriangle<Geom::KdTreeLanes4>(r, packet, t);
    for (int32_t i = 0; i < count; i++)
        distances[i] = t[i];
    return true;
}

bool LightmapBuilder::TraceOccluded(int32_t thread, int64_t userValue, const Geom::Ray3& segment)
{
    int32_t blocker = -1;
    return TraceOccluded(thread, userValue, segment, nullptr, 0, blocker);
}

bool LightmapBuilder::TraceOccluded(int32_t thread, int64_t userValue, const Geom::Ray3& segment,
                                    const int32_t* candidates, int32_t count, int32_t& blocker)
{
    return TraceOccluded(thread, segment, OcclusionRay<int32_t>(thread, userValue, segment, nullptr), candidates, count,
                         blocker);
}

bool LightmapBuilder::TraceOccluded(int32_t thread, const Geom::Ray3& segment, const Geom::KdTreeRay<int32_t>& given,
                                    const int32_t* candidates, int32_t count, int32_t& blocker)
{
    blocker = -1;
    traceState.bias = 0;
    traceState.instance = nullptr;
    if (!(segment.d.LengthSquared() > 1e-37f))
        return false;
    int64_t userValue = given.userValue;
    if (sceneTree.nodes.count > 0) {
        const int32_t* hit = nullptr;
        Geom::KdTreeRay<int32_t> ray = given;
        ray.hitOut = &hit;
        for (int32_t k = 0; k < count; k++)
            if (candidates[k] >= 0 && sceneTree.RayOccludedBy(ray, 0, ray.best, candidates[k])) {
                blocker = candidates[k];
                return true;
            }
        sceneTree.NextStamp(thread);
        if (sceneTree.RayOccluded(ray, 0, ray.best)) {
            blocker = hit ? int32_t(hit - sceneTree.elements.data) : -1;
            return true;
        }
    }
    return OccludedByInstances(thread, userValue, segment);
}

bool LightmapBuilder::OccludedByInstances(int32_t thread, int64_t userValue, const Geom::Ray3& segment)
{
    if (staticInstances.count == 0)
        return false;
    // The instances are tested in the order the walk meets them, and the
    // walk stops at the first that blocks.
    return instanceTree.VisitRay(segment, 1.0f, [&](int32_t item) {
        LightmapStaticInstance* instance = staticInstances[itemInstances[item]];
        traceState.instance = instance;
        // Traced with a unit direction, like the scene tree, so the
        // surface-start tolerance is a distance and not a fraction of the
        // segment that would let long shadow rays pass through a model near
        // their start.
        return OccludedInTree(instance->model->raycastTree, thread, userValue, ToModel(*instance, segment));
    });
}

Geom::Vec3 LightmapBuilder::HitPlaneNormal(int32_t triangle) const
{
    const Geom::Vec3& n = normals[triangles[triangle].planeNormal];
    return traceState.instance ? traceState.instance->normalMatrix.Transform(n) : n;
}

// The texel of a BGRA bitmap at a wrapped texture coordinate, as linear RGB.
static Geom::Vec3 BitmapTexel(const Image::Bitmap& bitmap, const Geom::Vec2& uv)
{
    float fu = uv.x - std::floor(uv.x);
    float fv = uv.y - std::floor(uv.y);
    int32_t x = std::clamp(int32_t(fu * float(bitmap.width)), 0, bitmap.width - 1);
    int32_t y = std::clamp(int32_t(fv * float(bitmap.height)), 0, bitmap.height - 1);
    uint32_t p = bitmap.Row(y)[x];
    return { float(p & 0xff) / 255.0f, float((p >> 8) & 0xff) / 255.0f, float((p >> 16) & 0xff) / 255.0f };
}

// A group's radiance plane, or null when it has none of the group's size.
static const Geom::Vec3* RadiancePlane(const LightmapGroup& group)
{
    const Array<Geom::Vec3>& plane = group.planes[3];
    if (group.width > 0 && group.height > 0 && plane.count == group.width * group.height)
        return plane.data;
    return nullptr;
}

// The bilinear sample at a group texel coordinate of a plane of the group's
// size: the texel below and right of it, clamped to the plane, and its
// neighbours one column and one row further. at(x, y0, y1, lower) reads
// texel (x, y1) when lower is set, else (x, y0).
template<class At>
static Geom::Vec3 BilinearSample(int32_t width, int32_t height, const Geom::Vec2& texel, At at)
{
    int32_t x0 = std::clamp(int32_t(texel.x), 0, width - 1);
    int32_t y0 = std::clamp(int32_t(texel.y), 0, height - 1);
    int32_t x1 = std::min(x0 + 1, width - 1);
    int32_t y1 = std::min(y0 + 1, height - 1);
    float fx = texel.x - std::floor(texel.x);
    float fy = texel.y - std::floor(texel.y);
    Geom::Vec3 top = at(x0, y0, y1, false) * (1 - fx) + at(x1, y0, y1, false) * fx;
    Geom::Vec3 bottom = at(x0, y0, y1, true) * (1 - fx) + at(x1, y0, y1, true) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The bilinear sample of a radiance plane (null: none, black).
static Geom::Vec3 BilinearRadiance(const Geom::Vec3* plane, int32_t width, int32_t height, const Geom::Vec2& texel)
{
    if (!plane)
        return { 0, 0, 0 };
    return BilinearSample(width, height, texel, [&](int32_t x, int32_t y0, int32_t y1, bool lower) {
        return plane[(lower ? y1 : y0) * width + x];
    });
}

// The same of a plane copied in pairs of rows (null: none, black): the same
// texels, read from one place.
static Geom::Vec3 BilinearRadiance(const LightmapBuilder::RadiancePair* pairs, int32_t width, int32_t height,
                                   const Geom::Vec2& texel)
{
    if (!pairs)
        return { 0, 0, 0 };
    return BilinearSample(width, height, texel, [&](int32_t x, int32_t y0, int32_t, bool lower) {
        const LightmapBuilder::RadiancePair& pair = pairs[y0 * width + x];
        return lower ? pair.bottom : pair.top;
    });
}

// The light a surface of the albedo reflects; a monochromatic reflection
// gives the mean of the components in each.
static Geom::Vec3 ReflectedLight(const Geom::Vec3& radiance, const Geom::Vec3& albedo, bool monochromatic)
{
    Geom::Vec3 colour = { radiance.x * albedo.x, radiance.y * albedo.y, radiance.z * albedo.z };
    if (monochromatic) {
        float mean = (colour.x + colour.y + colour.z) / 3.0f;
        colour = { mean, mean, mean };
    }
    return colour;
}

void LightmapBuilder::MakeGatherHits()
{
    // Every group's radiance plane gets its place in one table, each texel
    // with the one below it.
    std::vector<size_t> radianceAt(size_t(groups.count), 0);
    size_t radianceCount = 0;
    for (int32_t g = 0; g < groups.count; g++)
        if (RadiancePlane(*groups[g])) {
            radianceAt[size_t(g)] = radianceCount;
            radianceCount += size_t(groups[g]->planes[3].count);
        }
    gatherRadiance.resize(radianceCount);
    for (int32_t g = 0; g < groups.count; g++) {
        const LightmapGroup& group = *groups[g];
        const Geom::Vec3* plane = RadiancePlane(group);
        if (!plane)
            continue;
        RadiancePair* pairs = gatherRadiance.data() + radianceAt[size_t(g)];
        for (int32_t y = 0; y < group.height; y++) {
            const Geom::Vec3* row = plane + size_t(y) * size_t(group.width);
            const Geom::Vec3* below = plane + size_t(std::min(y + 1, group.height - 1)) * size_t(group.width);
            for (int32_t x = 0; x < group.width; x++)
                pairs[size_t(y) * size_t(group.width) + size_t(x)] = { row[x], below[x] };
        }
    }
    gatherHits.resize(size_t(triangles.count));
    for (int32_t i = 0; i < triangles.count; i++) {
        const LightmapTriangle& t = triangles[i];
        GatherHit& h = gatherHits[size_t(i)];
        h = GatherHit{};
        h.flags = t.Flags();
        h.planeNormal = normals[t.planeNormal];
        const LightmapMaterial* material = t.material >= 0 ? &materials[t.material] : nullptr;
        h.albedo = material ? material->reflect : Geom::Vec3{ 1, 1, 1 };
        if (material && material->reflect == Geom::Vec3{ 0, 0, 0 } && !material->reflectionBitmaps[0]) {
            h.kind = kGatherHitBlack;
            continue;
        }
        if (t.group < 0 || t.group >= groups.count) {
            h.kind = kGatherHitNoGroup;
            continue;
        }
        h.kind = material && material->reflectionBitmaps[0] ? kGatherHitBitmap : kGatherHitAlbedo;
        const LightmapGroup& group = *groups[t.group];
        h.radiance = RadiancePlane(group) ? gatherRadiance.data() + radianceAt[size_t(t.group)] : nullptr;
        h.width = group.width;
        h.height = group.height;
        for (int32_t c = 0; c < 3; c++) {
            h.normals[c] = normals[t.normal[c]];
            h.lightmapUv[c] = t.lightmapUv[c];
        }
    }
}

void LightmapBuilder::SampleGatherHit(Geom::Vec3& colour, int32_t triangle, const Geom::Vec3& origin,
                                      const Geom::Vec3& d, Geom::Vec3& normal, const float* weights)
{
    const GatherHit& h = gatherHits[size_t(triangle)];
    if (h.kind == kGatherHitBitmap) {
        SampleHitRadiance(colour, triangle, Geom::Ray3{ origin, d }, normal, weights);
        return;
    }
    colour = { 0, 0, 0 };
    if (h.kind != kGatherHitAlbedo)
        return;
    float u = weights[0], v = weights[1];
    if (u < 0.0f || v < 0.0f || u + v > 1.0f)
        return;
    float w = 1 - u - v;
    normal = h.normals[0] * w + h.normals[1] * u + h.normals[2] * v;
    if ((h.flags & kLmTriTwoSided) && Dot(normal, d) > 0)
        normal = normal * -1.0f;
    Geom::Vec2 texel = h.lightmapUv[0] * w + h.lightmapUv[1] * u + h.lightmapUv[2] * v;
    Geom::Vec3 radiance = BilinearRadiance(h.radiance, h.width, h.height, texel);
    bool firstBounceEmitter = currentBounce == 0 && (h.flags & kLmTriEmissive);
    colour = ReflectedLight(radiance, firstBounceEmitter ? Geom::Vec3{ 1, 1, 1 } : h.albedo,
                            (h.flags & kLmTriMonochromaticReflection) && !firstBounceEmitter);
}

void LightmapBuilder::PrefetchHitTriangle(int32_t triangle) const
{
    if (triangle < 0 || size_t(triangle) >= gatherHits.size())
        return;
    // The first cache line decides whether the hit reads the rest.
    __builtin_prefetch(&gatherHits[size_t(triangle)]);
}

void LightmapBuilder::PrefetchHitRadiance(int32_t triangle, const float* weights, const Geom::Vec3& d) const
{
    if (triangle < 0 || size_t(triangle) >= gatherHits.size())
        return;
    const GatherHit& h = gatherHits[size_t(triangle)];
    // Only a lit triangle without a reflection bitmap, met from its front
    // (or two-sided), reads the rest of its record and the copy.
    if (!h.radiance || h.kind != kGatherHitAlbedo || !(h.flags & kLmTriLit))
        return;
    if (!(h.flags & kLmTriTwoSided) && Dot(h.planeNormal, d) > 0)
        return;
    __builtin_prefetch(reinterpret_cast<const char*>(&h) + 64);
    float u = weights[0], v = weights[1], w = 1 - u - v;
    Geom::Vec2 texel = h.lightmapUv[0] * w + h.lightmapUv[1] * u + h.lightmapUv[2] * v;
    if (!(texel.x >= 0 && texel.y >= 0 && texel.x < float(h.width) && texel.y < float(h.height)))
        return;
    int32_t x = int32_t(texel.x), y = int32_t(texel.y);
    // Two pairs side by side, which may straddle a cache line. (The
    // prefetches stay in this function: a helper holding nothing else
    // would count as one without effects, and its calls would be dropped.)
    const char* at = reinterpret_cast<const char*>(&h.radiance[y * h.width + x]);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 2 * sizeof(RadiancePair) - 1);
}

Geom::Vec3 LightmapBuilder::SampleHitRadiance(Geom::Vec3& colour, int32_t triangle, const Geom::Ray3& worldRay,
                                              Geom::Vec3& normal)
{
    return SampleHitRadiance(colour, triangle, worldRay, normal, nullptr);
}

Geom::Vec3 LightmapBuilder::SampleHitRadiance(Geom::Vec3& colour, int32_t triangle, const Geom::Ray3& worldRay,
                                              Geom::Vec3& normal, const float* weights)
{
    colour = { 0, 0, 0 };
    // A hit on an instance lies on the model's triangles, in model space; its
    // charts are the instance's copies.
    const LightmapStaticInstance* instance = traceState.instance;
    Geom::Ray3 ray = instance ? ToModel(*instance, worldRay) : worldRay;
    int32_t groupOffset = instance ? instance->firstGroup : 0;
    const LightmapTriangle& t = triangles[triangle];
    const LightmapMaterial* material = t.material >= 0 ? &materials[t.material] : nullptr;
    if (material && material->reflect == Geom::Vec3{ 0, 0, 0 } && !material->reflectionBitmaps[0])
        return colour;
    float u = 0, v = 0;
    bool inside;
    if (weights && !instance) {
        // The trace's triangle test worked these out with the same numbers
        // in the same order; only its tolerance differs from the exact
        // bounds here.
        u = weights[0];
        v = weights[1];
        inside = !(u < 0.0f || v < 0.0f || u + v > 1.0f);
    } else {
        inside = ray.IntersectTriangle(positions[t.position[0]], positions[t.position[1]], positions[t.position[2]],
                                       u, v, 0) < Geom::kHuge;
    }
    if (!inside || t.group < 0 || t.group + groupOffset >= groups.count)
        return colour;
    float w = 1 - u - v;
    uint32_t flags = t.Flags();
    normal = normals[t.normal[0]] * w + normals[t.normal[1]] * u + normals[t.normal[2]] * v;
    if ((flags & kLmTriTwoSided) && Dot(normal, ray.d) > 0)
        normal = normal * -1.0f;

    const LightmapGroup& group = *groups[t.group + groupOffset];
    Geom::Vec2 texel = t.lightmapUv[0] * w + t.lightmapUv[1] * u + t.lightmapUv[2] * v;
    Geom::Vec3 radiance = BilinearRadiance(RadiancePlane(group), group.width, group.height, texel);

    Geom::Vec3 albedo = { 1, 1, 1 };
    bool firstBounceEmitter = currentBounce == 0 && (flags & kLmTriEmissive);
    if (material && !firstBounceEmitter) {
        if (material->reflectionBitmaps[0]) {
            Geom::Vec2 st = uvs[t.uv[0]] * w + uvs[t.uv[1]] * u + uvs[t.uv[2]] * v;
            albedo = BitmapTexel(*material->reflectionBitmaps[0], st);
            float blend = (float(t.cornerBlend[0]) * w + float(t.cornerBlend[1]) * u + float(t.cornerBlend[2]) * v) /
                          255.0f;
            if (blend > 0 && material->reflectionBitmaps[1])
                albedo = albedo + (BitmapTexel(*material->reflectionBitmaps[1], st) - albedo) * blend;
            float m = std::max(albedo.x, std::max(albedo.y, albedo.z));
            if (m > 0)
                for (int32_t c = 0; c < 3; c++)
                    albedo[c] = m * std::pow(albedo[c] / m, 1.0f / settings.colourExponent);
        } else {
            albedo = material->reflect;
        }
    }
    colour = ReflectedLight(radiance, albedo, (flags & kLmTriMonochromaticReflection) && !firstBounceEmitter);
    if (instance)
        normal = instance->normalMatrix.Transform(normal);
    return colour;
}
