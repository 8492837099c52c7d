// Rays through the collision world. A generated map (a world of random
// triangles, brush actors turned by yaw, pitch and roll, static models with
// their own transforms) is traced through MapTrace::Raycast and, for the
// same rays, brute force by numpy over every triangle placed in world space.
#include "engine/collision/MapTrace.h"

#include "tests/Support/PythonOracle.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/MaterialCache.h"

#include "Geom/Plane.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/MapTestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::kHuge;
using Geom::Mat3;
using Geom::Mat4;
using Geom::Vec3;

namespace {

using namespace MapTestGeometry;

// Actors come from the class registry, as the engine makes them.
using MapTraceTest = EngineClassesFixture;

Vec3 Place(const Vec3& v, const Mat3& rotation, const Vec3& origin)
{
    Vec3 out = v;
    out.MultiplyMat3(rotation);
    return out + origin;
}

// numpy brute force: for each ray the nearest triangle id, its t and the
// second-nearest t (to recognise ties), both faces, hits at t >= 0 only.
const char kOracle[] = R"(
import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
nt = int(lines[0]); tris = np.array([[float(x) for x in l.split()] for l in lines[1:1 + nt]]).reshape(nt, 3, 3)
nr = int(lines[1 + nt]); rays = np.array([[float(x) for x in l.split()] for l in lines[2 + nt:2 + nt + nr]])
a, b, c = tris[:, 0], tris[:, 1], tris[:, 2]
e1, e2 = b - a, c - a
for o, d, tmax in zip(rays[:, 0:3], rays[:, 3:6], rays[:, 6]):
    p = np.cross(d, e2)
    det = np.einsum('ij,ij->i', e1, p)
    ok = det != 0
    det = np.where(ok, det, 1)
    s = o - a
    u = np.einsum('ij,ij->i', s, p) / det
    q = np.cross(s, e1)
    v = q @ d / det
    t = np.einsum('ij,ij->i', e2, q) / det
    hit = ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0) & (t <= tmax)
    t = np.where(hit, t, np.inf)
    order = np.argsort(t)
    best, second = t[order[0]], t[order[1]]
    print(int(order[0]) if np.isfinite(best) else -1, repr(float(best)), repr(float(second)))
)";

struct OracleHit {
    int32_t id;
    double t;
    double second;
};

std::vector<OracleHit> TraceOracle(const std::vector<Triangle>& world, const std::vector<TraceRay>& rays, float maxT)
{
    std::ostringstream input;
    input.precision(9);
    input << world.size() << "\n";
    for (const Triangle& t : world) {
        for (const Vec3& v : t.v)
            input << v.x << " " << v.y << " " << v.z << " ";
        input << "\n";
    }
    input << rays.size() << "\n";
    for (const TraceRay& r : rays)
        input << r.origin.x << " " << r.origin.y << " " << r.origin.z << " " << r.direction.x << " " << r.direction.y
              << " " << r.direction.z << " " << maxT << "\n";
    std::istringstream output(RunPython(kOracle, input.str()));
    std::vector<OracleHit> hits;
    OracleHit h;
    std::string best, second;
    while (output >> h.id >> best >> second) {
        h.t = best == "inf" ? INFINITY : std::stod(best);
        h.second = second == "inf" ? INFINITY : std::stod(second);
        hits.push_back(h);
    }
    return hits;
}

// The map, the brush actors, the models and all triangles in world space
// with what each one is in the trace's answer.
struct GeneratedWorld {
    MapFile map;
    MapTrace trace;
    std::vector<ObjectPtr<Brush>> brushes;
    std::vector<std::unique_ptr<TestModel>> models;
    std::vector<Triangle> worldTriangles;  // every triangle, in world space
    struct Owner {
        Actor* actor;       // brush actor, or null
        int32_t element;    // map triangle, or -1 for model triangles
        int32_t model;      // static model instance, or -1
        int32_t modelTriangle;
    };
    std::vector<Owner> owners;

    void Generate(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::vector<Triangle> world = RandomTriangles(rng, 3000, 50, 4);
        AddMapBrush(map, world, 0);
        for (size_t i = 0; i < world.size(); i++) {
            worldTriangles.push_back(world[i]);
            owners.push_back({ nullptr, int32_t(i), -1, -1 });
        }

        std::uniform_real_distribution<float> angle(-180, 180);
        std::uniform_real_distribution<float> pos(-40, 40);
        Array<Actor*> actors;
        Array<Box3> boxes;
        for (int32_t b = 0; b < 6; b++) {
            std::vector<Triangle> local = RandomTriangles(rng, 60, 6, 3);
            int32_t first = map.triangles.count;
            AddMapBrush(map, local, 0);
            ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
            brush->mapBrush = map.mapBrushes.count - 1;
            brush->origin = { pos(rng), pos(rng), pos(rng) };
            // One brush stays unturned: its ray only moves by the origin.
            brush->angles = b == 0 ? Vec3{ 0, 0, 0 } : Vec3{ angle(rng), angle(rng), angle(rng) };
            Mat3 rotation = Mat3::FromYawPitchRoll(brush->angles.x, brush->angles.y, brush->angles.z);
            Box3 box;
            for (size_t i = 0; i < local.size(); i++) {
                Triangle placed;
                for (int k = 0; k < 3; k++) {
                    placed.v[k] = b == 0 ? local[i].v[k] + brush->origin : Place(local[i].v[k], rotation, brush->origin);
                    box.AddPoint(placed.v[k]);
                }
                worldTriangles.push_back(placed);
                owners.push_back({ brush.Get(), first + int32_t(i), -1, -1 });
            }
            actors.Add(brush.Get());
            boxes.Add(box);
            brushes.push_back(brush);
        }
        trace.AttachMap(&map);
        trace.BuildActorTree(actors, boxes);

        for (int32_t m = 0; m < 4; m++) {
            models.push_back(std::make_unique<TestModel>(RandomTriangles(rng, 80, 5, 2)));
            Mat4 toWorld = Mat4::FromYawPitchRoll(angle(rng), angle(rng), angle(rng));
            float scale = 0.5f + float(m) * 0.5f;
            for (int r = 0; r < 3; r++)
                toWorld[r] = toWorld[r] * scale;
            toWorld.SetTranslation({ pos(rng), pos(rng), pos(rng) });
            StaticModelInstance instance = {};
            instance.modelToWorld = toWorld;
            instance.worldToModel = toWorld.Inverse();
            instance.model = models.back().get();
            instance.traceable = 1;
            instance.collidable = 1;
            Box3 box;
            for (size_t i = 0; i < models.back()->triangles.size(); i++) {
                Triangle placed;
                for (int k = 0; k < 3; k++) {
                    placed.v[k] = toWorld.TransformPoint(models.back()->triangles[i].v[k]);
                    box.AddPoint(placed.v[k]);
                }
                worldTriangles.push_back(placed);
                owners.push_back({ nullptr, -1, m, int32_t(i) });
            }
            trace.AddStaticModel(instance, box);
        }
        trace.RebuildStaticModelTree();
    }
};

