/*
 * Checks how a Sample takes in audio, by SetData from raw bytes or by LoadWav from a stream, and
 * what preparing it does to the stored frames. Preparing happens once: it unrolls loops or fades
 * the end, adds a guard frame, and on request builds an envelope or encodes to ADPCM. Most tests
 * get a prepared sample through Pcm and compare its bytes with frames worked out by hand. The last
 * tests write WAV data in memory, load it back and wait for a load done on another thread.
 */
#include "Audio/Sample.h"

#include "Audio/SoundSource.h"
#include "TestSamples.h"
#include "Core/Base/Atomic.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The index counts 16-bit values, not frames, so in a stereo sample frame n starts at index 2 * n.
// The value is copied out because the data is held as bytes.
int16_t Value(const Sample& sample, int32_t index)
{
    int16_t v;
    std::memcpy(&v, sample.data.Data() + 2 * index, 2);
    return v;
}

std::vector<int16_t> Values(const Sample& sample)
{
    // Count is in bytes, two for each value. The result includes the guard frame of a prepared
    // sample.
    std::vector<int16_t> values(size_t(sample.data.Count() / 2));
    std::memcpy(values.data(), sample.data.Data(), values.size() * 2);
    return values;
}

RefPtr<Sample> Pcm(const std::vector<int16_t>& values, int32_t channels, uint8_t loopMode, uint32_t loopStart,
                   int32_t loopEnd, int32_t flags = 0)
{
    return MakePreparedSample(values, channels, loopMode, loopStart, loopEnd, flags);
}

// The product must fit in 16 bits: the largest ramp here ends at 2999 * 7 = 20993.
std::vector<int16_t> Ramp(int32_t frames, int32_t stepValue)
{
    std::vector<int16_t> values;
    for (int32_t i = 0; i < frames; i++)
        values.push_back(int16_t(i * stepValue));
    return values;
}

TEST(Sample, SetDataConvertsToSigned16Bit)
{
    struct Case {
        uint8_t format;
        uint8_t channels;
        int32_t byteOrder;
        bool isSigned;
        std::vector<uint8_t> in;
        std::vector<int16_t> out;
    };
    // Unsigned input is shifted down by half its range: 0xFF gives (255 - 128) * 256 = 32512, and
    // 0xFFFF gives 65535 - 32768 = 32767. Byte order 2 reads the high byte first, 0 the low byte
    // first.
    const Case cases[] = {
        { 8, 1, 0, false, { 0x80, 0xFF, 0x00 }, { 0, 32512, -32768 } },
        { 8, 1, 0, true, { 0x80, 0x7F, 0x01 }, { -32768, 32512, 256 } },
        { 16, 1, 2, true, { 0x12, 0x34 }, { 0x1234 } },
        { 16, 1, 0, true, { 0x12, 0x34 }, { 0x3412 } },
        { 16, 1, 0, false, { 0x00, 0x80, 0xFF, 0xFF }, { 0, 32767 } },
        // Cut to whole frames: 7 bytes of 16-bit stereo hold one frame.
        { 16, 2, 0, true, { 1, 0, 2, 0, 3, 0, 4 }, { 1, 2 } },
    };
    for (const Case& c : cases) {
        SampleDesc desc;
        desc.format = c.format;
        desc.channels = c.channels;
        // The length is in frames, so the count of expected values is divided by the channels.
        desc.length = int32_t(c.out.size()) / c.channels;
        Sample sample(true);
        ASSERT_TRUE(sample.SetData(desc, c.in.data(), int32_t(c.in.size()), c.byteOrder, c.isSigned));
        EXPECT_EQ(sample.format, SampleBits16);
        EXPECT_EQ(Values(sample), c.out) << int(c.format) << " " << c.byteOrder << " " << c.isSigned;
    }
}

