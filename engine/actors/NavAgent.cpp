// Engine::NavAgent: a physics actor that walks to a goal on the navigation
// mesh of its hull. The asynchronous tick asks the navigation system for a
// route when the goal changed, passes the route points it has reached (and
// jumps at jump-link points) and steers toward the next one by turning its
// yaw and writing its controller's movement wish; a fan of probe sweeps
// keeps it off walls, the mesh border and the predicted paths of actors the
// probes hit. The physics step moves it.
#include "engine/classes/EngineClasses.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Profile.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/actors/PhysActor.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/map/ReflectRecords.h"

#include <cmath>

extern FloatCVar cv_nav_goal_cos_bounds;
extern IntCVar cv_nav_predict;
extern IntCVar cv_r_nav;
extern IntCVar cv_r_nav_trace;

REFLECT_TYPE_NAME(Engine::NavAgent::Navigation, "Engine::NavAgent::Navigation")

namespace Engine {

using Geom::Vec3;
using Geom::Vec4;

static constexpr float kJumpStrength = 10.0f;
static constexpr int32_t kProbeMask = 0x48000008;
// Of two probes that are equally clear, the one nearer the heading wins.
static constexpr float kTurnPenaltyPerDegree = 1.0f / 45000.0f;

static Vec3 FlatUnit(const Vec3& v)
{
    return Vec3{ v.x, v.y, 0 }.NormalizedSafe();
}

// A debug line in the world's render state (colours 0xAARRGGBB); nothing
// without a world.
static void DebugLine(const Vec3& from, const Vec3& to, int32_t colour)
{
    Runtime* runtime = GetRuntime();
    if (runtime != nullptr && runtime->renderState)
        runtime->renderState->DrawDebugLine(from, to, colour);
}

NavAgent::~NavAgent() = default;

void NavAgent::GoalReached() {}

void NavAgent::SendGoalReached()
{
    if (IsScriptBound())
        ActorScript::CallMethod("GoalReached", this);
    else
        GoalReached();
}

void NavAgent::NavigateTo(const Vec3& goal)
{
    navigation->goal = goal;
    navigation->dirtyFlag = true;
    navigation->stuckTime = 0;
}

Vec3 NavAgent::PickRandomGoal(float radius, bool local)
{
    return PickRandomGoalAround(movement->origin, radius, local);
}

Vec3 NavAgent::PickRandomGoalAround(const Vec3& around, float radius, bool local)
{
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->nav.PickRandomPoint(navigation->hullIndex, around, radius, local) : Vec3{ 0, 0, 0 };
}

static Vec3 ForwardVector(const NavAgent& agent)
{
    if (agent.localToWorld)
        return (*agent.localToWorld)[0].XYZ();
    return Geom::Mat3::FromYawPitchRoll(agent.angles.x, agent.angles.y, agent.angles.z)[0];
}

void NavAgent::TickPhysicsAsync(float dt)
{
    pendingTime += dt;
    Vec3 before = movement->origin;
    PhysActor::TickPhysicsAsync(dt);
    if ((movement->origin - before).Length() >= dt * movement->speed * 0.5f)
        navigation->stuckTime = 0;
    else
        navigation->stuckTime += dt;
}

// A new route from the movement origin to the goal. A first step onto a
// link that lies behind the agent is skipped.
static void RequestRoute(NavAgent& agent)
{
    NavAgent::Navigation& n = *agent.navigation;
    if (!n.navigating)
        n.stuckTime = 0;
    n.dirtyFlag = false;
    n.path.count = 0;
    Runtime* runtime = GetRuntime();
    n.navigating = runtime != nullptr &&
                   runtime->nav.FindRoute(n.hullIndex, agent.movement->origin, n.goal, n.path, -1, -1);
    n.pathIndex = 0;
    if (n.path.count > 1 && n.path[1].w != 0 && Geom::Dot(n.path[1].XYZ() - agent.origin, ForwardVector(agent)) < 0)
        n.pathIndex = 2;
    if (n.path.count == 0)
        n.stuckTime = 0;
}

// Passes the point at pathIndex; at a jump-link point the agent's horizontal
// velocity turns toward the next point and it jumps.
static void PassPoint(NavAgent& agent, int32_t flags)
{
    NavAgent::Navigation& n = *agent.navigation;
    if (flags & 1) {
        if (n.pathIndex + 1 < n.path.count) {
            Vec3 toward = n.path[n.pathIndex + 1].XYZ() - agent.movement->origin;
            float distance = std::sqrt(toward.x * toward.x + toward.y * toward.y);
            float speed = std::sqrt(agent.velocity.x * agent.velocity.x + agent.velocity.y * agent.velocity.y);
            if (distance > 0 && speed > 0) {
                agent.velocity.x = toward.x / distance * speed;
                agent.velocity.y = toward.y / distance * speed;
            }
        }
        agent.SendJump(kJumpStrength);
    }
    n.pathIndex++;
}

// Turns toward P by at most turnTime x turnSpeed degrees and moves the
// movement wish half-way toward the chosen direction, weakened while the
// agent faces away from it.
static void SteerTowards(NavAgent& agent, const Vec4& point, float turnTime)
{
    NavAgent::Navigation& n = *agent.navigation;
    float u = point.x - agent.movement->origin.x;
    float v = point.y - agent.movement->origin.y;
    Vec3 dir;
    float score = agent.ChooseDirection(dir, false);
    if (dir.x * u + dir.y * v > 0) {
        u += (dir.x - u) * 0.75f;
        v += (dir.y - v) * 0.75f;
    }
    float desired = (u == 0 && v == 0) ? 0.0f : std::atan2(v, u) * (180.0f / 3.14159265358979f);
    if (desired < 0)
        desired += 360.0f;
    float& yaw = agent.movement->angles.x;
    float current = std::fmod(yaw, 360.0f);
    if (current < 0)
        current += 360.0f;
    float delta = desired - current;
    if (std::fabs(delta) > 180.0f)
        delta = (delta > 0 ? 1.0f : -1.0f) * (std::fabs(delta) - 360.0f);  // the shorter way round
    float turn = std::fmin(std::fabs(delta), std::fabs(turnTime * n.turnSpeed));
    yaw += delta > 0 ? turn : delta < 0 ? -turn : 0.0f;
    float facing = (45.0f - std::fmin(std::fabs(delta), 45.0f)) / 45.0f;
    float strength = std::fmin(1.0f, std::fmax(score, 0.5f));
    Vec3 wish = Vec3{ dir.x, dir.y, 0 };
    if (wish.LengthSquared() > 0)
        wish.Normalize();
    Vec3& direction = agent.controller->direction;
    direction += (wish * (strength * facing) - direction) * 0.5f;
}

void NavAgent::TickAsync(float dt)
{
    ProfileScope scope(2, "NavAgent::TickAsync");
    float turnTime = pendingTime;
    pendingTime = 0;
    PhysActor::TickAsync(dt);
    Navigation& n = *navigation;
    bool requested = n.dirtyFlag;
    if (requested)
        RequestRoute(*this);
    if (!n.navigating) {
        if (n.autoResetController)
            controller->direction = { 0, 0, 0 };
        n.stuckTime = 0;
        return;
    }
    if (turnTime == 0 && !requested)
        return;
    if (IsInWater())
        velocity.z = 2.0f;
    int32_t start = n.pathIndex;
    float radius = collision->radius;
    while (n.pathIndex < n.path.count) {
        const Vec4& point = n.path[n.pathIndex];
        int32_t flags = int32_t(point.w);
        float dx = point.x - movement->origin.x;
        float dy = point.y - movement->origin.y;
        float distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= radius) {
            PassPoint(*this, flags);
            continue;
        }
        if (n.pathIndex == n.path.count - 1 && distance <= 2 * radius) {
            n.pathIndex++;
            continue;
        }
        if (n.pathIndex > 0) {
            // Past the end of the segment from the previous point.
            const Vec4& previous = n.path[n.pathIndex - 1];
            float sx = point.x - previous.x, sy = point.y - previous.y;
            float length2 = sx * sx + sy * sy;
            float along = (movement->origin.x - previous.x) * sx + (movement->origin.y - previous.y) * sy;
            if (length2 > 0 && along / length2 >= 1) {
                PassPoint(*this, flags);
                continue;
            }
        }
        SteerTowards(*this, point, turnTime);
        break;
    }
    if (n.pathIndex != start)
        n.stuckTime = 0;
    if (n.pathIndex >= n.path.count) {
        n.navigating = false;
        n.stuckTime = 0;
        controller->direction = { 0, 0, 0 };
        goalReachedPending = true;
    }
}

