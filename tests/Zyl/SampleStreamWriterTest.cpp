// The sample-stream writer against Python's wave module: direct writes,
// rate conversion, and the header that closing (or destroying) finishes.
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Zyl/SampleStreamWriter.h"
#include "ZylTestSupport.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using SampleStreamWriterTest = ZylTest;

std::vector<int16_t> Ramp(int frames, int channels)
{
    std::vector<int16_t> samples(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = int16_t((i * 37 + c * 1000) % 20000 - 10000);
    }
    return samples;
}

TEST_F(SampleStreamWriterTest, WritesFramesStraightAtTheFileRate)
{
    std::vector<int16_t> samples = Ramp(3000, 2);
    {
        SampleStreamWriter writer;
        ASSERT_TRUE(writer.OpenPath(String::StringFromCStr(PathOf("a.wav").c_str()), 2, 22050, 2, 1));
        int32_t written = -1;
        EXPECT_TRUE(writer.Write(samples.data(), 0, written));
        EXPECT_EQ(written, 0);
        EXPECT_TRUE(writer.Write(samples.data(), 1000, written));
        EXPECT_EQ(written, 1000);
        EXPECT_TRUE(writer.Write(samples.data() + 2000, 2000, written));
        EXPECT_EQ(writer.GetFramesWritten(), 3000);
        EXPECT_TRUE(writer.Close());
        EXPECT_TRUE(writer.Close());
        EXPECT_FALSE(writer.Write(samples.data(), 1, written));
    }
    WavFacts facts = ReadWav("a.wav");
    EXPECT_EQ(facts.rate, 22050);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.frames, 3000);
    EXPECT_EQ(facts.sampleBytes, 2);
    std::string bytes = Bytes("a.wav");
    ASSERT_EQ(bytes.size(), 44u + 3000u * 4u);
    EXPECT_EQ(bytes.substr(44), std::string(reinterpret_cast<const char*>(samples.data()), 3000 * 4));
}

// The destructor finishes the header too; a mono input becomes the file's
// two channels through the core's channel conversion.
TEST_F(SampleStreamWriterTest, DestroyingWithoutCloseStillFinishesTheHeader)
{
    std::vector<int16_t> samples = Ramp(500, 1);
    {
        RefPtr<File> file(new File(String::StringFromCStr(PathOf("b.wav").c_str()), kFileWrite | kFileCreate | kFileTruncate, kShareRead));
        SampleStreamWriter writer;
        ASSERT_TRUE(writer.OpenStream(file.Get(), 2, 8000, 2, 1));
        ASSERT_TRUE(writer.SetInputFormat(2, 1));
        int32_t written = 0;
        EXPECT_TRUE(writer.Write(samples.data(), 500, written));
    }
    WavFacts facts = ReadWav("b.wav");
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.frames, 500);
}

// Frames at another rate go through the converter; the output length
// follows the rate ratio, less the few input frames the converter still
// holds when the file is closed.
TEST_F(SampleStreamWriterTest, ConvertsTheInputRateToTheFileRate)
{
    for (int32_t converter : { 0, 1 }) {
        const int inputFrames = 11025;
        std::vector<int16_t> samples(inputFrames * 2);
        for (int i = 0; i < inputFrames; ++i) {
            int16_t v = int16_t(10000.0 * std::sin(i * 0.05));
            samples[2 * i] = v;
            samples[2 * i + 1] = int16_t(-v);
        }
        std::string name = "up" + std::to_string(converter) + ".wav";
        SampleStreamWriter writer;
        ASSERT_TRUE(writer.OpenPath(String::StringFromCStr(PathOf(name).c_str()), 2, 44100, 2, 1));
        writer.SelectConverter(converter);
        ASSERT_TRUE(writer.SetInputRate(11025));
        EXPECT_FALSE(writer.SetInputRate(0));
        int32_t written = 0;
        // Uneven pieces: the converter carries input across calls.
        for (int done = 0; done < inputFrames;) {
            int n = std::min(777, inputFrames - done);
            ASSERT_TRUE(writer.Write(samples.data() + 2 * done, n, written));
            EXPECT_EQ(written, n);
            done += n;
        }
        ASSERT_TRUE(writer.Close());
        WavFacts facts = ReadWav(name);
        EXPECT_EQ(facts.rate, 44100);
        EXPECT_LE(facts.frames, 4 * inputFrames) << converter;
        EXPECT_GE(facts.frames, 4 * inputFrames - 16) << converter;
        // The converted wave keeps its shape: sample 4i of the output is
        // close to input sample i.
        std::string bytes = Bytes(name);
        const int16_t* out = reinterpret_cast<const int16_t*>(bytes.data() + 44);
        for (int i = 100; i < 11000; i += 997)
            EXPECT_NEAR(out[2 * (4 * i)], samples[2 * i], 400) << converter << " at " << i;
    }
}

TEST_F(SampleStreamWriterTest, RefusesBadFormatsAndUnopenedWrites)
{
    SampleStreamWriter writer;
    int16_t frame[2] = { 0, 0 };
    int32_t written = 0;
    EXPECT_FALSE(writer.Write(frame, 1, written));
    EXPECT_FALSE(writer.SetInputFormat(2, 0));
    EXPECT_FALSE(writer.SetInputFormat(5, 2));
    RefPtr<MemoryStream> memory(new MemoryStream());
    EXPECT_FALSE(writer.OpenStream(memory.Get(), 2, 44100, 2, 2));
    EXPECT_FALSE(writer.OpenStream(memory.Get(), 2, 44100, 256, 1));
    EXPECT_FALSE(writer.OpenStream(memory.Get(), 2, 0, 2, 1));
    EXPECT_TRUE(writer.OpenStream(memory.Get(), 4, 44100, 2, 3));
    EXPECT_TRUE(writer.Close());
}

} // namespace
