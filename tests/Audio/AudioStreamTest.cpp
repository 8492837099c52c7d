// Audio streams over RIFF/WAVE files built in memory: frame i of a test file
// holds the value i (left) and -i (right), so every delivered frame tells
// where in the source it came from.
#include "Audio/AudioStream.h"
#include "Audio/RateConverter.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Low byte first, as RIFF stores numbers. Bits above the lowest 16 are dropped.
void PutU16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Low half first, so 44100 = 0xAC44 becomes the bytes 44 AC 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    PutU16(out, v & 0xffff);
    PutU16(out, v >> 16);
}

// Writes exactly four characters and no terminator, so the tag must have at least four; "fmt "
// needs its trailing space.
void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int32_t i = 0; i < 4; i++)
        out.push_back(uint8_t(tag[i]));
}

// The remainder keeps both the value and its negative inside 16 bits. Values repeat from frame
// 30000 on, so a test that tells frames apart by value needs a shorter source.
int16_t FrameValue(int32_t frame)
{
    return int16_t(frame % 30000);
}

// A canonical 16-bit PCM file of `frames` frames.
std::vector<uint8_t> MakeWav(int32_t rate, int32_t channels, int32_t frames)
{
    uint32_t dataBytes = uint32_t(frames) * uint32_t(channels) * 2;
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 8 + 16 for the fmt chunk and
    // 8 for the data header make 36, then the samples.
    PutU32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    // Format 1 is plain PCM.
    PutU16(out, 1);
    PutU16(out, uint32_t(channels));
    PutU32(out, uint32_t(rate));
    PutU32(out, uint32_t(rate * channels * 2));
    // Bytes per frame; the byte rate before it is this times the sample rate.
    PutU16(out, uint32_t(channels * 2));
    PutU16(out, 16);
    PutTag(out, "data");
    PutU32(out, dataBytes);
    for (int32_t f = 0; f < frames; f++) {
        PutU16(out, uint16_t(FrameValue(f)));
        if (channels > 1)
            PutU16(out, uint16_t(-FrameValue(f)));
    }
    return out;
}

// A stream with its file; the file bytes outlive the stream.
struct OpenedStream {
    explicit OpenedStream(std::vector<uint8_t> fileBytes, bool locking = false)
        : bytes(std::move(fileBytes)), stream(new AudioStream(locking))
    {
        memory = new MemoryStream(bytes.data(), int32_t(bytes.size()));
        // The result is only recorded, so a test that depends on an open stream has to check it.
        opened = stream->Open(memory);
    }

    // Members are destroyed in reverse order, so the stream goes first and these bytes last.
    // Moving this field below the others would break that.
    std::vector<uint8_t> bytes;
    RefPtr<MemoryStream> memory;
    RefPtr<AudioStream> stream;
    bool opened = false;
};

} // namespace

TEST(AudioStream, ReadsStraightAtEqualRatesAndPadsPastTheEnd)
{
    // No output is set here: the source already matches the 44100 Hz, 16-bit stereo that a new
    // stream delivers.
    OpenedStream s(MakeWav(44100, 2, 1000));
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.stream->GetSourceRate(), 44100);
    EXPECT_EQ(s.stream->GetChannels(), 2);
    EXPECT_EQ(s.stream->GetDuration(), 0.0f);
    EXPECT_FALSE(s.stream->IsEnded());

    // The filler is neither silence nor a value of this source, so samples that a read leaves
    // untouched show up.
    std::vector<int16_t> block(600 * 2, 0x5555);
    int32_t delivered = -1;
    ASSERT_TRUE(s.stream->Read(block.data(), 600, delivered));
    EXPECT_EQ(delivered, 600);
    EXPECT_EQ(block[2 * 599], 599);
    EXPECT_EQ(block[2 * 599 + 1], -599);
    EXPECT_FALSE(s.stream->IsEnded());

    std::fill(block.begin(), block.end(), 0x5555);
    ASSERT_TRUE(s.stream->Read(block.data(), 600, delivered));
    // Only 1000 - 600 = 400 frames remain. The count covers those, while the other 200 frames of
    // the block must be written as zeros.
    EXPECT_EQ(delivered, 400);
    EXPECT_TRUE(s.stream->IsEnded());
    for (int32_t f = 0; f < 600; f++) {
        int16_t expect = f < 400 ? FrameValue(600 + f) : 0;
        ASSERT_EQ(block[2 * f], expect) << f;
        ASSERT_EQ(block[2 * f + 1], -expect) << f;
    }
    // The position counts source frames only; the 200 frames of padding do not move it.
    EXPECT_FLOAT_EQ(s.stream->GetPosition(), 1000.0f / 44100.0f);

    // At the end a read still succeeds, with nothing delivered.
    ASSERT_TRUE(s.stream->Read(block.data(), 600, delivered));
    EXPECT_EQ(delivered, 0);
}

