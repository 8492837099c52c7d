// A running world for the physics tests: the world object with a compiled
// map built in the test from quads and closed boxes (one poly per
// triangle, faces turned outward), its collision tree attached, an actor
// tree over the test's actors, a water-zone lookup by height and a
// main-thread queue the test drains. Also a physics actor class that
// records the events it receives.
#pragma once

#include "Core/Reflect/ClassInfo.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/Plane.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/actors/PhysActor.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/scripthost/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace PhysTest {

using Geom::Box3;
using Geom::Vec3;

struct Triangle {
    Vec3 v[3];
    uint64_t flags;
};

// One event an actor received: its name, the receiver and the other actor.
struct Event {
    std::string name;
    Engine::PhysActor* self;
    Engine::PhysActor* who;
    float value;
};

// Events in delivery order; the test clears it.
inline std::vector<Event>& Events()
{
    static std::vector<Event> events;
    return events;
}

// A physics actor that records Bump, BumpInto, Bounce, Landed and
// ToggleWater.
class Recorder : public Engine::PhysActor {
public:
    static constexpr const char* kClassName = "Engine::TestPhysRecorder";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        Engine::RegisterNativeClass<Recorder, &Recorder::s_classInfo>(registering, Engine::PhysActor::kClassName, 0,
                                                               nullptr);
    }
    void Bump(const BumpInfo& info) override { Events().push_back({ "Bump", this, info.who.Get(), 0 }); }
    void BumpInto(const BumpInfo& info) override { Events().push_back({ "BumpInto", this, info.who.Get(), 0 }); }
    void Bounce(const Vec3& normal) override { Events().push_back({ "Bounce", this, nullptr, normal.z }); }
    void Landed(Engine::PhysActor* ground, const Vec3&, float fall) override
    {
        Events().push_back({ "Landed", this, ground, fall });
    }
    void ToggleWater(bool entered) override { Events().push_back({ "ToggleWater", this, nullptr, float(entered) }); }
};

inline int CountEvents(const std::string& name, const Engine::PhysActor* self)
{
    int n = 0;
    for (const Event& e : Events())
        n += e.name == name && (self == nullptr || e.self == self);
    return n;
}

using TaskQueue = MainThreadQueue;

class World {
public:
    World() { runtime = Engine::Runtime::Create(); }
    ~World()
    {
        Engine::Runtime::Destroy();
        waterZone = ObjectPtr<Engine::ZoneInfo>();
    }

