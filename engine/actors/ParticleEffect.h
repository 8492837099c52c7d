// The particle effect actor's particle and emitter records and the steps of
// its simulation. An Engine::ParticleEffect plays one ParticleEffectDef: per
// emitter it spawns, moves, ages and removes particles, keeps trails ordered,
// rebuilds lightning bolts and finds floors for precipitation. A step runs
// once per tick, on the tick path or when the map renderer prepares the
// effect (MapRendererParticles.cpp), and spreads its particle ranges over the
// job system. The map renderer turns the particles into quad vertices, which
// it keeps in each emitter record.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/ParticleDef.h"

#include <atomic>
#include <cstdint>

namespace Engine {

// A plain record; a new particle is zeroed with zmin = -1000000.
struct ParticleEffect::Particle {
    Geom::Vec3 position;  // world space, or effect space for a local emitter
    Geom::Vec3 velocity;
    float zmin;           // floor height; the particle never goes below it
    float speed;          // |velocity| after the last update
    Geom::Vec4 color;
    float size;           // half extent of the quad
    float ori;            // quad rotation in degrees
    float rot;            // spin in degrees per second
    float life;           // remaining seconds; removed at 0 or below
    float alpha;          // normalised age 0..1
    float alphaInc;       // age increase per second; negative for trail points
    Geom::Vec2 uv0;
    Geom::Vec2 uv1;
    uint32_t randomHash;
};

// One vertex of a prepared quad: position, RGBA bytes (red lowest), texture
// coordinate and the particle's random bits as two unsigned 16-bit norms.
struct ParticleQuadVertex {
    Geom::Vec3 position;
    uint32_t color;
    float u;
    float v;
    uint16_t random[2];
};
static_assert(sizeof(ParticleQuadVertex) == 28, "quad vertices are uploaded as they are");

struct ParticleEffect::Emitter {
    Array<Particle> particles;
    Array<ParticleQuadVertex> vertices;  // filled by the map renderer
    String material;
    float stretch = 0;
    float toEmit = 0;   // seconds until the next particle is due
    float toDie = 0;    // remaining emission: > 0 counts down, 0 for ever, -1 finished
    int32_t firstTime = 1;
    // Refreshed from the definition by every simulation range with atomic
    // stores, since other threads' particle batches read them.
    int32_t local = 0;
    int32_t lightning = 0;
    int32_t trail = 0;
    int32_t sort = 0;
    int32_t axis = -1;  // -1 none, else 0..2
};

// Bolts split at most this deep (4,097 points), whatever the segment length.
constexpr int32_t kMaxBoltDepth = 12;
// An emitter spawns at most this many particles in one step.
constexpr int32_t kMaxSpawnsPerStep = 65536;

// The steps of a simulation, free functions over the actor so that tests
// and the map renderer reach each one.
namespace ParticleSim {

// One uniform draw in [0, 1) and one over a range.
float Uniform(RandomGenerator& random);
float Uniform(RandomGenerator& random, const FloatRange& range);
// A uniform direction on the unit sphere.
Geom::Vec3 RandomUnitVector(RandomGenerator& random);
// A direction at an angle between min and max degrees from `axis`
// (range clamped to 0..180 and ordered), uniform over that band; +z stands
// in for a zero or non-finite axis.
Geom::Vec3 RandomDirectionInCone(RandomGenerator& random, const Geom::Vec3& axis, float minDegrees,
                                 float maxDegrees);

// Runs the pending step, if any.
void Simulate(ParticleEffect& effect);
// Appends one particle to the emitter instance (nothing while paused).
void SpawnParticle(ParticleEffect& effect, const Geom::Vec3& offset, bool precipitation,
                   ParticleEffect::Emitter& emitter, const EmitterDef& def, float extraLife);
// Advances one particle by dt; `scale` is the actor's scale.
void UpdateParticle(const ParticleEffect& effect, ParticleEffect::Particle& p, const EmitterDef& def, float dt);
// Updates particles [first, end) of emitter `index` (or builds its bolt when
// first is 0) and grows `bounds`.
void SimulateRange(ParticleEffect& effect, const ParticleEffectDef& def, int32_t index, int32_t first,
                   int32_t end, float dt, Geom::Box3& bounds);
// The points of a bolt from a to b (w is the position along the bolt).
void SubdivideBolt(const Geom::Vec4& a, const Geom::Vec4& b, float displacement, float segment,
                   RandomGenerator& random, Array<Geom::Vec4>& points);
// Sets p.zmin to the floor under the particle; false when there is no valid
// floor or the particle is not above it.
bool FindPrecipitationFloor(ParticleEffect::Particle& p);
// The step's final removal: trails keep order and one dead tail point.
void RemoveDeadParticles(ParticleEffect::Emitter& emitter, bool trail);

} // namespace ParticleSim

} // namespace Engine
