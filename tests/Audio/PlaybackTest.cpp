/*
 * Calls MixCallback directly on the test thread with a hand-made PlaybackInfo, so the samples a
 * playback device delivers can be checked frame by frame. RampSource supplies the sound: its
 * left-channel counter shows which source frames arrived and in what order, and its request list
 * shows how many frames the device asked for. Later tests use counting fake devices to check which
 * device creation keeps or releases. The last one opens a real NullPlayback, whose own thread
 * calls the mix function, so it shares atomics and an event with the test.
 */
#include "Audio/NullPlayback.h"
#include "Audio/PlaybackDevice.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace {

PlaybackInfo MakeInfo(int32_t rate, int32_t channels)
{
    // Reset comes first because only rate and channels are set here; the remaining fields keep
    // whatever Reset gives them.
    PlaybackInfo info;
    info.Reset();
    info.rate = rate;
    info.channels = channels;
    return info;
}

// A mix function that writes a running frame counter to the left channel and
// a constant to the right one, and records how many frames each call asked for.
struct RampSource {
    // Carries on across calls, so a frame lost or repeated between two blocks shows as a jump in
    // the left channel. Tests assign it to restart the ramp at a known value.
    int32_t next = 0;
    int16_t right = 1000;
    std::vector<int32_t> requests;

    // The lambda captures this, so the RampSource must outlive the device that holds the function.
    // The tests declare it before the device, which means it is destroyed after it.
    PlaybackDevice::MixFunction Function()
    {
        return PlaybackDevice::MixFunction::FromLambda([this](int16_t* buffer, int32_t frames, const PlaybackInfo& info) {
            requests.push_back(frames);
            for (int32_t i = 0; i < frames; i++) {
                buffer[i * info.channels] = int16_t(next++);
                if (info.channels > 1)
                    buffer[i * info.channels + 1] = right;
            }
        });
    }
};

} // namespace

TEST(PlaybackDevice, FreshDeviceDeliversSilenceAndEmptyInfo)
{
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    EXPECT_FALSE(device->IsAvailable());
    EXPECT_FALSE(device->Open(44100, 2, 0.05f));
    EXPECT_FALSE(device->Close());

    PlaybackInfo info;
    // Stale values go in first, so the checks below pass only if GetInfo overwrites them.
    info.name = String::StringFromCStr("stale");
    info.rate = 7;
    device->GetInfo(&info);
    EXPECT_TRUE(info.name.IsEmpty());
    EXPECT_EQ(info.rate, 0);
    EXPECT_EQ(info.channels, 0);
    EXPECT_EQ(info.bufferSeconds, 0.0f);
    EXPECT_EQ(info.flags, 0);

    // A nonzero fill shows that silence is really written, not that the buffer was left alone.
    std::vector<int16_t> buffer(64 * 2, 0x5555);
    device->MixCallback(buffer.data(), 64, MakeInfo(48000, 2));
    for (int16_t v : buffer)
        ASSERT_EQ(v, 0);
}

TEST(PlaybackDevice, MixAndPostMixFunctionsAndTheirReset)
{
    // The post function records the first sample it sees, which proves it runs after the mix
    // function has filled the buffer: 0 for the first block and 32 for the second.
    RampSource ramp;
    std::vector<int32_t> postFrames;
    std::vector<int16_t> postFirst;
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    device->SetMixFunction(ramp.Function());
    device->SetPostMixFunction(PlaybackDevice::MixFunction::FromLambda(
        [&](int16_t* buffer, int32_t frames, const PlaybackInfo&) {
            postFrames.push_back(frames);
            postFirst.push_back(buffer[0]);
        }));

    PlaybackInfo info = MakeInfo(44100, 2);
    std::vector<int16_t> buffer(32 * 2);
    device->MixCallback(buffer.data(), 32, info);
    device->MixCallback(buffer.data(), 32, info);
    EXPECT_EQ(ramp.requests, (std::vector<int32_t>{ 32, 32 }));
    EXPECT_EQ(postFrames, (std::vector<int32_t>{ 32, 32 }));
    EXPECT_EQ(postFirst, (std::vector<int16_t>{ 0, 32 }));
    // Index 62 is the left sample of frame 31. The second block starts at 32, so it holds 32 + 31
    // = 63.
    EXPECT_EQ(buffer[62], 63);
    EXPECT_EQ(buffer[63], 1000);

    // An unbound delegate restores silence rather than calling nothing.
    device->SetMixFunction(PlaybackDevice::MixFunction());
    device->MixCallback(buffer.data(), 32, info);
    for (int16_t v : buffer)
        ASSERT_EQ(v, 0);
    // The post function still runs over the silent block, because only the mix function was
    // unbound.
    EXPECT_EQ(postFrames.size(), 3u);

    // The mix function is bound again so that ResetFunctions has both to drop. Neither count may
    // grow in the call that follows.
    device->SetMixFunction(ramp.Function());
    device->ResetFunctions();
    device->MixCallback(buffer.data(), 32, info);
    EXPECT_EQ(ramp.requests.size(), 2u);
    EXPECT_EQ(postFrames.size(), 3u);
    for (int16_t v : buffer)
        ASSERT_EQ(v, 0);
}

