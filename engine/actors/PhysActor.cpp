// The physics actor's native side beside its records: event delivery (script
// method or native operation), the base-actor link, overlap queries, the
// projectile adjustment, the rendered placement that follows the simulated
// one, and the hooks of loading, teleporting and leaving the world.
#include "engine/actors/PhysActor.h"

#include "Core/Base/Half.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Geom/Quat.h"
#include "Geom/Ray.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Engine {

using Geom::Box3;
using Geom::Vec3;

namespace {

// These values index both the name table and the method id table below, so a new event needs its
// name at the same position. kPhysEventCount sizes both arrays and has to stay last.
enum PhysEvent : int32_t {
    kPhysTickPhysics,
    kPhysTickPhysicsAsync,
    kPhysThink,
    kPhysToggleWater,
    kPhysBump,
    kPhysBumpInto,
    kPhysBounce,
    kPhysLanded,
    kPhysJump,
    kPhysTakeDamage,
    kPhysHearNoise,
    kPhysEventCount,
};

// Entries follow the order of PhysEvent. The array size is fixed by the count, so a forgotten name
// would compile and leave a null pointer at the end, and swapped names would bind events to each
// other's script methods.
const char* const kPhysEventNames[kPhysEventCount] = {
    "TickPhysics", "TickPhysicsAsync", "Think", "ToggleWater", "Bump", "BumpInto",
    "Bounce", "Landed", "Jump", "TakeDamage", "HearNoise",
};

// Written once after each compilation, then only read.
int32_t s_physEventMethods[kPhysEventCount] = {};

// Published by the world's driver before the main-thread Tick.
std::atomic<float> s_physicsFraction{ 1.0f };

// ln 4: a rate r closes three quarters of the gap every 1/r seconds.
constexpr float kLn4 = 1.3862944f;

// A quaternion held as its vector part, w >= 0 rebuilt.
Geom::Quat QuatFromVector(const Vec3& v)
{
    // Rounding or blending can push the squared length slightly above 1, and the clamp then gives
    // w = 0 where a bare square root would give NaN. For example, (0, 0, 0.6) leaves ww = 0.64 and
    // w = 0.8.
    float ww = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
    return { v.x, v.y, v.z, ww > 0.0f ? std::sqrt(ww) : 0.0f };
}

// Blends two rotations by angle, with t = 0 giving a and t = 1 giving b, up to sign. Tick uses it
// twice, first for the target between two physics steps and then for the approach to that target.
Geom::Quat Slerp(const Geom::Quat& a, Geom::Quat b, float t)
{
    float cosine = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation. Flipping b when the cosine is negative makes the blend take
    // the shorter way round.
    if (cosine < 0.0f) {
        b = { -b.x, -b.y, -b.z, -b.w };
        cosine = -cosine;
    }
    float wa = 1.0f - t;
    float wb = t;
    // Above 0.9995, an angle of about 0.03 radians, the sine in the divisor gets close to zero.
    // The plain linear weights are kept there, and the normalisation below restores unit length.
    if (cosine < 0.9995f) {
        float angle = std::acos(std::min(1.0f, cosine));
        float s = std::sin(angle);
        wa = std::sin(wa * angle) / s;
        wb = std::sin(wb * angle) / s;
    }
    Geom::Quat q = { a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb };
    q.Normalize();
    return q;
}

// Forwards an event to every child object that is a physics actor.
template<class Send>
void ForEachPhysChild(PhysActor& actor, Send send)
{
    // A child handle may be empty, and a child need not be a physics actor; the kind bit is what
    // makes the static_cast below valid.
    for (int32_t i = 0; i < actor.children.count; i++) {
        Core::Object* child = actor.children[i].Get();
        if (child && (child->reserved16 & Actor::kKindPhysActor))
            send(static_cast<PhysActor*>(child));
    }
}

// A uniform value in [0, 1) from 24 bits of the generator.
float NextUnit(RandomGenerator& random) { return float(random.Next32() >> 8) * (1.0f / 16777216.0f); }

} // namespace

// Looks up the method id of each event in the given module. An entry of 0 means the event is not
// bound, and the Send methods then call the native method.
void PhysActor::BindScriptEvents(const ScriptModule& module)
{
    for (int32_t i = 0; i < kPhysEventCount; i++)
        s_physEventMethods[i] = ActorScript::FindEventMethod(module, kClassName, kPhysEventNames[i]);
}

