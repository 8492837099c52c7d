// Offline rendering of generated samples from samples made in the test:
// parts back to back against numpy's concatenation of the source PCM times
// the part volume, the time setting shortening a part, the ADPCM form
// against the sample codec's own encoder, and parts that cannot play or
// would never end.
#include "Audio/AudioModule.h"
#include "Audio/Sample.h"
#include "engine/resources/SoundCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The mixer's pan gains come from the audio module's tables.
class GeneratedSample : public ::testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }
};

// A loaded 16-bit sample: a sum of two sines so the mixer's interpolation
// has smooth data to work on.
RefPtr<Sample> SineSample(int32_t frames, int32_t channels, int32_t rate, double hz)
{
    std::vector<int16_t> pcm(size_t(frames * channels));
    for (int32_t f = 0; f < frames; f++)
        for (int32_t c = 0; c < channels; c++)
            pcm[size_t(f * channels + c)] = int16_t(
                std::lround(12000.0 * std::sin(2 * M_PI * hz * (c + 1) * f / rate) + 4000.0 * std::sin(0.37 * f)));
    RefPtr<Sample> sample(new Sample(true));
    SampleDesc desc;
    desc.rate = rate;
    desc.channels = uint8_t(channels);
    desc.length = frames;
    EXPECT_TRUE(sample->SetData(desc, pcm.data(), int32_t(pcm.size() * 2), 1, true));
    EXPECT_TRUE(sample->Prepare(SamplePrepareEnvelope));
    return sample;
}

void AddPart(GeneratedSampleDef& def, const RefPtr<Sample>& sample, float volume, float time = 0.0f)
{
    GeneratedSamplePart& part = def.parts[def.parts.Add(GeneratedSamplePart())];
    part.sample = sample;
    part.volume = volume;
    part.time = time;
}

std::vector<int16_t> Values(const Sample& sample)
{
    std::vector<int16_t> values(size_t(sample.data.Count() / 2));
    for (size_t i = 0; i < values.size(); i++)
        values[i] = int16_t(sample.data[int32_t(i * 2)] | (sample.data[int32_t(i * 2 + 1)] << 8));
    return values;
}

void WriteValues(const std::string& path, const int16_t* values, size_t count)
{
    ASSERT_TRUE(OracleProcess::WriteFile(path, values, count * 2));
}

// Mono PCM of part A (volume 0.5) then part B (volume 1): each rendered
// part must match the source times its volume over the source's length
// (away from the mixer's start and end ramps), with silence after it up to
// the next block boundary.
const char* kConcatModel = R"(
import numpy as np, sys
d = sys.argv[1]
a = np.fromfile(d + '/a.raw', '<i2').astype(float)
b = np.fromfile(d + '/b.raw', '<i2').astype(float)
out = np.fromfile(d + '/out.raw', '<i2').astype(float)
m = int(sys.argv[2])
pa = -(-len(a) // m) * m
model = np.concatenate([a * 0.5, np.zeros(pa - len(a)), b])
n = min(len(model), len(out))
ramp = 128  # the mixer's crossfade is rate / 204 frames
err = 0
for lo, hi in ((ramp, len(a) - ramp), (pa + ramp, pa + len(b) - ramp)):
    err = max(err, np.max(np.abs(out[lo:hi] - model[lo:hi])))
print(len(out), pa, err, np.max(np.abs(out[len(a) + 8:pa])) if pa > len(a) + 8 else 0)
)";

TEST_F(GeneratedSample, PartsRenderBackToBackAtTheirVolume)
{
    const int32_t rate = 22050;
    const int32_t m = 2 * (rate * 128 / 44100);
    RefPtr<Sample> a = SineSample(3000, 1, rate, 440.0);
    RefPtr<Sample> b = SineSample(2000, 1, rate, 660.0);
    GeneratedSampleDef def;
    def.samplerate = rate;
    AddPart(def, a, 0.5f);
    AddPart(def, b, 1.0f);
    RefPtr<Sample> output(new Sample(false));
    SoundCache::GenerateSample(def, output.Get());
    ASSERT_EQ(output->format, SampleBits16);
    ASSERT_EQ(output->channels, 1);
    std::vector<int16_t> out = Values(*output);
    EXPECT_EQ(int32_t(out.size()), output->length);

    TempFolder folder;
    WriteValues(folder.Path("a.raw"), reinterpret_cast<const int16_t*>(a->data.Data()), 3000);
    WriteValues(folder.Path("b.raw"), reinterpret_cast<const int16_t*>(b->data.Data()), 2000);
    WriteValues(folder.Path("out.raw"), out.data(), out.size());
    std::istringstream result(OracleProcess::RunPython("concat_model.py", kConcatModel,
                                                       folder.Path("") + " " + std::to_string(m)));
    long length = 0, partEnd = 0;
    double error = -1, tail = -1;
    result >> length >> partEnd >> error >> tail;
    ASSERT_GE(error, 0.0) << "oracle failed";
    // Each part plays to its end, at most one block past the padded length.
    EXPECT_GE(length, partEnd + 2000);
    EXPECT_LE(length, partEnd + 2000 + 2 * m);
    EXPECT_LT(error, 40.0);  // interpolation and rounding, not the 6000-level signal
    EXPECT_LT(tail, 2.0);
}

