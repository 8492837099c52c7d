// The baked light along rays and random points inside brushes: samples of
// hand-built lightmap pages against a numpy model of the shading, the blend
// with the surface behind, the constant sample of unlit polys, crowds of
// brush actors along one ray, stale brush indices, and manifold points that
// lie inside, repeat on every thread and stop for open volumes.
#include "engine/collision/MapTrace.h"

#include "Geom/Plane.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/LightmapPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// Two quads: a lit floor at z = 0 (normal up, tangent along a slanted x)
// and an unlit wall at x = 20.
struct LitWorld {
    MapFile map;
    MapTrace trace;
    std::vector<uint32_t> world;

    LitWorld()
    {
        AddOneTexelLightmapPage(map, { 0.75f, 0.5f, 0.25f }, { 0.25f, 0.125f, 0.5f }, 200, 90);
        Vec3 up{ 0, 0, 1 };
        Vec4 tangent{ 1, 0, 0.3f, -1 };
        world.push_back(AddLitTriangle(map, { { { -10, -10, 0 }, { 0, 0 } }, { { 10, -10, 0 }, { 1, 0 } }, { { 10, 10, 0 }, { 1, 1 } } }, up, tangent, 0));
        world.push_back(AddLitTriangle(map, { { { -10, -10, 0 }, { 0, 0 } }, { { 10, 10, 0 }, { 1, 1 } }, { { -10, 10, 0 }, { 0, 1 } } }, up, tangent, 0));
        Vec3 west{ -1, 0, 0 };
        Vec4 along{ 0, 1, 0, 1 };
        world.push_back(AddLitTriangle(map, { { { 20, -10, -10 }, { 0, 0 } }, { { 20, 10, -10 }, { 1, 0 } }, { { 20, 0, 10 }, { 0, 1 } } }, west, along, 0xFFFF));
        AddLitBrush(map, world);
    }
    void Attach() { trace.AttachMap(&map); }
};

// The lightmap shading in numpy: direction bytes to the tangent-space
// direction, the frame from the interpolated normal and tangent, the
// colours of both layers (RGB9E5 decoded by Python's own arithmetic).
constexpr const char* kShadingModel = R"PY(
import numpy as np, sys
def rgb9e5(r, g, b):
    # the encoder's shared exponent, rounded to nearest like the engine's
    m = max(r, g, b)
    e = max(-16, int(np.floor(np.log2(m))) + 1) if m > 0 else -16
    if m > 0 and np.floor(m / 2.0 ** (e - 9) + 0.5) == 512: e += 1
    s = 2.0 ** (e - 9)
    return np.array([np.floor(c / s + 0.5) * s for c in (r, g, b)])
c0 = 2 * rgb9e5(0.75, 0.5, 0.25); c1 = 2 * rgb9e5(0.25, 0.125, 0.5)
x = 2 * (200 / 255.0) - 1; y = 2 * (90 / 255.0) - 1
z = np.sqrt(max(0.0, 1 - x * x - y * y))
n = np.array([0, 0, 1.0]); t = np.array([1, 0, 0.3]); w = -1.0
t = t - n * np.dot(t, n); t /= np.linalg.norm(t)
b = np.cross(n, t) * w
d = x * t + y * b + z * n; d /= np.linalg.norm(d)
ambient = np.maximum(0, c0 - c1 * z)
sample = np.concatenate([d, c1, ambient])
print(' '.join(repr(float(v)) for v in sample))
a, h = float(sys.argv[1]), 4096.0
blended = sample * (1 - a / (a + h))
blended[:3] /= np.linalg.norm(blended[:3])
print(' '.join(repr(float(v)) for v in blended))
)PY";

} // namespace

