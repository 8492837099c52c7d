// The engine's native classes as the reflection registry knows them: the
// actors placed in maps, the game object, the 2D and 3D drawing objects and
// the render textures. Each class has its place in the engine's class table
// (RegisterNativeClasses, base classes first): its registration entry, its
// class descriptor pointer (null while unregistered) and, where it has
// properties of its own, its DescribeType. Instances are made by class name
// through ClassRegistry; the members grow with the systems that use them.
#pragma once

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/PooledReference.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Quat.h"
#include "Geom/Vector.h"
#include "Image/Color.h"
#include "Platform/InputEvent.h"
#include "engine/map/MapInfo.h"

#include <atomic>
#include <cstdint>

class CommandBufferBase;
class MapRenderer;
class MixSource;
struct RenderTarget;
struct RenderTargetKey;
class ScriptModule;

namespace Engine {

class Model;
class ModelFile;
class ParticleEffect;
class ReflectionProbe;
class Render2D;
class Render3D;
class RenderTextureBase;
class ZoneInfo;
struct DynamicLightRenderData;
struct Material;
struct ModelMaterialSlot;
struct ModelPart;
struct SkeletonTransform;

// Called from every actor's constructor (true) and destructor (false); for
// tests that count object lifetimes. Null by default.
using ActorLifetimeHook = void (*)(Core::Object* actor, bool constructed);
void SetActorLifetimeHook(ActorLifetimeHook hook);

class Actor : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Actor";

    // Class bits in the object's 16-bit kind word: each native constructor
    // adds its own, so a kind test needs no class lookup.
    enum KindBits : uint16_t {
        kKindActor = 0x1,
        kKindPhysActor = 0x2,
        kKindBrush = 0x4,
        kKindMover = 0x8,
        kKindDynamicLight = 0x10,
        kKindParticleEffect = 0x20,
        kKindModel = 0x40,
        kKindCustomRender = 0x80,
    };

    // Object flags of actors beside the Core ones.
    enum ActorFlags : uint32_t {
        kFlagQuaternionAngles = 0x10,        // angles hold a unit quaternion's x, y, z
        kFlagPrecacheTicked = 0x10000,       // the parent passed PrecacheTick on
        kFlagPlayedSound = 0x20000,          // ticks asynchronously every frame
        kFlagFirstTicked = 0x400000,         // the parent passed FirstTick on
        kFlagAsyncTickScheduled = 0x8000000, // in the world's async-tick list this frame
        kFlagStartLerp = 0x1000000,          // interpolate from startLerpInfo
        kFlagLoadedArgument = 0x20000000,    // the Boolean argument of Loaded
        kFlagListenerRequest = 0x200000,     // the next Tick hands the listener over
        kFlagExactBounds = 0x800000,         // leaf registration without the 0.5 margin
        // Set by statically lit models, reflection probes and path curves:
        // places that never move, which the game's frame driver reads.
        kFlagStaticPlacement = 0x4000000,
    };

    struct TraceResult;
    struct EditorVars;
    struct TimerInfo;
    struct RenderInfo;
    struct AmbientSound;
    struct Corona;
    struct StateInfo;
    struct StateStack;
    struct StateThread;
    struct SoundSlot;

    Actor();
    ~Actor() override;

    // The process-wide table of live actors that are not default instances:
    // its size (free slots included) and the actor at an index, or null.
    static int32_t GetActorTableSize();
    static Actor* GetTableActor(int32_t index);
    // Empties the table; the engine does it at shutdown.
    static void ResetActorTable();
    // A copy of the generator that draws the actors' unique ids, at its
    // current state: its next steps give the ids of the next actors.
    static RandomGenerator GetUniqueIdGenerator();
    // The next 32 bits of that generator (actors that start at a random
    // phase draw from it too).
    static uint32_t NextActorRandom();
    // The map renderer whose leaves list the actors (renderInfo->leaves);
    // a dying actor takes itself out of them. Null while no map is drawn.
    static void SetLeafRenderer(::MapRenderer* renderer);

    uint16_t GetKindBits() const { return reserved16; }
    bool HasKind(uint16_t bits) const { return (reserved16 & bits) != 0; }

    // Events and hooks in their method-table order; the defaults do nothing
    // beyond what an actor without subclass or script needs.
    virtual void Tick(float dt);
    virtual void TickAsync(float dt);
    virtual void PostTickAsync(float dt);
    virtual void Loaded();
    virtual void FirstTick();
    virtual void PrecacheTick();
    virtual void OutsideWorldBounds();
    virtual void ZoneChange(ZoneInfo* oldZone, ZoneInfo* newZone);
    virtual void MigrateFrom(Core::Object* other);
    virtual void Trigger(Actor* instigator);
    virtual void Use(Actor* user);
    virtual void RenderHUD(Render2D* canvas);
    virtual void RenderPost(Render2D* canvas);
    virtual void UpdateRenderTransform();
    virtual void ScheduleAsyncTick();
    virtual void TextMessage(Actor* sender, const String& message, float duration);
    virtual Geom::Vec3 GetEyePos();
    virtual Geom::Vec3 GetEyeAngles();
    virtual float GetEyeZoom();
    virtual Actor* GetCameraProxy();
    virtual Actor* GetListenerProxy();
    virtual void OnInputEvent(const InputEvent& event);
    virtual bool GetWantInput();
    virtual void TeleportTo(const Geom::Vec3& position, const Geom::Vec3& angles, bool anglesAreQuaternion);
    virtual void OnRenderReflectionProbe(ReflectionProbe* probe);
    // Called after the world box is computed so that a subclass can widen it.
    virtual void ExtendRenderBounds();

    // Placement (engine/actors/ActorTransform.cpp). Angles are yaw, pitch, roll in
    // degrees, or with kFlagQuaternionAngles the x, y, z of a unit
    // quaternion whose w >= 0 is implied. The transform getters read the
    // matrices as the last UpdateRenderTransform left them.
    Geom::Vec3 ConvertAngles(const Geom::Vec3& given, bool givenAsQuaternion) const;
    Geom::Mat3 GetLocalOrientationMat3() const;
    Geom::Quat GetLocalOrientationQuat() const;
    void SetLocalOrientationMat3(const Geom::Mat3& rotation);
    void SetLocalOrientationQuat(const Geom::Quat& rotation);
    // Rows 0-2 of the rotation; with `flat` a yaw-pitch-roll actor drops its
    // pitch and roll, a quaternion actor ignores it.
    Geom::Vec3 GetForwardVector(bool flat) const;
    Geom::Vec3 GetLeftVector(bool flat) const;
    Geom::Vec3 GetUpVector(bool flat) const;
    Geom::Vec3 LocalToWorld(const Geom::Vec3& point) const;
    Geom::Vec3 LocalToWorldVector(const Geom::Vec3& vector) const;
    Geom::Vec3 WorldToLocal(const Geom::Vec3& point) const;
    Geom::Vec3 WorldToLocalVector(const Geom::Vec3& vector) const;
    void ClearRenderTransformHash() { renderTransformHash = 0; }
    // The hash of origin, scale, angles and localBox that UpdateRenderTransform
    // compares; 0 stands for none.
    uint32_t ComputeRenderTransformHash() const;

    // World queries (engine/actors/ActorQueries.cpp). Without a running world they
    // leave the result as it starts (fraction 0, nothing hit). `ignore` null
    // leaves out this actor; the hit position is start + (end - start) x
    // fraction.
    TraceResult Raycast(const Geom::Vec3& start, const Geom::Vec3& end, int32_t mask, Actor* ignore);
    // Sweeps the box (-radius, -radius, -halfHeight)..(radius, radius,
    // halfHeight) from start to end.
    TraceResult SweepCollision(float radius, float halfHeight, const Geom::Vec3& start, const Geom::Vec3& end,
                               int32_t mask, Actor* ignore);
    // The segment is free of everything under trace mask 23 but this actor.
    bool LineOfSight(const Geom::Vec3& from, const Geom::Vec3& to);
    // Whether the box (-radius, -radius, -halfHeight)..(radius, radius,
    // halfHeight) placed at the position overlaps the world or an actor
    // under the mask, leaving out `ignore` or this actor.
    bool TestCollision(float radius, float halfHeight, const Geom::Vec3& position, int32_t mask, Actor* ignore);
    // Sends HearNoise to every physics actor within radius of `origin` with
    // (radius - d) x loudness / d, d its distance. A hearer at distance 0
    // gets the largest finite float with the loudness's sign (0 for a
    // loudness of 0). Nothing for a radius of 0 or less.
    void MakeNoise(float radius, float loudness);
    // The physics actors whose collision lies within radius of the world
    // position, without this actor; `actors` is emptied first.
    void GetActorsInRadius(float radius, Array<ObjectPtr<Actor>>& actors);
    // Actors of the loaded map: those directly under the level object that
    // are of the class or derive from it (attached actors are not
    // searched); every actor of the level's tree carrying the tag, depth
    // first with parents before children; the first actor of that name in
    // the same order. Nothing without a map; nothing for an empty tag.
    static void GetActorsOfType(Name className, Array<ObjectPtr<Actor>>& actors);
    static void GetActorsWithTag(Name tag, Array<ObjectPtr<Actor>>& actors);
    static Actor* FindActorByName(Name name);
    // Tells the game object, then triggers every actor of this actor's
    // package whose tag is the event, nearest the package root first, with
    // this actor as the instigator. Nothing for an empty event or without a
    // package.
    void TriggerEvent(Name event);
    // Places a decal of the material on the world at the position, facing
    // the direction (normalised; a zero vector stays zero). The angle is in
    // degrees and the lifetimes in seconds, as scripts pass them. Nothing
    // for an empty material or a size of 0 or less.
    void PlaceDecal(const String& material, const Geom::Vec3& position, const Geom::Vec3& direction, float size,
                    int32_t angle, int32_t lifetime, int32_t lifetimeMin);
    // The zone holding the point, null outside every zone or without a map.
    static ZoneInfo* GetZoneAt(const Geom::Vec3& point);

