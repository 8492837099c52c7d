// The mover's physics step: the eased path position mapped onto keyframes,
// and the move carried out in the collision world with the actors standing
// on the mover, the movers chained on it, and the actors in its way, which
// are pushed, crushed or make the whole move revert. A move keeps a
// snapshot of everything it changed so that a blocked move undoes itself
// within the same call. Runs on the thread that ticks the world's physics.
#include "engine/actors/PhysActor.h"

#include "Core/Crypto/RandomGenerator.h"
#include "Core/Diag/Profile.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Box3;
using Geom::Mat3;
using Geom::Vec3;
using RigidPoint = PhysActor::RigidPoint;

namespace {

constexpr float kRadToDeg = 57.29578f;
// Actors are slid through the world against the map, static models and
// brushes and capsules (the layer bits of the collision world).
constexpr int32_t kSlideMask = 39;
constexpr int32_t kPushRetries = 10;
constexpr float kPushRetryReach = 0.15f;
constexpr float kPushOvershoot = 1.1f;
constexpr int32_t kPushHalvings = 8;
constexpr int32_t kBlockSoundChannel = 1;

bool IsZero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

bool IsRigid(const PhysActor& a) { return a.collision->shape == PhysActor::CS_RIGID_PARTICLE; }
bool IsStatic(const RigidPoint& p) { return (p.flags & RigidPoint::kFixed) != 0; }
bool CollisionActive(const PhysActor& a) { return a.collision->shape != PhysActor::CS_NONE && a.collision->layerMask != 0; }

Box3 ShapeBox(const PhysActor& a)
{
    float r = a.collision->radius;
    float h = a.collision->height;
    return { { -r, -r, -h }, { r, r, h } };
}

// How one actor moves with the mover: its displacement and, for a rigid
// body, one per point (0 for static points).
struct Displacement {
    Vec3 d = { 0, 0, 0 };
    Array<Vec3> points;
};

// The mover's rotation from its previous pose, and the offsets it gives.
struct Turn {
    Mat3 w = Mat3::Identity;
    Vec3 p1 = { 0, 0, 0 };
    Vec3 displacement = { 0, 0, 0 };
    float yawChange = 0.0f;