    // A quad a, b, c, d (in order around it) facing along `outward`.
    void AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, const Vec3& outward, uint64_t flags = 0)
    {
        Vec3 n = Geom::Plane3::FromPoints(a, b, c).n;
        if (Geom::Dot(n, outward) < 0) {
            std::swap(b, d);
        }
        triangles.push_back({ { a, b, c }, flags });
        triangles.push_back({ { a, c, d }, flags });
    }

    // A closed box with its six faces turned outward.
    void AddBox(const Vec3& lo, const Vec3& hi, uint64_t flags = 0)
    {
        Vec3 c[8];
        for (int k = 0; k < 8; k++)
            c[k] = { (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z };
        AddQuad(c[0], c[1], c[3], c[2], { 0, 0, -1 }, flags);
        AddQuad(c[4], c[5], c[7], c[6], { 0, 0, 1 }, flags);
        AddQuad(c[0], c[1], c[5], c[4], { 0, -1, 0 }, flags);
        AddQuad(c[2], c[3], c[7], c[6], { 0, 1, 0 }, flags);
        AddQuad(c[0], c[2], c[6], c[4], { -1, 0, 0 }, flags);
        AddQuad(c[1], c[3], c[7], c[5], { 1, 0, 0 }, flags);
    }

    // The floor z = height over [-extent, extent]^2.
    void AddFloor(float height = 0, float extent = 100)
    {
        AddQuad({ -extent, -extent, height }, { extent, -extent, height }, { extent, extent, height },
                { -extent, extent, height }, { 0, 0, 1 });
    }

    // A closed box [lo, hi] in brush space as a further map brush, for a
    // brush actor to own; returns its index. Call before Build.
    int32_t AddBrushBox(const Vec3& lo, const Vec3& hi)
    {
        std::vector<Triangle> world;
        world.swap(triangles);
        AddBox(lo, hi);
        brushes.push_back(triangles);
        triangles.swap(world);
        return int32_t(brushes.size());
    }

    // Builds the compiled map (brush 0: every triangle; then the brushes
    // of AddBrushBox), each in its collision tree for sweeps and its render
    // tree for rays, and attaches it.
    void Build()
    {
        BuildBrush(triangles, false);
        for (const std::vector<Triangle>& brush : brushes)
            BuildBrush(brush, true);
        runtime->trace.AttachMap(&runtime->map);
    }

    // A map brush of the triangles; brush actors' records keep their bounds.
    void BuildBrush(const std::vector<Triangle>& list, bool withBounds)
    {
        Engine::MapFile& map = runtime->map;
        Array<uint32_t> elements;
        Array<Box3> boxes;
        Box3 bounds;
        for (const Triangle& t : list) {
            uint32_t packed[3];
            for (int k = 0; k < 3; k++) {
                Engine::MapPackedVertex pv = {};
                pv.position = uint32_t(map.vertices.Add(t.v[k]));
                pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ 0, 0 }));
                packed[k] = uint32_t(map.packedVertices.Add(pv));
            }
            Engine::MapPoly poly = {};
            poly.firstTriangle = uint32_t(map.triangles.count);
            poly.triangleCount = 1;
            poly.flags = t.flags;
            uint32_t polyIndex = uint32_t(map.polys.Add(poly));
            Vec3 normal = Geom::Plane3::FromPoints(t.v[0], t.v[1], t.v[2]).n;
            Engine::MapTriangle record = { packed[0], packed[1], packed[2], polyIndex,
                                           uint32_t(map.normals.Add(normal)) };
            uint32_t index = uint32_t(map.triangles.Add(record));
            Box3 box;
            for (const Vec3& v : t.v)
                box.AddPoint(v);
            bounds.Add(box);
            box.Inflate(1e-4f);
            elements.Add(index);
            boxes.Add(box);
        }
        auto makeTree = [&elements, &boxes] {
            auto tree = new Engine::MapKdTree(1e-4f);
            for (int32_t i = 0; i < elements.count; i++) {
                tree->elements.Add(elements[i]);
                tree->elementBoxes.Add(boxes[i]);
            }
            tree->Build(4, false);
            return OwnPtr<Engine::MapKdTree>(tree);
        };
        Engine::MapBrush& brush = map.AddMapBrush();
        brush.collisionTree = makeTree();
        brush.renderTree = makeTree();
        if (withBounds)
            brush.bounds = bounds;
    }

    // The actor tree over the actors' current bounds; each actor's two
    // collision-world entries become its leaf.
    void BuildActorTree(const std::vector<Engine::PhysActor*>& actors)
    {
        Array<Engine::Actor*> list;
        Array<Box3> boxes;
        for (Engine::PhysActor* a : actors) {
            Box3 box;
            a->GetBounds(box);
            list.Add(a);
            boxes.Add(box);
        }
        runtime->trace.BuildActorTree(list, boxes);
        for (Engine::PhysActor* a : actors)
            a->sweptCollisionEntry = a->collisionEntry;
    }

    // Points below waterLevel lie in a water zone: a zone partition of the
    // map renderer splits space at that height.
    void SetWater(float level)
    {
        waterLevel = level;
        AddWaterNode({ 0, 0, 1 }, -level, WaterZone(), nullptr);
    }
    // A water zone actor, made on first use.
    Engine::ZoneInfo* WaterZone()
    {
        if (!waterZone) {
            waterZone = CreateEngineObject<Engine::ZoneInfo>();
            waterZone->isWater = true;
        }
        return waterZone.Get();
    }
    // A partition node: points with n . p + d < 0 go behind it. A leaf zone
    // given as null leaves that side without a zone.
    int32_t AddWaterNode(const Vec3& n, float d, Engine::ZoneInfo* behind, Engine::ZoneInfo* before)
    {
        Array<ZoneBspNode>& partition = runtime->renderState->mapRenderer.zoneBsp;
        int32_t node = partition.Add(ZoneBspNode{ 0, 0, n, d, nullptr });
        partition[node].back = partition.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, behind });
        partition[node].front = partition.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, before });
        return node;
    }

    Engine::MapTrace& Trace() { return runtime->trace; }

    Engine::Runtime* runtime = nullptr;
    std::vector<Triangle> triangles;
    std::vector<std::vector<Triangle>> brushes;
    float waterLevel = -1e30f;
    ObjectPtr<Engine::ZoneInfo> waterZone;
};

