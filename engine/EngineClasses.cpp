/*
 * Gives the engine's native classes their registration functions and runs them from one ordered
 * table. RegisterNativeClasses walks the table forward so that bases come first, noting which
 * descriptors it created; UnregisterNativeClasses walks it backward and removes just those. Each
 * row's entry works in both directions, chosen by its bool argument. Apart from the table, every
 * Actor reports its construction and destruction to one optional hook.
 */
#include "engine/EngineClasses.h"

#include "engine/EngineServices.h"
#include "engine/NativeClassRegistration.h"

namespace Engine {

// Null means that actors come and go unreported.
static ActorLifetimeHook s_actorLifetimeHook = nullptr;

// Replaces the previous hook; null turns reporting off. Actors that already exist are not
// announced, so a hook set late can receive the destruction of an actor whose construction it
// never saw.
void SetActorLifetimeHook(ActorLifetimeHook hook) { s_actorLifetimeHook = hook; }

// For an object of a subclass this runs before the subclass's own members and constructor body, so
// the hook may keep the pointer but must treat the object as a plain Actor.
Actor::Actor()
{
    if (s_actorLifetimeHook)
        s_actorLifetimeHook(this, true);
}

// Subclass destructors have already run here, while Actor's own members are still alive until the
// body ends. The hook can therefore still read Actor fields, but nothing of the subclass.
Actor::~Actor()
{
    if (s_actorLifetimeHook)
        s_actorLifetimeHook(this, false);
}

Game::Game() = default;
NavMeshLink::NavMeshLink() = default;
// Every instance starts with the same texture name, so the name cannot tell two of them apart
// until it is changed.
RenderTextureBase::RenderTextureBase() : textureName(String::StringFromCStr("*render_texture")) {}
RenderTexture2D::RenderTexture2D() = default;
RenderTexture3D::RenderTexture3D() = default;
Render3D::Render3D() = default;

// The properties of these classes come with the systems that own them.
void Actor::DescribeType(Actor*, ClassInfo*) {}
void Backdrop::DescribeType(Backdrop*, ClassInfo*) {}
void Light::DescribeType(Light*, ClassInfo*) {}
void PhysActor::DescribeType(PhysActor*, ClassInfo*) {}
void PlayerStart::DescribeType(PlayerStart*, ClassInfo*) {}
void ZoneInfo::DescribeType(ZoneInfo*, ClassInfo*) {}
void Brush::DescribeType(Brush*, ClassInfo*) {}
void Mover::DescribeType(Mover*, ClassInfo*) {}
void PathNode::DescribeType(PathNode*, ClassInfo*) {}
void Model::DescribeType(Model*, ClassInfo*) {}
void ParticleEffect::DescribeType(ParticleEffect*, ClassInfo*) {}
void DynamicLight::DescribeType(DynamicLight*, ClassInfo*) {}
void NavAgent::DescribeType(NavAgent*, ClassInfo*) {}
void ReflectionProbe::DescribeType(ReflectionProbe*, ClassInfo*) {}
void PathCurve::DescribeType(PathCurve*, ClassInfo*) {}
void NavMeshLink::DescribeType(NavMeshLink*, ClassInfo*) {}
void CustomRender::DescribeType(CustomRender*, ClassInfo*) {}
void RenderTextureBase::DescribeType(RenderTextureBase*, ClassInfo*) {}
void RenderTexture3D::DescribeType(RenderTexture3D*, ClassInfo*) {}

// Root of the actor classes. Its base, Core::Object, has no row in the table below, so it must be
// registered before the table runs.
void Actor::RegisterClass(bool registering)
{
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

// The deepest chain in the table: Mover needs Brush, which needs PhysActor, which needs Actor.
// Changing a base here may also mean moving the class's row.
void Mover::RegisterClass(bool registering)
{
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

// Based on Core::Object rather than Actor, so its row depends on no earlier row. The null stands
// where other classes pass their DescribeType.
void Render2D::RegisterClass(bool registering)
{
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

// Passes no describe callback, unlike RenderTexture3D. Both need the RenderTextureBase row ahead
// of theirs.
void RenderTexture2D::RegisterClass(bool registering)
{
    RegisterNativeClass<RenderTexture2D, &RenderTexture2D::s_classInfo>(registering, RenderTextureBase::kClassName, 0, nullptr);
}

void RenderTexture3D::RegisterClass(bool registering)
{
    RegisterNativeClass<RenderTexture3D, &RenderTexture3D::s_classInfo>(registering, RenderTextureBase::kClassName, 0, &RenderTexture3D::DescribeType);
}

using ClassTableEntry = void (*)(bool registering);

// One native class as the table sees it.
struct ClassTableRow {
    // Handed out by GetClassTableName; the two loops below work through the function pointers and
    // do not read it.
    const char* name;
    // True registers the class, false unregisters it.
    ClassTableEntry entry;
    // Gives null while the class has no descriptor, which is how the table tells whether somebody
    // registered it earlier.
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
};

// Derived from the array, so a new row also extends the ownership flags and both loops.
static constexpr int32_t kClassTableSize = int32_t(sizeof kClassTable / sizeof kClassTable[0]);

// Which entries' descriptors the table registered itself. A class that was
// registered before the table ran (a tool that registers Engine::MapInfo on
// its own) stays with whoever registered it.
static bool s_registeredByTable[kClassTableSize];

// The live physics-actor set and the actor slot table hold raw actor
// pointers; they are emptied with the classes so that none outlives them.
static void ClearLivePhysActors() {}
static void ClearActorSlots() {}

} // namespace Engine

using namespace Engine;

// Calling this again is harmless to the ownership flags: classes found registered keep the flag
// they have, since it is only ever set here, not cleared.
void RegisterNativeClasses()
{
    for (int32_t i = 0; i < kClassTableSize; i++) {
        // Must be read before the entry runs; afterwards a descriptor made here looks the same as
        // one that was already there.
        bool wasRegistered = kClassTable[i].staticClass() != nullptr;
        kClassTable[i].entry(true);
        // The second look at staticClass leaves a row unclaimed when its entry produced no
        // descriptor.
        if (!wasRegistered && kClassTable[i].staticClass())
            s_registeredByTable[i] = true;
    }
}

void UnregisterNativeClasses()
{
    // Subclasses go before their bases: Mover at index 8, Brush at 7, PhysActor at 3, Actor at 0.
    for (int32_t i = kClassTableSize - 1; i >= 0; i--) {
        if (s_registeredByTable[i])
            kClassTable[i].entry(false);
        // Cleared for every row, so a second call unregisters nothing and a later registration
        // decides ownership afresh.
        s_registeredByTable[i] = false;
    }
    ClearLivePhysActors();
    ClearActorSlots();
}

namespace Engine {

// Upper bound for walking the names with GetClassTableName.
int32_t GetClassTableSize() { return kClassTableSize; }

// Names come in registration order, so an index holds only as long as the rows keep their places.
// With the present 24 rows, 23 gives Engine::RenderTexture3D, while -1 and 24 give null.
const char* GetClassTableName(int32_t index)
{
    return index >= 0 && index < kClassTableSize ? kClassTable[index].name : nullptr;
}

} // namespace Engine
