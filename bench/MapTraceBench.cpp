// Closest-hit rays through a generated map, MapTrace::Raycast with
// TRACE_WORLD | TRACE_BRUSHES beside Embree's rtcIntersect1 on the same
// triangles: about a million world triangles (each about 1% of the map's
// size) and brush actors turned by yaw, pitch and roll (given to Embree in
// world space). Once on one thread, then on all job workers (the same
// parallel loop drives both). Rates are rays per second; the ratio is our
// time over Embree's (above 1 is slower); hit counts show agreement.
// Arguments: [workers] [rays].
#include "Core/Core.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/collision/MapTrace.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

using namespace Engine;
using Geom::Box3;
using Geom::Vec3;

namespace {

// Together with the 64 x 2000 brush triangles, Embree receives 1,128,000 triangles.
constexpr int32_t kWorldTriangles = 1000000;
constexpr int32_t kBrushes = 64;
constexpr int32_t kBrushTriangles = 2000;
constexpr float kMapSize = 1000.0f;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Random small triangles in a cube of the given half size.
void RandomTriangles(std::mt19937& rng, int32_t count, float half, float size, std::vector<Vec3>& out)
{
    // Only the first corner is confined to the cube. The others lie up to size away on each axis,
    // so with half 500 and size 10 a coordinate can reach 510.
    std::uniform_real_distribution<float> pos(-half, half);
    std::uniform_real_distribution<float> edge(-size, size);
    for (int32_t i = 0; i < count; i++) {
        Vec3 a = { pos(rng), pos(rng), pos(rng) };
        out.push_back(a);
        // Braces evaluate their elements from left to right, so the order of the random draws, and
        // with it the map, is fixed for a given seed.
        out.push_back(a + Vec3{ edge(rng), edge(rng), edge(rng) });
        out.push_back(a + Vec3{ edge(rng), edge(rng), edge(rng) });
    }
}

// A map brush over the corners (three per triangle), one poly per triangle.
void AddMapBrush(MapFile& map, const std::vector<Vec3>& corners)
{
    MapKdTree* tree = new MapKdTree(1e-4f);
    // Takes three corners at a time, so the number of corners must be a multiple of three.
    for (size_t i = 0; i < corners.size(); i += 3) {
        uint32_t packed[3];
        Box3 box;
        for (int k = 0; k < 3; k++) {
            // Corners are not shared between triangles: each gets its own vertex and its own
            // packed vertex.
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(corners[i + size_t(k)]));
            packed[k] = uint32_t(map.packedVertices.Add(pv));
            box.AddPoint(corners[i + size_t(k)]);
        }
        Vec3 n = Geom::Cross(corners[i + 1] - corners[i], corners[i + 2] - corners[i]);
        n.Normalize();
        MapPoly poly = {};
        // The triangle is added only after its poly, because it stores the poly's index. The
        // current count is therefore the index that the triangle is about to get.
        poly.firstTriangle = uint32_t(map.triangles.count);
        poly.triangleCount = 1;
        uint32_t polyIndex = uint32_t(map.polys.Add(poly));
        uint32_t triangle = uint32_t(
            map.triangles.Add({ packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(n)) }));
        // A triangle lying flat in an axis plane would otherwise have a box of zero thickness.
        box.Inflate(1e-4f);
        // elements and elementBoxes run in parallel: entry i of one belongs to entry i of the
        // other.
        tree->elements.Add(triangle);
        tree->elementBoxes.Add(box);
    }
    tree->Build(4, false);
    // The new map brush takes ownership of the tree. Brushes are numbered in the order of these
    // calls, which Generate relies on when it links actors to them.
    map.AddMapBrush().renderTree = OwnPtr<MapKdTree>(tree);
}

// The trace is attached to the map by address, so a World must not be moved or copied once
// generated. Members are destroyed in reverse order, so the map outlives the trace.
struct World {
    MapFile map;
    MapTrace trace;
    std::vector<ObjectPtr<Brush>> brushes;
    std::vector<Vec3> worldCorners;  // everything in world space, for Embree
};