// Relaxed order is enough because the fraction stands alone and no other data is published through
// it. The initial value of 1 makes Tick aim at the latest simulated placement.
void PhysActor::SetPhysicsFraction(float fraction) { s_physicsFraction.store(fraction, std::memory_order_relaxed); }
float PhysActor::GetPhysicsFraction() { return s_physicsFraction.load(std::memory_order_relaxed); }

// The script receives an event when the actor is script-bound and the event
// is bound. Records and vectors travel by reference.
static bool ScriptReceives(const PhysActor& actor, int32_t event)
{
    return actor.IsScriptBound() && s_physEventMethods[event] != 0;
}

// A script event without result.
static void CallScript(PhysActor* actor, int32_t event, std::initializer_list<uint64_t> args)
{
    // The argument list lives until the caller's full expression ends, which covers the call.
    // Pointer words in it refer to the sender's own objects, so they are good only for the
    // duration of the event.
    ActorScript::CallEvent(s_physEventMethods[event], actor, args.begin(), int32_t(args.size()), 0, nullptr, 0);
}

void PhysActor::SendThink()
{
    // Think is called by name, so the table entry serves only to tell whether the event is bound.
    // The test also differs from ScriptReceives: it looks at the script class, the instance flag
    // and the override bits.
    bool script = HasScriptClass() && ((flags & ObjectFlagScriptInstance) || (eventOverrides & kNoThink));
    if (script && s_physEventMethods[kPhysThink] != 0)
        ActorScript::CallMethod(kPhysEventNames[kPhysThink], this);
    else
        Think();
}

void PhysActor::SendTickPhysics(float dt)
{
    // With the kNoTickPhysics bit set, the script call is skipped but the native TickPhysics still
    // runs, so child physics actors keep receiving their tick.
    if (ScriptReceives(*this, kPhysTickPhysics) && !(eventOverrides & kNoTickPhysics))
        ActorScript::CallEventWithFloat(s_physEventMethods[kPhysTickPhysics], this, dt);
    else
        TickPhysics(dt);
}

void PhysActor::SendTickPhysicsAsync(float dt)
{
    if (ScriptReceives(*this, kPhysTickPhysicsAsync) && !(eventOverrides & kNoTickPhysicsAsync))
        ActorScript::CallEventWithFloat(s_physEventMethods[kPhysTickPhysicsAsync], this, dt);
    else
        TickPhysicsAsync(dt);
}

void PhysActor::SendBump(const BumpInfo& info)
{
    if (ScriptReceives(*this, kPhysBump))
        CallScript(this, kPhysBump, { ActorScript::PointerWord(&info) });
    else
        Bump(info);
}

void PhysActor::SendBumpInto(const BumpInfo& info)
{
    if (ScriptReceives(*this, kPhysBumpInto))
        CallScript(this, kPhysBumpInto, { ActorScript::PointerWord(&info) });
    else
        BumpInto(info);
}

void PhysActor::SendBounce(const Vec3& normal)
{
    if (ScriptReceives(*this, kPhysBounce))
        CallScript(this, kPhysBounce, { ActorScript::PointerWord(&normal) });
    else
        Bounce(normal);
}

// Landed has no native receiver; the native hook only lets tests watch.
void PhysActor::SendLanded(PhysActor* ground, const Vec3& landing, float fallDistance)
{
    if (ScriptReceives(*this, kPhysLanded))
        CallScript(this, kPhysLanded,
                   { ActorScript::PointerWord(ground), ActorScript::PointerWord(&landing),
                     ActorScript::FloatWord(fallDistance) });
    else
        Landed(ground, landing, fallDistance);
}

void PhysActor::SendJump(float speed)
{
    if (ScriptReceives(*this, kPhysJump))
        ActorScript::CallEventWithFloat(s_physEventMethods[kPhysJump], this, speed);
    else
        Jump(speed);
}

// The script's result is the new health; a failed call leaves health as it
// was and reports it.
float PhysActor::SendTakeDamage(const DamageInfo& damage)
{
    if (!ScriptReceives(*this, kPhysTakeDamage))
        return TakeDamage(damage);
    // The result buffer starts at the current health, so it holds a sensible value before the
    // script writes to it. The new health is only returned; storing it is left to the caller.
    float result = health->health;
    uint64_t arg = ActorScript::PointerWord(&damage);
    // A negative return means the call failed. Health is then read again from the record, not
    // taken from the result buffer.
    if (ActorScript::CallEvent(s_physEventMethods[kPhysTakeDamage], this, &arg, 1, 0, &result, int32_t(sizeof result)) < 0)
        return health->health;
    return result;
}

