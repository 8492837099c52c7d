// The physics step of a physics actor, one fixed step (nominally 1/55 s) on
// a job thread: walking with steps, slopes, ground probes and landing; the
// ghost's free movement; climbing ladders, flying, swimming and bouncing.
// The step reads and writes only its own actor's records and the collision
// world's per-thread state; every script event it raises is posted to the
// main thread holding counted references to the actors involved.
#include "engine/actors/PhysActor.h"

#include "engine/resources/Material.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Box3;
using Geom::Vec3;
using Movement = PhysActor::Movement;

namespace {

// The rate of the fixed step: velocities estimated from two positions.
constexpr float kStepsPerSecond = 55.0f;
constexpr float kGravity = 19.62f;
// Distance the ground probe's cube drops below the feet. WalkStep keeps an actor on the ground
// without pulling it down, so anything further below than this counts as air.
constexpr float kGroundProbe = 0.075f;
// A too-steep ground probe that slides no further than this is a wedge.
constexpr float kWedgeDistance = 0.035f;
constexpr int32_t kMaxBounceSweeps = 4;

bool IsZero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

Box3 MakeBox(const Vec3& half)
{
    Box3 box;
    box.minv = Vec3{ 0, 0, 0 } - half;
    box.maxv = half;
    return box;
}

// The sweeps use a box and not a true capsule. collision->height is a half height here: the box
// reaches that far above and below the origin, so the feet are at origin.z - height.
Box3 CapsuleBox(const PhysActor& a)
{
    return MakeBox({ a.collision->radius, a.collision->radius, a.collision->height });
}

PhysActor* AsPhysActor(Actor* actor)
{
    return IsPhysActor(actor) ? static_cast<PhysActor*>(actor) : nullptr;
}

// The wish direction from the controller's axes in the frame of the actor's
// yaw and pitch, plus the controller's own direction, at most unit length.
Vec3 WishDirection(const PhysActor& a, float pitch, const Vec3& extra)
{
    const PhysActor::Controller& c = *a.controller;
    Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(a.angles.x, pitch, 0.0f);
    // Opposite axes cancel out. The sum is only ever shortened, so a half-pressed axis still gives
    // half speed, while forward 1 with left 1 (length 1.41) is cut to 1.
    Vec3 w = r[0] * (c.forward - c.backward) + r[1] * (c.left - c.right) + extra + c.direction;
    float length = w.Length();
    if (length > 1.0f)
        w = w * (1.0f / length);
    return w;
}

// True when the sleeping actor stays asleep (the step ends); wakes it when
// anything disturbed it.
bool StaysAsleep(PhysActor& a, const Vec3& wish)
{
    // The compares are exact: a push to the velocity or a move of the origin from outside is
    // enough to wake the actor. Callers must ask before they change the velocity, or their own
    // change would count as a disturbance.
    if (a.IsSleeping() && IsZero(wish) && IsZero(a.velocity) && a.movement->origin == a.sleepOrigin)
        return true;
    a.WakeUp();
    return false;
}

// Adds only the speed still lacking along the wish, so it does not brake an actor that is already
// faster. With speed 10, 4 already along a unit wish, acceleration 15 and dt 0.02, the gain is 6 *
// 0.3 = 1.8.
void Accelerate(PhysActor& a, const Vec3& wish, float speed, float dt)
{
    float gain = std::max(0.0f, speed - Geom::Dot(wish, a.velocity)) * std::min(1.0f, a.movement->acceleration * dt);
    a.velocity = a.velocity + wish * gain;
}

// At 1/55 s this takes about 18% of the velocity. The cap at 1 makes a step of 0.1 s or longer
// stop the actor instead of reversing it.
void ApplyFriction(PhysActor& a, float dt) { a.velocity = a.velocity - a.velocity * std::min(1.0f, 10.0f * dt); }

} // namespace

Box3 CubeBox(float half) { return MakeBox({ half, half, half }); }

// Gravity of the actor's zone (scaled by the zone), or the default
// downward pull; times the actor's own gravity scale.
Vec3 Gravity(const PhysActor& a)
{
    Vec3 g = { 0, 0, -kGravity };
    if (const ZoneInfo* zone = a.renderInfo->zone.Get())
        g = zone->gravityVector * (kGravity * zone->gravityScale);
    return g * a.movement->gravityScale;
}