    Vec3 Offset(const Vec3& q) const
    {
        Vec3 local = q - p1;
        Vec3 turned = local;
        turned.MultiplyMat3(w);
        return turned - local;
    }
    Displacement For(const PhysActor& a) const
    {
        Displacement m;
        m.d = displacement + Offset(a.movement->origin);
        if (IsRigid(a))
            for (const RigidPoint& p : a.rigid->points)
                m.points.Add(IsStatic(p) ? Vec3{ 0, 0, 0 } : displacement + Offset(p.pos));
        return m;
    }
};

Turn MakeTurn(const Vec3& a0, const Vec3& a1, const Vec3& p0, const Vec3& p1)
{
    Turn t;
    Vec3 delta = a1 - a0;
    if (!IsZero(delta))
        t.w = Mat3::FromYawPitchRoll(delta.x, delta.y, delta.z);
    float c = t.w[0].x;
    float s = t.w[0].y;
    t.yawChange = (c == 0.0f && s == 0.0f) ? 0.0f : std::atan2(s, c) * kRadToDeg;
    if (std::isnan(t.yawChange))
        t.yawChange = delta.x;
    t.p1 = p1;
    t.displacement = p1 - p0;
    return t;
}

MapTrace* World() { return GetPhysicsWorld(); }

void RefreshEntry(PhysActor& a)
{
    MapTrace* world = World();
    if (world == nullptr || a.collisionEntry < 0)
        return;
    Box3 bounds;
    a.GetBounds(bounds);
    world->RefitActor(a.collisionEntry, bounds);
}

void RefreshRigidBox(PhysActor& a)
{
    a.rigid->collisionBox = Box3();
    GrowRigidCollisionBox(a);
}

// Moves every position vector of a rigid body's non-static points.
void ShiftPoints(PhysActor& a, const Array<Vec3>& shift)
{
    Array<RigidPoint>& points = a.rigid->points;
    for (int32_t i = 0; i < points.Count() && i < shift.Count(); i++) {
        if (IsStatic(points[i]))
            continue;
        for (Vec3* v : { &points[i].prev, &points[i].prevValid, &points[i].pos, &points[i].renderPos })
            *v = *v + shift[i];
    }
    RefreshRigidBox(a);
}

Box3 PointBox(const RigidPoint& p) { return { { -p.radius, -p.radius, -p.radius }, { p.radius, p.radius, p.radius } }; }

// The box slid through the world from `from` along d; d becomes the part
// reached, or stays when the box did not move at all.
bool SlideBox(const Box3& box, const Vec3& from, Vec3& d, Actor* mover)
{
    MapTrace* world = World();
    if (world == nullptr || IsZero(d))
        return false;
    Vec3 velocity = { 0, 0, 0 };
    Vec3 end;
    world->Move(end, box, { from, d }, velocity, 1.0f, kSlideMask, mover, nullptr, nullptr);
    if (end == from)
        return false;
    d = end - from;
    return true;
}

// Slides the actor (each non-static point of a rigid body) along its
// displacement; a rigid body's d becomes the mean of its points' moves.
void SlideActor(Mover& mover, PhysActor& a, Displacement& m)
{
    if (!IsRigid(a)) {
        SlideBox(ShapeBox(a), a.movement->origin, m.d, &mover);
        return;
    }
    Vec3 sum = { 0, 0, 0 };
    int32_t moved = 0;
    const Array<RigidPoint>& points = a.rigid->points;
    for (int32_t i = 0; i < points.Count() && i < m.points.Count(); i++) {
        if (IsStatic(points[i]))
            continue;
        if (SlideBox(PointBox(points[i]), points[i].pos, m.points[i], &mover)) {
            sum = sum + m.points[i];
            moved++;
        }
    }
    m.d = moved > 0 ? sum * (1.0f / float(moved)) : Vec3{ 0, 0, 0 };
}

// Whether the actor displaced by m (each non-static point for a rigid
// body) would be inside something of its collide mask.
bool BlockedAt(PhysActor& a, const Displacement& m)
{
    MapTrace* world = World();
    if (world == nullptr)
        return false;
    int32_t mask = int32_t(a.collision->collideMask);
    if (!IsRigid(a))
        return world->BoxOverlaps(ShapeBox(a), a.movement->origin + m.d, mask, &a);
    const Array<RigidPoint>& points = a.rigid->points;
    for (int32_t i = 0; i < points.Count(); i++) {
        if (IsStatic(points[i]))
            continue;
        Vec3 shift = i < m.points.Count() ? m.points[i] : Vec3{ 0, 0, 0 };
        if (world->BoxOverlaps(PointBox(points[i]), points[i].pos + shift, mask, &a))
            return true;
    }
    return false;
}

// The actor's box (its points' boxes) displaced by m, in world space.
Box3 WorldBox(const PhysActor& a, const Displacement& m)
{
    if (!IsRigid(a)) {
        Box3 box = ShapeBox(a);
        box.Translate(a.movement->origin + m.d);
        return box;
    }
    Box3 box;
    const Array<RigidPoint>& points = a.rigid->points;
    for (int32_t i = 0; i < points.Count(); i++) {
        if (IsStatic(points[i]))
            continue;
        Vec3 at = points[i].pos + (i < m.points.Count() ? m.points[i] : Vec3{ 0, 0, 0 });
        Box3 b = PointBox(points[i]);
        b.Translate(at);
        box.Add(b);
    }
    return box;
}

void GrowEntry(PhysActor& a, const Box3& box)
{
    MapTrace* world = World();
    if (world != nullptr && a.collisionEntry >= 0 && !box.IsEmpty())
        world->RefitActor(a.collisionEntry, box);
}

Displacement Scaled(const Displacement& m, float k, float lift)
{
    Displacement s;
    s.d = { m.d.x * k, m.d.y * k, m.d.z * k + lift };
    for (const Vec3& p : m.points)
        s.points.Add({ p.x * k, p.y * k, p.z * k + lift });
    return s;
}

Displacement Offset(const Displacement& m, const Vec3& by)
{
    Displacement s = m;
    s.d = s.d + by;
    for (Vec3& p : s.points)
        p = p + by;
    return s;
}

Displacement Lerp(const Displacement& a, const Displacement& b, float u)
{
    Displacement s;
    s.d = a.d + (b.d - a.d) * u;
    for (int32_t i = 0; i < a.points.Count() && i < b.points.Count(); i++)
        s.points.Add(a.points[i] + (b.points[i] - a.points[i]) * u);
    return s;
}

// One push attempt with candidate c: blocked there fails; otherwise the
// smallest free step toward c found by halvings becomes the push.
bool PushTry(Mover& mover, PhysActor& a, Displacement& push, Displacement c, bool slideFirst)
{
    GrowEntry(a, WorldBox(a, c));
    if (slideFirst)
        SlideActor(mover, a, c);
    if (BlockedAt(a, c))
        return false;
    float lo = 0.0f;
    float hi = 1.0f;
    float best = 1.0f;
    for (int32_t i = 0; i < kPushHalvings; i++) {
        float mid = (lo + hi) * 0.5f;
        if (BlockedAt(a, Lerp(push, c, mid))) {
            lo = mid;
        } else {
            hi = mid;
            best = mid;
        }
    }
    push = Lerp(push, c, best);
    return true;
}

// A unit vector from Marsaglia's method.
Vec3 RandomDirection(RandomGenerator& random)
{
    for (;;) {
        float x = float(random.Next32()) * (2.0f / 4294967296.0f) - 1.0f;
        float y = float(random.Next32()) * (2.0f / 4294967296.0f) - 1.0f;
        float s = x * x + y * y;
        if (s < 1.0f) {
            float k = 2.0f * std::sqrt(1.0f - s);
            return { x * k, y * k, 1.0f - 2.0f * s };
        }
    }
}

// Frees a stuck actor: a lifted overshoot with sliding, then up to ten
// random nudges that repeat from push to push.
bool PushFree(Mover& mover, PhysActor& a, Displacement& push)
{
    float lift = a.movement->stepSize;
    if (PushTry(mover, a, push, Scaled(push, kPushOvershoot, lift), true))
        return true;
    RandomGenerator random;
    Displacement base = push;
    for (int32_t i = 0; i < kPushRetries; i++)
        if (PushTry(mover, a, push, Offset(base, RandomDirection(random) * kPushRetryReach), false))
            return true;
    return false;
}

// Every actor this move changed, with what restores it.
struct MovedActor {
    PhysActor* actor;
    Array<RigidPoint> points;  // rigid bodies only
};

bool Contains(const Array<PhysActor*>& list, const PhysActor* a)
{
    for (const PhysActor* x : list)
        if (x == a)
            return true;
    return false;
}

int32_t FindMoved(const Array<MovedActor>& moved, const PhysActor* a)
{
    for (int32_t i = 0; i < moved.Count(); i++)
        if (moved[i].actor == a)
            return i;
    return -1;
}

void Snapshot(PhysActor& a)
{
    a.startLerpInfo->startLerpOrigin = a.movement->origin;
    a.startLerpInfo->startLerpAngles = a.movement->angles;
    a.flags |= Actor::kFlagStartLerp;
}

void Restore(PhysActor& a)
{
    a.movement->origin = a.startLerpInfo->startLerpOrigin;
    a.movement->angles = a.startLerpInfo->startLerpAngles;
    a.flags &= ~uint32_t(Actor::kFlagStartLerp);
}

void JoinMoved(Array<MovedActor>& moved, PhysActor& a)
{
    if (FindMoved(moved, &a) >= 0)
        return;
    MovedActor m{ &a, {} };
    if (IsRigid(a))
        m.points = a.rigid->points;
    moved.Add(m);
}

bool Sweeps(const PhysActor& a) { return a.collision->shape == PhysActor::CS_CAPSULE || IsRigid(a); }

// Whether the rider (its points, for a rigid body) moved within this of its
// share of the move: the slide and the sweeps round what they reach.
constexpr float kCarryTolerance = 1e-4f;

bool Near(const Vec3& a, const Vec3& b) { return (a - b).LengthSquared() <= kCarryTolerance * kCarryTolerance; }

// Moves one rider (not a mover) by its share of the move: slid and then
// swept with its own collide mask `mask` unless it is a brush, cut short by
// what the sweep hits. Returns whether it went the whole way.
bool CarryRider(Mover& mover, PhysActor& r, const Turn& turn, uint32_t mask, Array<MovedActor>& moved)
{
    const Displacement share = turn.For(r);
    Displacement d = share;
    if (!r.HasKind(Actor::kKindBrush))
        SlideActor(mover, r, d);
    MapTrace* world = World();
    // A rider may rest against an actor that stays behind; its sweep starts
    // in that contact, where the search for a free end position would find
    // none and hold the rider back. Only what the rider runs into stops it.
    const int32_t carryFlags = int32_t(mask) | TRACE_NO_UNSTICK;
    if (CollisionActive(r) && world) {
        if (r.collision->shape == PhysActor::CS_CAPSULE) {
            Actor::TraceResult hit;
            world->SweepBox(hit, ShapeBox(r), { r.movement->origin, d.d }, 1.0f, carryFlags, &mover);
            if (hit.hit)
                d.d = d.d * hit.fraction;
        } else if (IsRigid(r)) {
            JoinMoved(moved, r);
            Array<RigidPoint>& points = r.rigid->points;
            for (int32_t i = 0; i < points.Count() && i < d.points.Count(); i++) {
                if (IsStatic(points[i]))
                    continue;
                Actor::TraceResult hit;
                world->SweepBox(hit, PointBox(points[i]), { points[i].pos, d.points[i] }, 1.0f, carryFlags, &mover);
                if (hit.hit)
                    d.points[i] = d.points[i] * hit.fraction;
            }
            ShiftPoints(r, d.points);
        }
    }
    JoinMoved(moved, r);
    Snapshot(r);
    r.movement->origin = r.movement->origin + d.d;
    r.movement->angles.x += turn.yawChange;
    r.WakeUp();
    RefreshEntry(r);

    if (!IsRigid(r))
        return Near(d.d, share.d);
    for (int32_t i = 0; i < d.points.Count() && i < share.points.Count(); i++)
        if (!Near(d.points[i], share.points[i]))
            return false;
    return true;
}

// Sets the skip flag on a chained mover and on the movers riding it.
void SkipNextMove(Mover& m, int32_t depth)
{
    m.skipNextMove = true;
    if (depth > 64)
        return;
    for (const WeakObjectPtr<PhysActor>& rider : *m.basedActors)
        if (PhysActor* r = rider.Get(); r && r->HasKind(Actor::kKindMover))
            SkipNextMove(*static_cast<Mover*>(r), depth + 1);
}

float Fraction(float v)
{
    float f = std::fmod(v, 1.0f);
    return f < 0.0f ? f + 1.0f : f;
}

} // namespace

