// Real-time factors of the reverb at 44100 Hz: the comb network (6 combs and
// 2 allpasses, stereo), convolution with a 2 s stereo impulse response beside
// zita-convolver on the same response, and seconds of generated sample per
// CPU second. Rounds alternate between ours and the peer; medians of process
// CPU time (every thread of the peer counted) are printed with the ratio and
// the load average.
#include "Audio/AudioModule.h"
#include "Audio/Sample.h"
#include "Core/Core.h"
#include "engine/resources/ReverbProcessor.h"
#include "engine/resources/SoundCache.h"

#include <zita-convolver.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

// Every timed run is fed whole blocks of kBlock stereo frames up to kSeconds of audio, and main
// divides kSeconds by the median CPU time to get a real-time factor. All processors are set up
// once, before the first round, and reused without a reset between rounds. The noise input is
// shared by each of them, so times differ only through the work done.
static constexpr int32_t kRate = 44100;
static constexpr int32_t kBlock = 256;
static constexpr int32_t kSeconds = 10;

// Only the difference of two calls is meaningful. Time spent waiting does not count, while threads
// working in parallel add up, so a difference can exceed the wall time.
static double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes a copy, so the caller's round order survives the sort. The list must not be empty; an even
// count gives the upper middle value, such as the third smallest of four.
static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& v : out)
        v = value(random);
    return out;
}

// CPU seconds to run kSeconds of stereo audio through the processor.
static double RunOurs(ReverbProcessor& reverb, const std::vector<float>& input)
{
    std::vector<float> buffer(2 * kBlock);
    double start = CpuSeconds();
    // Only whole blocks run: 1722 of them, 440832 of the 441000 frames. The read position wraps by
    // frame, so after the block at 44032 the next one, at 44288, reads from frame 188.
    for (int32_t done = 0; done + kBlock <= kRate * kSeconds; done += kBlock) {
        std::copy(input.begin() + 2 * (done % kRate), input.begin() + 2 * (done % kRate) + 2 * kBlock, buffer.begin());
        reverb.Process(buffer.data(), kBlock, 1.0f);
    }
    return CpuSeconds() - start;
}

static double RunZita(Convproc& zita, const std::vector<float>& input)
{
    double start = CpuSeconds();
    for (int32_t done = 0; done + kBlock <= kRate * kSeconds; done += kBlock) {
        for (int32_t c = 0; c < 2; c++) {
            // The write pointer is fetched anew for each block because it moves through zita's
            // input buffer. Channels are separate there, so the interleaved input is split inside
            // the timed part.
            float* in = zita.inpdata(c);
            for (int32_t i = 0; i < kBlock; i++)
                in[i] = input[size_t(2 * ((done % kRate) + i) + c)];
        }
        // With true the call waits for background partitions that are due instead of going on
        // without them, which keeps their work within the measurement.
        zita.process(true);
    }
    return CpuSeconds() - start;
}