TEST(AudioStream, LoopingContinuesFromTheStartWithinTheCall)
{
    OpenedStream s(MakeWav(44100, 2, 1000));
    s.stream->SetLooping(true);
    EXPECT_TRUE(s.stream->IsLooping());
    std::vector<int16_t> block(700 * 2);
    int32_t delivered = 0;
    ASSERT_TRUE(s.stream->Read(block.data(), 700, delivered));
    // The first read stops at frame 700. This one takes the last 300 frames and then 400 from the
    // start, all in one call.
    ASSERT_TRUE(s.stream->Read(block.data(), 700, delivered));
    EXPECT_EQ(delivered, 700);
    // Passing the end sets the flag even though looping filled the block.
    EXPECT_TRUE(s.stream->IsEnded());
    for (int32_t f = 0; f < 700; f++)
        ASSERT_EQ(block[2 * f], FrameValue((700 + f) % 1000)) << f;
    // Frames read restarted at the loop: 400 since the start.
    EXPECT_FLOAT_EQ(s.stream->GetPosition(), 400.0f / 44100.0f);

    // Only one restart per call: a source shorter than the block leaves the
    // rest silent.
    OpenedStream tiny(MakeWav(44100, 1, 10));
    tiny.stream->SetLooping(true);
    // Output is stereo unless set otherwise; without this line a read of 25 frames would write 50
    // samples into a buffer of 25.
    tiny.stream->SetOutputFormat(SampleFormatS16, 1);
    std::vector<int16_t> mono(25, 0x5555);
    ASSERT_TRUE(tiny.stream->Read(mono.data(), 25, delivered));
    // Ten frames up to the end and ten after the restart; the last 5 of the 25 stay silent.
    EXPECT_EQ(delivered, 20);
    for (int32_t f = 0; f < 25; f++)
        ASSERT_EQ(mono[f], f < 20 ? FrameValue(f % 10) : 0) << f;
}

TEST(AudioStream, ConvertsFormatAndChannels)
{
    OpenedStream s(MakeWav(44100, 2, 100));
    // Mono output takes the left channel: an average of i and -i would give 0 in every frame.
    ASSERT_TRUE(s.stream->SetOutputFormat(SampleFormatFloat, 1));
    std::vector<float> out(100);
    int32_t delivered = 0;
    ASSERT_TRUE(s.stream->Read(out.data(), 100, delivered));
    EXPECT_EQ(delivered, 100);
    for (int32_t f = 0; f < 100; f++)
        ASSERT_EQ(out[f], float(FrameValue(f)) / 32768.0f) << f;
}

TEST(AudioStream, SettingsRefuseBadValuesAndKeepTheOldOnes)
{
    OpenedStream s(MakeWav(22050, 1, 2000));
    // Zero and negative rates and a channel count of 0 are refused, and the settings from before
    // stay in force.
    EXPECT_FALSE(s.stream->SetOutputRate(0));
    EXPECT_FALSE(s.stream->SetOutputRate(-44100));
    EXPECT_FALSE(s.stream->SetOutputFormat(SampleFormatS16, 0));
    EXPECT_TRUE(s.stream->SetOutputRate(44100));
    // Still 44100 Hz, 16-bit stereo: 22050 Hz becomes twice the frames.
    std::vector<int16_t> out(100 * 2);
    int32_t delivered = 0;
    ASSERT_TRUE(s.stream->Read(out.data(), 100, delivered));
    EXPECT_EQ(delivered, 100);
}