// Builds both forms of the scene in step: brushes and actors for MapTrace, and the same triangles
// in world space for Embree. The million world triangles go in first, as map brush 0, before
// worldCorners also receives the actors' corners.
void Generate(World& world)
{
    std::mt19937 rng(1);
    RandomTriangles(rng, kWorldTriangles, kMapSize / 2, kMapSize * 0.01f, world.worldCorners);
    AddMapBrush(world.map, world.worldCorners);
    std::uniform_real_distribution<float> angle(-180, 180);
    std::uniform_real_distribution<float> pos(-kMapSize / 2, kMapSize / 2);
    Array<Actor*> actors;
    Array<Box3> boxes;
    for (int32_t b = 0; b < kBrushes; b++) {
        std::vector<Vec3> local;
        RandomTriangles(rng, kBrushTriangles, 20, 2, local);
        AddMapBrush(world.map, local);
        ObjectPtr<Brush> brush(
            static_cast<Brush*>(ClassRegistry::CreateObject(Name::FromCStr(Brush::kClassName))));
        // The brush just added is the last one, so the actors get indices 1 to 64, after the
        // world's 0.
        brush->mapBrush = world.map.mapBrushes.count - 1;
        brush->origin = { pos(rng), pos(rng), pos(rng) };
        brush->angles = { angle(rng), angle(rng), angle(rng) };
        // Has to turn the corners just as the trace turns a brush with these angles; any
        // difference would show up as differing hit counts.
        Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(brush->angles.x, brush->angles.y, brush->angles.z);
        Box3 box;
        // v is a copy, so local keeps its brush-space corners. Rotation comes before translation,
        // because the brush turns about its own origin. The box is grown from the turned corners
        // themselves, which is tighter than turning the local box.
        for (Vec3 v : local) {
            v.MultiplyMat3(rotation);
            v = v + brush->origin;
            box.AddPoint(v);
            world.worldCorners.push_back(v);
        }
        // actors and boxes are matched by position, so both are added to once per brush. The
        // actors are raw pointers; world.brushes holds the references that keep them alive.
        actors.Add(brush.Get());
        boxes.Add(box);
        world.brushes.push_back(brush);
    }
    // Attached only once all 65 map brushes exist, and before the actor tree is built.
    world.trace.AttachMap(&world.map);
    world.trace.BuildActorTree(actors, boxes);
}

std::vector<TraceRay> MakeRays(int32_t count)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> pos(-kMapSize / 2, kMapSize / 2);
    std::normal_distribution<float> dir(0, 1);
    std::vector<TraceRay> rays;
    for (int32_t i = 0; i < count; i++) {
        // Three normal draws, normalized, give directions spread evenly over the sphere; uniform
        // draws would favour the corners of a cube.
        Vec3 d = { dir(rng), dir(rng), dir(rng) };
        d.Normalize();
        rays.push_back({ { pos(rng), pos(rng), pos(rng) }, d });
    }
    return rays;
}

struct Rate {
    double raysPerSecond = 0;
    int64_t hits = 0;
};

// Runs trace(begin, end) over the rays on one thread or on all workers and
// returns the rate; trace returns its hit count.
template<class Trace>
Rate Measure(int32_t rays, bool parallel, Trace&& trace)
{
    // Several workers add to the count, so it is atomic. Each range adds its total once instead of
    // once per ray, which keeps workers from contending for it.
    std::atomic<int64_t> hits{ 0 };
    auto start = std::chrono::steady_clock::now();
    if (parallel) {
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t) {
                                  hits += trace(begin, end);
                              }),
                              rays, 1024);
    } else {
        hits += trace(0, rays);
    }
    Rate rate;
    // The clock is read straight after the loop, so the rate depends on RunRange returning only
    // when every range is done.
    rate.raysPerSecond = rays / Seconds(start);
    rate.hits = hits;
    return rate;
}