void PhysActor::SendToggleWater(bool entered)
{
    if (ScriptReceives(*this, kPhysToggleWater))
        CallScript(this, kPhysToggleWater, { uint64_t(entered ? 1 : 0) });
    else
        ToggleWater(entered);
}

void PhysActor::SendHearNoise(Actor* source, float loudness)
{
    if (ScriptReceives(*this, kPhysHearNoise))
        CallScript(this, kPhysHearNoise, { ActorScript::PointerWord(source), ActorScript::FloatWord(loudness) });
    else
        HearNoise(source, loudness);
}

void PhysActor::Landed(PhysActor*, const Vec3&, float) {}

// The native default only passes the event down. It goes through the child's SendThink, so each
// child chooses between script and native for itself; the two physics ticks below do the same.
void PhysActor::Think()
{
    ForEachPhysChild(*this, [](PhysActor* child) { child->SendThink(); });
}

void PhysActor::TickPhysics(float dt)
{
    ForEachPhysChild(*this, [dt](PhysActor* child) { child->SendTickPhysics(dt); });
}

void PhysActor::TickPhysicsAsync(float dt)
{
    // Counts the seconds since a walking actor was last on the ground: three airborne ticks of
    // 0.02 give 0.06, and a grounded tick resets it to 0. It runs before PhysicsStep, so it uses
    // the ground state left by the previous step. Other movement types leave the counter
    // unchanged.
    if (movement->type == MT_WALKING)
        movement->coyoteTimeCounter = movement->onGround ? 0.0f : movement->coyoteTimeCounter + dt;
    // A copy is needed because PhysicsStep changes the origin in place. Riders are woken only when
    // the origin really moved, so a resting base does not keep them awake.
    Vec3 before = movement->origin;
    PhysicsStep(dt);
    if (!(movement->origin == before)) {
        // SetBaseActor edits this list while holding the base's lock, possibly on another thread,
        // so the walk over it needs the same lock. It is released before the children tick.
        Lock();
        for (int32_t i = 0; i < basedActors->count; i++)
            if (PhysActor* rider = (*basedActors)[i].Get())
                rider->WakeUp();
        Unlock();
    }
    ForEachPhysChild(*this, [dt](PhysActor* child) { child->SendTickPhysicsAsync(dt); });
}

// The two object locks of a base change, taken in address order so that two
// actors changing bases on two threads cannot each hold one and wait for the
// other. A null or repeated actor is skipped.
static void LockPair(PhysActor* a, PhysActor* b)
{
    if (a && b && b < a)
        std::swap(a, b);
    if (a)
        a->Lock();
    if (b && b != a)
        b->Lock();
}

// Repeats the null and duplicate tests of LockPair so that each lock taken is released exactly
// once. Release order cannot cause a deadlock, so no sorting is needed here.
static void UnlockPair(PhysActor* a, PhysActor* b)
{
    if (a)
        a->Unlock();
    if (b && b != a)
        b->Unlock();
}

// Moves this actor from its old base to a new one, or detaches it when base is null. The rider's
// baseActor and the base's basedActors list describe the same link, so both change under the
// locks. The rider and both bases are woken because their support has changed.
void PhysActor::SetBaseActor(PhysActor* base)
{
    PhysActor* old = baseActor.Get();
    // Setting the same base again does nothing, which keeps the rider from being listed twice and
    // the bump events from being repeated.
    if (base == old)
        return;
    LockPair(old, base);
    WakeUp();
    if (old) {
        Array<WeakObjectPtr<PhysActor>>& list = *old->basedActors;
        for (int32_t i = 0; i < list.count; i++) {
            if (list[i].Get() == this) {
                // RemoveSwap does not keep the list's order, so nothing may depend on the order of
                // riders. The search stops at the first match because a rider is listed once.
                list.RemoveSwap(i);
                break;
            }
        }
        old->WakeUp();
    }
    baseActor = base;
    if (base) {
        base->basedActors->Add(WeakObjectPtr<PhysActor>(this));
        base->WakeUp();
        // The bump events are posted to the main thread instead of being sent here, where both
        // object locks are held. The two held pointers keep the actors alive until the task runs.
        ObjectPtr<PhysActor> heldBase(base);
        ObjectPtr<PhysActor> heldRider(this);
        MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([heldBase, heldRider] {
            // Either actor may have been marked for destruction between posting and running; in
            // that case neither event is sent.
            if ((heldBase->flags & ObjectFlagPendingDestroy) || (heldRider->flags & ObjectFlagPendingDestroy))
                return;
            BumpInfo bump;
            bump.who = heldRider;
            heldBase->SendBump(bump);
            BumpInfo into;
            into.who = heldBase;
            heldRider->SendBumpInto(into);
        }));
    }
    UnlockPair(old, base);
}