    // Render companions (engine/actors/ActorZones.cpp).
    void UpdateModel();
    void CopyRenderSettingsToModel();
    void UpdateParticleEffect();

    // Sounds (engine/actors/ActorSounds.cpp): nine slots, 0-7 for PlaySound (the
    // low three bits of `slot` count) and 8 for the ambient sound. All do
    // nothing while the world has no sound system.
    static constexpr int32_t kSoundSlotCount = 9;
    static constexpr int32_t kAmbientSlot = 8;
    // Records a request that the next asynchronous tick starts.
    void PlaySound(const String& sound, int32_t slot, float volume, float pitch);
    // 1 without a sound system; else the playback time of the slot's voice,
    // -1 when it has none. *out (when given) starts at 0.
    float GetSoundPlaybackPosition(int32_t slot, float* out);
    // Drops the ambient voice; the next Tick starts the ambient sound again.
    void UpdateAmbientSound();
    void StartSlotSound(int32_t slot, float volumeFactor, float pitchFactor);
    // The per-frame update of every slot, from TickAsync.
    void UpdateSounds();
    // Whether the slot has a voice (a sound was requested there before).
    bool HasSlotVoice(int32_t slot);
    // Scales everything the slot plays by factor from its next update on,
    // for loops whose loudness follows the actor (1 by default).
    void SetSlotVolumeFactor(int32_t slot, float factor);

    uint32_t eventOverrides = 0;
    uint32_t randomUniqueId = 0;
    int32_t actorTableIndex = -1;
    uint16_t num_state_threads = 0;
    int16_t active_state_thread = -1;
    Name tag;
    Geom::Vec3 origin = { 0, 0, 0 };
    float scale = 1.0f;
    Geom::Vec3 angles = { 0, 0, 0 };  // yaw, pitch, roll in degrees
    uint32_t renderTransformHash = 0;
    Geom::Vec3 velocity = { 0, 0, 0 };
    // The records below are owned by the actor and never null while it lives.
    PooledPtr<Geom::Mat4> localToWorld;  // rows, translation in row 3
    PooledPtr<Geom::Mat4> worldToLocal;
    PooledPtr<Array<TimerInfo>> timers;
    PooledPtr<EditorVars> editor;
    PooledPtr<RenderInfo> renderInfo;
    PooledPtr<AmbientSound> ambientSound;
    PooledPtr<Corona> corona;
    SoundSlot* soundSlots = nullptr;  // created on first use
    PooledPtr<StateInfo> state_info;
    PooledPtr<StackArray<StateStack, 4>> state_stack;
    PooledPtr<StackArray<StateThread, 4>> state_threads;
    float audioDamping = 0;  // negative: not known yet
    float targetAudioDamping = 0;

    // The script events, in the order of the event method table.
    enum ScriptEvent : int32_t {
        kEventTick,
        kEventTickAsync,
        kEventPostTickAsync,
        kEventLoaded,
        kEventTrigger,
        kEventGetEyePos,
        kEventGetEyeAngles,
        kEventGetEyeZoom,
        kEventGetCameraProxy,
        kEventGetListenerProxy,
        kEventRenderHUD,
        kEventRenderPost,
        kEventTextMessage,
        kEventUse,
        kEventMigrateFrom,
        kEventFirstTick,
        kEventOutsideWorldBounds,
        kEventZoneChange,
        kEventOnInputEvent,
        kEventGetWantInput,
        kEventPrecacheTick,
        kEventOnRenderReflectionProbe,
        kEventCount,
    };
    // eventOverrides: bit 0 says the mask is computed; every other bit is
    // set when the object's script class does not override that event.
    enum EventOverrideBits : uint32_t {
        kOverridesComputed = 0x1,
        kNoTick = 0x2,
        kNoTickAsync = 0x4,
        kNoTickPhysics = 0x8,
        kNoTickPhysicsAsync = 0x10,
        kNoThink = 0x20,
        kNoRender = 0x40,
        kNoPrepareAsync = 0x80,
        kNoFinishOpening = 0x100,
        kNoFinishClosing = 0x200,
        kNoBakeDynamicScale = 0x400,
    };
    // Fills the event method table from a freshly compiled module.
    static void BindScriptEvents(const ScriptModule& module);
    // The method index of an event (negative: a script vtable slot), 0 when
    // the scripts do not declare it or nothing is bound.
    static int32_t GetEventMethod(int32_t event);
    // Computes the mask once; an object without script class keeps only the
    // computed bit.
    void ComputeEventOverrides();
    bool HasScriptClass() const;
    // Events go to script methods only when this holds.
    bool IsScriptBound() const { return HasScriptClass() && (flags & ObjectFlagScriptInstance) != 0; }

    // Event forwarders: the script method when the actor is script-bound
    // (and, for Tick and TickAsync, its class overrides the event), else
    // the native operation.
    void DispatchTick(float dt);
    void DispatchTickAsync(float dt);
    void DispatchPostTickAsync(float dt);
    // Loaded with its Boolean argument, which the event finds in object
    // flag kFlagLoadedArgument while it runs.
    void DispatchLoaded(bool argument);
    void DispatchTrigger(Actor* instigator);
    Geom::Vec3 DispatchGetEyePos();
    Geom::Vec3 DispatchGetEyeAngles();
    float DispatchGetEyeZoom();
    Actor* DispatchGetCameraProxy();
    Actor* DispatchGetListenerProxy();
    // Resets the canvas transform first.
    void DispatchRenderHUD(Render2D* canvas);
    void DispatchRenderPost(Render2D* canvas);
    void DispatchTextMessage(Actor* sender, const String& message, float duration);
    void DispatchUse(Actor* user);
    void DispatchMigrateFrom(Core::Object* other);
    void DispatchFirstTick();
    void DispatchOutsideWorldBounds();
    void DispatchZoneChange(ZoneInfo* oldZone, ZoneInfo* newZone);
    // The script method gets the event by reference.
    void DispatchOnInputEvent(const InputEvent& event);
    bool DispatchGetWantInput();
    void DispatchPrecacheTick();
    void DispatchOnRenderReflectionProbe(ReflectionProbe* probe);

    // Timer slots: the first free slot (appended with the defaults when none
    // is free), cleared of its earlier use; returns its index.
    int32_t TakeTimerSlot();
    int32_t StartTimer(float period, const String& method, int32_t loops);
    // A fade of `variable` from `from` to `to` over `time` seconds. With
    // `swap` the ends trade places after every period, else each period
    // starts again at `from`.
    int32_t StartFade(int32_t mode, float power, Name variable, float time, const Geom::Vec4& from,
        const Geom::Vec4& to, int32_t loops, bool swap);
    bool IsFadeActive(Name variable) const;
    void StopFade(Name variable);
    // Advances every slot that existed before the call by dt seconds.
    void AdvanceTimers(float dt);