std::vector<TraceRay> RandomRays(uint32_t seed, int32_t count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-60, 60);
    std::uniform_real_distribution<float> dir(-1, 1);
    std::vector<TraceRay> rays;
    for (int32_t i = 0; i < count; i++) {
        Vec3 d = { dir(rng), dir(rng), dir(rng) };
        // Some rays run along an axis, where slab tests meet zero components.
        if (i % 10 == 0)
            d = { 0, 0, d.z < 0 ? -1.0f : 1.0f };
        else if (i % 10 == 1)
            d = { d.x < 0 ? -1.0f : 1.0f, 0, 0 };
        else
            d = d * (1.0f / std::sqrt(Geom::Dot(d, d)));
        rays.push_back({ { pos(rng), pos(rng), pos(rng) }, d });
    }
    return rays;
}

} // namespace

TEST_F(MapTraceTest, RaysMatchBruteForceThroughWorldBrushesAndModels)
{
    GeneratedWorld world;
    world.Generate(21);
    std::vector<TraceRay> rays = RandomRays(22, 2000);
    const float maxT = 150.0f;
    std::vector<OracleHit> oracle = TraceOracle(world.worldTriangles, rays, maxT);
    ASSERT_EQ(oracle.size(), rays.size());

    int32_t hits = 0, brushHits = 0, modelHits = 0;
    for (size_t i = 0; i < rays.size(); i++) {
        Actor::TraceResult hit;
        world.trace.Raycast(hit, rays[i], maxT, TRACE_WORLD | TRACE_BRUSHES, nullptr);
        const OracleHit& want = oracle[i];
        if (want.id < 0) {
            EXPECT_FALSE(hit.hit) << "ray " << i;
            EXPECT_EQ(hit.fraction, maxT);
            continue;
        }
        ASSERT_TRUE(hit.hit) << "ray " << i << " should reach triangle " << want.id;
        EXPECT_NEAR(hit.fraction, want.t, 1e-5 * std::max(1.0, want.t)) << "ray " << i;
        if (want.second - want.t < 1e-4 * std::max(1.0, want.t))
            continue;  // a near tie: either triangle may win in float
        hits++;
        const GeneratedWorld::Owner& owner = world.owners[size_t(want.id)];
        EXPECT_EQ(hit.actor, owner.actor) << "ray " << i;
        brushHits += owner.actor != nullptr;
        modelHits += owner.model >= 0;
        if (owner.model >= 0) {
            EXPECT_EQ(hit.element, -1);
            EXPECT_EQ(hit.surfaceFlags, 0x100u + uint64_t(owner.modelTriangle));
            Vec3 expected = rays[i].origin + rays[i].direction * float(want.t);
            EXPECT_NEAR(hit.position.x, expected.x, 1e-3);
        } else {
            EXPECT_EQ(hit.element, owner.element) << "ray " << i;
        }
        // The reported normal is the hit triangle's plane in world space.
        const Triangle& tri = world.worldTriangles[size_t(want.id)];
        Vec3 n = Geom::Plane3::FromPoints(tri.v[0], tri.v[1], tri.v[2]).n;
        EXPECT_NEAR(std::fabs(Geom::Dot(n, hit.normal)), 1.0f, 1e-3f) << "ray " << i;
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(brushHits, 10);
    EXPECT_GT(modelHits, 10);
}

namespace {

// A small map: a two-sided floor triangle at z = 0 and a one-sided wall at
// x = 5. With zones, a map renderer's zone partition puts a dry zone above
// z = -2 and water below it.
struct SmallWorld {
    MapFile map;
    MapTrace trace;
    MaterialCache materials;
    MapRenderer renderer{ nullptr, &materials };
    RuntimeZones zones;
    ObjectPtr<ZoneInfo> dry;
    ObjectPtr<ZoneInfo> water;

    void Build()
    {
        AddMapBrush(map,
                    { { { { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 } } },
                      { { { 5, -5, -5 }, { 5, -5, 5 }, { 5, 5, 0 } } } },
                    kSurfaceTwoSided);
        map.polys[1].flags = kSurfaceLadder;
        trace.AttachMap(&map);
        zones.renderer = &renderer;
        trace.zones = &zones;
    }

    // Needs the engine classes.
    void AddZones()
    {
        dry = CreateEngineObject<ZoneInfo>();
        water = CreateEngineObject<ZoneInfo>();
        water->isWater = true;
        renderer.map = &map;
        renderer.zoneBsp.Add(ZoneBspNode{ 1, 2, { 0, 0, 1 }, 2.0f, nullptr });
        renderer.zoneBsp.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, dry.Get() });
        renderer.zoneBsp.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, water.Get() });
    }

    Actor::TraceResult Ray(Vec3 origin, Vec3 direction, float maxFraction, int32_t flags,
                           const Actor* leaveOut = nullptr)
    {
        Actor::TraceResult hit;
        hit.fraction = 123;  // every query starts from a cleared record
        hit.part = reinterpret_cast<const ModelPart*>(0x8);
        return trace.Raycast(hit, { origin, direction }, maxFraction, flags, leaveOut);
    }
};

} // namespace

TEST(MapTrace, EmptyWorldAndEmptyFlags)
{
    MapTrace empty;
    EXPECT_EQ(empty.lightingDisabled, 1);
    Actor::TraceResult hit;
    hit.hit = true;
    empty.Raycast(hit, { { 0, 0, 5 }, { 0, 0, -1 } }, 10, TRACE_WORLD | TRACE_ACTORS, nullptr);
    EXPECT_FALSE(hit.hit);
    EXPECT_EQ(hit.fraction, 0.0f);
    EXPECT_EQ(hit.element, -1);
    EXPECT_EQ(hit.waterFraction, -1.0f);

    SmallWorld world;
    world.Build();
    EXPECT_EQ(world.trace.lightingDisabled, 0);
    Actor::TraceResult none = world.Ray({ 1, 1, 5 }, { 0, 0, -1 }, 10, 0);
    EXPECT_FALSE(none.hit);
    EXPECT_EQ(none.fraction, 10.0f);
    EXPECT_EQ(none.part, nullptr);
    EXPECT_EQ(none.subElement, -1);
}

TEST(MapTrace, AttachMapFillsElementRecords)
{
    SmallWorld world;
    world.Build();
    ASSERT_EQ(world.trace.elementInfo.count, 2);
    EXPECT_EQ(world.trace.elementInfo[0].flags, kSurfaceTwoSided);
    EXPECT_EQ(world.trace.elementInfo[1].flags & ELEMENT_CLIMBABLE, ELEMENT_CLIMBABLE);
    // The face normal as the compiler stores it (the plane through the corners).
    EXPECT_NEAR(std::fabs(world.trace.elementInfo[0].normal.z), 1.0f, 1e-6f);
    EXPECT_EQ(world.trace.elementInfo[0].normal.z, world.map.normals[int32_t(world.map.triangles[0].normal)].z);
    ASSERT_EQ(world.map.collisionElementPolys.count, 2);
    EXPECT_EQ(world.map.collisionElementPolys[1], 1u);
    EXPECT_GE(world.map.mapBrushes[0].renderTree->queryContexts.count, Geom::KdTreeWorkerCount());
}

