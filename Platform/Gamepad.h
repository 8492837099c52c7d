// The state of up to four game controllers: which pads are connected, the
// rumble effects requested for each, and the motor levels they add up to.
// The application owns one, ticks it every frame and binds its delegates; a
// platform back end (none on Windows, evdev on Linux) fills the back-end
// fields, polls the pads on its own thread, delivers pad state through
// `eventDelegate` and takes rumble commands from `rumbleQueue`.
//
// On Linux SetPolling starts the "gamepad polling" thread (`pollThread`);
// while it polls, rumble is allowed (`backendActive`) and changed levels go
// to QueueRumble. It reports connections with the pad index through
// `firstNotify` (connected) and `secondNotify` (disconnected).
//
// Tick, Vibrate, SetPolling and destruction run on the main thread. Shared
// with the back end's thread: `deadzone` and `vibration` (atomic exchanges),
// `connectedMask` (atomic; read once per tick) and `rumbleQueue` (guarded by
// `rumbleLock`).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RingQueue.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/String.h"

#include <cstdint>

#include "Platform/InputEvent.h"
class Thread;

constexpr int32_t kGamepadCount = 4;

// One requested vibration. An envelope is a text of digits sampled evenly
// over the duration: '1' to '9' are 1/9 to 9/9 of full strength, anything
// below '1' is 0 and anything above '9' is full.
struct RumbleEffect {
    String strongEnvelope;  // low-frequency motor
    String weakEnvelope;    // high-frequency motor
    float elapsed = 0.0f;   // seconds
    float duration = 0.0f;  // seconds, > 0
    float strength = 1.0f;  // scales both envelopes
};

struct RumbleCommand {
    int32_t pad;  // 0 to 3
    float strong;
    float weak;
};

// The back end's motor call: pad index and the two levels.
using RumbleFunction = void (*)(int32_t pad, float strong, float weak);

// A back end's object; the gamepad deletes it through this destructor.
class GamepadBackend {
public:
    virtual ~GamepadBackend() {}
};

// The level of an envelope at `elapsed` seconds into `duration`: a straight
// line between neighbouring samples, falling to 0 after the last one.
float RumbleEnvelopeValue(const String& envelope, float elapsed, float duration);

class Gamepad {
public:
    Gamepad();
    ~Gamepad();
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    // Refreshes the configuration copies, ages the effects and pushes a
    // rumble command for every connected pad whose levels changed. [dt: s]
    void Tick(float dt);
    // Queues an effect on pad (index taken modulo 4); ignored for a
    // non-positive duration, without a back end or for a pad not connected.
    void Vibrate(int32_t pad, const String& strongEnvelope, const String& weakEnvelope,
                 float duration, float strength);

    // Switches the polling thread on or off, after draining the main-thread
    // queue. Switching off closes the devices, which stops their motors.
    void SetPolling(bool on);
    bool IsPolling() const { return polling; }
    uint32_t GetConnectedMask() const;
    // The back end's thread stores the pads it has open (atomic).
    void SetConnectedMask(uint32_t mask);
    // Queues new motor levels for the back end: only while rumble is allowed,
    // a back end can take them and the pad (index modulo 4) is connected.
    void QueueRumble(int32_t pad, float strong, float weak);

    Delegate<void(int32_t pad)> firstNotify;
    Delegate<void(int32_t pad)> secondNotify;
    Delegate<void(const InputEvent&)> eventDelegate;
    uintptr_t backendWords[2] = {0, 0};
    RumbleFunction rumbleFunction = nullptr;
    Thread* pollThread = nullptr;
    GamepadBackend* backend = nullptr;
    uint32_t connectedMask = 0;       // bit n while pad n is connected
    float deadzone = 0.0f;            // written by atomic exchange each tick
    float vibration = 0.0f;           // written by atomic exchange each tick
    SpinLock rumbleLock;              // guards rumbleQueue
    RingQueue<RumbleCommand> rumbleQueue;
    Array<RumbleEffect> effects[kGamepadCount];
    float strongLevel[kGamepadCount] = {0, 0, 0, 0};
    float weakLevel[kGamepadCount] = {0, 0, 0, 0};
    bool backendActive = false;
    bool polling = false;  // main thread only

private:
    void UpdatePad(int32_t pad, float dt, uint32_t mask);
    bool CanRumble() const;
    void StopPolling();
};

// Starts the platform's polling thread for the gamepad: the started thread,
// or null when it could not start.
Thread* StartGamepadPolling(Gamepad* gamepad);
