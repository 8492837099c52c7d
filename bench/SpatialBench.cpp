// The kd-tree as the lightmap baker uses it, against brute force and Embree:
// build time and closest-hit and occlusion rays per second on two scenes,
// a million small triangles (each about 1% of the scene's size) scattered
// through a cube, and a grid of axis-aligned rooms with boxes inside. The
// tree cuts triangles with SplitTriangleBounds and tests them with
// Moller-Trumbore rejecting hits behind the origin, as the baker does.
// Everything runs on one thread (Embree's device is made with threads=1) and
// is timed in CPU time, so that on a shared machine both sides are charged
// only for the time they ran.
// Brute force traces a small subset of the rays, and the kd-tree must give
// the same distance and the same occlusion answer for each of them. Ratios are to Embree
// (above 1 is slower than Embree); hit counts are printed to show agreement.
// Argument "build": the builds alone, each the best of three in process CPU
// seconds, no rays.
#include "Geom/KdTree.h"
#include "Geom/RayTriangle.h"
#include "bench/LoadAverage.h"
#include "bench/SpatialScenes.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace Geom;
using Tree = KdTree3<int32_t>;
using namespace SpatialScenes;

namespace {

bool buildOnly = false;

struct RayBatch {
    std::vector<Ray3> rays;  // closest hit: unit directions, unlimited
    std::vector<Ray3> segments;  // occlusion: origin and vector to the end
};

RayBatch MakeRays(const Scene& scene, int32_t count, float segmentLength)
{
    RayBatch batch;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(0.0f, scene.size);
    std::normal_distribution<float> gauss;
    float height = scene.name[0] == 'a' ? 4.0f * 4 : scene.size;
    std::uniform_real_distribution<float> z(0.0f, height);
    for (int32_t i = 0; i < count; i++) {
        Vec3 origin = { pos(rng), pos(rng), z(rng) };
        Vec3 direction = Vec3{ gauss(rng), gauss(rng), gauss(rng) }.Normalized();
        batch.rays.push_back({ origin, direction });
        batch.segments.push_back({ origin, direction * segmentLength });
    }
    return batch;
}

constexpr RayTriangleBounds kBakerBounds = { 1e-4f, 0.00043402778f };

// The baker's triangle test written out plainly, as the brute force's
// reference: edge tolerance 1e-4, hits closer than 1/2304 rejected, so a hit
// behind the origin is a miss.
float IntersectTriangle(const Vec3* v, const Vec3& origin, const Vec3& direction)
{
    Vec3 e1 = v[1] - v[0];
    Vec3 e2 = v[2] - v[0];
    Vec3 h = Cross(direction, e2);
    float det = Dot(e1, h);
    if (det == 0)
        return kHuge;
    Vec3 w = origin - v[0];
    float u = Dot(w, h) / det;
    Vec3 q = Cross(w, e1);
    float bv = Dot(direction, q) / det;
    float t = Dot(e2, q) / det;
    if (u < -1e-4f || bv < -1e-4f || u + bv > 1.0001f)
        return kHuge;
    if (t <= 0.00043402778f || t >= kHuge)
        return kHuge;
    return t;
}

// Each triangle as its first corner and two edges, one cache line each, as
// the baker keeps them.
struct alignas(64) EdgeTriangle {
    Vec3 a;
    Vec3 e1;
    Vec3 e2;
};

std::vector<EdgeTriangle> EdgeTriangles(const Scene& scene)
{
    std::vector<EdgeTriangle> triangles(scene.Count());
    for (int32_t i = 0; i < scene.Count(); i++) {
        const Vec3* v = &scene.corners[3 * i];
        triangles[i] = { v[0], v[1] - v[0], v[2] - v[0] };
    }
    return triangles;
}

void BindTest(Tree& tree, const std::vector<EdgeTriangle>& triangles);

void FillTree(Tree& tree, const Scene& scene, const std::vector<EdgeTriangle>& triangles)
{
    for (int32_t i = 0; i < scene.Count(); i++) {
        Box3 box;
        for (int k = 0; k < 3; k++)
            box.AddPoint(scene.corners[3 * i + k]);
        box.Inflate(1e-4f);
        tree.elements.Add(i);
        tree.elementBoxes.Add(box);
    }
    const Scene* s = &scene;
    tree.splitElement = Tree::SplitElement::FromLambda(
        [s](float position, int32_t axis, const Box3& box, const int32_t* element, Box3* parts) {
            const Vec3* v[3] = { &s->corners[3 * *element], &s->corners[3 * *element + 1], &s->corners[3 * *element + 2] };
            return SplitTriangleBounds(v, position, axis, box, parts);
        });
    BindTest(tree, triangles);
}

// The tree's elements test the triangles' records at their values.
void BindTest(Tree& tree, const std::vector<EdgeTriangle>& triangles)
{
    const EdgeTriangle* edges = triangles.data();
    tree.elementRecords = reinterpret_cast<const char*>(edges);
    tree.elementRecordBytes = int32_t(sizeof(EdgeTriangle));
    tree.intersectElement = Tree::IntersectElement::FromLambda(
        [edges](int64_t, const int32_t* element, const Tree::Ray& ray, float best) {
            const EdgeTriangle& t = edges[*element];
            float u, v;
            return RayTriangle(ray.origin, ray.direction, t.a, t.e1, t.e2, kBakerBounds, best, u, v);
        });
}

struct Figures {
    double build = 0;       // seconds
    double closest = 0;     // rays per second
    double occluded = 0;    // segments per second
    int64_t hits = 0;
    int64_t blocked = 0;
    int32_t rays = 0;
};

// Brute force's answers for the first rays, which the kd-tree must give too.
struct Reference {
    std::vector<float> nearest;   // closest-hit distance per ray
    std::vector<bool> blocked;    // occlusion per segment
};

Figures RunBruteForce(const Scene& scene, const RayBatch& batch, int32_t count, Reference& reference)
{
    Figures f;
    f.rays = count;
    double start = CpuNow();
    for (int32_t r = 0; r < count; r++) {
        float best = kHuge;
        for (int32_t i = 0; i < scene.Count(); i++) {
            float t = IntersectTriangle(&scene.corners[3 * i], batch.rays[r].c, batch.rays[r].d);
            best = t < best ? t : best;
        }
        f.hits += best < kHuge;
        reference.nearest.push_back(best);
    }
    f.closest = count / CpuSeconds(start);
    start = CpuNow();
    for (int32_t r = 0; r < count; r++) {
        const Ray3& segment = batch.segments[r];
        float length = segment.d.Length();
        Vec3 unit = segment.d / length;
        bool blocked = false;
        for (int32_t i = 0; i < scene.Count() && !blocked; i++)
            blocked = IntersectTriangle(&scene.corners[3 * i], segment.c, unit) < length;
        f.blocked += blocked;
        reference.blocked.push_back(blocked);
    }
    f.occluded = count / CpuSeconds(start);
    return f;
}

bool Occluded(Tree& tree, const Ray3& segment)
{
    float length = segment.d.Length();
    tree.NextStamp(0);
    Tree::Ray record = { segment.c, segment.d / length, length, 0, nullptr, 0 };
    return tree.RayOccluded(record, 0, length);
}

Figures RunKdTree(const Scene& scene, const RayBatch& batch, const Reference& reference)
{
    Figures f;
    Tree tree(1e-4f);
    std::vector<EdgeTriangle> triangles = EdgeTriangles(scene);
    f.build = 1e30;
    std::vector<EdgeTriangle> ordered(triangles.size());
    for (int run = 0; run < (buildOnly ? 3 : 1); run++) {
        tree.elements.Clear();
        tree.elementBoxes.Clear();
        FillTree(tree, scene, triangles);
        double start = CpuNow();
        tree.Build(2, false);
        // The records in the order the walks meet them, as the baker keeps
        // them: each element's value becomes its record's place. The queries
        // profit from this layout, so it is part of the timed build, as
        // Embree's layout is part of its commit.
        Array<int32_t> order;
        tree.ElementWalkOrder(order);
        for (int32_t place = 0; place < order.count; place++) {
            ordered[size_t(place)] = triangles[size_t(tree.elements[order[place]])];
            tree.elements[order[place]] = place;
        }
        f.build = std::min(f.build, CpuSeconds(start));
    }
    tree.ResetQueryContexts();
    BindTest(tree, ordered);
    std::printf("  kd-tree: %d nodes, %d leafs, %d elems, depth %d\n", tree.nodes.count, tree.leafs.count,
                tree.leafElements.count, tree.maxDepth);
    if (buildOnly)
        return f;
    f.rays = int32_t(batch.rays.size());
    double start = CpuNow();
    for (const Ray3& ray : batch.rays)
        f.hits += tree.RayCast(0, 0, ray, nullptr, kHuge) < kHuge;
    f.closest = f.rays / CpuSeconds(start);
    start = CpuNow();
    for (const Ray3& segment : batch.segments)
        f.blocked += Occluded(tree, segment);
    f.occluded = f.rays / CpuSeconds(start);

    // The same distances and answers as brute force, not only the counts.
    int32_t differ = 0;
    for (size_t r = 0; r < reference.nearest.size(); r++) {
        differ += tree.RayCast(0, 0, batch.rays[r], nullptr, kHuge) != reference.nearest[r];
        differ += Occluded(tree, batch.segments[r]) != reference.blocked[r];
    }
    std::printf("  kd-tree against brute force on the first %zu rays and segments: %d differ\n",
                reference.nearest.size(), differ);
    return f;
}

#ifdef HAVE_EMBREE
bool RunEmbree(const Scene& scene, const RayBatch& batch, Figures& f)
{
    RTCDevice device = rtcNewDevice("threads=1");
    if (!device)
        return false;
    f.build = 1e30;
    RTCScene rtc = nullptr;
    for (int run = 0; run < (buildOnly ? 3 : 1); run++) {
        if (rtc)
            rtcReleaseScene(rtc);
        double start = CpuNow();
        rtc = NewEmbreeScene(device, scene.corners);
        f.build = std::min(f.build, CpuSeconds(start));
    }
    if (buildOnly) {
        rtcReleaseScene(rtc);
        rtcReleaseDevice(device);
        return true;
    }
    f.rays = int32_t(batch.rays.size());

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    double start = CpuNow();
    for (const Ray3& ray : batch.rays)
        f.hits += EmbreeHits(rtc, context, ray, INFINITY);
    f.closest = f.rays / CpuSeconds(start);
    start = CpuNow();
    for (const Ray3& segment : batch.segments)
        f.blocked += EmbreeOccluded(rtc, context, segment);
    f.occluded = f.rays / CpuSeconds(start);
    rtcReleaseScene(rtc);
    rtcReleaseDevice(device);
    return true;
}
#endif

void Report(const char* name, const Figures& f, const Figures* anchor)
{
    if (buildOnly) {
        std::printf("  %-12s build %8.3f CPU s (best of 3)", name, f.build);
        if (anchor && anchor->build > 0)
            std::printf("   ratio to Embree: build %.2f", f.build / anchor->build);
        std::printf("\n");
        return;
    }
    std::printf("  %-12s build %8.3f s   closest %10.0f rays/s   occluded %10.0f rays/s   hits %lld/%d blocked %lld",
                name, f.build, f.closest, f.occluded, (long long)f.hits, f.rays, (long long)f.blocked);
    if (anchor && anchor->closest > 0)
        std::printf("   ratio to Embree: build %.2f, closest %.2f, occluded %.2f",
                    anchor->build > 0 ? f.build / anchor->build : 0.0, anchor->closest / f.closest,
                    anchor->occluded / f.occluded);
    std::printf("\n");
}

void RunScene(const Scene& scene, float segmentLength)
{
    std::printf("== %s: %d triangles\n", scene.name, scene.Count());
    RayBatch batch = MakeRays(scene, buildOnly ? 0 : 1000000, segmentLength);
    Reference reference;
    Figures brute;
    if (!buildOnly)
        brute = RunBruteForce(scene, batch, scene.Count() > 200000 ? 100 : 1000, reference);
    Figures kd = RunKdTree(scene, batch, reference);
    Figures* anchor = nullptr;
#ifdef HAVE_EMBREE
    Figures embree;
    if (RunEmbree(scene, batch, embree))
        anchor = &embree;
#endif
    Report("kd-tree", kd, anchor);
    if (!buildOnly)
        Report("brute force", brute, anchor);
    if (anchor)
        Report("Embree", *anchor, anchor);
    else
        std::printf("  Embree not available: no anchor\n");
}

} // namespace

int main(int argc, char** argv)
{
    buildOnly = argc > 1 && std::strcmp(argv[1], "build") == 0;
    PrintLoadAverage();
    RunScene(SmallTriangles(1000000), 100.0f);
    RunScene(Rooms(60, 4), 15.0f);
    PrintLoadAverage();
    return 0;
}
