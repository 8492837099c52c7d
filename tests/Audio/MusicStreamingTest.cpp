// The music streaming service: ring sizes, handles, reads with leftovers,
// fades, pausing, stopping and the streaming thread's opening, refilling
// and lag report, with WAV files built in memory.
#include "Audio/MusicStreaming.h"

#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/SoundSystemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using namespace SoundTest;

// Global switch for the lag report, shared by the whole process, so a test that turns it on has to
// set it back to 0.
extern IntCVar cv_s_logstreaminglags;

namespace {

// Stereo ramp whose left sample is the frame number and whose right sample is its negative, so a
// lost, repeated or swapped frame shows up as a wrong value. The left side starts again at 0 after
// 29999 to stay within 16 bits.
RefPtr<Stream> RampWav(int32_t frames, int32_t rate = 44100)
{
    return StreamOver(WavBytes(RampFrames(frames), 2, rate));
}

// One value in both channels throughout: whatever differs from it in the output comes from a fade,
// and the seam of a looping stream can't be heard in the samples.
RefPtr<Stream> ConstantWav(int32_t frames, int16_t value)
{
    return StreamOver(WavBytes(std::vector<int16_t>(size_t(frames) * 2, value), 2, 44100));
}

// Reads until `frames` frames arrived, waiting for the thread on underruns.
std::vector<int16_t> ReadFrames(MusicStreaming& streaming, int32_t handle, int32_t frames, int32_t piece = 1000)
{
    std::vector<int16_t> out;
    std::vector<int16_t> block(size_t(piece) * 2);
    // The cap on tries keeps a dead or starved handle from hanging the test. The result may then
    // be short, so callers that index far into it should check its size first.
    for (int32_t tries = 0; int32_t(out.size()) < frames * 2 && tries < 5000; tries++) {
        // The last request is cut to what is still missing, so no frame past `frames` is consumed
        // and a later read goes on exactly there.
        int32_t want = std::min(piece, frames - int32_t(out.size() / 2));
        int32_t got = streaming.Read(handle, block.data(), want, nullptr);
        // Zero (nothing ready or paused) and -1 (no such slot) are treated alike: wait a
        // millisecond and try again.
        if (got <= 0) {
            Thread::Sleep(1);
            continue;
        }
        out.insert(out.end(), block.begin(), block.begin() + 2 * got);
    }
    return out;
}

// A memory stream whose reads sleep while `slow` is set.
class SlowStream : public MemoryStream {
public:
    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override
    {
        if (slow.load())
            Thread::Sleep(12);
        return MemoryStream::Read(buffer, size, bytesRead);
    }
    // Atomic because the test sets it while the streaming thread may be inside Read.
    std::atomic<bool> slow{false};
};

} // namespace

TEST(MusicStreaming, QuantaAndRingFollowTheRate)
{
    struct Case { int32_t rate, perSecond, q; };
    // In each row the quanta per second equal the rate divided by 256, rounded up, even where the
    // quantum itself is smaller: 8000 / 256 = 31.25 gives 32. The rate 32513 is one above 127 x
    // 256 = 32512 and so just reaches 128.
    for (const Case& c : { Case{44100, 173, 256}, {48000, 188, 256}, {22050, 87, 128},
                           // Power-of-two counts get room for one more quantum.
                           {8000, 32, 64}, {32768, 128, 256}, {32513, 128, 256} }) {
        MusicStreaming streaming;
        ASSERT_TRUE(streaming.SetOutputRate(c.rate));
        EXPECT_EQ(streaming.GetQuantaPerSecond(), c.perSecond) << c.rate;
        EXPECT_EQ(MusicStreaming::QuantaForRate(c.rate), c.q) << c.rate;
    }
    MusicStreaming streaming;
    // A refused rate must leave the service on the rate it had, here that of a fresh service.
    EXPECT_FALSE(streaming.SetOutputRate(0));
    EXPECT_EQ(streaming.GetOutputRate(), 44100);
}

