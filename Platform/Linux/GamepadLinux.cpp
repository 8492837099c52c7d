/*
 * Polls joystick event devices on a thread of its own and turns their events into gamepad records
 * for the main thread. Each pass sends the queued rumble, reads the pads that have a device, scans
 * the folder when an empty slot is due, and ends by posting the difference in connected pads. A
 * batch of events is folded into the pad's previous buttons and raw sticks; FinishRecord then
 * applies the dead zone and compares the result with the last record. The device table and the pad
 * states have no lock, so the thread must have ended before another thread calls CloseDevices.
 */
#include "Platform/Linux/GamepadLinux.h"

#include "Core/Base/Atomic.h"
#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/DirectoryIterator.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Platform/Gamepad.h"
#include "Platform/Linux/EvdevCalls.h"

#include <cerrno>
#include <cmath>
#include <linux/input.h>

constexpr int32_t kPollEvents = 8;          // events read per pad and pass
// 100 passes of 10 ms make about one second, the same wait as a single idle sleep. PollPass relies
// on this when it counts an idle sleep as 100 passes.
constexpr int32_t kRescanPasses = 100;      // an empty slot's wait between scans
constexpr int32_t kConnectedSleepMs = 10;
constexpr int32_t kIdleSleepMs = 1000;
constexpr uint16_t kRumbleReplayMs = 0x7FFF;
// ABS_Z and ABS_RZ carry analogue triggers; from here on they count as held.
constexpr int32_t kTriggerPressed = 512;

// These bits, the trigger bits and the bits in kButtons share one buttons word, so no two of them
// may overlap.
constexpr uint32_t kHatUp = 0x1, kHatDown = 0x2, kHatLeft = 0x4, kHatRight = 0x8;
constexpr uint32_t kLeftTriggerBit = 0x10000, kRightTriggerBit = 0x20000;

struct ButtonCode {
    uint16_t code;
    uint32_t bit;
};

// A key code that is missing from this table is ignored by ApplyKey.
static const ButtonCode kButtons[] = {
    {BTN_START, 0x10}, {BTN_SELECT, 0x20}, {BTN_THUMBL, 0x40}, {BTN_THUMBR, 0x80},
    {BTN_TL, 0x100},   {BTN_TR, 0x200},    {BTN_A, 0x1000},    {BTN_B, 0x2000},
    {BTN_X, 0x4000},   {BTN_Y, 0x8000},
};

// Reads one 24-byte record field by field at fixed offsets, so the buffer needs no alignment. The
// caller must provide all 24 bytes.
EvdevEvent EvdevEvent::Parse(const uint8_t* bytes)
{
    EvdevEvent event;
    event.seconds = int64_t(LoadU64(bytes));
    event.microseconds = int64_t(LoadU64(bytes + 8));
    event.type = LoadU16(bytes + 16);
    event.code = LoadU16(bytes + 18);
    // The cast back to signed keeps negative axis readings, such as a stick pushed left.
    event.value = int32_t(LoadU32(bytes + 20));
    return event;
}

void EvdevEvent::Store(uint8_t* bytes) const
{
    // Each 64-bit time goes out as two 32-bit halves, the low half at the lower offset.
    StoreU32(bytes, uint32_t(uint64_t(seconds)));
    StoreU32(bytes + 4, uint32_t(uint64_t(seconds) >> 32));
    StoreU32(bytes + 8, uint32_t(uint64_t(microseconds)));
    StoreU32(bytes + 12, uint32_t(uint64_t(microseconds) >> 32));
    StoreU16(bytes + 16, type);
    StoreU16(bytes + 18, code);
    StoreU32(bytes + 20, uint32_t(value));
}