TEST(PlaybackDevice, PassesAndChannelSwap)
{
    RampSource ramp;
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    device->SetMixFunction(ramp.Function());
    device->SetPasses(3);
    EXPECT_EQ(device->GetPasses(), 3);
    std::vector<int16_t> stereo(4 * 2);
    // Three passes of 4 frames write 0 to 3, 4 to 7 and 8 to 11.
    device->MixCallback(stereo.data(), 4, MakeInfo(44100, 2));
    EXPECT_EQ(ramp.requests.size(), 3u);
    // Every pass writes the same buffer: the last one stays.
    EXPECT_EQ(stereo[0], 8);

    // At least one pass always runs, so the buffer is always filled.
    device->SetPasses(0);
    EXPECT_EQ(device->GetPasses(), 1);

    device->SetSwapChannels(true);
    EXPECT_TRUE(device->GetSwapChannels());
    // The pass count is 1 from here on, so the counter runs from 5 to 8 and is expected in the
    // right channel, with the constant 1000 on the left.
    ramp.next = 5;
    device->MixCallback(stereo.data(), 4, MakeInfo(44100, 2));
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(stereo[i * 2], 1000) << i;
        EXPECT_EQ(stereo[i * 2 + 1], 5 + i) << i;
    }

    // A mono stream has nothing to exchange.
    std::vector<int16_t> mono(4);
    // Swapping is still switched on for the mono call.
    ramp.next = 0;
    device->MixCallback(mono.data(), 4, MakeInfo(44100, 1));
    EXPECT_EQ(mono, (std::vector<int16_t>{ 0, 1, 2, 3 }));
}

