// Slide moves through the collision world: a box swept along a direction
// that, on every hit, slides along the hit plane (and along the crease of
// two planes), with its velocity clipped the same way; and the touch events
// a move raises, which run on the main thread.
#include "engine/collision/MapTrace.h"

#include "Core/Threads/MainThreadHooks.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Box3;
using Geom::Vec3;

namespace {

// The clip takes out slightly more than the full normal part, so the result points a little away
// from the plane: a dot product of -100 becomes about +0.1, not 0.
constexpr float kOverbounce = 1.001f;
// |normal z| above it: floor or ceiling; below: wall.
constexpr float kSlopeThreshold = 0.708f;
// Normals within about 8 degrees of each other count as the same plane.
constexpr float kSamePlane = 0.99f;
constexpr float kCreaseFacing = 0.05f;
constexpr float kCreaseOpposed = -0.0001f;
// Vertical speed lost per unit of vertical change a clip makes.
constexpr float kVerticalDamping = 0.2f;
constexpr float kEndDistance = 0.001f;
constexpr int32_t kMaxSweeps = 4;
constexpr int32_t kMaxPlanes = 4;

void AddTouched(Array<TouchedActor>& touched, Actor* actor, int32_t value)
{
    // An actor is listed once, with the value of its first touch; later touches in the same move
    // change nothing.
    for (const TouchedActor& entry : touched)
        if (entry.actor.Get() == actor)
            return;
    touched.Add(TouchedActor{ ObjectPtr<Actor>(actor), value });
}

bool IsZero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The touch events of one touched actor, run on the main thread.
void DeliverTouch(const ObjectPtr<PhysActor>& actor, const ObjectPtr<PhysActor>& mover, int32_t value)
{
    // Delivery runs later than the move, so both actors are tested here, at the last moment, for
    // having been marked in between.
    if (actor->flags & ObjectFlagPendingDestroy)
        return;
    if (mover && (mover->flags & ObjectFlagPendingDestroy))
        return;
    PhysActor::BumpInfo bump;
    bump.who = mover;
    bump.particleIndex = value;
    actor->SendBump(bump);
    if (mover) {
        PhysActor::BumpInfo into;
        into.who = actor;
        into.particleIndex = value;
        mover->SendBumpInto(into);
    }
}

} // namespace

// On floors and ceilings only z changes, which removes the same normal part as the wall case but
// leaves x and y to the length cap. For v = (10, 0, 0) and n = (-0.6, 0, 0.8), d is -6.006 and z
// becomes 7.51; the length 12.5 is then scaled back to 10, giving about (8.0, 0, 6.0).
void ClipVelocity(Vec3& v, const Vec3& n, float threshold)
{
    float before = v.Length();
    float d = Geom::Dot(v, n) * kOverbounce;
    if (std::fabs(n.z) > threshold)
        v.z -= d / n.z;
    else
        v = v - n * d;
    float after = v.Length();
    // A clip may turn or slow the vector but must not speed it up.
    if (after > before && after > 0.0f)
        v = v * (before / after);
}

uint64_t MapTrace::ElementFlags(int32_t element) const
{
    return element >= 0 && element < elementInfo.count ? elementInfo[element].flags : 0;
}