float EvdevStickValue(int32_t value)
{
    // A reading of -32768 gives slightly less than -1, which is why the result is clamped on the
    // next line.
    float v = float(value) / 32767.0f;
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

float ApplyStickDeadZone(float value, float deadzone)
{
    // The negated test also turns a NaN dead zone into 0.
    if (!(deadzone > 0.0f))
        deadzone = 0.0f;
    // Returning here also protects the divisions below: with a dead zone of 1, any value within
    // [-1, 1] leaves before 1 - deadzone becomes a divisor of 0.
    if (std::fabs(value) <= deadzone)
        return 0.0f;
    // With a dead zone of 0.2, a value of 0.6 becomes 0.4 / 0.8 = 0.5, and full deflection stays
    // 1.
    if (value > 0.0f)
        return (value - deadzone) / (1.0f - deadzone);
    return (value + deadzone) / (1.0f - deadzone);
}

uint16_t RumbleMagnitude(float level, float vibration)
{
    float scaled = level * vibration;
    // Written so that a NaN level ends at 0.
    if (!(scaled > 0.0f))
        scaled = 0.0f;
    if (scaled > 1.0f)
        scaled = 1.0f;
    // A scaled level of 0.5 gives 32767.5 and rounds to 32768. The clamps above keep the result
    // within 16 bits.
    return uint16_t(std::lround(scaled * 65535.0f));
}

GamepadLinux::GamepadLinux(Gamepad* owner, const EvdevCalls* deviceCalls) : gamepad(owner), calls(deviceCalls)
{
    SetName(String::StringFromCStr("gamepad polling"));
    for (int32_t pad = 0; pad < kGamepadCount; ++pad) {
        ResetPad(pad);
        // A countdown of 0 makes every slot due at once, so the first pass already scans for
        // devices.
        pads[pad].countdown = 0;
    }
}

GamepadLinux::~GamepadLinux()
{
    // The body must be gone before the devices it reads are closed.
    Stop();
    CloseDevices();
}

// The signal only ends the sleep; Poll leaves its loop through IsStopRequested. Without it a stop
// could wait out an idle sleep of 1000 ms.
void GamepadLinux::RequestStop()
{
    wake.Signal();
}

void GamepadLinux::Run()
{
    Poll();
}

void GamepadLinux::Poll()
{
    // The first pass counts as following a long sleep.
    int32_t sleptMs = kIdleSleepMs;
    while (!IsStopRequested()) {
        int32_t sleepMs = PollPass(sleptMs);
        // Checked again after the pass, so that a stop requested while devices were being read
        // does not start another sleep.
        if (IsStopRequested())
            break;
        wake.Wait(sleepMs);
        sleptMs = sleepMs;
    }
}

// True when the slot is due in this pass. A slot counts down only while it
// waits; one that is due stays due, so the count never runs past zero.
static bool CountDown(int32_t* countdown, int32_t step)
{
    // A slot with a device rests here at 0 or below and is therefore read in every pass. When its
    // device is dropped, the slot is due for a scan in the next pass.
    if (*countdown < 1)
        return true;
    *countdown -= step;
    return *countdown <= 0;
}

int32_t GamepadLinux::PollPass(int32_t sleptMs)
{
    ProfileScope scope(2, "Gamepad poll");
    ServiceRumble();
    // A countdown of 100 drops by 1 after a 10 ms sleep, but by 100 after an idle sleep, so one
    // idle sleep is enough to make a slot due.
    int32_t step = sleptMs == kConnectedSleepMs ? 1 : kRescanPasses;
    // Drops and scans edit this copy. The connection changes are worked out once at the end, from
    // the net result of the pass.
    uint32_t newMask = mask;
    bool scanned = false;
    for (int32_t pad = 0; pad < kGamepadCount; ++pad) {
        if (!CountDown(&pads[pad].countdown, step))
            continue;
        if (FindDevice(pad) >= 0) {
            ReadPad(pad, &newMask);
            continue;
        }
        // One scan fills as many free slots as there are new devices, so further empty slots in
        // the same pass need no scan of their own.
        if (!scanned) {
            Scan(&newMask);
            scanned = true;
        }
        pads[pad].countdown = kRescanPasses;
    }
    mask = newMask;
    PostConnectionChanges(newMask);
    return newMask != 0 ? kConnectedSleepMs : kIdleSleepMs;
}

void GamepadLinux::ServiceRumble()
{
    // Read once before the loop, so all commands of this pass are scaled alike.
    float vibration = AtomicLoad(gamepad->vibration);
    SpinLockGuard guard(&gamepad->rumbleLock);
    RingQueue<RumbleCommand>& queue = gamepad->rumbleQueue;
    while (!queue.IsEmpty()) {
        RumbleCommand command = queue.Front();
        // The command is removed before its pad is looked up, so one for a pad without an open
        // device is discarded and does not block the queue.
        queue.Pop();
        int32_t index = FindDevice(command.pad);
        if (index >= 0)
            UploadRumble(&devices.ValueAt(index), command.strong, command.weak, vibration);
    }
}

// Uploads the levels as the device's rumble effect and starts it. The first
// upload lets the device issue an id; later ones replace that effect.
void GamepadLinux::UploadRumble(EvdevDevice* device, float strong, float weak, float vibration)
{
    if (device->fd < 0)
        return;
    ff_effect effect = {};
    effect.type = FF_RUMBLE;
    // An id of -1 asks the kernel for a new effect, and the ioctl writes the issued id back into
    // the structure. It is kept only when the call succeeds.
    effect.id = int16_t(device->effectId);
    effect.replay.length = kRumbleReplayMs;
    effect.u.rumble.strong_magnitude = RumbleMagnitude(strong, vibration);
    effect.u.rumble.weak_magnitude = RumbleMagnitude(weak, vibration);
    if (calls->ioctl(device->fd, EVIOCSFF, reinterpret_cast<uintptr_t>(&effect)) >= 0)
        device->effectId = effect.id;
    // Without an effect of its own the device has nothing to start.
    if (device->effectId < 0)
        return;
    // Writing an EV_FF event with the effect id as code and a value of 1 plays the effect once.
    EvdevEvent start = {0, 0, EV_FF, uint16_t(device->effectId), 1};
    uint8_t bytes[kEvdevEventSize];
    start.Store(bytes);
    calls->write(device->fd, bytes, kEvdevEventSize);
}

void GamepadLinux::ReadPad(int32_t pad, uint32_t* newMask)
{
    // PollPass has just found an open device for this pad, so the index is valid here.
    int32_t index = FindDevice(pad);
    EvdevDevice& device = devices.ValueAt(index);
    uint8_t bytes[kPollEvents * kEvdevEventSize];
    int32_t error = 0;
    int32_t got = calls->read(device.fd, bytes, int32_t(sizeof bytes), &error);
    if (got < 0) {
        // EAGAIN means that no event is waiting, and the pad keeps its state. Any other error is
        // taken as the loss of the device.
        if (error != EAGAIN)
            DropDevice(index, newMask);
        return;
    }
    InputEvent record = MakeInputEvent(kInputGamepad);
    record.pad = pad;
    // The device reports changes only, so buttons that get no event in this batch must carry over
    // from the last record.
    record.buttons = pads[pad].last.buttons;
    // A partial record cannot come from an event device; it is left out.
    ApplyEvents(pad, bytes, got / kEvdevEventSize, &record);
    FinishRecord(pad, &record);
}

static void SetBit(uint32_t* bits, uint32_t bit, bool on)
{
    *bits = on ? (*bits | bit) : (*bits & ~bit);
}

// Both directions are cleared first, because a hat can swing from one side to the other without a
// centre reading between them. For ABS_HAT0X, -1 leaves only 0x4 set and 1 leaves only 0x8.
static void ApplyHat(uint32_t* bits, int32_t value, uint32_t negative, uint32_t positive)
{
    *bits &= ~(negative | positive);
    if (value < 0)
        *bits |= negative;
    else if (value > 0)
        *bits |= positive;
}

static void ApplyKey(uint32_t* bits, uint16_t code, int32_t value)
{
    for (const ButtonCode& button : kButtons) {
        if (button.code == code) {
            // Any value other than 0 counts as held, which includes the autorepeat value 2.
            SetBit(bits, button.bit, value != 0);
            return;
        }
    }
}

// Folds the events in order into the record's buttons and the pad's raw sticks, so the record
// shows the state after the last event of the batch.
void GamepadLinux::ApplyEvents(int32_t pad, const uint8_t* bytes, int32_t count, InputEvent* record)
{
    float* raw = pads[pad].rawSticks;
    for (int32_t i = 0; i < count; ++i) {
        EvdevEvent event = EvdevEvent::Parse(bytes + i * kEvdevEventSize);
        if (event.type == EV_KEY) {
            ApplyKey(&record->buttons, event.code, event.value);
            continue;
        }
        if (event.type != EV_ABS)
            continue;
        switch (event.code) {
        case ABS_X: raw[0] = EvdevStickValue(event.value); break;
        // evdev counts downwards as positive on the Y axes; the sign is turned so that up is
        // positive in the record.
        case ABS_Y: raw[1] = -EvdevStickValue(event.value); break;
        case ABS_RX: raw[2] = EvdevStickValue(event.value); break;
        case ABS_RY: raw[3] = -EvdevStickValue(event.value); break;
        // A reading of 511 clears the bit and 512 sets it. Only the button bits follow the
        // triggers here.
        case ABS_Z: SetBit(&record->buttons, kLeftTriggerBit, event.value >= kTriggerPressed); break;
        case ABS_RZ: SetBit(&record->buttons, kRightTriggerBit, event.value >= kTriggerPressed); break;
        case ABS_HAT0X: ApplyHat(&record->buttons, event.value, kHatLeft, kHatRight); break;
        case ABS_HAT0Y: ApplyHat(&record->buttons, event.value, kHatUp, kHatDown); break;
        default: break;
        }
    }
}

// The exact comparison of floats works because the same raw reading and dead zone give the same
// stick value each time.
static bool SameRecord(const InputEvent& a, const InputEvent& b)
{
    return a.pad == b.pad && a.buttons == b.buttons && a.changedButtons == b.changedButtons &&
           a.leftTrigger == b.leftTrigger && a.rightTrigger == b.rightTrigger && a.leftStickX == b.leftStickX &&
           a.leftStickY == b.leftStickY && a.rightStickX == b.rightStickX && a.rightStickY == b.rightStickY;
}

static void PostRecord(Gamepad* gamepad, const InputEvent& record)
{
    // The record is captured by value, since the caller's record is gone by the time the task
    // runs. The Gamepad is captured as a pointer and must outlive the task.
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([gamepad, record] { gamepad->eventDelegate(record); }));
}

