/*
 * Keeps track of live actors, supplies native defaults for their events, computes damage and
 * bounds for physics actors, and registers the engine's native classes. Constructors enter an
 * actor in a process-wide table, and a physics actor also in a set, unless it is a default
 * instance; destructors take it out again. The table and the set each have their own spin lock.
 * RegisterNativeClasses walks the class table forwards so that bases come first, and
 * UnregisterNativeClasses walks it backwards and then empties both collections. Between those two
 * calls, instances can be constructed and destroyed freely.
 */
#include "engine/classes/EngineClasses.h"

#include "engine/scripthost/EngineServices.h"
#include "engine/render/MapRenderer.h"
#include "engine/world/Runtime.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/classes/DummyActor.h"

#include "Core/Containers/HashSet.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Core/Locks/SpinLock.h"

#include <algorithm>
#include <cmath>

namespace Engine {

// Tested for null before each call, so leaving it unset costs one comparison per construction and
// destruction.
static ActorLifetimeHook s_actorLifetimeHook = nullptr;

// Replaces the earlier hook; null turns reporting off. Actors built before the hook was set are
// still reported when they are destroyed, so a counter that starts late can go below zero.
void SetActorLifetimeHook(ActorLifetimeHook hook) { s_actorLifetimeHook = hook; }

// Actor ids: one generator for the process, starting from its fixed default
// words, one step per actor that is not a default instance, so the ids repeat
// from run to run. It has no lock: construction runs on one thread at a time.
static RandomGenerator s_uniqueIdGenerator;

// Returned by value: stepping the copy predicts coming ids without using them up.
RandomGenerator Actor::GetUniqueIdGenerator() { return s_uniqueIdGenerator; }
// Steps the shared generator itself, so a call here shifts the ids of the actors constructed
// afterwards.
uint32_t Actor::NextActorRandom() { return s_uniqueIdGenerator.Next32(); }

// Every live actor that is not a default instance, by its table index; the
// lowest free index is reused first.
static SpinLock s_actorTableLock;
static Array<Actor*> s_actorTable;
// Has to change together with s_actorTable under s_actorTableLock: an index is allocated here
// exactly while its table entry is occupied.
static RangeIdAllocator s_actorIndices;

// Every live physics actor that is not a default instance.
static SpinLock s_physActorsLock;
static HashSet<PhysActor*> s_livePhysActors;

// Not owned. Destructors call through it, so it has to be set to null before the renderer goes
// away.
static MapRenderer* s_leafRenderer = nullptr;

void Actor::SetLeafRenderer(MapRenderer* renderer) { s_leafRenderer = renderer; }

// Construction and destruction both ask this, so the flag must be set before the Actor constructor
// body runs and must stay unchanged until the object dies.
static bool IsDefaultInstance(const Core::Object* object) { return (object->flags & ObjectFlagDefault) != 0; }

Actor::Actor()
    : localToWorld(PooledPtr<Geom::Mat4>::Make(Geom::Mat4::Identity)),
      worldToLocal(PooledPtr<Geom::Mat4>::Make(Geom::Mat4::Identity)), timers(PooledPtr<Array<TimerInfo>>::Make()),
      editor(PooledPtr<EditorVars>::Make()), renderInfo(PooledPtr<RenderInfo>::Make()),
      ambientSound(PooledPtr<AmbientSound>::Make()), corona(PooledPtr<Corona>::Make()),
      state_info(PooledPtr<StateInfo>::Make()), state_stack(PooledPtr<StackArray<StateStack, 4>>::Make()),
      state_threads(PooledPtr<StackArray<StateThread, 4>>::Make())
{
    // Added with OR because each constructor in the chain contributes its own bit: a Brush ends
    // with 0x1 | 0x2 | 0x4 = 0x7.
    reserved16 |= kKindActor;
    if (!IsDefaultInstance(this)) {
        // Default instances skip this whole block, so creating one uses no id and takes no table
        // index.
        randomUniqueId = s_uniqueIdGenerator.Next32();
        SpinLockGuard guard(&s_actorTableLock);
        int32_t index = s_actorIndices.Alloc();
        // Grows the table just far enough for the index. With 3 entries and index 3, one null is
        // added and then overwritten below; a reused index such as 1 adds nothing.
        while (s_actorTable.Count() <= index)
            s_actorTable.Add(nullptr);
        s_actorTable[index] = this;
        actorTableIndex = index;
    }
    // Only the Actor part exists at this point: a virtual call made by the hook reaches Actor's
    // version, and members of subclasses are not constructed yet.
    if (s_actorLifetimeHook)
        s_actorLifetimeHook(this, true);
}

Actor::~Actor()
{
    // The sound slots are a raw pointer, not a pooled record, so they need this explicit release.
    ReleaseSoundSlots();
    // The subclass destructors have already run, but the actor still has its table index, its
    // leaves and its records, so the hook can read them.
    if (s_actorLifetimeHook)
        s_actorLifetimeHook(this, false);
    // Leaf lists refer to the actor by pointer. Without this step the renderer would keep a
    // pointer to a destroyed object.
    if (s_leafRenderer)
        for (int32_t leaf : renderInfo->leaves)
            s_leafRenderer->RemoveActorFromLeaf(this, leaf);
    // A negative index means that no static model instance is held; without a runtime there is
    // nothing to give it back to.
    if (renderInfo->staticModelIndex >= 0)
        if (Runtime* runtime = GetRuntime())
            runtime->ReleaseStaticModelInstance(this, renderInfo->staticModelIndex);
    // The index is -1 for default instances and for actors that outlived ResetActorTable; both
    // skip the table.
    if (actorTableIndex >= 0) {
        SpinLockGuard guard(&s_actorTableLock);
        // Frees the index only while the entry still names this actor, so an index that has passed
        // to another actor is left alone.
        if (actorTableIndex < s_actorTable.Count() && s_actorTable[actorTableIndex] == this) {
            s_actorTable[actorTableIndex] = nullptr;
            s_actorIndices.Free(actorTableIndex);
        }
        actorTableIndex = -1;
    }
}

void Actor::ResetActorTable()
{
    SpinLockGuard guard(&s_actorTableLock);
    // Survivors lose their index first. After the reset the same numbers are handed out again, and
    // an old index would then point at another actor's entry.
    for (Actor* actor : s_actorTable)
        if (actor)
            actor->actorTableIndex = -1;
    s_actorTable = Array<Actor*>();
    s_actorIndices.Reset();
}

int32_t Actor::GetActorTableSize()
{
    SpinLockGuard guard(&s_actorTableLock);
    // Destroying an actor leaves a null entry and does not shrink the table, so this is an upper
    // bound for walking indices, not a count of live actors.
    return s_actorTable.Count();
}

Actor* Actor::GetTableActor(int32_t index)
{
    SpinLockGuard guard(&s_actorTableLock);
    // The lock covers the lookup alone. The result is a raw pointer, so the caller has to make
    // sure the actor is not destroyed while using it.
    return index >= 0 && index < s_actorTable.Count() ? s_actorTable[index] : nullptr;
}

// Stops the actor where it is; it is neither moved back nor destroyed.
void Actor::OutsideWorldBounds() { velocity = { 0, 0, 0 }; }
void Actor::ZoneChange(ZoneInfo*, ZoneInfo*) {}
void Actor::MigrateFrom(Core::Object*) {}
void Actor::Trigger(Actor*) {}
void Actor::Use(Actor*) {}
void Actor::RenderHUD(Render2D*) {}
void Actor::RenderPost(Render2D*) {}
void Actor::TextMessage(Actor*, const String&, float) {}
Geom::Vec3 Actor::GetEyePos() { return origin; }
Geom::Vec3 Actor::GetEyeAngles() { return angles; }
float Actor::GetEyeZoom() { return 1.0f; }
// An actor is its own camera and listener unless a subclass or script names another.
Actor* Actor::GetCameraProxy() { return this; }
Actor* Actor::GetListenerProxy() { return this; }
void Actor::OnInputEvent(const InputEvent&) {}
bool Actor::GetWantInput() { return false; }
void Actor::ExtendRenderBounds() {}

PhysActor::PhysActor()
    : collision(PooledPtr<Collision>::Make()), physics(PooledPtr<Physics>::Make()),
      movement(PooledPtr<Movement>::Make()), rigid(PooledPtr<RigidParticle>::Make()),
      controller(PooledPtr<Controller>::Make()), senses(PooledPtr<Senses>::Make()),
      basedActors(PooledPtr<Array<WeakObjectPtr<PhysActor>>>::Make()),
      inventory(PooledPtr<Array<ObjectPtr<Core::Object>>>::Make()), health(PooledPtr<Health>::Make()),
      think(PooledPtr<ThinkInfo>::Make()), startLerpInfo(PooledPtr<StartLerpInfo>::Make())
{
    // Actor's constructor has already run, so the object has its unique id and table index before
    // it enters the physics set.
    reserved16 |= kKindPhysActor;
    if (!IsDefaultInstance(this)) {
        SpinLockGuard guard(&s_physActorsLock);
        s_livePhysActors.Insert(this);
    }
}

PhysActor::~PhysActor()
{
    // Runs while the physics records still exist, since members are destroyed only after this
    // body. The actor is also still in the live set during the call.
    ReleasePhysicsLinks();
    if (!IsDefaultInstance(this)) {
        SpinLockGuard guard(&s_physActorsLock);
        s_livePhysActors.Remove(this);
    }
}

Array<PhysActor*> PhysActor::GetLiveActors()
{
    SpinLockGuard guard(&s_physActorsLock);
    // Copies the pointers under the lock so that the caller can walk them without holding it;
    // actors created later are missing from the copy. The pointers do not keep the actors alive.
    Array<PhysActor*> actors;
    for (const auto& entry : s_livePhysActors.entries)
        actors.Add(entry.key);
    return actors;
}

void PhysActor::ClearLiveActors()
{
    SpinLockGuard guard(&s_physActorsLock);
    s_livePhysActors.Clear();
}

void PhysActor::Bump(const BumpInfo&) {}
void PhysActor::BumpInto(const BumpInfo&) {}
void PhysActor::Bounce(const Geom::Vec3&) {}
void PhysActor::ToggleWater(bool) {}
void PhysActor::HearNoise(Actor*, float) {}

float PhysActor::TakeDamage(const DamageInfo& damage)
{
    float amount = damage.amount;
    float taken = amount;
    // A zero or negative amount bypasses armour: zero would give 0 / 0 without armour, and a
    // negative amount adds to health.
    if (amount > 0 && (damage.flags & DamageInfo::kIgnoreArmor) == 0) {
        float armor = health->armor;
        // Armour softens small hits more than large ones. With armour 100, an amount of 50 takes
        // 2500 / (65 + 50) = about 21.7 and an amount of 200 takes 40000 / 265 = about 151. With
        // armour 0 the quotient is the amount itself.
        taken = amount * amount / (0.65f * armor + amount);
        // Wear follows the raw amount, not the reduced one: 50 lowers armour from 100 to 82.5,
        // with a floor of 0. The reduction above used the armour from before the hit.
        if (armor > 0)
            health->armor = std::max(0.0f, armor - 0.35f * amount);
    }
    // Not clamped at either end: the result can be negative, or above maxHealth after a negative
    // amount.
    health->health -= taken;
    return health->health;
}

// The box swept by extents around the previous and the current simulated
// position.
static Geom::Box3 SweptBox(const Geom::Vec3& from, const Geom::Vec3& to, const Geom::Vec3& extents)
{
    Geom::Box3 box;
    // Both corners are added at both positions, so the direction of travel does not matter. Moving
    // in x from 0 to 2 with extent 0.5 gives -0.5 to 2.5.
    box.AddPoint(from - extents);
    box.AddPoint(from + extents);
    box.AddPoint(to - extents);
    box.AddPoint(to + extents);
    return box;
}

void PhysActor::GetBounds(Geom::Box3& bounds)
{
    // Starting from an empty box means that the early returns below, and CS_NONE, hand back an
    // empty box and not the caller's old contents.
    bounds = Geom::Box3();
    switch (collision->shape) {
    case CS_BRUSH:
    case CS_BRUSH_TRIGGER: {
        const Geom::Box3& local = renderInfo->localBox;
        if (local.IsEmpty())
            return;
        // The local box is only translated; the movement angles play no part. A box from -1 to 1
        // in x that moved from 0 to 3 gives -1 to 4.
        Geom::Box3 now = local;
        now.Translate(movement->origin);
        Geom::Box3 before = local;
        before.Translate(movement->prevOrigin);
        bounds = now;
        bounds.Add(before);
        return;
    }
    case CS_CAPSULE:
    case CS_CAPSULE_TRIGGER: {
        // The collision height is already a half height, so it serves as the z extent without
        // halving.
        Geom::Vec3 extents = { collision->radius, collision->radius, collision->height };
        bounds = SweptBox(movement->prevOrigin, movement->origin, extents);
        return;
    }
    case CS_RIGID_PARTICLE:
        // Taken as it was last stored; the points are not visited here.
        bounds = rigid->collisionBox;
        return;
    default:
        return;
    }
}

void PhysActor::GetSweptBounds(float dt, Geom::Box3& bounds)
{
    if (collision->shape == CS_RIGID_PARTICLE) {
        Geom::Box3 current;
        // A virtual call, so a subclass that overrides GetBounds also changes the box this starts
        // from.
        GetBounds(current);
        bounds = current;
        // An empty box has no meaningful centre or size to grow, so it is passed on unchanged.
        if (current.IsEmpty())
            return;
        Geom::Vec3 centre = current.Centre();
        Geom::Vec3 half = current.Size() * 0.5f;
        // The velocity gained since the latch was taken, which the motion of the points does not
        // show yet.
        Geom::Vec3 drift = velocity - rigid->velocityLatch;
        Geom::Vec3 spread = { 0, 0, 0 };
        for (int32_t i = 0; i < rigid->points.Count(); i++) {
            const RigidPoint& point = rigid->points[i];
            // The largest step of a point between its previous and current position, kept per
            // axis; the three values may come from different points. Without points the spread
            // stays 0.
            spread.x = std::max(spread.x, std::fabs(point.pos.x - point.prev.x));
            spread.y = std::max(spread.y, std::fabs(point.pos.y - point.prev.y));
            spread.z = std::max(spread.z, std::fabs(point.pos.z - point.prev.z));
        }
        // Half size, drift and spread add up before a margin of a tenth. With half 1, drift 2 over
        // 0.1 seconds and spread 0.3, the result is 1.1 x (1 + 0.2 + 0.3) = 1.65 on each side of
        // the centre.
        Geom::Vec3 grown = {
            1.1f * (half.x + std::fabs(drift.x * dt) + spread.x),
            1.1f * (half.y + std::fabs(drift.y * dt) + spread.y),
            1.1f * (half.z + std::fabs(drift.z * dt) + spread.z),
        };
        bounds.minv = centre - grown;
        bounds.maxv = centre + grown;
        return;
    }
    // Shapes other than the rigid particle all come here, so CS_NONE also gets a box from its
    // radius and height, unlike in GetBounds.
    Geom::Vec3 extents = { std::fabs(collision->radius), std::fabs(collision->radius), std::fabs(collision->height) };
    // Capsule triggers get no allowance for movement, just the margin below.
    if (collision->shape != CS_CAPSULE_TRIGGER) {
        // How far the actor's own walking may carry it, plus one step height. A controller speed
        // under 1 does not shrink it. The defaults over 0.1 seconds give 1.56 + 0.145 = 1.705.
        float reach = std::fabs(dt * movement->speed) * std::max(1.0f, controller->speed) + std::fabs(movement->stepSize);
        extents.x += std::fabs(velocity.x * dt) + reach;
        extents.y += std::fabs(velocity.y * dt) + reach;
        extents.z += std::fabs(velocity.z * dt) + reach;
    }
    extents = extents * 1.1f;
    // With those defaults and zero velocity the x extent is (0.5 + 1.705) x 1.1 = about 2.43,
    // applied around both the previous and the current position.
    bounds = SweptBox(movement->prevOrigin, movement->origin, extents);
}

void PhysActor::WakeUp()
{
    SetSleeping(false);
    // A negative value means no countdown is running. Both writes are relaxed atomics because the
    // step of another actor can wake this one from its own thread.
    rigid->SetSleepCountdown(-1.0f);
}

Brush::Brush()
{
    reserved16 |= kKindBrush;
    // Replaces the capsule and walking defaults of PhysActor, whose constructor has already made
    // these records. With CS_NONE, PhysActor::GetBounds reports an empty box.
    collision->shape = CS_NONE;
    collision->layerMask = 4;
    movement->type = MT_NONE;
}


NavAgent::NavAgent() : navigation(new Navigation())
{
    // A period of 0 would mean that the agent does not think at all.
    think->thinkPeriod = 0.1f;
    // Agents created together think in different frames.
    if (!IsDefaultInstance(this))
        think->toThink = float(s_uniqueIdGenerator.Next32()) * (1.0f / 4294967296.0f) * 0.1f;
}

Render2D::Render2D() = default;
Game::Game() = default;

void Actor::RegisterClass(bool registering)
{
    // The entry functions below share this pattern: the descriptor is reached through the class's
    // own s_classInfo, and the base is given by name, so it must match a class that is already
    // registered.
    RegisterNativeClass<Actor, &Actor::s_classInfo>(registering, Core::Object::kClassName, 0, &Actor::DescribeType);
}

void Backdrop::RegisterClass(bool registering)
{
    RegisterNativeClass<Backdrop, &Backdrop::s_classInfo>(registering, Actor::kClassName, 1, &Backdrop::DescribeType);
}

void Light::RegisterClass(bool registering)
{
    RegisterNativeClass<Light, &Light::s_classInfo>(registering, Actor::kClassName, 1, &Light::DescribeType);
}

void PhysActor::RegisterClass(bool registering)
{
    RegisterNativeClass<PhysActor, &PhysActor::s_classInfo>(registering, Actor::kClassName, 0, &PhysActor::DescribeType);
}

void PlayerStart::RegisterClass(bool registering)
{
    RegisterNativeClass<PlayerStart, &PlayerStart::s_classInfo>(registering, Actor::kClassName, 1, &PlayerStart::DescribeType);
}

void ZoneInfo::RegisterClass(bool registering)
{
    RegisterNativeClass<ZoneInfo, &ZoneInfo::s_classInfo>(registering, PhysActor::kClassName, 1, &ZoneInfo::DescribeType);
}

void Brush::RegisterClass(bool registering)
{
    RegisterNativeClass<Brush, &Brush::s_classInfo>(registering, PhysActor::kClassName, 0, &Brush::DescribeType);
}

void Mover::RegisterClass(bool registering)
{
    // Names Brush, its direct base, so Brush has to be registered before Mover and removed after
    // it.
    RegisterNativeClass<Mover, &Mover::s_classInfo>(registering, Brush::kClassName, 1, &Mover::DescribeType);
}

void PathNode::RegisterClass(bool registering)
{
    RegisterNativeClass<PathNode, &PathNode::s_classInfo>(registering, Actor::kClassName, 1, &PathNode::DescribeType);
}

void Model::RegisterClass(bool registering)
{
    RegisterNativeClass<Model, &Model::s_classInfo>(registering, Actor::kClassName, 0, &Model::DescribeType);
}

void ParticleEffect::RegisterClass(bool registering)
{
    RegisterNativeClass<ParticleEffect, &ParticleEffect::s_classInfo>(registering, Actor::kClassName, 0, &ParticleEffect::DescribeType);
}

void DynamicLight::RegisterClass(bool registering)
{
    RegisterNativeClass<DynamicLight, &DynamicLight::s_classInfo>(registering, Actor::kClassName, 0, &DynamicLight::DescribeType);
}

void NavAgent::RegisterClass(bool registering)
{
    RegisterNativeClass<NavAgent, &NavAgent::s_classInfo>(registering, PhysActor::kClassName, 0, &NavAgent::DescribeType);
}

void Render2D::RegisterClass(bool registering)
{
    // A null describer stands for a class that declares no DescribeType of its own.
    RegisterNativeClass<Render2D, &Render2D::s_classInfo>(registering, Core::Object::kClassName, 0, nullptr);
}

void Game::RegisterClass(bool registering)
{
    RegisterNativeClass<Game, &Game::s_classInfo>(registering, Actor::kClassName, 0, nullptr);
}

void ReflectionProbe::RegisterClass(bool registering)
{
    RegisterNativeClass<ReflectionProbe, &ReflectionProbe::s_classInfo>(registering, Actor::kClassName, 1, &ReflectionProbe::DescribeType);
}

void PathCurve::RegisterClass(bool registering)
{
    RegisterNativeClass<PathCurve, &PathCurve::s_classInfo>(registering, Actor::kClassName, 1, &PathCurve::DescribeType);
}

void NavMeshLink::RegisterClass(bool registering)
{
    RegisterNativeClass<NavMeshLink, &NavMeshLink::s_classInfo>(registering, Actor::kClassName, 1, &NavMeshLink::DescribeType);
}

void CustomRender::RegisterClass(bool registering)
{
    RegisterNativeClass<CustomRender, &CustomRender::s_classInfo>(registering, Actor::kClassName, 0, &CustomRender::DescribeType);
}

void Render3D::RegisterClass(bool registering)
{
    RegisterNativeClass<Render3D, &Render3D::s_classInfo>(registering, Core::Object::kClassName, 0, nullptr);
}

void RenderTextureBase::RegisterClass(bool registering)
{
    RegisterNativeClass<RenderTextureBase, &RenderTextureBase::s_classInfo>(registering, Actor::kClassName, 0, &RenderTextureBase::DescribeType);
}

void RenderTexture2D::RegisterClass(bool registering)
{
    RegisterNativeClass<RenderTexture2D, &RenderTexture2D::s_classInfo>(registering, RenderTextureBase::kClassName, 0, nullptr);
}

void RenderTexture3D::RegisterClass(bool registering)
{
    RegisterNativeClass<RenderTexture3D, &RenderTexture3D::s_classInfo>(registering, RenderTextureBase::kClassName, 0, &RenderTexture3D::DescribeType);
}

using ClassTableEntry = void (*)(bool registering);

// One class: its name for lookups by index, its entry function and the getter for its descriptor.
// The getter returns null while the class is unregistered, which is how the loops below tell
// whether an entry took effect.
struct ClassTableRow {
    const char* name;
    ClassTableEntry entry;
    ClassInfo* (*staticClass)();
};

// Base classes stand before their subclasses: a descriptor finds its base by
// name in the registry when it is built.
static const ClassTableRow kClassTable[] = {
    { "Engine::Actor", &Actor::RegisterClass, &Actor::StaticClass },
    { "Engine::Backdrop", &Backdrop::RegisterClass, &Backdrop::StaticClass },
    { "Engine::Light", &Light::RegisterClass, &Light::StaticClass },
    { "Engine::PhysActor", &PhysActor::RegisterClass, &PhysActor::StaticClass },
    { "Engine::PlayerStart", &PlayerStart::RegisterClass, &PlayerStart::StaticClass },
    { "Engine::MapInfo", &MapInfo::RegisterClass, &MapInfo::StaticClass },
    { "Engine::ZoneInfo", &ZoneInfo::RegisterClass, &ZoneInfo::StaticClass },
    { "Engine::Brush", &Brush::RegisterClass, &Brush::StaticClass },
    { "Engine::Mover", &Mover::RegisterClass, &Mover::StaticClass },
    { "Engine::PathNode", &PathNode::RegisterClass, &PathNode::StaticClass },
    { "Engine::Model", &Model::RegisterClass, &Model::StaticClass },
    { "Engine::ParticleEffect", &ParticleEffect::RegisterClass, &ParticleEffect::StaticClass },
    { "Engine::DynamicLight", &DynamicLight::RegisterClass, &DynamicLight::StaticClass },
    { "Engine::NavAgent", &NavAgent::RegisterClass, &NavAgent::StaticClass },
    { "Engine::Render2D", &Render2D::RegisterClass, &Render2D::StaticClass },
    { "Engine::Game", &Game::RegisterClass, &Game::StaticClass },
    { "Engine::ReflectionProbe", &ReflectionProbe::RegisterClass, &ReflectionProbe::StaticClass },
    { "Engine::PathCurve", &PathCurve::RegisterClass, &PathCurve::StaticClass },
    { "Engine::NavMeshLink", &NavMeshLink::RegisterClass, &NavMeshLink::StaticClass },
    { "Engine::CustomRender", &CustomRender::RegisterClass, &CustomRender::StaticClass },
    { "Engine::Render3D", &Render3D::RegisterClass, &Render3D::StaticClass },
    { "Engine::RenderTextureBase", &RenderTextureBase::RegisterClass, &RenderTextureBase::StaticClass },
    { "Engine::RenderTexture2D", &RenderTexture2D::RegisterClass, &RenderTexture2D::StaticClass },
    { "Engine::RenderTexture3D", &RenderTexture3D::RegisterClass, &RenderTexture3D::StaticClass },
    { "DummyActor", &DummyActor::RegisterClass, &DummyActor::StaticClass },
};

// Derived from the array, so a new row also extends both loops and the ownership flags.
static constexpr int32_t kClassTableSize = int32_t(sizeof kClassTable / sizeof kClassTable[0]);

// Which entries' descriptors the table registered itself. A class that was
// registered before the table ran (a tool that registers Engine::MapInfo on
// its own) stays with whoever registered it.
static bool s_registeredByTable[kClassTableSize];


} // namespace Engine

