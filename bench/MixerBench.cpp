// The software mixer beside OpenAL Soft, in one process on the same sources.
//
// Scenes: 8, 32 and 128 playing voices, half mono and half stereo 16-bit
// looping samples at pitches from 0.5 to 2, panned across the field; and 32
// mono voices each convolved with its own binaural response. Output: 44100 Hz
// stereo, mixed in blocks of 512 frames and clamped to 16 bits, as a playback
// device pulls it. OpenAL Soft renders through a loopback device (no sound
// card) with the linear resampler; its binaural path is its own HRTF (with its
// own response length), ours convolves 128-tap responses.
//
// Figure: voices mixed per CPU millisecond = playing voices x output frames /
// CPU time; ratio = ours / OpenAL Soft (above 1 ours is faster). Our mixer
// renders at most 32 voices a block (the rest only keep time), so 128 voices
// are also shown with the voice limit raised to 128.
#include "Audio/AudioModule.h"
#include "Audio/MixKernels.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"
#include "Core/Core.h"

#include "BenchMain.h"

// The loopback device's functions are declared only with the prototypes on.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 512;
constexpr int32_t kBlocks = 40;  // per iteration
constexpr int32_t kTaps = 128;

struct Scene {
    const char* name;
    int32_t voices;
    bool filtered;
    int32_t limit;  // ours; 0 = the default
};

const Scene kScenes[] = {
    { "8 voices", 8, false, 0 },
    { "32 voices", 32, false, 0 },
    { "128 voices", 128, false, 0 },
    { "128 voices, limit 128", 128, false, 128 },
    { "32 filtered voices", 32, true, 0 },
};

struct Source {
    std::vector<int16_t> values;
    int32_t channels;
    int32_t rate;
    float pitch;
    float pan;  // 0 left .. 1 right
};

std::vector<Source> MakeSources(const Scene& scene)
{
    std::vector<Source> sources;
    uint32_t seed = 12345;
    for (int32_t v = 0; v < scene.voices; v++) {
        Source s;
        s.channels = scene.filtered || v % 2 == 0 ? 1 : 2;
        s.rate = v % 3 == 0 ? 22050 : 44100;
        s.pitch = 0.5f + 1.5f * float(v % 11) / 10.0f;
        s.pan = float(v % 9) / 8.0f;
        int32_t frames = 20000 + 997 * v;
        for (int32_t i = 0; i < frames * s.channels; i++) {
            seed = seed * 1664525u + 1013904223u;
            s.values.push_back(int16_t(8000.0 * std::sin(i * (0.01 + 0.003 * v)) + int32_t(seed >> 20) - 2048));
        }
        sources.push_back(std::move(s));
    }
    return sources;
}

std::vector<float> Response(int32_t v, int32_t ear)
{
    std::vector<float> taps(kTaps);
    for (int32_t k = 0; k < kTaps; k++)
        taps[size_t(k)] = float(std::exp(-0.05 * (kTaps - 1 - k)) * std::cos(0.3 * k + v + ear) / 8.0);
    return taps;
}