Vec3& MapTrace::SlideMove(Vec3& out, Array<TouchedActor>& touched, const Box3& box, const TraceRay& start,
                          Vec3& velocity, float distance, int32_t flags, Actor* mover, Vec3* climb)
{
    touched.Clear();
    Vec3 p = start.origin;
    float length = start.direction.Length();
    out = p;
    if (length == 0.0f)
        return out;
    Vec3 d = start.direction * (1.0f / length);
    const Vec3 d0 = d;
    // With d at unit length, the sweep fractions below are plain distances: a direction of length
    // 20 and a distance of 0.5 leave 10 to travel.
    float remaining = distance * length;
    Vec3 planes[kMaxPlanes];
    int32_t planeCount = 0;
    bool skip = false;
    const bool stopOnSteep = (flags & TRACE_STOP_ON_STEEP) != 0;

    for (int32_t sweep = 0; sweep < kMaxSweeps; sweep++) {
        Actor::TraceResult hit;
        SweepBox(hit, box, { p, d }, remaining, flags, mover);
        float t = hit.fraction;
        // A trigger does not stop the sweep, so it is recorded even when nothing solid was hit.
        if (hit.trigger)
            AddTouched(touched, hit.trigger, -1);
        Vec3 n = hit.normal;
        if (hit.hit) {
            if (hit.actor)
                AddTouched(touched, hit.actor, hit.subElement);
            if (climb && (ElementFlags(hit.element) & ELEMENT_CLIMBABLE))
                *climb = elementInfo[hit.element].normal;
            // Without a normal there is no plane to slide along, so the next sweep tries the
            // vertical part alone, from the same point and with the same distance left.
            if (IsZero(n)) {
                d.x = 0.0f;
                d.y = 0.0f;
                continue;
            }
            // A steep contact cancels the whole move, including the ground covered by earlier
            // sweeps; touches, climb and velocity changes made so far remain.
            if (stopOnSteep && std::fabs(n.z) < kSlopeThreshold) {
                out = start.origin;
                return out;
            }
        }
        // This sweep only looked for another plane, so p stays where it is however far the path
        // was free.
        if (skip) {
            t = 0.0f;
        } else if (!hit.hit) {
            out = p + d * t;
            return out;
        }
        // A contact nearer than the back-off of SweepBox gives a negative t, which moves p back
        // and adds the same length to the remaining distance.
        remaining -= t;
        skip = false;
        p = p + d * t;
        if (remaining <= 0.0f) {
            out = p;
            return out;
        }

        bool newPlane = false;
        if (planeCount < kMaxPlanes) {
            newPlane = true;
            for (int32_t i = 0; i < planeCount; i++)
                if (Geom::Dot(planes[i], n) >= kSamePlane)
                    newPlane = false;
            if (newPlane)
                planes[planeCount++] = n;
        }

        ClipVelocity(d, n, kSlopeThreshold);
        float z0 = velocity.z;
        ClipVelocity(velocity, n, kSlopeThreshold);
        float z1 = velocity.z;
        float speed = velocity.Length();
        // The quotient is the sine of the climb angle, so rises below about 45 degrees are
        // flattened. Other upward speed is damped by the change: from -3 to 1 is a change of 4,
        // the factor is 1 - 0.8, and 0.2 remains. A change of 5 or more leaves none.
        if ((flags & TRACE_GROUND_ONLY_WALKABLE) && z1 > 0.0f && z1 / speed < kSlopeThreshold)
            velocity.z = 0.0f;
        else if (z1 >= 0.0f)
            velocity.z = (1.0f - std::min(1.0f, kVerticalDamping * std::fabs(z1 - z0))) * z1;

        // A new plane facing the original direction: when clipping that
        // direction against it turns back on the current one, the next sweep
        // only looks for further planes from here.
        if (newPlane && Geom::Dot(d0, n) < 0.0f) {
            Vec3 clipped = d0;
            ClipVelocity(clipped, n, kSlopeThreshold);
            if (Geom::Dot(clipped, d) < 0.0f) {
                skip = true;
                continue;
            }
        }

        // Two planes facing against the direction and each other form a
        // crease: the move follows it.
        if (planeCount >= 2) {
            int32_t first = -1;
            for (int32_t i = 0; i < planeCount && first < 0; i++)
                if (Geom::Dot(d, planes[i]) <= kCreaseFacing)
                    first = i;
            for (int32_t i = first + 1; first >= 0 && i < planeCount; i++) {
                const Vec3& a = planes[first];
                const Vec3& b = planes[i];
                if (!(Geom::Dot(d, b) <= kCreaseFacing && Geom::Dot(a, b) < kCreaseOpposed))
                    continue;
                // The cross product runs along both planes; two upright walls give a vertical
                // line, so a horizontal move ends there. Exactly opposite normals give zero, which
                // clears d and velocity and ends the loop below.
                Vec3 c = Geom::Cross(a, b);
                float cl = c.Length();
                if (cl > 0.0f)
                    c = c * (1.0f / cl);
                d = c * Geom::Dot(c, d);
                velocity = c * Geom::Dot(c, velocity);
                if (stopOnSteep) {
                    out = start.origin;
                    return out;
                }
                break;
            }
        }

        float dl = d.Length();
        if (dl > 0.0f)
            d = d * (1.0f / dl);
        // Sliding costs distance: a direction clipped to length 0.7 turns 10 remaining units into
        // 7.
        remaining *= std::min(1.0f, dl);
        if (remaining <= kEndDistance)
            break;
    }
    out = p;
    return out;
}

Vec3& MapTrace::Move(Vec3& out, const Box3& box, const TraceRay& start, Vec3& velocity, float distance,
                     int32_t flags, Actor* mover, Vec3* climb, Array<TouchedActor>* touched)
{
    if (climb)
        *climb = { 0, 0, 0 };
    StackArray<TouchedActor, 64> local;
    // Touches are collected even when the caller wants no list, because the events below are
    // posted from it. SlideMove clears a list passed in.
    Array<TouchedActor>& list = touched ? *touched : local;
    SlideMove(out, list, box, start, velocity, distance, flags, mover, climb);
    if (!(flags & TRACE_NO_TOUCH_EVENTS))
        PostTouchEvents(IsPhysActor(mover) ? static_cast<PhysActor*>(mover) : nullptr, list);
    return out;
}

void MapTrace::PostTouchEvents(PhysActor* mover, const Array<TouchedActor>& touched)
{
    for (const TouchedActor& entry : touched) {
        Actor* touchedActor = entry.actor.Get();
        if (!IsPhysActor(touchedActor))
            continue;
        PhysActor* actor = static_cast<PhysActor*>(touchedActor);
        actor->WakeUp();
        // The task outlives the touch list, so it captures its own copies by value; a null mover
        // is allowed, and DeliverTouch then sends only the first event.
        ObjectPtr<PhysActor> held(actor);
        ObjectPtr<PhysActor> heldMover(mover);
        int32_t value = entry.value;
        MainThreadHooks::Post(MainThreadHooks::Task::FromLambda(
            [held, heldMover, value] { DeliverTouch(held, heldMover, value); }));
    }
}

} // namespace Engine
