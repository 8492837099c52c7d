// The lightmap baker's scene traces beside Embree, one thread each, on the
// spatial benchmark's two scenes: tree build, closest hits of cosine-weighted
// rays leaving surface points (as ambient occlusion and bounces cast them)
// and occlusion of segments from surface points to lights (as shadow rays
// are cast). Both trace the same triangles and the same rays; ratios above 1
// mean the baker is slower. Then the time to lay out the second UV set of a
// 200k-triangle mesh with every worker of the job system.
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "bench/LoadAverage.h"
#include "bench/SpatialScenes.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace SpatialScenes;
using Geom::Ray3;

namespace {

struct Rays {
    std::vector<Ray3> closest;   // unit directions
    std::vector<Ray3> segments;  // origin and vector to the light
};

struct Figures {
    double build = 0;
    double closest = 0;   // rays per second
    double occluded = 0;
    int64_t hits = 0;
    int64_t blocked = 0;
};

// Surface points on random triangles, leaving along cosine-weighted
// directions about the face normal, 0.01 above the surface.
Rays MakeRays(const LightmapBuilder& builder, int32_t count, float size)
{
    Rays rays;
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> pick(0, builder.triangles.count - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Vec3> lights;
    for (int32_t i = 0; i < 16; i++)
        lights.push_back({ unit(rng) * size, unit(rng) * size, unit(rng) * size * 0.3f });
    for (int32_t r = 0; r < count; r++) {
        const LightmapTriangle& t = builder.triangles[pick(rng)];
        float a = unit(rng), b = unit(rng);
        if (a + b > 1) {
            a = 1 - a;
            b = 1 - b;
        }
        const Vec3& p0 = builder.positions[t.position[0]];
        Vec3 p = p0 + (builder.positions[t.position[1]] - p0) * a + (builder.positions[t.position[2]] - p0) * b;
        Vec3 n = builder.normals[t.planeNormal];
        if (r & 1)
            n = -n;
        Vec3 tangent = std::fabs(n.x) < 0.9f ? Cross(n, Vec3{ 1, 0, 0 }).Normalized()
                                             : Cross(n, Vec3{ 0, 1, 0 }).Normalized();
        Vec3 bitangent = Cross(n, tangent);
        float r1 = unit(rng), r2 = unit(rng);
        float radius = std::sqrt(r1), angle = 6.2831853f * r2;
        Vec3 d = tangent * (radius * std::cos(angle)) + bitangent * (radius * std::sin(angle)) +
                 n * std::sqrt(std::max(0.0f, 1 - r1));
        Vec3 origin = p + n * 0.01f;
        rays.closest.push_back({ origin, d.Normalized() });
        rays.segments.push_back({ origin, lights[r % lights.size()] - origin });
    }
    return rays;
}

Figures RunBaker(LightmapBuilder& builder, const Rays& rays)
{
    Figures f;
    auto start = std::chrono::steady_clock::now();
    builder.BuildTree();
    f.build = Seconds(start);
    builder.WriteTraceRecords();
    start = std::chrono::steady_clock::now();
    for (const Ray3& ray : rays.closest) {
        int32_t hit = -1;
        f.hits += builder.TraceClosest(0, 0, ray, &hit, 1e30f) < 1e37f;
    }
    f.closest = double(rays.closest.size()) / Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const Ray3& segment : rays.segments)
        f.blocked += builder.TraceOccluded(0, 0, segment);
    f.occluded = double(rays.segments.size()) / Seconds(start);
    return f;
}

#ifdef HAVE_EMBREE
bool RunEmbree(const LightmapBuilder& builder, const Rays& rays, Figures& f)
{
    std::vector<Vec3> corners;
    for (const LightmapTriangle& t : builder.triangles)
        for (int32_t k = 0; k < 3; k++)
            corners.push_back(builder.positions[t.position[k]]);
    RTCDevice device = rtcNewDevice("threads=1");
    if (!device)
        return false;
    auto start = std::chrono::steady_clock::now();
    RTCScene rtc = NewEmbreeScene(device, corners);
    f.build = Seconds(start);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    start = std::chrono::steady_clock::now();
    for (const Ray3& ray : rays.closest)
        f.hits += EmbreeHits(rtc, context, ray, 1e30f);
    f.closest = double(rays.closest.size()) / Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const Ray3& segment : rays.segments)
        f.blocked += EmbreeOccluded(rtc, context, segment);
    f.occluded = double(rays.segments.size()) / Seconds(start);
    rtcReleaseScene(rtc);
    rtcReleaseDevice(device);
    return true;
}
#endif

