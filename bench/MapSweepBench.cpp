// Box sweeps through a generated map beside Bullet on the same triangles.
// The map: a bumpy floor of 4-unit cells over 800 x 800 units and 2,000
// axis-aligned crates standing on it, about 104,000 triangles. Bullet gets
// them as one btBvhTriangleMeshShape in a btCollisionWorld and sweeps a
// btBoxShape of margin 0 with convexSweepTest; we sweep the same boxes with
// MapTrace::SweepBox and TRACE_WORLD | TRACE_NO_UNSTICK, so both sides do a
// pure first-contact sweep. Random half extents 0.2-1.5, random starts up
// to 30 units above the floor, random directions up to 40 units long; one
// thread. Each side runs three times, interleaved, and the best run counts,
// for the builds as for the sweeps.
// The ratio is Bullet's time over ours (above 1: we are faster).
// Agreement: our contact (fraction plus the 0.0125 x |direction| back-off)
// beside Bullet's hit fraction.
// Then ours alone: the same sweeps with the unstick step, slide moves, and
// lightmap raycasts from the same starts (the map lit by one page).
// Arguments: [sweeps], or "build": the builds alone, each the best of seven.
#include "Core/Reflect/ClassInfo.h"
#include "bench/BenchTiming.h"
#include "bench/EngineBenchModules.h"
#include "bench/LoadAverage.h"
#include "bench/TriangleScene.h"
#include "engine/map/MapFile.h"
#include "engine/collision/MapTrace.h"
#include "tests/engine/map/LightmapPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Vec3;

namespace {

constexpr int32_t kCells = 200;
constexpr float kCellSize = 4.0f;
constexpr int32_t kCrates = 2000;

TriangleScene Generate()
{
    TriangleScene scene;
    std::mt19937 rng(89);
    std::uniform_real_distribution<float> bump(-0.5f, 0.5f);
    std::vector<float> heights(size_t((kCells + 1) * (kCells + 1)));
    for (float& h : heights)
        h = bump(rng);
    const float half = kCells * kCellSize / 2;
    auto at = [&](int32_t x, int32_t y) {
        return Vec3{ x * kCellSize - half, y * kCellSize - half, heights[size_t(y * (kCells + 1) + x)] };
    };
    for (int32_t y = 0; y < kCells; y++)
        for (int32_t x = 0; x < kCells; x++)
            scene.Quad(at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1));
    std::uniform_real_distribution<float> place(-half + 10, half - 10), size(0.5f, 4.0f), tall(1.0f, 12.0f);
    for (int32_t i = 0; i < kCrates; i++) {
        Vec3 lo = { place(rng), place(rng), -1.0f };
        scene.Box(lo, lo + Vec3{ size(rng), size(rng), tall(rng) });
    }
    return scene;
}

// One 1 x 1 lightmap page that every poly of the map samples, with a
// normal, a tangent and a lightmap position on every corner, so that each
// ray that hits the map reads a lit surface.
void LightMap(MapFile& map)
{
    AddOneTexelLightmapPage(map, { 0.75f, 0.5f, 0.25f }, { 0.25f, 0.125f, 0.5f }, 200, 90);
    uint32_t tangent = uint32_t(map.tangents.Add(Geom::Vec4{ 1, 0, 0, 1 }));
    uint32_t centre = uint32_t(map.uvs.Add(Geom::Vec2{ 0.5f, 0.5f }));
    for (MapPoly& poly : map.polys)
        poly.lightmapPage = 0;
    for (const MapTriangle& triangle : map.triangles)
        for (uint32_t corner : { triangle.a, triangle.b, triangle.c }) {
            MapPackedVertex& v = map.packedVertices[int32_t(corner)];
            v.normal = triangle.normal;
            v.tangent = tangent;
            v.lightmapUv = centre;
        }
}

struct Sweep {
    Vec3 half;
    Vec3 origin;
    Vec3 direction;
};