TEST(Sample, SetDataRefusesWhatItCannotHold)
{
    const uint8_t bytes[4] = { 1, 2, 3, 4 };
    SampleDesc desc;
    Sample sample(true);
    desc.format = 12;
    EXPECT_FALSE(sample.SetData(desc, bytes, 4, 0, true));
    desc.format = 16;
    desc.channels = 3;
    EXPECT_FALSE(sample.SetData(desc, bytes, 4, 0, true));
    desc.channels = 1;
    desc.length = -1;
    EXPECT_FALSE(sample.SetData(desc, bytes, 4, 0, true));
    desc.length = 0;
    // A null pointer is accepted only together with a size of 0.
    EXPECT_TRUE(sample.SetData(desc, nullptr, 0, 0, true));
    EXPECT_FALSE(sample.SetData(desc, nullptr, 5, 0, true));
    // Preparing closes the sample: after it, both new data and a second Prepare are refused.
    ASSERT_TRUE(sample.Prepare(0));
    EXPECT_FALSE(sample.SetData(desc, bytes, 4, 0, true));
    EXPECT_FALSE(sample.Prepare(0));
}

// The kernels read ADPCM nibbles up to the length: it is cut to what the bytes hold.
TEST(Sample, AdpcmLengthIsLimitedToItsBytes)
{
    struct Case { uint8_t channels; int32_t length; int32_t expected; };
    const uint8_t bytes[5] = { 0x12, 0x34, 0x56, 0x78, 0x9A };
    // Each frame takes one nibble per channel, so 5 bytes hold 10 mono or 5 stereo frames. A
    // length that already fits is kept, and the bytes are not cut down to match it.
    for (const Case& c : { Case{ 1, 100, 10 }, { 2, 100, 5 }, { 1, 7, 7 }, { 2, 3, 3 } }) {
        SampleDesc desc;
        desc.format = SampleBitsAdpcm;
        desc.channels = c.channels;
        desc.length = c.length;
        Sample sample(true);
        ASSERT_TRUE(sample.SetData(desc, bytes, 5, 0, true));
        EXPECT_EQ(sample.length, c.expected) << int(c.channels) << " " << c.length;
        EXPECT_EQ(sample.data.Count(), 5);
    }
}

TEST(Sample, NonLoopingSampleFadesOutOverItsLastFrames)
{
    RefPtr<Sample> sample = Pcm(std::vector<int16_t>(10, 10000), 1, SampleLoopNone, 0, 0);
    ASSERT_EQ(sample->data.Count(), 11 * 2);
    // The fade spans the whole sample, as it has fewer than 16 frames. The gain falls by 65536 /
    // 10 = 6553 per frame, so frame 0 becomes 10000 * 58983 / 65536 = 9000.
    for (int32_t j = 0; j < 9; j++)
        EXPECT_EQ(Value(*sample, j), int16_t(10000 * (65536 - (j + 1) * (65536 / 10)) / 65536)) << j;
    EXPECT_EQ(Value(*sample, 9), 0);
    EXPECT_EQ(Value(*sample, 10), 0);

    // A longer one keeps its start and fades only the last 16 frames.
    RefPtr<Sample> longer = Pcm(std::vector<int16_t>(40, -8000), 1, SampleLoopNone, 0, 0);
    EXPECT_EQ(Value(*longer, 23), -8000);
    // With 16 fading frames the gain drops by 65536 / 16 = 4096 each, starting at frame 40 - 16 =
    // 24, which becomes -7500.
    EXPECT_EQ(Value(*longer, 24), int16_t(-8000 * (65536 - 4096) / 65536));
    EXPECT_EQ(Value(*longer, 39), 0);
}