// The movers being moved by the calls above this one: a rider list never
// takes them again, so a cycle of base links cannot recurse.
struct Mover::MoveChain {
    const Mover* mover;
    const MoveChain* up;
    bool Holds(const Actor* a) const
    {
        for (const MoveChain* c = this; c; c = c->up)
            if (c->mover == a)
                return true;
        return false;
    }
};

Vec3 Mover::PathOriginAt(const Keyframe* path, int32_t n, int32_t k, float f) const
{
    const Keyframe& k0 = path[k];
    const Keyframe& k1 = k + 1 < n ? path[k + 1] : (loopCounter != 0 ? path[0] : k0);
    return k0.origin + (k1.origin - k0.origin) * f;
}

float Mover::ComputePathPosition(float dt, const Keyframe* path, int32_t n, int32_t& segment, float& fraction) const
{
    segment = -1;
    fraction = 0.0f;
    bool resting = moverState == MOV_CLOSED || moverState == MOV_OPEN;
    if (targetInterpolationAlpha < 0.0f && resting)
        return interpolationAlpha;
    float p;
    if (targetInterpolationAlpha >= 0.0f)
        p = targetInterpolationAlpha;
    else if (moverState == MOV_OPENING)
        p = interpolationAlpha + dt / moveTime;
    else
        p = interpolationAlpha - dt / (moveTimeCloseRatio * moveTime);
    p = std::clamp(p, 0.0f, 1.0f);
    if (n <= 0)
        return p;

    float e = moveCurvePower;
    float s = e == 1.0f ? p : (p <= 0.5f ? 0.5f * std::pow(2.0f * p, e) : 1.0f - 0.5f * std::pow(2.0f - 2.0f * p, e));
    float h = 0.0f;
    if (p > 0.0f) {
        float m = 1.0f - s;
        h = std::max(0.0f, 3.0f * m * m * s * moveCurve.x + 3.0f * m * s * s * moveCurve.y + s * s * s);
    }
    if (p >= 1.0f)
        h = 1.0f;
    h = std::min(h, 1.0f);

    // Times of the keyframes along the path, 0 to 1; the last time scale is
    // never used.
    float t[kMaxKeyframes + 1];
    Array<float> spill;  // curves may have more points than fixed keyframes
    float* times = t;
    if (n > kMaxKeyframes) {
        spill.Resize(n + 1);
        times = spill.Data();
    }
    times[0] = 0.0f;
    for (int32_t i = 0; i + 1 < n; i++)
        times[i + 1] = times[i] + std::max(0.0f, path[i].timeScale);
    float total = times[n - 1];
    if (!(total > 0.0f))
        return p;
    for (int32_t i = 0; i < n; i++)
        times[i] /= total;
    for (int32_t k = n - 1; k >= 0; k--) {
        if (h >= times[k]) {
            segment = k;
            float length = k + 1 < n ? times[k + 1] - times[k] : 0.0f;
            fraction = length != 0.0f ? std::clamp((h - times[k]) / length, 0.0f, 1.0f) : 0.0f;
            break;
        }
    }
    return p;
}