// Cuts the actor's ties to others: it leaves its base, wakes its riders so they can react to the
// lost support, marks its inventory items for destruction and gives up its collision entry.
void PhysActor::ReleasePhysicsLinks()
{
    SetBaseActor(nullptr);
    for (int32_t i = 0; i < basedActors->count; i++)
        if (PhysActor* rider = (*basedActors)[i].Get())
            rider->WakeUp();
    basedActors->Clear();
    for (int32_t i = 0; i < inventory->count; i++)
        if (Core::Object* item = (*inventory)[i].Get())
            item->MarkPendingDestroy();
    if (collisionEntry >= 0) {
        if (Runtime* runtime = GetRuntime())
            runtime->trace.RemoveActor(collisionEntry);
        // A negative index means no entry. Resetting it prevents a second removal if this runs
        // again and makes RefreshCollisionEntry return early.
        collisionEntry = -1;
    }
}

void PhysActor::GetCollidingActors(Array<ObjectPtr<Actor>>& actors)
{
    actors.Clear();
    Box3 box;
    switch (collision->shape) {
    case CS_BRUSH:
    case CS_BRUSH_TRIGGER:
    case CS_RIGID_PARTICLE:
        GetBounds(box);
        break;
    case CS_CAPSULE:
    case CS_CAPSULE_TRIGGER: {
        // For capsules, height is already the half extent along z. With radius 16, height 28 and
        // the origin at z = 100, the box spans z 72 to 128. The absolute values keep minv below
        // maxv if a size is negative.
        Vec3 half = { std::fabs(collision->radius), std::fabs(collision->radius), std::fabs(collision->height) };
        box.minv = movement->origin - half;
        box.maxv = movement->origin + half;
        break;
    }
    // Other shapes report no overlaps; the list was already cleared above.
    default:
        return;
    }
    GetCollidingActorsBox(box, actors);
}

// The actors the collision world lists in the box, without this one.
static void FindActorsInBox(PhysActor& self, const Box3& box, Array<Actor*>& found)
{
    found.Clear();
    if (Runtime* runtime = GetRuntime())
        runtime->trace.QueryActorsInBox(box, found, &self);
}

void PhysActor::GetCollidingActorsBox(const Box3& box, Array<ObjectPtr<Actor>>& actors)
{
    actors.Clear();
    Array<Actor*> found;
    FindActorsInBox(*this, box, found);
    for (Actor* actor : found)
        actors.Add(ObjectPtr<Actor>(actor));
}

// Fills a list whose incoming count is its capacity. With 8 slots, 3 hits shrink it to 3, while 12
// hits keep the first 8 and drop the rest. It never grows, so a caller that reuses the list must
// restore its size first.
void PhysActor::GetCollidingActorsBoxBuffer(const Box3& box, Array<ObjectPtr<Actor>>& buffer)
{
    Array<Actor*> found;
    FindActorsInBox(*this, box, found);
    int32_t count = std::min(found.count, buffer.count);
    for (int32_t i = 0; i < count; i++)
        buffer[i] = found[i];
    while (buffer.count > count)
        buffer.RemoveAt(buffer.count - 1);
}

// Moves a point that lies inside the collision capsule, widened by margin, out to the capsule's
// surface on the side that direction points to. It steps out along the direction and casts a ray
// back to find the surface. A point outside the capsule is returned unchanged.
Vec3 PhysActor::AdjustProjectile(const Vec3& point, const Vec3& direction, float margin)
{
    Geom::UprightShape capsule;
    capsule.centre = movement->origin;
    capsule.radius = collision->radius + margin;
    capsule.halfHeight = collision->height - collision->radius + margin;
    if (!capsule.CapsuleContains(point))
        return point;
    float length = direction.Length();
    // A zero direction yields a zero vector here instead of a division by zero.
    Vec3 n = length > 0.0f ? direction * (1.0f / length) : direction * (1.0f / (length + 1.0f));
    Vec3 start = point + n * (capsule.halfHeight + capsule.radius);
    Vec3 normal;
    float t = Geom::RayCapsule(start - capsule.centre, n * -1.0f, capsule.radius, capsule.halfHeight, normal);
    // Written as a negated comparison so that a NaN distance is rejected along with a miss. The
    // point is then returned as it came.
    if (!(t < Geom::kHuge) || t < 0.0f)
        return point;
    return start - n * t;
}