// Has to follow each store of a new origin, as the bounds are read from the actor at the time of
// the call. A negative index means the actor has no such entry.
void GrowCollisionEntry(PhysActor& a, MapTrace& world)
{
    if (a.sweptCollisionEntry < 0)
        return;
    Box3 bounds;
    a.GetBounds(bounds);
    world.RefitActor(a.sweptCollisionEntry, bounds);
}

// The result's fraction is in units of `along`, not of maxFraction: with a unit `along`,
// maxFraction and fraction are plain distances. Callers multiply by the fraction without testing
// `hit`, so they count on a miss leaving maxFraction there.
Actor::TraceResult TraceBox(MapTrace& world, PhysActor& a, const Box3& box, const Vec3& from, const Vec3& along,
                            float maxFraction, int32_t flags)
{
    Actor::TraceResult hit;
    world.SweepBox(hit, box, { from, along }, maxFraction, flags, &a);
    return hit;
}

bool IsWaterAt(const Vec3& p)
{
    Runtime* runtime = GetRuntime();
    if (runtime == nullptr)
        return false;
    return RuntimeZones::IsWater(runtime->zones.FindZoneAt(p));
}

// Posts the water transition once: while its task has not run, further
// steps (several may share one frame) post nothing.
void PostWaterTransition(PhysActor& a, bool entered, bool wake)
{
    // The exchange tests and sets the flag in one operation, so of several steps only the first
    // gets through to post the task.
    if (a.waterTransitionPending.exchange(true))
        return;
    ObjectPtr<PhysActor> held(&a);
    PostToMainThread([held, entered, wake] {
        held->SendToggleWater(entered);
        // A rigid body keeps its solver in and out of water.
        if (held->movement->type != PhysActor::MT_RIGID_PARTICLE)
            held->movement->type = entered ? PhysActor::MT_SWIMMING : PhysActor::MT_WALKING;
        // The new movement type takes effect only when this task runs; until then further steps
        // still run the old kind. The flag is therefore cleared last, after type and timers are
        // settled.
        held->movement->groundTime = 0.0f;
        held->movement->waterTime = 0.0f;
        if (wake)
            held->WakeUp();
        held->waterTransitionPending.store(false);
    });
}

// The pair of contact events: `actor` receives Bump from `mover`, the mover
// BumpInto; dropped when either is being destroyed.
void PostBumpPair(PhysActor* actor, PhysActor* mover)
{
    // The references keep both actors alive until the task runs. Destruction is tested inside the
    // task because it can begin after the step has posted.
    ObjectPtr<PhysActor> heldActor(actor);
    ObjectPtr<PhysActor> heldMover(mover);
    PostToMainThread([heldActor, heldMover] {
        if (IsBeingDestroyed(heldActor.Get()) || IsBeingDestroyed(heldMover.Get()))
            return;
        PhysActor::BumpInfo bump;
        bump.who = heldMover;
        heldActor->SendBump(bump);
        PhysActor::BumpInfo into;
        into.who = heldActor;
        heldMover->SendBumpInto(into);
    });
}

void PostBounce(PhysActor& a, const Vec3& normal)
{
    ObjectPtr<PhysActor> held(&a);
    PostToMainThread([held, normal] { held->SendBounce(normal); });
}