void Ours(benchmark::State& state, const Scene* scene)
{
    std::vector<Source> sources = MakeSources(*scene);
    SoftwareMixer mixer;
    mixer.SetOutputRate(kRate);
    if (scene->limit)
        mixer.SetVoiceLimit(scene->limit);
    std::vector<RefPtr<Sample>> samples;
    for (int32_t v = 0; v < scene->voices; v++) {
        const Source& s = sources[size_t(v)];
        SampleDesc desc;
        desc.rate = s.rate;
        desc.channels = uint8_t(s.channels);
        desc.length = int32_t(s.values.size()) / s.channels;
        desc.loopMode = SampleLoopForward;
        desc.loopEnd = desc.length;
        RefPtr<Sample> sample(new Sample(true));
        sample->SetData(desc, s.values.data(), int32_t(s.values.size() * 2), 0, true);
        sample->Prepare(0);
        samples.push_back(sample);
        MixSource* voice = mixer.CreateSource();
        voice->SetSample(sample.Get());
        voice->SetVolume(0.2f);
        voice->SetPan(s.pan);
        voice->SetPitch(s.pitch);
        if (scene->filtered) {
            std::vector<float> left = Response(v, 0);
            std::vector<float> right = Response(v, 1);
            voice->SetFilter(left.data(), kTaps, right.data(), kTaps);
        }
        voice->Play(true);
    }
    std::vector<int32_t> mixed(2 * kBlock);
    std::vector<int16_t> out(2 * kBlock);
    for (auto _ : state) {
        for (int32_t b = 0; b < kBlocks; b++) {
            std::fill(mixed.begin(), mixed.end(), 0);
            mixer.Mix(mixed.data(), kBlock);
            ClampToInt16(kBlock, 2, out.data(), mixed.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
}

// The index of OpenAL Soft's linear resampler, or -1.
ALint LinearResampler()
{
    auto getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    if (!getStringi)
        return -1;
    ALint count = 0;
    alGetIntegerv(AL_NUM_RESAMPLERS_SOFT, &count);
    for (ALint i = 0; i < count; i++) {
        const ALchar* name = getStringi(AL_RESAMPLER_NAME_SOFT, i);
        if (name && std::string(name).find("Linear") != std::string::npos)
            return i;
    }
    return -1;
}

void Peer(benchmark::State& state, const Scene* scene)
{
    std::vector<Source> sources = MakeSources(*scene);
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                  ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, 256, ALC_STEREO_SOURCES, 256,
                                  ALC_HRTF_SOFT, scene->filtered ? ALC_TRUE : ALC_FALSE,
                                  ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0 };
    ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
    if (!context || !alcMakeContextCurrent(context)) {
        state.SkipWithError("OpenAL Soft loopback device not available");
        return;
    }
    ALint resampler = LinearResampler();
    std::vector<ALuint> buffers(sources.size());
    std::vector<ALuint> ids(sources.size());
    alGenBuffers(ALsizei(buffers.size()), buffers.data());
    alGenSources(ALsizei(ids.size()), ids.data());
    for (size_t v = 0; v < sources.size(); v++) {
        const Source& s = sources[v];
        alBufferData(buffers[v], s.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, s.values.data(),
                     ALsizei(s.values.size() * 2), s.rate);
        alSourcei(ids[v], AL_BUFFER, ALint(buffers[v]));
        alSourcei(ids[v], AL_LOOPING, AL_TRUE);
        alSourcei(ids[v], AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(ids[v], AL_ROLLOFF_FACTOR, 0.0f);
        alSourcef(ids[v], AL_GAIN, 0.2f);
        alSourcef(ids[v], AL_PITCH, s.pitch);
        float x = 2.0f * s.pan - 1.0f;
        alSource3f(ids[v], AL_POSITION, x, 0.0f, -std::sqrt(std::fmax(0.0f, 1.0f - x * x)));
        if (resampler >= 0)
            alSourcei(ids[v], AL_SOURCE_RESAMPLER_SOFT, resampler);
    }
    alSourcePlayv(ALsizei(ids.size()), ids.data());
    std::vector<int16_t> out(2 * kBlock);
    for (auto _ : state) {
        for (int32_t b = 0; b < kBlocks; b++) {
            alcRenderSamplesSOFT(device, out.data(), kBlock);
            benchmark::DoNotOptimize(out.data());
        }
    }
    alSourceStopv(ALsizei(ids.size()), ids.data());
    alDeleteSources(ALsizei(ids.size()), ids.data());
    alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

std::string Name(const Scene& scene, const char* engine)
{
    return std::string(scene.name) + "/" + engine;
}

// Voices x frames per CPU millisecond, from the median repetition.
double VoicesPerMs(const MedianCpuReporter& reporter, const std::string& name, int32_t voices)
{
    double seconds = reporter.MedianSeconds(name);
    return seconds > 0.0 ? double(voices) * kBlock * kBlocks / (seconds * 1000.0) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    // OpenAL Soft reads no configuration from the user's home and probes no
    // output device: the loopback device needs neither.
    setenv("HOME", "/nonexistent", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    Core::Init(nullptr);
    Audio::Init();
    for (const Scene& scene : kScenes) {
        benchmark::RegisterBenchmark(Name(scene, "ours").c_str(), Ours, &scene)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Name(scene, "openal-soft").c_str(), Peer, &scene)->Unit(benchmark::kMillisecond);
    }
    MedianCpuReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 5, "0.2", reporter))
        return 1;
    std::printf("\nvoices mixed per CPU millisecond (voices x output frames / CPU ms), 44100 Hz stereo\n");
    std::printf("  %-24s %12s %12s %8s\n", "", "ours", "OpenAL Soft", "ratio");
    for (const Scene& scene : kScenes) {
        double ours = VoicesPerMs(reporter, Name(scene, "ours"), scene.voices);
        double peer = VoicesPerMs(reporter, Name(scene, "openal-soft"), scene.voices);
        std::printf("  %-24s %12.0f %12.0f %8.2f\n", scene.name, ours, peer, peer > 0.0 ? ours / peer : 0.0);
    }
    Audio::Shutdown();
    Core::Shutdown();
    benchmark::Shutdown();
    return 0;
}
