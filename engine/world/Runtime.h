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
// random generator (engine/resources/ThreadRandom.h); the precache-music job only
// touches the file system.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"
#include "engine/map/MapFile.h"
#include "engine/collision/MapTrace.h"
#include "engine/nav/NavSystem.h"
#include "engine/render/RuntimeZones.h"
#include "engine/resources/SoundCache.h"
#include "engine/world/ZoneReverb.h"

#include <atomic>
#include <cstdint>

class CommandBuffer;
class Gamepad;
class HighLevelAudio;
class RenderState;

namespace Core {
class Object;
}

namespace Engine {

class MaterialCache;

class Runtime {
public:
    // Builds the world object and makes it the global one; null when it
    // could not be allocated.
    static Runtime* Create();
    // Destroys the global world object, if any, and clears the pointer.
    static void Destroy();
    // Told when a world starts its map (starting true, at the end of the
    // constructor) and when it ends it (false, first in the destructor), so
    // that the systems above the world bind to its renderer and zones. Set
    // by the engine's start-up; null: nobody is told.
    using MapStartHook = void (*)(Runtime& world, bool starting);
    static void SetMapStartHook(MapStartHook hook);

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

    // Once a frame: the render state draws the procedural textures used
    // since the last update (null: its own buffer and material cache).
    void UpdateProceduralTextures(CommandBuffer* commands, MaterialCache* cache);
    // Appends {actor, record} to the map renderer's request list.
    void QueueRenderRequest(void* record, Actor* actor);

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

    // ---- Sounds, music, the listener and zone damping (engine/world/RuntimeAudio.cpp) ----
    // Every operation does nothing, or returns -1 / false, without a sound system.
    // Keeps the system, sets the music and sound volumes from the
    // configuration and sets up the post-mix stage.
    void SetAudio(HighLevelAudio* system);
    // A "*gen:" name unchanged, any other under "sounds/"; handles >= 0 are
    // listed for PauseAllSoundHandles.
    int32_t PlaySoundHandle(const String& name, float volume);
    int32_t PlayMusicHandle(const String& name, float volume);
    // Nothing for the name already playing; an empty name stops the music.
    void PlayMusic(const String& name, float fade);
    void StopMusic(float fade);
    void PauseMusic();
    void ContinueMusic();
    void MusicJumpToOrder(int32_t order);
    void PauseMusicHandle(int32_t handle);
    void ContinueMusicHandle(int32_t handle);
    void PauseAllSoundHandles();
    void ContinueAllSoundHandles();
    void StopMusicHandle(int32_t handle, float fade);
    bool IsSoundHandlePlaying(int32_t handle);
    // Seconds; -1 for a negative handle or without a sound system.
    float GetSoundHandlePlaybackPosition(int32_t handle);
    // Every frame: moves the listener (far away while the game is paused),
    // re-evaluates zone damping and selects the zone's reverb.
    void UpdateListener(const Geom::Vec3& position, const Geom::Mat3& orientation);
    // Recomputes the zone damping table when the listener's zone changed.
    void EvaluateListenerZoneDamping(const Geom::Vec3& position);
    // How much a sound at the point is damped for the listener, 0 .. 1.
    // leafHints (optional): its first entry is the point's leaf when the
    // point lies in none. [radius: world units]
    float GetAudioDampingAtPoint(bool sameZoneOnly, float radius, const Geom::Vec3& point,
                                 const Array<int32_t>* leafHints);
    // Makes the next listener update recompute the damping table.
    void ResetListenerZone() { lastDampingZone = -1; }
    // Every frame: reloads the sound definitions when s_reload_sdefs is set.
    void UpdateAudio();

    // ---- Zone reverbs and the post-mix stage (engine/world/ZoneReverb.cpp) ----
    void InitAudioEffects();
    // Main thread: publishes the named reverb (the default one for an
    // empty or unknown name) for the mixing thread to fade in.
    void SelectReverb(const String& name);
    // The post-mix callback, on the mixing thread: 2 x frames interleaved
    // stereo samples, 32768 for full scale, processed in place.
    void AuxEffects(int32_t* samples, int32_t frames);
    // With mixing stopped: forgets every selection and empties the cache
    // but for the default reverb, which becomes the active one.
    void KeepOnlyDefaultReverb();

    // Audio state. The main thread owns all but the last three.
    String musicName;
    Array<int32_t> soundHandles;          // only grows
    Geom::Vec3 listenerPosition = { 1e10f, 1e10f, 1e10f };
    int32_t listenerZone = -1;
    int32_t lastDampingZone = -1;         // -1: the table needs evaluating
    Array<float> zoneDamping;             // per zone: 0 undamped .. 1 fully damped
    float handlePositionDelta = 0;        // handed to the position query; nothing sets it
    float audioRateFactor = 1.0f;         // handed to the actors' voice position queries
    HashMap<String, RefPtr<ReverbState>> reverbCache;
    RefPtr<ReverbState> defaultReverb;
    String reverbName;                    // the current selection
    std::atomic<ReverbState*> publishedReverb{ nullptr };
    ReverbState* activeReverb = nullptr;  // mixing thread
    Array<ReverbState*> fadingReverbs;    // mixing thread, in the order they began fading
    Array<float> mixFloats;               // mixing thread, the block as floats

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
