// Particle effect definitions as ".pdef" files describe them: an effect is a
// list of emitters, an emitter a block of parameters (shape, rates, ranges,
// modes) and up to six time curves. The ParticleCache (ParticleCache.h)
// parses the files and hands out definitions by name; the particle actor
// and the render state read them. Definitions are read-only once parsed and
// may be held and released on any thread (atomic counts).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"

#include <cstdint>

// Keys sorted by ascending time. Evaluate returns the default without keys,
// the first value at or before the first time, the last value after the
// last time, and interpolates linearly in between.
struct FloatCurveKey {
    float time;
    float value;
};

struct FloatCurve {
    Array<FloatCurveKey> keys;
    float Evaluate(float t, float defaultValue) const;
};

struct Vec3CurveKey {
    float time;
    Geom::Vec3 value;
};

struct Vec3Curve {
    Array<Vec3CurveKey> keys;
    Geom::Vec3 Evaluate(float t, const Geom::Vec3& defaultValue) const;
};

// Stored as 32-bit ints in these numbers.
enum class EmitterShape : int32_t { Sphere = 0, Box = 1 };
enum class EmitterMode : int32_t { Particle = 0, Spark = 1, Lightning = 2, Trail = 3 };
enum class EmitterBlend : int32_t { Add = 0, Mod = 1, Alpha = 2, PremultAlpha = 3 };
enum class EmitterCollision : int32_t { None = 0, Bounce = 1, Spawn = 2 };

struct FloatRange {
    float min;
    float max;
};

// One emitter; the member initialisers are the values of a new "emitter".
// Angles are degrees, times seconds, speeds world units per second.
struct EmitterDef {
    String material;
    String spawnEffect;
    FloatRange emitterLifetime = { 0.0f, 0.0f };  // 0: emits for ever
    FloatRange subUv = { 1.0f, 1.0f };            // columns, rows
    float animation = 0.0f;
    FloatRange lifetime = { 2.0f, 2.0f };
    FloatRange rate = { 5.0f, 5.0f };  // particles per second
    FloatRange spawnVelocityScale = { 0.0f, 0.0f };
    EmitterShape shape = EmitterShape::Sphere;
    Geom::Vec3 radius = { 0.5f, 0.5f, 0.5f };
    Geom::Vec3 origin = { 0.0f, 0.0f, 0.0f };
    Geom::Vec3 direction = { 0.0f, 0.0f, 1.0f };
    FloatRange directionAngle = { -180.0f, 180.0f };
    FloatRange speed = { 1.0f, 1.0f };
    Geom::Vec3 gravity = { 0.0f, 0.0f, 0.0f };
    float restitution = 0.0f;
    float stretch = 0.0f;  // seconds
    float damping = 0.0f;  // per second
    float segment = 1.0f;  // world units
    float spread = 1.0f;   // world units
    EmitterMode mode = EmitterMode::Particle;
    EmitterBlend blend = EmitterBlend::Add;
    EmitterCollision collision = EmitterCollision::None;
    int32_t axis = -1;  // -1 none, else 0 x, 1 y, 2 z
    FloatRange startAngle = { 0.0f, 0.0f };
    FloatRange spin = { -10.0f, 10.0f };  // degrees per second
    bool local = false;
    bool sort = false;
    Vec3Curve colorEnvelope;  // linear colour
    FloatCurve alphaEnvelope;
    FloatCurve sizeEnvelope;
    FloatCurve spinEnvelope;
    FloatCurve burstEnvelope;
    Vec3Curve velocityEnvelope;
};

// One effect. A new one has strong count 0; the cache's map holds one
// strong reference, every FindEffect caller another.
struct ParticleEffectDef : SharedRef<ParticleEffectDef> {
    Array<EmitterDef> emitters;  // file order, duplicates included
    String precipitationSound;   // shares its text with the cache's sound set
    float warmup = 0.0f;
    bool simulate = false;
    bool simulateInvisible = false;
    bool precipitation = false;
    int32_t sourceColumn = 0;  // of the effect's name
    int32_t sourceLine = 0;
    String sourceFile;
};
