/*
 * Drives the Linux gamepad poller against joystick devices made of FIFOs and checks both
 * directions of traffic. Input runs from packed event records written into a FIFO, through the
 * poller's reads, into tasks on a main-thread queue, and out to delegates or application hooks
 * once the test drains that queue. Rumble runs the other way, from the gamepad's queue to upload
 * and start calls that the fake records. One fixture steps the poller pass by pass on the test's
 * own thread; the other lets an application run the real polling thread, so the fake's shared
 * state sits behind a mutex.
 */
#include "Platform/Linux/GamepadLinux.h"

#include "Core/Threads/MainThreadHooks.h"
#include "Platform/GameApplication.h"
#include "Platform/Gamepad.h"
#include "Platform/Linux/EvdevCalls.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <linux/input.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A force-feedback call as the fake device saw it.
struct FfCall {
    std::string device;  // entry name
    std::string kind;    // "upload", "start", "stop", "remove"
    // The id as the caller sent it: -1 on an upload that asks for a new effect, even though the
    // fake then hands one out.
    int32_t id;
    // Filled in for uploads; the other kinds record both magnitudes as 0.
    uint16_t strong;
    uint16_t weak;
    // False marks a request the fake refused. It is recorded all the same, so a test can tell a
    // wrong id from a call that was not made.
    bool ok;
};

// Joystick devices made of FIFOs in a temporary folder. Reads are the FIFO's
// own (a FIFO opened read-write is its own writer, so an empty one answers
// EAGAIN like a quiet device); writes and force-feedback requests are
// recorded instead of reaching the FIFO. Each opened device issues its own
// effect ids and refuses ids it never issued, as the kernel does. A device
// can be made to fail its reads with ENODEV (a pulled cable).
struct FakeEvdev {
    struct Device {
        std::string name;
        std::vector<int32_t> issued;
        int32_t nextId;
        // Belongs to one opening of the device, not to its name: a device opened again gets a new
        // entry that starts out working.
        bool failing = false;
    };

    std::mutex mutex;
    std::string folder;
    std::map<int32_t, Device> open;  // by descriptor
    // Names in the order of opening, kept after a close, so that opened[2] is the third successful
    // open of the test.
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    std::vector<FfCall> calls;
    int32_t openCount = 0;
};

// The call table holds plain function pointers with no context argument, so the fake functions
// find their state here. It must stay set for as long as a poller can call them.
FakeEvdev* g_fake = nullptr;

std::string BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int32_t FakeOpen(const char* path)
{
    int fd = ::open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    // Ids of different devices never coincide, so a borrowed id shows.
    int32_t base = 100 * ++g_fake->openCount;
    g_fake->open[fd] = FakeEvdev::Device{BaseName(path), {}, base};
    g_fake->opened.push_back(BaseName(path));
    return fd;
}

int32_t FakeRead(int32_t fd, void* buffer, int32_t size, int32_t* error)
{
    {
        std::lock_guard<std::mutex> lock(g_fake->mutex);
        // Checked before the FIFO is touched, so bytes still waiting in it are not delivered once
        // the device has failed.
        if (g_fake->open[fd].failing) {
            *error = ENODEV;
            return -1;
        }
    }
    ssize_t got = ::read(fd, buffer, size_t(size));
    *error = got < 0 ? errno : 0;
    return got < 0 ? -1 : int32_t(got);
}

int32_t FakeWrite(int32_t fd, const void* data, int32_t size)
{
    input_event event;
    if (size != int32_t(sizeof event))
        return -1;
    // Copied out rather than cast, so the caller's buffer needs no particular alignment.
    std::memcpy(&event, data, sizeof event);
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    // For a force-feedback event the code is the effect id, and the value tells start (non-zero)
    // from stop (0). Events of other types are accepted without a record.
    if (event.type == EV_FF)
        g_fake->calls.push_back({g_fake->open[fd].name, event.value ? "start" : "stop", event.code, 0, 0, true});
    return size;
}

bool Issued(const FakeEvdev::Device& device, int32_t id)
{
    for (int32_t known : device.issued)
        if (known == id)
            return true;
    return false;
}