    static void DescribeType(Actor* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;

private:
    void TickChildren(float dt);
    void RunStateThreads(float dt);
    // The zone and map-leaf halves of UpdateRenderTransform.
    void UpdateZone();
    void UpdateLeaves();
    // The render and sound steps of the native events (engine/actors/ActorZones.cpp,
    // engine/actors/ActorSounds.cpp).
    void LoadRenderCompanions();
    void PrecacheModelCompanion();
    void CheckWorldBounds();
    void HandListenerRequest();
    void FeedRenderCompanions();
    void StartAmbientSound();
    // The slot block, made on first use and published atomically.
    SoundSlot* GetSoundSlots();
    void RequestSlotSound(int32_t slot, const String& sound, float volume, float pitch);
    // Stops and frees every voice and the block (the destructor).
    void ReleaseSoundSlots();
};

// The eased fraction of a fade: t in [0, 1] through curve `mode`, then
// raised to `power` when that is not 1.
float EaseFade(float t, int32_t mode, float power);

// The result of rays and sweeps through the map. Queries start from
// fraction 0, element -1, everything else zero, waterFraction -1,
// subElement -1 and hit false.
struct Actor::TraceResult {
    float fraction = 0;
    int32_t element = -1;
    uint64_t surfaceFlags = 0;
    Geom::Vec3 normal = { 0, 0, 0 };
    Geom::Vec3 position = { 0, 0, 0 };
    Actor* actor = nullptr;
    Actor* trigger = nullptr;
    const Material* material = nullptr;
    const ModelPart* part = nullptr;
    float waterFraction = -1.0f;
    int32_t subElement = -1;
    float uv[2] = { 0, 0 };
    bool hit = false;
};

struct Actor::EditorVars {
    enum Flags : uint32_t {
        kShowAngles = 0x2,
        kOutsideWorld = 0x4,
        kForceAttachAsChild = 0x8,
    };

    Name icon;
    Name group;
    float scale = 1.0f;
    float height = 0;
    Name attachToActor;
    Name anchorMoverOrientation;
    Name renderTextureName;
    uint32_t flags = 0;
};

// One timer or fade.
struct Actor::TimerInfo {
    enum Flags : uint32_t {
        kActive = 0x1,
        kFade = 0x2,
        kSwapFade = 0x10,
    };

    String param;  // script method called when a period ends
    float period = 0;
    float counter = 0;
    uint32_t flags = 0;
    int32_t loops = 1;  // 0 or less: endless
    Name fadeVar;
    int32_t fadeMode = 0;
    float fadePower = 1.0f;
    Geom::Vec4 fadeFrom = { 0, 0, 0, 0 };
    Geom::Vec4 fadeTo = { 0, 0, 0, 0 };
    Geom::Vec4 fadeThrough = { 0, 0, 0, 0 };
};

struct Actor::AmbientSound {
    String sound;
    float volume = 1.0f;
    float pitch = 1.0f;
    float radius = -1.0f;   // below 0: the sound's own
    float falloff = -1.0f;  // below 0: the sound's own
    bool zoneOnly = false;
};

struct Actor::Corona {
    String material;  // empty: no corona
    Image::Color color = { 255, 255, 255, 255 };
    float range = 550.0f;
    float farRange = 500.0f;
    float nearSize = 0.01f;
    float farSize = 20.0f;
    float fadeOut = 0;
    float fadeTo = 0;
    float fadeScale = 1.0f;
};

struct Actor::StateInfo {
    ScriptDelegate current_state_delegate = {};
    Name current_state;
    float state_wait_counter = -1.0f;  // negative: not counting
};

struct Actor::StateStack {
    ScriptDelegate state_delegate = {};
    Name state_name;
};

struct Actor::StateThread {
    ScriptDelegate id = {};  // null object: free entry
    ScriptDelegate current = {};
    float wait_counter = -1.0f;
    bool paused = false;
};

// The light arriving at a point from the lightmaps: the dominant direction
// (unit, world space), the colour from that direction and the ambient rest.
struct LightmapRaycastData {
    Geom::Vec3 direction = { 0, 0, 0 };
    float directional[3] = { 0, 0, 0 };
    float ambient[3] = { 0, 0, 0 };
};

// A slowly turning background scene; one per world is active at a time
// (the world object's activeBackdrop).
class Backdrop : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Backdrop";

    Backdrop();
    ~Backdrop() override;
    void Tick(float dt) override;
    void Loaded() override;
    // Toggles active; the instigator plays no part.
    void Trigger(Actor* instigator) override;

    Geom::Vec3 rotation = { 0, 0, 0 };  // degrees per second added to angles
    Geom::Vec3 worldScale = { 0, 0, 0 };
    Geom::Vec3 worldOrigin = { 0, 0, 0 };
    bool active = true;

