/*
 * Requested vibrations become motor levels here. Vibrate stores an effect in the pad's list, Tick
 * sums that list through UpdatePad, and a sum that differs from the last stored level goes through
 * QueueRumble into the command queue. Only that queue needs the spin lock; the effect lists and
 * stored levels are touched without one, so they must stay on the thread that ticks. Destruction
 * stops the polling thread before it releases what that thread uses.
 */
#include "Platform/Gamepad.h"

#include "Core/Base/Atomic.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Core/Threads/Thread.h"

#include <atomic>

extern FloatCVar cv_i_gamepad_deadzone;
extern FloatCVar cv_i_gamepad_vibration;

// An index past the end counts as silence, which lets the caller read one sample beyond the last.
// A '5' gives 5/9.
static float EnvelopeSample(const String& envelope, int32_t index)
{
    if (index >= envelope.Length())
        return 0.0f;
    char c = envelope.CStr()[index];
    if (c < '1')
        return 0.0f;
    if (c > '9')
        return 1.0f;
    return float(c - '0') / 9.0f;
}

float RumbleEnvelopeValue(const String& envelope, float elapsed, float duration)
{
    int32_t length = envelope.Length();
    if (length == 0)
        return 0.0f;
    // The duration must not be zero. For "19" over 1 s at 0.25 s, the position is 0.5, between 1/9
    // and 1, so the level is about 0.56.
    float position = float(length) * elapsed / duration;
    int32_t index = int32_t(position);
    if (index >= length)
        return 0.0f;
    float a = EnvelopeSample(envelope, index);
    float b = EnvelopeSample(envelope, index + 1);
    return (b - a) * (position - float(index)) + a;
}

Gamepad::Gamepad()
{
    // The lock must be ready before the first command is queued.
    rumbleLock.Init();
    // Copies the configured values at once; with no effects and no connected pads, it queues
    // nothing.
    Tick(0.0f);
}

Gamepad::~Gamepad()
{
    if (backendActive) {
        // Let queued gamepad work finish before the thread and motors stop.
        MainThreadHooks::Drain();
        StopPolling();
        for (int32_t pad = 0; pad < kGamepadCount; ++pad) {
            if (rumbleFunction && (connectedMask & (1u << pad)))
                rumbleFunction(pad, 0.0f, 0.0f);
        }
        backendActive = false;
    }
    MainThreadHooks::Drain();
    for (Array<RumbleEffect>& list : effects) {
        list.Resize(0);
        list.ShrinkToFit();
    }
    {
        // Takes the ring's buffer and frees it after the lock is released.
        RingQueue<RumbleCommand> released;
        // Declared after `released`, so it is destroyed first and the lock is not held while
        // memory is freed.
        SpinLockGuard guard(&rumbleLock);
        rumbleQueue.Swap(released);
    }
    delete backend;
    backend = nullptr;
    firstNotify = Delegate<void(int32_t)>();
    secondNotify = Delegate<void(int32_t)>();
    eventDelegate = Delegate<void(const InputEvent&)>();
}

void Gamepad::Tick(float dt)
{
    ProfileScope scope(3, "Gamepad::Tick");
    std::atomic_ref<float>(deadzone).exchange(cv_i_gamepad_deadzone.value);
    std::atomic_ref<float>(vibration).exchange(cv_i_gamepad_vibration.value);
    uint32_t mask = AtomicLoad(connectedMask);
    for (int32_t pad = 0; pad < kGamepadCount; ++pad)
        UpdatePad(pad, dt, mask);
}

// Sums the pad's live effects (dropping finished ones), ages them, and hands
// a change of level to the back end.
void Gamepad::UpdatePad(int32_t pad, float dt, uint32_t mask)
{
    float strong = 0.0f;
    float weak = 0.0f;
    Array<RumbleEffect>& list = effects[pad];
    // The index advances only past a kept effect, because a removal puts another unvisited one in
    // its place.
    for (int32_t i = 0; i < list.Count();) {
        RumbleEffect& effect = list[i];
        if (effect.elapsed >= effect.duration) {
            list.RemoveAt(i);
            continue;
        }
        strong += RumbleEnvelopeValue(effect.strongEnvelope, effect.elapsed, effect.duration) * effect.strength;
        weak += RumbleEnvelopeValue(effect.weakEnvelope, effect.elapsed, effect.duration) * effect.strength;
        // Ageing follows sampling, so a new effect is first heard at its very start.
        effect.elapsed += dt;
        ++i;
    }
    // Effects keep ageing while the pad is away. The zeroed levels make any remaining rumble count
    // as a change once it reconnects.
    if (!(mask & (1u << pad))) {
        strongLevel[pad] = 0.0f;
        weakLevel[pad] = 0.0f;
        return;
    }
    // When the last effect is dropped, the sums fall to 0 and differ from the stored levels, which
    // sends the stop command.
    if (strong == strongLevel[pad] && weak == weakLevel[pad])
        return;
    strongLevel[pad] = strong;
    weakLevel[pad] = weak;
    QueueRumble(pad, strong, weak);
}

static int32_t WrapPad(int32_t pad)
{
    // The remainder keeps the sign in C++, hence the added count: -1 becomes 3 and 5 becomes 1.
    return ((pad % kGamepadCount) + kGamepadCount) % kGamepadCount;
}

// A back end takes rumble through its motor function or, on Linux, through
// the polling thread.
bool Gamepad::CanRumble() const
{
    return backendActive && (rumbleFunction || polling);
}

void Gamepad::QueueRumble(int32_t pad, float strong, float weak)
{
    pad = WrapPad(pad);
    if (!CanRumble() || !(GetConnectedMask() & (1u << pad)))
        return;
    SpinLockGuard guard(&rumbleLock);
    rumbleQueue.Push(RumbleCommand{pad, strong, weak});
}

uint32_t Gamepad::GetConnectedMask() const
{
    return AtomicLoad(connectedMask);
}

void Gamepad::SetConnectedMask(uint32_t mask)
{
    std::atomic_ref<uint32_t>(connectedMask).exchange(mask);
}

void Gamepad::SetPolling(bool on)
{
    if (on == polling)
        return;
    MainThreadHooks::Drain();
    if (!on) {
        StopPolling();
        return;
    }
    backendActive = true;
    pollThread = StartGamepadPolling(this);
    // After a failed start this stays false, so a later request to switch on tries again.
    polling = pollThread != nullptr;
}

// The thread's destruction closes its devices, which silences their motors.
void Gamepad::StopPolling()
{
    if (pollThread) {
        pollThread->StopAndDelete();
        pollThread = nullptr;
    }
    polling = false;
}

void Gamepad::Vibrate(int32_t pad, const String& strongEnvelope, const String& weakEnvelope,
                      float duration, float strength)
{
    if (duration <= 0.0f)
        return;
    pad = WrapPad(pad);
    if (!CanRumble() || !(GetConnectedMask() & (1u << pad)))
        return;
    RumbleEffect effect;
    effect.strongEnvelope = strongEnvelope;
    effect.weakEnvelope = weakEnvelope;
    effect.duration = duration;
    effect.strength = strength;
    // Adds to the effects already running on the pad instead of replacing them.
    effects[pad].Add(effect);
}