int32_t FakeIoctl(int32_t fd, unsigned long request, uintptr_t argument)
{
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    FakeEvdev::Device& device = g_fake->open[fd];
    if (request == EVIOCSFF) {
        // For an upload the argument is the address of the effect, and a new id is written back
        // into it. For a removal further down, the argument is the id itself.
        ff_effect* effect = reinterpret_cast<ff_effect*>(argument);
        bool ok = effect->type == FF_RUMBLE && (effect->id == -1 || Issued(device, effect->id));
        // Saved before the effect's id is overwritten below; otherwise a first upload would be
        // recorded with id 100 instead of the -1 that was sent.
        int32_t sentId = effect->id;
        if (ok && effect->id == -1) {
            effect->id = int16_t(device.nextId++);
            device.issued.push_back(effect->id);
        }
        g_fake->calls.push_back({device.name, "upload", sentId, effect->u.rumble.strong_magnitude,
                                 effect->u.rumble.weak_magnitude, ok});
        return ok ? 0 : -1;
    }
    if (request == EVIOCRMFF) {
        bool ok = Issued(device, int32_t(argument));
        g_fake->calls.push_back({device.name, "remove", int32_t(argument), 0, 0, ok});
        return ok ? 0 : -1;
    }
    return -1;
}

void FakeClose(int32_t fd)
{
    // Held over both the erase and the close. The system may give the same descriptor number to
    // the next open, and that open can then add its entry only after the old one is gone.
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    g_fake->closed.push_back(g_fake->open[fd].name);
    g_fake->open.erase(fd);
    ::close(fd);
}

struct RawEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// The events as 24-byte input_event records, packed by Python's struct.
std::string PackEvents(const std::vector<RawEvent>& events)
{
    std::string input;
    for (const RawEvent& e : events)
        input += std::to_string(e.type) + " " + std::to_string(e.code) + " " + std::to_string(e.value) + "\n";
    // Packing outside C++ gives the tests a layout that does not depend on the code under test.
    // The '<' in the format means little-endian without padding, so a record is 8 + 8 + 2 + 2 + 4
    // = 24 bytes. Each event carries the same fixed time.
    std::string hex = OracleProcess::RunPythonOnInput(
        "evdev_events.py",
        "import struct, sys\n"
        "out = b''\n"
        "for line in open(sys.argv[1]):\n"
        "    t, c, v = map(int, line.split())\n"
        "    out += struct.pack('<qqHHi', 1700000000, 250000, t, c, v)\n"
        "print(out.hex())\n",
        input);
    std::string bytes;
    // Two hex digits make one byte, so "0300" becomes 3 and 0. The loop ends at the newline that
    // print adds. Empty output gives an empty string, which the callers' size checks catch.
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Main-thread tasks collect here until the test drains them.
struct TaskQueue {
    std::mutex mutex;
    std::vector<MainThreadHooks::Task> tasks;

    static void Post(TaskQueue* queue, const MainThreadHooks::Task& task)
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->tasks.push_back(task);
    }
    static void Drain(TaskQueue* queue)
    {
        std::vector<MainThreadHooks::Task> taken;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // The tasks are taken out under the lock but run without it, so a task may post
            // another one without deadlock. Such a new task waits for the next drain.
            taken.swap(queue->tasks);
        }
        for (const MainThreadHooks::Task& task : taken)
            task();
    }
};

// What the gamepad's delegates deliver, in order.
struct Delivered {
    std::vector<std::string> connections;
    std::vector<InputEvent> records;

    static void Connected(Delivered* d, int32_t pad) { d->connections.push_back("connected " + std::to_string(pad)); }
    static void Disconnected(Delivered* d, int32_t pad)
    {
        d->connections.push_back("disconnected " + std::to_string(pad));
    }
    static void Record(Delivered* d, const InputEvent& event) { d->records.push_back(event); }
};

constexpr const char* kJoystickSuffix = "-event-joystick";

// Core, a temporary folder for the FIFO joysticks and the fake device calls
// on it, which the next polling thread uses.
class FakeEvdevTest : public ::testing::Test {
protected:
    FakeEvdevTest()
    {
        fake.folder = folder.path;
        g_fake = &fake;
        // The table keeps a pointer into fake.folder, so that string must not change while the
        // table is in use.
        table = EvdevCalls{fake.folder.c_str(), &FakeOpen, &FakeRead, &FakeWrite, &FakeIoctl, &FakeClose};
        SetEvdevCalls(&table);
    }
    // Runs after the derived fixture's destructor has deleted its poller or application, so those
    // can still close their devices through the fake.
    ~FakeEvdevTest() override
    {
        SetEvdevCalls(nullptr);
        g_fake = nullptr;
    }

    // Members are built in this order and destroyed in reverse, so the core is up before the
    // folder and the fake exist and outlives both.
    CoreStartup core;
    TempFolder folder;
    FakeEvdev fake;
    EvdevCalls table = {};
};