namespace {

// `landing` is the velocity the actor had when the step began, before friction and collision
// changed it. `ground` may be null: WalkStep reports a landing found by the previous step's probe
// without one.
void PostLanded(PhysActor& a, PhysActor* ground, const Vec3& landing, float fallDistance)
{
    ObjectPtr<PhysActor> held(&a);
    ObjectPtr<PhysActor> heldGround(ground);
    PostToMainThread([held, heldGround, landing, fallDistance] {
        held->SendLanded(heldGround.Get(), landing, fallDistance);
    });
}

// Walking: the step attempt's lift, move and drop, or null when the step
// is refused (extraFlags then says how the plain move runs).
struct StepResult {
    bool accepted = false;
    int32_t extraFlags = 0;
    Vec3 position = { 0, 0, 0 };
};

// Lifts the box by up to stepSize, moves it, then drops it again. The move writes its clipped
// result into a.velocity even when the step is then refused, so the caller must save the velocity
// first and restore it.
StepResult TryStepMove(MapTrace& world, PhysActor& a, float dt, Array<TouchedActor>& touched, Vec3& ladder)
{
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    Box3 capsule = CapsuleBox(a);
    StepResult step;

    // Actors in the way are woken and told, whatever the step does.
    Vec3 probeVelocity = a.velocity;
    // Runs on a copy of the velocity and throws the end position away, so the real move below
    // starts from unchanged values.
    Vec3 ignored;
    world.Move(ignored, capsule, { m.origin, probeVelocity }, probeVelocity, dt, TRACE_ACTORS, &a, nullptr, nullptr);

    // The direction has unit length, so the fraction is the height gained: with stepSize 0.4 and a
    // ceiling 0.25 above the head, the lift is 0.25.
    Actor::TraceResult up = TraceBox(world, a, capsule, m.origin, { 0, 0, 1 }, m.stepSize, int32_t(c.collideMask));
    float lift = std::max(0.0f, up.fraction);
    // Touches are only collected in `touched` here; WalkStep posts them together once the final
    // position is known.
    int32_t flags = int32_t(c.collideMask) | TRACE_NO_TOUCH_EVENTS | (a.frozen ? TRACE_STOP_ON_STEEP : 0);
    Vec3 r;
    world.Move(r, capsule, { m.origin + Vec3{ 0, 0, lift }, a.velocity }, a.velocity, dt, flags, &a, &ladder, &touched);

    Vec3 q = r;
    if (a.velocity.z <= 0.01f) {
        // Looks for ground with a narrow cube that starts 0.2 above the feet. The extra 0.2 of
        // length makes up for that, so it reaches 2.5 step sizes below the feet.
        Actor::TraceResult far = TraceBox(world, a, CubeBox(c.radius / 5.0f), r - Vec3{ 0, 0, c.height - 0.2f },
                                          { 0, 0, -1 }, 2.5f * m.stepSize + 0.2f, int32_t(c.collideMask));
        // One step size of drop only takes back a full lift. With ground in reach, the longer drop
        // also follows stairs and slopes downward: at stepSize 0.4 the lift is 0.4 and the drop up
        // to 1.0, so the actor can end 0.6 lower than it started.
        float reach = far.hit ? 2.5f * m.stepSize : m.stepSize;
        Actor::TraceResult down = TraceBox(world, a, capsule, r, { 0, 0, -1 }, reach, int32_t(c.collideMask));
        float t = down.fraction;
        // The narrow cube found ground but the full box did not. As 2.5 * 0.4 = 1, the drop
        // shrinks to one step size, which undoes a full lift and no more.
        if (far.hit && !down.hit)
            t *= 0.4f;
        q = r - Vec3{ 0, 0, t };
        if (down.hit && down.normal.z < m.slopeLimit) {
            // The box came down on something too steep, which may be the edge of a stair or a real
            // slope. The horizontal direction into the surface leads to a second probe one radius
            // further on, which tells them apart.
            Vec3 into = { -down.normal.x, -down.normal.y, 0.0f };
            into = into.NormalizedSafe();
            Actor::TraceResult below = TraceBox(world, a, CubeBox(0.2f * c.radius), q + into * c.radius,
                                                { 0, 0, -c.height }, 2.0f, int32_t(c.collideMask));
            // Steep ground there as well means a slope, so the step is refused and the plain move
            // gets the walkable-only flag. A fraction of 0 means the probe was blocked from the
            // start and says nothing about the slope.
            if (below.hit && below.fraction > 0.0f && below.normal.z < m.slopeLimit) {
                step.extraFlags = TRACE_GROUND_ONLY_WALKABLE;
                return step;
            }
            // A nearly upright surface must not be used to gain height. With slopeLimit 0.7 this
            // refuses normals whose z is below 0.28 when the step would end higher than it began.
            if (down.normal.z < 0.4f * m.slopeLimit && q.z > m.origin.z)
                return step;
        }
    }
    step.accepted = true;
    step.position = q;
    return step;
}

// The ground probe under the actor: standing, on ground (walkable or
// wedged), the ground's normal, material and base actor, and the landing
// after a plain move. Returns whether the probe hit anything.
bool ProbeGround(MapTrace& world, PhysActor& a, bool plainMove, bool landedPosted, const Vec3& landing,
                 float fallDistance)
{
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    Box3 cube = CubeBox(c.radius);
    // The cube's underside lines up with the feet: with height 0.9 and radius 0.3 its centre is
    // 0.6 below the origin and its bottom 0.9 below.
    Actor::TraceResult probe = TraceBox(world, a, cube, m.origin - Vec3{ 0, 0, c.height - c.radius },
                                        { 0, 0, -kGroundProbe }, 1.0f, int32_t(c.collideMask) | TRACE_MATERIAL);
    // `standing` is true for any hit, however steep, while `onGround` needs a walkable normal or a
    // wedge. WalkStep uses the difference to weaken control on steep ground.
    m.standing = probe.hit;
    bool walkable = probe.hit && probe.normal.z > m.slopeLimit;
    bool onGround = walkable;
    m.groundMaterial = probe.hit && probe.material ? Name::FromCStr(probe.material->name.CStr()) : Name();
    bool wedged = false;
    if (probe.hit && !walkable) {
        Vec3 velocity = { 0, 0, 0 };
        Vec3 end;
        // Tries to let the cube slide on down the steep surface. If it hardly moves, the actor is
        // stuck between surfaces and is treated as on the ground; otherwise it would keep falling
        // in place and could not jump or sleep.
        world.Move(end, cube, { probe.position, { 0, 0, -kGroundProbe } }, velocity, 1.0f,
                   int32_t(c.collideMask) | TRACE_NO_TOUCH_EVENTS, &a, nullptr, nullptr);
        if ((end - probe.position).Length() <= kWedgeDistance) {
            wedged = true;
            onGround = true;
            m.offGroundDistance = 0.0f;
        }
    }
    PhysActor* ground = AsPhysActor(probe.actor);
    // After a step attempt the fall distance is left as it is. The next WalkStep then finds it
    // above 0 while on the ground and posts the landing itself.
    if (walkable && plainMove) {
        m.offGroundDistance = 0.0f;
        if (!landedPosted)
            PostLanded(a, ground, landing, fallDistance);
    }
    if (probe.hit) {
        // A wedged actor gets a straight-up normal, so the next step does not bend its wish along
        // the steep surface.
        m.groundNormal = wedged ? Vec3{ 0, 0, 1 } : probe.normal;
        if (ground != a.baseActor.Get())
            a.SetBaseActor(ground);
    } else {
        m.groundNormal = { 0, 0, 0 };
        if (a.baseActor.Get())
            a.SetBaseActor(nullptr);
    }
    m.onGround = onGround;
    return probe.hit;
}

// Moves the origin directly by the wish, without velocity or collision, which is why PhysicsStep
// can run it without a world. Full crouching (1) halves the speed.
void GhostStep(PhysActor& a, float dt)
{
    Movement& m = *a.movement;
    m.groundTime += dt;
    float speed = a.controller->speed * m.speed * (1.0f - 0.5f * m.crouching);
    Vec3 wish = WishDirection(a, a.angles.y, { 0, 0, 0 });
    if (StaysAsleep(a, wish))
        return;
    StoreLive(m.origin, m.origin + wish * (speed * dt));
}

// Tests the raw axes and not the wish: forward and backward held together cancel in the wish but
// still count as input. Without input WalkStep makes no step attempt, so an actor that merely
// slides is not lifted.
bool HasMoveInput(const PhysActor::Controller& c)
{
    return c.forward != 0.0f || c.backward != 0.0f || c.left != 0.0f || c.right != 0.0f || !IsZero(c.direction);
}

void WalkStep(MapTrace& world, PhysActor& a, float dt)
{
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    m.groundTime += dt;
    // Both values are taken before friction and the resets below change them, as the landing event
    // reports the state of the fall.
    const Vec3 landing = a.velocity;
    const float fallDistance = m.offGroundDistance;
    float speed = a.controller->speed * m.speed * (1.0f - 0.5f * m.crouching);
    Vec3 wish = WishDirection(a, 0.0f, { 0, 0, 0 });
    Vec3 n = m.onGround ? m.groundNormal : Vec3{ 0, 0, 0 };
    if (StaysAsleep(a, wish))
        return;

    const bool startedOnGround = m.onGround;
    bool landedPosted = false;
    if (startedOnGround) {
        if (fallDistance > 0.0f) {
            PostLanded(a, nullptr, landing, fallDistance);
            landedPosted = true;
        }
        // Friction comes before acceleration and only on the ground; in the air the velocity is
        // kept.
        ApplyFriction(a, dt);
        m.offGroundDistance = 0.0f;
        if (a.velocity.z <= 0.01f) {
            // Turns the wish along the ground, but only when that does not point up. For normal
            // (0.6, 0, 0.8), wish (1, 0, 0) becomes (0.64, 0, -0.48) and follows the slope down;
            // wish (-1, 0, 0) would become (-0.64, 0, 0.48) and stays level. A rising actor, such
            // as one that just jumped, is left out.
            Vec3 along = wish - n * Geom::Dot(wish, n);
            if (along.z <= 0.0f)
                wish = along;
        }
    } else if (m.standing) {
        // On ground too steep to walk, control fades with the distance travelled off the ground:
        // 0.25 leaves 55% of the speed, 0.5 and more leaves 10%.
        speed *= 1.0f - 0.9f * std::min(1.0f, 2.0f * m.offGroundDistance);
    } else {
        speed *= 0.5f;
    }
    float length = wish.Length();
    if (length > 1.0f)
        wish = wish * (1.0f / length);
    Accelerate(a, wish, speed, dt);

    const Vec3 start = m.origin;
    bool plainMove = false;
    if (!IsZero(a.velocity)) {
        // An actor just off the ground may still step up, until it has travelled three step sizes.
        // A stepSize of 0 turns stepping off.
        bool stepAttempt = (startedOnGround || m.offGroundDistance <= 3.0f * m.stepSize) && m.stepSize != 0.0f &&
                           HasMoveInput(*a.controller);
        StackArray<TouchedActor, 64> touched;
        Vec3 ladder = { 0, 0, 0 };
        Vec3 result = start;
        Box3 capsule = CapsuleBox(a);
        int32_t extraFlags = 0;
        bool moved = false;
        if (stepAttempt) {
            const Vec3 saved = a.velocity;
            StepResult step = TryStepMove(world, a, dt, touched, ladder);
            if (step.accepted) {
                result = step.position;
                moved = true;
            } else {
                a.velocity = saved;
                extraFlags = step.extraFlags;
            }
        }
        if (!moved) {
            // Stays false when a step attempt was refused, although the same plain move follows.
            // ProbeGround then leaves the landing to the next step.
            plainMove = !stepAttempt;
            world.Move(result, capsule, { start, a.velocity }, a.velocity, dt,
                       int32_t(c.collideMask) | TRACE_NO_TOUCH_EVENTS | extraFlags, &a, &ladder, &touched);
        }
        MapTrace::PostTouchEvents(&a, touched);
        StoreLive(m.origin, result);
        GrowCollisionEntry(a, world);
        // Adds the whole displacement and not just the drop: 3 across and 4 down count as 5.
        if (!startedOnGround)
            m.offGroundDistance += (result - start).Length();
        // The rest of this step still runs as walking; the new type is first used by the next
        // PhysicsStep.
        if (m.canClimb && !IsZero(ladder)) {
            m.offGroundDistance = 0.0f;
            m.ladderNormal = ladder;
            m.type = PhysActor::MT_CLIMBING;
        }
    }
    // Must come before gravity is added: a blocked actor loses its speed, but one at rest in the
    // air still gets this step's pull and starts to fall.
    if (m.origin == start)
        a.velocity = { 0, 0, 0 };

    bool probeHit = ProbeGround(world, a, plainMove, landedPosted, landing, fallDistance);
    Vec3 g = Gravity(a);
    // Gravity that points up is applied even on the ground, so that it can lift the actor off.
    if (!(m.onGround && g.z <= 0.0f))
        a.velocity = a.velocity + g * dt;
    if (m.onGround && probeHit && m.origin == start && m.origin == m.prevOrigin && IsZero(a.velocity)) {
        a.SetSleeping(true);
        // StaysAsleep compares the origin with this value, so it has to be stored whenever the
        // actor is put to sleep.
        a.sleepOrigin = m.origin;
    }
    if (IsWaterAt(m.origin))
        PostWaterTransition(a, true, false);
}

void ClimbStep(MapTrace& world, PhysActor& a, float dt)
{
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    float speed = a.controller->speed * m.speed;
    Vec3 wish = WishDirection(a, a.angles.y, { 0, 0, 0 });
    if (StaysAsleep(a, wish))
        return;
    ApplyFriction(a, dt);
    m.offGroundDistance = 0.0f;
    Vec3 climb = wish * (0.5f * speed);
    const Vec3 ladder = m.ladderNormal;
    // Removes the part of the wish that points into or away from the ladder, so that climbing runs
    // along its face.
    climb = climb - ladder * Geom::Dot(climb, ladder);
    Box3 capsule = CapsuleBox(a);
    Vec3 start = m.origin;
    Vec3 result;
    world.Move(result, capsule, { start, climb }, a.velocity, dt, int32_t(c.collideMask), &a, nullptr, nullptr);
    StoreLive(m.origin, result);
    m.ladderMoveDistance += (result - start).Length();
    GrowCollisionEntry(a, world);

    // Feels 0.1 into the ladder from the new position. Missing it, or hitting a surface without
    // the ladder flag, returns the actor to walking.
    Actor::TraceResult front = TraceBox(world, a, capsule, m.origin, ladder * -0.1f, 1.0f, int32_t(c.collideMask));
    bool onLadder = front.hit && (front.surfaceFlags & kSurfaceLadder) != 0;
    bool leaves = !onLadder;
    // Uses the wish and not `climb`, whose part along the ladder normal is already gone. Moving
    // away from the ladder ends the climb only with walkable floor just below the feet.
    if (!leaves && Geom::Dot(wish * (0.5f * speed), ladder) > 0.0f) {
        Box3 smaller = capsule;
        // The box shrinks by 1% so that contact with the ladder beside it does not block the short
        // sweep down to the floor.
        smaller.minv = smaller.minv * 0.99f;
        smaller.maxv = smaller.maxv * 0.99f;
        Actor::TraceResult floor = TraceBox(world, a, smaller, m.origin, { 0, 0, -0.1f }, 1.0f, int32_t(c.collideMask));
        leaves = floor.hit && floor.normal.z > m.slopeLimit;
    }
    if (leaves)
        m.type = PhysActor::MT_WALKING;
}

// One sweep without sliding, friction or gravity. An actor that hits something stops there and
// keeps its velocity; only a step with no movement at all clears it.
void FlyStep(MapTrace& world, PhysActor& a, float dt)
{
    if (a.frozen)
        return;
    Movement& m = *a.movement;
    float speed = a.controller->speed * m.speed;
    Vec3 wish = WishDirection(a, a.angles.y, { 0, 0, 0 });
    if (StaysAsleep(a, wish))
        return;
    Accelerate(a, wish, speed, dt);
    const Vec3 start = m.origin;
    Actor::TraceResult hit =
        TraceBox(world, a, CapsuleBox(a), start, a.velocity * dt, 1.0f, int32_t(a.collision->collideMask));
    StoreLive(m.origin, start + a.velocity * (dt * hit.fraction));
    GrowCollisionEntry(a, world);
    if (m.origin == start) {
        a.velocity = { 0, 0, 0 };
        if (m.origin == m.prevOrigin) {
            a.SetSleeping(true);
            a.sleepOrigin = m.origin;
        }
    }
}

void SwimStep(MapTrace& world, PhysActor& a, float dt)
{
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    const PhysActor::Controller& input = *a.controller;
    float speed = input.speed * m.speed;
    Vec3 wish = WishDirection(a, a.angles.y, { 0, 0, input.jump ? speed * 0.0625f : 0.0f });
    if (StaysAsleep(a, wish))
        return;
    // Without canSwim the target speed is 0, so input can only brake a drift against the wish and
    // not propel the actor.
    float propulsion = (m.canSwim ? speed : 0.0f) * 0.75f;
    float gain = std::max(0.0f, propulsion - Geom::Dot(wish, a.velocity)) * std::min(1.0f, m.acceleration * dt);
    a.velocity = a.velocity + wish * gain;
    ApplyFriction(a, dt);
    m.offGroundDistance = 0.0f;

    Box3 capsule = CapsuleBox(a);
    const Vec3 start = m.origin;
    Vec3 result;
    world.Move(result, capsule, { start, a.velocity }, a.velocity, dt, int32_t(c.collideMask), &a, nullptr,
               nullptr);
    StoreLive(m.origin, result);
    GrowCollisionEntry(a, world);

    // A swimmer the move left in place stops before it sinks, so that one
    // at rest in open water still sinks (zeroing after the pull would hold
    // it in place for ever).
    if (m.origin == start)
        a.velocity = { 0, 0, 0 };
    // Gravity, at an eighth of its strength, is left out on the bottom. The velocity can then stay
    // zero, which the sleep test below needs.
    Actor::TraceResult bottom = TraceBox(world, a, capsule, m.origin, { 0, 0, -0.05f }, 1.0f, int32_t(c.collideMask));
    if (!bottom.hit)
        a.velocity = a.velocity + Gravity(a) * (dt * 0.125f);

    if (!IsWaterAt(m.origin)) {
        float wl = wish.Length();
        Vec3 ahead = wl > 0.0f ? wish * (0.1f / wl) : Vec3{ 0, 0, 0 };
        // Feels 0.1 ahead for a bank when the actor leaves the water. If there is one and the
        // actor did not sink in this step, the upward speed helps it over the edge; a zero wish
        // gives no direction to look in.
        Actor::TraceResult edge = TraceBox(world, a, capsule, m.origin, ahead, 1.0f, int32_t(c.collideMask));
        if (edge.hit && !(m.origin.z < start.z))
            a.velocity.z = 8.0f;
        PostWaterTransition(a, false, false);
    } else if (bottom.hit && m.origin == start && m.origin == m.prevOrigin && IsZero(a.velocity)) {
        a.SetSleeping(true);
        a.sleepOrigin = m.origin;
    }
}

// The push a bouncing actor gives an actor it hit, on the main thread.
void PostPush(PhysActor& a, PhysActor* other, const Vec3& normal, const Vec3& velocity)
{
    ObjectPtr<PhysActor> held(&a);
    ObjectPtr<PhysActor> heldOther(other);
    PostToMainThread([held, heldOther, normal, velocity] {
        if (IsBeingDestroyed(held.Get()) || IsBeingDestroyed(heldOther.Get()) ||
            heldOther->HasKind(Actor::kKindBrush))
            return;
        // Mass and velocity of the other actor are read when the task runs, while `velocity` is
        // the bouncer's from before the bounce. A zero mass counts as equal weight.
        float otherMass = heldOther->physics->mass;
        float k = otherMass != 0.0f ? held->physics->mass / otherMass : 1.0f;
        // The normal points back at the bouncer, so moving in makes the dot product negative and f
        // positive. Masses 2 and 1 at speed 4 head-on give k = 2 and f = 4, pushed away from the
        // bouncer.
        float f = std::max(0.0f, -0.5f * k * Geom::Dot(normal, velocity));
        heldOther->velocity = heldOther->velocity - normal * f;
    });
}

void BounceStep(MapTrace& world, PhysActor& a, float dt, const Vec3& estimate)
{
    if (a.frozen)
        return;
    Movement& m = *a.movement;
    const PhysActor::Collision& c = *a.collision;
    float speed = a.controller->speed * m.speed;
    Vec3 wish = WishDirection(a, a.angles.y, { 0, 0, 0 });
    if (StaysAsleep(a, wish))
        return;
    Accelerate(a, wish, speed, dt);

    Box3 capsule = CapsuleBox(a);
    const Vec3 start = m.origin;
    StackArray<PhysActor*, 4> hitActors;
    bool bounced = false;
    // The share of the step still to travel. After a hit at 0.3 the next sweep uses the reflected
    // velocity but goes no further than 0.7 of its length.
    float f = 1.0f;
    for (int32_t sweep = 0; sweep < kMaxBounceSweeps; sweep++) {
        Actor::TraceResult hit = TraceBox(world, a, capsule, m.origin, a.velocity * dt, f, int32_t(c.collideMask));
        StoreLive(m.origin, m.origin + a.velocity * (dt * hit.fraction));
        GrowCollisionEntry(a, world);
        if (!hit.hit)
            break;
        f -= hit.fraction;
        Vec3 n = hit.normal;
        if (PhysActor* other = AsPhysActor(hit.actor)) {
            PostPush(a, other, n, a.velocity);
            bool seen = false;
            for (PhysActor* earlier : hitActors)
                seen = seen || earlier == other;
            if (!seen) {
                hitActors.Add(other);
                PostBumpPair(other, &a);
            }
        }
        // At most one bounce event per step. The travel of the previous step must also have been
        // fast enough, so a body that hardly moved raises none whatever its velocity says.
        if (!bounced && a.velocity.Length() >= m.bounceVelocity && estimate.Length() >= m.bounceVelocity) {
            bounced = true;
            PostBounce(a, n);
        }
        // Dividing by the normal's squared length keeps the reflection right for a normal that is
        // not unit length. Velocity (3, 0, -4) on a level floor becomes (3, 0, 4), and restitution
        // 0.5 then scales all of it to (1.5, 0, 2). A zero normal gives no direction to reflect
        // in, so the body stops.
        float nn = Geom::Dot(n, n);
        if (nn > 0.0f)
            a.velocity = a.velocity - n * (2.0f * Geom::Dot(a.velocity, n) / nn);
        else
            a.velocity = { 0, 0, 0 };
        a.velocity = a.velocity * m.restitution;
        if (!(f > 0.0f))
            break;
    }
    // The same pairs with the roles swapped, so that each side receives both Bump and BumpInto.
    for (PhysActor* other : hitActors)
        PostBumpPair(&a, other);

    a.velocity = a.velocity + Gravity(a) * dt;
    float moved = (m.origin - start).Length();
    Actor::TraceResult probe = TraceBox(world, a, capsule, m.origin, { 0, 0, -0.0125f }, 1.0f, int32_t(c.collideMask));
    bool rests = probe.hit && (probe.normal.z > m.slopeLimit || IsZero(probe.normal));
    if (PhysActor* ground = AsPhysActor(probe.actor)) {
        if (ground != a.baseActor.Get())
            a.SetBaseActor(ground);
    } else if (a.baseActor.Get()) {
        a.SetBaseActor(nullptr);
    }
    // At 1/55 s this means a movement of at most 0.0055. The velocity has to be cleared because
    // gravity was just added, and StaysAsleep would wake the body on the next step.
    if (rests && moved * dt <= 0.0001f) {
        a.SetSleeping(true);
        a.sleepOrigin = m.origin;
        a.velocity = { 0, 0, 0 };
    }
    if (IsWaterAt(m.origin))
        PostWaterTransition(a, true, true);
}

} // namespace