TEST(Sample, LoopLayouts)
{
    struct Case {
        uint8_t mode;
        uint32_t start;
        int32_t end;
        std::vector<int16_t> frames;  // with the guard frame
        uint32_t loopStart;
        int32_t loopEnd;
    };
    // The input is 0 to 5 in each case. Ping-pong appends the loop backwards with both end frames
    // repeated: 2 3 4 4 3 2, so the end moves from 5 to 2 + 6 = 8. The short form leaves the end
    // frames out of the way back: 2 3 4 3, ending at 2 + 4 = 6.
    const Case cases[] = {
        { SampleLoopPingPong, 2, 5, { 0, 1, 2, 3, 4, 4, 3, 2, 3 }, 2, 8 },
        { SampleLoopPingPongShort, 2, 5, { 0, 1, 2, 3, 4, 3, 2 }, 2, 6 },
        { SampleLoopPingPong, 4, 5, { 0, 1, 2, 3, 4, 4, 4 }, 4, 6 },
        { SampleLoopPingPongShort, 3, 5, { 0, 1, 2, 3, 4, 3 }, 3, 5 },
        // Forward: frames up to the loop end, the loop start as guard frame.
        { SampleLoopForward, 1, 4, { 0, 1, 2, 3, 1 }, 1, 4 },
    };
    for (const Case& c : cases) {
        RefPtr<Sample> sample = Pcm(Ramp(6, 1), 1, c.mode, c.start, c.end);
        EXPECT_EQ(Values(*sample), c.frames) << int(c.mode) << " " << c.start << " " << c.end;
        // The way back is now stored as frames, so playback only has to loop forward.
        EXPECT_EQ(sample->loopMode, SampleLoopForward);
        EXPECT_EQ(sample->loopStart, c.loopStart);
        EXPECT_EQ(sample->loopEnd, c.loopEnd);
        // Frames after the loop end are dropped, as a looping voice would not reach them.
        EXPECT_EQ(sample->length, c.loopEnd);
    }
}

TEST(Sample, EmptyLoopStopsLooping)
{
    // Start and end are equal, so there is nothing to repeat. The sample falls back to playing
    // once, with its full length and the fade.
    RefPtr<Sample> sample = Pcm(Ramp(200, 10), 1, SampleLoopForward, 100, 100);
    EXPECT_EQ(sample->loopMode, SampleLoopNone);
    EXPECT_EQ(sample->length, 200);
    EXPECT_EQ(Value(*sample, 200), 0);  // faded guard frame
    // A loop end past the length is cut to it.
    RefPtr<Sample> cut = Pcm(Ramp(50, 10), 2, SampleLoopForward, 5, 999);
    // The 50 values are 25 stereo frames, so 999 becomes 25.
    EXPECT_EQ(cut->loopEnd, 25);
    EXPECT_TRUE(cut->IsLooping());
}

TEST(Sample, EnvelopeHoldsOneByteForEachFull256Frames)
{
    // Only full blocks count: 300 frames are one block of 256, and the other 44 get no byte.
    RefPtr<Sample> short300 = Pcm(std::vector<int16_t>(300, 1000), 1, SampleLoopForward, 0, 300, SamplePrepareEnvelope);
    EXPECT_EQ(short300->envelope.Count(), 1);

    // Root mean square of the first channel only: 16384 is 0.5, 127.5 rounds up.
    std::vector<int16_t> stereo;
    for (int32_t i = 0; i < 600; i++) {
        stereo.push_back(int16_t(i % 2 ? 16384 : -16384));
        stereo.push_back(32767);
    }
    RefPtr<Sample> half = Pcm(stereo, 2, SampleLoopForward, 0, 600, SamplePrepareEnvelope);
    // 600 frames hold two full blocks. The second channel is at full scale, so mixing it in would
    // push both bytes well above 128.
    ASSERT_EQ(half->envelope.Count(), 2);
    EXPECT_EQ(half->envelope[0], 128);
    EXPECT_EQ(half->envelope[1], 128);
}