// A polling object driven pass by pass on the test's thread; main-thread
// tasks wait in a queue until the test drains it.
class GamepadLinuxTest : public FakeEvdevTest {
protected:
    GamepadLinuxTest()
    {
        MainThreadHooks::Post.Bind(&queue, &TaskQueue::Post);
        MainThreadHooks::Drain.Bind(&queue, &TaskQueue::Drain);
        gamepad = new Gamepad;
        // In these tests firstNotify reports a connected pad and secondNotify a disconnected one.
        gamepad->firstNotify.Bind(&delivered, &Delivered::Connected);
        gamepad->secondNotify.Bind(&delivered, &Delivered::Disconnected);
        gamepad->eventDelegate.Bind(&delivered, &Delivered::Record);
    }
    ~GamepadLinuxTest() override
    {
        // Stays null in a test that does not start a poller, and deleting null does nothing.
        delete poller;
        // Queued tasks reach the gamepad: they run while it still exists.
        TaskQueue::Drain(&queue);
        delete gamepad;
        // The hooks point at the queue member, which is destroyed right after this body, so they
        // are cleared here.
        MainThreadHooks::UnbindPostHooks();
        MainThreadHooks::Drain = MainThreadHooks::DrainHook();
    }

    // Returns the bare entry name, the form in which the fake lists opened and closed devices, not
    // the full path.
    std::string AddJoystick(const std::string& stem)
    {
        std::string name = stem + kJoystickSuffix;
        EXPECT_EQ(mkfifo(folder.Path(name).c_str(), 0600), 0) << name;
        return name;
    }

    // Feeds events to a device through a second end of its FIFO.
    void Feed(const std::string& name, const std::vector<RawEvent>& events)
    {
        std::string bytes = PackEvents(events);
        ASSERT_EQ(bytes.size(), events.size() * 24);
        // A non-blocking open for writing fails with ENXIO when nobody has the FIFO open for
        // reading. The poller must therefore have opened the device before a test feeds it.
        int fd = ::open(folder.Path(name).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }

    void StartPoller() { poller = new GamepadLinux(gamepad, &table); }

    // Passes after a 10 ms sleep, as while a pad is connected.
    void Passes(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            poller->PollPass(10);
        // Drained once after the last pass, so a test sees the results of all the passes together,
        // in the order they were posted.
        TaskQueue::Drain(&queue);
    }

    // Connects the FIFOs in one pass and waits out the new pads' rescan
    // countdown, so the next pass reads them.
    void ConnectAndSettle()
    {
        poller->PollPass(1000);
        // 100 passes of 10 ms count as 1000 ms for the poller's countdown.
        Passes(100);
    }

    // Reaches only devices that are open now, so call it after the poller has connected them. The
    // effect shows at the next read.
    void SetFailing(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        for (auto& [fd, device] : fake.open)
            if (device.name == name)
                device.failing = true;
    }

    // Hands over the calls recorded so far and leaves the list empty, so each check counts just
    // what happened since the previous one.
    std::vector<FfCall> TakeFfCalls()
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        std::vector<FfCall> out;
        out.swap(fake.calls);
        return out;
    }

    TaskQueue queue;
    Delivered delivered;
    Gamepad* gamepad = nullptr;
    GamepadLinux* poller = nullptr;
};

}  // namespace

TEST(GamepadLinuxValues, StickScaleDeadZoneAndRumbleMagnitude)
{
    struct Stick { int32_t value; float out; };
    // The divisor is 32767, so -32768 would fall slightly below -1 and is clamped, as is 70000 at
    // the upper end.
    for (const Stick& c : {Stick{0, 0.0f}, {32767, 1.0f}, {-32767, -1.0f}, {-32768, -1.0f}, {16384, 16384.0f / 32767},
                           {70000, 1.0f}})
        EXPECT_FLOAT_EQ(EvdevStickValue(c.value), c.out) << c.value;

    struct Zone { float value; float deadzone; float out; };
    // What lies outside the zone is stretched back over the full range: (0.625 - 0.25) / 0.75 =
    // 0.5, with the sign kept. A value exactly on the edge gives 0. With a dead zone of -0.5 the
    // plain formula would turn a centred stick into 0.5 / 1.5, so that row expects 0.
    for (const Zone& c : {Zone{0.2f, 0.25f, 0.0f}, {0.625f, 0.25f, 0.5f}, {-0.625f, 0.25f, -0.5f}, {0.25f, 0.25f, 0.0f},
                          {-0.25f, 0.25f, 0.0f}, {1.0f, 0.25f, 1.0f}, {0.3f, 0.0f, 0.3f}, {0.0f, -0.5f, 0.0f},
                          {0.9f, 1.0f, 0.0f}})
        EXPECT_FLOAT_EQ(ApplyStickDeadZone(c.value, c.deadzone), c.out) << c.value << " in " << c.deadzone;

    struct Magnitude { float level; float vibration; uint16_t out; };
    // The magnitude is level x vibration x 65535, rounded: 0.5 x 0.5 gives 16383.75, hence 16384.
    // Products above 1 are clamped to 65535, while negative levels and NaN must come out as 0.
    for (const Magnitude& c : {Magnitude{1.0f, 0.5f, 32768},  // 32767.5 rounds away from zero
                               {0.5f, 0.5f, 16384}, {1.0f, 1.0f, 65535}, {2.0f, 1.0f, 65535}, {-1.0f, 0.5f, 0},
                               {0.0f, 0.5f, 0}, {NAN, 1.0f, 0}})
        EXPECT_EQ(RumbleMagnitude(c.level, c.vibration), c.out) << c.level << " x " << c.vibration;
}