TEST(MapLightmapTrace, SamplesMatchTheShadingModelAndBlendWithTheSurfaceBehind)
{
    LitWorld world;
    world.Attach();
    TraceRay down{ { 3, -2, 5 }, { 0, 0, -1 } };
    LightmapRaycastData sample;
    float distance = 0;
    world.trace.SampleLightmap(sample, down, 4096.0f, 7, distance, 0x2000);
    EXPECT_NEAR(distance, 5.0f, 1e-4f);
    LightmapRaycastData blended;
    world.trace.RaycastLightmap(blended, down, 4096.0f, 7);

    std::string model = OracleProcess::RunPython("lightmap_shading.py", kShadingModel, "5");
    ASSERT_FALSE(model.empty());
    std::vector<double> want = OracleNumbers(model);
    ASSERT_EQ(want.size(), 18u);
    std::vector<double> got = OracleNumbers(LightmapSampleWords(sample) + " " + LightmapSampleWords(blended));
    ASSERT_EQ(got.size(), 18u);
    for (size_t i = 0; i < 18; i++)
        EXPECT_NEAR(got[i], want[i], 2e-5) << i;

    // A lit hit from further away: the reverse ray finds nothing, so the
    // surface behind weighs a / (a + maxFraction).
    TraceRay far{ { 3, -2, 50 }, { 0, 0, -1 } };
    world.trace.RaycastLightmap(blended, far, 4096.0f, 7);
    EXPECT_NEAR(blended.ambient[0], float(want[6]) * (1.0f - 50.0f / 4146.0f), 2e-5f);
}

TEST(MapLightmapTrace, DisabledUnlitAndEmptyRays)
{
    LitWorld world;
    TraceRay down{ { 3, -2, 5 }, { 0, 0, -1 } };
    LightmapRaycastData out;
    out.ambient[0] = 9;
    world.trace.RaycastLightmap(out, down, 4096.0f, 7);
    EXPECT_EQ(LightmapSampleWords(out), LightmapSampleWords(LightmapRaycastData()))
        << "lighting is disabled before a map is attached";

    world.Attach();
    float distance = 0;
    TraceRay east{ { 0, 0, 3 }, { 1, 0, 0 } };
    world.trace.SampleLightmap(out, east, 4096.0f, 7, distance, 0x2000);
    EXPECT_NEAR(distance, 20.0f, 1e-4f);
    EXPECT_EQ(out.ambient[0], 0.5f) << "a poly without a lightmap gives the constant sample";
    EXPECT_EQ(out.direction.x, 0.0f);
    EXPECT_EQ(out.directional[0], 0.0f);

    TraceRay up{ { 0, 0, 3 }, { 0, 0, 1 } };
    world.trace.SampleLightmap(out, up, 4096.0f, 7, distance, 0x2000);
    EXPECT_EQ(distance, 4096.0f);
    EXPECT_EQ(LightmapSampleWords(out), LightmapSampleWords(LightmapRaycastData()));
}