std::vector<Sweep> MakeSweeps(int32_t count)
{
    std::mt19937 rng(2);
    const float half = kCells * kCellSize / 2 - 20;
    std::uniform_real_distribution<float> pos(-half, half), height(0.0f, 30.0f), size(0.2f, 1.5f);
    std::normal_distribution<float> dir(0, 1);
    std::uniform_real_distribution<float> length(0.5f, 40.0f);
    std::vector<Sweep> sweeps;
    for (int32_t i = 0; i < count; i++) {
        Sweep s;
        s.half = { size(rng), size(rng), size(rng) };
        s.origin = { pos(rng), pos(rng), height(rng) };
        Vec3 d = { dir(rng), dir(rng), dir(rng) };
        d.Normalize();
        s.direction = d * length(rng);
        sweeps.push_back(s);
    }
    return sweeps;
}

// Bullet's side: the triangles in a BVH mesh, one object in a collision world.
struct BulletWorld {
    btTriangleMesh mesh;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    btCollisionObject object;
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{ &configuration };
    btDbvtBroadphase broadphase;
    std::unique_ptr<btCollisionWorld> world;

    explicit BulletWorld(const TriangleScene& scene, bool sizeOnce = true)
    {
        scene.AddToMesh(mesh, sizeOnce);
        shape = std::make_unique<btBvhTriangleMeshShape>(&mesh, true);
        object.setCollisionShape(shape.get());
        world = std::make_unique<btCollisionWorld>(&dispatcher, &broadphase, &configuration);
        world->addCollisionObject(&object);
        world->updateAabbs();
    }
    ~BulletWorld() { world->removeCollisionObject(&object); }

    // The hit fraction, or 1 without a hit.
    float SweepBox(const Sweep& s)
    {
        btBoxShape box(btVector3(s.half.x, s.half.y, s.half.z));
        box.setMargin(0);
        btVector3 from(s.origin.x, s.origin.y, s.origin.z);
        Vec3 end = s.origin + s.direction;
        btVector3 to(end.x, end.y, end.z);
        btTransform start, finish;
        start.setIdentity();
        start.setOrigin(from);
        finish.setIdentity();
        finish.setOrigin(to);
        btCollisionWorld::ClosestConvexResultCallback result(from, to);
        world->convexSweepTest(&box, start, finish, result, 0.0f);
        return result.hasHit() ? result.m_closestHitFraction : 1.0f;
    }
};

Box3 HalfBox(const Vec3& half)
{
    Box3 box;
    box.minv = Vec3{ 0, 0, 0 } - half;
    box.maxv = half;
    return box;
}

// The seconds of one pass of body over every sweep.
template<class Body>
double Pass(size_t count, Body&& body)
{
    return TimeCalls(WallSeconds, int64_t(count), [&](int64_t i) { body(size_t(i)); });
}

// The best of three passes, in sweeps per second.
template<class Body>
double BestRate(size_t count, Body&& body)
{
    double best = 1e30;
    for (int run = 0; run < 3; run++)
        best = std::min(best, Pass(count, body));
    return double(count) / best;
}

} // namespace

