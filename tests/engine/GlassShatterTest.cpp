// Glass shattering of a 2 x 2 pane of two triangles. Shard layouts come
// from the timer-seeded thread generator, so the tests check invariants:
// the shards tile the pane (their areas sum to its area), no shard edge is
// longer than its limit near or far from the impact, and the outward speed
// factor stays at or below 0.5; plus the fan of a large limit and the calls
// that must do nothing.
#include "engine/EngineClasses.h"

#include "engine/MapFile.h"
#include "engine/NativeClassRegistration.h"
#include "engine/Runtime.h"
#include "engine/ThreadRandom.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Engine;
using Geom::Vec3;

namespace {

// A physics actor whose shape is a rigid set: shards get three points at
// the midpoints of their corners and centre, so the corners can be read
// back.
class RigidShard : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::TestRigidShard";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<RigidShard, &RigidShard::s_classInfo>(registering, PhysActor::kClassName, 0, nullptr);
    }
    RigidShard() { collision->shape = CS_RIGID_PARTICLE; }
};

class GlassShatterTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        RigidShard::RegisterClass(true);
        runtime = Runtime::Create();
        MapFile& map = runtime->map;
        map.AddMapBrush();  // the world
        MapBrush& pane = map.AddMapBrush();
        pane.firstPoly = 0;
        pane.polyCount = 1;
        const Vec3 corners[4] = { { -1, 0, -1 }, { 1, 0, -1 }, { 1, 0, 1 }, { -1, 0, 1 } };
        for (const Vec3& c : corners) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(c));
            pv.normal = uint32_t(map.normals.Add(Vec3{ 0, -1, 0 }));
            pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ c.x, c.z }));
            map.packedVertices.Add(pv);
        }
        MapPoly poly = {};
        poly.firstTriangle = 0;
        poly.triangleCount = 2;
        map.polys.Add(poly);
        map.triangles.Add(MapTriangle{ 0, 1, 2, 0, 0 });
        map.triangles.Add(MapTriangle{ 0, 2, 3, 0, 0 });
        brush = CreateEngineObject<Brush>();
        brush->mapBrush = 1;
        brush->Actor::UpdateRenderTransform();
    }
    void TearDown() override
    {
        brush = ObjectPtr<Brush>();
        Runtime::Destroy();
        RigidShard::RegisterClass(false);
        EngineClassesFixture::TearDown();
    }

    Runtime* runtime = nullptr;
    ObjectPtr<Brush> brush;
};

float Area(const Vec3& a, const Vec3& b, const Vec3& c) { return Geom::Cross(b - a, c - a).Length() * 0.5f; }

} // namespace

TEST_F(GlassShatterTest, ShardsTileThePaneWithinTheirEdgeLimits)
{
    struct Case {
        const char* what;
        Vec3 impact;
        Vec3 velocity;
        float maxEdge;
    };
    const Case cases[] = {
        { "centre", { 0, -1, 0 }, { 0, 5, 0 }, 0.5f },
        { "near a corner", { 0.8f, -2, -0.7f }, { 0, 4, 0 }, 0.3f },
        // Parallel to the pane: the ray misses and the nearest triangle breaks.
        { "missed", { 0.5f, -1, 0.2f }, { 1, 0, 0 }, 0.4f },
    };
    for (const Case& c : cases) {
        Array<ObjectPtr<Actor>> shards;
        int32_t count = brush->ShatterGlass(RigidShard::s_classInfo, c.impact, c.velocity, c.maxEdge, &shards);
        ASSERT_EQ(count, shards.Count()) << c.what;
        ASSERT_GT(count, 8) << c.what;
        double area = 0;
        for (const ObjectPtr<Actor>& a : shards) {
            const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
            ASSERT_EQ(shard->rigid->points.Count(), 3);
            ASSERT_EQ(shard->rigid->links.Count(), 3);
            Vec3 centre = shard->movement->origin;
            EXPECT_EQ(centre, a->origin);
            Vec3 v[3];
            for (int k = 0; k < 3; k++)
                v[k] = shard->rigid->points[k].pos * 2.0f - centre;
            area += Area(v[0], v[1], v[2]);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(v[k].y, 0.0f, 1e-5f);
                float edge = (v[(k + 1) % 3] - v[k]).Length();
                EXPECT_LE(edge, c.maxEdge + 1e-4f) << c.what;
            }
            EXPECT_EQ(shard->rigid->velocityLatch, (Vec3{ 0, 0, 0 }));
        }
        EXPECT_NEAR(area, 4.0, 1e-4) << c.what;
    }
}