    static void DescribeType(Backdrop* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Light : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Light";

    enum LightType : int32_t {
        LT_DIRECTIONAL,
        LT_POINT,
        LT_SPOT,
        LT_AMBIENT,
    };

    enum DynamicEffectType : int32_t {
        DE_NONE,
        DE_STRIPES_HORIZONTAL,
        DE_STRIPES_VERTICAL,
        DE_STRIPES_DIRECTIONAL,
        DE_SPOTLIGHT,
        DE_SPOTLIGHT_HORIZONTAL,
        DE_CUSTOM,
    };

    struct DynamicEffect {
        float period = 10.0f;
        float phase = 0;
        float timer = -1.0f;  // negative: not started
        int32_t stripes = 8;
        Geom::Vec3 rotation = { 0, 0, 0 };  // degrees per second
        Geom::Vec3 direction = { 0, 0, 0 };
        bool invertDirection = false;
        bool doubleSpotlight = false;
    };

    Light();
    ~Light() override;

    void Tick(float dt) override;
    void Loaded() override;
    // Toggles dynamicIntensity between 0 and 1 on a map light.
    void Trigger(Actor* instigator) override;
    // The brightness of the dynamic effect for n directions from the light,
    // each two 16-bit angles (azimuth, twice the angle from straight down)
    // in `directions`, written to `scales`. False, with nothing written, for
    // DE_NONE and DE_CUSTOM (a custom effect answers through its script).
    virtual bool BakeDynamicScale(int32_t n, const uint16_t* directions, float* scales);

    // Pushes dynamicIntensity to the map light's entry and marks its lightmap
    // cells dirty; an index past the map's light table is reported and
    // cleared. Nothing for mapLight < 0.
    void UpdateDynamicCells();
    // Stores the value and pushes it when it differs; nothing for a light
    // that is not a map light.
    void SetDynamicIntensity(float value);

    int32_t mapLight = -1;
    Geom::Vec3 lightDirection = { 0, 0, -1 };
    Image::Color lightColor = { 255, 255, 255, 255 };
    LightType lightType = LT_POINT;
    float lightIntensity = 2.0f;
    float spotInnerAngle = 45.0f;
    float spotOuterAngle = 60.0f;
    float spotOffset = 0;
    float lightRadius = 0;  // 0: infinite
    bool linearFalloff = false;
    bool indirectOnly = false;
    bool bakedDynamic = false;
    bool bakedDynamicIndirect = false;
    float dynamicIntensity = 1.0f;
    DynamicEffectType dynamicEffectType = DE_NONE;
    OwnPtr<DynamicEffect> dynamicEffect;

    // The script's "BakeDynamicScale" in the class Engine::Light, looked up
    // after each compilation for the game runtime (0: none).
    static void BindScriptEvents(const ScriptModule& module);
    static int32_t GetBakeDynamicScaleMethod();

    static void DescribeType(Light* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// A physics actor's placement (movement.origin, its rigid points' positions)
// is written by its own step on one job thread while the steps of other
// actors test against it on others. Each coordinate is one relaxed atomic
// access: readers see every coordinate whole, and a vector may mix
// coordinates from before and after a move of its owner, as any live read
// of a moving neighbour may.
inline Geom::Vec3 LoadLive(const Geom::Vec3& v)
{
    auto load = [](const float& value) {
        return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed);
    };
    return { load(v.x), load(v.y), load(v.z) };
}
inline void StoreLive(Geom::Vec3& v, const Geom::Vec3& value)
{
    std::atomic_ref<float>(v.x).store(value.x, std::memory_order_relaxed);
    std::atomic_ref<float>(v.y).store(value.y, std::memory_order_relaxed);
    std::atomic_ref<float>(v.z).store(value.z, std::memory_order_relaxed);
}

class PhysActor : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PhysActor";

    enum CollisionShape : int32_t {
        CS_NONE,
        CS_BRUSH,
        CS_BRUSH_TRIGGER,
        CS_CAPSULE,
        CS_CAPSULE_TRIGGER,
        CS_RIGID_PARTICLE,
    };

    enum EntityCollision : int32_t {
        EC_DEFAULT,
        EC_CYLINDER,
        EC_CYLINDER_BOTH,
    };

    enum MoveType : int32_t {
        MT_NONE,
        MT_BRUSH,
        MT_WALKING,
        MT_CLIMBING,
        MT_GHOST,
        MT_FLYING,
        MT_SWIMMING,
        MT_BOUNCING,
        MT_RIGID_PARTICLE,
    };

    struct Collision;
    struct Physics;
    struct Movement;
    struct RigidPoint;
    struct RigidLink;
    struct RigidContact;
    struct RigidParticle;
    struct Controller;
    struct Senses;
    struct Health;
    struct ThinkInfo;
    struct StartLerpInfo;
    struct DamageInfo;
    struct BumpInfo;

    PhysActor();
    ~PhysActor() override;

    // Events of moving actors, after the actor's own in method-table order.
    virtual void Think();
    virtual void TickPhysics(float dt);
    virtual void TickPhysicsAsync(float dt);
    virtual void Bump(const BumpInfo& info);
    virtual void BumpInto(const BumpInfo& info);
    virtual void Bounce(const Geom::Vec3& normal);
    // Health and armour arithmetic; returns the new health.
    virtual float TakeDamage(const DamageInfo& damage);
    // The world box of the collision shape over the last step.
    virtual void GetBounds(Geom::Box3& bounds);
    virtual void Jump(float speed);
    virtual void ToggleWater(bool entered);
    // The box the actor can reach within dt.
    virtual void GetSweptBounds(float dt, Geom::Box3& bounds);
    virtual void HearNoise(Actor* source, float loudness);

    // Clears sleeping and stops the rigid body's sleep countdown.
    void WakeUp();
    // The sleep state. Steps on other job threads wake this actor (contacts)
    // while its own step tests and sets the state, so every access is a
    // relaxed atomic one.
    bool IsSleeping() const
    {
        return std::atomic_ref<bool>(const_cast<bool&>(sleeping)).load(std::memory_order_relaxed);
    }
    void SetSleeping(bool value) { std::atomic_ref<bool>(sleeping).store(value, std::memory_order_relaxed); }
    // Takes the points' current arrangement as the rigid body's rest shape,
    // turned by the actor's orientation about the points' centre.
    void UpdateRigidParticle();
    // Pushes the body (particle < 0, or not a rigid body) or one of its
    // points; ignored when zero, or below sleepThreshold for one point.
    void ApplyImpulse(const Geom::Vec3& impulse, int32_t particle);

    // Hooks of the world's driver: rendered placement, think schedule, and
    // (on job threads) the physics step.
    void Tick(float dt) override;
    void TickAsync(float dt) override;
    void Loaded() override;
    void OutsideWorldBounds() override;
    void TeleportTo(const Geom::Vec3& position, const Geom::Vec3& angles, bool anglesAreQuaternion) override;

    // Event senders: the script method when the actor is script-bound, else
    // the native operation. They run on the calling thread; the physics
    // step posts them to the main thread instead of calling them.
    void SendThink();
    void SendTickPhysics(float dt);
    void SendTickPhysicsAsync(float dt);
    void SendBump(const BumpInfo& info);
    void SendBumpInto(const BumpInfo& info);
    void SendBounce(const Geom::Vec3& normal);
    void SendLanded(PhysActor* ground, const Geom::Vec3& velocity, float fallDistance);
    void SendJump(float speed);
    float SendTakeDamage(const DamageInfo& damage);
    void SendToggleWater(bool entered);
    void SendHearNoise(Actor* source, float loudness);
    // What SendLanded reaches natively: nothing (the event is script-only);
    // tests observe landings through it.
    virtual void Landed(PhysActor* ground, const Geom::Vec3& velocity, float fallDistance);

    // The actor this one stands on (null: world or air). Keeps the base's
    // basedActors list in step, wakes both and tells the new base.
    void SetBaseActor(PhysActor* base);
    // Actors whose collision entries overlap the own shape or a box, without
    // this actor. The buffer form keeps the buffer's count as its limit.
    void GetCollidingActors(Array<ObjectPtr<Actor>>& actors);
    void GetCollidingActorsBox(const Geom::Box3& box, Array<ObjectPtr<Actor>>& actors);
    void GetCollidingActorsBoxBuffer(const Geom::Box3& box, Array<ObjectPtr<Actor>>& buffer);
    // A point inside the capsule grown by margin is moved to where the line
    // along direction leaves it; other points are returned unchanged.
    Geom::Vec3 AdjustProjectile(const Geom::Vec3& point, const Geom::Vec3& direction, float margin);
    // The target, or the first candidate, that this actor sees from its eye
    // within its field of view and sight range; `mode` is the team mask a
    // seen actor shares. Null when none is seen or there is no world.
    Actor* CanSee(Actor* target, uint32_t mode);
    Actor* CanSeeAnyOf(Actor* const* candidates, int32_t count, uint32_t mode);
    // Whether the zone at movement.origin is a water zone.
    bool IsInWater();
    // Grows the first collision-world entry by the current bounds (movers).
    void RefreshCollisionEntry();
    // One fixed physics step of dt seconds, by movement.type.
    void PhysicsStep(float dt);
    // Fills the physics events' method indices from a compiled module.
    static void BindScriptEvents(const ScriptModule& module);
    // Destruction's part: leaves the base, wakes the riders, marks the
    // inventory for destruction and releases the collision-world entry.
    void ReleasePhysicsLinks();

    // The physics interpolation fraction the rendered placement uses (0 to
    // 1 between the last two physics steps), published by the world's
    // driver before Tick.
    static void SetPhysicsFraction(float fraction);
    static float GetPhysicsFraction();

    // The live physics actors that are not default instances, and emptying
    // that set (the engine does it when it unregisters its classes).
    static Array<PhysActor*> GetLiveActors();
    static void ClearLiveActors();

    // The records below are owned by the actor and never null while it lives.
    PooledPtr<Collision> collision;
    PooledPtr<Physics> physics;
    PooledPtr<Movement> movement;
    PooledPtr<RigidParticle> rigid;
    PooledPtr<Controller> controller;
    PooledPtr<Senses> senses;
    PooledPtr<Array<WeakObjectPtr<PhysActor>>> basedActors;
    WeakObjectPtr<PhysActor> baseActor;
    PooledPtr<Array<ObjectPtr<Core::Object>>> inventory;
    PooledPtr<Health> health;
    PooledPtr<ThinkInfo> think;
    uint32_t teamMask = 0;
    PooledPtr<StartLerpInfo> startLerpInfo;
    // Entries in the collision world, -1 when none: the actor's own and the
    // one whose box the physics step grows after every move.
    int32_t collisionEntry = -1;
    int32_t sweptCollisionEntry = -1;
    int32_t reserved[2] = { -1, -1 };
    // Non-zero: flying and bouncing movement does nothing.
    uint8_t frozen = 0;
    bool sleeping = false;
    Geom::Vec3 sleepOrigin = { 0, 0, 0 };
    // A water transition task is posted and has not run yet.
    std::atomic<bool> waterTransitionPending{ false };

    static void DescribeType(PhysActor* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

struct PhysActor::Collision {
    CollisionShape shape = CS_CAPSULE;
    float radius = 0.5f;
    float entityRadiusScale = 1.0f;
    float height = 1.0f;  // half height
    uint32_t layerMask = 8;
    uint32_t collideMask = 15;
    EntityCollision entityCollision = EC_DEFAULT;
    WeakObjectPtr<PhysActor> ignore;
};

struct PhysActor::Physics {
    float mass = 100.0f;
    float interpolationSpeed = 1.0f;
    float interpolationRatePosition = 24.0f;
    float interpolationRateRotation = 32.0f;
};

struct PhysActor::Movement {
    MoveType type = MT_WALKING;
    float speed = 15.6f;
    float acceleration = 10.0f;
    float stepSize = 0.145f;
    float slopeLimit = 0.708f;
    Geom::Vec3 groundNormal = { 0, 0, 0 };
    float offGroundDistance = 0;
    float ladderMoveDistance = 0;
    float groundTime = 0;  // grows by dt in walking and dry rigid steps
    float waterTime = 0;   // grows by dt in rigid steps in water
    Geom::Vec3 origin = { 0, 0, 0 };
    Geom::Vec3 prevOrigin = { 0, 0, 0 };
    Geom::Vec3 angles = { 0, 0, 0 };
    Geom::Vec3 prevAngles = { 0, 0, 0 };
    Geom::Vec3 ladderNormal = { 0, 0, 0 };
    float bounceVelocity = 1.0f;
    float restitution = 0;
    float crouching = 0;
    float gravityScale = 1.0f;
    float coyoteTimeCounter = 1000.0f;
    float coyoteTimeJump = 0.1f;
    Name groundMaterial;
    bool onGround = false;
    bool standing = false;
    bool canClimb = false;
    bool canSwim = false;
};

struct PhysActor::RigidPoint {
    enum Flags : uint16_t {
        kFixed = 0x1,
        kNoFit = 0x2,
        kNoCentre = 0x4,
    };

    Geom::Vec3 prev = { 0, 0, 0 };
    Geom::Vec3 prevValid = { 0, 0, 0 };
    Geom::Vec3 pos = { 0, 0, 0 };
    Geom::Vec3 renderPos = { 0, 0, 0 };
    Geom::Vec3 basisWeight = { 0, 0, 0 };
    float radius = 0.25f;
    uint16_t tag = 0;
    uint16_t flags = 0;
};

struct PhysActor::RigidLink {
    int32_t points[2] = { 0, 0 };
    float length = 0;
    float elasticity = 0;
    uint16_t tag = 0;
    uint16_t flags = 0;
};

struct PhysActor::RigidContact {
    WeakObjectPtr<PhysActor> other;
    Geom::Vec3 origin = { 0, 0, 0 };
};

struct PhysActor::RigidParticle {
    Array<RigidPoint> points;
    Array<RigidLink> links;
    Array<RigidContact> contacts;
    Array<int32_t> spare;
    Geom::Box3 collisionBox;
    Geom::Vec3 velocityLatch = { 0, 0, 0 };
    float sleepAfter = -1.0f;
    float noLinkTime = -1.0f;
    // The sleep countdown: WakeUp stops it from other job threads while the
    // body's own step counts it down, so it is accessed as a relaxed atomic.
    float SleepCountdown() const
    {
        return std::atomic_ref<float>(const_cast<float&>(sleepAfter)).load(std::memory_order_relaxed);
    }
    void SetSleepCountdown(float value) { std::atomic_ref<float>(sleepAfter).store(value, std::memory_order_relaxed); }
    float damping = 0.9f;
    float restitution = 0.9f;
    float sleepThreshold = 0.15f;
    float impactCallbackLimit = 0.5f;
};

struct PhysActor::Controller {
    Geom::Vec3 direction = { 0, 0, 0 };
    float forward = 0;
    float backward = 0;
    float left = 0;
    float right = 0;
    float speed = 1.0f;
    bool jumpLatch = false;
    bool jump = false;
    bool fireLatch = false;
    bool fire = false;
    bool altFireLatch = false;
    bool altFire = false;
    bool useLatch = false;
    bool use = false;
    bool crouchLatch = false;
    bool crouch = false;
    bool flashlightLatch = false;
    bool flashlight = false;
    uint8_t spare[2] = { 0, 0 };
    int8_t setWeaponLatch = -1;
    int8_t switchWeaponLatch = 0;
};

struct PhysActor::Senses {
    float fov = 90.0f;
    float sightRange = 300.0f;
    float hearRange = 300.0f;
};

struct PhysActor::Health {
    float health = 100.0f;
    float maxHealth = 100.0f;
    float armor = 0;
    float maxArmor = 100.0f;
};

struct PhysActor::ThinkInfo {
    float toThink = 0;
    float thinkPeriod = 0;  // 0: never
    uint32_t thinkCounter = 0;
};

struct PhysActor::StartLerpInfo {
    Geom::Vec3 startLerpOrigin = { 0, 0, 0 };
    Geom::Vec3 startLerpAngles = { 0, 0, 0 };
};

struct PhysActor::DamageInfo {
    enum Flags : uint32_t {
        kIgnoreArmor = 0x1,
    };

    ObjectPtr<Actor> who;
    float amount = 0;
    Name damageType;
    Geom::Vec3 impactPoint = { 0, 0, 0 };
    Geom::Vec3 impactVelocity = { 0, 0, 0 };
    uint32_t flags = 0;
};

struct PhysActor::BumpInfo {
    ObjectPtr<PhysActor> who;
    int32_t particleIndex = -1;
};

// Where a player enters the map.
class PlayerStart : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PlayerStart";

    PlayerStart();

    bool snapVertically = true;

    static void DescribeType(PlayerStart* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// One zone of the compiled map as an actor: the zone's settings, the actors
// inside it (kept by the zone-change deliveries on the main thread) and the
// damage dealt to them once per second. `actors` has no lock of its own.
class ZoneInfo : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::ZoneInfo";

    struct GlobalFogOverride {
        Image::Color color = { 0, 0, 0, 0 };  // zero alpha: the map's fog colour
        float fogNear = -1.0f;                // -1: the map's value
        float fogFar = -1.0f;
        float fogPower = -1.0f;
    };

    ZoneInfo();
    ~ZoneInfo() override;

    // Binds the zone to its map zone ("Failed to assign zone %s" when no
    // zone holds the origin), then loads as a physics actor.
    void Loaded() override;
    // Deals damagePerSecond to each physics actor inside, the first time on
    // the first tick and then once per second.
    void Tick(float dt) override;
    // Append / remove (by swapping in the last entry) a weak reference.
    virtual void OnEnter(Actor* actor);
    virtual void OnExit(Actor* actor);

    // The zone-change deliveries: the script method when the zone is
    // script-bound, else the native operation.
    void DispatchOnEnter(Actor* actor);
    void DispatchOnExit(Actor* actor);
    // Fills the two event method indices from a freshly compiled module.
    static void BindScriptEvents(const ScriptModule& module);

    String zoneDescription;
    Image::Color screenOverlayColor = { 0, 0, 0, 0 };
    Name damageType;
    float damagePerSecond = 0;
    float damageCounter = 0;  // seconds to the next damage
    float gravityScale = 1.0f;
    Geom::Vec3 gravityVector = { 0, 0, -1 };
    bool isWater = false;
    bool isSecret = false;
    bool noAudioDamping = false;
    String reverbEffectName;
    ValueRef<GlobalFogOverride> globalFogOverride;  // pooled; never null while the zone lives
    Array<WeakObjectPtr<Actor>> actors;

    static void DescribeType(ZoneInfo* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Brush : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::Brush";

    enum CsgType : int32_t {
        CSG_NONE,
        CSG_ACTIVE,
        CSG_ADD,
        CSG_ADD_SEMISOLID,
        CSG_ADD_NONSOLID,
        CSG_SUBTRACT,
    };

    struct MaterialRemap {
        String source;
        String target;
    };

    Brush();

    int32_t mapBrush = -1;  // record in the compiled map's brush table, -1 none
    CsgType csgType = CSG_NONE;
    Name csgTarget;
    Geom::Vec3 exportPivot = { 0.5f, 0.5f, 0.5f };
    Array<int32_t> initialZonePortals;
    ObjectPtr<ZoneInfo> zoneVolumePtr;
    int32_t navMeshArea = -1;
    bool splitNavMesh = false;
    bool invertMoverNavBlock = false;
    bool navAreaBlocked = false;
    bool brushHidden = false;
    bool portalBlocked = false;
    bool ignoreVisBlocking = false;
    bool zoneVolume = false;
    bool skipNextMove = false;
    bool forceAttachAsChild = false;
    Array<MaterialRemap> materialRemap;
    void* glassState = nullptr;

    void Loaded() override;
    void UpdateRenderTransform() override;
    void TickPhysics(float dt) override;
    void GetBounds(Geom::Box3& bounds) override;
    void GetSweptBounds(float dt, Geom::Box3& bounds) override;
    // A CSG_NONE brush with a map brush index that is not hidden.
    bool IsMapBrush() const;
    static Image::Color CsgTypeColor(CsgType type);
    // Replaces a material on the map brush's polygons and keeps the pair.
    bool RemapMaterial(const String& source, const String& target);
    void BlockPortalVisibility(bool block);
    void UnblockPortalDamping(bool unblock);
    void BlockNavArea(bool block);
    // Breaks every compiled polygon of the map brush into triangle shards
    // around the impact, none longer than maxEdge (shorter near the impact),
    // and spawns one actor of shardClass per shard; shards (may be null)
    // receives them. Returns the number spawned.
    int32_t ShatterGlass(ClassInfo* shardClass, const Geom::Vec3& impact, const Geom::Vec3& impactVelocity,
                         float maxEdge, Array<ObjectPtr<Actor>>* shards = nullptr);

    static void DescribeType(Brush* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Mover : public Brush {
public:
    static constexpr const char* kClassName = "Engine::Mover";

    Mover();
    ~Mover() override;

    enum MoverState : int32_t {
        MOV_CLOSED,
        MOV_OPEN,
        MOV_OPENING,
        MOV_CLOSING,
    };

    enum BlockAction : int32_t {
        BA_RESET,
        BA_WAIT,
        BA_CRUSH_RESET,
        BA_CRUSH,
    };

    // Which angles of curve keyframes follow the curve's direction.
    enum CurveAngles : int32_t {
        CA_NONE,
        CA_YAW,
        CA_YAW_PITCH,
        CA_YAW_PITCH_ROLL,
    };

    struct Keyframe {
        Geom::Vec3 origin = { 0, 0, 0 };
        Geom::Vec3 angles = { 0, 0, 0 };  // yaw, pitch, roll in degrees
        float timeScale = 1.0f;           // -1: teleport to the next keyframe
    };

    static constexpr int32_t kMaxKeyframes = 10;

    void Tick(float dt) override;
    void Loaded() override;
    void Trigger(Actor* instigator) override;
    void Use(Actor* user) override;
    void TickPhysics(float dt) override;
    void Bump(const BumpInfo& info) override;
    float TakeDamage(const DamageInfo& damage) override;
    // The state machine's transitions; each acts only from its own source
    // state.
    virtual void StartOpening();
    virtual void StartClosing();
    virtual void FinishOpening();
    virtual void FinishClosing();
    virtual void ToggleOpening();

    // The use check: the user's class, and for a physics actor an item of
    // the needed class in its inventory. HandleUse adds the sound and the
    // message and reports the result; CanUse is the check alone.
    bool CanUse(Actor* user) const;
    bool HandleUse(Actor* user);
    // The end of a move: the script's FinishOpening or FinishClosing when
    // the script class overrides it, else the native one.
    void SendFinishOpening();
    void SendFinishClosing();
    // The keyframes in use: the curve's when there are any, else the first
    // numKeyframes (at most kMaxKeyframes) fixed ones.
    const Keyframe* GetPath(int32_t& count) const;
    // Shifts the fixed keyframes by the actor's move since they were last
    // placed and puts the mover at its closed or open end.
    void PlaceKeyframes();
    // Whether the mover stands where its state puts it on its fixed
    // keyframes as placed (a map or game saved while it was open or moving,
    // loaded again): it has not been moved as a whole.
    bool StandsOnPlacedKeyframes() const;
    // Whether the mover is closed and has stopped at its placed origin.
    bool IsClosedAtRest() const;
    // The path position dt later (0 closed, 1 open), with the path segment
    // it falls in (-1: none) and the eased fraction inside that segment.
    float ComputePathPosition(float dt, const Keyframe* path, int32_t count, int32_t& segment,
                              float& fraction) const;
    // The origin at that fraction of that segment (the step after the
    // last leads back to the first while loops remain).
    Geom::Vec3 PathOriginAt(const Keyframe* path, int32_t count, int32_t segment, float fraction) const;
    // Moves the mover from pose (p0, a0) to (p1, a1), carrying its riders
    // and chained movers and pushing or crushing what is in the way. False
    // when it was blocked: everything it moved is then back in place.
    bool SimulateMove(const Geom::Vec3& p0, const Geom::Vec3& a0, const Geom::Vec3& p1, const Geom::Vec3& a1);
    // Deals crushDamage of type "crush" to the actor.
    void CrushActor(PhysActor* actor);
    static void BindScriptEvents(const ScriptModule& module);

    Geom::Vec3 moverRotation = { 0, 0, 0 };
    Geom::Vec3 moverVelocity = { 0, 0, 0 };
    int32_t loops = 0;
    int32_t loopCounter = 0;
    int32_t numKeyframes = 0;
    Keyframe keyframes[kMaxKeyframes];
    Array<Keyframe> curveKeyframes;
    String startOpenSound;
    String endOpenSound;
    String startCloseSound;
    String endCloseSound;
    String useSound;
    String useFailSound;
    String blockSound;
    Name startOpenEvent;
    Name endOpenEvent;
    Name startCloseEvent;
    Name endCloseEvent;
    float startMoveDelay = 0;
    float stayOpenTime = 5.0f;
    float stayClosedTime = -1.0f;
    float moveTime = 0.5f;
    float moveTimeCloseRatio = 1.0f;
    Geom::Vec2 moveCurve = { 0.33333334f, 0.6666666f };
    float moveCurvePower = 1.0f;
    MoverState moverState = MOV_CLOSED;
    BlockAction blockAction = BA_RESET;
    float crushDamage = 1000000.0f;
    float moverDelay = 0;
    Name touchOpenClass;
    Name useOpenClass;
    Name useNeedInventoryClass;
    String useHoverMessage;
    String useMessage;
    String useFailMessage;
    Geom::Vec4 shaderParamOpen = { 0, 0, 0, 0 };
    Geom::Vec4 shaderParamClosed = { 0, 0, 0, 0 };
    Geom::Vec4 shaderParamOpening = { 0, 0, 0, 0 };
    Geom::Vec4 shaderParamClosing = { 0, 0, 0, 0 };
    Geom::Vec4 shaderParamTarget = { 0, 0, 0, 0 };
    float shaderParamFadeSpeed = 32.0f;
    float interpolationAlpha = 0;
    float targetInterpolationAlpha = -1.0f;
    Name curveTag;
    CurveAngles curveAngles = CA_NONE;
    Geom::Vec3 bakedOrigin = { 0, 0, 0 };
    bool blockPortalVisibility = false;
    bool triggerOnDamage = false;
    bool triggerOnce = false;
    bool triggered = false;
    bool pushBlock = true;
    bool moveDelayOnce = false;
    bool disableKeyframeTranslation = false;
    bool chainMoverPitch = false;
    ObjectPtr<Actor> rotationAnchor;

    static void DescribeType(Mover* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;

private:
    struct MoveChain;
    bool SimulateMoveInChain(const Geom::Vec3& p0, const Geom::Vec3& a0, const Geom::Vec3& p1,
                             const Geom::Vec3& a1, MoveChain* chain);
    // Moving, opening and closing share these steps.
    void EnterMove();
    void SetStateTarget();
    void FireEvent(Name event);
    void SendUseMessage(Actor* user, const String& message);
};

class PathNode : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PathNode";

    struct Connection {
        ObjectPtr<PathNode> node;
        bool blocked = false;
    };

    // While path drawing is on, Tick draws the node and its links.
    void Tick(float dt) override;
    // The process-wide path drawing switch, off by default.
    static void SetDebugDraw(bool on);
    static bool GetDebugDraw();

    Array<Connection> connections;
    int32_t index = -1;
    bool navWalk = true;
    bool navSwim = false;
    bool navFly = false;

    static void DescribeType(PathNode* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Model : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Model";

    // One animation being blended. A negative localAnimAlpha makes the slot
    // follow the actor's animAlpha.
    struct AnimBlendInfo {
        Name animName;
        float animWeight = 1.0f;
        float targetWeight = 1.0f;
        float targetFadeSpeed = 8.0f;
        double localAnimAlpha = -1.0;
    };
    // A local override of one bone, applied before the hierarchy.
    struct BoneTransformInfo {
        Geom::Mat4 mat = {};
        int32_t bone = 0;
    };

    Model();
    ~Model() override;

    void Tick(float dt) override;
    void TickAsync(float dt) override;
    void PostTickAsync(float dt) override;
    void Loaded() override;
    void PrecacheTick() override;
    void UpdateRenderTransform() override;
    void ExtendRenderBounds() override;

    // Takes the definition's model when the name changed or none is held;
    // whether a model is held. Main thread.
    bool EnsureModel();
    // Drops the model; the next tick takes the definition's again.
    void Invalidate();
    void TweenTo(Name animation, float fadeSpeed, bool restart);
    void SetAnimSpeed(float speed, float fadeSpeed);
    void AddBoneLocalTransform(Name bone, const Geom::Mat4& m);
    // Time over duration of the named slot's animation (not wrapped), -1
    // when no live slot plays it or the model lacks it.
    float GetAnimPosNormalized(Name animation);
    Geom::Mat4 GetBoneMatWorldspace(Name bone);
    Geom::Vec3 GetBonePosWorldspace(Name bone);
    Geom::Vec3 GetBoneDirWorldspace(Name bone);
    int32_t FindBoneIndex(Name bone);
    // The box of every vertex through the model transform and the
    // local-to-world matrix, grown by 0.05.
    Geom::Box3 ComputePreciseBounds() const;
    // The map's dynamic lightmap cells under the model's lightmap area.
    void UpdateDynamicLightmapCells();
    // Traces the baked lighting under the model and moves lightSample that
    // share of the way to it (1 stores it as it is).
    void SampleLighting(float blend);
    // The bone whose posed box the ray from start along end - start meets
    // first, within maximum (in units of that vector); no name without a
    // hit. distance (may be null) receives the hit, 1e37 without one.
    Name RaycastBoneName(const Geom::Vec3& start, const Geom::Vec3& end, float maximum, float* distance);

    String actualModelName;
    String modelName;
    String modelMaterialOverride;
    RefPtr<ModelFile> model;
    float verticalOffset = 0;
    uint32_t modelRenderFlags = 0;
    float groundShadow[2] = { 0, 0 };
    Array<ModelMaterialSlot> materialOverrides;
    OwnPtr<StackArray<AnimBlendInfo, 2>> blendInfo;
    float animSpeed = 1.0f;
    float targetAnimSpeed = 1.0f;
    float targetAnimFadeSpeed = 4.0f;
    bool renderDirty = false;
    double animAlpha = 0;  // the animation clock in seconds
    OwnPtr<StackArray<BoneTransformInfo, 8>> boneTransforms;
    Array<int32_t> dynamicLightmapCells;
    Geom::Vec3 lightSample[3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };  // direction, colour, ambient
    OwnPtr<SkeletonTransform> pose;  // made on the first animated tick
    uint8_t modelSortPriority = 8;
    int64_t reservedWords[5] = { -1, -1, -1, -1, -1 };
    int32_t reservedWord = 0;
    // The map renderer's frame number when the model was last drawn;
    // hidden models animate on one frame in eight.
    uint32_t lastDrawnFrame = 0;
    // The map renderer's draw record of the map polygon a glass shard's
    // model was cut from (MapRenderer::polyRenderRecords); null otherwise.
    void* polyRenderRecord = nullptr;

    static void DescribeType(Model* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;

private:
    // The tick's model steps: the model, its box and lighting flags, and
    // the asynchronous tick scheduled.
    void TakeModelForFrame();
    // Blends the slots into the pose (models with bones); under the lock.
    void AnimateSkeleton(float dt, bool skipped);
};

class ParticleEffect : public Actor {
public:
    static constexpr const char* kClassName = "Engine::ParticleEffect";

    // Defined in engine/actors/ParticleEffect.h with the simulation.
    struct Particle;
    struct Emitter;

    ParticleEffect();
    ~ParticleEffect() override;

    void Tick(float dt) override;
    void TickAsync(float dt) override;
    void PostTickAsync(float dt) override;
    void Loaded() override;
    void Trigger(Actor* instigator) override;
    void ScheduleAsyncTick() override;

    Geom::Vec3 oldOrigin = { 0, 0, 0 };
    int32_t oldOriginValid = 0;
    String particleEffectName;
    Array<Emitter> emitters;
    RandomGenerator random;
    float pendingStep = -1.0f;  // seconds to simulate; negative: nothing pending
    Geom::Vec3 lightningTargetPoint = { 0, 0, 0 };
    WeakObjectPtr<Actor> lightningTargetEntity;
    Name lightningTarget;
    int32_t activeParticles = 0;
    int32_t maxParticles = 0;
    String precipitationAmbient;
    bool simulateAlways = false;
    bool simulateIfInvisible = false;
    bool paused = false;
    bool autoDelete = false;
    // The map renderer's frame number when the effect was last prepared for
    // drawing; hidden effects skip simulation on most frames.
    uint32_t lastDrawnFrame = 0;

    static void DescribeType(ParticleEffect* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class DynamicLight : public Actor {
public:
    static constexpr const char* kClassName = "Engine::DynamicLight";

    DynamicLight();
    ~DynamicLight() override;

    void Tick(float dt) override;
    void Loaded() override;
    void OnRenderReflectionProbe(ReflectionProbe* probe) override;
    // Projection 0, view 0 and the light's frustum in renderData, from the
    // cone (or orthoSize), radius and the actor's placement; nothing for a
    // radius of 0 or less.
    void RecomputeSpotFrustum();

    enum VFogType : int32_t {
        VFOG_NONE,
        VFOG_BOX,
        VFOG_SPHERE,
        VFOG_DISTANCE,
    };

    enum ShadowmapCulling : int32_t {
        SMCULL_NORMAL,
        SMCULL_REVERSE,
        SMCULL_DISABLE,
    };

    struct CascadeInfo {
        Geom::Vec3 origin = { 0, 0, 0 };
        float orthoSize = 0;
    };

    struct CascadeData {
        float nearZ = 1.0f;
        bool fullScreenPass = false;
        CascadeInfo cascades[6];
    };

    float radius = 0;
    float innerRadius = 0;
    float innerConeAngle = 180.0f;
    float outerConeAngle = 180.0f;
    Geom::Vec3 coneDirection = { 0, 0, -1 };
    Geom::Vec4 color = { 1, 1, 1, 1 };
    float intensity = 1.0f;
    Geom::Vec3 fogExtent = { 0, 0, 0 };
    float fogDensity = 0.1f;
    Geom::Vec2 fogFalloff = { 1, 0 };
    VFogType fogType = VFOG_NONE;
    float lifeTime = 0;
    float fadeOutThreshold = 0.25f;
    Geom::Vec4 preFadeColor = { 0, 0, 0, 0 };
    bool fadingOut = false;
    bool castShadows = false;
    bool castShadowsOptional = false;
    bool globalFlashlight = false;
    bool visibleInBackdrop = false;
    bool waterFog = false;
    bool sunLight = false;
    ShadowmapCulling shadowmapCulling = SMCULL_NORMAL;
    int32_t orthoSize = 0;
    int32_t numCascades = 0;
    float cosInnerCone = -1.0f;
    float cosOuterCone = -1.0f;
    OwnPtr<CascadeData> cascadeData;
    // Made on first use and swapped in and out atomically: the shadow pass
    // reads it while the light ticks.
    std::atomic<DynamicLightRenderData*> renderData{ nullptr };
    String projectedMaterialName;
    int32_t shadowmapDims = 0;

    static void DescribeType(DynamicLight* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class NavAgent : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::NavAgent";

    struct Navigation {
        float turnSpeed = 180.0f;
        Geom::Vec3 goal = { 0, 0, 0 };
        Array<Geom::Vec4> path;
        int32_t pathIndex = 0;
        int32_t hullIndex = 0;
        float stuckTime = 0;
        bool dirtyFlag = false;
        bool navigating = false;
        bool autoResetController = true;
        Name goalReachedEvent;
    };

    NavAgent();
    ~NavAgent() override;

    // Frame hooks: route requests and steering run in TickAsync, arrival is
    // announced in PostTickAsync ("GoalReached", then goalReachedEvent
    // triggered), stuck time is measured per physics step.
    void Tick(float dt) override;
    void TickAsync(float dt) override;
    void PostTickAsync(float dt) override;
    void TickPhysicsAsync(float dt) override;
    // Arrival; the native operation does nothing.
    virtual void GoalReached();
    // "GoalReached" to the script when the actor is script-bound, else the
    // native operation.
    void SendGoalReached();

    void NavigateTo(const Geom::Vec3& goal);
    bool IsNavigating() const { return navigation->navigating; }
    Geom::Vec3 PickRandomGoal(float radius, bool local);
    Geom::Vec3 PickRandomGoalAround(const Geom::Vec3& around, float radius, bool local);
    // The best of the probe directions around the heading: its score and
    // direction. With debug set (and r_nav_trace) the probes are drawn.
    float ChooseDirection(Geom::Vec3& direction, bool debug);

    OwnPtr<Navigation> navigation;
    float pendingTime = 0;            // physics seconds since the last asynchronous tick
    bool goalReachedPending = false;  // announced by the next PostTickAsync

    static void DescribeType(NavAgent* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// One drawing state of the 2D canvas: colour, transform, clip and material.
struct Render2DState {
    Geom::Vec4 color = { 1, 1, 1, 1 };
    Geom::Vec4 shader_param = { 0, 0, 0, 0 };
    Geom::Vec2 align = { 0, 0 };
    float rotation = 0;  // degrees
    float skew = 0;
    Geom::Vec2 scale = { 1, 1 };
    Geom::Vec2 clipMin = { 0, 0 };
    Geom::Vec2 clipMax = { 0, 0 };
    uint8_t blend = 1;
    uint16_t uv2[2] = { 0, 0 };
    String material;
};

class Render2D : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Render2D";
    static constexpr int32_t kStateCount = 256;

    Render2D();

    Render2DState states[kStateCount];
    int32_t stateIndex = 0;
    Geom::Vec2 resolution = { 0, 0 };
    Geom::Mat4 projection = {};
    // Drawing resources, set up by the canvas when it first draws.
    void* commandBuffer = nullptr;
    void* target = nullptr;
    void* defaultFont = nullptr;
    void* currentFont = nullptr;
    void* programs[2] = { nullptr, nullptr };
    void* sdfProgram = nullptr;
    uint8_t materialDirty = 1;  // rebind the material before the next primitive
    void* customTexture = nullptr;
    uint8_t unitScaleText = 0;
    uint8_t secondProgram = 0;

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Game : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Game";

    Game();

    Core::Object* routeInput = nullptr;
    float frameTime = 0;
    float frameRealTime = 0;
    bool paused = false;
    bool playing = true;
    String backgroundMapFile;
    String startMapFile;
    int32_t difficulty = 2;
    ObjectPtr<Render2D> canvas;
    uint32_t gamepadConnected = 0;

    // Routed to the routeInput actor when it is alive (engine/world/GameObject.cpp).
    void OnInputEvent(const InputEvent& event) override;
    // The five operations scripts override.
    // Writes the variables saved to "user.cfg"; logs a failure.
    virtual void SaveConfig();
    // The routeInput actor's RenderHUD on the canvas.
    virtual void RenderOverlay();
    virtual void OpenMenu();
    virtual bool ConsoleCommand(const String& command);
    virtual Array<String> GetConsoleCommands();
    // Calls the script's OnTriggerEvent(event, instigator); nothing for a
    // game without a script class.
    void RaiseTriggerEvent(Name event, Core::Object* instigator);
    // Hand the path to the world object's load-game and save-game callbacks.
    static void LoadGameFile(const String& path);
    static void SaveGameFile(const String& path);

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// A point the renderer captures its surroundings from. A negative extent
// component is measured at load by rays along that axis.
class ReflectionProbe : public Actor {
public:
    static constexpr const char* kClassName = "Engine::ReflectionProbe";

    ReflectionProbe();
    void Loaded() override;

    int32_t probeIndex = -1;  // slot of the renderer, -1 until it assigns one
    Geom::Vec3 probeExtent = { 0, 0, 0 };  // half size; 0 point-like, negative: measured
    int32_t probeSizeLog2 = 5;
    bool compress = false;

    static void DescribeType(ReflectionProbe* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// The points movers follow, in order; `cyclic` closes the curve.
class PathCurve : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PathCurve";

    PathCurve();

    Array<Geom::Vec3> curve;
    bool cyclic = false;

    static void DescribeType(PathCurve* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// A marker for the navigation-mesh builder (off-mesh links, mesh removal);
// the running game has no use for it, so it removes itself on its first Tick.
class NavMeshLink : public Actor {
public:
    static constexpr const char* kClassName = "Engine::NavMeshLink";

    enum NavLinkType : int32_t {
        NAVLINK_LINK = 0,
        NAVLINK_EAT_NAVMESH = 1,
        NAVLINK_NONE = 2,
    };

    NavMeshLink();
    void Tick(float dt) override;

    NavLinkType linkType = NAVLINK_LINK;
    float cost = 0;
    Name targetName;
    uint16_t navHullMask = 0xFFFF;  // every hull
    bool jump = false;

    static void DescribeType(NavMeshLink* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class CustomRender : public Actor {
public:
    static constexpr const char* kClassName = "Engine::CustomRender";

    CustomRender();

    // What the renderer hands a custom render's script with each draw.
    struct CustomRenderParams {
        Geom::Mat4 viewProjection;
        Geom::Vec3 cameraOrigin;
        float time;
        int32_t pass;
    };

    // The renderer reaches the script's versions through their events; the
    // native ones draw nothing.
    virtual void Render(Render3D* render);
    virtual void PrepareAsync();

    // The script's "Render" and "PrepareAsync" in the class
    // Engine::CustomRender, looked up after each compilation (0: none).
    static void BindScriptEvents(const ScriptModule& module);
    static int32_t GetRenderMethod();
    static int32_t GetPrepareAsyncMethod();

    String material;
    bool local = false;
    bool transparent = false;

    static void DescribeType(CustomRender* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// A drawing object the renderer fills and hands to a custom render's
// script: its draws go to the command buffer, optionally transformed.
class Render3D : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Render3D";

    // A vertex as the command buffer takes it: position, colour (its last
    // byte carries the normal's z), texture coordinates and the normal's x
    // and y as 16-bit values.
    struct Vertex {
        float position[3];
        uint32_t color;
        float uv[2];
        uint16_t normal[2];
    };
    static_assert(sizeof(Vertex) == 28, "the command buffer's vertex");

    Render3D();

    // Appends the vertices as one batch of the primitive type; nothing for
    // no vertices or when the command buffer has no room.
    void Draw(int32_t type, const Vertex* vertices, int32_t count);
    // The same with 16-bit indices into the vertices; a draw with an index
    // at or past the vertex count is dropped.
    void DrawIndexed(int32_t type, const Vertex* vertices, int32_t count, const uint16_t* indices,
                     int32_t indexCount);
    // Positions by the full transform (rows, translation in row 3); normals
    // by its upper 3 x 3, renormalised, unless keepNormals.
    void TransformVertices(Vertex* vertices, int32_t count) const;

    ::CommandBufferBase* commandBuffer = nullptr;
    Geom::Mat4 transform = Geom::Mat4::Identity;
    bool keepNormals = false;
    bool transformVertices = false;

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// A texture painted from inside the world. Actors bind to it by its name or
// customBindName; materialBindName is the texture unit name it replaces.
class RenderTextureBase : public Actor {
public:
    static constexpr const char* kClassName = "Engine::RenderTextureBase";

    RenderTextureBase();
    ~RenderTextureBase() override;

    void Tick(float dt) override;
    // Ends a frame's painting; nothing in the base class.
    virtual void FinishRender();

    // The key of this texture's render target.
    ::RenderTargetKey GetTargetKey() const;
    // Whether currentTarget holds a frame buffer and a colour texture.
    bool HasTarget() const;

    String materialBindName;
    Name customBindName;
    int32_t width = 128;
    int32_t height = 128;
    bool nearestFilter = false;
    bool ownRenderTarget = false;
    bool ldrSrgbFormat = false;
    bool renderedThisFrame = false;
    ::RenderTarget* currentTarget = nullptr;  // ownTarget, a pooled target or null
    OwnPtr<::RenderTarget> ownTarget;

    static void DescribeType(RenderTextureBase* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class RenderTexture2D : public RenderTextureBase {
public:
    static constexpr const char* kClassName = "Engine::RenderTexture2D";

    // An input event as a 2D render texture's script receives it: the kind,
    // the position in texture pixels, the button or key and its state.
    struct Event {
        int32_t type;
        Geom::Vec2 position;
        int32_t button;
        int32_t key;
        bool down;
    };

    RenderTexture2D();

    // Binds the texture's target on the canvas's command buffer, at most
    // once between two Ticks; a later call only replaces the canvas.
    virtual void Render(Render2D* canvas);
    virtual void OnEvent(const Event& event);
    // Records the mipmap generation of the painted texture.
    void FinishRender() override;

    // Replaces the whole image with width x height colours 0xAARRGGBB
    // (half floats of their linear values unless ldrSrgbFormat); only
    // between Render and FinishRender, and only with enough colours.
    void SetData(const uint32_t* colours, int32_t count);
    // Colours looked up in a palette of at least 256 entries.
    void SetDataPalette(const uint8_t* indices, int32_t indexCount, const uint32_t* palette, int32_t paletteCount);

    // The script's "Render" in the class Engine::RenderTexture2D, looked up
    // after each compilation (0: none).
    static void BindScriptEvents(const ScriptModule& module);
    static int32_t GetRenderMethod();

    Render2D* canvas = nullptr;  // from Render to FinishRender

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class RenderTexture3D : public RenderTextureBase {
public:
    static constexpr const char* kClassName = "Engine::RenderTexture3D";

    RenderTexture3D();

    // Finds the actor to look through by lookThroughTag.
    void Loaded() override;

    ObjectPtr<Actor> lookThrough;
    Name lookThroughTag;
    float zoom = 1.0f;
    float znear = 0.05f;
    float zfar = 4096.0f;
    int32_t viewWord = 0;  // the renderer's own

    static void DescribeType(RenderTexture3D* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// Registration with the map renderer and the render companions.
struct Actor::RenderInfo {
    ObjectPtr<ZoneInfo> zone;  // zone holding the world position
    uint32_t flags = 0;        // bit 0: the render bounds include a corona
    Geom::Box3 box;            // world bounds
    Geom::Box3 localBox;       // empty: not registered in map leaves
    Array<int32_t> leaves;     // map leaves the actor is in, ascending
    Geom::Box3 registeredBox;
    int32_t staticModelIndex = -1;
    int32_t lightmapIndex = -1;
    Geom::Vec4 lightmapOffset = { 0, 0, 0, 0 };
    Geom::Vec4 shaderParam = { 0, 0, 0, 0 };
    String modelName;
    String modelMaterialOverride;
    String particleEffectName;
    ObjectPtr<Model> model;
    ObjectPtr<ParticleEffect> particleEffect;
    ObjectPtr<RenderTextureBase> renderTexture;
};

// One sound slot of an actor.
struct Actor::SoundSlot {
    enum Flags : uint8_t {
        kTwoDimensional = 0x1,
        kNoHrtf = 0x2,
        kNoDamping = 0x4,
        kSeveralSamples = 0x8,
        kInaudible = 0x10,  // at the last update
    };

    String pendingSound;  // requested and not started yet
    float requestVolume = 0;
    float requestPitch = 1.0f;
    MixSource* voice = nullptr;  // made on the first request, then kept
    float radiusMin = 0;
    float radiusMax = 32.0f;
    float spatialRadiusMin = 0;
    float spatialRadiusMax = 0;
    float volume = 1.0f;
    float pitch = 1.0f;
    float falloff = 1.0f;
    float doppler = 1.0f;
    float volumeFactor = 1.0f;  // set by SetSlotVolumeFactor, applied on every update
    uint8_t slotFlags = kInaudible;
};

// The engine's class table (RegisterNativeClasses in EngineServices.h runs
// it): the number of classes in the table and the descriptor name of entry i.
int32_t GetClassTableSize();
const char* GetClassTableName(int32_t index);

} // namespace Engine