// Sticks get the dead zone from their raw readings, so a held stick keeps
// its value however many reads pass without a new reading.
void GamepadLinux::FinishRecord(int32_t pad, InputEvent* record)
{
    // Read for each record, so a new dead zone takes effect with the pad's next successful read.
    float deadzone = AtomicLoad(gamepad->deadzone);
    const float* raw = pads[pad].rawSticks;
    record->leftStickX = ApplyStickDeadZone(raw[0], deadzone);
    record->leftStickY = ApplyStickDeadZone(raw[1], deadzone);
    record->rightStickX = ApplyStickDeadZone(raw[2], deadzone);
    record->rightStickY = ApplyStickDeadZone(raw[3], deadzone);
    InputEvent& last = pads[pad].last;
    if (!SameRecord(*record, last)) {
        // Going from 0x1000 to 0x3000 gives 0x2000, the one button that changed.
        record->changedButtons = last.buttons ^ record->buttons;
        PostRecord(gamepad, *record);
    }
    last = *record;
}

void GamepadLinux::DropDevice(int32_t index, uint32_t* newMask)
{
    // This refers into the table, so the pad and the descriptor must be used before RemoveAt takes
    // the entry out.
    EvdevDevice& device = devices.ValueAt(index);
    *newMask &= ~(1u << device.pad);
    if (device.fd >= 0)
        calls->close(device.fd);
    devices.RemoveAt(index);
}