// With quanta per second a power of two the start's fill of one second used
// to wait for a reader that never came.
TEST(MusicStreaming, StartsAndPausesAtPowerOfTwoRates)
{
    for (int32_t rate : { 8000, 32768 }) {
        MusicStreaming streaming;
        ASSERT_TRUE(streaming.SetOutputRate(rate));
        int32_t handle = streaming.Start(RampWav(rate * 3, rate), String(), 2, true, 0.0f, 1.0f, 0);
        ASSERT_GE(handle, 0) << rate;
        EXPECT_TRUE(streaming.Pause(handle));
        // The thread keeps passing over the paused, full stream.
        Thread::Sleep(50);
        std::vector<int16_t> block(200);
        EXPECT_EQ(streaming.Read(handle, block.data(), 100, nullptr), 0);
        EXPECT_TRUE(streaming.Resume(handle));
        // The thousand frames beyond one second can't come from the start's fill alone, so the
        // thread has to refill the ring after the resume for this to finish.
        std::vector<int16_t> frames = ReadFrames(streaming, handle, rate + 1000);
        ASSERT_EQ(int32_t(frames.size()), 2 * (rate + 1000)) << rate;
        for (int32_t f = 0; f < rate + 1000; f++)
            ASSERT_EQ(frames[2 * size_t(f)], f % 30000) << rate << " frame " << f;
    }
}

TEST(MusicStreaming, HandlesCarryASevenBitSequence)
{
    MusicStreaming streaming;
    int32_t first = streaming.Start(RampWav(1000), String(), 2, false, 0.0f, 1.0f, 0);
    // A handle holds the slot in its low 24 bits and the sequence above them. The first use of
    // slot 0 has sequence 1, hence 1 << 24 = 16777216.
    EXPECT_EQ(first, 16777216);
    EXPECT_TRUE(streaming.IsValid(first));
    int32_t handle = first;
    // Sequence 1 plus 127 restarts makes 128, which wraps to 0 in seven bits. A stop without a
    // fade frees the slot at once, so each start finds slot 0 again.
    for (int32_t i = 0; i < 127; i++) {
        EXPECT_TRUE(streaming.Stop(handle, 0.0f));
        handle = streaming.Start(RampWav(300), String(), 2, false, 0.0f, 1.0f, 0);
    }
    // The slot came back each time; the sequence wrapped to 0.
    EXPECT_EQ(handle, 0);
    // Zero is a valid handle, so callers must test for a negative value and not for zero.
    EXPECT_FALSE(streaming.IsValid(first));
    EXPECT_TRUE(streaming.IsValid(handle));
    // Slot 0 is taken, so this start gets slot 1, whose own sequence begins at 1.
    EXPECT_EQ(streaming.Start(RampWav(300), String(), 2, false, 0.0f, 1.0f, 0), (1 << 24) | 1);
    // With neither a stream nor a file name there is nothing to play, and no slot is used.
    EXPECT_EQ(streaming.Start(RefPtr<Stream>(), String(), 0, false, 0.0f, 1.0f, 0), -1);
}

TEST(MusicStreaming, ReadKeepsTheRestOfAQuantumForTheNextRead)
{
    MusicStreaming streaming;
    int32_t handle = streaming.Start(RampWav(5000), String(), 2, false, 0.0f, 0.75f, 3);
    ASSERT_GE(handle, 0);
    std::vector<int16_t> out(2 * 300, 7);
    MusicStreamInfo info = { 0.0f, -1 };
    // At 44100 Hz a quantum is 256 frames, so 300 frames take one whole quantum and 44 frames of
    // the second.
    ASSERT_EQ(streaming.Read(handle, out.data(), 300, &info), 300);
    EXPECT_EQ(info.volume, 0.75f);
    EXPECT_EQ(info.kind, 3);
    for (int32_t f = 0; f < 300; f++) {
        ASSERT_EQ(out[2 * size_t(f)], f);
        ASSERT_EQ(out[2 * size_t(f) + 1], -f);
    }
    // 212 frames of the second quantum wait as leftovers.
    ASSERT_EQ(streaming.Read(handle, out.data(), 212, nullptr), 212);
    for (int32_t f = 0; f < 212; f++)
        ASSERT_EQ(out[2 * size_t(f)], 300 + f);
    // Frame 512 is the first of the third quantum: the leftovers were used up exactly, with
    // nothing skipped or played twice.
    ASSERT_EQ(streaming.Read(handle, out.data(), 1, nullptr), 1);
    EXPECT_EQ(out[0], 512);
}