TEST(MapTrace, WorldHitsNormalsAndTextureCoordinates)
{
    SmallWorld world;
    world.Build();
    struct Case {
        Vec3 origin, direction;
        int32_t element;
        float fraction;
        Vec3 normal;
    };
    const Case cases[] = {
        // The floor from above and from below: two-sided, so the normal
        // faces the side the ray came from.
        { { 2, 3, 4 }, { 0, 0, -1 }, 0, 4, { 0, 0, 1 } },
        { { 2, 3, -4 }, { 0, 0, 2 }, 0, 2, { 0, 0, -1 } },
        // The wall, one-sided, from either side keeps its own normal.
        { { 0, 0, 1 }, { 1, 0, 0 }, 1, 5, { 1, 0, 0 } },
        { { 9, 0, 1 }, { -1, 0, 0 }, 1, 4, { 1, 0, 0 } },
    };
    for (const Case& c : cases) {
        Actor::TraceResult hit = world.Ray(c.origin, c.direction, 20, TRACE_WORLD | TRACE_UV);
        ASSERT_TRUE(hit.hit) << c.origin.x;
        EXPECT_EQ(hit.element, c.element);
        EXPECT_FLOAT_EQ(hit.fraction, c.fraction);
        EXPECT_EQ(hit.actor, nullptr);
        Vec3 n = hit.normal;
        n.Normalize();
        EXPECT_NEAR(std::fabs(n.x), std::fabs(c.normal.x), 1e-5f);
        EXPECT_NEAR(Geom::Dot(n, c.normal), 1.0f, 1e-5f) << c.origin.x << " " << c.origin.z;
    }
    // The floor's corners carry uv (0,0), (1,0), (0,1): the crossing's uv is
    // its barycentric weights, here x / 10 and y / 10.
    Actor::TraceResult hit = world.Ray({ 2, 3, 4 }, { 0, 0, -1 }, 20, TRACE_WORLD | TRACE_UV);
    EXPECT_NEAR(hit.uv[0], 0.2f, 1e-6f);
    EXPECT_NEAR(hit.uv[1], 0.3f, 1e-6f);
    EXPECT_EQ(hit.surfaceFlags, kSurfaceTwoSided);
    Actor::TraceResult plain = world.Ray({ 2, 3, 4 }, { 0, 0, -1 }, 20, TRACE_WORLD);
    EXPECT_EQ(plain.uv[0], 0.0f);
    EXPECT_EQ(plain.uv[1], 0.0f);
}

TEST_F(MapTraceTest, WaterFraction)
{
    SmallWorld world;
    world.Build();
    world.AddZones();
    struct Case {
        Vec3 origin;
        float maxFraction;
        int32_t flags;
        float water;
    };
    const Case cases[] = {
        { { 20, 20, 5 }, 20, TRACE_WORLD | TRACE_WATER, 7.0f },    // enters water at z = -2
        { { 20, 20, -3 }, 20, TRACE_WORLD | TRACE_WATER, 0.0f },   // starts in water
        { { 20, 20, 5 }, 3, TRACE_WORLD | TRACE_WATER, -1.0f },    // never reaches it
        { { 20, 20, 5 }, 20, TRACE_WORLD, -1.0f },                 // not asked
        { { 2, 3, 4 }, 20, TRACE_WORLD | TRACE_WATER, -1.0f },     // the floor stops it first
    };
    for (const Case& c : cases) {
        Actor::TraceResult hit = world.Ray(c.origin, { 0, 0, -1 }, c.maxFraction, c.flags);
        // Twelve halvings of the 19.8-unit search leave under 0.005.
        EXPECT_NEAR(hit.waterFraction, c.water, 0.005f) << c.origin.z << " " << c.maxFraction;
    }
    // With a longer direction the fraction is still in units of it.
    Actor::TraceResult hit = world.Ray({ 20, 20, 5 }, { 0, 0, -2 }, 10, TRACE_WORLD | TRACE_WATER);
    EXPECT_NEAR(hit.waterFraction, 3.5f, 0.005f);

    Vec3 out;
    EXPECT_FALSE(world.zones.FindWaterSurface({ 0, 0, 1 }, { 0, 0, 9 }, out, 12));
    EXPECT_EQ(out.z, 9.0f);
    EXPECT_TRUE(world.zones.FindWaterSurface({ 0, 0, -10 }, { 0, 0, 6 }, out, 12));
    EXPECT_NEAR(out.z, -2.0f, 16.0f / 4096);
    EXPECT_GE(out.z, -2.0f);
}

namespace {

const ModelPart* const kBone = reinterpret_cast<const ModelPart*>(0x40);
float g_hitboxAt = kHuge;

float TestHitboxes(Actor*, const Vec3&, const Vec3&, float t, const ModelPart** part)
{
    if (!(g_hitboxAt < t))
        return kHuge;
    *part = kBone;
    return g_hitboxAt;
}

} // namespace