// Engine classes plus the recording class, a world and a queue per test.
class Fixture : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        Recorder::RegisterClass(true);
        Events().clear();
    }
    void TearDown() override
    {
        queue.Drain();
        Events().clear();
        Recorder::RegisterClass(false);
        EngineClassesFixture::TearDown();
    }

    // A recording capsule actor placed at p (simulated and rendered).
    ObjectPtr<Recorder> Spawn(const Vec3& p, Engine::PhysActor::MoveType type = Engine::PhysActor::MT_WALKING)
    {
        ObjectPtr<Recorder> a = CreateEngineObject<Recorder>();
        a->origin = p;
        a->movement->origin = p;
        a->movement->prevOrigin = p;
        a->movement->type = type;
        return a;
    }

    TaskQueue queue;
};

// Runs the job system with that many workers, then restores the test
// binary's four (tests after this one post jobs that need them).
struct Workers {
    explicit Workers(int32_t count) { GetJobSystem()->Start(count); }
    ~Workers() { GetJobSystem()->Start(4); }
};

// The crowd scenes' world: a floor with stairs of 0.1 and 0.2, a wall, a
// ladder, a ramp of normal z 0.8, and water below z = 2 where x > 30. Boxes
// (low and high corner) given become map brushes 1, 2, ... for brush actors.
struct CrowdWorld : World {
    explicit CrowdWorld(const std::vector<std::pair<Vec3, Vec3>>& brushBoxes = {})
    {
        for (const std::pair<Vec3, Vec3>& box : brushBoxes)
            AddBrushBox(box.first, box.second);
        AddFloor(0, 60);
        AddBox({ 5, -20, -1 }, { 8, 20, 0.1f });     // a stair of 0.1
        AddBox({ 8, -20, -1 }, { 11, 20, 0.3f });    // then one of 0.2 more
        AddBox({ -20, 20, 0 }, { 20, 21, 6 });       // a wall
        AddBox({ -20, -22, 0 }, { -19, -12, 5 }, Engine::kSurfaceLadder);
        AddQuad({ -10, -10, 0 }, { -10, 0, 7.5f }, { -16, 0, 7.5f }, { -16, -10, 0 }, { 0, -0.6f, 0.8f });
        AddBox({ 30, -30, -4 }, { 31, 30, 0 });      // the pool's rim is the floor's edge
        Build();
        int32_t root = AddWaterNode({ 1, 0, 0 }, -30, nullptr, nullptr);
        int32_t pool = AddWaterNode({ 0, 0, 1 }, -2, WaterZone(), nullptr);
        runtime->renderState->mapRenderer.zoneBsp[root].front = pool;
    }
};

// The move type of a crowd's actor by its index: walkers, bouncers,
// flyers, ghosts and swimmers.
inline Engine::PhysActor::MoveType CrowdMoveType(int index)
{
    const Engine::PhysActor::MoveType types[] = { Engine::PhysActor::MT_WALKING, Engine::PhysActor::MT_WALKING,
                                                  Engine::PhysActor::MT_BOUNCING, Engine::PhysActor::MT_FLYING,
                                                  Engine::PhysActor::MT_GHOST, Engine::PhysActor::MT_SWIMMING };
    return types[index % 6];
}

// Places and sets up the index-th actor of a crowd from a seeded random
// sequence; every tenth (from the fourth) starts above an earlier one.
inline void PlaceCrowdActor(Engine::PhysActor& a, int index, uint32_t& seed,
                            const std::vector<Engine::PhysActor*>& earlier)
{
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / 16777216.0f;
    };
    Engine::PhysActor::MoveType type = CrowdMoveType(index);
    Vec3 p = { next() * 50 - 25, next() * 36 - 18, 1.05f + next() * 4 };
    if (type == Engine::PhysActor::MT_SWIMMING)
        p = { 35 + next() * 20, next() * 40 - 20, 1.0f };
    if (index % 10 == 3)
        p = earlier[size_t(index - 3)]->movement->origin + Vec3{ 0, 0, 2.5f };  // lands on another actor
    a.origin = a.movement->origin = a.movement->prevOrigin = p;
    a.movement->type = type;
    a.movement->canClimb = true;
    a.movement->canSwim = index % 4 == 0;
    a.movement->restitution = 0.7f;
    a.angles = { next() * 360, 0, 0 };
    a.controller->forward = next() < 0.6f ? 1.0f : 0.0f;
    a.controller->left = next() < 0.3f ? 0.5f : 0.0f;
    a.velocity = { next() * 6 - 3, next() * 6 - 3, next() * 4 };
}

} // namespace PhysTest