TEST(MusicStreaming, ReadOfPausedEmptyAndMissingSlots)
{
    MusicStreaming streaming;
    int32_t a = streaming.Start(RampWav(2000), String(), 2, false, 0.0f, 1.0f, 0);
    int32_t b = streaming.Start(RampWav(2000), String(), 2, false, 0.0f, 0.5f, 1);
    ASSERT_GE(b, 0);
    std::vector<int16_t> out(20, 7);
    EXPECT_TRUE(streaming.Pause(b));
    EXPECT_EQ(streaming.Read(b, out.data(), 10, nullptr), 0);
    // A paused read leaves the caller's buffer untouched, so a mixer can't take its contents for
    // silence.
    EXPECT_EQ(out, std::vector<int16_t>(20, 7));
    // A slot that was never started gives -1, while the stopped slot below gives 0 and a cleared
    // info. That read passes sequence 0 although the stream had 1, so Read goes by the slot here.
    EXPECT_EQ(streaming.Read(5, out.data(), 10, nullptr), -1);
    EXPECT_FALSE(streaming.Pause((1 << 24) | 5));
    ASSERT_TRUE(streaming.Stop(a, 0.0f));
    MusicStreamInfo info = { 9.0f, 9 };
    EXPECT_EQ(streaming.Read(a & 0xFFFFFF, out.data(), 10, &info), 0);
    EXPECT_EQ(info.volume, 0.0f);
    EXPECT_EQ(info.kind, 0);
}

TEST(MusicStreaming, FadeInRisesByOneStepPerFrameAndStopsAtOne)
{
    MusicStreaming streaming;
    int32_t handle = streaming.Start(ConstantWav(30000, 10000), String(), 2, true, 1.0f, 1.0f, 0);
    ASSERT_GE(handle, 0);
    std::vector<int16_t> frames = ReadFrames(streaming, handle, 50000);
    ASSERT_EQ(frames.size(), size_t(100000));
    // The expected level is summed step by step in float. Frame 0 is silent, frame 22050 is near
    // 5000, and full level comes after 44100 frames. Reading 50000 frames covers both the end of
    // the fade and the loop at 30000.
    float level = 0.0f;
    for (int32_t f = 0; f < 50000; f++) {
        int32_t expect = int32_t(std::lround(10000.0f * level));
        ASSERT_NEAR(frames[2 * size_t(f)], expect, 1) << f;
        level = std::min(1.0f, level + 1.0f / 44100.0f);
    }
    EXPECT_EQ(frames[2 * 49999], 10000);
}

TEST(MusicStreaming, FadeOutRemovesTheStreamOnceSilent)
{
    MusicStreaming streaming;
    int32_t handle = streaming.Start(ConstantWav(30000, 10000), String(), 2, true, 0.0f, 1.0f, 0);
    // A fade of 0.01 s lasts 441 frames at 44100 Hz, so frame 999 lies well inside the silence.
    // Unlike a stop with fade 0, the handle stays valid until the fade is done.
    ASSERT_TRUE(streaming.Stop(handle, 0.01f));
    EXPECT_TRUE(streaming.IsValid(handle));
    std::vector<int16_t> frames = ReadFrames(streaming, handle, 1000);
    EXPECT_EQ(frames[0], 10000);
    EXPECT_EQ(frames[2 * 999], 0);
    EXPECT_TRUE(WaitFor([&] { return !streaming.IsValid(handle); }));
}