// The eye sits collision.height above the rendered origin and looks along
// the rotation's forward row, pitch included, as far as the sight range.
Actor* PhysActor::CanSeeAnyOf(Actor* const* candidates, int32_t count, uint32_t mode)
{
    Runtime* runtime = GetRuntime();
    if (runtime == nullptr)
        return nullptr;
    Vec3 eye = { origin.x, origin.y, origin.z + collision->height };
    Vec3 view = GetLocalOrientationMat3().rows[0] * senses->sightRange;
    return Trace::CanSee(runtime->trace, candidates, count, mode, eye, view, senses->fov, this);
}

Actor* PhysActor::CanSee(Actor* target, uint32_t mode) { return CanSeeAnyOf(&target, 1, mode); }

bool PhysActor::IsInWater()
{
    Runtime* runtime = GetRuntime();
    if (runtime == nullptr)
        return false;
    // Only the zone at the simulated origin counts, not the actor's whole volume or its rendered
    // position.
    return RuntimeZones::IsWater(runtime->zones.FindZoneAt(movement->origin));
}

// Fits the existing collision entry to the actor's current bounds. An actor without an entry is
// left alone; this does not create one.
void PhysActor::RefreshCollisionEntry()
{
    Runtime* runtime = GetRuntime();
    if (runtime == nullptr || collisionEntry < 0)
        return;
    Box3 bounds;
    GetBounds(bounds);
    runtime->trace.RefitActor(collisionEntry, bounds);
}

void PhysActor::Loaded()
{
    Actor::Loaded();
    // Without this flag the simulation starts from the actor's own placement. Previous and current
    // values are set alike so that the first interpolation has no distance to cover. With the flag
    // set, the movement record is kept as it is.
    if (!(flags & kFlagLoadedArgument)) {
        movement->origin = origin;
        movement->prevOrigin = origin;
        movement->angles = angles;
        movement->prevAngles = angles;
    }
    Runtime* runtime = GetRuntime();
    // The first think falls at a random moment within 0.1 seconds, so actors loaded together do
    // not all think in the same tick.
    think->toThink = runtime ? NextUnit(runtime->random) * 0.1f : 0.0f;
}

void PhysActor::OutsideWorldBounds()
{
    Actor::OutsideWorldBounds();
    if (movement->type == MT_GHOST)
        return;
    DamageInfo damage;
    damage.amount = 1000000.0f;
    damage.damageType = Name::FromCStr("crush");
    damage.impactPoint = origin;
    // The damage goes through the normal event, so a script-bound actor can respond to it. Ghosts
    // returned earlier and are not damaged.
    SendTakeDamage(damage);
}

// Angles in the actor's rotation mode: yaw/pitch/roll or a quaternion's
// vector part (w >= 0).
static Vec3 ConvertAnglesTo(bool toQuaternion, const Vec3& angles, bool fromQuaternion)
{
    if (toQuaternion == fromQuaternion)
        return angles;
    if (toQuaternion) {
        Geom::Quat q = Geom::Quat::FromMat3(Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z));
        // Only the vector part is returned, and QuatFromVector rebuilds w as non-negative, so the
        // sign has to be fixed before w is dropped. For example, (0, 0, 0.6, -0.8) becomes (0, 0,
        // -0.6), from which w = 0.8 is rebuilt.
        if (q.w < 0.0f)
            q = { -q.x, -q.y, -q.z, -q.w };
        return { q.x, q.y, q.z };
    }
    return QuatFromVector(angles).ToMat3().ToAngles();
}