TEST_F(MapTraceTest, ActorShapesAgainstClosedForms)
{
    SmallWorld world;
    world.Build();
    ObjectPtr<PhysActor> capsule = CreateEngineObject<PhysActor>();
    capsule->movement->origin = { 30, 0, 5 };
    capsule->collision->radius = 1;
    capsule->collision->height = 3;  // segment half-length 2
    ObjectPtr<PhysActor> cylinder = CreateEngineObject<PhysActor>();
    cylinder->movement->origin = { 30, 20, 5 };
    cylinder->collision->radius = 1;
    cylinder->collision->height = 3;  // half-height 3
    cylinder->collision->entityCollision = PhysActor::EC_CYLINDER;
    ObjectPtr<PhysActor> particles = CreateEngineObject<PhysActor>();
    particles->collision->shape = PhysActor::CS_RIGID_PARTICLE;
    particles->flags |= kObjectFlagTraceMarked;
    particles->rigid->points.Resize(3);
    particles->rigid->points[0].pos = { 38, 40, 5 };
    particles->rigid->points[0].radius = 0;  // no radius: never hit
    particles->rigid->points[1].pos = { 40, 40, 5 };
    particles->rigid->points[1].radius = 0.5f;
    particles->rigid->points[2].pos = { 42, 40, 5 };
    particles->rigid->points[2].radius = 1;
    ObjectPtr<PhysActor> otherLayer = CreateEngineObject<PhysActor>();
    otherLayer->movement->origin = { 30, -20, 5 };
    otherLayer->collision->layerMask = 0x10;
    Array<Actor*> actors;
    Array<Box3> boxes;
    for (PhysActor* a : { capsule.Get(), cylinder.Get(), particles.Get(), otherLayer.Get() }) {
        Box3 box;
        box.minv = a->movement->origin - Vec3{ 1, 1, 3 };
        box.maxv = a->movement->origin + Vec3{ 1, 1, 3 };
        if (a == particles.Get()) {
            box.minv = { 37, 39, 4 };
            box.maxv = { 43, 41, 6 };
        }
        actors.Add(a);
        boxes.Add(box);
    }
    world.trace.BuildActorTree(actors, boxes);
    EXPECT_GE(capsule->collisionEntry, 0);

    struct Case {
        const char* what;
        Vec3 origin, direction;
        const Actor* expected;
        float fraction;
        int32_t subElement;
    };
    const float capsuleTop = 12.0f - (std::sqrt(1.0f - 0.64f) - 1.0f);  // 7 + sqrt(1 - 0.8^2) below z = 20
    const Case cases[] = {
        { "capsule side", { 20, 0, 5 }, { 1, 0, 0 }, capsule.Get(), 9, -1 },
        { "capsule cap", { 30.8f, 0, 20 }, { 0, 0, -1 }, capsule.Get(), capsuleTop, -1 },
        { "inside capsule", { 30, 0, 6.5f }, { 0, 0, 1 }, capsule.Get(), 0, -1 },
        { "cylinder top", { 30.8f, 20, 20 }, { 0, 0, -1 }, cylinder.Get(), 12, -1 },
        { "inside cylinder", { 30, 20, 7.5f }, { 1, 0, 0 }, cylinder.Get(), 0, -1 },
        { "rigid particle", { 35, 40, 5 }, { 1, 0, 0 }, particles.Get(), 4.5f, 1 },
        { "other layer", { 20, -20, 5 }, { 1, 0, 0 }, nullptr, 50, -1 },
        { "behind", { 40, 0, 5 }, { 1, 0, 0 }, nullptr, 50, -1 },
    };
    for (const Case& c : cases) {
        Actor::TraceResult hit = world.Ray(c.origin, c.direction, 50, TRACE_ACTORS);
        EXPECT_EQ(hit.actor, c.expected) << c.what;
        EXPECT_EQ(hit.hit, c.expected != nullptr) << c.what;
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-4f) << c.what;
        EXPECT_EQ(hit.subElement, c.subElement) << c.what;
        EXPECT_EQ(hit.element, -1) << c.what;
        EXPECT_EQ(hit.surfaceFlags, c.expected == particles.Get() ? uint64_t(kSurfaceActorMarked) : 0u) << c.what;
    }
    // The capsule's normal at its side faces the ray.
    Actor::TraceResult side = world.Ray({ 20, 0, 5 }, { 1, 0, 0 }, 50, TRACE_ACTORS);
    EXPECT_NEAR(side.normal.x, -1.0f, 1e-5f);

    // Without TRACE_ACTORS, or leaving the actor out, nothing is hit.
    EXPECT_FALSE(world.Ray({ 20, 0, 5 }, { 1, 0, 0 }, 50, TRACE_WORLD).hit);
    EXPECT_FALSE(world.Ray({ 20, 0, 5 }, { 1, 0, 0 }, 50, TRACE_ACTORS, capsule.Get()).hit);
    // Beyond maxFraction the actor is not reached.
    EXPECT_FALSE(world.Ray({ 20, 0, 5 }, { 1, 0, 0 }, 8.5f, TRACE_ACTORS).hit);

    // Hitbox refinement on a model-carrying actor.
    ObjectPtr<Model> model = CreateEngineObject<Model>();
    capsule->renderInfo->model = model.Get();
    world.trace.hitboxTrace = &TestHitboxes;
    struct HitboxCase {
        float hitboxAt;
        int32_t flags;
        bool hit;
        float fraction;
        const ModelPart* part;
    };
    const int32_t refine = TRACE_ACTORS | TRACE_HITBOXES;
    for (const HitboxCase& c : { HitboxCase{ kHuge, refine, false, 50, nullptr },
                                 { kHuge, refine | TRACE_KEEP_SHAPE_HIT, true, 9, nullptr },
                                 { 9.5f, refine, true, 9, kBone },
                                 { 8.5f, refine, true, 8.5f, kBone },
                                 { 8.5f, refine | TRACE_KEEP_SHAPE_HIT, true, 9, kBone },
                                 { kHuge, TRACE_ACTORS, true, 9, nullptr } }) {
        g_hitboxAt = c.hitboxAt;
        Actor::TraceResult hit = world.Ray({ 20, 0, 5 }, { 1, 0, 0 }, 50, c.flags);
        EXPECT_EQ(hit.hit, c.hit) << c.hitboxAt << " " << c.flags;
        EXPECT_FLOAT_EQ(hit.fraction, c.fraction) << c.hitboxAt << " " << c.flags;
        EXPECT_EQ(hit.part, c.part) << c.hitboxAt << " " << c.flags;
    }
    capsule->renderInfo->model = nullptr;
}

TEST_F(MapTraceTest, BrushActorsTraceTheirOwnMapBrush)
{
    SmallWorld world;
    world.Build();
    // Map brush 1 stays empty; map brush 2 is a triangle in the brush's
    // frame, in the plane x = 0.
    AddMapBrush(world.map, {}, 0);
    AddMapBrush(world.map, { { { { 0, -2, -2 }, { 0, 2, -2 }, { 0, 0, 3 } } } }, kSurfaceTwoSided);
    world.trace.AttachMap(&world.map);
    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    brush->origin = { 50, 0, 0 };
    brush->angles = { 90, 0, 0 };  // the face turns to point along y
    Array<Actor*> actors;
    Array<Box3> boxes;
    Box3 box;
    box.minv = { 47, -3, -3 };
    box.maxv = { 53, 3, 3 };
    actors.Add(brush.Get());
    boxes.Add(box);
    world.trace.BuildActorTree(actors, boxes);

    Mat3 rotation = Mat3::FromYawPitchRoll(90, 0, 0);
    Vec3 faceNormal = Geom::Plane3::FromPoints({ 0, -2, -2 }, { 0, 2, -2 }, { 0, 0, 3 }).n;
    ASSERT_NEAR(std::fabs(faceNormal.x), 1.0f, 1e-6f);
    faceNormal.MultiplyMat3(rotation);
    Vec3 origin = Vec3{ 50, 0, 0 } + faceNormal * 10.0f;
    for (int32_t index : { 2, -1, 3, 1000 }) {
        brush->mapBrush = index;
        Actor::TraceResult hit = world.Ray(origin, faceNormal * -1.0f, 50, TRACE_BRUSHES | TRACE_UV);
        if (index != 2) {
            // Out-of-range indices (a stale actor, a damaged package) trace nothing.
            EXPECT_FALSE(hit.hit) << index;
            continue;
        }
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.actor, brush.Get());
        EXPECT_NEAR(hit.fraction, 10.0f, 1e-4f);
        EXPECT_EQ(hit.element, world.map.triangles.count - 1);
        // Rotated back to world space and not turned toward the ray.
        EXPECT_NEAR(Geom::Dot(hit.normal, faceNormal), 1.0f, 1e-5f);
        // Without TRACE_BRUSHES the brush is not traced.
        EXPECT_FALSE(world.Ray(origin, faceNormal * -1.0f, 50, TRACE_ACTORS | TRACE_WORLD).hit);
        // From behind the two-sided face keeps the brush frame's normal.
        Actor::TraceResult back = world.Ray(Vec3{ 50, 0, 0 } - faceNormal * 10.0f, faceNormal, 50, TRACE_BRUSHES);
        ASSERT_TRUE(back.hit);
        EXPECT_NEAR(Geom::Dot(back.normal, faceNormal), 1.0f, 1e-5f);
    }
}