TEST(MusicStreaming, NamedFileOpenedByTheThread)
{
    LogCapture log;
    MusicStreaming streaming;
    // Start no longer opens the file itself, so even a missing file gets a handle. The failure
    // only shows later, as one log line and a handle that turns invalid.
    streaming.SetOpenAtStart(0);
    int32_t missing = streaming.Start(RefPtr<Stream>(), Str("no/such/stream_for_this_test.wav"), 2, false, 0.0f, 1.0f, 0);
    ASSERT_GE(missing, 0);
    EXPECT_TRUE(WaitFor([&] { return !streaming.IsValid(missing); }));
    EXPECT_EQ(log.Count("couldn't start streaming no/such/stream_for_this_test.wav"), 1);

    std::string path = ::testing::TempDir() + "streaming_named.wav";
    ASSERT_TRUE(WriteFile(path, WavBytes(RampFrames(3000), 2, 44100)));
    int32_t named = streaming.Start(RefPtr<Stream>(), Str(path), 2, false, 0.0f, 1.0f, 0);
    std::vector<int16_t> frames = ReadFrames(streaming, named, 3000);
    ASSERT_EQ(frames.size(), size_t(6000));
    EXPECT_EQ(frames[2 * 2999], 2999);
    // Played to its end, the stream leaves the table.
    EXPECT_TRUE(WaitFor([&] {
        // Polling also reads, so that anything still buffered is taken out and the stream can
        // reach its end.
        std::vector<int16_t> drain(2000);
        streaming.Read(named, drain.data(), 1000, nullptr);
        return !streaming.IsValid(named);
    }));
    std::remove(path.c_str());
}

TEST(MusicStreaming, StopKindVolumeAndStaleHandles)
{
    MusicStreaming streaming;
    int32_t music = streaming.Start(RampWav(2000), String(), 2, true, 0.0f, 1.0f, 0);
    int32_t sound1 = streaming.Start(RampWav(2000), String(), 2, true, 0.0f, 1.0f, 1);
    int32_t sound2 = streaming.Start(RampWav(2000), String(), 2, true, 0.0f, 1.0f, 1);
    streaming.StopKind(1);
    EXPECT_TRUE(streaming.IsValid(music));
    EXPECT_FALSE(streaming.IsValid(sound1));
    EXPECT_FALSE(streaming.IsValid(sound2));
    // Setters refuse a stale handle, whereas Stop below returns true for one and leaves the slot's
    // new stream alone. Only a handle such as -1 makes Stop fail.
    EXPECT_FALSE(streaming.SetVolume(sound1, 0.1f));
    EXPECT_TRUE(streaming.SetVolume(music, 0.25f));
    EXPECT_TRUE(streaming.SetKind(music, 2));
    MusicStreamInfo info;
    std::vector<int16_t> out(20);
    streaming.Read(music, out.data(), 10, &info);
    EXPECT_EQ(info.volume, 0.25f);
    EXPECT_EQ(info.kind, 2);

    // A stopped slot is reused with a new sequence; the old handle is stale.
    ASSERT_TRUE(streaming.Stop(music, 0.0f));
    int32_t reused = streaming.Start(RampWav(2000), String(), 2, true, 0.0f, 1.0f, 0);
    EXPECT_EQ(reused & 0xFFFFFF, music & 0xFFFFFF);
    EXPECT_NE(reused, music);
    EXPECT_TRUE(streaming.Stop(music, 0.0f));
    EXPECT_TRUE(streaming.IsValid(reused));
    EXPECT_EQ(streaming.GetPosition(music, 0.05f, 0.01f), -1.0f);
    EXPECT_FALSE(streaming.Stop(-1, 0.0f));

    streaming.StopAll();
    // The sequence bits are masked off because only the slot matters: after StopAll the search
    // finds slot 0 free again.
    EXPECT_EQ(streaming.Start(RampWav(2000), String(), 2, true, 0.0f, 1.0f, 0) & 0xFFFFFF, 0);
}