// The encoder tracks the signal closely, and the decoder (ImaAdpcm.h) reads
// back what the encoder's own state predicted.
TEST(Sample, AdpcmEncodingDecodesCloseToTheSignal)
{
    std::vector<int16_t> signal;
    for (int32_t i = 0; i < 1001; i++)
        signal.push_back(int16_t(12000.0 * std::sin(i * 0.05)));
    RefPtr<Sample> sample = Pcm(signal, 1, SampleLoopForward, 0, 1001, SamplePrepareAdpcm | SamplePrepareEnvelope);
    ASSERT_EQ(sample->format, SampleBitsAdpcm);
    // Two frames share a byte, so 1001 frames need 501 bytes, with one nibble of padding.
    ASSERT_EQ(sample->data.Count(), 501);
    EXPECT_EQ(sample->envelope.Count(), 3);  // 1002 nibbles
    ImaAdpcmChannel state = {};
    double worst = 0.0;
    for (int32_t k = 0; k < 1001; k++) {
        // Even frames sit in the low nibble and odd frames in the high one.
        int32_t v = ImaAdpcmDecodeNibble(state, (sample->data[k >> 1] >> ((k & 1) * 4)) & 15);
        if (k >= 100)  // past the start, where the step size settles
            worst = std::fmax(worst, std::fabs(double(v - signal[size_t(k)])));
    }
    EXPECT_LT(worst, 400.0);

    ImaAdpcmChannel encoder = {};
    // The code is capped at its largest magnitude, 7, which moves the predictor by 15 * 7 / 8 = 13
    // and raises the step index by 8. The field previous keeps the predictor from before this
    // sample.
    EXPECT_EQ(AdpcmEncodeSample(encoder, 100), 7);  // 100 is far above the first step of 7
    EXPECT_EQ(encoder.previous, 0);
    EXPECT_EQ(encoder.predictor, (15 * 7) >> 3);
    EXPECT_EQ(encoder.stepIndex, 8);
    // Bit 3 is the sign: -100 lies below the predictor of 13.
    EXPECT_EQ(AdpcmEncodeSample(encoder, -100) & 8, 8);
}

