// What an actor asks of the world around it: rays and box sweeps through
// the running world's collision world. They run on the calling script's
// thread (the main thread for Tick, a job thread for TickAsync); the
// collision world guards its own structures.
#include "engine/EngineClasses.h"

#include "engine/Runtime.h"

namespace Engine {

using Geom::Vec3;

// Traces from start toward end with `trace`, leaving out `ignore` or this
// actor, and fills in the hit position.
template<class Trace>
static Actor::TraceResult TraceFrom(Actor& actor, const Vec3& start, const Vec3& end, Actor* ignore, Trace trace)
{
    Actor::TraceResult hit;
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return hit;
    TraceRay ray{ start, end - start };
    trace(runtime->trace, hit, ray, ignore ? ignore : &actor);
    hit.position = start + ray.direction * hit.fraction;
    return hit;
}

Actor::TraceResult Actor::Raycast(const Vec3& start, const Vec3& end, int32_t mask, Actor* ignore)
{
    return TraceFrom(*this, start, end, ignore,
                     [mask](MapTrace& trace, TraceResult& hit, const TraceRay& ray, Actor* leaveOut) {
                         trace.Raycast(hit, ray, 1.0f, mask, leaveOut);
                     });
}

Actor::TraceResult Actor::SweepCollision(float radius, float halfHeight, const Vec3& start, const Vec3& end,
                                         int32_t mask, Actor* ignore)
{
    Geom::Box3 box{ { -radius, -radius, -halfHeight }, { radius, radius, halfHeight } };
    return TraceFrom(*this, start, end, ignore,
                     [mask, &box](MapTrace& trace, TraceResult& hit, const TraceRay& ray, Actor* leaveOut) {
                         trace.SweepBox(hit, box, ray, 1.0f, mask, leaveOut);
                     });
}

} // namespace Engine