namespace {

using MapLightmapTraceActors = EngineClassesFixture;

// A closed cube of 12 triangles around the origin with outward faces, as a
// map brush of its own; returns the brush index.
int32_t AddCubeBrush(MapFile& map, float half, bool closed)
{
    std::vector<uint32_t> triangles;
    Vec3 c[8];
    for (int i = 0; i < 8; i++)
        c[i] = { (i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half };
    const int faces[6][4] = { { 0, 2, 3, 1 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 }, { 2, 6, 7, 3 }, { 0, 4, 6, 2 }, { 1, 3, 7, 5 } };
    for (int f = 0; f < (closed ? 6 : 1); f++) {
        const int* q = faces[f];
        for (int half2 = 0; half2 < 2; half2++) {
            int a = q[0], b = q[1 + half2], d = q[2 + half2];
            Vec3 n = Geom::Plane3::FromPoints(c[a], c[b], c[d]).n;
            Vec3 centre = (c[a] + c[b] + c[d]) * (1.0f / 3.0f);
            if (Geom::Dot(n, centre) < 0) {
                std::swap(b, d);  // faces point out of the cube
                n = n * -1.0f;
            }
            triangles.push_back(AddLitTriangle(map, { { c[a], { 0, 0 } }, { c[b], { 1, 0 } }, { c[d], { 1, 1 } } }, n,
                                               Vec4{ 1, 0, 0, 1 }, 0));
        }
    }
    AddLitBrush(map, triangles);
    return map.mapBrushes.count - 1;
}

ObjectPtr<Brush> PlaceBrush(int32_t mapBrush, const Vec3& origin, float half)
{
    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    brush->mapBrush = mapBrush;
    brush->origin = origin;
    brush->collision->shape = PhysActor::CS_BRUSH;
    brush->movement->origin = origin;
    brush->movement->prevOrigin = origin;
    brush->renderInfo->localBox.minv = { -half, -half, -half };
    brush->renderInfo->localBox.maxv = { half, half, half };
    return brush;
}

} // namespace

TEST_F(MapLightmapTraceActors, CrowdsOfBrushesAlongOneRayKeepEveryCandidate)
{
    LitWorld world;
    int32_t cube = AddCubeBrush(world.map, 0.5f, true);
    world.Attach();
    // 600 brush actors stacked along the ray's line; only the last one (the
    // one nearest the origin) is a real cube, the others name no brush of
    // this map or a brush index past the end.
    std::vector<ObjectPtr<Brush>> brushes;
    Array<Actor*> actors;
    Array<Box3> boxes;
    for (int i = 0; i < 600; i++) {
        bool real = i == 599;
        brushes.push_back(PlaceBrush(real ? cube : (i % 2 ? 1000 : -1), { 3, -2, 2.0f + 0.001f * float(i) }, 0.5f));
        actors.Add(brushes.back().Get());
        Box3 box;
        box.minv = { 2.5f, -2.5f, 1.5f };
        box.maxv = { 3.5f, -1.5f, 3.5f };
        boxes.Add(box);
    }
    world.trace.BuildActorTree(actors, boxes);
    TraceRay down{ { 3, -2, 5 }, { 0, 0, -1 } };
    LightmapRaycastData out;
    float distance = 0;
    world.trace.SampleLightmap(out, down, 4096.0f, TRACE_BRUSHES | TRACE_WORLD, distance, 0x2000);
    EXPECT_NEAR(distance, 5.0f - (2.0f + 0.599f + 0.5f), 1e-3f) << "the cube on top of the floor is hit first";
    // Without brushes the floor is what the ray sees.
    world.trace.SampleLightmap(out, down, 4096.0f, TRACE_WORLD, distance, 0x2000);
    EXPECT_NEAR(distance, 5.0f, 1e-4f);
}

TEST_F(MapLightmapTraceActors, ManifoldPointsLieInsideAndRepeatOnEveryThread)
{
    LitWorld world;
    int32_t closed = AddCubeBrush(world.map, 2.0f, true);
    // One small face inside the actor's bounds: an open volume that rays
    // from nearly every point leave.
    int32_t open = AddCubeBrush(world.map, 0.1f, false);
    world.Attach();
    ObjectPtr<Brush> brush = PlaceBrush(closed, { 30, 30, 30 }, 2.0f);

    auto sample = [&](int32_t count) {
        Array<Vec3> points;
        world.trace.SampleManifold(points, brush.Get(), count);
        std::vector<Vec3> out(points.data, points.data + points.count);
        return out;
    };
    std::vector<Vec3> first, second;
    std::thread one([&] { first = sample(25); });
    one.join();
    std::thread two([&] { second = sample(25); });
    two.join();
    ASSERT_EQ(first.size(), 25u);
    ASSERT_EQ(second.size(), 25u);
    for (size_t i = 0; i < first.size(); i++) {
        EXPECT_EQ(first[i], second[i]) << "each thread starts from the same state";
        for (float v : { first[i].x, first[i].y, first[i].z }) {
            EXPECT_GE(v, 28.0f);
            EXPECT_LE(v, 32.0f);
        }
    }
    EXPECT_TRUE(sample(0).empty());

    // The 10000 attempts end the search with fewer points than asked.
    brush->mapBrush = open;
    EXPECT_LT(sample(25).size(), 25u);
    // A stale index names no brush.
    brush->mapBrush = 7;
    EXPECT_TRUE(sample(5).empty());
}