TEST(MusicStreaming, PositionFollowsDeliveredFrames)
{
    MusicStreaming streaming;
    int32_t handle = streaming.Start(RampWav(100000), String(), 2, false, 0.0f, 1.0f, 0);
    // 44100 frames are one second of sound; less the latency of 0.05 s, the position should be
    // 0.95 s.
    ReadFrames(streaming, handle, 44100);
    // A step far longer than the latency lands on the target.
    EXPECT_NEAR(streaming.GetPosition(handle, 0.05f, 10.0f), 0.95f, 1e-4f);
    streaming.Pause(handle);
    EXPECT_NEAR(streaming.GetPosition(handle, 0.05f, 10.0f), 0.95f, 1e-4f);
}

TEST(MusicStreaming, MaximumHandlesLoggedOnlyForNewHighs)
{
    LogCapture log;
    {
        MusicStreaming streaming;
        for (int32_t i = 0; i < 24; i++)
            ASSERT_GE(streaming.Start(RampWav(300), String(), 2, true, 0.0f, 1.0f, 0), 0);
    }
    std::vector<std::string> lines = log.Matching("Maximum bg sound streaming handles: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("handles: 24"), std::string::npos);
    // The highest count outlives the service that reached it, so a second service with the same 24
    // streams logs nothing. The check above for a first line needs a process in which 24 streams
    // haven't been reached before.
    MusicStreaming again;
    for (int32_t i = 0; i < 24; i++)
        again.Start(RampWav(300), String(), 2, true, 0.0f, 1.0f, 0);
    EXPECT_EQ(log.Matching("Maximum bg sound streaming handles: ").size(), lines.size());
}

TEST(MusicStreaming, SlowPassesAreLoggedWhenAskedFor)
{
    LogCapture log;
    MusicStreaming streaming;
    // About 4.5 seconds of sound, well beyond the first fill, so the thread still has data to
    // fetch once the reads turn slow.
    Bytes wav = WavBytes(RampFrames(200000), 2, 44100);
    RefPtr<SlowStream> slow(new SlowStream());
    int32_t written = 0;
    slow->Write(wav.data(), int32_t(wav.size()), written);
    slow->Rewind();
    int32_t handle = streaming.Start(RefPtr<Stream>(slow.Get()), String(), 2, false, 0.0f, 1.0f, 0);
    ASSERT_GE(handle, 0);
    // Set only after Start, so that opening and the first fill run at full speed.
    slow->slow = true;
    std::vector<int16_t> block(4000);
    // Taking frames out makes room in the ring, which sends the thread back to the slow stream.
    // The later read does the same once the switch is on.
    streaming.Read(handle, block.data(), 2000, nullptr);
    Thread::Sleep(200);
    EXPECT_EQ(log.Count("bufferQuanta took"), 0);

    cv_s_logstreaminglags.value = 1;
    streaming.Read(handle, block.data(), 2000, nullptr);
    bool logged = WaitFor([&] { return log.Count("bufferQuanta took") > 0; });
    // Reset before the assertion, which would leave the test on failure with the switch still on.
    cv_s_logstreaminglags.value = 0;
    ASSERT_TRUE(logged);
    std::string line = log.Matching("bufferQuanta took")[0];
    int32_t milliseconds = std::atoi(line.substr(line.find("took ") + 5).c_str());
    // The stream sleeps 12 ms per read; the bound of 10 leaves some room for timing and rounding.
    EXPECT_GE(milliseconds, 10);
    EXPECT_NE(line.find(" msec!"), std::string::npos);
}