// Through a converter every block is full, also past the end of the source,
// and the frames are those the chosen converter makes from the same input.
TEST(AudioStream, ConvertedReadsMatchTheChosenConverter)
{
    const int32_t sourceFrames = 3000;
    std::vector<int16_t> source(sourceFrames * 2);
    for (int32_t f = 0; f < sourceFrames; f++) {
        source[2 * f] = FrameValue(f);
        source[2 * f + 1] = int16_t(-FrameValue(f));
    }
    // Index 0 selects the linear converter and 1 the polynomial one; the reference below must be
    // of the same kind.
    for (int32_t index : { 0, 1 }) {
        OpenedStream s(MakeWav(22050, 2, sourceFrames));
        s.stream->SelectConverter(index);

        RefPtr<RateConverter> reference;
        if (index == 0)
            reference = new LinearRateConverter();
        else
            reference = new PolynomialRateConverter();
        ASSERT_TRUE(reference->SetFormat(SampleFormatS16, 2));
        ASSERT_TRUE(reference->SetInputRate(22050));
        ASSERT_TRUE(reference->SetOutputRate(44100));
        // Counts the source frames handed to the reference. It runs on across blocks because the
        // converter carries its state from one to the next.
        int32_t fed = 0;

        const int32_t block = 1000;
        std::vector<int16_t> ours(block * 2), theirs(block * 2);
        // Eight blocks are 8000 frames at 44100 Hz, about 4000 at 22050 Hz. The source has 3000,
        // so the last blocks are made partly or wholly from silence.
        for (int32_t b = 0; b < 8; b++) {
            int32_t delivered = 0;
            ASSERT_TRUE(s.stream->Read(ours.data(), block, delivered));
            // The count is the whole block even after the source has ended, unlike a read without
            // a converter.
            EXPECT_EQ(delivered, block);

            // The order matters: ask how much input the block needs, fill that buffer, then
            // process. The need may be 0, and then no buffer is fetched.
            int32_t needed = reference->InputFramesFor(block);
            if (needed > 0) {
                auto* input = static_cast<int16_t*>(reference->GetInputBuffer(needed));
                for (int32_t f = 0; f < needed; f++, fed++) {
                    // Past the source the reference is fed zeros, which is what the stream has to
                    // do for the blocks to stay equal.
                    input[2 * f] = fed < sourceFrames ? source[2 * fed] : 0;
                    input[2 * f + 1] = fed < sourceFrames ? source[2 * fed + 1] : 0;
                }
            }
            ASSERT_TRUE(reference->Process(theirs.data(), block));
            ASSERT_EQ(ours, theirs) << "converter " << index << " block " << b;
        }
        EXPECT_TRUE(s.stream->IsEnded());
    }
}

TEST(AudioStream, SeeksLandOnWholeSeconds)
{
    const int32_t rate = 1000;
    OpenedStream s(MakeWav(rate, 2, 5500));
    // With equal rates no converter stands between, so a read of one frame returns exactly the
    // frame at the seek target.
    ASSERT_TRUE(s.stream->SetOutputRate(rate));
    struct Case { float seconds; int32_t frame; };
    // Targets round to the nearest second with halves going up: 2.4 lands on 2 and 2.5 on 3, while
    // -3 is held at 0. The steps from 3000 to 0 and from 4000 to 1000 also cover seeking
    // backwards.
    for (const Case& c : { Case{ 1.5f, 2000 }, { 2.4f, 2000 }, { 2.5f, 3000 }, { 0.4f, 0 }, { 4.0f, 4000 },
                           { 1.0f, 1000 }, { -3.0f, 0 } }) {
        ASSERT_TRUE(s.stream->Seek(c.seconds)) << c.seconds;
        // Checked before the read, which moves the position on by one frame.
        EXPECT_FLOAT_EQ(s.stream->GetPosition(), float(c.frame) / rate) << c.seconds;
        int16_t frame[2] = {};
        int32_t delivered = 0;
        ASSERT_TRUE(s.stream->Read(frame, 1, delivered));
        EXPECT_EQ(frame[0], FrameValue(c.frame)) << c.seconds;
        EXPECT_EQ(frame[1], -FrameValue(c.frame)) << c.seconds;
    }
}