// The limit near the impact: every shard whose centre is within 1/30 of
// the impact vertex has edges of at most a tenth of the maximal edge, and
// no speed factor exceeds 0.5.
TEST_F(GlassShatterTest, ShardsNearTheImpactAreSmallAndSlow)
{
    // The split points are random: a fixed seed keeps the pieces, and with
    // them a shard beside the impact, the same on every run.
    SeedThreadRandom(0x0123456789ABCDEFull, 0x0FEDCBA987654321ull);
    Vec3 impact = { 0.1f, -1, 0.2f };
    Vec3 velocity = { 0, 3, 0 };
    Array<ObjectPtr<Actor>> shards;
    brush->ShatterGlass(RigidShard::s_classInfo, impact, velocity, 0.6f, &shards);
    Vec3 hit = { 0.1f, 0, 0.2f };
    int nearImpact = 0;
    for (const ObjectPtr<Actor>& a : shards) {
        const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
        Vec3 c = a->origin;
        float limit = 0.6f * std::min(1.0f, std::max(0.1f, 3.0f * (hit - c).Length()));
        for (int k = 0; k < 3; k++) {
            Vec3 p = shard->rigid->points[k].pos * 2.0f - c;
            Vec3 q = shard->rigid->points[(k + 1) % 3].pos * 2.0f - c;
            EXPECT_LE((q - p).Length(), limit + 1e-4f);
        }
        nearImpact += (hit - c).Length() < 1.0f / 30.0f;
        Vec3 full = (c - hit) * 10.0f + velocity;
        EXPECT_LE(a->velocity.Length(), 0.5f * full.Length() + 1e-4f);
        EXPECT_GE(a->velocity.Length(), 0.1f * full.Length() - 1e-4f);
    }
    EXPECT_GT(nearImpact, 0);
}

// A limit above every edge gives one fan triangle per outline edge: the
// pane's four sides, not the shared diagonal.
TEST_F(GlassShatterTest, LargeLimitGivesOneShardPerOutlineEdge)
{
    Array<ObjectPtr<Actor>> shards;
    EXPECT_EQ(brush->ShatterGlass(RigidShard::s_classInfo, { 0, -1, 0 }, { 0, 1, 0 }, 100.0f, &shards), 4);
    double area = 0;
    for (const ObjectPtr<Actor>& a : shards) {
        const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
        Vec3 c = a->origin;
        area += Area(shard->rigid->points[0].pos * 2.0f - c, shard->rigid->points[1].pos * 2.0f - c,
                     shard->rigid->points[2].pos * 2.0f - c);
    }
    EXPECT_NEAR(area, 4.0, 1e-5);
}

// Calls that must spawn nothing: a limit of zero, below zero or not a
// number (every edge would be cut without end), no compiled record, an
// index past the compiled brushes. A tiny limit stops at 100 000 shards
// with one warning.
TEST_F(GlassShatterTest, DegenerateCallsSpawnNothingAndHugeOnesStop)
{
    for (float m : { 0.0f, -1.0f, std::nanf("") })
        EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, m), 0) << m;
    for (int32_t index : { -1, 2, 1 << 30 }) {
        brush->mapBrush = index;
        EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, 0.5f), 0) << index;
    }
    brush->mapBrush = 1;
    LogLines log;
    EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, 0.002f), 100000);
    EXPECT_EQ(log.Count("ShatterGlass: stopped after 100000 shards"), 1);
}