TEST(GamepadLinuxValues, EventRecordMatchesTheKernelLayout)
{
    // Python's struct packs the record; the parse and the store agree with it.
    std::string bytes = PackEvents({{EV_ABS, ABS_RY, -12345}});
    ASSERT_EQ(bytes.size(), 24u);
    EvdevEvent event = EvdevEvent::Parse(reinterpret_cast<const uint8_t*>(bytes.data()));
    // The two time values are the constants written by the script in PackEvents.
    EXPECT_EQ(event.seconds, 1700000000);
    EXPECT_EQ(event.microseconds, 250000);
    EXPECT_EQ(event.type, EV_ABS);
    EXPECT_EQ(event.code, ABS_RY);
    EXPECT_EQ(event.value, -12345);
    uint8_t stored[24];
    // Storing the parsed record must give back the same 24 bytes, which shows that no field is
    // lost or moved in either direction.
    event.Store(stored);
    EXPECT_EQ(std::memcmp(stored, bytes.data(), 24), 0);
}

// The device state carries over from step to step, so each step first releases what the one before
// it pressed. A step is fed as one batch, read in one pass and expected to yield a single record.
TEST_F(GamepadLinuxTest, ButtonTableHatsTriggersAndSticks)
{
    std::string pad = AddJoystick("usb-Test_Pad");
    StartPoller();
    ConnectAndSettle();
    ASSERT_EQ(delivered.connections, std::vector<std::string>{"connected 0"});

    struct Step {
        std::vector<RawEvent> events;
        uint32_t buttons;
        float sticks[4];  // left x, y, right x, y after the 0.25 dead zone
    };
    // A raw value half way out is not 0.5 after the dead zone: (0.50002 - 0.25) / 0.75 is about
    // 0.3334.
    const float kHalf = (16384.0f / 32767 - 0.25f) / 0.75f;
    // The limits sit in the rows. A trigger at 511 is up and at 512 is down, with 0x10000 for
    // ABS_Z and 0x20000 for ABS_RZ. Both vertical axes are flipped: ABS_Y at 32767 must arrive as
    // -1, and ABS_RY at -16384 as a positive value.
    const Step steps[] = {
        {{{EV_KEY, BTN_START, 1}, {EV_KEY, BTN_SELECT, 1}}, 0x30, {}},
        {{{EV_KEY, BTN_START, 0}, {EV_KEY, BTN_SELECT, 0}, {EV_KEY, BTN_THUMBL, 1}, {EV_KEY, BTN_THUMBR, 1}}, 0xC0, {}},
        {{{EV_KEY, BTN_THUMBL, 0}, {EV_KEY, BTN_THUMBR, 0}, {EV_KEY, BTN_TL, 1}, {EV_KEY, BTN_TR, 1}}, 0x300, {}},
        {{{EV_KEY, BTN_TL, 0}, {EV_KEY, BTN_TR, 0}, {EV_KEY, BTN_A, 1}, {EV_KEY, BTN_B, 1}, {EV_KEY, BTN_X, 1},
          {EV_KEY, BTN_Y, 1}},
         0xF000,
         {}},
        {{{EV_KEY, BTN_A, 0}, {EV_KEY, BTN_B, 0}, {EV_KEY, BTN_X, 0}, {EV_KEY, BTN_Y, 0}, {EV_ABS, ABS_HAT0X, -1},
          {EV_ABS, ABS_HAT0Y, -1}},
         0x4 | 0x1,
         {}},
        {{{EV_ABS, ABS_HAT0X, 1}, {EV_ABS, ABS_HAT0Y, 1}}, 0x8 | 0x2, {}},
        {{{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 0}, {EV_ABS, ABS_Z, 511}, {EV_ABS, ABS_RZ, 512}}, 0x20000, {}},
        {{{EV_ABS, ABS_Z, 512}, {EV_ABS, ABS_RZ, 0}}, 0x10000, {}},
        // A held key repeats with value 2; keys and events outside the table change nothing.
        {{{EV_ABS, ABS_Z, 0}, {EV_KEY, BTN_A, 2}, {EV_KEY, BTN_MODE, 1}, {EV_REL, REL_X, 5}, {EV_SYN, SYN_REPORT, 0}},
         0x1000,
         {}},
        {{{EV_KEY, BTN_A, 0}, {EV_ABS, ABS_X, 32767}, {EV_ABS, ABS_Y, 32767}, {EV_ABS, ABS_RX, -32768},
          {EV_ABS, ABS_RY, -16384}},
         0,
         {1.0f, -1.0f, -1.0f, kHalf}},
    };
    uint32_t previous = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        delivered.records.clear();
        Feed(pad, step.events);
        Passes(1);
        ASSERT_EQ(delivered.records.size(), 1u) << "step " << i;
        const InputEvent& r = delivered.records[0];
        EXPECT_EQ(r.type, kInputGamepad) << i;
        EXPECT_EQ(r.pad, 0) << i;
        EXPECT_EQ(r.buttons, step.buttons) << i;
        // Changed bits cover presses and releases alike: going from 0x30 to 0xC0 changes 0xF0.
        EXPECT_EQ(r.changedButtons, previous ^ step.buttons) << i;
        // A pulled trigger shows up as a button bit alone; its analog value stays 0 in every step,
        // including those that set 0x10000 or 0x20000.
        EXPECT_EQ(r.leftTrigger, 0.0f) << i;
        EXPECT_EQ(r.rightTrigger, 0.0f) << i;
        EXPECT_FLOAT_EQ(r.leftStickX, step.sticks[0]) << i;
        EXPECT_FLOAT_EQ(r.leftStickY, step.sticks[1]) << i;
        EXPECT_FLOAT_EQ(r.rightStickX, step.sticks[2]) << i;
        EXPECT_FLOAT_EQ(r.rightStickY, step.sticks[3]) << i;
        previous = step.buttons;
        // The next step reads after one pass without change: the record with
        // changed 0 that follows every change is not part of the check.
        Feed(pad, {{EV_SYN, SYN_REPORT, 0}});
        Passes(1);
    }
}

