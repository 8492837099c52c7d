// Rigid bodies of physics actors: spherical points joined by distance links,
// moved by a Verlet integrator with a swept cube per point, relaxed by four
// link sweeps and pulled back into their rest arrangement by a fitted
// rotation. The step runs on the physics job thread and writes only its own
// actor; impulses to other bodies and every event go to the main thread.
#include "engine/actors/PhysActor.h"

#include "Geom/Quat.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Box3;
using Geom::Mat3;
using Geom::Vec3;
using RigidParticle = PhysActor::RigidParticle;
using RigidPoint = PhysActor::RigidPoint;

namespace {

constexpr float kStepsPerSecond = 55.0f;
constexpr float kLn4 = 1.3862944f;
// Water slows a body to an eighth of its damping and of gravity.
constexpr float kWaterScale = 0.125f;
constexpr float kGroundProbe = 0.15f;
// Slides leave a surface slightly more than flush so the next sweep starts
// clear of it.
constexpr float kSlideOverbounce = 1.001f;
constexpr int32_t kMaxSlides = 2;
constexpr int32_t kLinkSweeps = 4;
// A touching actor counts as moving when its rendered origin trails its
// simulated one by more than 0.1.
constexpr float kContactMovingSquared = 0.01f;
constexpr float kVelocityRate = 16.0f;

bool IsZero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

void AddSphere(Box3& box, const Vec3& centre, float radius)
{
    Vec3 r = { radius, radius, radius };
    box.AddPoint(centre - r);
    box.AddPoint(centre + r);
}

// The mean position of the points without any of the `skip` flags; of all
// points when every point has one; 0 without points.
Vec3 PointCentre(const Array<RigidPoint>& points, uint16_t skip)
{
    Vec3 sum = { 0, 0, 0 };
    int32_t n = 0;
    for (const RigidPoint& p : points)
        if (!(p.flags & skip)) {
            sum = sum + p.pos;
            n++;
        }
    if (n == 0) {
        for (const RigidPoint& p : points)
            sum = sum + p.pos;
        n = points.Count();
    }
    return n > 0 ? sum * (1.0f / float(n)) : sum;
}

// Counts the rest countdowns down; a finished link pause ends in sleep.
void RunCountdowns(PhysActor& a, RigidParticle& r, float dt)
{
    if (r.noLinkTime > 0.0f) {
        r.noLinkTime -= dt;
        if (r.noLinkTime <= 0.0f) {
            r.noLinkTime = 0.0f;
            r.SetSleepCountdown(0.0f);
        }
    }
    float countdown = r.SleepCountdown();
    if (countdown >= 0.0f) {
        countdown -= dt;
        r.SetSleepCountdown(countdown);
        if (countdown <= 0.0f) {
            r.SetSleepCountdown(-1.0f);
            a.SetSleeping(true);
        }
    }
}

// Whether an actor the sleeping body rests against is gone or moving.
bool ContactDisturbed(const RigidParticle& r)
{
    for (const PhysActor::RigidContact& c : r.contacts) {
        const PhysActor* other = c.other.Get();
        if (other == nullptr ||
            (other->origin - LoadLive(other->movement->origin)).LengthSquared() > kContactMovingSquared)
            return true;
    }
    return false;
}

PhysActor* HitPhysActor(const Actor::TraceResult& hit)
{
    return hit.hit && IsPhysActor(hit.actor) ? static_cast<PhysActor*>(hit.actor) : nullptr;
}

// Lists a touched actor that is not itself a rigid body, once.
void AddContact(RigidParticle& r, const Actor::TraceResult& hit)
{
    PhysActor* other = HitPhysActor(hit);
    if (other == nullptr || other->collision->shape == PhysActor::CS_RIGID_PARTICLE)
        return;
    for (const PhysActor::RigidContact& c : r.contacts)
        if (c.other.Get() == other)
            return;
    PhysActor::RigidContact contact;
    contact.other = other;
    contact.origin = LoadLive(other->movement->origin);
    r.contacts.Add(contact);
}

// The push a point gives the point of another rigid body it ran into.
void PostImpulse(PhysActor* other, int32_t particle, const Vec3& impulse)
{
    ObjectPtr<PhysActor> held(other);
    PostToMainThread([held, particle, impulse] {
        if (!IsBeingDestroyed(held.Get()))
            held->ApplyImpulse(impulse, particle);
    });
}

// What the points' moves found in one step.
struct PointPass {
    Box3 box;
    bool moving = false;
    PhysActor* ground = nullptr;
    float impact = 0.0f;
    Vec3 impactNormal = { 0, 0, 0 };
};

struct StepFactors {
    float damping;     // velocity kept over this step
    Vec3 gravityStep;  // g dt^2
    Vec3 external;     // velocity added from outside, times dt
    float dt;
};

// A cube of the point's radius dropped a little: the actor it rests on.
PhysActor* ProbeGround(MapTrace& world, PhysActor& a, const RigidPoint& p)
{
    Box3 cube = CubeBox(p.radius);
    Actor::TraceResult hit =
        TraceBox(world, a, cube, p.prevValid, { 0, 0, -kGroundProbe }, 1.0f, int32_t(a.collision->collideMask));
    if (!hit.hit || !(hit.normal.z > a.movement->slopeLimit || IsZero(hit.normal)))
        return nullptr;
    return HitPhysActor(hit);
}

// Up to two slides along the surfaces hit, each keeping `restitution` of
// what remained of the sweep before it.
void SlidePoint(MapTrace& world, PhysActor& a, RigidPoint& p, Actor::TraceResult hit, Vec3 sweep, float moved,
                PointPass& pass)
{
    RigidParticle& r = *a.rigid;
    Box3 cube = CubeBox(p.radius);
    float limit = sweep.Length();
    for (int32_t slide = 0; slide < kMaxSlides && hit.hit; slide++) {
        if (slide == 0) {
            pass.impactNormal = hit.normal;
            pass.impact = std::max(pass.impact, moved);
        }
        float s = (1.0f - hit.fraction) * r.restitution;
        sweep = sweep - hit.normal * (kSlideOverbounce * Geom::Dot(sweep, hit.normal));
        float length = sweep.Length();
        if (length > limit)
            sweep = sweep * (limit / length);
        sweep = sweep * s;
        hit = TraceBox(world, a, cube, p.prevValid, sweep, 1.0f, int32_t(a.collision->collideMask));
        AddContact(r, hit);
        p.prevValid = p.prevValid + sweep * hit.fraction;
        StoreLive(p.pos, p.prevValid);
    }
}

void MovePoint(MapTrace& world, PhysActor& a, RigidPoint& p, const StepFactors& f, PointPass& pass)
{
    RigidParticle& r = *a.rigid;
    AddSphere(pass.box, p.prevValid, p.radius);
    if (p.flags & RigidPoint::kFixed)
        return;
    Vec3 d = (p.pos - p.prev) * f.damping + f.external + f.gravityStep;
    if (IsZero(d))
        return;
    if (pass.ground == nullptr)
        pass.ground = ProbeGround(world, a, p);

    const Vec3 oldPos = p.pos;
    const Vec3 oldValid = p.prevValid;
    Vec3 sweep = p.pos + d - p.prevValid;
    Actor::TraceResult hit =
        TraceBox(world, a, CubeBox(p.radius), p.prevValid, sweep, 1.0f, int32_t(a.collision->collideMask));
    AddContact(r, hit);
    PhysActor* other = HitPhysActor(hit);
    if (r.noLinkTime <= 0.0f && other != nullptr && other->collision->shape == PhysActor::CS_RIGID_PARTICLE) {
        // A massless body takes the push as if it weighed the same.
        float otherMass = other->physics->mass;
        float ratio = otherMass != 0.0f ? a.physics->mass / otherMass : 1.0f;
        PostImpulse(other, hit.subElement, (p.pos - p.prev) * (ratio * 0.5f / f.dt));
    }
    p.prev = oldPos;
    p.prevValid = p.prevValid + sweep * hit.fraction;
    StoreLive(p.pos, p.prevValid);
    if (hit.hit && r.noLinkTime <= 0.0f)
        SlidePoint(world, a, p, hit, sweep, d.Length(), pass);

    float still = f.dt * r.sleepThreshold;
    if (!pass.moving)
        pass.moving = (p.prevValid - oldValid).Length() > still && (p.pos - oldPos).Length() > still;
    AddSphere(pass.box, p.prevValid, p.radius);
}

// Four alternating sweeps that set every link to its rest length about
// its middle; fixed ends stay.
void RelaxLinks(RigidParticle& r)
{
    Array<RigidPoint>& points = r.points;
    int32_t n = r.links.Count();
    for (int32_t sweep = 0; sweep < kLinkSweeps; sweep++) {
        for (int32_t k = 0; k < n; k++) {
            const PhysActor::RigidLink& link = r.links[sweep % 2 == 0 ? k : n - 1 - k];
            int32_t ia = link.points[0];
            int32_t ib = link.points[1];
            // Scripts write the indices: a link to a missing point does nothing.
            if (ia < 0 || ib < 0 || ia >= points.Count() || ib >= points.Count())
                continue;
            RigidPoint& pa = points[ia];
            RigidPoint& pb = points[ib];
            if (pa.pos == pb.pos)
                continue;
            Vec3 middle = (pa.pos + pb.pos) * 0.5f;
            Vec3 u = pb.pos - pa.pos;
            u.Normalize();
            float h = link.length * 0.5f;
            if (!(pa.flags & RigidPoint::kFixed))
                StoreLive(pa.pos, middle - u * h);
            if (!(pb.flags & RigidPoint::kFixed))
                StoreLive(pb.pos, middle + u * h);
        }
    }
}

// The rotation that best carries the rest offsets onto the points' current
// offsets from c: the two longest of the three weighted rows, made
// orthonormal, and their cross product. False when the points do not span
// a plane (fewer than three apart, or all in a line).
// Jacobi rotations that make the symmetric matrix a diagonal; the rows of
// axes become its unit eigenvectors, a proper rotation.
void SymmetricAxes(float a[3][3], Mat3& axes)
{
    axes = Mat3::Identity;
    constexpr int32_t kPairs[3][2] = { { 0, 1 }, { 0, 2 }, { 1, 2 } };
    for (int32_t sweep = 0; sweep < 16; sweep++) {
        float off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        float diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (!(off > 1e-24f * diagonal))
            return;
        for (const auto& pair : kPairs) {
            int32_t p = pair[0], q = pair[1];
            if (a[p][q] == 0.0f)
                continue;
            float theta = (a[q][q] - a[p][p]) / (2.0f * a[p][q]);
            float t = (theta >= 0.0f ? 1.0f : -1.0f) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
            float cs = 1.0f / std::sqrt(t * t + 1.0f);
            float sn = t * cs;
            for (int32_t k = 0; k < 3; k++) {
                float kp = a[k][p], kq = a[k][q];
                a[k][p] = cs * kp - sn * kq;
                a[k][q] = sn * kp + cs * kq;
            }
            for (int32_t k = 0; k < 3; k++) {
                float pk = a[p][k], qk = a[q][k];
                a[p][k] = cs * pk - sn * qk;
                a[q][k] = sn * pk + cs * qk;
            }
            for (int32_t k = 0; k < 3; k++) {
                float pk = axes[p][k], qk = axes[q][k];
                axes[p][k] = cs * pk - sn * qk;
                axes[q][k] = sn * pk + cs * qk;
            }
        }
    }
}

bool FitOrientation(const Array<RigidPoint>& points, const Vec3& c, Mat3& m)
{
    Vec3 rows[3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
    float spread[3][3] = {};
    for (const RigidPoint& p : points) {
        if (p.flags & RigidPoint::kNoFit)
            continue;
        Vec3 offset = p.pos - c;
        rows[0] = rows[0] + offset * p.basisWeight.x;
        rows[1] = rows[1] + offset * p.basisWeight.y;
        rows[2] = rows[2] + offset * p.basisWeight.z;
        for (int32_t i = 0; i < 3; i++)
            for (int32_t j = 0; j < 3; j++)
                spread[i][j] += p.basisWeight[i] * p.basisWeight[j];
    }
    // The rows are the spread of the rest offsets (the sum of b bT) times
    // the rotation sought. Normalising them undoes that spread only when it
    // is diagonal, that is when the rest offsets lie on the coordinate axes;
    // otherwise the rows are taken in the spread's principal frame and the
    // rotation found there is turned back, or a tilted body would turn by
    // itself at rest.
    bool principal = spread[0][1] == 0.0f && spread[0][2] == 0.0f && spread[1][2] == 0.0f;
    Mat3 frame = Mat3::Identity;
    if (!principal) {
        SymmetricAxes(spread, frame);
        Vec3 turned[3];
        for (int32_t j = 0; j < 3; j++)
            turned[j] = rows[0] * frame[j][0] + rows[1] * frame[j][1] + rows[2] * frame[j][2];
        for (int32_t j = 0; j < 3; j++)
            rows[j] = turned[j];
    }
    float l0 = rows[0].LengthSquared();
    float l1 = rows[1].LengthSquared();
    float l2 = rows[2].LengthSquared();
    if (l0 <= l1 && l0 <= l2)
        m = Mat3::FromAxes(rows[1], rows[2], 0);
    else if (l1 <= l2)
        m = Mat3::FromAxes(rows[0], rows[2], 1);
    else
        m = Mat3::FromAxes(rows[0], rows[1], 2);
    if (!principal) {
        Mat3 fitted = m;
        for (int32_t i = 0; i < 3; i++)
            for (int32_t k = 0; k < 3; k++)
                m[i][k] = frame[0][i] * fitted[0][k] + frame[1][i] * fitted[1][k] + frame[2][i] * fitted[2][k];
    }
    return m.Determinant() > 0.5f;
}

// Shape matching, the placement's orientation and its velocity.
void FinishPlacement(PhysActor& a, RigidParticle& r, const Vec3& c, float dt)
{
    PhysActor::Movement& m = *a.movement;
    Vec3 target = (m.origin - m.prevOrigin) * kStepsPerSecond;
    a.velocity = a.velocity + (target - a.velocity) * (1.0f - std::exp(-kVelocityRate * dt * kLn4));
    r.velocityLatch = a.velocity;

    Mat3 rotation;
    if (!FitOrientation(r.points, c, rotation))
        return;
    if (r.points.Count() > 3) {
        for (RigidPoint& p : r.points) {
            if (p.flags & (RigidPoint::kFixed | RigidPoint::kNoFit))
                continue;
            Vec3 offset = p.basisWeight;
            offset.MultiplyMat3(rotation);
            StoreLive(p.pos, c + offset);
        }
    }
    Geom::Quat q = Geom::Quat::FromMat3(rotation);
    if (q.w < 0.0f)
        q = { -q.x, -q.y, -q.z, -q.w };
    m.angles = { q.x, q.y, q.z };
}

void PostContactEvents(PhysActor& a, const RigidParticle& r)
{
    for (const PhysActor::RigidContact& c : r.contacts)
        if (PhysActor* other = c.other.Get())
            PostBumpPair(other, &a);
}

} // namespace

void RigidParticleStep(MapTrace& world, PhysActor& a, float dt)
{
    if (!(dt > 0.0f))
        return;
    RigidParticle& r = *a.rigid;
    PhysActor::Movement& m = *a.movement;
    RunCountdowns(a, r, dt);
    if (!(a.velocity == r.velocityLatch))
        a.WakeUp();
    if (a.IsSleeping()) {
        if (ContactDisturbed(r))
            a.WakeUp();
        if (a.IsSleeping())
            return;
    }

    r.contacts.Clear();
    bool inWater = IsWaterAt(m.origin);
    StepFactors f;
    f.damping = std::pow(inWater ? kWaterScale * r.damping : r.damping, dt);
    f.gravityStep = Gravity(a) * (inWater ? kWaterScale * dt * dt : dt * dt);
    f.external = (a.velocity - r.velocityLatch) * dt;
    f.dt = dt;
    PointPass pass;
    for (RigidPoint& p : r.points)
        MovePoint(world, a, p, f, pass);

    PostContactEvents(a, r);
    if (pass.impact != 0.0f && m.bounceVelocity < pass.impact / dt)
        PostBounce(a, pass.impactNormal);
    r.collisionBox = pass.box;
    GrowCollisionEntry(a, world);
    if (pass.ground != a.baseActor.Get())
        a.SetBaseActor(pass.ground);
    float countdown = r.SleepCountdown();
    if (pass.moving)
        r.SetSleepCountdown(-1.0f);
    else if (countdown < 0.0f || countdown > 1.0f)
        r.SetSleepCountdown(1.0f);

    RelaxLinks(r);
    Vec3 c = PointCentre(r.points, RigidPoint::kNoFit | RigidPoint::kNoCentre);
    StoreLive(m.origin, c);
    (inWater ? m.waterTime : m.groundTime) += dt;
    bool inWaterNow = IsWaterAt(m.origin);
    if (inWaterNow != inWater)
        PostWaterTransition(a, inWaterNow, false);
    FinishPlacement(a, r, c, dt);
}

void PhysActor::UpdateRigidParticle()
{
    Array<RigidPoint>& points = rigid->points;
    Vec3 c = PointCentre(points, RigidPoint::kNoFit | RigidPoint::kNoCentre);
    Mat3 rotation = GetLocalOrientationMat3();
    auto turn = [&](Vec3& v) {
        Vec3 offset = v - c;
        offset.MultiplyMat3(rotation);
        v = c + offset;
    };
    for (RigidPoint& p : points) {
        p.basisWeight = p.pos - c;
        turn(p.prev);
        turn(p.prevValid);
        turn(p.pos);
        turn(p.renderPos);
    }
    GrowRigidCollisionBox(*this);
}

void GrowRigidCollisionBox(PhysActor& a)
{
    for (const RigidPoint& p : a.rigid->points)
        AddSphere(a.rigid->collisionBox, p.prevValid, p.radius);
}

void PhysActor::ApplyImpulse(const Vec3& impulse, int32_t particle)
{
    if (IsZero(impulse) || (particle >= 0 && impulse.Length() < rigid->sleepThreshold))
        return;
    WakeUp();
    if (particle < 0 || collision->shape != CS_RIGID_PARTICLE) {
        velocity = velocity + impulse;
        return;
    }
    // The index comes from scripts and from other bodies' hits: one past
    // the points changes nothing.
    if (particle >= rigid->points.Count() || (rigid->points[particle].flags & RigidPoint::kFixed))
        return;
    rigid->points[particle].pos = rigid->points[particle].pos + impulse * (1.0f / kStepsPerSecond);
}

} // namespace Engine
