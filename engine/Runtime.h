// Runtime: the running world, one object reached through GetRuntime(). It
// holds the compiled map being played, its collision world (MapTrace), the
// navigation system, the sound definitions and the link to the sound system,
// the lists of objects that want asynchronous ticks or particle updates, the
// save-game state and the gameplay random generators. The editor creates it
// after the engine starts, attaches its sound system, ticks it every frame
// and destroys it before the engine shuts down. In the editor the map stays
// empty, so everything that needs a map finds none and does nothing.
//
// Threads: the main thread owns it. Each thread seeds and uses only its own
// random generator (engine/ThreadRandom.h); the precache-music job only
// touches the file system.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"
#include "engine/MapFile.h"
#include "engine/MapTrace.h"
#include "engine/NavSystem.h"
#include "engine/RuntimeZones.h"
#include "engine/SoundCache.h"

#include <cstdint>

class Gamepad;
class HighLevelAudio;
class RenderState;

namespace Core {
class Object;
}

namespace Engine {

class Runtime {
public:
    // Builds the world object and makes it the global one; null when it
    // could not be allocated.
    static Runtime* Create();
    // Destroys the global world object, if any, and clears the pointer.
    static void Destroy();

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Marks the editor preview, reseeds the calling thread's generator and
    // keeps the sound system.
    void AttachAudio(HighLevelAudio* system);
    // Advances the running time. [dt: s]
    void Tick(float dt);
    void WaitForSaveGameJob();
    // The map information's player class, or "Player" without one.
    Name GetPlayerClassName() const;

    static RandomGenerator& GetThreadRandom();
    static void SeedThreadRandom();
    // A generator state that stays the same for every call within one step
    // of game time: floor(timeScale * time * rate) as the seed word of both
    // halves, advanced 16 steps. [rate: steps per second]
    RandomGenerator MakeTimeRandom(float rate) const;
    // The surface of the water zone holding `inside` toward `outside`.
    bool FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t iterations) const;

    void AddAsyncTickObject(Core::Object* object);
    void AddParticleObject(Core::Object* object);
    // Both ignore an index outside the instance list.
    void ReleaseStaticModelInstance(Actor* actor, int32_t index);
    void UnbakeStaticModelInstance(int32_t index);

    // Precache operations; each does nothing for an empty name.
    void PrecacheMaterial(const String& name);
    void PrecacheModel(const String& name);
    void PrecacheParticle(const String& name);
    void PrecacheSound(const String& name);
    void PrecacheFont(const String& name);
    void PrecacheMusic(const String& name);

    void SetLoadCheckpoint(bool value) { loadCheckpoint = value; }
    void VibrateGamepad(int32_t player, const String& strongEnvelope, const String& weakEnvelope, float duration,
                        float strength);

    // Members in order.
    Delegate<void(const String& path)> loadGame;
    Delegate<void(const String& path)> saveGame;
    Delegate<Gamepad*(int32_t player)> gamepadLookup;
    int32_t editorPreview = 0;
    RandomGenerator random;
    HighLevelAudio* audio = nullptr;
    // The render state's zone lookup, bound to its map renderer.
    RuntimeZones zones;
    MapTrace trace;
    MapFile map;
    SoundCache sounds;
    NavSystem nav;
    int32_t outputSampleRate = 44100;
    Array<Core::Object*> asyncTickObjects;
    Array<Core::Object*> particleObjects;
    RefPtr<Job> jobs[5];   // the last is the save-game job
    double time = 0;       // running time in seconds
    bool loadCheckpoint = false;
    // The render side of the world: caches, debug lines and the map
    // renderer with its zones and leaf lists. Made without a device; the
    // owner sets device and command buffer before drawing. Never null while
    // the world object lives.
    OwnPtr<RenderState> renderState;
    // The box outside which actors hear OutsideWorldBounds.
    Geom::Box3 worldBounds = { { -1e30f, -1e30f, -1e30f }, { 1e30f, 1e30f, 1e30f } };
    // The backdrop shown behind the world, null when none is active.
    Core::Object* activeBackdrop = nullptr;
    uint32_t frameCounter = 0;        // advanced once per frame by the frame driver
    int32_t immediateSimulation = 0;  // non-zero: particle effects simulate inside their Tick
};

// The world object, or null outside Create .. Destroy.
Runtime* GetRuntime();

// The conversion of a floored time step to the generator's seed word:
// in-range values as integers (negative ones in two's complement), NaN as
// 0, and values past either end of the 64-bit range saturated.
uint64_t TimeStepSeed(double step);

} // namespace Engine