void GamepadLinux::Scan(uint32_t* newMask)
{
    names.Clear();
    DirectoryIterator listing;
    String folder = String::StringFromCStr(calls->folder);
    if (listing.Open(folder, DirectoryIterator::kIncludeLinks)) {
        DirectoryEntry entry;
        while (listing.Next(entry))
            if (!entry.isFolder && entry.name.FindCStr("-event-joystick") >= 0)
                names.Add(entry.name);
    }
    for (const String& name : names) {
        // The entry name identifies a device, so one that is already open keeps its pad and its
        // descriptor.
        if (devices.Find(name) >= 0)
            continue;
        int32_t pad = LowestFreePad();
        if (pad < 0)
            break;
        String path = String::ConcatStringCStr(folder, "/");
        path.Append(name);
        int32_t fd = calls->open(path.CStr());
        if (fd < 0)
            continue;
        // The entry is added only after a successful open. A device that cannot be opened takes no
        // pad and is tried again at the next scan.
        devices.ValueAt(devices.FindOrAdd(name)) = EvdevDevice{pad, fd, -1};
        // A new device starts from rest, not from what the last one held.
        ResetPad(pad);
        *newMask |= 1u << pad;
    }
}

int32_t GamepadLinux::FindDevice(int32_t pad) const
{
    for (int32_t i = 0; i < devices.Count(); ++i)
        if (devices.ValueAt(i).pad == pad && devices.ValueAt(i).fd >= 0)
            return i;
    return -1;
}