static void SetCombs(ReverbDef& def)
{
    const float delays[6] = { 0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0487f, 0.0533f };
    for (int32_t k = 0; k < 6; k++)
        def.combs[k][0] = def.combs[k][1] = { delays[k], 0.0f, 0.3f, 0.75f, 3000.0f, 0.4f };
    def.allpasses[0][0] = def.allpasses[0][1] = { 0.005f, 0.7f };
    def.allpasses[1][0] = def.allpasses[1][1] = { 0.0017f, 0.7f };
    def.delayOffsetRight = 0.0023f;
}

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 and is raised to 1, so Median has at least one value.
    int32_t rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Core::Init(nullptr);
    Audio::Init();
    // The extra kBlock frames let a block that starts just before the one-second wrap read past it
    // without leaving the buffer.
    std::vector<float> input = Noise(size_t(2 * (kRate + kBlock)), 3);
    // A 2 s stereo response: decaying noise.
    const int32_t irFrames = 2 * kRate;
    std::vector<float> ir[2];
    for (int32_t c = 0; c < 2; c++) {
        ir[c] = Noise(size_t(irFrames), 10 + uint32_t(c));
        // The envelope falls to exp(-6.9), about 0.001 or -60 dB, at the end; halfway it is near
        // 0.032, or -30 dB.
        for (int32_t i = 0; i < irFrames; i++)
            ir[c][size_t(i)] *= std::exp(-6.9f * float(i) / float(irFrames));
    }

    ReverbDef combDef;
    SetCombs(combDef);
    ReverbProcessor combs;
    combs.Configure(combDef, kRate);
    ReverbProcessor convolution;
    ReverbDef convolveDef;
    convolveDef.convolve = String::StringFromCStr("none");  // convolution mode, identity until set
    convolution.Configure(convolveDef, kRate);
    convolution.SetImpulseResponse(ir[0].data(), ir[1].data(), irFrames);

    Convproc zita;
    // Quantum and smallest partition both equal the block size, so each process call takes exactly
    // one block. Configuration has to precede the responses, and those precede start_process.
    zita.configure(2, 2, unsigned(irFrames), kBlock, kBlock, Convproc::MAXPART, 0.0f);
    for (int32_t c = 0; c < 2; c++)
        zita.impdata_create(unsigned(c), unsigned(c), 1, ir[c].data(), 0, irFrames);
    // Priority 0 under SCHED_OTHER needs no real-time privileges.
    zita.start_process(0, SCHED_OTHER);

    GeneratedSampleDef generated;
    RefPtr<Sample> source(new Sample(false));
    {
        std::vector<int16_t> pcm(size_t(kRate * 2));
        // The index counts interleaved values, so a channel advances 0.1 radian per frame, about
        // 702 Hz, with the right one 0.05 radian ahead.
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = int16_t(std::lround(10000.0 * std::sin(double(i) * 0.05)));
        SampleDesc desc;
        desc.rate = kRate;
        desc.channels = 2;
        desc.length = kRate;
        source->SetData(desc, pcm.data(), int32_t(pcm.size() * 2), 1, true);
        source->Prepare(SamplePrepareEnvelope);
        source->loaded = 1;
        generated.channels = 2;
        for (int32_t i = 0; i < 4; i++) {
            GeneratedSamplePart& part = generated.parts[generated.parts.Add(GeneratedSamplePart())];
            part.sample = source;
            part.pitch = 0.75f + 0.25f * float(i);
        }
    }

    std::vector<double> comb, ours, peer, gen;
    double generatedSeconds = 0.0;
    for (int32_t r = 0; r < rounds; r++) {
        comb.push_back(RunOurs(combs, input));
        // Swapping the order keeps drift in clock speed or cache state from always favouring the
        // same side.
        if (r % 2) {
            peer.push_back(RunZita(zita, input));
            ours.push_back(RunOurs(convolution, input));
        } else {
            ours.push_back(RunOurs(convolution, input));
            peer.push_back(RunZita(zita, input));
        }
        // Each round gets a fresh output, created before the clock starts.
        RefPtr<Sample> output(new Sample(false));
        double start = CpuSeconds();
        SoundCache::GenerateSample(generated, output.Get());
        gen.push_back(CpuSeconds() - start);
        generatedSeconds = double(output->length) / kRate;
    }
    zita.stop_process();
    zita.cleanup();

    // Zeros are printed if getloadavg fails.
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("comb reverb (6 combs, 2 allpasses, stereo): %.1f x real time\n", kSeconds / Median(comb));
    // The ratio divides zita's time by ours, so above 1 ours is faster: medians of 0.2 s and 0.3 s
    // print 50.0, 33.3 and 1.50.
    std::printf("convolution, 2 s stereo response: ours %.1f x real time, zita-convolver %.1f x real time, "
                "ratio ours/zita %.2f\n",
                kSeconds / Median(ours), kSeconds / Median(peer), Median(peer) / Median(ours));
    std::printf("generated sample: %.0f s of sample per CPU second\n", generatedSeconds / Median(gen));
    std::printf("load average %.2f %.2f %.2f, %d rounds\n", load[0], load[1], load[2], rounds);
    Audio::Shutdown();
    Core::Shutdown();
    return 0;
}
