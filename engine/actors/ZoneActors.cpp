// Actors that mark places of the map rather than things that move: the zone
// actor (its settings, the actors inside and its damage), the reflection
// probe that measures its own extent at load, the path curve movers follow
// and the navigation-link marker that only the map compiler reads.
#include "engine/classes/EngineClasses.h"

#include "Core/Containers/PooledReference.h"
#include "Core/Diag/Log.h"
#include "Image/ColorTypes.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/render/MapRenderer.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

// Implements the zone, reflection probe, path curve and navigation-link actors. Enter and exit
// events reach a zone through its Dispatch methods, which call either the script method or the
// native handler. The native handlers keep a list of weak references to the actors inside, and
// Tick walks that list to deal damage about once a second. The script method table is shared by
// all zones, so BindScriptEvents has to fill it before a script-bound zone dispatches an event.
// The other actors do their work at load or on their first tick.
REFLECT_TYPE_NAME(Engine::ZoneInfo::GlobalFogOverride, "Engine::ZoneInfo::GlobalFogOverride")
REFLECT_TYPE_NAME(Engine::NavMeshLink::NavLinkType, "Engine::NavMeshLink::NavLinkType")

namespace Engine {

using Geom::Vec3;

// ---- ZoneInfo ----

namespace {

// The values index both the name table and the method table, and kZoneEventCount sizes them. A new
// event goes before the count, with its name at the same position in the list below.
enum ZoneEvent : int32_t { kZoneOnEnter, kZoneOnExit, kZoneEventCount };
const char* const kZoneEventNames[kZoneEventCount] = { "OnEnter", "OnExit" };

// Written once after each compilation, then only read.
int32_t s_zoneEventMethods[kZoneEventCount] = {};

// The zone's script method with the actor as its one argument.
void CallZoneScript(ZoneInfo& zone, int32_t event, Actor* actor)
{
    // The pointer travels as a 64-bit integer, going through uintptr_t so that the widening is
    // well defined for any pointer size. The slot is a local, so it is valid only during the call.
    uint64_t argument = uint64_t(uintptr_t(actor));
    ActorScript::CallEvent(s_zoneEventMethods[event], &zone, &argument, 1, 0, nullptr, 0);
}

} // namespace

// The fog override is allocated separately from the pool, so the destructor has to give it back;
// the two belong together.
ZoneInfo::ZoneInfo() : globalFogOverride{ NewPooledReference<GlobalFogOverride>() }
{
    // Being static, the name is built on the first construction only and then shared by later
    // zones.
    static const Name kIcon = Name::FromCStr("ZoneInfo");
    editor->icon = kIcon;
    // The base class has already set up collision and movement by now. A zone starts with no shape
    // and no movement of its own.
    collision->shape = CS_NONE;
    movement->type = MT_NONE;
}

ZoneInfo::~ZoneInfo() { DeletePooledReference(globalFogOverride.target); }

// Looks each event up by class and event name and stores the result at the event's index. The
// table is static, so one call serves every zone, and the results of a new compilation replace the
// old ones.
void ZoneInfo::BindScriptEvents(const ScriptModule& module)
{
    for (int32_t i = 0; i < kZoneEventCount; i++)
        s_zoneEventMethods[i] = ActorScript::FindEventMethod(module, kClassName, kZoneEventNames[i]);
}

// Script or native, not both: in the script branch this function does not call the native OnEnter,
// which is what adds the actor to the list.
void ZoneInfo::DispatchOnEnter(Actor* actor)
{
    if (IsScriptBound())
        CallZoneScript(*this, kZoneOnEnter, actor);
    else
        OnEnter(actor);
}

void ZoneInfo::DispatchOnExit(Actor* actor)
{
    if (IsScriptBound())
        CallZoneScript(*this, kZoneOnExit, actor);
    else
        OnExit(actor);
}

void ZoneInfo::OnEnter(Actor* actor)
{
    // A weak reference to a dead actor is null: the entry is kept as it is.
    actors.Add(WeakObjectPtr<Actor>(actor));
}

void ZoneInfo::OnExit(Actor* actor)
{
    // Needed because entries of dead actors read as null: a null argument would match the first of
    // them and remove it.
    if (!actor)
        return;
    for (int32_t i = 0; i < actors.Count(); i++) {
        if (actors[i].Get() == actor) {
            // One call removes one entry, so it undoes one OnEnter. Returning at once also keeps
            // the loop from going on over a list that has just changed.
            actors.RemoveSwap(i);
            return;
        }
    }
}

void ZoneInfo::Loaded()
{
    // Without a runtime the renderer is not touched. Either failure is only logged, and the base
    // class load below still runs.
    Runtime* runtime = GetRuntime();
    if (!runtime || !runtime->renderState->mapRenderer.AssignZone(this))
        Log::Printf("Failed to assign zone %s", name.ToString().CStr());
    PhysActor::Loaded();
}

void ZoneInfo::Tick(float dt)
{
    PhysActor::Tick(dt);
    // A zone without damage stops here, so its counter stands still.
    if (damagePerSecond == 0)
        return;
    damageCounter -= dt;
    if (damageCounter > 0)
        return;
    // Adding a second instead of setting the counter to 1 keeps the overshoot, so the average
    // stays at one hit per second. With 0.010 left and a dt of 0.016 the counter falls to -0.006
    // and restarts at 0.994. After a frame longer than a second it can stay at or below zero, and
    // the following ticks then catch up with one hit each.
    damageCounter += 1.0f;
    for (int32_t i = 0; i < actors.Count(); i++) {
        // Dead actors stay in the list and are skipped here. The kind test is what makes the cast
        // to PhysActor below valid.
        ObjectPtr<Actor> victim(actors[i].Get());
        if (!victim || !victim->HasKind(kKindPhysActor))
            continue;
        auto* physics = static_cast<PhysActor*>(victim.Get());
        DamageInfo damage;
        damage.who = this;
        damage.amount = damagePerSecond;
        damage.damageType = damageType;
        // The victim's own position serves as the impact point, since a zone has no point of
        // contact.
        damage.impactPoint = physics->movement->origin;
        physics->SendTakeDamage(damage);
    }
}

void ZoneInfo::DescribeType(ZoneInfo* z, ClassInfo* c)
{
    using Fog = GlobalFogOverride;
    // Does by hand what the record helpers of PhysActor do: a StructInfo with the size and
    // alignment of the C++ type, fields taken from a default-built sample, then registration in
    // the class once the fields are complete.
    StructInfo* fog = new StructInfo(Name::FromCStr("Engine::ZoneInfo::GlobalFogOverride"), nullptr, sizeof(Fog),
                                     alignof(Fog), c);
    Fog f;
    AddProperty(fog, &f, &f.color, "color", PropEditable, "zero alpha = default");
    AddProperty(fog, &f, &f.fogNear, "fogNear", PropEditable, "-1 = default");
    AddProperty(fog, &f, &f.fogFar, "fogFar", PropEditable, "-1 = default");
    AddProperty(fog, &f, &f.fogPower, "fogPower", PropEditable, "-1 = default");
    c->AddType(TypeInfo::FromStruct(fog, fog->name, TypeStruct, 0));

    AddProperty(c, z, &z->zoneDescription, "zoneDescription", PropEditable);
    AddProperty(c, z, &z->screenOverlayColor, "screenOverlayColor", PropEditable);
    AddProperty(c, z, &z->damageType, "damageType", PropEditable, "damage type of the zone damage");
    AddProperty(c, z, &z->damagePerSecond, "damagePerSecond", PropEditable);
    // Run-time state, like actors at the end of the list: reflected but not editable.
    AddProperty(c, z, &z->damageCounter, "damageCounter", 0);
    AddProperty(c, z, &z->gravityScale, "gravityScale", PropEditable);
    AddProperty(c, z, &z->gravityVector, "gravityVector", PropEditable);
    AddProperty(c, z, &z->isWater, "isWater", PropEditable);
    AddProperty(c, z, &z->isSecret, "isSecret", PropEditable);
    AddProperty(c, z, &z->noAudioDamping, "noAudioDamping", PropEditable,
                "no audio portal damping when listener is inside");
    AddProperty(c, z, &z->reverbEffectName, "reverbEffectName", PropEditable | PropHintReverb);
    AddProperty(c, z, &z->globalFogOverride, "globalFogOverride", PropEditable);
    AddProperty(c, z, &z->actors, "actors", 0);
}

// ---- ReflectionProbe ----

ReflectionProbe::ReflectionProbe()
{
    static const Name kIcon = Name::FromCStr("ReflectionProbe");
    editor->icon = kIcon;
}

void ReflectionProbe::Loaded()
{
    Actor::Loaded();
    flags |= kFlagStaticPlacement;
    probeIndex = -1;
    constexpr float kReach = 4096.0f;
    constexpr int32_t kMask = 7;
    // Only negative components are measured; zero and positive ones keep the value they were
    // given. An extent of (-1, 0, 200) has just its x replaced. The result is never negative, so a
    // measured axis is not measured again.
    for (int axis = 0; axis < 3; axis++) {
        if (!(probeExtent[axis] < 0))
            continue;
        // Nearest wall either way along the axis; 1e37 stands for none.
        float extent = 1e37f;
        // One ray each way, and the shorter distance wins. With walls 300 ahead and 120 behind the
        // extent becomes 120, so a box reaching equally far both ways does not pass the nearer
        // wall.
        for (float direction : { 1.0f, -1.0f }) {
            Vec3 end = origin;
            end[axis] += direction * kReach;
            TraceResult hit = Raycast(origin, end, kMask, nullptr);
            if (hit.hit)
                extent = std::min(extent, std::fabs(hit.position[axis] - origin[axis]));
        }
        probeExtent[axis] = extent;
    }
}

void ReflectionProbe::DescribeType(ReflectionProbe* p, ClassInfo* c)
{
    AddProperty(c, p, &p->probeExtent, "probeExtent", PropEditable,
                "if this is zero, probe behaves point-like, -1 = auto");
    AddProperty(c, p, &p->probeSizeLog2, "probeSizeLog2", PropEditable, "texture dims =  2^probeSizeLog");
    AddProperty(c, p, &p->compress, "compress", PropEditable);
}

// ---- PathCurve ----

PathCurve::PathCurve() { flags |= kFlagStaticPlacement; }

void PathCurve::DescribeType(PathCurve* p, ClassInfo* c)
{
    // The curve itself is reflected without being editable as a property; only cyclic is.
    AddProperty(c, p, &p->curve, "curve", 0);
    AddProperty(c, p, &p->cyclic, "cyclic", PropEditable);
}

// ---- NavMeshLink ----

NavMeshLink::NavMeshLink() = default;

// The actor marks itself for destruction on its first tick, so nothing in a running game should
// hold on to it.
void NavMeshLink::Tick(float dt)
{
    Actor::Tick(dt);
    MarkPendingDestroy();
}

void NavMeshLink::DescribeType(NavMeshLink* l, ClassInfo* c)
{
    // The values come from the C++ enumerators, so renumbering the enum needs no change here, but
    // a new enumerator still needs its own line.
    c->AddBasicType("Engine::NavMeshLink::NavLinkType", TypeEnum, 4, 4, 0)
        ->AddEnumValue("NAVLINK_LINK", NAVLINK_LINK)
        ->AddEnumValue("NAVLINK_EAT_NAVMESH", NAVLINK_EAT_NAVMESH)
        ->AddEnumValue("NAVLINK_NONE", NAVLINK_NONE);
    AddProperty(c, l, &l->linkType, "linkType", PropEditable);
    AddProperty(c, l, &l->cost, "cost", PropEditable);
    AddProperty(c, l, &l->targetName, "targetName", PropEditable | PropHintTarget);
    AddProperty(c, l, &l->navHullMask, "navHullMask", PropEditable);
    AddProperty(c, l, &l->jump, "jump", PropEditable);
}

} // namespace Engine