using namespace Engine;

void RegisterNativeClasses()
{
    for (int32_t i = 0; i < kClassTableSize; i++) {
        // Read before the entry runs, because afterwards an earlier registration could not be told
        // from the table's own.
        bool wasRegistered = kClassTable[i].staticClass() != nullptr;
        kClassTable[i].entry(true);
        // Set only when the descriptor went from null to non-null here. On a second run the
        // classes are already present, and flags set by the first run stay set.
        if (!wasRegistered && kClassTable[i].staticClass())
            s_registeredByTable[i] = true;
    }
}

void UnregisterNativeClasses()
{
    // Backwards, so that subclasses go before their bases: Mover, then Brush, then PhysActor, then
    // Actor.
    for (int32_t i = kClassTableSize - 1; i >= 0; i--) {
        if (s_registeredByTable[i])
            kClassTable[i].entry(false);
        // Cleared so that a second call does not delete a class again, and so that a later
        // registration starts afresh.
        s_registeredByTable[i] = false;
    }
    // Both hold raw actor pointers: none may outlive the classes.
    PhysActor::ClearLiveActors();
    // Also sets the index of surviving actors to -1, so their destructors leave the table alone.
    Actor::ResetActorTable();
}

namespace Engine {

int32_t GetClassTableSize() { return kClassTableSize; }

const char* GetClassTableName(int32_t index)
{
    // Null for an index outside the table; otherwise a string literal that the caller must not
    // free.
    return index >= 0 && index < kClassTableSize ? kClassTable[index].name : nullptr;
}

} // namespace Engine