TEST_F(MapTraceTest, StaticModelOwnersAndTraceability)
{
    SmallWorld world;
    world.Build();
    TestModel model(std::vector<Triangle>{ { { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 } } } });
    ObjectPtr<PhysActor> owner = CreateEngineObject<PhysActor>();
    ObjectPtr<Actor> plainOwner = CreateEngineObject<Actor>();
    StaticModelInstance instance = {};
    instance.modelToWorld = Mat4::Identity;
    instance.modelToWorld.SetTranslation({ 60, 0, 0 });
    instance.worldToModel = instance.modelToWorld.Inverse();
    instance.model = &model;
    instance.owner = owner.Get();
    instance.traceable = 1;
    Box3 box;
    box.minv = { 59, -1, 0 };
    box.maxv = { 61, 1, 0 };  // flat: the box has no thickness along the ray
    world.trace.AddStaticModel(instance, box);
    instance.owner = plainOwner.Get();
    instance.modelToWorld.SetTranslation({ 70, 0, 0 });
    instance.worldToModel = instance.modelToWorld.Inverse();
    box.minv.x += 10;
    box.maxv.x += 10;
    world.trace.AddStaticModel(instance, box);
    world.trace.RebuildStaticModelTree();

    Actor::TraceResult hit = world.Ray({ 60, 0, 5 }, { 0, 0, -1 }, 50, TRACE_WORLD);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.actor, owner.Get());  // a physics actor owns it
    EXPECT_FLOAT_EQ(hit.fraction, 5);
    EXPECT_FLOAT_EQ(hit.position.x, 60);
    EXPECT_EQ(hit.surfaceFlags, 0x100u);
    hit = world.Ray({ 70, 0, 5 }, { 0, 0, -1 }, 50, TRACE_WORLD);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.actor, nullptr);  // an owner that is no physics actor is not reported
    // Static models are traced with TRACE_WORLD only.
    EXPECT_FALSE(world.Ray({ 60, 0, 5 }, { 0, 0, -1 }, 50, TRACE_STATIC_MODELS | TRACE_ACTORS).hit);
    world.trace.staticModels[0].traceable = 0;
    EXPECT_FALSE(world.Ray({ 60, 0, 5 }, { 0, 0, -1 }, 50, TRACE_WORLD).hit);
}

namespace {

// An overlap test independent of the separating axes: the triangle clipped
// by the box's six planes keeps some area or point.
bool ClippedOverlap(const Triangle& triangle, const Box3& box)
{
    std::vector<Vec3> polygon(triangle.v, triangle.v + 3);
    for (int axis = 0; axis < 3; axis++) {
        for (int side = 0; side < 2; side++) {
            std::vector<Vec3> kept;
            auto inside = [&](const Vec3& p) { return side == 0 ? p[axis] >= box.minv[axis] : p[axis] <= box.maxv[axis]; };
            float plane = side == 0 ? box.minv[axis] : box.maxv[axis];
            for (size_t i = 0; i < polygon.size(); i++) {
                const Vec3& a = polygon[i];
                const Vec3& b = polygon[(i + 1) % polygon.size()];
                if (inside(a))
                    kept.push_back(a);
                if (inside(a) != inside(b)) {
                    float t = (plane - a[axis]) / (b[axis] - a[axis]);
                    Vec3 p = a + (b - a) * t;
                    p[axis] = plane;
                    kept.push_back(p);
                }
            }
            polygon = kept;
            if (polygon.empty())
                return false;
        }
    }
    return true;
}

bool AnyOverlap(const std::vector<Triangle>& triangles, const Box3& box)
{
    for (const Triangle& t : triangles) {
        if (ClippedOverlap(t, box))
            return true;
    }
    return false;
}

Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

Box3 PlacedBox(const Box3& box, const Vec3& p, float grow = 0.0f)
{
    return MakeBox(box.minv + p - Vec3{ grow, grow, grow }, box.maxv + p + Vec3{ grow, grow, grow });
}

} // namespace

// Random boxes swept through a world of random triangles: the first contact
// the tree finds matches a brute-force search over every triangle (sampled
// along the path, then bisected on an exact clipping overlap test), and the
// box placed where the sweep ends without the unstick step never overlaps.
TEST(MapTraceSweep, BoxSweepsMatchBruteForceFirstContact)
{
    std::mt19937 rng(89);
    std::vector<Triangle> triangles = RandomTriangles(rng, 150, 20, 4);
    MapFile map;
    AddSolidMapBrush(map, triangles, 0);
    MapTrace trace;
    trace.AttachMap(&map);
    std::uniform_real_distribution<float> pos(-22, 22), dir(-30, 30), size(0.2f, 2.0f);
    int hits = 0, starts = 0;
    for (int i = 0; i < 300; i++) {
        Vec3 half = { size(rng), size(rng), size(rng) };
        Box3 box = MakeBox(Vec3{ 0, 0, 0 } - half, half);
        Vec3 origin = { pos(rng), pos(rng), pos(rng) };
        Vec3 direction = { dir(rng), dir(rng), dir(rng) };
        Actor::TraceResult hit;
        trace.SweepBox(hit, box, { origin, direction }, 1.0f, TRACE_WORLD | TRACE_NO_UNSTICK, nullptr);
        float backOff = direction.Length() * 0.0125f;
        float contact = hit.hit ? hit.fraction + backOff : 1.0f;
        if (hit.hit && hit.fraction > -1.0f) {
            // Where the sweep says contact begins, the box touches (a little
            // grown box must overlap) ...
            EXPECT_TRUE(AnyOverlap(triangles, PlacedBox(box, origin + direction * contact, 1e-3f))) << i;
            hits++;
        }
        // ... and nowhere before it.
        const int steps = 2000;
        float first = 2.0f;
        for (int s = 0; s <= steps; s++) {
            float t = float(s) / steps;
            if (AnyOverlap(triangles, PlacedBox(box, origin + direction * t))) {
                float lo = s == 0 ? 0.0f : float(s - 1) / steps, hi = t;
                if (s == 0)
                    hi = 0.0f;
                for (int k = 0; k < 30 && s > 0; k++) {
                    float mid = (lo + hi) * 0.5f;
                    (AnyOverlap(triangles, PlacedBox(box, origin + direction * mid)) ? hi : lo) = mid;
                }
                first = hi;
                break;
            }
        }
        if (first == 0.0f)
            starts++;
        if (first <= 1.0f) {
            ASSERT_TRUE(hit.hit) << i;
            EXPECT_NEAR(contact, first, 1e-4f) << i;
        }
        if (hit.hit && hit.fraction > 0.0f) {
            EXPECT_FALSE(AnyOverlap(triangles, PlacedBox(box, origin + direction * hit.fraction))) << i;
        }
        if (hit.hit) {
            EXPECT_GE(hit.fraction, -1.0f);
            EXPECT_NEAR(hit.normal.Length(), 1.0f, 1e-4f);
            EXPECT_LE(Geom::Dot(hit.normal, direction), 1e-4f);  // faces the moving box
        }
    }
    EXPECT_GT(hits, 50);
    EXPECT_GT(starts, 0);
}

