// How actors meet their script classes: the event method table filled after
// every compilation, the per-object mask of events the script class leaves
// alone, and the native events that pass on to child actors.
#include "engine/classes/EngineClasses.h"

#include "engine/scripthost/ActorScript.h"
#include "engine/render/Render2D.h"

#include <cstring>
#include <initializer_list>

namespace Engine {

// Indexed by event number: the order must match the kEvent constants, because BindScriptEvents
// stores the method found for name i in slot i and the dispatchers read that slot by constant.
static const char* const kEventNames[Actor::kEventCount] = {
    "Tick", "TickAsync", "PostTickAsync", "Loaded", "Trigger", "GetEyePos", "GetEyeAngles", "GetEyeZoom",
    "GetCameraProxy", "GetListenerProxy", "RenderHUD", "RenderPost", "TextMessage", "Use", "MigrateFrom",
    "FirstTick", "OutsideWorldBounds", "ZoneChange", "OnInputEvent", "GetWantInput", "PrecacheTick",
    "OnRenderReflectionProbe",
};

// Written once after each compilation, then only read.
static int32_t s_eventMethods[Actor::kEventCount] = {};

// The events of the override mask, from bit 0x2 up.
static const char* const kMaskEvents[] = {
    "Tick", "TickAsync", "TickPhysics", "TickPhysicsAsync", "Think", "Render", "PrepareAsync", "FinishOpening",
    "FinishClosing", "BakeDynamicScale",
};

// Looks every name up again under kClassName, overwriting the whole table, so no slot keeps a
// method number from the module bound before.
void Actor::BindScriptEvents(const ScriptModule& module)
{
    for (int32_t i = 0; i < kEventCount; i++)
        s_eventMethods[i] = ActorScript::FindEventMethod(module, kClassName, kEventNames[i]);
}

// An event number outside the table gives 0 instead of reading past its end.
int32_t Actor::GetEventMethod(int32_t event)
{
    return event >= 0 && event < kEventCount ? s_eventMethods[event] : 0;
}

bool Actor::HasScriptClass() const { return ActorScript::ObjectScriptClass(methodTable) != nullptr; }

// Runs its lookups once per object. The computed flag is set even for an actor without a script
// class, so later calls return at once for it too.
void Actor::ComputeEventOverrides()
{
    if (eventOverrides & kOverridesComputed)
        return;
    eventOverrides |= kOverridesComputed;
    if (!HasScriptClass())
        return;
    // The bit moves one place per name, so the order of kMaskEvents fixes the meaning of the mask:
    // from 0x2 for Tick, TickAsync gets 0x4 and the tenth name, BakeDynamicScale, 0x400. Inserting
    // a name in the middle would shift all bits after it.
    uint32_t bit = kNoTick;
    for (const char* event : kMaskEvents) {
        // A set bit means the script class does not declare the event itself, which lets the
        // dispatchers take the native path.
        if (!ActorScript::DeclaresOwnMethod(methodTable, event))
            eventOverrides |= bit;
        bit <<= 1;
    }
}

// The script is called only when the actor is bound and its mask does not rule Tick out. Until
// ComputeEventOverrides has run the mask bit is not yet set by it, so a bound actor goes through
// the script call even if its class declares no Tick.
void Actor::DispatchTick(float dt)
{
    if (IsScriptBound() && !(eventOverrides & kNoTick))
        ActorScript::CallEventWithFloat(s_eventMethods[kEventTick], this, dt);
    else
        Tick(dt);
}

void Actor::DispatchTickAsync(float dt)
{
    if (IsScriptBound() && !(eventOverrides & kNoTickAsync))
        ActorScript::CallEventWithFloat(s_eventMethods[kEventTickAsync], this, dt);
    else
        TickAsync(dt);
}

// PostTickAsync has no bit in the mask, so a bound actor goes to the script whether or not its
// class declares the event.
void Actor::DispatchPostTickAsync(float dt)
{
    if (IsScriptBound())
        ActorScript::CallEventWithFloat(s_eventMethods[kEventPostTickAsync], this, dt);
    else
        PostTickAsync(dt);
}

using ActorScript::FloatWord;
using ActorScript::PointerWord;

// A script event without result; a missing method is ignored.
static void CallScript(Actor* actor, int32_t event, std::initializer_list<uint64_t> args, uint32_t stringArgs = 0)
{
    // The argument words are a temporary list that lives only for this call.
    ActorScript::CallEvent(s_eventMethods[event], actor, args.begin(), int32_t(args.size()), stringArgs, nullptr, 0);
}

// A script event with a result, which stays zero when the call fails.
template<class T>
static T CallScriptFor(Actor* actor, int32_t event)
{
    T result;
    // Cleared first because a failed call leaves the result unwritten; T must therefore be a type
    // for which all-zero bytes are a usable value, as with the vectors, floats, pointers and bytes
    // asked for below.
    memset(static_cast<void*>(&result), 0, sizeof result);
    ActorScript::CallEvent(s_eventMethods[event], actor, nullptr, 0, 0, &result, int32_t(sizeof result));
    return result;
}

// The argument travels as a flag on the actor, not as a call argument. It is raised before the
// event and lowered afterwards in both the script and the native case, so it can be read only
// while Loaded runs.
void Actor::DispatchLoaded(bool argument)
{
    if (argument)
        flags |= kFlagLoadedArgument;
    if (IsScriptBound())
        CallScript(this, kEventLoaded, {});
    else
        Loaded();
    flags &= ~uint32_t(kFlagLoadedArgument);
}

void Actor::DispatchTrigger(Actor* instigator)
{
    if (IsScriptBound())
        CallScript(this, kEventTrigger, { PointerWord(instigator) });
    else
        Trigger(instigator);
}

// For a bound actor a failed script call yields the zero vector; the native GetEyePos is not tried
// as a second choice.
Geom::Vec3 Actor::DispatchGetEyePos()
{
    return IsScriptBound() ? CallScriptFor<Geom::Vec3>(this, kEventGetEyePos) : GetEyePos();
}

Geom::Vec3 Actor::DispatchGetEyeAngles()
{
    return IsScriptBound() ? CallScriptFor<Geom::Vec3>(this, kEventGetEyeAngles) : GetEyeAngles();
}

// A failed script call gives a zoom of 0 here, which callers have to expect.
float Actor::DispatchGetEyeZoom()
{
    return IsScriptBound() ? CallScriptFor<float>(this, kEventGetEyeZoom) : GetEyeZoom();
}

// Null when the script call fails, the same value as a script that returns no proxy.
Actor* Actor::DispatchGetCameraProxy()
{
    return IsScriptBound() ? CallScriptFor<Actor*>(this, kEventGetCameraProxy) : GetCameraProxy();
}

Actor* Actor::DispatchGetListenerProxy()
{
    return IsScriptBound() ? CallScriptFor<Actor*>(this, kEventGetListenerProxy) : GetListenerProxy();
}

void Actor::DispatchRenderHUD(Render2D* canvas)
{
    // Reset ahead of both paths, so script and native HUD drawing start from the same transform. A
    // null canvas skips the reset but is still passed on.
    if (canvas)
        Render2DOps::ResetTransform(*canvas);
    if (IsScriptBound())
        CallScript(this, kEventRenderHUD, { PointerWord(canvas) });
    else
        RenderHUD(canvas);
}

// Unlike DispatchRenderHUD, this leaves the canvas transform as the caller set it.
void Actor::DispatchRenderPost(Render2D* canvas)
{
    if (IsScriptBound())
        CallScript(this, kEventRenderPost, { PointerWord(canvas) });
    else
        RenderPost(canvas);
}

void Actor::DispatchTextMessage(Actor* sender, const String& message, float duration)
{
    // The mask 0x2 has bit 1 set, marking argument 1, the message, as a string; sender is argument
    // 0 and duration argument 2.
    if (IsScriptBound())
        CallScript(this, kEventTextMessage, { PointerWord(sender), PointerWord(&message), FloatWord(duration) }, 0x2);
    else
        TextMessage(sender, message, duration);
}

void Actor::DispatchUse(Actor* user)
{
    if (IsScriptBound())
        CallScript(this, kEventUse, { PointerWord(user) });
    else
        Use(user);
}

void Actor::DispatchMigrateFrom(Core::Object* other)
{
    if (IsScriptBound())
        CallScript(this, kEventMigrateFrom, { PointerWord(other) });
    else
        MigrateFrom(other);
}

void Actor::DispatchFirstTick()
{
    if (IsScriptBound())
        CallScript(this, kEventFirstTick, {});
    else
        FirstTick();
}

void Actor::DispatchOutsideWorldBounds()
{
    if (IsScriptBound())
        CallScript(this, kEventOutsideWorldBounds, {});
    else
        OutsideWorldBounds();
}

void Actor::DispatchZoneChange(ZoneInfo* oldZone, ZoneInfo* newZone)
{
    if (IsScriptBound())
        CallScript(this, kEventZoneChange, { PointerWord(oldZone), PointerWord(newZone) });
    else
        ZoneChange(oldZone, newZone);
}

void Actor::DispatchOnInputEvent(const InputEvent& event)
{
    // The event is passed by address and belongs to the caller, so a script must not keep it after
    // the call.
    if (IsScriptBound())
        CallScript(this, kEventOnInputEvent, { PointerWord(&event) });
    else
        OnInputEvent(event);
}

bool Actor::DispatchGetWantInput()
{
    // Read as a byte and compared with 0, since a script result other than 0 or 1 would not be a
    // valid C++ bool.
    return IsScriptBound() ? CallScriptFor<uint8_t>(this, kEventGetWantInput) != 0 : GetWantInput();
}

void Actor::DispatchPrecacheTick()
{
    if (IsScriptBound())
        CallScript(this, kEventPrecacheTick, {});
    else
        PrecacheTick();
}

void Actor::DispatchOnRenderReflectionProbe(ReflectionProbe* probe)
{
    if (IsScriptBound())
        CallScript(this, kEventOnRenderReflectionProbe, { PointerWord(probe) });
    else
        OnRenderReflectionProbe(probe);
}

// The children list holds plain objects, so the kind bit is tested before the cast; null and
// objects that are not actors give null and are skipped by the callers.
static Actor* ChildActor(Core::Object* object)
{
    return object && (object->reserved16 & Actor::kKindActor) ? static_cast<Actor*>(object) : nullptr;
}

// Marks every child actor as reached, computes its override mask and passes
// the event on, to the script when the child is bound. Children are indexed
// on every pass: an event may change the list.
static void PassToChildren(Actor* parent, uint32_t reachedFlag, void (Actor::*dispatch)())
{
    for (int32_t i = 0; i < parent->children.Count(); i++)
        if (Actor* child = ChildActor(parent->children[i].Get())) {
            // Set before the dispatch, so the child's own handler already sees itself as reached.
            child->flags |= reachedFlag;
            // Does its work on the first pass only; later passes return at the computed flag.
            child->ComputeEventOverrides();
            (child->*dispatch)();
        }
}

// The event descends level by level: an unbound child runs this same method and reaches its own
// children, while for a bound child the script event runs in its place.
void Actor::FirstTick() { PassToChildren(this, kFlagFirstTicked, &Actor::DispatchFirstTick); }

void Actor::PrecacheTick()
{
    PrecacheModelCompanion();
    PassToChildren(this, kFlagPrecacheTicked, &Actor::DispatchPrecacheTick);
}

// Each child sees the Boolean argument only while its own Loaded runs.
void Actor::Loaded()
{
    LoadRenderCompanions();
    // Children receive false whatever the parent was given, so the argument does not spread down
    // the tree. No reached flag is set and no override mask computed on this path.
    for (int32_t i = 0; i < children.Count(); i++)
        if (Actor* child = ChildActor(children[i].Get()))
            child->DispatchLoaded(false);
}

void Actor::OnRenderReflectionProbe(ReflectionProbe* probe)
{
    // Loops by itself because PassToChildren takes only dispatchers without arguments, and the
    // probe has to be handed down.
    for (int32_t i = 0; i < children.Count(); i++)
        if (Actor* child = ChildActor(children[i].Get()))
            child->DispatchOnRenderReflectionProbe(probe);
}

}  // namespace Engine

// Has to run after each compilation and before events are dispatched; otherwise Actor's table
// would still hold the method numbers found in the previous module.
void ActorScript::BindActorEvents(const ScriptModule& module)
{
    Engine::Actor::BindScriptEvents(module);
    Engine::ZoneInfo::BindScriptEvents(module);
    Engine::Mover::BindScriptEvents(module);
    Engine::PhysActor::BindScriptEvents(module);
}