// Places the actor at once, without interpolation: the rendered, simulated and previous placements
// all receive the same values, so Tick finds no gap to smooth over. Brushes are not moved.
void PhysActor::TeleportTo(const Vec3& position, const Vec3& newAngles, bool anglesAreQuaternion)
{
    if (HasKind(kKindBrush))
        return;
    // Must be computed before movement->origin is overwritten, since the rigid points below are
    // moved by this difference.
    Vec3 shift = position - movement->origin;
    origin = position;
    movement->origin = position;
    movement->prevOrigin = position;
    Vec3 converted = ConvertAnglesTo((flags & kFlagQuaternionAngles) != 0, newAngles, anglesAreQuaternion);
    angles = converted;
    movement->angles = converted;
    movement->prevAngles = converted;
    if (collision->shape == CS_RIGID_PARTICLE) {
        rigid->collisionBox = Box3();
        for (int32_t i = 0; i < rigid->points.count; i++) {
            RigidPoint& point = rigid->points[i];
            // All four positions move by the same shift, so the differences between them, such as
            // pos minus prev, survive the teleport. The collision box is rebuilt around the moved
            // points, each widened by its radius.
            point.prev = point.prev + shift;
            point.prevValid = point.prevValid + shift;
            point.pos = point.pos + shift;
            point.renderPos = point.renderPos + shift;
            Vec3 r = { point.radius, point.radius, point.radius };
            rigid->collisionBox.AddPoint(point.pos - r);
            rigid->collisionBox.AddPoint(point.pos + r);
        }
    }
    UpdateRenderTransform();
}

// Moves the rendered placement towards the simulated one in two stages. The physics fraction picks
// a target between the start and current simulated placements, then the rendered values close part
// of the remaining gap. Last come the base tick and the think timer.
void PhysActor::Tick(float dt)
{
    bool startLerp = (flags & kFlagStartLerp) != 0;
    bool quaternion = (flags & kFlagQuaternionAngles) != 0;
    const Vec3& fromOrigin = startLerp ? startLerpInfo->startLerpOrigin : movement->prevOrigin;
    const Vec3& fromAngles = startLerp ? startLerpInfo->startLerpAngles : movement->prevAngles;
    float a = GetPhysicsFraction();
    Vec3 p = fromOrigin + (movement->origin - fromOrigin) * a;
    float rp = startLerp ? 24.0f : physics->interpolationRatePosition * physics->interpolationSpeed;
    float rr = startLerp ? 32.0f : physics->interpolationRateRotation * physics->interpolationSpeed;
    // The share of the gap closed in this tick. The exponential makes it independent of frame
    // rate: two half ticks leave the same gap as one whole tick. At rate 24 and dt = 1/60 the
    // share is about 0.43.
    float kp = 1.0f - FastExp(-rp * dt * kLn4);
    float kr = 1.0f - FastExp(-rr * dt * kLn4);

    Vec3 oldOrigin = origin;
    Vec3 oldAngles = angles;
    origin = origin + (p - origin) * kp;
    if (quaternion) {
        Geom::Quat target = Slerp(QuatFromVector(fromAngles), QuatFromVector(movement->angles), a);
        Geom::Quat now = Slerp(QuatFromVector(angles), target, kr);
        // angles keeps only the vector part, so w must be non-negative here for the next tick to
        // rebuild the same rotation.
        if (now.w < 0.0f)
            now = { -now.x, -now.y, -now.z, -now.w };
        angles = { now.x, now.y, now.z };
    } else {
        Vec3 target = fromAngles + (movement->angles - fromAngles) * a;
        angles = angles + (target - angles) * kr;
    }
    if (!(origin == oldOrigin) || !(angles == oldAngles)) {
        // The points of a rigid particle actor have their own rendered positions, which TickAsync
        // smooths, so a change of placement also asks for an async tick.
        if (collision->shape == CS_RIGID_PARTICLE)
            ScheduleAsyncTick();
        UpdateRenderTransform();
    }

    Actor::Tick(dt);

    if (think->thinkPeriod > 0.0f) {
        think->toThink -= dt;
        if (think->toThink <= 0.0f) {
            think->thinkCounter++;
            // Adding the period instead of restarting it keeps the average rate: with 0.02 left,
            // dt = 0.05 and a period of 0.1, the timer goes to -0.03 and then 0.07. At most one
            // think is sent per tick, so after a long tick the timer may stay negative and the
            // next ticks catch up. A period of 0 or less turns thinking off.
            think->toThink += think->thinkPeriod;
            SendThink();
        }
    }
}

// Smooths each rigid point's rendered position towards its simulated one, using the same position
// rate as Tick so that the points and the actor's origin settle at the same pace.
void PhysActor::TickAsync(float dt)
{
    Actor::TickAsync(dt);
    bool startLerp = (flags & kFlagStartLerp) != 0;
    float rp = startLerp ? 24.0f : physics->interpolationRatePosition * physics->interpolationSpeed;
    float k = 1.0f - FastExp(-rp * dt * kLn4);
    for (int32_t i = 0; i < rigid->points.count; i++) {
        RigidPoint& point = rigid->points[i];
        point.renderPos = point.renderPos + (point.pos - point.renderPos) * k;
    }
}

} // namespace Engine