// The press gives the first record. The first later read that changes nothing gives a second one
// with no changed bits. The read after that and the five quiet passes give none, so two records
// remain.
TEST_F(GamepadLinuxTest, PressPostsOnceThenOneRecordWithNoChangedBits)
{
    std::string pad = AddJoystick("usb-Test_Pad");
    StartPoller();
    ConnectAndSettle();
    Passes(3);  // quiet device: EAGAIN posts nothing
    EXPECT_TRUE(delivered.records.empty());

    Feed(pad, {{EV_KEY, BTN_A, 1}, {EV_SYN, SYN_REPORT, 0}});
    Passes(1);
    Feed(pad, {{EV_SYN, SYN_REPORT, 0}});
    Passes(1);
    Feed(pad, {{EV_SYN, SYN_REPORT, 0}});
    Passes(1);
    Passes(5);
    ASSERT_EQ(delivered.records.size(), 2u);
    EXPECT_EQ(delivered.records[0].buttons, 0x1000u);
    EXPECT_EQ(delivered.records[0].changedButtons, 0x1000u);
    // buttons holds the current state, so the held key is still set here although nothing changed.
    EXPECT_EQ(delivered.records[1].buttons, 0x1000u);
    EXPECT_EQ(delivered.records[1].changedButtons, 0u);
}

TEST_F(GamepadLinuxTest, HeldStickKeepsItsValueWhenOtherEventsArrive)
{
    std::string pad = AddJoystick("usb-Test_Pad");
    StartPoller();
    ConnectAndSettle();
    // 0.625 of the way out reads 0.5 through the 0.25 dead zone.
    Feed(pad, {{EV_ABS, ABS_X, 20479}});
    Passes(1);
    Feed(pad, {{EV_KEY, BTN_B, 1}});
    Passes(1);
    Feed(pad, {{EV_KEY, BTN_B, 0}});
    Passes(1);
    // Each of the three reads changes something (the stick, the press, the release), so no extra
    // record without changes comes in between.
    ASSERT_EQ(delivered.records.size(), 3u);
    // The stick is sent once, and the later records must repeat its value. Applying the dead zone
    // again to the scaled 0.5 would give 0.333. The tolerance is there because 20479 / 32767 is
    // slightly less than 0.625.
    for (const InputEvent& r : delivered.records)
        EXPECT_NEAR(r.leftStickX, 0.5f, 1e-4f);
}

