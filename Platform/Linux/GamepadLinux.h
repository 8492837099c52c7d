// The Linux back end of Gamepad: the "gamepad polling" thread. It finds
// joystick event devices ("*-event-joystick" entries of /dev/input/by-id, at
// most four pads, each taking the lowest free index), reads their key and
// absolute-axis events into gamepad records, and posts every changed record
// and every connection change to the main thread; it uploads the rumble
// levels that Gamepad::QueueRumble queues as force-feedback effects.
//
// Gamepad::SetPolling creates, starts and deletes it. The thread owns the
// device table and the per-pad records; it shares with the main thread only
// what Gamepad lists (the rumble queue under its spin lock, the connected
// mask, the dead zone and the vibration scale). Each device keeps its own
// force-feedback effect id, since the kernel issues ids per device.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"
#include "Platform/InputEvent.h"

#include <cstdint>

class Gamepad;
struct EvdevCalls;

// The kernel's input_event on 64-bit Linux, in record order.
struct EvdevEvent {
    int64_t seconds;
    int64_t microseconds;
    uint16_t type;
    uint16_t code;
    int32_t value;

    static EvdevEvent Parse(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;
};
static_assert(sizeof(EvdevEvent) == 24, "input_event of 64-bit Linux");
constexpr int32_t kEvdevEventSize = 24;

// An axis reading as a stick value: value / 32767 clamped to [-1, 1]. The
// device's own range is not consulted.
float EvdevStickValue(int32_t value);
// |value| <= deadzone gives 0; beyond it the rest is stretched back to 1.
// A dead zone below 0 counts as 0. [deadzone: 0 to 1]
float ApplyStickDeadZone(float value, float deadzone);
// A motor level as a force-feedback magnitude: level x vibration clamped to
// [0, 1], times 65535, rounded half away from zero.
uint16_t RumbleMagnitude(float level, float vibration);

// One open joystick device.
struct EvdevDevice {
    int32_t pad;       // 0 to 3
    int32_t fd;        // -1 once closed
    int32_t effectId;  // the device's rumble effect, -1 before the first upload
};

class GamepadLinux : public Thread {
public:
    // Not started; `calls` must outlive the object.
    GamepadLinux(Gamepad* owner, const EvdevCalls* calls);
    // Stops the thread when it runs, then CloseDevices.
    ~GamepadLinux() override;

    void RequestStop() override;
    void Run() override;

    // The thread body: passes until a stop is requested.
    void Poll();
    // One pass: rumble requests, reads of the due pads, a scan for an empty
    // slot, connection changes. Returns the sleep before the next pass [ms]:
    // 10 while a pad is connected, else 1000. [sleptMs: the previous sleep]
    int32_t PollPass(int32_t sleptMs);
    // Removes each device's effect, stops its motors and closes every
    // descriptor; the table is empty afterwards.
    void CloseDevices();

    // Pads with an open device, bit p for pad p.
    uint32_t GetDeviceMask() const;

private:
    struct PadState {
        InputEvent last;      // the record last posted (or started from)
        float rawSticks[4];   // left x, y, right x, y before the dead zone
        int32_t countdown;    // passes until an empty slot is due for a scan
    };

    void ServiceRumble();
    void UploadRumble(EvdevDevice* device, float strong, float weak, float vibration);
    void ReadPad(int32_t pad, uint32_t* mask);
    void ApplyEvents(int32_t pad, const uint8_t* bytes, int32_t count, InputEvent* record);
    void FinishRecord(int32_t pad, InputEvent* record);
    void DropDevice(int32_t index, uint32_t* mask);
    void Scan(uint32_t* mask);
    int32_t FindDevice(int32_t pad) const;
    int32_t LowestFreePad() const;
    void ResetPad(int32_t pad);
    void PostConnectionChanges(uint32_t mask);

    Gamepad* gamepad;
    const EvdevCalls* calls;
    HashMap<String, EvdevDevice> devices;  // by directory-entry name
    Array<String> names;                   // joystick entries of the last scan
    PadState pads[4];
    uint32_t mask = 0;                     // pads connected after the last pass
    Event wake;                            // signalled by RequestStop: ends a sleep early
};