// For boxes that start free, the full sweep (with its unstick step) ends
// where the box stands free by the trace's own overlap test, and by the
// independent clipping test.
TEST(MapTraceSweep, SweptBoxesEndFree)
{
    std::mt19937 rng(7);
    std::vector<Triangle> triangles = RandomTriangles(rng, 200, 15, 5);
    MapFile map;
    AddSolidMapBrush(map, triangles, 0);
    MapTrace trace;
    trace.AttachMap(&map);
    std::uniform_real_distribution<float> pos(-16, 16), dir(-20, 20), size(0.2f, 1.5f);
    int tested = 0;
    for (int i = 0; i < 400; i++) {
        Vec3 half = { size(rng), size(rng), size(rng) };
        Box3 box = MakeBox(Vec3{ 0, 0, 0 } - half, half);
        Vec3 origin = { pos(rng), pos(rng), pos(rng) };
        if (trace.BoxOverlaps(box, origin, TRACE_WORLD, nullptr))
            continue;
        EXPECT_FALSE(AnyOverlap(triangles, PlacedBox(box, origin))) << i;
        Vec3 direction = { dir(rng), dir(rng), dir(rng) };
        Actor::TraceResult hit;
        trace.SweepBox(hit, box, { origin, direction }, 1.0f, TRACE_WORLD, nullptr);
        Vec3 end = origin + direction * hit.fraction;
        EXPECT_FALSE(trace.BoxOverlaps(box, end, TRACE_WORLD, nullptr)) << i;
        EXPECT_FALSE(AnyOverlap(triangles, PlacedBox(box, end))) << i;
        EXPECT_GE(hit.fraction, -1.0f);
        tested++;
    }
    EXPECT_GT(tested, 100);
}

// A floor at z = 0 (two triangles over [-50, 50]^2): the back-off, the
// clamp at -1, the unstick step's bisection and the surface flags of the
// hit poly.
TEST(MapTraceSweep, BackOffAndUnstick)
{
    MapFile map;
    AddSolidMapBrush(map,
                     { { { { -50, -50, 0 }, { 50, -50, 0 }, { 50, 50, 0 } } },
                       { { { -50, -50, 0 }, { 50, 50, 0 }, { -50, 50, 0 } } } },
                     kSurfaceLadder);
    MapTrace trace;
    trace.AttachMap(&map);
    Box3 box = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    struct Case {
        const char* what;
        Vec3 origin, direction;
        int32_t flags;
        bool hit;
        float fraction;
    };
    const Case cases[] = {
        // Bottom reaches the floor after 4 of 10 units: 0.4 - 10 * 0.0125.
        { "falling", { 0, 0, 5 }, { 0, 0, -10 }, TRACE_WORLD, true, 0.4f - 0.125f },
        { "falling, no unstick", { 0, 0, 5 }, { 0, 0, -10 }, TRACE_WORLD | TRACE_NO_UNSTICK, true, 0.275f },
        { "unit direction backs off 0.0125", { 0, 0, 5 }, { 0, 0, -1 }, TRACE_WORLD, true, 4.0f - 0.0125f },
        { "resting on the floor, pushed down", { 0, 0, 1 }, { 0, 0, -2 }, TRACE_WORLD, true, -0.025f },
        { "resting, long push clamps at -1", { 0, 0, 1 }, { 0, 0, -100 }, TRACE_WORLD | TRACE_NO_UNSTICK, true,
          -1.0f },
        { "buried, moving along: no free position", { 0, 0, 0.5f }, { 4, 0, 0 }, TRACE_WORLD, true, 0.0f },
        { "buried, no unstick keeps the back-off", { 0, 0, 0.5f }, { 4, 0, 0 }, TRACE_WORLD | TRACE_NO_UNSTICK,
          true, -0.05f },
        { "missing the floor", { 0, 0, 5 }, { 3, 0, 1 }, TRACE_WORLD, false, 1.0f },
        { "world not traced", { 0, 0, 5 }, { 0, 0, -10 }, TRACE_ACTORS, false, 1.0f },
    };
    for (const Case& c : cases) {
        Actor::TraceResult hit;
        float maxFraction = c.direction.Length() < 1.5f ? 10.0f : 1.0f;
        trace.SweepBox(hit, box, { c.origin, c.direction }, maxFraction, c.flags, nullptr);
        EXPECT_EQ(hit.hit, c.hit) << c.what;
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-5f) << c.what;
        if (c.hit && c.direction.z < 0) {
            EXPECT_NEAR(hit.normal.z, 1.0f, 1e-5f) << c.what;
            EXPECT_EQ(hit.surfaceFlags, kSurfaceLadder) << c.what;
        }
    }
    // Without a map nothing is hit and the record stays cleared.
    Actor::TraceResult none;
    MapTrace empty;
    empty.SweepBox(none, box, { { 0, 0, 5 }, { 0, 0, -1 } }, 1.0f, TRACE_WORLD, nullptr);
    EXPECT_FALSE(none.hit);
    EXPECT_EQ(none.fraction, 0.0f);
}

namespace {

// Boxes of actors for the actor tree: their collision shape's bounds.
void BuildActorTreeOf(MapTrace& trace, const std::vector<Actor*>& list)
{
    Array<Actor*> actors;
    Array<Box3> boxes;
    for (Actor* a : list) {
        Vec3 centre = IsPhysActor(a) ? static_cast<PhysActor*>(a)->movement->origin : a->origin;
        Vec3 half = { 6, 6, 6 };
        if (IsPhysActor(a) && !a->HasKind(Actor::kKindBrush)) {
            PhysActor* p = static_cast<PhysActor*>(a);
            half = { p->collision->radius, p->collision->radius, p->collision->height };
        }
        actors.Add(a);
        boxes.Add(MakeBox(centre - half, centre + half));
    }
    trace.BuildActorTree(actors, boxes);
}

} // namespace