TEST_F(GamepadLinuxTest, FifthJoystickWaitsUntilAPullFreesAPad)
{
    for (int32_t i = 0; i < 4; ++i)
        AddJoystick("usb-Pad_" + std::to_string(i));
    AddJoystick("platform-not-a-pad-event-mouse");  // wrong kind: never opened
    StartPoller();
    poller->PollPass(1000);
    TaskQueue::Drain(&queue);
    EXPECT_EQ(gamepad->GetConnectedMask(), 0xFu);
    EXPECT_EQ(delivered.connections,
              (std::vector<std::string>{"connected 0", "connected 1", "connected 2", "connected 3"}));

    std::string fifth = AddJoystick("usb-Pad_4");
    // With all four pads taken, even 150 passes must not open the new device.
    Passes(150);
    EXPECT_EQ(fake.opened.size(), 4u);

    // Pull the cable of whichever device holds pad 2.
    Passes(1);
    std::string pulled;
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        // Pads were handed out in the order of opening, so the third opened device holds pad 2.
        pulled = fake.opened[2];
    }
    // Removing the entry keeps a later scan from finding the pulled device again. The poller's
    // open descriptor outlives the entry, so the failure itself has to come from SetFailing.
    unlink(folder.Path(pulled).c_str());
    SetFailing(pulled);
    delivered.connections.clear();
    Passes(1);
    EXPECT_EQ(delivered.connections, std::vector<std::string>{"disconnected 2"});
    // 0xF without bit 2 is 0xB; the other pads keep their numbers.
    EXPECT_EQ(gamepad->GetConnectedMask(), 0xBu);
    EXPECT_EQ(fake.closed, std::vector<std::string>{pulled});

    Passes(2);  // the empty slot scans at once and opens the fifth device there
    EXPECT_EQ(delivered.connections, (std::vector<std::string>{"disconnected 2", "connected 2"}));
    EXPECT_EQ(gamepad->GetConnectedMask(), 0xFu);
    EXPECT_EQ(fake.opened.back(), fifth);
}

TEST_F(GamepadLinuxTest, EveryDeviceRumblesWithItsOwnEffectId)
{
    AddJoystick("usb-Pad_A");
    AddJoystick("usb-Pad_B");
    StartPoller();
    poller->PollPass(1000);
    ASSERT_EQ(gamepad->GetConnectedMask(), 0x3u);
    // Which of the two devices becomes pad 0 depends on the scan, so the names are taken from the
    // fake rather than assumed.
    std::string padDevice[2];
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        padDevice[0] = fake.opened[0];
        padDevice[1] = fake.opened[1];
    }
    // What a started polling thread sets up.
    gamepad->backendActive = true;
    gamepad->polling = true;

    gamepad->QueueRumble(0, 1.0f, 0.5f);
    gamepad->QueueRumble(1, 0.25f, 0.0f);
    Passes(1);
    gamepad->QueueRumble(4, 0.5f, 0.5f);  // pad 0 again
    gamepad->QueueRumble(1, 0.5f, 1.0f);
    Passes(1);
    std::vector<FfCall> calls = TakeFfCalls();
    ASSERT_EQ(calls.size(), 8u);
    // Vibration 0.5: level 1 gives 32767.5, rounded to 32768.
    struct Expected { int32_t pad; const char* kind; int32_t id; uint16_t strong, weak; };
    // The first upload sends -1 and is given 100 or 200; the second sends that id back and so
    // reuses the effect. With vibration 0.5 a level of 0.25 gives 8191.875, rounded to 8192. An
    // upload comes before its start, since the start needs the id.
    const Expected expected[] = {
        {0, "upload", -1, 32768, 16384}, {0, "start", 100, 0, 0},     {1, "upload", -1, 8192, 0},
        {1, "start", 200, 0, 0},         {0, "upload", 100, 16384, 16384}, {0, "start", 100, 0, 0},
        {1, "upload", 200, 16384, 32768}, {1, "start", 200, 0, 0},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].device, padDevice[expected[i].pad]) << i;
        EXPECT_EQ(calls[i].kind, expected[i].kind) << i;
        EXPECT_EQ(calls[i].id, expected[i].id) << i;
        EXPECT_EQ(calls[i].strong, expected[i].strong) << i;
        EXPECT_EQ(calls[i].weak, expected[i].weak) << i;
        EXPECT_TRUE(calls[i].ok) << i;
    }
    EXPECT_TRUE(gamepad->rumbleQueue.IsEmpty());

    // A device that comes back is a new device: its first upload asks for an id.
    SetFailing(padDevice[1]);
    Passes(1);
    EXPECT_EQ(gamepad->GetConnectedMask(), 0x1u);
    // The FIFO is still in the folder, so this pass finds it and opens it again, without the
    // failing flag.
    Passes(1);
    EXPECT_EQ(gamepad->GetConnectedMask(), 0x3u);
    gamepad->QueueRumble(1, 1.0f, 1.0f);
    Passes(1);
    calls = TakeFfCalls();
    // Nothing but the new upload and start is listed: dropping the failed device sent it no remove
    // or stop.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "upload");
    EXPECT_EQ(calls[0].id, -1);
    EXPECT_TRUE(calls[0].ok);
    EXPECT_EQ(calls[1].kind, "start");
    // This was the third open of the test, so its ids begin at 300.
    EXPECT_EQ(calls[1].id, 300);

    // Closing removes each device's own effect, stops it and closes it.
    poller->CloseDevices();
    calls = TakeFfCalls();
    ASSERT_EQ(calls.size(), 4u);
    // Grouped by device because the order between devices does not matter here, while within a
    // device the removal must come before the stop.
    std::map<std::string, std::vector<std::string>> perDevice;
    for (const FfCall& c : calls) {
        EXPECT_TRUE(c.ok) << c.kind << " " << c.id;
        perDevice[c.device].push_back(c.kind + " " + std::to_string(c.id));
    }
    EXPECT_EQ(perDevice[padDevice[0]], (std::vector<std::string>{"remove 100", "stop 100"}));
    EXPECT_EQ(perDevice[padDevice[1]], (std::vector<std::string>{"remove 300", "stop 300"}));
    EXPECT_EQ(fake.open.size(), 0u);
    EXPECT_EQ(poller->GetDeviceMask(), 0u);
}

