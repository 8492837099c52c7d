// Navigation agents on maps built in the test: the collision floor for the
// physics step and a navigation mesh over it, driven frame by frame (physics
// step, Tick, TickAsync, PostTickAsync, the main-thread queue).
#include "Core/Config/CVar.h"
#include "Core/Reflect/Package.h"
#include "engine/render/RenderState.h"
#include "tests/engine/nav/NavTestMeshes.h"
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <cmath>
#include <string>
#include <vector>

extern IntCVar cv_r_nav;

using namespace Engine;
using namespace PhysTest;
using Geom::Vec4;

namespace {

constexpr float kDt = 1.0f / 55.0f;
constexpr float kLift = 1.5f;   // the capsule's centre above the floor

// Arrival announcements and triggers in the order they happen.
std::vector<std::string> g_announced;

// An actor that logs the triggers it receives.
class Door : public Actor {
public:
    static constexpr const char* kClassName = "Engine::TestNavDoor";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<Door, &Door::s_classInfo>(registering, Actor::kClassName, 0, nullptr);
    }
    void Trigger(Actor* instigator) override
    {
        g_announced.push_back(std::string("Trigger<-") + instigator->name.ToString().CStr());
    }
};

// An agent that counts its arrivals and jumps.
class TestAgent : public NavAgent {
public:
    static constexpr const char* kClassName = "Engine::TestNavAgent";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<TestAgent, &TestAgent::s_classInfo>(registering, NavAgent::kClassName, 0, nullptr);
    }
    void GoalReached() override
    {
        arrivals++;
        g_announced.push_back("GoalReached");
    }
    void Jump(float speed) override
    {
        jumps.push_back(speed);
        NavAgent::Jump(speed);
    }
    int arrivals = 0;
    std::vector<float> jumps;
};

class NavAgentTest : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        TestAgent::RegisterClass(true);
        Door::RegisterClass(true);
        g_announced.clear();
    }
    void TearDown() override
    {
        Door::RegisterClass(false);
        TestAgent::RegisterClass(false);
        Fixture::TearDown();
    }

    // The navigation mesh (agent height 3: route points at the capsule's
    // centre) attached to the world's navigation system.
    void AttachNavigation(World& world, const NavTest::MeshBuilder& mesh)
    {
        world.runtime->map.navMeshes.Add(mesh.Build(0.5f, 2 * kLift));
        world.runtime->nav.AttachMap(&world.runtime->map);
    }

    ObjectPtr<TestAgent> SpawnAgent(World& world, const Vec3& feet)
    {
        ObjectPtr<TestAgent> a = CreateEngineObject<TestAgent>();
        Vec3 p = feet + Vec3{ 0, 0, kLift };
        a->origin = p;
        a->movement->origin = p;
        a->movement->prevOrigin = p;
        a->movement->speed = 4;
        world.BuildActorTree({ a.Get() });
        return a;
    }

    // One frame of the world's driver.
    void Frame(TestAgent* a)
    {
        a->SendTickPhysicsAsync(kDt);
        queue.Drain();
        a->Tick(kDt);
        a->TickAsync(kDt);
        a->PostTickAsync(kDt);
        queue.Drain();
    }
};

NavTest::MeshBuilder Floor(float x0, float x1, float y1)
{
    NavTest::MeshBuilder b;
    b.Grid(x0, 0, 0, int32_t(x1 - x0), int32_t(y1), [](int32_t, int32_t) { return true; });
    return b;
}

float FlatDistance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

} // namespace

