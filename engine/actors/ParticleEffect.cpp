// The particle effect actor: its events and one simulation step per tick.
#include "engine/actors/ParticleEffect.h"

#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"
#include "Image/Srgb.h"
#include "engine/collision/MapTrace.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/map/ReflectRecords.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Runs the particle effect actor, from the per-tick decision whether to step to the step itself.
// Tick leaves the elapsed time in pendingStep, and ParticleSim::Simulate consumes it, either at
// once or later through TickAsync, followed by PostTickAsync. Simulate spawns on the calling
// thread, hands existing particles to jobs and new ones to batches, waits for both, then removes
// the dead and merges the bounds. Jobs share the effect, so each one writes only its own range of
// particles, its worker's box and a few atomic flags. The effect's own random generator is drawn
// from only outside the jobs.
REFLECT_TYPE_NAME(Engine::ParticleEffect::Particle, "Engine::ParticleEffect::Particle")
REFLECT_TYPE_NAME(Engine::ParticleEffect::Emitter, "Engine::ParticleEffect::Emitter")

namespace Engine {

namespace {

std::atomic<uint32_t> s_effectsConstructed{ 0 };

constexpr float kPi = 3.14159265358979f;
// Marks a new drop whose floor search failed. Simulate compares zmin with it for equality, so it
// must be stored unchanged.
constexpr float kNoFloor = 1e37f;

// Starts from all zeros, with zmin so far down that the clamp in UpdateParticle does not touch
// ordinary particles. Left at zero, zmin would act as a floor at height 0.
ParticleEffect::Particle NewParticle()
{
    ParticleEffect::Particle p = {};
    p.zmin = -1000000.0f;
    return p;
}

// Several ranges of one emitter can store the same flag at the same time. The atomic exchange
// makes that well defined, and relaxed order is enough because they all write the same value.
void StoreFlag(int32_t& flag, int32_t value)
{
    std::atomic_ref<int32_t>(flag).exchange(value, std::memory_order_relaxed);
}

Geom::Vec3 WorldPosition(const Actor& actor)
{
    return actor.localToWorld->GetTranslation();
}

// Adds both corners of a cube around the point, so a particle at x = 10 with size 2 covers 8 to
// 12.
void GrowBox(Geom::Box3& box, const Geom::Vec3& p, float size)
{
    box.AddPoint(p - Geom::Vec3{ size, size, size });
    box.AddPoint(p + Geom::Vec3{ size, size, size });
}

bool IsFinite(const Geom::Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A trace against the map; false without a world.
bool TraceMap(const Geom::Vec3& from, const Geom::Vec3& along, int32_t options, Actor::TraceResult& hit)
{
    // Without a runtime, hit stays exactly as the caller passed it in.
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return false;
    runtime->trace.Raycast(hit, TraceRay{ from, along }, 1.0f, options, nullptr);
    return hit.hit;
}

// Destroys the effect once no emitter has lifetime left and no particles remain. A toDie of 0
// means no time limit and does not hold the effect back, so an unlimited emitter that happens to
// be empty counts as finished. An effect with no emitters is marked too.
void RunAutoDeleteCheck(ParticleEffect& effect)
{
    if (!effect.autoDelete)
        return;
    for (const ParticleEffect::Emitter& emitter : effect.emitters)
        if (emitter.toDie > 0 || emitter.particles.Count() > 0)
            return;
    effect.MarkPendingDestroy();
}

} // namespace

ParticleEffect::ParticleEffect()
{
    reserved16 |= kKindParticleEffect;
    uint32_t count = s_effectsConstructed.fetch_add(1, std::memory_order_relaxed) + 1;
    // Mixing in the running count gives effects built within the same millisecond different seeds.
    random.words[0] ^= uint64_t(GetMilliseconds() ^ count);
    random.Advance(8);
    editor->icon = Name::FromCStr("ParticleEffect");
}

ParticleEffect::~ParticleEffect() = default;

// Prepares the state Simulate needs, then either steps now, queues the step or skips it. An effect
// without a name gets nothing beyond the base tick.
void ParticleEffect::Tick(float dt)
{
    Actor::Tick(dt);
    if (particleEffectName.IsEmpty())
        return;
    // Makes the first timed step measure its movement from here. A stale oldOrigin would yield a
    // false speed and scatter the first spawns along a line to the old place.
    if (dt > 0 && oldOriginValid == 0) {
        oldOriginValid = 1;
        oldOrigin = WorldPosition(*this);
    }
    if (Actor* target = lightningTargetEntity.Get())
        lightningTargetPoint = WorldPosition(*target);
    // Before any step has produced bounds, a single point at the effect's own origin stands in for
    // the empty box. Simulate ends with the same fallback.
    if (renderInfo->localBox.IsEmpty()) {
        renderInfo->localBox.minv = { 0, 0, 0 };
        renderInfo->localBox.maxv = { 0, 0, 0 };
        UpdateRenderTransform();
    }
    // This overwrites instead of adding up, so the time of skipped ticks is lost and a hidden
    // effect resumes where it stopped.
    pendingStep = dt;
    // The precipitation loop on sound slot 0, as loud as the share of the
    // most drops this effect had that are falling now.
    if (!precipitationAmbient.IsEmpty() && maxParticles > 0) {
        if (!HasSlotVoice(0))
            PlaySound(precipitationAmbient, 0, 1.0f, 1.0f);
        // Simulate raises maxParticles whenever activeParticles passes it, so the quotient stays
        // within 0 to 1. With 30 drops now and a peak of 120 the factor is 0.25.
        SetSlotVolumeFactor(0, float(activeParticles) / float(maxParticles));
    }

    Runtime* runtime = GetRuntime();
    RenderState* renderState = GetWorldRenderState();
    uint32_t frame = runtime ? runtime->frameCounter : 0;
    // A hidden effect still steps on one frame in eight, and the id spreads effects over different
    // frames. With low id bits of 5 it steps on frames 5, 13 and 21. A dt of 0 is never treated as
    // hidden.
    bool hidden = dt != 0 && ((frame ^ randomUniqueId) & 7) != 0 && renderState &&
                  renderState->mapRenderer.IsTickSkippable(lastDrawnFrame);
    // With simulateAlways off, Tick never steps the effect, whatever its visibility. With
    // simulateIfInvisible on, the hidden test is ignored.
    if (!simulateAlways || (!simulateIfInvisible && hidden))
        return;
    // Runs the same sequence as TickAsync and PostTickAsync inside this call. Keep the two paths
    // in step when changing either.
    if (runtime && runtime->immediateSimulation) {
        Actor::TickAsync(dt);
        ParticleSim::Simulate(*this);
        UpdateRenderTransform();
        Actor::PostTickAsync(dt);
        RunAutoDeleteCheck(*this);
        return;
    }
    ScheduleAsyncTick();
}

void ParticleEffect::ScheduleAsyncTick()
{
    // The flag keeps an effect from being added twice while an earlier request still stands.
    if (flags & kFlagAsyncTickScheduled)
        return;
    flags |= kFlagAsyncTickScheduled;
    if (Runtime* runtime = GetRuntime())
        runtime->AddParticleObject(this);
}

// Simulate takes its time from pendingStep, set by Tick, and not from this dt, which goes to the
// base class only.
void ParticleEffect::TickAsync(float dt)
{
    Actor::TickAsync(dt);
    ParticleSim::Simulate(*this);
}

// Must follow the simulation: the transform update needs the new localBox, and the delete check
// needs the particle counts left after removal.
void ParticleEffect::PostTickAsync(float dt)
{
    UpdateRenderTransform();
    Actor::PostTickAsync(dt);
    RunAutoDeleteCheck(*this);
}

void ParticleEffect::Loaded()
{
    Actor::Loaded();
    // Turns the tag into an actor reference, taking the first match in table order. The tag is
    // cleared afterwards even if nothing matched, so the search is not repeated.
    if (!lightningTarget.IsNull()) {
        for (int32_t i = 0; i < GetActorTableSize(); i++) {
            Actor* actor = GetTableActor(i);
            if (actor && actor->tag == lightningTarget) {
                lightningTargetEntity = actor;
                break;
            }
        }
        lightningTarget = Name();
    }
    if (Runtime* runtime = GetRuntime())
        runtime->PrecacheParticle(particleEffectName);
    *worldToLocal = Geom::Mat4::Identity;
    // A step of zero length is still a valid step, since only a negative one is refused. It sizes
    // the emitters, draws their lifetimes and computes first bounds, which is why worldToLocal is
    // set before it.
    pendingStep = 0;
    ParticleSim::Simulate(*this);
}

// Pausing stops spawning and clears lightning bolts, while particles already in flight keep moving
// and ageing.
void ParticleEffect::Trigger(Actor*)
{
    paused = !paused;
}

namespace ParticleSim {

// Scales 32 random bits by 2^-32 in double. The final rounding to float can turn the very largest
// draws into exactly 1, so the result covers 0 to 1 with both ends included.
float Uniform(RandomGenerator& random)
{
    return float(double(random.Next32()) * (1.0 / 4294967296.0));
}

float Uniform(RandomGenerator& random, const FloatRange& range)
{
    return range.min + Uniform(random) * (range.max - range.min);
}

static float Signed(RandomGenerator& random)
{
    return 2.0f * Uniform(random) - 1.0f;
}

// A uniform height z together with a uniform turn around the axis covers the sphere evenly.
// Drawing two uniform angles instead would crowd the poles.
Geom::Vec3 RandomUnitVector(RandomGenerator& random)
{
    float z = Signed(random);
    float phi = 2.0f * kPi * Uniform(random);
    float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return { r * std::cos(phi), r * std::sin(phi), z };
}

// Picks a direction between two angles from an axis, evenly by area. Angles are clamped to 0 to
// 180 degrees, NaN becomes 0, and swapped limits are put in order. A zero or non-finite axis is
// replaced by +Z.
Geom::Vec3 RandomDirectionInCone(RandomGenerator& random, const Geom::Vec3& axisIn, float minDegrees,
                                 float maxDegrees)
{
    auto clampAngle = [](float a) { return std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 180.0f); };
    float lo = clampAngle(minDegrees);
    float hi = clampAngle(maxDegrees);
    if (lo > hi)
        std::swap(lo, hi);
    Geom::Vec3 axis = axisIn;
    float length = IsFinite(axis) ? axis.Length() : 0.0f;
    if (!(length > 0) || !std::isfinite(length))
        axis = { 0, 0, 1 };
    else
        axis = axis * (1.0f / length);
    // Any two unit vectors perpendicular to the axis and to each other.
    Geom::Vec3 helper = std::fabs(axis.x) < 0.9f ? Geom::Vec3{ 1, 0, 0 } : Geom::Vec3{ 0, 1, 0 };
    Geom::Vec3 u = Geom::Cross(axis, helper).Normalized();
    Geom::Vec3 v = Geom::Cross(axis, u);
    float cosMax = std::cos(hi * (kPi / 180.0f));
    float cosMin = std::cos(lo * (kPi / 180.0f));
    // Drawing the cosine and not the angle keeps the density even. For 0 to 90 degrees a draw of
    // 0.5 gives a cosine of 0.5, which is 60 degrees and not 45.
    float c = cosMax + Uniform(random) * (cosMin - cosMax);
    float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
    float phi = 2.0f * kPi * Uniform(random);
    return axis * c + (u * std::cos(phi) + v * std::sin(phi)) * s;
}

// Appends one particle to the emitter, or none while the effect is paused, so callers must not
// assume that one was added. Appending may move the array, so no job may be using it at that time.
void SpawnParticle(ParticleEffect& effect, const Geom::Vec3& offset, bool precipitation,
                   ParticleEffect::Emitter& emitter, const EmitterDef& def, float extraLife)
{
    if (effect.paused)
        return;
    RandomGenerator& random = effect.random;
    const Geom::Mat4& toWorld = *effect.localToWorld;
    ParticleEffect::Particle p = NewParticle();

    // Local emitters keep positions in the effect's space. Others store world positions, so their
    // particles stay behind when the effect moves.
    Geom::Vec3 base = def.local ? Geom::Vec3{ 0, 0, 0 } : offset + toWorld.GetTranslation();
    Geom::Vec3 origin = def.local ? def.origin : toWorld.TransformDirection(def.origin);
    Geom::Vec3 s;
    if (def.shape == EmitterShape::Box) {
        s.x = Signed(random);
        s.y = Signed(random);
        s.z = Signed(random);
    } else {
        // Draws points in a cube until one falls inside the unit ball, which takes about two tries
        // on average. Scaling by the radius afterwards turns the ball into an ellipsoid.
        do {
            s.x = Signed(random);
            s.y = Signed(random);
            s.z = Signed(random);
        } while (s.LengthSquared() > 1.0f);
    }
    s = { s.x * def.radius.x, s.y * def.radius.y, s.z * def.radius.z };
    s = def.local ? s * effect.scale : toWorld.TransformDirection(s);
    p.position = base + origin + s;
    if (precipitation)
        p.position.z += 8.0f * Uniform(random);

    p.velocity = def.local ? def.direction * effect.scale : toWorld.TransformDirection(def.direction);
    const FloatRange& cone = def.directionAngle;
    // With both angles at 0 the authored direction keeps its length, which then multiplies the
    // speed. With a cone the direction is normalized first, so only the effect's scale remains.
    if (cone.min * cone.min + cone.max * cone.max != 0.0f) {
        Geom::Vec3 d = RandomDirectionInCone(random, p.velocity * (1.0f / effect.scale), cone.min, cone.max);
        p.velocity = d * effect.scale;
    }
    p.velocity = p.velocity * Uniform(random, def.speed);

    p.life = Uniform(random, def.lifetime) + extraLife;
    p.ori = Uniform(random, def.startAngle);
    p.rot = Uniform(random, def.spin);
    p.alpha = 0;
    // Here alpha is the normalized age used to look up the envelopes, not the opacity. A life of 2
    // seconds gives 0.5 per second, so alpha reaches 1 as life runs out. A life of 0 avoids the
    // division, and that particle is removed in the same step.
    p.alphaInc = p.life != 0 ? 1.0f / p.life : 0.0f;
    p.uv0 = { 0, 0 };
    p.uv1 = { 1, 1 };
    p.randomHash = random.Next32();

    float columns = def.subUv.min;
    float rows = def.subUv.max;
    // Picks one cell of a grid of images. With 4 columns a draw of 0.6 gives column 2, so u runs
    // from 0.5 to 0.75.
    if (columns > 1) {
        float column = std::floor(Uniform(random) * columns);
        p.uv0.x = column / columns;
        p.uv1.x = p.uv0.x + 1.0f / columns;
    }
    if (rows > 1) {
        float row = std::floor(Uniform(random) * rows);
        p.uv0.y = row / rows;
        p.uv1.y = p.uv0.y + 1.0f / rows;
    }
    emitter.particles.Add(p);
}

// Advances one particle, reading the envelopes at its age from before this step. It changes only
// p, so different particles can be updated in parallel.
void UpdateParticle(const ParticleEffect& effect, ParticleEffect::Particle& p, const EmitterDef& def, float dt)
{
    // Trail points carry a negative alphaInc and are still updated after their life has ended.
    // Other dead particles are left alone.
    if (p.life <= 0 && p.alphaInc >= 0)
        return;
    float k = effect.scale;
    float t = p.alpha;
    Geom::Vec3 colour = def.colorEnvelope.Evaluate(t, { 1, 1, 1 });
    float a = def.alphaEnvelope.Evaluate(t, 1.0f);
    float size = def.sizeEnvelope.Evaluate(t, 0.25f) * k;
    float spinFactor = def.spinEnvelope.Evaluate(t, 1.0f);
    Geom::Vec3 extra = { 0, 0, 0 };
    // The envelope's extra velocity stops once a particle rests on its floor.
    if (p.position.z > p.zmin)
        extra = def.velocityEnvelope.Evaluate(t, { 0, 0, 0 }) * k;

    float moveDt = dt;
    // Bouncing particles follow their own velocity through the trace, without the extra envelope
    // velocity. After a hit, the rest of this step's travel is dropped.
    if (def.collision == EmitterCollision::Bounce && GetRuntime()) {
        Geom::Vec3 along = p.velocity * dt;
        Actor::TraceResult hit;
        TraceMap(p.position, along, 5, hit);
        p.position = p.position + along * hit.fraction;
        if (hit.hit) {
            Geom::Vec3 n = hit.normal;
            float nn = Geom::Dot(n, n);
            // Mirrors the velocity at the surface, and dividing by nn makes this right for normals
            // that are not unit length. Velocity (3, 0, -4) against normal (0, 0, 1) becomes (3,
            // 0, 4), and a restitution of 0.5 leaves (1.5, 0, 2). A zero normal stops the
            // particle.
            p.velocity = nn == 0 ? n : p.velocity - n * (2.0f * Geom::Dot(p.velocity, n) / nn);
            p.velocity = p.velocity * def.restitution;
            // Lifts the particle off the surface so that the next trace does not start on it.
            p.position = p.position + n * 0.01f;
        }
        // The trace has already moved the particle, so the common move below must add nothing.
        moveDt = 0;
    }
    p.position = p.position + (p.velocity + extra) * moveDt;
    p.position.z = std::max(p.position.z, p.zmin);
    p.ori += spinFactor * dt * p.rot;
    p.velocity = p.velocity + def.gravity * (dt * k);
    // Damping removes a share of the velocity per second: a value of 2 over 0.05 seconds leaves 90
    // percent.
    p.velocity = p.velocity - p.velocity * (dt * def.damping);
    p.size = size;
    p.speed = p.velocity.Length();
    p.color = { colour.x, colour.y, colour.z, a };
    // The clamp keeps the envelope position within 0 to 1. Trail points count down from 1 and come
    // to rest at 0.
    p.alpha = std::clamp(p.alpha + dt * p.alphaInc, 0.0f, 1.0f);
    if (p.life > 0)
        p.life -= dt;
}

// Splits a piece at its middle, shifts that middle by a random jitter and repeats on both halves
// with half the jitter. Only end points are added, so neighbouring pieces share a point without
// duplicates and the order runs from a to b. The depth limit ends the recursion when jitter or a
// tiny segment would keep pieces too long.
static void Subdivide(const Geom::Vec4& a, const Geom::Vec4& b, float displacement, float segment, int32_t depth,
                      RandomGenerator& random, Array<Geom::Vec4>& points)
{
    Geom::Vec4 d = b - a;
    if (segment * segment >= Geom::Dot(d, d) || depth >= kMaxBoltDepth) {
        points.Add(b);
        return;
    }
    // The fourth component is halved without jitter, so it stays an even 0 to 1 position along the
    // bolt for the envelopes.
    Geom::Vec3 jitter = RandomUnitVector(random) * displacement;
    Geom::Vec4 m = { (a.x + b.x) * 0.5f + jitter.x, (a.y + b.y) * 0.5f + jitter.y, (a.z + b.z) * 0.5f + jitter.z,
                     (a.w + b.w) * 0.5f };
    Subdivide(a, m, displacement * 0.5f, segment, depth + 1, random, points);
    Subdivide(m, b, displacement * 0.5f, segment, depth + 1, random, points);
}

// Adds the start point, which the recursion never adds itself. A straight span of 10 with no
// displacement and a segment of 3 splits into pieces of 5, then 2.5, giving five points with w at
// 0, 0.25, 0.5, 0.75 and 1.
void SubdivideBolt(const Geom::Vec4& a, const Geom::Vec4& b, float displacement, float segment,
                   RandomGenerator& random, Array<Geom::Vec4>& points)
{
    points.Add(a);
    Subdivide(a, b, displacement, segment, 0, random, points);
}

// Replaces all of the emitter's particles with a fresh bolt from the effect's origin to the target
// point. Here a particle is one point of the line and is not moved by UpdateParticle.
static void BuildBolt(ParticleEffect& effect, ParticleEffect::Emitter& emitter, const EmitterDef& def,
                      Geom::Box3& bounds)
{
    if (effect.paused) {
        emitter.particles.Clear();
        return;
    }
    Runtime* runtime = GetRuntime();
    // Uses a generator of its own, because this runs in a job while Simulate may be drawing from
    // effect.random for later emitters. The effect's id makes bolts of different effects differ.
    RandomGenerator random = runtime ? runtime->MakeTimeRandom(120.0f) : RandomGenerator();
    random.words[0] ^= effect.randomUniqueId;
    Array<Geom::Vec4> points;
    const Geom::Vec3& from = effect.origin;
    const Geom::Vec3& to = effect.lightningTargetPoint;
    SubdivideBolt({ from.x, from.y, from.z, 0 }, { to.x, to.y, to.z, 1 }, def.spread, def.segment, random, points);
    emitter.particles.Resize(points.Count());
    for (int32_t i = 0; i < points.Count(); i++) {
        const Geom::Vec4& point = points[i];
        float t = point.w;
        ParticleEffect::Particle p = NewParticle();
        p.position = { point.x, point.y, point.z };
        p.size = def.sizeEnvelope.Evaluate(t, 0.0f);
        Geom::Vec3 colour = def.colorEnvelope.Evaluate(t, { 0, 0, 0 });
        float a = def.alphaEnvelope.Evaluate(t, 1.0f);
        p.color = Image::LinearToSrgb(Geom::Vec4{ colour.x, colour.y, colour.z, a });
        // Opacity is not a colour channel, so the plain value is put back after the conversion.
        p.color.w = a;
        // The huge life keeps RemoveDeadParticles from dropping bolt points, which are replaced at
        // the next step anyway.
        p.life = 1e30f;
        p.uv1 = { 1, 1 };
        p.zmin = -1e30f;
        emitter.particles[i] = p;
        Geom::Vec3 inEffect = def.local ? p.position : effect.worldToLocal->TransformPoint(p.position);
        GrowBox(bounds, inEffect, p.size);
    }
}

// Steps the particles from first up to but not including end, and grows the given box in the
// effect's space. Ranges of one emitter run in parallel and must not overlap.
void SimulateRange(ParticleEffect& effect, const ParticleEffectDef& def, int32_t index, int32_t first,
                   int32_t end, float dt, Geom::Box3& bounds)
{
    ParticleEffect::Emitter& emitter = effect.emitters[index];
    const EmitterDef& d = def.emitters[index];
    StoreFlag(emitter.local, d.local ? 1 : 0);
    StoreFlag(emitter.lightning, d.mode == EmitterMode::Lightning ? 1 : 0);
    StoreFlag(emitter.trail, d.mode == EmitterMode::Trail ? 1 : 0);
    StoreFlag(emitter.sort, d.sort ? 1 : 0);
    StoreFlag(emitter.axis, d.axis);
    if (d.mode == EmitterMode::Lightning) {
        // A bolt is rebuilt as a whole, so only the range that starts at 0 does it and any other
        // range returns at once.
        if (first == 0)
            BuildBolt(effect, emitter, d, bounds);
        return;
    }
    bool trail = d.mode == EmitterMode::Trail;
    const Geom::Mat4& toLocal = *effect.worldToLocal;
    for (int32_t i = first; i < end; i++) {
        ParticleEffect::Particle& p = emitter.particles[i];
        UpdateParticle(effect, p, d, dt);
        // Dead particles do not enlarge the bounds, but dead trail points do, since one of them
        // may stay in the trail.
        if (!trail && p.life <= 0)
            continue;
        Geom::Vec3 position = d.local ? p.position : toLocal.TransformPoint(p.position);
        GrowBox(bounds, position, p.size);
        // A stretched particle also reaches along its velocity, so the far end is added to the box
        // as well.
        if (d.stretch > 0) {
            Geom::Vec3 velocity = d.local ? p.velocity : toLocal.TransformDirection(p.velocity);
            GrowBox(bounds, position + velocity * d.stretch, p.size);
        }
    }
}

// Finds the height at which a falling drop must stop and stores it in zmin. Returns false when
// there is no usable floor or the drop already starts at or below it. It writes only p, which lets
// Simulate run it for many drops at once.
bool FindPrecipitationFloor(ParticleEffect::Particle& p)
{
    const Geom::Vec3 position = p.position;
    Actor::TraceResult hit;
    Geom::Vec3 from = { position.x, position.y, -2048.0f };
    Geom::Vec3 up = { 0, 0, 4096.0f };
    // The upward trace must end on a surface with the tested flag bit, otherwise the drop is
    // refused. Without a runtime TraceMap fails, so every drop is refused.
    if (!TraceMap(from, up, 0x81, hit) || !(hit.surfaceFlags & 4))
        return false;
    Geom::Vec3 sky = from + up * hit.fraction;
    // The drop may lie above the first such surface, for example in a higher part of the map, so
    // the search starts again from the drop itself.
    if (position.z > sky.z) {
        if (!TraceMap(position, up, 0x81, hit) || !(hit.surfaceFlags & 4))
            return false;
        sky = position + up * hit.fraction;
    }
    Geom::Vec3 start = { sky.x, sky.y, sky.z - 0.01f };
    Geom::Vec3 down = { 0, 0, -4096.0f };
    if (!TraceMap(start, down, 7, hit))
        return false;
    // A surface facing down is refused as a floor unless it carries the flag bit tested here.
    if (hit.normal.z < 0 && !(hit.surfaceFlags & 8))
        return false;
    Geom::Vec3 floor = start + down * hit.fraction;
    floor.z += 0.01f;
    p.zmin = floor.z;
    if (RenderState* renderState = GetWorldRenderState()) {
        const MapRenderer& renderer = renderState->mapRenderer;
        ZoneInfo* zone = renderer.FindZoneAt(floor);
        if (zone && zone->isWater) {
            Geom::Vec3 inside = floor;
            Geom::Vec3 top = { sky.x, sky.y, sky.z - 0.01f };
            // Bisects for the water surface, keeping inside within the zone and top outside it.
            // Twelve halvings shrink the span 4096 times, so 2048 units are narrowed to half a
            // unit.
            for (int32_t i = 0; i < 12; i++) {
                Geom::Vec3 mid = (inside + top) * 0.5f;
                if (renderer.FindZoneAt(mid) == zone)
                    inside = mid;
                else
                    top = mid;
            }
            p.zmin = top.z;
        }
    }
    return position.z > p.zmin;
}

// Runs after all jobs are done, since it moves particles within the array.
void RemoveDeadParticles(ParticleEffect::Emitter& emitter, bool trail)
{
    Array<ParticleEffect::Particle>& particles = emitter.particles;
    if (trail) {
        int32_t firstLive = -1;
        for (int32_t i = 0; i < particles.Count(); i++)
            if (particles[i].life > 0) {
                firstLive = i;
                break;
            }
        if (firstLive < 0) {
            particles.Clear();
        } else if (firstLive > 1) {
            // Trail points lie oldest first and must keep that order, so they are shifted down and
            // not swapped. One dead point stays ahead of the first live one: if that is index 4,
            // three points are dropped and it moves to index 1.
            int32_t drop = firstLive - 1;
            for (int32_t i = drop; i < particles.Count(); i++)
                particles[i - drop] = particles[i];
            particles.Resize(particles.Count() - drop);
        }
    } else {
        for (int32_t i = 0; i < particles.Count();) {
            // RemoveSwap brings the last particle into this slot, so i must not advance before
            // that one has been tested too.
            if (particles[i].life <= 0)
                particles.RemoveSwap(i);
            else
                i++;
        }
    }
    if (emitter.toDie < 0 && particles.Count() == 0)
        particles.Clear();  // also frees the storage
}

namespace {

// A run of new particles in one emitter, with end not included.
struct SimBatch {
    int32_t emitter;
    int32_t first;
    int32_t end;
};

// The spawn-speed ramp: 0 below min, 1 from max, linear between.
float SpeedRamp(const FloatRange& ramp, float speed)
{
    float m = ramp.min;
    float n = ramp.max;
    if (speed < m)
        return 0.0f;
    // A ramp with both ends at 0 returns 1 for any speed from 0 up, so it leaves the spawn rate
    // unchanged.
    if (speed >= n)
        return 1.0f;
    float divisor = n - m;
    if (n == m)
        divisor += 1.0f;
    // For a ramp from 100 to 300, a speed of 150 gives 0.25.
    return std::clamp((speed - m) / divisor, 0.0f, 1.0f);
}

// Lays the trail's newest point at the effect's present position. The last point acts as a moving
// head, and the one before it is the last fixed point. Call it only while the effect is not
// paused, because it relies on SpawnParticle adding a point.
void PrepareTrail(ParticleEffect& effect, ParticleEffect::Emitter& emitter, const EmitterDef& def)
{
    Array<ParticleEffect::Particle>& particles = emitter.particles;
    if (particles.Count() == 0) {
        for (int32_t k = 0; k < 2; k++) {
            SpawnParticle(effect, { 0, 0, 0 }, false, emitter, def, 0.0f);
            if (particles.Count() == 0)
                return;
            ParticleEffect::Particle& p = particles.Last();
            // Trail points age backwards, so their alpha falls from 1 at the head towards 0 at the
            // tail.
            p.alphaInc = -p.alphaInc;
            p.velocity = { 0, 0, 0 };
            if (k == 0)
                p.life = 0;
            else
                p.alpha = 0;
        }
    }
    if (particles.Count() >= 3) {
        Geom::Vec3 d = effect.origin - particles[particles.Count() - 2].position;
        // Near the last fixed point the old head is dropped and laid anew below. With a segment of
        // 10, a distance of 4 moves the head, while 12 leaves it as a fixed point and adds a new
        // one.
        if (d.Length() < def.segment)
            particles.Resize(particles.Count() - 1);
    }
    SpawnParticle(effect, { 0, 0, 0 }, false, emitter, def, 0.0f);
    ParticleEffect::Particle& head = particles.Last();
    head.alphaInc = -head.alphaInc;
    head.alpha = 1;
    head.velocity = { 0, 0, 0 };
}

} // namespace

// Carries out one step of pendingStep seconds and marks it as used. Without a render state or a
// known effect definition it returns early and leaves pendingStep as it was.
void Simulate(ParticleEffect& effect)
{
    float dt = effect.pendingStep;
    // A negative value means that this step has already been taken, while zero is allowed and used
    // by Loaded.
    if (dt < 0)
        return;
    RenderState* renderState = GetWorldRenderState();
    if (!renderState)
        return;
    // The jobs hold a plain pointer to the definition, so this reference must last until all of
    // them have been waited for.
    RefPtr<ParticleEffectDef> defRef = renderState->particles.FindEffect(StringView(effect.particleEffectName));
    if (!defRef)
        return;
    ProfileScope scope(1, "ParticleEffect::Simulate");
    const ParticleEffectDef& def = *defRef;

    Geom::Vec3 position = WorldPosition(effect);
    // Points from the new position back to the old one, so a random part of it places a spawn
    // somewhere on the path travelled.
    Geom::Vec3 delta = effect.oldOrigin - position;
    effect.oldOrigin = position;
    float speed = dt > 0 ? delta.Length() / dt : 0.0f;

    effect.renderInfo->localBox = Geom::Box3::Empty();
    JobSystem* jobs = GetJobSystem();
    int32_t workers = std::max(1, jobs->GetNumWorkers());
    Array<Geom::Box3> boxes;
    // One box per worker lets the jobs grow bounds without a lock. The jobs refer to this array,
    // so it must neither be resized nor go out of scope before they finish.
    boxes.ResizeFill(workers, Geom::Box3::Empty());
    // Sized before any job starts, because the jobs index into this array.
    effect.emitters.Resize(def.emitters.Count());
    Array<SimBatch> batches;
    batches.Reserve(256);
    Array<Job*> pending;
    if (!(effect.precipitationAmbient == def.precipitationSound))
        effect.precipitationAmbient = def.precipitationSound;
    // When spawning is off the emission clock below still runs, so no backlog bursts out once it
    // is on again.
    bool spawnAllowed = (effect.flags & 4) == 0;
    auto workerBox = [&boxes](int32_t worker) -> Geom::Box3& {
        return boxes[worker >= 0 && worker < boxes.Count() ? worker : 0];
    };

    for (int32_t i = 0; i < def.emitters.Count(); i++) {
        ParticleEffect::Emitter& e = effect.emitters[i];
        const EmitterDef& d = def.emitters[i];
        e.material = d.material;
        e.stretch = d.stretch;
        if (e.firstTime) {
            e.firstTime = 0;
            e.toDie = Uniform(effect.random, d.emitterLifetime);
        }
        if (e.toDie > 0) {
            e.toDie -= dt;
            // Expired emitters get -1 because 0 stands for no time limit. Left at exactly 0, an
            // emitter that just ran out would go on forever.
            if (e.toDie <= 0)
                e.toDie = -1;
        }
        float rate = Uniform(effect.random, d.rate);
        if (!std::isfinite(rate))
            rate = 0;
        // Only emitters in world space react to the effect's speed.
        if (!d.local)
            rate *= SpeedRamp(d.spawnVelocityScale, speed);
        if (d.mode == EmitterMode::Trail) {
            if (!effect.paused)
                PrepareTrail(effect, e, d);
            rate = 0;
        } else if (d.mode == EmitterMode::Lightning) {
            Geom::Vec3 span = effect.origin - effect.lightningTargetPoint;
            // Two placeholder particles make the count non-zero, so that a job is created and
            // builds the bolt. When origin and target coincide there is none.
            e.particles.Resize(span.LengthSquared() != 0 ? 2 : 0);
            rate = 0;
        }
        // Separates particles that existed before this step from those spawned below, which are
        // handled by different paths.
        int32_t count0 = e.particles.Count();

        if (e.toDie >= 0 && rate > 0) {
            // Counts down to the next spawn and catches up on overdue ones. At a rate of 20 with
            // toEmit at 0.02, a dt of 0.1 leaves -0.08, and two spawns bring it back to 0.02. Both
            // get the 0.08 overdue seconds as extra life.
            e.toEmit -= dt;
            float extra = -e.toEmit;
            int32_t spawned = 0;
            while (e.toEmit <= 0) {
                if (spawned == kMaxSpawnsPerStep) {
                    // At the limit the remaining backlog is dropped, so a long frame or a huge
                    // rate cannot carry spawns over into later steps.
                    e.toEmit = 0;
                    break;
                }
                if (spawnAllowed) {
                    Geom::Vec3 offset = delta * Uniform(effect.random);
                    SpawnParticle(effect, offset, def.precipitation, e, d, extra);
                }
                spawned++;
                e.toEmit += 1.0f / rate;
            }
        }

        // Starts only after spawning, since adding particles may move the array under a running
        // job. The job covers the older particles while this loop goes on to the next emitter.
        if (count0 > 0) {
            const ParticleEffectDef* defPtr = &def;
            ParticleEffect* self = &effect;
            auto body = ParallelFor::RangeBody::FromLambda(
                [self, defPtr, i, dt, workerBox](int32_t first, int32_t end, int32_t worker) {
                    ProfileScope scope(2, "SimLambda");
                    SimulateRange(*self, *defPtr, i, first, end, dt, workerBox(worker));
                });
            if (Job* job = ParallelFor::CreateRange(body, count0, 128)) {
                jobs->Add(job, JobWorkerOnly | JobInline);
                pending.Add(job);
            }
        }

        int32_t count = e.particles.Count();
        if (def.precipitation && count > count0) {
            ParticleEffect::Particle* fresh = e.particles.begin() + count0;
            auto floors = ParallelFor::RangeBody::FromLambda([fresh](int32_t first, int32_t end, int32_t) {
                ProfileScope scope(2, "Raycast precipitation");
                for (int32_t k = first; k < end; k++)
                    if (!FindPrecipitationFloor(fresh[k]))
                        fresh[k].zmin = kNoFloor;
            });
            ParallelFor::RunRange(floors, count - count0, 4);
            for (int32_t k = count0; k < e.particles.Count();) {
                // Only the new tail is compacted. RemoveSwap takes its replacement from the end,
                // which is also new, so the older particles in use by the job stay in place.
                if (e.particles[k].zmin == kNoFloor)
                    e.particles.RemoveSwap(k);
                else
                    k++;
            }
            count = e.particles.Count();
        }
        // With 10 older particles and 300 in total, the batches are 10 to 138, 138 to 266 and 266
        // to 300.
        for (int32_t first = count0; first < count; first += 128)
            batches.Add({ i, first, std::min(first + 128, count) });
    }

    if (batches.Count() > 0) {
        const ParticleEffectDef* defPtr = &def;
        ParticleEffect* self = &effect;
        const SimBatch* records = batches.begin();
        auto body = ParallelFor::IndexBody::FromLambda([self, defPtr, records, dt, workerBox](int32_t k, int32_t worker) {
            ProfileScope scope(2, "Particle sim batch");
            const SimBatch& batch = records[k];
            SimulateRange(*self, *defPtr, batch.emitter, batch.first, batch.end, dt, workerBox(worker));
        });
        ParallelFor::Run(body, batches.Count(), 1);
    }
    // Every job must be finished before particles are removed, boxes are merged and the local
    // arrays go away.
    for (Job* job : pending) {
        ParallelFor::Wait(job, jobs);
        job->Release();
    }

    int32_t active = 0;
    for (int32_t i = 0; i < effect.emitters.Count(); i++) {
        ParticleEffect::Emitter& e = effect.emitters[i];
        RemoveDeadParticles(e, def.emitters[i].mode == EmitterMode::Trail);
        active += e.particles.Count();
    }
    // Counted after removal, so both numbers leave out dead particles, apart from the one a trail
    // may keep. Tick uses them for the loudness of the precipitation loop.
    effect.activeParticles = active;
    effect.maxParticles = std::max(effect.maxParticles, active);

    Geom::Box3& local = effect.renderInfo->localBox;
    for (const Geom::Box3& box : boxes)
        if (!box.IsEmpty())
            local.Add(box);
    if (local.IsEmpty()) {
        local.minv = { 0, 0, 0 };
        local.maxv = { 0, 0, 0 };
    }
    // Marks the step as used, so another call before the next Tick does nothing.
    effect.pendingStep = -1;
}

} // namespace ParticleSim

// The particle and emitter records, then the properties in field order; the
// random state, the pending step and the prepared vertices are native only.
void ParticleEffect::DescribeType(ParticleEffect* e, ClassInfo* c)
{
    StructInfo* particle = NewRecord<Particle>(c, "Engine::ParticleEffect::Particle");
    // This and the emitter below are sample objects: each call passes the address of the sample
    // and of one field in it.
    Particle p = {};
    AddProperty(particle, &p, &p.position, "position", 0);
    AddProperty(particle, &p, &p.velocity, "velocity", 0);
    AddProperty(particle, &p, &p.zmin, "zmin", 0);
    AddProperty(particle, &p, &p.speed, "speed", 0);
    AddProperty(particle, &p, &p.color, "color", 0);
    AddProperty(particle, &p, &p.size, "size", 0);
    AddProperty(particle, &p, &p.ori, "ori", 0);
    AddProperty(particle, &p, &p.rot, "rot", 0);
    AddProperty(particle, &p, &p.life, "life", 0);
    AddProperty(particle, &p, &p.alpha, "alpha", 0);
    AddProperty(particle, &p, &p.alphaInc, "alphaInc", 0);
    AddProperty(particle, &p, &p.uv0, "uv0", 0);
    AddProperty(particle, &p, &p.uv1, "uv1", 0);
    AddProperty(particle, &p, &p.randomHash, "randomHash", 0);
    AddRecord(c, particle);

    StructInfo* emitter = NewRecord<Emitter>(c, "Engine::ParticleEffect::Emitter");
    Emitter m;
    AddProperty(emitter, &m, &m.particles, "particles", 0);
    AddProperty(emitter, &m, &m.material, "material", 0);
    AddProperty(emitter, &m, &m.stretch, "stretch", 0);
    AddProperty(emitter, &m, &m.toEmit, "toEmit", 0);
    AddProperty(emitter, &m, &m.toDie, "toDie", 0);
    AddProperty(emitter, &m, &m.firstTime, "firstTime", 0);
    AddProperty(emitter, &m, &m.local, "local", 0);
    AddProperty(emitter, &m, &m.lightning, "lightning", 0);
    AddProperty(emitter, &m, &m.trail, "trail", 0);
    AddProperty(emitter, &m, &m.sort, "sort", 0);
    AddRecord(c, emitter);

    // Properties with flag 0 hold state that the effect writes while running, and those marked
    // PropEditable are its settings.
    AddProperty(c, e, &e->oldOrigin, "oldOrigin", 0);
    AddProperty(c, e, &e->oldOriginValid, "oldOriginValid", 0);
    AddProperty(c, e, &e->particleEffectName, "particleEffectName", PropEditable | PropHintParticle);
    AddProperty(c, e, &e->emitters, "emitters", 0);
    AddProperty(c, e, &e->lightningTargetPoint, "lightningTargetPoint", 0);
    AddProperty(c, e, &e->lightningTargetEntity, "lightningTargetEntity", 0);
    AddProperty(c, e, &e->lightningTarget, "lightningTarget", PropEditable | PropHintTarget);
    AddProperty(c, e, &e->activeParticles, "activeParticles", 0);
    AddProperty(c, e, &e->maxParticles, "maxParticles", 0);
    AddProperty(c, e, &e->precipitationAmbient, "precipitationAmbient", 0);
    AddProperty(c, e, &e->simulateAlways, "simulateAlways", PropEditable);
    AddProperty(c, e, &e->simulateIfInvisible, "simulateIfInvisible", PropEditable);
    AddProperty(c, e, &e->paused, "paused", PropEditable);
    AddProperty(c, e, &e->autoDelete, "autoDelete", PropEditable);
}

} // namespace Engine