TEST_F(GamepadLinuxTest, QueueRumbleOnlyWhilePollingForAConnectedPad)
{
    // No poller runs in this test; the mask and the two flags are set by hand, so each condition
    // for queueing can be opened on its own. Mask 0x2 means that pad 1 alone is connected.
    gamepad->SetConnectedMask(0x2);
    gamepad->QueueRumble(1, 1.0f, 1.0f);  // rumble not allowed yet
    EXPECT_TRUE(gamepad->rumbleQueue.IsEmpty());
    gamepad->backendActive = true;
    gamepad->QueueRumble(1, 1.0f, 1.0f);  // allowed, but nothing polls
    EXPECT_TRUE(gamepad->rumbleQueue.IsEmpty());
    gamepad->polling = true;
    gamepad->QueueRumble(0, 1.0f, 1.0f);  // pad 0 is not connected
    EXPECT_TRUE(gamepad->rumbleQueue.IsEmpty());
    // Pad numbers wrap at four, so 5 means pad 1.
    gamepad->QueueRumble(5, 0.25f, 0.75f);
    ASSERT_FALSE(gamepad->rumbleQueue.IsEmpty());
    EXPECT_EQ(gamepad->rumbleQueue.Front().pad, 1);
    // The queue keeps the levels as given; the scaling by vibration shows up later, in the
    // uploaded magnitudes.
    EXPECT_EQ(gamepad->rumbleQueue.Front().strong, 0.25f);
    EXPECT_EQ(gamepad->rumbleQueue.Front().weak, 0.75f);
    gamepad->polling = false;
}

namespace {

// Records the gamepad hooks that the application base dispatches.
class HookApp : public GameApplication {
public:
    void OnGamepadButton(int32_t pad, int32_t id, bool down) override
    {
        Record("pad " + std::to_string(pad) + " button " + std::to_string(id) + (down ? " down" : " up"));
    }
    void OnGamepadAxis(int32_t pad, int32_t axis, float value) override
    {
        // std::to_string prints a float with six decimals, which is why the expected lines read
        // "1.000000".
        Record("pad " + std::to_string(pad) + " axis " + std::to_string(axis) + " " + std::to_string(value));
    }
    void OnGamepadStick(int32_t pad, int32_t stick, float x, float y) override
    {
        Record("pad " + std::to_string(pad) + " stick " + std::to_string(stick) + " " + std::to_string(x) + " " +
               std::to_string(y));
    }
    void OnGamepadHook1(int32_t pad) override { Record("connected " + std::to_string(pad)); }
    void OnGamepadHook2(int32_t pad) override { Record("disconnected " + std::to_string(pad)); }

    void Record(const std::string& line) { lines.push_back(line); }
    bool Saw(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    std::string Joined() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l + "; ";
        return all;
    }

    std::vector<std::string> lines;
};

// Drains the application's queue until the condition holds; false after a
// generous bound.
bool DrainUntil(HookApp* app, const std::function<bool()>& condition)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        // Draining comes before the check because the hooks record their lines while the queued
        // tasks run; without it the condition could wait for something still in the queue.
        app->DrainMainThreadQueue();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// An application whose gamepad polls the fake devices on its own thread.
class GamepadPollingTest : public FakeEvdevTest {
protected:
    // Deleting the application stops the thread and closes the devices.
    ~GamepadPollingTest() override { delete app; }