TEST(Sample, WrapPosition)
{
    RefPtr<Sample> looping = Pcm(Ramp(100, 1), 1, SampleLoopForward, 20, 60);
    RefPtr<Sample> plain = Pcm(Ramp(100, 1), 1, SampleLoopNone, 0, 0);
    struct Case { const Sample* sample; uint32_t in; uint32_t out; };
    // The loop is 40 frames long, so 99 becomes 20 + 79 % 40 = 59. The largest position gives 55,
    // which needs a modulo in unsigned arithmetic and not one subtraction. Without a loop, a
    // position past the end stops at the length.
    for (const Case& c : { Case{ looping.Get(), 59, 59 }, { looping.Get(), 60, 20 }, { looping.Get(), 99, 59 },
                           { looping.Get(), 100, 20 + (100 - 20) % 40 }, { looping.Get(), 0xFFFFFFFFu, 20 + (0xFFFFFFFFu - 20) % 40 },
                           { plain.Get(), 99, 99 }, { plain.Get(), 150, 100 } }) {
        uint32_t p = c.in;
        c.sample->WrapPosition(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
}

// Returns the bytes of a WAV file written through SoundSource. They are copied only after
// CloseSource, so that anything written on closing is included.
std::vector<uint8_t> WavFile(const std::vector<int16_t>& values, int32_t channels, int32_t rate)
{
    RefPtr<MemoryStream> out(new MemoryStream);
    SoundSource writer;
    EXPECT_TRUE(writer.OpenWrite(out.Get(), SampleFormatS16, rate, channels, 1));
    int32_t written = 0;
    EXPECT_TRUE(writer.WriteSource(values.data(), int32_t(values.size()) / channels, channels, written, SampleFormatS16));
    EXPECT_TRUE(writer.CloseSource());
    return std::vector<uint8_t>(out->GetData(), out->GetData() + out->GetSize());
}

TEST(Sample, LoadWavReadsTheWholeFile)
{
    std::vector<int16_t> values = Ramp(3000, 7);
    std::vector<uint8_t> file = WavFile(values, 1, 22050);
    RefPtr<MemoryStream> in(new MemoryStream(file.data(), int32_t(file.size())));
    Sample sample(false);
    ASSERT_TRUE(sample.LoadWav(0, in.Get(), SampleLoopForward, 500));
    EXPECT_TRUE(sample.IsLoaded());
    EXPECT_TRUE(sample.IsPrepared());
    EXPECT_EQ(sample.rate, 22050);
    EXPECT_EQ(sample.length, 3000);
    EXPECT_EQ(sample.loopStart, 500u);
    // LoadWav is given only a loop start; the loop end becomes the length of the file.
    EXPECT_EQ(sample.loopEnd, 3000);
    ASSERT_EQ(sample.data.Count(), 3001 * 2);
    EXPECT_EQ(Value(sample, 2999), values[2999]);
    // The guard frame after the last one repeats the loop start, frame 500.
    EXPECT_EQ(Value(sample, 3000), values[500]);

    // Three channels load as two.
    std::vector<int16_t> three = Ramp(3 * 1500, 3);
    std::vector<uint8_t> wide = WavFile(three, 3, 8000);
    RefPtr<MemoryStream> wideIn(new MemoryStream(wide.data(), int32_t(wide.size())));
    Sample stereo(false);
    ASSERT_TRUE(stereo.LoadWav(0, wideIn.Get(), SampleLoopNone, 0));
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.length, 1500);
    // Frame 1 starts at value 3 in the file but at value 2 here, as each third channel is dropped.
    EXPECT_EQ(Value(stereo, 2), three[3]);
    EXPECT_EQ(Value(stereo, 3), three[4]);
}

// Each refusal leaves an empty, prepared and loaded sample that mixes as silence.
TEST(Sample, LoadWavRefusesWhatItCannotLoad)
{
    const char* mood = "start 0\nchunk { file \"music/none.zyl\" }\n";
    std::vector<uint8_t> file = WavFile(Ramp(3000, 7), 1, 22050);
    const char* junk = "RIFF....WAVEjunk";
    struct Case { const void* data; int32_t size; int64_t limit; };
    // In turn: text that is no WAV file, a valid file whose 6000 data bytes exceed a limit of
    // 4096, and a RIFF header with no usable content behind it.
    for (const Case& c : { Case{ mood, int32_t(std::strlen(mood)), Sample::kMaxDataBytes },
                           { file.data(), int32_t(file.size()), 4096 },
                           { junk, int32_t(std::strlen(junk)), Sample::kMaxDataBytes } }) {
        RefPtr<MemoryStream> in(new MemoryStream(c.data, c.size));
        Sample sample(false);
        EXPECT_FALSE(sample.LoadWav(SamplePrepareEnvelope, in.Get(), SampleLoopForward, 0, c.limit));
        EXPECT_TRUE(sample.IsLoaded());
        EXPECT_TRUE(sample.IsPrepared());
        EXPECT_EQ(sample.length, 0);
        EXPECT_EQ(sample.data.Count(), 0);
        EXPECT_EQ(sample.envelope.Count(), 0);
    }
    // Exactly at the limit still loads.
    RefPtr<MemoryStream> in(new MemoryStream(file.data(), int32_t(file.size())));
    Sample sample(false);
    EXPECT_TRUE(sample.LoadWav(0, in.Get(), SampleLoopNone, 0, 6000));
}

TEST(Sample, WaitLoadedReturnsOnceAnotherThreadLoaded)
{
    RefPtr<Sample> sample(new Sample(false));
    // The short sleep lets the main thread get into WaitLoaded first in most runs. Prepare alone
    // marks the sample as loaded, even with no data set.
    std::thread loader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sample->Prepare(0);
    });
    sample->WaitLoaded();
    EXPECT_TRUE(sample->IsLoaded());
    // The thread uses the local sample by reference, so it must end before the test returns.
    loader.join();
}

} // namespace