void Report(const char* name, const Rate& ours, const Rate* embree, int32_t rays)
{
    std::printf("  %-22s MapTrace %11.0f rays/s  hits %lld/%d", name, ours.raysPerSecond, (long long)ours.hits,
                rays);
    // Both sides trace the same number of rays, so the time ratio is the inverse ratio of rates:
    // Embree at 3 million rays/s against our 2 million prints 1.50.
    if (embree)
        std::printf("   Embree %11.0f rays/s  hits %lld   time ratio %.2f", embree->raysPerSecond,
                    (long long)embree->hits, embree->raysPerSecond / ours.raysPerSecond);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, which the lower bound turns into 1 worker, or
    // 1000 rays for the second argument.
    int32_t workers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    int32_t rayCount = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 1000000;
    // Ray directions have unit length, so this is a distance. 2000 exceeds the cube's diagonal of
    // about 1732 with enough to spare for triangles that stick out, so no hit is lost to the range
    // limit.
    const float maxFraction = 2 * kMapSize;
    Core::Init(nullptr);
    GetJobSystem()->Start(workers);
    GeomInit();
    ImageInit();
    RegisterNativeClasses();
    {
        // Lives in an inner block so that the brush actors are released before their classes are
        // unregistered.
        World world;
        auto start = std::chrono::steady_clock::now();
        Generate(world);
        double build = Seconds(start);
        std::vector<TraceRay> rays = MakeRays(rayCount);
        // Runs on several workers at once in the parallel pass, so each range keeps its own hit
        // count and each ray its own result.
        auto ours = [&](int32_t begin, int32_t end) {
            int64_t hits = 0;
            for (int32_t i = begin; i < end; i++) {
                Actor::TraceResult hit;
                world.trace.Raycast(hit, rays[size_t(i)], maxFraction, TRACE_WORLD | TRACE_BRUSHES, nullptr);
                hits += hit.hit;
            }
            return hits;
        };
        Rate single = Measure(rayCount, false, ours);
        Rate all = Measure(rayCount, true, ours);
        // Stay null in a build without Embree, which makes Report leave out its half of the line.
        Rate* embreeSingle = nullptr;
        Rate* embreeAll = nullptr;
#ifdef HAVE_EMBREE
        // Declared outside any inner block because the pointers set below are still read by
        // Report.
        Rate embree1;
        Rate embreeN;
        // Limits Embree's own threads, which build the scene. Rays run on whichever thread calls
        // rtcIntersect1, so the parallel pass uses the job workers for both sides.
        RTCDevice device = rtcNewDevice("threads=1");
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        size_t corners = world.worldCorners.size();
        float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), corners));
        unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), corners / 3));
        for (size_t i = 0; i < corners; i++) {
            vertices[3 * i] = world.worldCorners[i].x;
            vertices[3 * i + 1] = world.worldCorners[i].y;
            vertices[3 * i + 2] = world.worldCorners[i].z;
            // No corners are shared, so the indices simply count up: triangle t uses 3t, 3t + 1
            // and 3t + 2.
            indices[i] = unsigned(i);
        }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // The scene holds its own reference after the attach, so the geometry survives this
        // release until the scene goes.
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
        auto theirs = [&](int32_t begin, int32_t end) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            int64_t hits = 0;
            for (int32_t i = begin; i < end; i++) {
                const TraceRay& ray = rays[size_t(i)];
                // Filled in afresh for each ray, because rtcIntersect1 writes the hit and a
                // shortened tfar back into it. A miss leaves geomID invalid, which is what the
                // count tests.
                RTCRayHit hit = {};
                hit.ray.org_x = ray.origin.x, hit.ray.org_y = ray.origin.y, hit.ray.org_z = ray.origin.z;
                hit.ray.dir_x = ray.direction.x, hit.ray.dir_y = ray.direction.y, hit.ray.dir_z = ray.direction.z;
                hit.ray.tnear = 0.0f;
                hit.ray.tfar = maxFraction;
                hit.ray.mask = ~0u;
                hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &context, &hit);
                hits += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            }
            return hits;
        };
        embree1 = Measure(rayCount, false, theirs);
        embreeN = Measure(rayCount, true, theirs);
        embreeSingle = &embree1;
        embreeAll = &embreeN;
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
#endif
        // The zeros are what gets printed if the system supplies no load averages.
        double loads[3] = { 0, 0, 0 };
        getloadavg(loads, 3);
        std::printf("map: %d world triangles, %d brush actors of %d triangles (turned), %d rays, build %.1f s\n",
                    kWorldTriangles, kBrushes, kBrushTriangles, rayCount, build);
        Report("one thread", single, embreeSingle, rayCount);
        char label[32];
        std::snprintf(label, sizeof label, "%d job workers", workers);
        Report(label, all, embreeAll, rayCount);
        if (!embreeSingle)
            std::printf("  Embree not available: no anchor\n");
        std::printf("load average %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    }
    UnregisterNativeClasses();
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return 0;
}
