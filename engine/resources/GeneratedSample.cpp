// Offline rendering of a generated sample: each part's sample played through
// a private mixer from its start to its end, one part after another, into
// 16-bit PCM or IMA ADPCM.
#include "engine/resources/SoundCache.h"

#include "Audio/ImaAdpcm.h"
#include "Audio/MixKernels.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"

#include <cmath>
#include <cstring>

// A rendering stops here whatever its parts say.
static constexpr int32_t kMaxGeneratedSeconds = 600;

namespace {

struct Rendering {
    const GeneratedSampleDef& def;
    int32_t blockFrames;           // M, two mixer blocks
    int64_t maxFrames;             // the whole rendering's cap
    int64_t frames = 0;            // rendered so far
    Array<int32_t> mix;            // M stereo frames
    Array<int16_t> pcm;            // M x channels values of the present block
    Array<uint8_t> out;            // the sample's bytes
    ImaAdpcmChannel adpcm[2] = {}; // encoder state, kept across blocks and parts

    explicit Rendering(const GeneratedSampleDef& d) : def(d) {}
};

} // namespace

// Appends the block's 16-bit values, encoded when the definition compresses.
static void AppendBlock(Rendering& r)
{
    const int16_t* v = r.pcm.Data();
    int32_t count = r.pcm.Count();
    if (!r.def.compress) {
        int32_t at = r.out.Count();
        r.out.Resize(at + count * 2);
        for (int32_t i = 0; i < count; i++) {
            r.out[at + i * 2] = uint8_t(uint16_t(v[i]) & 0xff);
            r.out[at + i * 2 + 1] = uint8_t(uint16_t(v[i]) >> 8);
        }
        return;
    }
    // Mono: two samples a byte, the earlier low. Stereo: one frame a byte,
    // left low with the left state, right high with the right state.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        int32_t low = AdpcmEncodeSample(r.adpcm[0], v[i]);
        int32_t high = AdpcmEncodeSample(r.adpcm[r.def.channels == 2 ? 1 : 0], v[i + 1]);
        r.out.Add(uint8_t((low & 15) | ((high & 15) << 4)));
    }
}

// Output frames the part's range gives at its pitch, plus one block.
static int64_t PartFrameLimit(const GeneratedSamplePart& part, const Sample& sample, int32_t rate, int32_t block)
{
    double range = std::max(0.0, double(part.end) - double(part.start)) * double(sample.length);
    double frames = range * double(rate) / (double(sample.rate > 0 ? sample.rate : rate) * double(part.pitch));
    return int64_t(std::ceil(frames)) + block;
}

// False when the whole rendering reached its cap.
static bool RenderPart(Rendering& r, SoftwareMixer& mixer, const GeneratedSamplePart& part)
{
    Sample* sample = part.sample.Get();
    if (!sample)
        return true;
    sample->WaitLoaded();
    // A sample that failed to load is empty: the part is skipped. A pitch of
    // 0 would never advance the voice.
    if (sample->length <= 0 || !(part.pitch > 0.0f))
        return true;
    int32_t m = r.blockFrames;
    int32_t channels = r.def.channels;
    MixSource* voice = mixer.CreateSource();
    voice->Lock();
    voice->SetSample(sample, true);
    voice->SetPan(channels == 1 ? 0.0f : 0.5f, true);
    voice->SetVolume(part.volume, true);
    voice->SetPitch(part.pitch, true);
    voice->SetEndPosition(part.end, true);
    voice->Play(true, true);
    voice->SetPlayPosition(part.start, true);
    voice->Unlock();
    int32_t skip = int32_t(std::round(double(m) * double(part.time)));
    int64_t limit = PartFrameLimit(part, *sample, r.def.samplerate, m);
    bool more = true;
    for (int64_t produced = 0; produced < limit; produced += m) {
        if (r.frames >= r.maxFrames) {
            more = false;
            break;
        }
        std::memset(r.mix.Data(), 0, size_t(r.mix.Count()) * sizeof(int32_t));
        mixer.Mix(r.mix.Data(), m);
        if (skip > 0)
            voice->Advance(skip);
        if (channels == 1)
            for (int32_t i = 0; i < m; i++)
                r.mix[i] = r.mix[i * 2];
        ClampToInt16(m, channels, r.pcm.Data(), r.mix.Data());
        AppendBlock(r);
        r.frames += m;
        if (!voice->IsPlaying())
            break;
    }
    delete voice;
    return more;
}

void SoundCache::GenerateSample(const GeneratedSampleDef& def, Sample* output)
{
    ProfileScope scope(2, "SoundCache::GenerateSample");
    Rendering r(def);
    int32_t block = std::max(1, def.samplerate * 128 / 44100);
    r.blockFrames = 2 * block;
    r.maxFrames = int64_t(def.samplerate) * kMaxGeneratedSeconds;
    r.mix.Resize(r.blockFrames * 2);
    r.pcm.Resize(r.blockFrames * def.channels);
    SoftwareMixer mixer;
    mixer.SetOutputRate(def.samplerate);
    for (const GeneratedSamplePart& part : def.parts) {
        if (!RenderPart(r, mixer, part)) {
            Log::PrintLevel(Log::LevelWarning, "warning: generated sample %s stops at %d seconds", def.name.CStr(),
                            kMaxGeneratedSeconds);
            break;
        }
    }
    SampleDesc desc;
    desc.rate = def.samplerate;
    desc.format = def.compress ? SampleBitsAdpcm : SampleBits16;
    desc.channels = uint8_t(def.channels);
    desc.length = int32_t(r.frames);
    if (output)
        output->SetData(desc, r.out.Data(), r.out.Count(), 1, true);
}