// Mesh checks stop after a link (the agent may be off the mesh in a jump)
// and on a last leg the agent already runs straight along.
static bool MeshChecksOn(const NavAgent& agent)
{
    const NavAgent::Navigation& n = *agent.navigation;
    if (n.pathIndex >= 1 && n.pathIndex - 1 < n.path.count && (int32_t(n.path[n.pathIndex - 1].w) & 0x81) != 0)
        return false;
    if (n.path.count > 0 && n.pathIndex + 1 >= n.path.count) {
        Vec3 g = FlatUnit(n.path[n.path.count - 1].XYZ() - agent.movement->origin);
        Vec3 v = FlatUnit(agent.velocity);
        Vec3 x = ForwardVector(agent);
        x.z = 0;
        float bounds = cv_nav_goal_cos_bounds.value;
        if (Geom::Dot(v, g) > bounds && Geom::Dot(x, v) > bounds)
            return false;
    }
    return true;
}

struct NavProbe {
    float penalty;
    float clearance;
    Vec3 delta;
    Vec3 dir;
};

static void AddUnique(Array<PhysActor*>& actors, PhysActor* actor)
{
    for (PhysActor* known : actors)
        if (known == actor)
            return;
    actors.Add(actor);
}

float NavAgent::ChooseDirection(Vec3& direction, bool debug)
{
    Runtime* runtime = GetRuntime();
    Vec3 forward = Geom::Mat3::FromYawPitchRoll(movement->angles.x, 0, 0)[0];
    if (movement->onGround) {
        forward -= movement->groundNormal * Geom::Dot(forward, movement->groundNormal);
        if (forward.LengthSquared() > 0)
            forward.Normalize();
    }
    float radius = collision->radius;
    float length = std::fmin(5 * radius, 2.5f);
    direction = forward * length;
    if (runtime == nullptr)
        return 0;
    Geom::Box3 box = { { -0.9f * radius, -0.9f * radius, -collision->height },
                       { 0.9f * radius, 0.9f * radius, collision->height } };
    const Array<NavSteeringRotation>& table = runtime->nav.steeringRotations;
    StackArray<NavProbe, 19> probes;
    Array<PhysActor*> hitActors;
    for (const NavSteeringRotation& entry : table) {
        Vec3 dir = forward;
        dir.MultiplyMat3(entry.rotation);
        Actor::TraceResult hit;
        runtime->trace.SweepBox(hit, box, { origin, dir * length }, 1.0f, kProbeMask, this);
        probes.Add({ -std::fabs(entry.angle) * kTurnPenaltyPerDegree, hit.fraction, dir * length, dir });
        if (hit.actor != nullptr && hit.actor->IsA(PhysActor::StaticClass()))
            AddUnique(hitActors, static_cast<PhysActor*>(hit.actor));
    }
    if (MeshChecksOn(*this)) {
        int32_t triangle = runtime->nav.FindNearestTriangleFast(navigation->hullIndex, origin, collision->height * 3 + 0.05f);
        if (triangle >= 0) {
            for (NavProbe& probe : probes) {
                float walk = runtime->nav.Raycast(navigation->hullIndex, triangle, { origin, probe.delta }, 1, nullptr, -1);
                probe.clearance = std::fmin(probe.clearance, std::fmin(1.0f, walk + 0.25f));
            }
        }
    }
    if (cv_nav_predict.value != 0) {
        for (PhysActor* other : hitActors) {
            Vec3 predicted = other->movement->origin + other->velocity.NormalizedSafe() * (2 * other->collision->radius);
            for (NavProbe& probe : probes) {
                Vec3 normal;
                float k = Geom::RayCylinder(origin - predicted, probe.delta, 0.9f * radius + other->collision->radius,
                                            collision->height, normal);
                if (k <= 0)
                    k = 1;
                probe.clearance = std::fmin(probe.clearance, std::fmin(1.0f, std::fmax(k, 0.1f)));
            }
        }
    }
    float best = 0;
    bool drawProbes = debug && cv_r_nav_trace.value != 0;
    for (const NavProbe& probe : probes) {
        float score = probe.penalty + probe.clearance;
        if (score > best) {
            best = score;
            direction = probe.dir;
        }
        if (drawProbes)
            DebugLine(origin, origin + probe.delta * score, int32_t(0xffbacefau));
    }
    return best;
}