TEST_F(GeneratedSample, TimeSkipShortensPartByAThird)
{
    const int32_t rate = 44100;
    RefPtr<Sample> source = SineSample(30000, 1, rate, 300.0);
    GeneratedSampleDef whole, skipped;
    whole.samplerate = skipped.samplerate = rate;
    AddPart(whole, source, 1.0f);
    AddPart(skipped, source, 1.0f, 0.5f);
    RefPtr<Sample> wholeOut(new Sample(false)), skippedOut(new Sample(false));
    SoundCache::GenerateSample(whole, wholeOut.Get());
    SoundCache::GenerateSample(skipped, skippedOut.Get());
    // Each pass plays M frames and skips M / 2: two thirds of the frames.
    double ratio = double(skippedOut->length) / double(wholeOut->length);
    EXPECT_NEAR(ratio, 2.0 / 3.0, 0.02) << skippedOut->length << " / " << wholeOut->length;
}

// The compressed rendering is the sample codec's own encoding of the
// uncompressed rendering: one state per channel, run on across parts.
TEST_F(GeneratedSample, CompressedOutputIsTheCodecsEncodingOfThePcm)
{
    for (int32_t channels : { 1, 2 }) {
        RefPtr<Sample> source = SineSample(5000, channels, 22050, 500.0);
        GeneratedSampleDef plain, packed;
        plain.samplerate = packed.samplerate = 22050;
        plain.channels = packed.channels = channels;
        packed.compress = 1;
        for (GeneratedSampleDef* def : { &plain, &packed }) {
            AddPart(*def, source, 0.9f);
            AddPart(*def, source, 0.4f);
        }
        RefPtr<Sample> pcm(new Sample(false)), adpcm(new Sample(false));
        SoundCache::GenerateSample(plain, pcm.Get());
        SoundCache::GenerateSample(packed, adpcm.Get());
        ASSERT_EQ(adpcm->format, SampleBitsAdpcm);
        ASSERT_EQ(adpcm->length, pcm->length);
        ASSERT_EQ(adpcm->data.Count(), pcm->length * channels / 2);

        std::vector<int16_t> values = Values(*pcm);
        RefPtr<Sample> reference(new Sample(false));
        SampleDesc desc;
        desc.rate = 22050;
        desc.channels = uint8_t(channels);
        desc.length = pcm->length;
        ASSERT_TRUE(reference->SetData(desc, values.data(), int32_t(values.size() * 2), 1, true));
        ASSERT_TRUE(reference->Prepare(SamplePrepareAdpcm));
        ASSERT_EQ(reference->format, SampleBitsAdpcm);
        ASSERT_GE(reference->data.Count(), adpcm->data.Count());
        int32_t differ = 0;
        for (int32_t i = 0; i < adpcm->data.Count(); i++)
            differ += reference->data[i] != adpcm->data[i];
        EXPECT_EQ(differ, 0) << channels << " channels";
    }
}

TEST_F(GeneratedSample, PartsThatCannotPlayRenderNothing)
{
    RefPtr<Sample> source = SineSample(1000, 1, 22050, 440.0);
    RefPtr<Sample> empty(new Sample(true));  // what a failed load leaves
    GeneratedSampleDef def;
    def.samplerate = 22050;
    AddPart(def, source, 1.0f);
    AddPart(def, empty, 1.0f);
    AddPart(def, source, 1.0f);
    def.parts[2].pitch = 0.0f;
    RefPtr<Sample> output(new Sample(false));
    SoundCache::GenerateSample(def, output.Get());
    GeneratedSampleDef only;
    only.samplerate = 22050;
    AddPart(only, source, 1.0f);
    RefPtr<Sample> reference(new Sample(false));
    SoundCache::GenerateSample(only, reference.Get());
    EXPECT_EQ(output->length, reference->length);
}

TEST_F(GeneratedSample, LoopingPartStopsAtItsRangePlusOneBlock)
{
    RefPtr<Sample> source = SineSample(1000, 1, 22050, 440.0);
    source->loopMode = SampleLoopForward;  // the voice itself would never stop
    source->loopEnd = 1000;
    GeneratedSampleDef def;
    def.samplerate = 22050;
    AddPart(def, source, 1.0f);
    def.parts[0].pitch = 0.5f;
    RefPtr<Sample> output(new Sample(false));
    SoundCache::GenerateSample(def, output.Get());
    EXPECT_GE(output->length, 2000);
    EXPECT_LE(output->length, 2000 + 2 * 128);
}

} // namespace