// A box (radius 1, half height 2) moving along +x at z = 5 toward capsule
// actors (radius 1, half height 3) standing at x = 20 and beyond: the
// combined shape, triggers, the ignore links both ways and the cylinder
// collision choices.
TEST_F(MapTraceTest, SweepsAgainstActorShapes)
{
    MapFile map;
    AddSolidMapBrush(map, {}, 0);
    MapTrace trace;
    trace.AttachMap(&map);
    Box3 box = MakeBox({ -1, -1, -2 }, { 1, 1, 2 });
    auto make = [](Vec3 origin) {
        ObjectPtr<PhysActor> a = CreateEngineObject<PhysActor>();
        a->movement->origin = origin;
        a->collision->radius = 1;
        a->collision->height = 3;
        return a;
    };
    ObjectPtr<PhysActor> mover = make({ 0, 0, 5 });
    ObjectPtr<PhysActor> wall = make({ 20, 0, 5 });
    ObjectPtr<PhysActor> trigger = make({ 10, 0, 5 });
    trigger->collision->shape = PhysActor::CS_CAPSULE_TRIGGER;
    BuildActorTreeOf(trace, { wall.Get(), trigger.Get(), mover.Get() });
    TraceRay ray = { { 0, 0, 5 }, { 40, 0, 0 } };
    const int32_t flags = TRACE_ACTORS | TRACE_NO_UNSTICK;

    // Combined radius: max(1, 1) * min(1, 1) + max(1, 1) = 2: contact at x = 18.
    Actor::TraceResult hit;
    trace.SweepBox(hit, box, ray, 1.0f, flags, mover.Get());
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.actor, wall.Get());
    EXPECT_EQ(hit.trigger, trigger.Get());  // passed through, reported
    EXPECT_NEAR(hit.fraction, 18.0f / 40.0f - 40.0f * 0.0125f, 1e-5f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-5f);

    // A trigger that already holds the start is reported too.
    trigger->movement->origin = { 1, 0, 5 };
    BuildActorTreeOf(trace, { wall.Get(), trigger.Get(), mover.Get() });
    trace.SweepBox(hit, box, ray, 1.0f, flags, mover.Get());
    EXPECT_EQ(hit.trigger, trigger.Get());
    EXPECT_EQ(hit.actor, wall.Get());

    // The wall ignoring the mover, or the mover ignoring the wall: no hit.
    wall->collision->ignore = mover.Get();
    trace.SweepBox(hit, box, ray, 1.0f, flags, mover.Get());
    EXPECT_FALSE(hit.hit);
    wall->collision->ignore = nullptr;
    mover->collision->ignore = wall.Get();
    trace.SweepBox(hit, box, ray, 1.0f, flags, mover.Get());
    EXPECT_FALSE(hit.hit);
    mover->collision->ignore = nullptr;

    // Layers: a wall on a layer the flags do not trace is passed.
    wall->collision->layerMask = 0x10;
    trace.SweepBox(hit, box, ray, 1.0f, flags, mover.Get());
    EXPECT_FALSE(hit.hit);
    wall->collision->layerMask = 8;

    // Moving in over the wall's top: the capsule's cap (half length
    // 3 - 1 + m with m = 2 - 1) is lower at the rim than the cylinder's
    // flat top (3 + 2), so a box passing 4.6 above the wall's centre at
    // distance 1.5 grazes the cylinder only (the capsule's cap reaches
    // 3 + sqrt(4 - 1.5^2) = 4.32 there).
    TraceRay high = { { 20 - 1.5f, -10, 9.6f }, { 0, 20, 0 } };
    struct Case {
        const char* what;
        PhysActor::EntityCollision moverKind, wallKind;
        bool hit;
    };
    const Case cases[] = {
        { "capsules", PhysActor::EC_DEFAULT, PhysActor::EC_DEFAULT, false },
        { "mover cylinder-both", PhysActor::EC_CYLINDER_BOTH, PhysActor::EC_DEFAULT, true },
        { "wall cylinder-both", PhysActor::EC_DEFAULT, PhysActor::EC_CYLINDER_BOTH, true },
        { "both cylinder", PhysActor::EC_CYLINDER, PhysActor::EC_CYLINDER, true },
        { "mover cylinder only", PhysActor::EC_CYLINDER, PhysActor::EC_DEFAULT, false },
        { "wall cylinder only", PhysActor::EC_DEFAULT, PhysActor::EC_CYLINDER, false },
    };
    for (const Case& c : cases) {
        mover->collision->entityCollision = c.moverKind;
        wall->collision->entityCollision = c.wallKind;
        trace.SweepBox(hit, box, high, 1.0f, flags, mover.Get());
        EXPECT_EQ(hit.hit && hit.actor == wall.Get(), c.hit) << c.what;
        EXPECT_EQ(trace.BoxOverlapsActors(nullptr, box, { 20 - 1.5f, 0, 9.6f }, flags, mover.Get()), c.hit)
            << c.what;
    }
}

// Six hundred actors in one box: every one is a candidate of the sweep and
// of its unstick step, and the nearest stops the box.
TEST_F(MapTraceTest, CrowdedSweepsKeepEveryCandidate)
{
    MapFile map;
    AddSolidMapBrush(map, {}, 0);
    MapTrace trace;
    trace.AttachMap(&map);
    std::vector<ObjectPtr<PhysActor>> crowd;
    std::vector<Actor*> list;
    for (int i = 0; i < 600; i++) {
        ObjectPtr<PhysActor> a = CreateEngineObject<PhysActor>();
        a->movement->origin = { 5.0f + float(599 - i) * 0.01f, float((599 - i) % 7) * 0.01f, 0 };
        a->collision->radius = 0.5f;
        a->collision->height = 1;
        list.push_back(a.Get());
        crowd.push_back(std::move(a));
    }
    BuildActorTreeOf(trace, list);
    Box3 box = MakeBox({ -0.5f, -0.5f, -1 }, { 0.5f, 0.5f, 1 });
    Actor::TraceResult hit;
    trace.SweepBox(hit, box, { { 0, 0, 0 }, { 8, 0, 0 } }, 1.0f, TRACE_ACTORS, nullptr);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.actor, crowd[599].Get());  // the one at x = 5
    EXPECT_NEAR(hit.fraction, 4.0f / 8.0f - 8 * 0.0125f, 1e-5f);
    EXPECT_FALSE(trace.BoxOverlaps(box, hit.position, TRACE_ACTORS, nullptr));
    EXPECT_TRUE(trace.BoxOverlaps(box, { 6, 0, 0 }, TRACE_ACTORS, nullptr));
}

