// How actors meet their script classes: the event method table filled after
// every compilation, the per-object mask of events the script class leaves
// alone, and the native events that pass on to child actors.
#include "engine/EngineClasses.h"

#include "engine/ActorScript.h"

namespace Engine {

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

void Actor::BindScriptEvents(const ScriptModule& module)
{
    for (int32_t i = 0; i < kEventCount; i++)
        s_eventMethods[i] = ActorScript::FindEventMethod(module, kClassName, kEventNames[i]);
}

int32_t Actor::GetEventMethod(int32_t event)
{
    return event >= 0 && event < kEventCount ? s_eventMethods[event] : 0;
}

bool Actor::HasScriptClass() const { return ActorScript::ObjectScriptClass(methodTable) != nullptr; }

void Actor::ComputeEventOverrides()
{
    if (eventOverrides & kOverridesComputed)
        return;
    eventOverrides |= kOverridesComputed;
    if (!HasScriptClass())
        return;
    uint32_t bit = kNoTick;
    for (const char* event : kMaskEvents) {
        if (!ActorScript::DeclaresOwnMethod(methodTable, event))
            eventOverrides |= bit;
        bit <<= 1;
    }
}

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

void Actor::DispatchPostTickAsync(float dt)
{
    if (IsScriptBound())
        ActorScript::CallEventWithFloat(s_eventMethods[kEventPostTickAsync], this, dt);
    else
        PostTickAsync(dt);
}

static Actor* ChildActor(Core::Object* object)
{
    return object && (object->reserved16 & Actor::kKindActor) ? static_cast<Actor*>(object) : nullptr;
}

// Marks every child actor as reached, computes its override mask and passes
// the event on. Children are indexed on every pass: an event may change the
// list.
static void PassToChildren(Actor* parent, uint32_t reachedFlag, void (Actor::*event)())
{
    for (int32_t i = 0; i < parent->children.Count(); i++)
        if (Actor* child = ChildActor(parent->children[i].Get())) {
            child->flags |= reachedFlag;
            child->ComputeEventOverrides();
            (child->*event)();
        }
}

void Actor::FirstTick() { PassToChildren(this, kFlagFirstTicked, &Actor::FirstTick); }

void Actor::PrecacheTick()
{
    PrecacheModelCompanion();
    PassToChildren(this, kFlagPrecacheTicked, &Actor::PrecacheTick);
}

void Actor::Loaded()
{
    LoadRenderCompanions();
    for (int32_t i = 0; i < children.Count(); i++)
        if (Actor* child = ChildActor(children[i].Get())) {
            child->Loaded();
            child->flags &= ~uint32_t(kFlagLoadedArgument);
        }
}

void Actor::OnRenderReflectionProbe(ReflectionProbe* probe)
{
    for (int32_t i = 0; i < children.Count(); i++)
        if (Actor* child = ChildActor(children[i].Get()))
            child->OnRenderReflectionProbe(probe);
}

}  // namespace Engine
