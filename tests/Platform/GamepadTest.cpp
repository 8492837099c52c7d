/*
 * Checks the rumble path without a device. Vibrate adds effects to a pad, Tick samples their
 * envelopes into strong and weak levels and queues a command when those change, and the tests
 * drain that queue in place of a motor thread. They write the mask, motor function and back end
 * flag straight into the Gamepad, because Vibrate drops requests for a pad it cannot drive. Other
 * tests cover the settings Tick copies in and the order of steps in destruction.
 */
#include "Platform/Gamepad.h"

#include "Core/Config/CVar.h"
#include "Core/Threads/MainThreadHooks.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <vector>

extern FloatCVar cv_i_gamepad_deadzone;
extern FloatCVar cv_i_gamepad_vibration;

namespace {

struct MotorCall {
    int32_t pad;
    float strong;
    float weak;
};

std::vector<MotorCall> g_motorCalls;

void RecordMotors(int32_t pad, float strong, float weak)
{
    g_motorCalls.push_back({pad, strong, weak});
}

// A back end of the test's own: connected pads by mask and a recording motor
// function; the queue is read the way a polling thread would.
void AttachTestBackend(Gamepad& pad, uint32_t mask)
{
    pad.connectedMask = mask;
    pad.rumbleFunction = &RecordMotors;
    pad.backendActive = true;
}

// Empties the queue oldest first under one lock, so a call after each Tick shows what that tick
// queued.
std::vector<RumbleCommand> TakeCommands(Gamepad& pad)
{
    std::vector<RumbleCommand> out;
    SpinLockGuard guard(&pad.rumbleLock);
    while (!pad.rumbleQueue.IsEmpty()) {
        out.push_back(pad.rumbleQueue.Front());
        pad.rumbleQueue.Pop();
    }
    return out;
}

class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override { g_motorCalls.clear(); }
    CoreStartup core;
};

}  // namespace

TEST(RumbleEnvelope, SamplesWithStraightLinesFallingToZero)
{
    struct Case { const char* envelope; float elapsed; float duration; float value; };
    // The digits split the duration evenly and 9 means 1.0. "0909" over 4 seconds gives each digit
    // 1 second: 0.5 lies halfway from 0 to 9, and 3.5 halfway from the last 9 to the closing zero,
    // so both yield 0.5.
    const Case cases[] = {
        {"", 0.0f, 1.0f, 0.0f},
        {"9", 0.0f, 1.0f, 1.0f},
        {"9", 0.25f, 1.0f, 0.75f},
        {"9", 0.5f, 1.0f, 0.5f},
        {"9", 1.0f, 1.0f, 0.0f},
        {"0909", 0.0f, 4.0f, 0.0f},
        {"0909", 0.5f, 4.0f, 0.5f},
        {"0909", 1.0f, 4.0f, 1.0f},
        {"0909", 2.0f, 4.0f, 0.0f},
        {"0909", 3.0f, 4.0f, 1.0f},
        {"0909", 3.5f, 4.0f, 0.5f},
        {"3", 0.0f, 2.0f, 3.0f / 9.0f},
        {"a", 0.0f, 1.0f, 1.0f},   // above '9' is full strength
        {" ", 0.0f, 1.0f, 0.0f},   // below '1' is silence
        {"99", 5.0f, 1.0f, 0.0f},  // past the end
    };
    for (const Case& c : cases)
        EXPECT_NEAR(RumbleEnvelopeValue(String::StringFromCStr(c.envelope), c.elapsed, c.duration), c.value, 1e-6f)
            << c.envelope << " at " << c.elapsed;
}