// A brush actor turned by 90 degrees of yaw: its map brush's wall (x = 0 in
// the brush's frame) stands across y in the world. Sweeps and overlaps move
// into the brush's frame, placed where the brush is simulated, not where it
// is drawn (a step behind); a map brush index past the map's brushes is no
// brush at all.
TEST_F(MapTraceTest, SweepsAgainstBrushActors)
{
    MapFile map;
    AddSolidMapBrush(map, {}, 0);
    AddSolidMapBrush(map,
                     { { { { 0, -5, -5 }, { 0, 5, -5 }, { 0, 5, 5 } } }, { { { 0, -5, -5 }, { 0, 5, 5 }, { 0, -5, 5 } } } },
                     kSurfaceTwoSided);
    MapTrace trace;
    trace.AttachMap(&map);
    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    brush->mapBrush = 1;
    brush->movement->origin = { 0, 10, 0 };
    brush->origin = { 0, 40, 0 };
    brush->angles = { 45, 0, 0 };
    brush->collision->shape = PhysActor::CS_BRUSH;
    brush->collision->layerMask = TRACE_BRUSHES;
    BuildActorTreeOf(trace, { brush.Get() });
    Box3 box = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    const int32_t flags = TRACE_BRUSHES | TRACE_NO_UNSTICK;
    Actor::TraceResult hit;

    brush->movement->angles = { 0, 0, 0 };  // wall across x at x = 0
    trace.SweepBox(hit, box, { { -4, 10, 0 }, { 8, 0, 0 } }, 1.0f, flags, nullptr);
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.fraction, 3.0f / 8.0f - 0.1f, 1e-5f);
    EXPECT_EQ(hit.actor, brush.Get());

    brush->movement->angles = { 90, 0, 0 };  // now the wall runs across y at y = 10
    trace.SweepBox(hit, box, { { -4, 10, 0 }, { 8, 0, 0 } }, 1.0f, flags, nullptr);
    EXPECT_TRUE(hit.hit);  // the box starts on the wall
    EXPECT_LE(hit.fraction, 0.0f);
    trace.SweepBox(hit, box, { { 0, 4, 0 }, { 0, 8, 0 } }, 1.0f, flags, nullptr);
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.fraction, 5.0f / 8.0f - 0.1f, 1e-4f);
    EXPECT_NEAR(std::fabs(hit.normal.y), 1.0f, 1e-4f);
    EXPECT_TRUE(trace.BoxOverlapsBrush(box, { 0, 10.5f, 0 }, brush.Get()));
    EXPECT_FALSE(trace.BoxOverlapsBrush(box, { 0, 12, 0 }, brush.Get()));
    EXPECT_FALSE(trace.BoxOverlaps(box, { 0, 10.5f, 0 }, TRACE_ACTORS, nullptr));
    EXPECT_TRUE(trace.BoxOverlaps(box, { 0, 10.5f, 0 }, TRACE_BRUSHES, nullptr));

    for (int32_t index : { -1, 2, 1000 }) {
        brush->mapBrush = index;
        trace.SweepBox(hit, box, { { 0, 4, 0 }, { 0, 8, 0 } }, 1.0f, flags, nullptr);
        EXPECT_FALSE(hit.hit) << index;
        EXPECT_FALSE(trace.BoxOverlapsBrush(box, { 0, 10.5f, 0 }, brush.Get())) << index;
        EXPECT_FALSE(trace.BoxOverlaps(box, { 0, 10.5f, 0 }, TRACE_BRUSHES, nullptr)) << index;
    }
}

// A static model instance turned, scaled and moved: sweeps and overlaps
// through it (an oriented box in model space) agree with the same triangles
// placed in world space as the world's own brush, normals included, and a
// non-collidable instance is passed.
TEST(MapTraceSweep, StaticModelsMatchTheSamePlacedTriangles)
{
    std::mt19937 rng(31);
    TestModel model(RandomTriangles(rng, 120, 6, 3));
    Mat4 toWorld = Mat4::FromYawPitchRoll(35, -20, 70);
    for (int r = 0; r < 3; r++)
        toWorld[r] = toWorld[r] * 1.5f;
    toWorld.SetTranslation({ 3, -2, 4 });
    PlacedModelPair pair(&model, model.triangles, toWorld);
    MapTrace& viaModel = pair.viaModel;
    MapTrace& viaWorld = pair.viaWorld;
    const Box3& bounds = pair.bounds;

    std::uniform_real_distribution<float> pos(-15, 15), dir(-25, 25), size(0.2f, 1.5f);
    int hits = 0;
    for (int i = 0; i < 300; i++) {
        Vec3 half = { size(rng), size(rng), size(rng) };
        Box3 box = MakeBox(Vec3{ 0, 0, 0 } - half, half);
        TraceRay ray = { { pos(rng), pos(rng), pos(rng) }, { dir(rng), dir(rng), dir(rng) } };
        const int32_t flags = TRACE_WORLD | TRACE_NO_UNSTICK;
        Actor::TraceResult a, b;
        viaModel.SweepBox(a, box, ray, 1.0f, flags, nullptr);
        viaWorld.SweepBox(b, box, ray, 1.0f, flags, nullptr);
        ASSERT_EQ(a.hit, b.hit) << i;
        EXPECT_NEAR(a.fraction, b.fraction, 2e-4f) << i;
        EXPECT_EQ(viaModel.BoxOverlaps(box, ray.origin, TRACE_WORLD, nullptr),
                  viaWorld.BoxOverlaps(box, ray.origin, TRACE_WORLD, nullptr))
            << i;
        if (a.hit && a.fraction > 0.0f) {
            EXPECT_GT(Geom::Dot(a.normal, b.normal), 0.999f) << i;
            EXPECT_GE(a.surfaceFlags, 0x100u) << i;  // the model triangle's flags
            hits++;
        }
    }
    EXPECT_GT(hits, 15);

    viaModel.staticModels[0].collidable = 0;
    Actor::TraceResult none;
    viaModel.SweepBox(none, MakeBox({ -1, -1, -1 }, { 1, 1, 1 }), { bounds.Centre() - Vec3{ 30, 0, 0 }, { 60, 0, 0 } },
                      1.0f, TRACE_WORLD, nullptr);
    EXPECT_FALSE(none.hit);
}

// A mover that starts inside an actor's shape is not hit by it (the ray
// starts inside), but the unstick step finds its end blocked and, with no
// free position behind it, reports a hit at 0.
TEST_F(MapTraceTest, UnstickPullsBackFromActorsTheSweepMissed)
{
    MapFile map;
    AddSolidMapBrush(map, {}, 0);
    MapTrace trace;
    trace.AttachMap(&map);
    ObjectPtr<PhysActor> post = CreateEngineObject<PhysActor>();
    post->movement->origin = { 0, 0, 0 };
    post->collision->radius = 2;
    post->collision->height = 4;
    BuildActorTreeOf(trace, { post.Get() });
    Box3 box = MakeBox({ -0.5f, -0.5f, -0.5f }, { 0.5f, 0.5f, 0.5f });
    Actor::TraceResult hit;
    trace.SweepBox(hit, box, { { 0, 0, 0 }, { 1, 0, 0 } }, 1.0f, TRACE_ACTORS | TRACE_NO_UNSTICK, nullptr);
    EXPECT_FALSE(hit.hit);
    EXPECT_EQ(hit.fraction, 1.0f);
    trace.SweepBox(hit, box, { { 0, 0, 0 }, { 1, 0, 0 } }, 1.0f, TRACE_ACTORS, nullptr);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.fraction, 0.0f);
}