// A target beyond the end must not keep the seek reading forever: it stops
// at the end of the source and reports that the target was not reached.
TEST(AudioStream, SeekBeyondTheEndStopsAtTheEnd)
{
    OpenedStream s(MakeWav(1000, 1, 2500));
    // The last two are finite but far beyond what an integer frame count can hold. Each must still
    // end at 2500 / 1000 = 2.5 seconds.
    for (float seconds : { 3.0f, 1e30f, 3.4e38f }) {
        EXPECT_FALSE(s.stream->Seek(seconds)) << seconds;
        EXPECT_FLOAT_EQ(s.stream->GetPosition(), 2.5f) << seconds;
    }
    // Infinity and NaN name no position and are refused as well.
    EXPECT_FALSE(s.stream->Seek(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(s.stream->Seek(std::numeric_limits<float>::quiet_NaN()));
    // Back inside the source a seek works again.
    EXPECT_TRUE(s.stream->Seek(1.0f));
    EXPECT_FLOAT_EQ(s.stream->GetPosition(), 1.0f);
}

TEST(AudioStream, ClosedStreamsRefuseReadsAndSeeks)
{
    RefPtr<AudioStream> stream(new AudioStream(true));
    int16_t out[4] = {};
    // Starts at a value no read here would give, to show that a refused read still sets the count
    // to 0.
    int32_t delivered = 7;
    EXPECT_FALSE(stream->Read(out, 2, delivered));
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(stream->Seek(1.0f));
    EXPECT_FALSE(stream->Rewind());
    EXPECT_EQ(stream->GetDuration(), 0.0f);

    OpenedStream s(MakeWav(44100, 2, 100), true);
    ASSERT_TRUE(s.opened);
    // A negative frame count fails, yet the stream stays usable, as the next read shows.
    EXPECT_FALSE(s.stream->Read(out, -1, delivered));
    ASSERT_TRUE(s.stream->Read(out, 2, delivered));
    EXPECT_TRUE(s.stream->Close());
    // A closed stream reports itself as ended, so a caller that waits for the end does not wait
    // forever.
    EXPECT_TRUE(s.stream->IsEnded());
    EXPECT_FALSE(s.stream->Read(out, 2, delivered));

    // A file that is not sound does not open.
    const char text[] = "RIFF....not a wave";
    // Leaves out the terminating zero. The text starts with a proper RIFF tag but has no WAVE tag
    // at offset 8.
    RefPtr<MemoryStream> junk(new MemoryStream(text, int32_t(sizeof text - 1)));
    RefPtr<AudioStream> other(new AudioStream(false));
    EXPECT_FALSE(other->Open(junk.Get()));
    EXPECT_TRUE(other->IsEnded());
}

TEST(AudioStream, RewindStartsAgainAndClearsTheEnd)
{
    OpenedStream s(MakeWav(44100, 2, 50));
    std::vector<int16_t> out(80 * 2);
    int32_t delivered = 0;
    // Asks for 80 of 50 frames, so the end flag is set before the rewind.
    ASSERT_TRUE(s.stream->Read(out.data(), 80, delivered));
    EXPECT_TRUE(s.stream->IsEnded());
    EXPECT_TRUE(s.stream->Rewind());
    EXPECT_FALSE(s.stream->IsEnded());
    EXPECT_EQ(s.stream->GetPosition(), 0.0f);
    ASSERT_TRUE(s.stream->Read(out.data(), 10, delivered));
    EXPECT_EQ(delivered, 10);
    // The left value of frame 9 is 9, so reading began again at frame 0.
    EXPECT_EQ(out[2 * 9], 9);
}