TEST(PlaybackDevice, SpeedIsClampedToZeroToOne)
{
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    EXPECT_EQ(device->GetSpeed(), 1.0f);
    struct Case { float in; float out; };
    // SetSpeed returns the value it stored, so both the result and the getter are compared. NaN
    // needs its own case because it compares false with any bound; it must end up as 0.
    for (const Case& c : { Case{ 2.0f, 1.0f }, { -1.0f, 0.0f }, { 0.25f, 0.25f }, { 1.0f, 1.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           { std::numeric_limits<float>::infinity(), 1.0f } }) {
        EXPECT_EQ(device->SetSpeed(c.in), c.out) << c.in;
        EXPECT_EQ(device->GetSpeed(), c.out) << c.in;
    }
}

// Half speed at 48000 Hz converts to 96000 Hz: each block asks the mix
// function for about half its frames, and the sound comes out stretched
// without a seam between blocks.
TEST(PlaybackDevice, HalfSpeedStretchesTheMixAcrossBlocks)
{
    RampSource ramp;
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    device->SetMixFunction(ramp.Function());
    EXPECT_EQ(device->SetSpeed(0.5f), 0.5f);

    const int32_t frames = 480;
    const int32_t blocks = 4;
    PlaybackInfo info = MakeInfo(48000, 2);
    std::vector<int16_t> buffer(frames * 2);
    for (int32_t b = 0; b < blocks; b++) {
        device->MixCallback(buffer.data(), frames, info);
        for (int32_t i = 0; i < frames; i++) {
            // Counts output frames across the blocks, so a source frame dropped or repeated at a
            // block edge breaks the comparison.
            int32_t t = b * frames + i;
            // Odd frames lie halfway between two ramp values and the fraction is dropped: output
            // frame 961 lies between 480 and 481 and gives 480.
            ASSERT_EQ(buffer[i * 2], t / 2) << "frame " << t;
            ASSERT_EQ(buffer[i * 2 + 1], 1000) << "frame " << t;
        }
    }
    int32_t asked = 0;
    for (int32_t r : ramp.requests)
        asked += r;
    // 4 blocks of 480 frames at half speed use 960 source frames. Up to 4 more are allowed for
    // what the converter reads ahead.
    EXPECT_GE(asked, frames * blocks / 2);
    EXPECT_LE(asked, frames * blocks / 2 + 4);
    EXPECT_LT(ramp.requests[1], frames);
}

TEST(PlaybackDevice, SpeedZeroIsSilentAndTinySpeedsDoNotFault)
{
    RampSource ramp;
    // Starts the ramp away from zero, so source sound leaking through at speed 0 would not look
    // like silence.
    ramp.next = 300;
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    device->SetMixFunction(ramp.Function());
    EXPECT_EQ(device->SetSpeed(0.0f), 0.0f);
    std::vector<int16_t> buffer(256 * 2, 0x5555);
    device->MixCallback(buffer.data(), 256, MakeInfo(48000, 2));
    for (int16_t v : buffer)
        ASSERT_EQ(v, 0);
    EXPECT_TRUE(ramp.requests.empty());

    // rate / speed far beyond any integer rate: held at the slowest step.
    for (float tiny : { 1e-30f, std::numeric_limits<float>::denorm_min(), 1e-6f }) {
        device->SetSpeed(tiny);
        device->MixCallback(buffer.data(), 256, MakeInfo(48000, 2));
        // Only the constant right channel is checked: interpolating between 1000 and 1000 gives
        // 1000 whatever the step is.
        for (int32_t i = 0; i < 256; i++)
            ASSERT_EQ(buffer[i * 2 + 1], 1000) << tiny;
    }
}

// A device reopened as mono while slowed down must convert in the new layout
// and stay inside the caller's buffer.
TEST(PlaybackDevice, SpeedConverterFollowsChannelAndRateChanges)
{
    RampSource ramp;
    RefPtr<PlaybackDevice> device(new PlaybackDevice());
    device->SetMixFunction(ramp.Function());
    device->SetSpeed(0.5f);
    std::vector<int16_t> stereo(100 * 2);
    // Makes the device convert in stereo at 48000 Hz first, so the mono call below meets state
    // left over from another layout.
    device->MixCallback(stereo.data(), 100, MakeInfo(48000, 2));

    const int16_t guard = 0x7abc;
    // 16 guard samples follow the 100 the call may write. Writing 100 frames in the old stereo
    // layout would take 200 samples and run over them.
    std::vector<int16_t> mono(100 + 16, guard);
    ramp.next = 0;
    device->MixCallback(mono.data(), 100, MakeInfo(22050, 1));
    for (int32_t i = 0; i < 100; i++)
        ASSERT_EQ(mono[i], i / 2) << i;
    for (int32_t i = 100; i < 116; i++)
        ASSERT_EQ(mono[i], guard) << i;
}

namespace {

// Constructions and destructions, indexed by device kind. They are global because the factories
// are plain functions, and each case sets them back to zero.
int s_built[3];
int s_destroyed[3];

// Stands in for a real backend: the constructor sets the inherited available member directly, and
// the counters show when an instance is built and released.
class FakeDevice : public PlaybackDevice {
public:
    FakeDevice(int32_t kind, bool works) : kind(kind)
    {
        s_built[kind]++;
        available = works ? 1 : 0;
    }
    ~FakeDevice() override { s_destroyed[kind]++; }

    int32_t kind;
};

// Factories take no arguments, so each one fixes a kind, matching the digit in its name, and
// whether the device works.
PlaybackDevice* MakeRejected0() { return new FakeDevice(0, false); }
PlaybackDevice* MakeAccepted1() { return new FakeDevice(1, true); }
PlaybackDevice* MakeRejected2() { return new FakeDevice(2, false); }

} // namespace

TEST(PlaybackDevice, CreateKeepsTheFirstAvailableKindAndReleasesTheRejected)
{
    // The counts are those expected while the slot still holds the device. In the first case kind
    // 0 is built and destroyed, kind 1 is kept, and kind 2 is not even built.
    struct Case {
        std::vector<PlaybackDevice::Factory> kinds;
        int32_t keptKind;  // -1: the null device
        int built[3];
        int destroyed[3];
    };
    const Case cases[] = {
        { { &MakeRejected0, &MakeAccepted1, &MakeRejected2 }, 1, { 1, 1, 0 }, { 1, 0, 0 } },
        { { &MakeAccepted1, &MakeRejected0 }, 1, { 0, 1, 0 }, { 0, 0, 0 } },
        { { &MakeRejected0, &MakeRejected2 }, -1, { 1, 0, 1 }, { 1, 0, 1 } },
        { {}, -1, { 0, 0, 0 }, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; i++)
            s_built[i] = s_destroyed[i] = 0;
        RefPtr<RefCounted> slot;
        // The result is a plain pointer to the object the slot owns, so it may be used only until
        // the slot is cleared.
        PlaybackDevice* device =
            PlaybackDevice::CreateFirstAvailable(&slot, c.kinds.data(), int32_t(c.kinds.size()));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(slot.Get(), static_cast<RefCounted*>(device));
        EXPECT_TRUE(device->IsAvailable());
        if (c.keptKind < 0) {
            EXPECT_NE(dynamic_cast<NullPlayback*>(device), nullptr);
        } else {
            EXPECT_EQ(dynamic_cast<FakeDevice*>(device)->kind, c.keptKind);
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(s_built[i], c.built[i]) << i;
            EXPECT_EQ(s_destroyed[i], c.destroyed[i]) << i;
        }
        // The slot must hold the last reference: clearing it takes the kept kind's destroyed count
        // from 0 to 1.
        slot = nullptr;
        if (c.keptKind >= 0) {
            EXPECT_EQ(s_destroyed[c.keptKind], 1);
        }
    }
}

TEST(NullPlayback, RefusesBadRatesAndOversizedPeriods)
{
    RefPtr<NullPlayback> device(new NullPlayback());
    EXPECT_TRUE(device->IsAvailable());
    struct Case { int32_t rate; float seconds; };
    const float inf = std::numeric_limits<float>::infinity();
    // One device serves all the cases, so a refused Open must also leave it without info. 44100 *
    // 1e9 seconds is far beyond a 32-bit frame count, and 44100 * 3.4e38 overflows a float to
    // infinity.
    for (const Case& c : { Case{ 0, 0.05f }, { -44100, 0.05f }, { 44100, 1e9f }, { 44100, inf },
                           { 44100, 3.4e38f }, { 2147483647, 1.0f }, { 2147483647, 0.0f } }) {
        EXPECT_FALSE(device->Open(c.rate, 2, c.seconds)) << c.rate << " " << c.seconds;
        PlaybackInfo info;
        device->GetInfo(&info);
        EXPECT_TRUE(info.name.IsEmpty());
    }
}

TEST(NullPlayback, MixesPeriodsOnItsThreadUntilClosed)
{
    // Written on the mixing thread and read on the test thread, hence the atomics. It is declared
    // before the device, so it outlives the function that refers to it.
    struct Seen {
        std::atomic<int32_t> calls{0};
        std::atomic<int32_t> frames{0};
        std::atomic<int32_t> channels{0};
        std::atomic<bool> onMixingThread{true};
        Event enough{true};
    } seen;
    RefPtr<NullPlayback> device(new NullPlayback());
    device->SetMixFunction(PlaybackDevice::MixFunction::FromLambda(
        [&seen](int16_t* buffer, int32_t frames, const PlaybackInfo& info) {
            if (FindThreadName(GetCurrentOsThread()) != String::StringFromCStr("audio mixing"))
                seen.onMixingThread = false;
            // Touching the first and last sample checks that the buffer really spans frames *
            // channels samples.
            buffer[0] = 1;
            buffer[frames * info.channels - 1] = 1;
            seen.frames = frames;
            seen.channels = info.channels;
            // Equality makes the third call of a run the only one that signals.
            if (++seen.calls == 3)
                seen.enough.Signal();
        }));

    struct Case { int32_t channels; float seconds; int32_t expectChannels; int32_t expectFrames; float expectSeconds; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Periods of 0 and NaN fall back to 0.01 s, which is 441 frames at 44100 Hz, while 0.02 s
    // gives 882. Channel counts are brought into 1 to 2, so 3 becomes 2 and 0 becomes 1.
    for (const Case& c : { Case{ 2, 0.0f, 2, 441, 0.01f }, { 3, 0.02f, 2, 882, 0.02f }, { 0, nan, 1, 441, 0.01f },
                           { 1, 0.01f, 1, 441, 0.01f } }) {
        // Both resets must come before Open, since the thread may mix as soon as the device is
        // open. The mix function is set only once and has to survive each close and reopen.
        seen.calls = 0;
        seen.enough.Reset();
        ASSERT_TRUE(device->Open(44100, c.channels, c.seconds));
        PlaybackInfo info;
        device->GetInfo(&info);
        EXPECT_STREQ(info.name.CStr(), "NullPlayback");
        EXPECT_EQ(info.rate, 44100);
        EXPECT_EQ(info.channels, c.expectChannels);
        EXPECT_EQ(info.bufferSeconds, c.expectSeconds);
        EXPECT_EQ(info.rateDiv344, 44100 / 344);
        EXPECT_EQ(info.rateDiv2756, 44100 / 2756);
        ASSERT_TRUE(seen.enough.Wait(60000));
        EXPECT_TRUE(device->Close());
        // Close has ended the mixing, so the count is final. A second Close also succeeds, and the
        // count must not have moved.
        int32_t calls = seen.calls;
        EXPECT_GE(calls, 3);
        EXPECT_EQ(seen.frames, c.expectFrames);
        EXPECT_EQ(seen.channels, c.expectChannels);
        EXPECT_TRUE(device->Close());
        EXPECT_EQ(seen.calls, calls);
        device->GetInfo(&info);
        EXPECT_TRUE(info.name.IsEmpty());
    }
    EXPECT_TRUE(seen.onMixingThread);
}
