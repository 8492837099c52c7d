// The lightmap baker's scene traces beside Embree, one thread each, on the
// spatial benchmark's two scenes: tree build, closest hits of cosine-weighted
// rays leaving surface points (as ambient occlusion and bounces cast them)
// and occlusion of segments from surface points to lights (as shadow rays
// are cast). Both trace the same triangles and the same rays; ratios above 1
// mean the baker is slower. Then the same traces over 50 instances of one
// static model beside Embree's instanced scenes, and the time to lay out the
// second UV set of a 200k-triangle mesh with every worker of the job system.
// The traces and the builds run on one thread and are timed in CPU time, so
// that on a shared machine each side is charged only for the time it ran.
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "bench/LoadAverage.h"
#include "bench/SpatialScenes.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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

// A triangle picked for a ray start: its corners and face normal.
struct PickedTriangle {
    Vec3 corners[3];
    Vec3 normal;
};

// Surface points on random triangles (pick(rng) chooses one), leaving along
// cosine-weighted directions about the face normal, 0.01 above the surface;
// segments from the same points to 16 lights.
template<class Pick>
Rays MakeRaysOn(int32_t count, float size, uint32_t seed, Pick pick)
{
    Rays rays;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Vec3> lights;
    for (int32_t i = 0; i < 16; i++)
        lights.push_back({ unit(rng) * size, unit(rng) * size, unit(rng) * size * 0.3f });
    for (int32_t r = 0; r < count; r++) {
        PickedTriangle t = pick(rng);
        float a = unit(rng), b = unit(rng);
        if (a + b > 1) {
            a = 1 - a;
            b = 1 - b;
        }
        const Vec3& p0 = t.corners[0];
        Vec3 p = p0 + (t.corners[1] - p0) * a + (t.corners[2] - p0) * b;
        Vec3 n = t.normal;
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

Rays MakeRays(const LightmapBuilder& builder, int32_t count, float size)
{
    std::uniform_int_distribution<int32_t> pickTriangle(0, builder.triangles.count - 1);
    return MakeRaysOn(count, size, 4, [&](std::mt19937& rng) {
        const LightmapTriangle& t = builder.triangles[pickTriangle(rng)];
        PickedTriangle picked;
        for (int32_t k = 0; k < 3; k++)
            picked.corners[k] = builder.positions[t.position[k]];
        picked.normal = builder.normals[t.planeNormal];
        return picked;
    });
}

// Closest hits and occlusion of every ray through the builder's traces.
void TimeTraces(LightmapBuilder& builder, const Rays& rays, Figures& f)
{
    double start = CpuNow();
    for (const Ray3& ray : rays.closest) {
        int32_t hit = -1;
        f.hits += builder.TraceClosest(0, 0, ray, &hit, 1e30f) < 1e37f;
    }
    f.closest = double(rays.closest.size()) / CpuSeconds(start);
    start = CpuNow();
    for (const Ray3& segment : rays.segments)
        f.blocked += builder.TraceOccluded(0, 0, segment);
    f.occluded = double(rays.segments.size()) / CpuSeconds(start);
}

Figures RunBaker(LightmapBuilder& builder, const Rays& rays)
{
    Figures f;
    // The trace records' placement in the walks' order is part of the build:
    // the traces profit from it, as Embree's do from the layout of its commit.
    double start = CpuNow();
    builder.BuildTree();
    builder.WriteTraceRecords();
    f.build = CpuSeconds(start);
    TimeTraces(builder, rays, f);
    return f;
}

#ifdef HAVE_EMBREE
// The same rays through a committed Embree scene.
void TimeEmbree(RTCScene rtc, const Rays& rays, Figures& f)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    double start = CpuNow();
    for (const Ray3& ray : rays.closest)
        f.hits += EmbreeHits(rtc, context, ray, 1e30f);
    f.closest = double(rays.closest.size()) / CpuSeconds(start);
    start = CpuNow();
    for (const Ray3& segment : rays.segments)
        f.blocked += EmbreeOccluded(rtc, context, segment);
    f.occluded = double(rays.segments.size()) / CpuSeconds(start);
}
#endif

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
    double start = CpuNow();
    RTCScene rtc = NewEmbreeScene(device, corners);
    f.build = CpuSeconds(start);
    TimeEmbree(rtc, rays, f);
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

// The baker's line, then Embree's when it ran (the baker's ratios are to it).
void ReportBesideEmbree(const Figures& baker, const Figures* embree, size_t rays)
{
    Report("baker", baker, embree, rays);
    if (embree)
        Report("Embree", *embree, embree, rays);
    else
        std::printf("  Embree not available: no anchor\n");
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
    ReportBesideEmbree(baker, anchor, rays.closest.size());
}

// Rays as MakeRays casts them, leaving points on the instances' triangles in
// world space.
Rays MakeInstanceRays(const Engine::ModelFile& model, const LightmapBuilder& builder, int32_t count, float size)
{
    std::uniform_int_distribution<int32_t> pickTriangle(0, model.triangles.count - 1);
    std::uniform_int_distribution<int32_t> pickInstance(0, builder.staticInstances.count - 1);
    return MakeRaysOn(count, size, 9, [&](std::mt19937& rng) {
        const LightmapStaticInstance& instance = *builder.staticInstances[pickInstance(rng)];
        const Engine::ModelTriangle& t = model.triangles[pickTriangle(rng)];
        PickedTriangle picked;
        for (int32_t k = 0; k < 3; k++)
            picked.corners[k] = instance.modelToWorld.TransformPoint(model.vertices[t.v[k]].position);
        const Vec3* c = picked.corners;
        picked.normal = Cross(c[2] - c[0], c[1] - c[0]).Normalized();
        return picked;
    });
}

// The instanced scenes' builds are short: each side's figure is the best of
// this many.
constexpr int32_t kInstanceBuilds = 5;

#ifdef HAVE_EMBREE
// The model once as a scene, placed 50 times by instance geometries.
bool RunEmbreeInstances(const Engine::ModelFile& model, const LightmapBuilder& builder, const Rays& rays, Figures& f)
{
    std::vector<Vec3> corners;
    for (const Engine::ModelTriangle& t : model.triangles)
        for (int32_t k = 0; k < 3; k++)
            corners.push_back(model.vertices[t.v[k]].position);
    RTCDevice device = rtcNewDevice("threads=1");
    if (!device)
        return false;
    // The best of kInstanceBuilds builds, as for the baker.
    f.build = 1e30;
    RTCScene shape = nullptr;
    RTCScene rtc = nullptr;
    for (int32_t build = 0; build < kInstanceBuilds; build++) {
        if (rtc) {
            rtcReleaseScene(rtc);
            rtcReleaseScene(shape);
        }
        double start = CpuNow();
        shape = NewEmbreeScene(device, corners);
        rtc = rtcNewScene(device);
        for (const LightmapStaticInstance* instance : builder.staticInstances) {
            RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(geometry, shape);
            // Row vectors times the matrix: its rows are the column-major columns.
            float columns[12];
            for (int32_t row = 0; row < 4; row++) {
                Vec3 v = instance->modelToWorld[row].XYZ();
                columns[row * 3] = v.x;
                columns[row * 3 + 1] = v.y;
                columns[row * 3 + 2] = v.z;
            }
            rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, columns);
            rtcCommitGeometry(geometry);
            rtcAttachGeometry(rtc, geometry);
            rtcReleaseGeometry(geometry);
        }
        rtcCommitScene(rtc);
        f.build = std::min(f.build, CpuSeconds(start));
    }
    TimeEmbree(rtc, rays, f);
    rtcReleaseScene(rtc);
    rtcReleaseScene(shape);
    rtcReleaseDevice(device);
    return true;
}
#endif