int main(int argc, char** argv)
{
    bool buildOnly = argc > 1 && std::strcmp(argv[1], "build") == 0;
    int32_t count = argc > 1 && !buildOnly ? std::max(1000, std::atoi(argv[1])) : 200000;
    EngineBenchModules modules(1);
    {
        // Bullet's build takes the generated triangles and makes its mesh
        // and tree; ours is timed the same way: the map's triangle records
        // and the collision tree, attached to the trace. The render tree
        // that the lightmap raycasts below use is timed apart.
        // Each build runs three times, interleaved, and the best run counts,
        // so that neither side pays alone for the first touch of the heap.
        // Our map's arrays are sized once from the triangle count, and so
        // are Bullet's mesh arrays; Bullet's build with its mesh grown
        // triangle by triangle is timed too, right after ours, as earlier
        // runs of this bench timed Bullet.
        TriangleScene scene = Generate();
        double ourBuild = 1e30, bulletBuild = 1e30, ourCpu = 1e30, bulletCpu = 1e30, grownCpu = 1e30;
        const int builds = buildOnly ? 7 : 3;
        for (int run = 0; run < builds; run++) {
            double start = WallSeconds();
            double cpuStart = CpuSeconds();
            {
                MapFile collisionOnly;
                scene.AddToMap(collisionOnly, false);
                MapTrace collisionTrace;
                collisionTrace.AttachMap(&collisionOnly);
            }
            ourBuild = std::min(ourBuild, WallSeconds() - start);
            ourCpu = std::min(ourCpu, CpuSeconds() - cpuStart);
            cpuStart = CpuSeconds();
            {
                BulletWorld timed(scene, false);
            }
            grownCpu = std::min(grownCpu, CpuSeconds() - cpuStart);
            start = WallSeconds();
            cpuStart = CpuSeconds();
            {
                BulletWorld timed(scene);
            }
            bulletBuild = std::min(bulletBuild, WallSeconds() - start);
            bulletCpu = std::min(bulletCpu, CpuSeconds() - cpuStart);
        }
        if (buildOnly) {
            std::printf("map: %zu triangles; build in process CPU seconds (best of %d): ours %.3f s, Bullet %.3f s, "
                        "ratio (ours / Bullet) %.2f; Bullet with its mesh grown %.3f s, ratio %.2f\n",
                        scene.Triangles(), builds, ourCpu, bulletCpu, ourCpu / bulletCpu, grownCpu, ourCpu / grownCpu);
            PrintLoadAverage();
            return 0;
        }
        double start = WallSeconds();
        MapFile map;
        scene.AddToMap(map, true);
        LightMap(map);
        MapTrace trace;
        trace.AttachMap(&map);
        double fullBuild = WallSeconds() - start;
        BulletWorld bullet(scene);
        std::vector<Sweep> sweeps = MakeSweeps(count);

        std::vector<float> ours(sweeps.size()), theirs(sweeps.size());
        const int32_t pure = TRACE_WORLD | TRACE_NO_UNSTICK;
        auto oursBody = [&](size_t i) {
            const Sweep& s = sweeps[i];
            Actor::TraceResult hit;
            trace.SweepBox(hit, HalfBox(s.half), { s.origin, s.direction }, 1.0f, pure, nullptr);
            ours[i] = hit.hit ? std::min(1.0f, hit.fraction + 0.0125f * s.direction.Length()) : 1.0f;
        };
        auto theirsBody = [&](size_t i) { theirs[i] = bullet.SweepBox(sweeps[i]); };
        double ourBest = 1e30, theirBest = 1e30;
        for (int run = 0; run < 3; run++) {
            ourBest = std::min(ourBest, Pass(sweeps.size(), oursBody));
            theirBest = std::min(theirBest, Pass(sweeps.size(), theirsBody));
        }
        double ourRate = double(sweeps.size()) / ourBest, theirRate = double(sweeps.size()) / theirBest;
        double unstickRate = BestRate(sweeps.size(), [&](size_t i) {
            const Sweep& s = sweeps[i];
            Actor::TraceResult hit;
            trace.SweepBox(hit, HalfBox(s.half), { s.origin, s.direction }, 1.0f, TRACE_WORLD, nullptr);
        });
        double slideRate = BestRate(sweeps.size(), [&](size_t i) {
            const Sweep& s = sweeps[i];
            Vec3 velocity = s.direction;
            Vec3 end;
            trace.Move(end, HalfBox(s.half), { s.origin, s.direction }, velocity, 1.0f,
                       TRACE_WORLD | TRACE_NO_TOUCH_EVENTS, nullptr, nullptr, nullptr);
        });
        int64_t litRays = 0;
        double lightmapRate = BestRate(sweeps.size(), [&](size_t i) {
            const Sweep& s = sweeps[i];
            Vec3 d = s.direction;
            d.Normalize();
            LightmapRaycastData sample;
            trace.RaycastLightmap(sample, { s.origin, d }, 4096.0f, 7);
            litRays += sample.ambient[0] > 0;
        });

        // Agreement on the sweeps that start free (a box that starts inside
        // a crate or the floor is a contact at once for us; a convex sweep
        // leaves out what it starts in).
        int64_t bothHit = 0, oursOnly = 0, theirsOnly = 0, close = 0, startInside = 0, bracketed = 0;
        double worst = 0, sum = 0;
        for (size_t i = 0; i < sweeps.size(); i++) {
            if (trace.BoxOverlaps(HalfBox(sweeps[i].half), sweeps[i].origin, TRACE_WORLD, nullptr)) {
                startInside++;
                continue;
            }
            bool a = ours[i] < 1.0f, b = theirs[i] < 1.0f;
            if (a && b) {
                bothHit++;
                double d = std::fabs(double(ours[i]) - double(theirs[i]));
                worst = std::max(worst, d);
                sum += d;
                close += d <= 1e-3;
                if (d > 1e-3) {
                    // Our overlap test as referee: free just before our
                    // contact, inside just after it.
                    const Sweep& q = sweeps[i];
                    auto inside = [&](float f) {
                        return trace.BoxOverlaps(HalfBox(q.half), q.origin + q.direction * f, TRACE_WORLD, nullptr);
                    };
                    bracketed += !inside(ours[i] - 1e-3f) && inside(ours[i] + 1e-3f);
                }
            } else if (a) {
                oursOnly++;
            } else if (b) {
                theirsOnly++;
            }
        }

        std::printf("map: %zu triangles (floor of %d x %d cells, %d crates); build (best of 3): ours %.2f s, "
                    "Bullet %.2f s, ratio (ours / Bullet) %.2f\n",
                    scene.Triangles(), kCells, kCells, kCrates, ourBuild, bulletBuild, ourBuild / bulletBuild);
        std::printf("  build in process CPU seconds (best of 3): ours %.3f s, Bullet %.3f s, ratio %.2f\n", ourCpu,
                    bulletCpu, ourCpu / bulletCpu);
        std::printf("  Bullet with its mesh grown triangle by triangle: %.3f s, ratio %.2f\n", grownCpu,
                    ourCpu / grownCpu);
        std::printf("  ours with the render tree and the lightmap as well: %.2f s\n", fullBuild);
        std::printf("box sweeps, one thread, %d sweeps, best of 3:\n", count);
        std::printf("  MapTrace::SweepBox (no unstick) %11.0f sweeps/s\n", ourRate);
        std::printf("  Bullet convexSweepTest          %11.0f sweeps/s\n", theirRate);
        std::printf("  ratio (Bullet time / ours)      %11.2f\n", ourRate / theirRate);
        std::printf("agreement on the %lld sweeps that start free (%lld start inside): both hit %lld "
                    "(within 1e-3: %lld, mean difference %.2e, worst %.2e), ours only %lld, Bullet only %lld\n",
                    (long long)(int64_t(sweeps.size()) - startInside), (long long)startInside, (long long)bothHit,
                    (long long)close, bothHit ? sum / double(bothHit) : 0.0, worst, (long long)oursOnly,
                    (long long)theirsOnly);
        std::printf("  of the %lld further apart, our overlap test finds the box free 1e-3 before our contact "
                    "and inside 1e-3 after it in %lld\n",
                    (long long)(bothHit - close), (long long)bracketed);
        std::printf("ours alone:\n");
        std::printf("  SweepBox with the unstick step  %11.0f sweeps/s\n", unstickRate);
        std::printf("  slide moves (Move)              %11.0f moves/s\n", slideRate);
        std::printf("  lightmap raycasts               %11.0f rays/s (%lld of %d lit, over three passes)\n",
                    lightmapRate, (long long)litRays, 3 * count);
        PrintLoadAverage();
    }
    return 0;
}
