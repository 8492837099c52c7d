// Positional sound: a voice's volume, pan and pitch from where it is and
// how it moves relative to the listener, and, with head-related responses
// loaded, the pair of responses its binaural filter plays through.
#include "Audio/HighLevelAudio.h"

#include "Audio/MixSource.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>

static constexpr float kSpeedOfSound = 343.3f;
// Relative speeds are limited just below the speed of sound, so the Doppler
// ratio stays finite.
static constexpr float kMaxRelativeSpeed = 343.29898f;
// Near the listener the responses fade into this impulse on both ears.
static constexpr float kPlainImpulse = 0.707107f;
static constexpr float kDegreesPerRadian = 57.29577951f;

static float LimitSpeed(float s, float factor)
{
    float limited = std::min(std::fabs(s) * factor, kMaxRelativeSpeed);
    return s < 0.0f ? -limited : limited;
}

static float DopplerPitch(const Geom::Vec3& toSource, float distance, const Geom::Vec3& listenerVelocity,
                          const Geom::Vec3& sourceVelocity, float factor)
{
    Geom::Vec3 u = toSource / distance;
    float listener = LimitSpeed(Geom::Dot(listenerVelocity, u), factor);
    float source = LimitSpeed(Geom::Dot(sourceVelocity, u), factor);
    return std::max(0.001f, (kSpeedOfSound + listener) / (kSpeedOfSound + source));
}

// The gain of distance r between the minimum and maximum distance. Equal
// distances are a step: full volume up to them, silence beyond.
static float DistanceGain(float r, float minDistance, float maxDistance, float rolloff)
{
    if (!(maxDistance > minDistance))
        return r <= minDistance ? 1.0f : 0.0f;
    float t = std::max(0.0f, (r - minDistance) / (maxDistance - minDistance));
    return std::pow(1.0f - std::min(t, 1.0f), rolloff);
}

// Reverses a response into the filter's tap order and, near the listener
// (spread below 1), fades it towards the plain impulse.
static void PrepareResponse(Array<float>& taps, float spread)
{
    taps.Reverse();
    if (spread >= 1.0f || taps.Count() == 0)
        return;
    int32_t last = taps.Count() - 1;
    for (int32_t i = 0; i < last; i++)
        taps[i] *= spread;
    taps[last] = (taps[last] - kPlainImpulse) * spread + kPlainImpulse;
}

void HighLevelAudio::SetListener(const Geom::Vec3& position, const Geom::Mat3& orientation, const Geom::Vec3& velocity)
{
    listenerPosition = position;
    listenerOrientation = orientation;
    listenerVelocity = velocity;
}

float HighLevelAudio::UpdateSource3D(MixSource* voice, const Geom::Vec3& position, const Geom::Vec3& velocity,
                                     float minDistance, float maxDistance, float nearDistance, float panDistance,
                                     float rolloff, float volume, float pitch, float dopplerFactor, bool locked)
{
    Geom::Vec3 v = position - listenerPosition;
    float r = std::max(v.Length(), 0.001f);
    if (dopplerFactor > 0.0f && !(velocity == Geom::Vec3{ 0.0f, 0.0f, 0.0f }))
        pitch *= DopplerPitch(v, r, listenerVelocity, velocity, dopplerFactor);
    Geom::Vec3 d = listenerOrientation.Transform(v) / r;  // forward, left, up
    volume *= DistanceGain(r, minDistance, maxDistance, rolloff);

    float pan = 0.5f;
    float spread = 0.0f;
    if (r > nearDistance) {
        pan = 0.5f - 0.5f * d.y;
        spread = 1.0f;
        if (r <= panDistance) {
            float span = panDistance != nearDistance ? panDistance - nearDistance : 1.0f;
            spread = (r - nearDistance) / span;
            pan = (pan - 0.5f) * spread + 0.5f;
        }
    }

    Array<float> left;
    Array<float> right;
    if (responsesLoaded && volume != 0.0f) {
        float azimuth = d.x == 0.0f && d.y == 0.0f ? 0.0f : -std::atan2(d.y, d.x) * kDegreesPerRadian;
        float length = d.Length();
        float up = std::clamp(d.z / (length == 0.0f ? 1.0f : length), -1.0f, 1.0f);
        float elevation = 90.0f - std::acos(up) * kDegreesPerRadian;
        responses.Lookup(elevation, azimuth, left, right);
        PrepareResponse(left, spread);
        PrepareResponse(right, spread);
    }

    if (!locked)
        voice->Lock();
    voice->SetVolume(volume, true);
    voice->SetPan(pan, true);
    voice->SetPitch(pitch, true);
    // An empty set (or an empty part) has no response to filter with.
    if (left.Count() > 0 && right.Count() > 0)
        voice->SetFilter(left.Data(), left.Count(), right.Data(), right.Count(), true);
    if (!locked)
        voice->Unlock();
    return volume;
}

float HighLevelAudio::UpdateSource3D(MixSource* voice, const Geom::Vec3& position, const Geom::Vec3& velocity,
                                     float minDistance, float maxDistance, float rolloff, float volume, float pitch,
                                     float dopplerFactor, bool locked)
{
    return UpdateSource3D(voice, position, velocity, minDistance, maxDistance, 0.0f, 0.0f, rolloff, volume, pitch,
                          dopplerFactor, locked);
}

bool HighLevelAudio::SetHrtf(bool on)
{
    MutexLock lock(&soundMutex);
    if (!on) {
        responsesLoaded = 0;
        mixer.SetImpulseResponseSet(nullptr);
        return true;
    }
    String path = String::Printf("hrir/hrir_%d.dat", outputRate);
    RefPtr<VfsFile> file(new VfsFile());
    HrirSet set;
    if (!file->Open(path, kFileRead, kShareAll) || !set.Load(file.Get())) {
        Log::Printf("HRTF data not available for samplerate %d", outputRate);
        return false;
    }
    responses = set;
    responsesLoaded = 1;
    mixer.SetImpulseResponseSet(&responses);
    return true;
}

void HighLevelAudio::SetImpulseResponses(const HrirSet& set)
{
    MutexLock lock(&soundMutex);
    responses = set;
    responsesLoaded = 1;
    mixer.SetImpulseResponseSet(&responses);
}

bool HighLevelAudio::IsHrtfLoaded()
{
    MutexLock lock(&soundMutex);
    return responsesLoaded != 0;
}