// The velocity, the route and the current target (r_nav); the probes and
// the chosen direction (r_nav_trace).
static void DrawNavigation(NavAgent& agent)
{
    const NavAgent::Navigation& n = *agent.navigation;
    if (!n.navigating)
        return;
    const Vec3& at = agent.movement->origin;
    if (cv_r_nav.value != 0) {
        DebugLine(at, at + agent.velocity, int32_t(0xff00ffffu));
        for (int32_t i = 1; i < n.path.count; i++)
            DebugLine(n.path[i - 1].XYZ(), n.path[i].XYZ(), int32_t(0xff0000ffu));
        if (n.pathIndex < n.path.count)
            DebugLine(at, n.path[n.pathIndex].XYZ(), int32_t(0xffffffffu));
    }
    if (cv_r_nav_trace.value != 0) {
        Vec3 dir;
        float score = agent.ChooseDirection(dir, true);
        DebugLine(agent.origin, agent.origin + dir * score, int32_t(0xff0000ffu));
    }
}

void NavAgent::Tick(float dt)
{
    PhysActor::Tick(dt);
    if (navigation->navigating || navigation->dirtyFlag)
        ScheduleAsyncTick();
    if ((flags & kFlagAsyncTickScheduled) == 0)
        DrawNavigation(*this);
}