    // Set by each test. A test that deletes the application itself must set this back to null, or
    // the destructor would delete it twice.
    HookApp* app = nullptr;
};

TEST_F(GamepadPollingTest, RecordedStreamReachesTheHooksAndRumbleReachesTheDevice)
{
    std::string name = "usb-Recorded_Pad-event-joystick";
    ASSERT_EQ(mkfifo(folder.Path(name).c_str(), 0600), 0);

    app = new HookApp;
    Gamepad* gamepad = app->GetGamepad();
    bool ranFirst = false;
    app->RunOnMainThread(MainThreadHooks::Task::FromLambda([&ranFirst] { ranFirst = true; }));
    gamepad->SetPolling(true);
    EXPECT_TRUE(ranFirst);  // the queue is drained before the switch
    ASSERT_TRUE(gamepad->IsPolling());
    EXPECT_EQ(gamepad->pollThread->GetName(), String::StringFromCStr("gamepad polling"));
    ASSERT_TRUE(DrainUntil(app, [&] { return app->Saw("connected 0"); })) << app->Joined();
    EXPECT_EQ(gamepad->GetConnectedMask(), 1u);

    // ABS_Y is negative so that the flipped axis arrives as +1, and ABS_Z at 600 is past the
    // trigger limit of 512.
    std::string bytes = PackEvents({{EV_KEY, BTN_A, 1}, {EV_ABS, ABS_X, 32767}, {EV_ABS, ABS_Y, -32767},
                                    {EV_ABS, ABS_Z, 600}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_EQ(bytes.size(), 5u * 24);
    int writer = ::open(folder.Path(name).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The five events go in as one write. A pipe takes 120 bytes whole or refuses them, so the
    // polling thread cannot find half a record.
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(writer);
    ASSERT_TRUE(DrainUntil(app, [&] { return app->Saw("pad 0 stick 0 1.000000 1.000000"); })) << app->Joined();
    // The A key and the trigger are the two presses sent; they arrive as buttons 11 and 15.
    EXPECT_TRUE(app->Saw("pad 0 button 11 down"));
    EXPECT_TRUE(app->Saw("pad 0 button 15 down"));
    EXPECT_TRUE(app->Saw("pad 0 axis 15 0.000000"));
    EXPECT_TRUE(app->Saw("pad 0 stick 1 0.000000 0.000000"));

    gamepad->Vibrate(0, String::StringFromCStr("9"), String::StringFromCStr("9"), 60.0f, 1.0f);
    app->Tick(0.0f);
    auto rumbled = [&] {
        // The polling thread appends to this list while the test looks at it, hence the lock.
        std::lock_guard<std::mutex> lock(fake.mutex);
        return fake.calls.size() >= 2;
    };
    ASSERT_TRUE(DrainUntil(app, rumbled)) << app->Joined();
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        EXPECT_EQ(fake.calls[0].kind, "upload");
        // 32768 is what level 1 gives at vibration 0.5, so a "9" in the pattern stands for full
        // strength.
        EXPECT_EQ(fake.calls[0].strong, 32768);
        EXPECT_EQ(fake.calls[0].weak, 32768);
        EXPECT_TRUE(fake.calls[0].ok);
        EXPECT_EQ(fake.calls[1].kind, "start");
        EXPECT_EQ(fake.calls[1].id, 100);
    }

    gamepad->SetPolling(false);
    EXPECT_FALSE(gamepad->IsPolling());
    // SetPolling(false) returns with the thread object already gone, so the calls made on closing
    // can be checked without waiting.
    EXPECT_EQ(gamepad->pollThread, nullptr);
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        // The upload and start from before, plus the remove and stop made while closing.
        ASSERT_EQ(fake.calls.size(), 4u);
        EXPECT_EQ(fake.calls[2].kind, "remove");
        EXPECT_EQ(fake.calls[3].kind, "stop");
        EXPECT_EQ(fake.closed, std::vector<std::string>{name});
    }
    // Without polling nothing reaches the rumble queue.
    app->Tick(0.5f);
    EXPECT_TRUE(gamepad->rumbleQueue.IsEmpty());
}

TEST_F(GamepadPollingTest, DestructionStopsTheThreadAndClosesTheDevices)
{
    ASSERT_EQ(mkfifo(folder.Path("usb-P-event-joystick").c_str(), 0600), 0);
    app = new HookApp;
    app->GetGamepad()->SetPolling(true);
    // Waits until the device is really open; otherwise the application could be deleted before the
    // thread had opened anything, and there would be no close to count.
    ASSERT_TRUE(DrainUntil(app, [&] { return app->Saw("connected 0"); }));
    delete app;
    app = nullptr;
    std::lock_guard<std::mutex> lock(fake.mutex);
    EXPECT_EQ(fake.closed.size(), 1u);
    EXPECT_TRUE(fake.open.empty());
}