MapTrace* GetPhysicsWorld()
{
    Runtime* runtime = GetRuntime();
    return runtime ? &runtime->trace : nullptr;
}

void PhysActor::PhysicsStep(float dt)
{
    Movement& m = *movement;
    bool ghost = m.type == MT_GHOST || collision->shape == CS_NONE;
    // Only WalkStep's ground probe sets the material; for the other kinds an old one would linger.
    if (!(m.type == MT_WALKING && !ghost))
        m.groundMaterial = Name();
    // Must be taken before prevOrigin is overwritten: it is the speed the actor really travelled
    // at since the last step began, not the one it was meant to have.
    Vec3 estimate = (m.origin - m.prevOrigin) * kStepsPerSecond;
    m.prevOrigin = m.origin;
    m.prevAngles = m.angles;
    MapTrace* world = GetPhysicsWorld();
    // An actor without a shape moves as a ghost only in these types; flying, swimming and the rest
    // keep their own step and need the world.
    if (ghost && (m.type == MT_WALKING || m.type == MT_NONE || m.type == MT_BRUSH || m.type == MT_GHOST)) {
        GhostStep(*this, dt);
        return;
    }
    if (world == nullptr)
        return;
    switch (m.type) {
    case MT_WALKING:
        WalkStep(*world, *this, dt);
        break;
    case MT_CLIMBING:
        ClimbStep(*world, *this, dt);
        break;
    case MT_FLYING:
        FlyStep(*world, *this, dt);
        break;
    case MT_SWIMMING:
        SwimStep(*world, *this, dt);
        break;
    case MT_BOUNCING:
        BounceStep(*world, *this, dt, estimate);
        break;
    case MT_RIGID_PARTICLE:
        RigidParticleStep(*world, *this, dt);
        break;
    default:
        break;
    }
}

void PhysActor::Jump(float speed)
{
    WakeUp();
    Movement& m = *movement;
    if (m.type == MT_CLIMBING) {
        // Pushes off from the ladder at a quarter of the jump speed, with no upward boost of its
        // own.
        velocity = velocity + m.ladderNormal * (speed * 0.25f);
        m.type = MT_WALKING;
        return;
    }
    if (m.type == MT_SWIMMING)
        return;
    // Off the ground a jump is still allowed while the counter is below the limit. Setting the
    // counter to the limit below uses up that grace, so it cannot give a second jump in the air.
    if (!(m.onGround || m.coyoteTimeJump > m.coyoteTimeCounter))
        return;
    m.coyoteTimeCounter = m.coyoteTimeJump;
    // Sets the upward speed instead of adding to it, so a fall does not weaken the jump. The
    // base's velocity comes afterwards: speed 8 from a lift rising at 2 gives 10.
    velocity.z = speed;
    PhysActor* base = baseActor.Get();
    if (base && (base->HasKind(kKindMover) || !base->HasKind(kKindBrush)))
        velocity = velocity + base->velocity;
}

} // namespace Engine
