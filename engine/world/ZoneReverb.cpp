// Zone reverbs: the main thread selects a reverb by name and publishes it;
// the mixing thread cross-fades from the reverb it was processing to the
// published one inside the post-mix callback.
#include "Audio/HighLevelAudio.h"
#include "Core/Diag/Profile.h"
#include "engine/world/Runtime.h"

#include <cmath>
#include <cstdint>

namespace Engine {

// A state configured from the definition at the output rate and silent,
// so that its first selection fades it in from nothing.
static RefPtr<ReverbState> MakeReverbState(const ReverbDef& def, int32_t rate)
{
    RefPtr<ReverbState> state(new ReverbState());
    state->processor.Configure(def, rate);
    state->processor.SetWetLevel(0.0f, 0.0f);
    return state;
}

void Runtime::InitAudioEffects()
{
    if (audio == nullptr)
        return;
    outputSampleRate = audio->GetOutputRate();
    // Attached again while mixing: no block may still process the states
    // about to be released.
    audio->ClearPostMixCallback();
    activeReverb = nullptr;
    fadingReverbs.Clear();
    reverbCache.Clear();
    defaultReverb = MakeReverbState(ReverbDef(), outputSampleRate);
    publishedReverb.exchange(defaultReverb.Get());
    reverbCache.ValueAt(reverbCache.FindOrAdd(String())) = defaultReverb;
    HighLevelAudio::PostMixCallback callback;
    callback.BindMethod(this, &Runtime::AuxEffects);
    audio->SetPostMixCallback(callback);
}

void Runtime::SelectReverb(const String& name)
{
    if (name == reverbName)
        return;
    reverbName = name;
    if (RefPtr<ReverbState>* cached = reverbCache.FindValue(name)) {
        publishedReverb.exchange(cached->Get());
        return;
    }
    RefPtr<ReverbDef> def = sounds.FindReverbDef(name);
    if (def) {
        RefPtr<ReverbState> state = MakeReverbState(*def, outputSampleRate);
        reverbCache.ValueAt(reverbCache.FindOrAdd(name)) = state;
        publishedReverb.exchange(state.Get());
        return;
    }
    RefPtr<ReverbState>* fallback = reverbCache.FindValue(String());
    publishedReverb.exchange(fallback != nullptr ? fallback->Get() : nullptr);
}

void Runtime::KeepOnlyDefaultReverb()
{
    publishedReverb.exchange(nullptr);
    activeReverb = nullptr;
    // The fading states go with the cache below; none may stay listed.
    fadingReverbs.Clear();
    reverbName = String();
    reverbCache.Clear();
    if (defaultReverb) {
        reverbCache.ValueAt(reverbCache.FindOrAdd(String())) = defaultReverb;
        activeReverb = defaultReverb.Get();
    }
}

static int32_t IndexOf(const Array<ReverbState*>& list, const ReverbState* state)
{
    for (int32_t i = 0; i < list.Count(); i++)
        if (list[i] == state)
            return i;
    return -1;
}

static void RemoveAt(Array<ReverbState*>& list, int32_t index)
{
    for (int32_t i = index; i + 1 < list.Count(); i++)
        list[i] = list[i + 1];
    list.Resize(list.Count() - 1);
}

// Half away from zero; values beyond the 32-bit range saturate.
static int32_t ToMixSample(float value)
{
    float scaled = value * 32768.0f;
    scaled += scaled < 0.0f ? -0.5f : 0.5f;
    if (!(scaled > -2147483648.0f))
        return scaled < 0.0f ? INT32_MIN : 0;
    if (scaled >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(scaled);
}

void Runtime::AuxEffects(int32_t* samples, int32_t frames)
{
    ProfileScope scope(1, "AuxEffects");
    if (frames <= 0)
        return;
    int32_t count = frames * 2;
    if (mixFloats.Count() < count)
        mixFloats.Resize(count);
    float* buffer = mixFloats.Data();
    for (int32_t i = 0; i < count; i++)
        buffer[i] = float(samples[i]) * (1.0f / 32768.0f);

    ReverbState* published = publishedReverb.load();
    if (published != activeReverb) {
        if (activeReverb != nullptr) {
            if (IndexOf(fadingReverbs, activeReverb) < 0)
                fadingReverbs.Add(activeReverb);
            activeReverb->processor.SetWetLevel(0.0f, kReverbFadeSeconds);
        }
        int32_t listed = IndexOf(fadingReverbs, published);
        if (listed >= 0)
            RemoveAt(fadingReverbs, listed);
        activeReverb = published;
        if (published != nullptr && published != defaultReverb.Get())
            published->processor.SetWetLevel(1.0f, kReverbFadeSeconds);
    }

    if (activeReverb != nullptr)
        activeReverb->processor.Process(buffer, frames, 1.0f);
    for (int32_t i = 0; i < fadingReverbs.Count();) {
        ReverbState* fading = fadingReverbs[i];
        fading->processor.Process(buffer, frames, 1.0f);
        if (fading->IsFadedOut()) {
            RemoveAt(fadingReverbs, i);
            fading->processor.Clear();
        } else {
            i++;
        }
    }

    for (int32_t i = 0; i < count; i++)
        samples[i] = ToMixSample(buffer[i]);
}

} // namespace Engine