void Mover::TickPhysics(float dt)
{
    ProfileScope scope(1, "Mover::TickPhysics");
    if (dt == 0.0f)
        return;
    Brush::TickPhysics(dt);
    Movement& m = *movement;
    if (skipNextMove) {
        skipNextMove = false;
        m.prevOrigin = m.origin;
        m.prevAngles = m.angles;
        velocity = { 0, 0, 0 };
        return;
    }
    Brush::TickPhysics(dt);
    m.prevOrigin = m.origin;
    m.prevAngles = m.angles;
    velocity = { 0, 0, 0 };
    bool resting = moverState == MOV_CLOSED || moverState == MOV_OPEN;
    if (moverDelay > 0.0f || (targetInterpolationAlpha < 0.0f && resting)) {
        for (const WeakObjectPtr<PhysActor>& rider : *basedActors) {
            PhysActor* r = rider.Get();
            if (r && r->HasKind(kKindBrush)) {
                r->movement->prevAngles = r->movement->angles;
                r->movement->prevOrigin = r->movement->origin;
            }
        }
        return;
    }

    int32_t n = 0;
    const Keyframe* path = GetPath(n);
    float before = interpolationAlpha;
    int32_t k = -1;
    float f = 0.0f;
    float position = ComputePathPosition(dt, path, n, k, f);
    if (k == -1 && IsZero(moverRotation) && IsZero(moverVelocity))
        return;
    Vec3 origin1 = m.origin;
    Vec3 angles1 = m.angles;
    if (k >= 0) {
        interpolationAlpha = position;
        const Keyframe& k0 = path[k];
        const Keyframe& k1 = k + 1 < n ? path[k + 1] : (loopCounter != 0 ? path[0] : k0);
        if (!disableKeyframeTranslation)
            origin1 = PathOriginAt(path, n, k, f);
        if (IsZero(moverRotation))
            angles1 = k0.angles + (k1.angles - k0.angles) * f;
    }
    angles1 = angles1 + moverRotation * dt;
    origin1 = origin1 + moverVelocity * dt;
    if (SimulateMove(m.prevOrigin, m.prevAngles, origin1, angles1))
        velocity = (m.origin - m.prevOrigin) * (1.0f / dt);
    else
        interpolationAlpha = before;
}