TEST_F(GamepadTest, SingleDigitEnvelopeFadesOutAndPushesOnlyChanges)
{
    Gamepad pad;
    AttachTestBackend(pad, 1u << 2);
    pad.Vibrate(2, String::StringFromCStr("9"), String(), 1.0f, 0.5f);
    std::vector<float> strong;
    for (int tick = 0; tick < 6; ++tick) {
        pad.Tick(0.25f);
        for (const RumbleCommand& c : TakeCommands(pad)) {
            EXPECT_EQ(c.pad, 2);
            EXPECT_EQ(c.weak, 0.0f);
            strong.push_back(c.strong);
        }
    }
    // 0.5 x (1 - elapsed): four live ticks, then 0 once, then nothing changes.
    ASSERT_EQ(strong.size(), 5u);
    // Tick samples before it advances the clock, so the first 0.25 step still gives the full 0.5.
    // The fifth call finds elapsed at 1.0, queues the closing 0 and drops the effect.
    const float expected[] = {0.5f, 0.375f, 0.25f, 0.125f, 0.0f};
    for (size_t i = 0; i < strong.size(); ++i)
        EXPECT_NEAR(strong[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(pad.effects[2].Count(), 0);
}

TEST_F(GamepadTest, EffectContributesUntilElapsedReachesDuration)
{
    Gamepad pad;
    AttachTestBackend(pad, 1u);
    // The ticks sample at 0, 0.25 and 0.5. "99" holds full strength up to 0.25 and then falls, so
    // the second tick is still above zero and the third finds the duration reached.
    pad.Vibrate(0, String::StringFromCStr("99"), String::StringFromCStr("99"), 0.5f, 1.0f);
    pad.Tick(0.25f);
    EXPECT_GT(pad.strongLevel[0], 0.0f);
    EXPECT_EQ(pad.effects[0].Count(), 1);
    pad.Tick(0.25f);
    EXPECT_GT(pad.strongLevel[0], 0.0f);
    EXPECT_EQ(pad.effects[0].Count(), 1);
    pad.Tick(0.25f);
    EXPECT_EQ(pad.strongLevel[0], 0.0f);
    EXPECT_EQ(pad.effects[0].Count(), 0);
}

TEST_F(GamepadTest, VibrateAddressesPadModuloFourAndIgnoresWhatCannotRumble)
{
    Gamepad pad;
    AttachTestBackend(pad, 0xF);
    struct Case { int32_t pad; float duration; int32_t target; };
    // The pad number wraps for negatives too, where the plain C++ remainder of -1 by 4 would be
    // -1: here -1 becomes 3 and -4 becomes 0. A target of -1 matches no pad, so no count may grow.
    for (const Case& c : {Case{5, 1.0f, 1}, {-1, 1.0f, 3}, {-4, 1.0f, 0}, {2, 0.0f, -1}, {2, -1.0f, -1}}) {
        // Effects pile up over the cases because no Tick runs, so growth is compared rather than
        // totals.
        int32_t before[kGamepadCount];
        for (int32_t i = 0; i < kGamepadCount; ++i)
            before[i] = pad.effects[i].Count();
        pad.Vibrate(c.pad, String::StringFromCStr("5"), String(), c.duration, 1.0f);
        for (int32_t i = 0; i < kGamepadCount; ++i)
            EXPECT_EQ(pad.effects[i].Count(), before[i] + (i == c.target ? 1 : 0)) << c.pad << " " << i;
    }

    Gamepad withoutBackend;
    withoutBackend.connectedMask = 0xF;  // connected, but nothing to drive the motors
    withoutBackend.Vibrate(1, String::StringFromCStr("9"), String(), 1.0f, 1.0f);
    EXPECT_EQ(withoutBackend.effects[1].Count(), 0);
    EXPECT_EQ(withoutBackend.rumbleFunction, nullptr);

    Gamepad disconnected;
    AttachTestBackend(disconnected, 1u << 0);
    disconnected.Vibrate(1, String::StringFromCStr("9"), String(), 1.0f, 1.0f);
    EXPECT_EQ(disconnected.effects[1].Count(), 0);
}

TEST_F(GamepadTest, DisconnectedPadLevelsDropToZeroWithoutCommands)
{
    Gamepad pad;
    AttachTestBackend(pad, 1u);
    // Ten seconds of effect outlast both ticks, so the drop to zero below can come only from the
    // cleared mask.
    pad.Vibrate(0, String::StringFromCStr("9"), String::StringFromCStr("9"), 10.0f, 1.0f);
    pad.Tick(0.1f);
    EXPECT_EQ(TakeCommands(pad).size(), 1u);
    pad.connectedMask = 0;
    pad.Tick(0.1f);
    EXPECT_EQ(pad.strongLevel[0], 0.0f);
    EXPECT_EQ(pad.weakLevel[0], 0.0f);
    EXPECT_TRUE(TakeCommands(pad).empty());
}

TEST_F(GamepadTest, TickCopiesTheConfigurationEachTime)
{
    Gamepad pad;
    EXPECT_EQ(pad.deadzone, 0.25f);
    EXPECT_EQ(pad.vibration, 0.5f);
    cv_i_gamepad_deadzone.value = 0.1f;
    cv_i_gamepad_vibration.value = 0.9f;
    EXPECT_EQ(pad.deadzone, 0.25f);
    pad.Tick(0.016f);
    EXPECT_EQ(pad.deadzone, 0.1f);
    EXPECT_EQ(pad.vibration, 0.9f);
    // These variables are global and would carry the changed values into later tests.
    cv_i_gamepad_deadzone.Reset();
    cv_i_gamepad_vibration.Reset();
}

namespace {

int g_pumps;
std::vector<int> g_events;  // 1 = pump, 2 = motor stop, 3 = back end deleted

struct CountingPump {
    void Run() { ++g_pumps; g_events.push_back(1); }
};

void RecordStop(int32_t, float strong, float weak)
{
    EXPECT_EQ(strong, 0.0f);
    EXPECT_EQ(weak, 0.0f);
    g_events.push_back(2);
}

struct RecordingBackend : GamepadBackend {
    ~RecordingBackend() override { g_events.push_back(3); }
};

}  // namespace

TEST_F(GamepadTest, DestructionPumpsStopsMotorsAndDeletesTheBackend)
{
    CountingPump pump;
    MainThreadHooks::Drain.BindMethod(&pump, &CountingPump::Run);
    g_pumps = 0;
    g_events.clear();
    {
        Gamepad* pad = new Gamepad;
        // Both connected pads get a stop call, though only pad 3 has an effect, hence the two 2s
        // in the expected order.
        pad->connectedMask = (1u << 0) | (1u << 3);
        pad->rumbleFunction = &RecordStop;
        pad->backend = new RecordingBackend;
        pad->backendActive = true;
        pad->Vibrate(3, String::StringFromCStr("9"), String(), 1.0f, 1.0f);
        delete pad;
    }
    EXPECT_EQ(g_pumps, 2);
    EXPECT_EQ(g_events, (std::vector<int>{1, 2, 2, 1, 3}));

    // Without a back end only the second pump runs.
    g_events.clear();
    delete new Gamepad;
    EXPECT_EQ(g_events, (std::vector<int>{1}));
    // The hook points at pump on this stack frame, so it must be unbound before the test returns.
    MainThreadHooks::Drain = MainThreadHooks::DrainHook();
}
