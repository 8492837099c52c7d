// The native per-frame behaviour of actors: Tick with its timers, wait
// counters, audio damping and corona fade, the asynchronous ticks and the
// timer and fade slots.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Profile.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/classes/EngineNatives.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

namespace Engine {

// A stored delegate holds its object in the first word; null = no delegate.
static bool HasObject(const ScriptDelegate& delegate) { return delegate.object != nullptr; }

static bool SameDelegate(const ScriptDelegate& a, const ScriptDelegate& b)
{
    return a.object == b.object && a.function == b.function;
}

static Actor* AsActor(Core::Object* object)
{
    return object && (object->reserved16 & Actor::kKindActor) ? static_cast<Actor*>(object) : nullptr;
}

void Actor::Tick(float dt)
{
    CheckWorldBounds();
    AdvanceTimers(dt);

    if (state_info->state_wait_counter >= 0)
        state_info->state_wait_counter += dt;
    if (HasObject(state_info->current_state_delegate)) {
        ProfileScope scope(1, "RunState");
        ActorScript::RunStateDelegate(state_info->current_state_delegate);
    }
    if (num_state_threads != 0)
        RunStateThreads(dt);

    // Damping covers 15/16 of the remaining distance per second.
    if (audioDamping < 0)
        audioDamping = targetAudioDamping;
    audioDamping += (targetAudioDamping - audioDamping) * (1.0f - std::exp(2.0f * dt * -1.3862944f));
    if (std::fabs(audioDamping - targetAudioDamping) <= 0.0001f)
        audioDamping = targetAudioDamping;

    HandListenerRequest();
    StartAmbientSound();

    if (flags & kFlagPlayedSound)
        ScheduleAsyncTick();

    if (!corona->material.IsEmpty()) {
        float target = corona->fadeTo;
        if (corona->fadeOut < target)
            corona->fadeOut = std::min(corona->fadeOut + 8.0f * dt, target);
        else
            corona->fadeOut = std::max(corona->fadeOut - 4.0f * dt, target);
        corona->fadeTo = 0;
    }

    FeedRenderCompanions();
    TickChildren(dt);
}

// Threads run in index order; the count is read again after every thread,
// so threads started by a thread run in the same frame. A thread that starts
// threads may move the array, so each runs through a copy of its resume
// delegate, which goes back to the same index while that entry still holds
// the thread that ran.
void Actor::RunStateThreads(float dt)
{
    ProfileScope scope(1, "run threads");
    for (int32_t i = 0; i < state_threads->Count(); i++) {
        StateThread& thread = (*state_threads)[i];
        if (!HasObject(thread.id) || thread.paused)
            continue;
        if (thread.wait_counter >= 0)
            thread.wait_counter += dt;
        ScriptDelegate id = thread.id;
        ScriptDelegate before = thread.current;
        ScriptDelegate current = before;
        active_state_thread = int16_t(i);
        ActorScript::RunStateDelegate(current);
        active_state_thread = -1;
        // Written back only to the same thread, and not over a switch the
        // script made to the entry itself.
        if (i < state_threads->Count()) {
            StateThread& after = (*state_threads)[i];
            if (SameDelegate(after.id, id) && SameDelegate(after.current, before))
                after.current = current;
        }
    }
}

// Children are indexed on every pass: a child's Tick may change the list.
void Actor::TickChildren(float dt)
{
    for (int32_t i = 0; i < children.Count(); i++)
        if (Actor* child = AsActor(children[i].Get()))
            child->DispatchTick(dt);
}

void Actor::TickAsync(float dt)
{
    if (flags & kFlagPlayedSound)
        UpdateSounds();
    for (int32_t i = 0; i < children.Count(); i++) {
        Actor* child = AsActor(children[i].Get());
        if (child && !(child->flags & kFlagAsyncTickScheduled))
            child->DispatchTickAsync(dt);
    }
}

void Actor::PostTickAsync(float dt)
{
    for (int32_t i = 0; i < children.Count(); i++) {
        Actor* child = AsActor(children[i].Get());
        if (child && !(child->flags & kFlagAsyncTickScheduled))
            child->DispatchPostTickAsync(dt);
    }
}

void Actor::ScheduleAsyncTick()
{
    if (flags & kFlagAsyncTickScheduled)
        return;
    flags |= kFlagAsyncTickScheduled;
    if (Runtime* runtime = GetRuntime())
        runtime->AddAsyncTickObject(this);
}

int32_t Actor::TakeTimerSlot()
{
    for (int32_t i = 0; i < timers->Count(); i++) {
        TimerInfo& slot = (*timers)[i];
        if (!(slot.flags & TimerInfo::kActive)) {
            slot.flags = 0;
            slot.param = String();
            return i;
        }
    }
    timers->Add(TimerInfo());
    return timers->Count() - 1;
}

int32_t Actor::StartTimer(float period, const String& method, int32_t loops)
{
    int32_t index = TakeTimerSlot();
    TimerInfo& slot = (*timers)[index];
    slot.flags = TimerInfo::kActive;
    slot.period = period;
    slot.counter = period;
    slot.param = method;
    slot.loops = loops;
    return index;
}

int32_t Actor::StartFade(int32_t mode, float power, Name variable, float time, const Geom::Vec4& from,
    const Geom::Vec4& to, int32_t loops, bool swap)
{
    int32_t index = TakeTimerSlot();
    TimerInfo& slot = (*timers)[index];
    slot.flags = TimerInfo::kActive | TimerInfo::kFade | (swap ? uint32_t(TimerInfo::kSwapFade) : 0u);
    slot.fadeMode = mode;
    slot.fadePower = power;
    slot.fadeVar = variable;
    slot.period = time;
    slot.counter = time;
    slot.fadeFrom = from;
    slot.fadeTo = to;
    slot.loops = loops;
    return index;
}

bool Actor::IsFadeActive(Name variable) const
{
    for (const TimerInfo& slot : *timers)
        if ((slot.flags & TimerInfo::kActive) && slot.fadeVar == variable)
            return true;
    return false;
}

void Actor::StopFade(Name variable)
{
    for (TimerInfo& slot : *timers)
        if (slot.fadeVar == variable)
            slot.flags &= ~uint32_t(TimerInfo::kActive);
}

float EaseFade(float t, int32_t mode, float power)
{
    constexpr float kQuarterTurn = 1.5707963267948966f;
    switch (mode) {
    case 1:
        t = std::cos((1.0f - t) * kQuarterTurn);
        break;
    case 2:
        t = std::cos(t * kQuarterTurn);
        break;
    case 3:
        t = (std::sin((2.0f * t - 1.0f) * kQuarterTurn) + 1.0f) * 0.5f;
        break;
    default:
        break;
    }
    if (power != 1.0f)
        t = std::pow(t, power);
    return t;
}

void Actor::AdvanceTimers(float dt)
{
    // Of several fades of one variable only the lowest-indexed one runs.
    Array<Name> faded;
    // Slots appended by a timer's method wait for the next Tick.
    int32_t count = timers->Count();
    for (int32_t i = 0; i < count; i++) {
        TimerInfo* slot = &(*timers)[i];
        if (!(slot->flags & TimerInfo::kActive))
            continue;
        bool fade = (slot->flags & TimerInfo::kFade) != 0;
        if (fade && std::find(faded.begin(), faded.end(), slot->fadeVar) != faded.end())
            continue;
        slot->counter -= dt;
        if (fade) {
            faded.Add(slot->fadeVar);
            // A zero period leaves the quotient undefined: take t as 0.
            float t = 1.0f - std::max(slot->counter, 0.0f) / slot->period;
            t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
            t = EaseFade(t, slot->fadeMode, slot->fadePower);
            Geom::Vec4 value = slot->fadeFrom + (slot->fadeTo - slot->fadeFrom) * t;
            // A variable that is missing or of another type is left alone.
            SetPropVec4(this, slot->fadeVar, value);
        }
        if (slot->counter > 0)
            continue;
        slot->counter = slot->period;
        if (slot->flags & TimerInfo::kSwapFade)
            std::swap(slot->fadeFrom, slot->fadeTo);
        if (slot->loops > 0 && slot->loops-- == 1)
            slot->flags = 0;
        if (!slot->param.IsEmpty() && IsScriptBound()) {
            // The method may take slots and grow the array: pass a copy.
            String method = slot->param;
            ActorScript::CallMethod(method.CStr(), this);
        }
    }
}

}  // namespace Engine