// 50 instances of one model (the rooms scene of 6 x 6 rooms on two floors),
// turned, scaled and spread over a square. The baker's build is the model's
// two trace trees (built when the model is first added), the instance tree
// and the injection; Embree's is the model's scene and the instances.
void RunInstances()
{
    Scene shape = Rooms(6, 2);
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    Engine::ModelMaterialSlot slot;
    slot.name = String::StringFromCStr("bench");
    model->materials.Add(slot);
    for (int32_t i = 0; i < shape.Count(); i++) {
        for (int32_t k = 0; k < 3; k++) {
            Engine::ModelVertex v = {};
            v.position = shape.corners[3 * i + k];
            model->vertices.Add(v);
        }
        model->triangles.Add({ { 3 * i, 3 * i + 1, 3 * i + 2 }, 0 });
    }
    model->submeshes.Add({ 0, 0, model->triangles.count, -1 });
    model->transform = Geom::Mat4::Identity;

    // Both sides' builds take milliseconds: each is the best of
    // kInstanceBuilds in CPU time, and the last builder traces.
    const float spread = shape.size * 8;
    std::unique_ptr<LightmapBuilder> last;
    Figures baker;
    baker.build = 1e30;
    for (int32_t build = 0; build < kInstanceBuilds; build++) {
        last.reset();
        double start = CpuNow();
        auto builder = std::make_unique<LightmapBuilder>(LightmapSettings());
        std::mt19937 rng(12);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int32_t i = 0; i < 50; i++) {
            Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(unit(rng) * 360, unit(rng) * 20 - 10, 0);
            Vec3 position = { unit(rng) * spread, unit(rng) * spread, unit(rng) * shape.size * 0.2f };
            builder->AddStaticModel(model.Get(), position, rotation, 0.5f + unit(rng), uint64_t(i));
        }
        builder->BuildTree();
        builder->InjectStaticModelGroups();
        builder->WriteTraceRecords();
        builder->InjectStaticModels();
        baker.build = std::min(baker.build, CpuSeconds(start));
        last = std::move(builder);
    }
    LightmapBuilder& builder = *last;
    std::printf("== %d instances of a %d-triangle model\n", builder.staticInstances.count, model->triangles.count);
    Rays rays = MakeInstanceRays(*model, builder, 1000000, spread);
    TimeTraces(builder, rays, baker);
    const Figures* anchor = nullptr;
#ifdef HAVE_EMBREE
    Figures embree;
    if (RunEmbreeInstances(*model, builder, rays, embree))
        anchor = &embree;
#endif
    ReportBesideEmbree(baker, anchor, rays.closest.size());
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

// With the argument "instances" only the instanced scene runs.
int main(int argc, char** argv)
{
    Core::Init(nullptr);
    PrintLoadAverage();
    bool all = !(argc > 1 && std::strcmp(argv[1], "instances") == 0);
    if (all) {
        RunScene(SmallTriangles(1000000));
        RunScene(Rooms(60, 4));
    }
    RunInstances();
    if (all)
        RunLayout();
    PrintLoadAverage();
    Core::Shutdown();
    return 0;
}