TEST_F(NavAgentTest, WalksItsRouteAndAnnouncesArrivalOnceThenTriggersItsEvent)
{
    World world;
    world.AddFloor(0, 50);
    world.Build();
    AttachNavigation(world, Floor(0, 20, 6));
    ObjectPtr<TestAgent> a = SpawnAgent(world, { 1, 3, 0 });
    // The agent and a door tagged with its arrival event share a level.
    ObjectPtr<Core::Package> level(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
    ObjectPtr<Door> door = CreateEngineObject<Door>();
    door->tag = Name::FromCStr("arrived");
    a->name = Name::FromCStr("walker");
    ASSERT_TRUE(level->AddChild(a.Get()));
    ASSERT_TRUE(level->AddChild(door.Get()));
    a->navigation->goalReachedEvent = Name::FromCStr("arrived");
    Vec3 goal = { 16, 4, kLift };
    a->NavigateTo(goal);
    EXPECT_TRUE(a->navigation->dirtyFlag);
    int arrivedAt = -1;
    for (int frame = 0; frame < 1200 && arrivedAt < 0; frame++) {
        Frame(a.Get());
        if (a->arrivals > 0)
            arrivedAt = frame;
        ASSERT_FALSE(std::isnan(a->movement->origin.x)) << frame;
    }
    ASSERT_GE(arrivedAt, 0);
    EXPECT_LE(FlatDistance(a->movement->origin, goal), 2 * a->collision->radius + 0.5f);
    EXPECT_FALSE(a->IsNavigating());
    EXPECT_EQ(a->controller->direction, Vec3(0, 0, 0));
    for (int frame = 0; frame < 100; frame++)
        Frame(a.Get());
    EXPECT_EQ(a->arrivals, 1);
    // The script event first, then the arrival event, each once.
    EXPECT_EQ(g_announced, (std::vector<std::string>{ "GoalReached", "Trigger<-walker" }));
    // It faced its way: the yaw turned toward +x.
    EXPECT_LT(std::fabs(std::remainder(a->movement->angles.x, 360.0f)), 60.0f);
}

// The goal lies across a pit; a jump link crosses it. The link starts well
// inside the mesh, where the probes toward it are clear.
TEST_F(NavAgentTest, CrossesAJumpLink)
{
    World world;
    world.AddFloor(-6, 60);
    world.AddBox({ 0, 0, -6 }, { 10, 10, 0 });
    world.AddBox({ 11, 0, -6 }, { 40, 10, 0 });
    world.Build();
    NavTest::MeshBuilder mesh;
    std::vector<int32_t> near = mesh.Grid(0, 0, 0, 10, 10, [](int32_t, int32_t) { return true; });
    std::vector<int32_t> far = mesh.Grid(11, 0, 0, 29, 10, [](int32_t, int32_t) { return true; });
    mesh.Link({ 8.7f, 5.3f, 0 }, { 11.7f, 5.3f, 0 }, true, 4, near[5 * 10 + 8], far[5 * 29 + 0]);
    AttachNavigation(world, mesh);
    ObjectPtr<TestAgent> a = SpawnAgent(world, { 1, 5, 0 });
    a->movement->speed = 10;   // fast enough to clear the pit from the link
    Vec3 goal = { 24, 5, kLift };
    a->NavigateTo(goal);
    for (int frame = 0; frame < 3000 && a->arrivals == 0; frame++)
        Frame(a.Get());
    ASSERT_EQ(a->jumps.size(), 1u);
    EXPECT_EQ(a->jumps[0], 10.0f);
    EXPECT_EQ(a->arrivals, 1);
    EXPECT_GT(a->movement->origin.x, 11.0f);
    EXPECT_GT(a->movement->origin.z, -1.0f);   // on the far side, not in the pit
    EXPECT_LE(FlatDistance(a->movement->origin, goal), 2 * a->collision->radius + 0.5f);
}

TEST_F(NavAgentTest, NoRouteAnnouncesNothing)
{
    World world;
    world.AddFloor(0, 50);
    world.Build();
    AttachNavigation(world, Floor(0, 10, 4));
    struct Case {
        const char* name;
        Vec3 goal;
        int32_t hull;
    };
    const Case cases[] = {
        { "goal within 0.1", { 1.05f, 2.02f, kLift }, 0 },
        { "hull past the list", { 8, 2, kLift }, 3 },
        { "negative hull", { 8, 2, kLift }, -1 },
    };
    for (const Case& c : cases) {
        ObjectPtr<TestAgent> a = SpawnAgent(world, { 1, 2, 0 });
        a->navigation->hullIndex = c.hull;
        a->navigation->autoResetController = false;
        a->controller->direction = { 0.25f, 0, 0 };
        a->NavigateTo(c.goal);
        for (int frame = 0; frame < 20; frame++)
            Frame(a.Get());
        EXPECT_FALSE(a->IsNavigating()) << c.name;
        EXPECT_EQ(a->arrivals, 0) << c.name;
        // Without the reset switch a failed request leaves the wish alone.
        EXPECT_EQ(a->controller->direction, Vec3(0.25f, 0, 0)) << c.name;
    }
}

// With turnSpeed 180 and 0.1 s of physics since the last asynchronous tick
// the yaw moves at most 18 degrees; a target 90 degrees to the side leaves
// the wish decaying toward zero while the agent turns.
TEST_F(NavAgentTest, TurnsAtMostTurnSpeedPerTick)
{
    World world;
    world.AddFloor(0, 50);
    world.Build();
    AttachNavigation(world, Floor(0, 10, 10));
    ObjectPtr<TestAgent> a = SpawnAgent(world, { 5, 1, 0 });
    a->movement->angles.x = 0;   // facing +x, the goal lies along +y
    a->controller->direction = { 0.8f, 0, 0 };
    a->NavigateTo({ 5, 9, kLift });
    a->pendingTime = 0.1f;
    a->TickAsync(kDt);
    ASSERT_TRUE(a->IsNavigating());
    EXPECT_NEAR(a->movement->angles.x, 18.0f, 1e-3f);
    EXPECT_LT(a->controller->direction.Length(), 0.8f * 0.5f + 1e-4f);
    EXPECT_EQ(a->pendingTime, 0.0f);
}

// A route whose first step is a link behind the agent starts at point 2.
TEST_F(NavAgentTest, LinkBehindTheAgentIsSkipped)
{
    World world;
    world.AddFloor(0, 50);
    world.Build();
    NavTest::MeshBuilder mesh;
    std::vector<int32_t> left = mesh.Grid(0, 0, 0, 4, 2, [](int32_t, int32_t) { return true; });
    std::vector<int32_t> right = mesh.Grid(6, 0, 0, 4, 2, [](int32_t, int32_t) { return true; });
    mesh.Link({ 2.3f, 0.7f, 0 }, { 6.3f, 0.3f, 0 }, false, 4, left[2] + 1, right[0]);
    AttachNavigation(world, mesh);
    ObjectPtr<TestAgent> a = SpawnAgent(world, { 2.6f, 1.5f, 0 });
    // Facing +x: the link's start lies behind.
    if (a->localToWorld)
        *a->localToWorld = Geom::Mat4::FromYawPitchRoll(0, 0, 0);
    a->NavigateTo({ 8, 1, kLift });
    a->TickAsync(kDt);
    ASSERT_TRUE(a->IsNavigating());
    ASSERT_GT(a->navigation->path.count, 2);
    EXPECT_EQ(a->navigation->path[1].w, 128.0f);
    EXPECT_GE(a->navigation->pathIndex, 2);
}

// With r_nav on, a navigating agent draws its velocity, route and target
// into the world's debug lines.
TEST_F(NavAgentTest, DrawsItsRouteWhileNavigationDrawingIsOn)
{
    World world;
    world.AddFloor(0, 50);
    world.Build();
    AttachNavigation(world, Floor(0, 20, 6));
    ObjectPtr<TestAgent> a = SpawnAgent(world, { 1, 3, 0 });
    a->NavigateTo({ 16, 4, kLift });
    Frame(a.Get());
    ASSERT_TRUE(a->IsNavigating());
    EXPECT_EQ(world.runtime->renderState->debugBatches.Count(), 0) << "off by default";
    cv_r_nav.value = 1;
    Frame(a.Get());
    cv_r_nav.value = 0;
    int32_t lines = 0;
    for (const DebugLineBatch& batch : world.runtime->renderState->debugBatches)
        lines += batch.count / 2;
    EXPECT_GE(lines, 2) << "the velocity and at least one route leg";
}