void Report(const char* name, const Figures& f, const Figures* anchor, size_t rays)
{
    std::printf("  %-8s build %7.3f s   closest %10.0f rays/s   occluded %10.0f rays/s   hits %lld/%zu blocked %lld",
                name, f.build, f.closest, f.occluded, (long long)f.hits, rays, (long long)f.blocked);
    if (anchor)
        std::printf("   ratio to Embree: build %.2f, closest %.2f, occluded %.2f", f.build / anchor->build,
                    anchor->closest / f.closest, anchor->occluded / f.occluded);
    std::printf("\n");
}

void RunScene(const Scene& scene)
{
    LightmapBuilder builder{ LightmapSettings() };
    LightmapTriangleInput input;
    input.material = String::StringFromCStr("bench");
    input.object = 0;
    for (int32_t i = 0; i < scene.Count(); i++) {
        for (int32_t k = 0; k < 3; k++) {
            input.positions[k] = scene.corners[3 * i + k];
            input.normals[k] = { 0, 0, 1 };
            input.uvs[k] = { 0, 0 };
        }
        input.poly = i;
        builder.AddTriangle(input);
    }
    std::printf("== %s: %d triangles\n", scene.name, builder.triangles.count);
    Rays rays = MakeRays(builder, 1000000, scene.size);
    Figures baker = RunBaker(builder, rays);
    const Figures* anchor = nullptr;
#ifdef HAVE_EMBREE
    Figures embree;
    if (RunEmbree(builder, rays, embree))
        anchor = &embree;
#endif
    Report("baker", baker, anchor, rays.closest.size());
    if (anchor)
        Report("Embree", *anchor, anchor, rays.closest.size());
    else
        std::printf("  Embree not available: no anchor\n");
}

// A rolling height field of about 200k triangles, one polygon per triangle.
void RunLayout()
{
    LightmapBuilder builder(MakeModelUvLightmapSettings(1.0f));
    const int32_t n = 317;
    auto height = [](int32_t i, int32_t j) {
        return 3.0f * std::sin(float(i) * 0.11f) * std::cos(float(j) * 0.07f) + 0.5f * std::sin(float(i * j) * 0.01f);
    };
    LightmapTriangleInput input;
    input.material = String::StringFromCStr("bench");
    input.object = 0;
    int32_t poly = 0;
    for (int32_t j = 0; j < n; j++)
        for (int32_t i = 0; i < n; i++) {
            Vec3 p[4] = { { float(i), float(j), height(i, j) }, { float(i), float(j + 1), height(i, j + 1) },
                          { float(i + 1), float(j + 1), height(i + 1, j + 1) }, { float(i + 1), float(j), height(i + 1, j) } };
            const int32_t corners[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
            for (const auto& c : corners) {
                for (int32_t k = 0; k < 3; k++) {
                    input.positions[k] = p[c[k]];
                    input.normals[k] = { 0, 0, 1 };
                    input.uvs[k] = { p[c[k]].x * 0.1f, p[c[k]].y * 0.1f };
                }
                input.poly = poly++;
                builder.AddTriangle(input);
            }
        }
    auto start = std::chrono::steady_clock::now();
    builder.Build(true, true);
    std::printf("== UV2 layout of %d triangles: %.3f s with %d workers, %d charts, %d pages\n", builder.triangles.count,
                Seconds(start), GetJobSystem()->GetNumWorkers(), builder.groups.count,
                builder.atlasSets[0].pages.count);
}

} // namespace

int main()
{
    Core::Init(nullptr);
    PrintLoadAverage();
    RunScene(SmallTriangles(1000000));
    RunScene(Rooms(60, 4));
    RunLayout();
    PrintLoadAverage();
    Core::Shutdown();
    return 0;
}