void NavAgent::PostTickAsync(float dt)
{
    PhysActor::PostTickAsync(dt);
    if (goalReachedPending) {
        goalReachedPending = false;
        SendGoalReached();
        TriggerEvent(navigation->goalReachedEvent);
    }
    DrawNavigation(*this);
}

// The navigation record, owned by the agent and edited as a nested record;
// the pending physics time and the arrival announcement are native only.
void NavAgent::DescribeType(NavAgent* a, ClassInfo* c)
{
    StructInfo* navigationRecord = NewRecord<Navigation>(c, "Engine::NavAgent::Navigation");
    Navigation n;
    AddProperty(navigationRecord, &n, &n.turnSpeed, "turnSpeed", PropEditable);
    AddProperty(navigationRecord, &n, &n.goal, "goal", 0);
    AddProperty(navigationRecord, &n, &n.path, "path", 0);
    AddProperty(navigationRecord, &n, &n.pathIndex, "pathIndex", 0);
    AddProperty(navigationRecord, &n, &n.hullIndex, "hullIndex", PropEditable);
    AddProperty(navigationRecord, &n, &n.stuckTime, "stuckTime", 0);
    AddProperty(navigationRecord, &n, &n.dirtyFlag, "dirtyFlag", 0);
    AddProperty(navigationRecord, &n, &n.navigating, "navigating", 0);
    AddProperty(navigationRecord, &n, &n.autoResetController, "autoResetController", 0);
    AddProperty(navigationRecord, &n, &n.goalReachedEvent, "goalReachedEvent", PropEditable | PropHintTarget);
    AddRecord(c, navigationRecord);

    AddProperty(c, a, AsRef(&a->navigation), "navigation", PropEditable);
}

} // namespace Engine