bool Mover::SimulateMove(const Vec3& p0, const Vec3& a0, const Vec3& p1, const Vec3& a1)
{
    return SimulateMoveInChain(p0, a0, p1, a1, nullptr);
}

void Mover::CrushActor(PhysActor* actor)
{
    DamageInfo damage;
    damage.who = this;
    damage.amount = crushDamage;
    damage.damageType = Name::FromCStr("crush");
    damage.impactPoint = origin;
    actor->SendTakeDamage(damage);
}

bool Mover::SimulateMoveInChain(const Vec3& p0, const Vec3& a0, const Vec3& p1, const Vec3& a1, MoveChain* up)
{
    ProfileScope scope(1, "Mover::SimulateMove");
    MoveChain chain{ this, up };
    Movement& m = *movement;
    m.origin = p1;
    m.angles = a1;
    if (Actor* anchor = rotationAnchor.Get()) {
        Vec3 to = anchor->LocalToWorld({ 0, 0, 0 }) - p1;
        Vec3 facing = to.ToAngles();
        m.angles = { facing.x, facing.y, 0.0f };
    }
    Turn turn = MakeTurn(a0, m.angles, p0, p1);
    RefreshEntry(*this);

    // Riders, directly or through other riders, brushes first, then the
    // actor farthest ahead along the move.
    Array<PhysActor*> riders;
    auto addRiders = [&](PhysActor& of) {
        for (const WeakObjectPtr<PhysActor>& w : *of.basedActors) {
            PhysActor* r = w.Get();
            if (r && r->movement->type != MT_GHOST && !chain.Holds(r) && !Contains(riders, r))
                riders.Add(r);
        }
    };
    addRiders(*this);
    for (int32_t i = 0; i < riders.Count(); i++)
        addRiders(*riders[i]);
    std::stable_sort(riders.begin(), riders.end(), [&](PhysActor* x, PhysActor* y) {
        bool bx = x->HasKind(kKindBrush);
        bool by = y->HasKind(kKindBrush);
        if (bx != by)
            return bx;
        return Geom::Dot(x->movement->origin, turn.displacement) > Geom::Dot(y->movement->origin, turn.displacement);
    });

    // Riders move with the mover as one rigid group, so they cannot run
    // into each other on the way: while they are carried every rider's
    // collide mask reads 0, which leaves the riders out of each other's
    // sweeps. Otherwise a crate resting against its neighbour starts its
    // sweep inside it, stays behind, and the mover runs into it.
    Array<uint32_t> masks;
    for (PhysActor* r : riders) {
        masks.Add(r->collision->collideMask);
        if (Sweeps(*r))
            r->collision->collideMask = 0;
    }
    Array<MovedActor> moved;
    Array<Mover*> chained;
    MapTrace* world = World();
    bool groupCarried = true;
    for (int32_t i = 0; i < riders.Count(); i++) {
        PhysActor* r = riders[i];
        if (r->HasKind(kKindMover))
            chained.Add(static_cast<Mover*>(r));
        else if (!CarryRider(*this, *r, turn, masks[i], moved))
            groupCarried = false;
    }
    for (int32_t i = 0; i < riders.Count(); i++)
        riders[i]->collision->collideMask = masks[i];

    // Actors in the way.
    bool blocked = false;
    if (world) {
        Box3 region;
        GetBounds(region);
        for (const MovedActor& ma : moved) {
            if (ma.actor->HasKind(kKindBrush)) {
                Box3 b;
                ma.actor->GetBounds(b);
                region.Add(b);
            }
        }
        Array<Actor*> brushes;
        brushes.Add(this);
        for (const MovedActor& ma : moved)
            if (ma.actor->HasKind(kKindBrush))
                brushes.Add(ma.actor);
        // Whether the actor's box (a rigid body's point boxes) touches the
        // mover or a brush it carries.
        auto touchesBrushes = [&](PhysActor& a) {
            for (Actor* b : brushes) {
                if (!IsRigid(a)) {
                    if (world->BoxOverlapsBrush(ShapeBox(a), a.movement->origin, b))
                        return true;
                    continue;
                }
                for (const RigidPoint& p : a.rigid->points)
                    if (!IsStatic(p) && world->BoxOverlapsBrush(PointBox(p), p.pos, b))
                        return true;
            }
            return false;
        };
        Array<Actor*> found;
        world->QueryActorsInBox(region, found, this);
        for (Actor* candidate : found) {
            if (!IsPhysActor(candidate))
                continue;
            PhysActor& a = *static_cast<PhysActor*>(candidate);
            if (!Sweeps(a) || a.movement->type == MT_GHOST)
                continue;
            // When every rider went the whole way the group kept its place
            // on the mover, which cannot have moved into any of them; a
            // rider merely resting on the slab or against another rider is
            // not in its way. When one fell short, all are tested, so a
            // rider carried into it blocks as any actor does.
            if (groupCarried && Contains(riders, &a))
                continue;
            if (!touchesBrushes(a) || !BlockedAt(a, Displacement{}))
                continue;
            if (!pushBlock) {
                if (blockAction == BA_CRUSH_RESET || blockAction == BA_CRUSH)
                    CrushActor(&a);
                if (CollisionActive(a)) {
                    a.WakeUp();
                    blocked = true;
                    break;
                }
                continue;
            }
            Displacement push = turn.For(a);
            GrowEntry(a, WorldBox(a, push));
            a.WakeUp();
            SlideActor(*this, a, push);
            if (CollisionActive(a) && BlockedAt(a, push) && !PushFree(*this, a, push)) {
                if (blockAction == BA_CRUSH_RESET || blockAction == BA_CRUSH)
                    CrushActor(&a);
                blocked = true;
                break;
            }
            if (FindMoved(moved, &a) < 0)
                Snapshot(a);
            if (a.baseActor.Get() != this)
                a.movement->angles.x += m.angles.x - a0.x;
            a.movement->origin = a.movement->origin + push.d;
            JoinMoved(moved, a);
            if (IsRigid(a))
                ShiftPoints(a, push.points);
        }
    }

    // Movers chained on this one follow with their own riders.
    for (Mover* c : chained) {
        Vec3 d = turn.displacement + turn.Offset(c->movement->origin);
        Snapshot(*c);
        Vec3 angles = c->movement->angles;
        angles.x += turn.yawChange;
        if (c->chainMoverPitch)
            angles.y += a1.y - a0.y;
        if (!blocked &&
            !c->SimulateMoveInChain(c->movement->origin, c->movement->angles, c->movement->origin + d, angles, &chain))
            blocked = true;
        c->WakeUp();
        RefreshEntry(*c);
    }

    if (blocked) {
        if (!blockSound.IsEmpty())
            PlaySound(blockSound, kBlockSoundChannel, 1.0f, 1.0f);
        m.origin = p0;
        m.angles = a0;
        for (Mover* c : chained) {
            SkipNextMove(*c, 0);
            Restore(*c);
        }
        for (MovedActor& ma : moved) {
            Restore(*ma.actor);
            if (IsRigid(*ma.actor)) {
                ma.actor->rigid->points = ma.points;
                RefreshRigidBox(*ma.actor);
            }
        }
        if (blockAction == BA_RESET || blockAction == BA_CRUSH_RESET)
            moverState = moverState == MOV_OPENING ? MOV_CLOSING : MOV_OPENING;
        return false;
    }

    if (moverState == MOV_OPENING && interpolationAlpha >= 1.0f) {
        bool finish = true;
        if (loopCounter != 0) {
            interpolationAlpha = Fraction(interpolationAlpha);
            if (loopCounter > 0)
                loopCounter--;
            finish = loopCounter == 0;
        }
        if (finish)
            SendFinishOpening();
    }
    if (moverState == MOV_CLOSING && interpolationAlpha <= 0.0f) {
        if (loopCounter != 0) {
            interpolationAlpha = Fraction(interpolationAlpha);
            if (loopCounter > 0)
                loopCounter--;
            if (loopCounter != 0)
                return true;
        }
        SendFinishClosing();
    }
    return true;
}

} // namespace Engine