int32_t GamepadLinux::LowestFreePad() const
{
    // With pads 0 and 2 in use the bits are 101 in binary, and the loop below returns 1.
    uint32_t used = 0;
    for (int32_t i = 0; i < devices.Count(); ++i)
        used |= 1u << devices.ValueAt(i).pad;
    for (int32_t pad = 0; pad < kGamepadCount; ++pad)
        if (!(used & (1u << pad)))
            return pad;
    return -1;
}

// Leaves the countdown alone, since PollPass manages that itself.
void GamepadLinux::ResetPad(int32_t pad)
{
    PadState& state = pads[pad];
    state.last = MakeInputEvent(kInputGamepad);
    state.last.pad = pad;
    for (float& value : state.rawSticks)
        value = 0.0f;
}

uint32_t GamepadLinux::GetDeviceMask() const
{
    uint32_t bits = 0;
    for (int32_t i = 0; i < devices.Count(); ++i)
        if (devices.ValueAt(i).fd >= 0)
            bits |= 1u << devices.ValueAt(i).pad;
    return bits;
}

static void PostConnection(Gamepad* gamepad, int32_t pad, bool connected)
{
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([gamepad, pad, connected] {
        if (connected)
            gamepad->firstNotify(pad);
        else
            gamepad->secondNotify(pad);
    }));
}

// The mask is stored before the tasks are posted, so a hook that runs on
// the main thread already finds its pad in it (and may rumble it).
void GamepadLinux::PostConnectionChanges(uint32_t newMask)
{
    // Going from pads 0 and 1 to pads 0 and 2 changes bits 1 and 2: pad 1 is reported as lost and
    // pad 2 as connected.
    uint32_t changed = gamepad->GetConnectedMask() ^ newMask;
    if (changed == 0)
        return;
    gamepad->SetConnectedMask(newMask);
    for (int32_t pad = 0; pad < kGamepadCount; ++pad)
        if (changed & (1u << pad))
            PostConnection(gamepad, pad, (newMask & (1u << pad)) != 0);
}

// Posts no disconnections and leaves the connected mask as it is; it deals with the devices alone.
void GamepadLinux::CloseDevices()
{
    for (int32_t i = 0; i < devices.Count(); ++i) {
        EvdevDevice& device = devices.ValueAt(i);
        if (device.fd < 0)
            continue;
        if (device.effectId >= 0) {
            calls->ioctl(device.fd, EVIOCRMFF, uintptr_t(device.effectId));
            EvdevEvent stop = {0, 0, EV_FF, uint16_t(device.effectId), 0};
            uint8_t bytes[kEvdevEventSize];
            stop.Store(bytes);
            calls->write(device.fd, bytes, kEvdevEventSize);
        }
        calls->close(device.fd);
        device.fd = -1;
    }
    devices.Clear();
    names.Clear();
}

// Returns a started thread that the caller must delete, or null when it could not be started.
Thread* StartGamepadPolling(Gamepad* gamepad)
{
    GamepadLinux* thread = new GamepadLinux(gamepad, GetEvdevCalls());
    if (!thread->Start()) {
        delete thread;
        return nullptr;
    }
    thread->SetPriority(-1);
    return thread;
}
