// Actor sounds: nine slots per actor, made on first use. PlaySound records a
// request under the actor's lock and schedules an asynchronous tick, whose
// UpdateSounds starts it from the sound definition and from then on places
// the voice at the actor every frame, damped by the zones between the actor
// and the listener. Slot 8 plays the actor's looping ambient sound. A
// slot's volume factor scales it on every update, so a loop can follow the
// actor's state without restarting.
//
// Requests, updates and the playback-position query hold the actor's lock,
// so a request made while a job thread updates the actor waits for it.
// Voice parameters change in locked command batches read by the mixer.
#include "engine/classes/EngineClasses.h"

#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Core/Diag/Log.h"
#include "engine/world/Runtime.h"

#include <atomic>

namespace Engine {

namespace {

using Slot = Actor::SoundSlot;

HighLevelAudio* WorldAudio()
{
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->audio : nullptr;
}

struct ActorLock {
    explicit ActorLock(Actor* actor) : actor(actor) { actor->Lock(); }
    ~ActorLock() { actor->Unlock(); }
    ActorLock(const ActorLock&) = delete;
    ActorLock& operator=(const ActorLock&) = delete;
    Actor* actor;
};

// How much of a sound at the actor the listener loses through the zones.
float DampingAt(const Actor& actor, bool zoneOnly, float radius)
{
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->GetAudioDampingAtPoint(zoneOnly, radius, actor.origin, &actor.renderInfo->leaves)
                   : 0.0f;
}

} // namespace

Actor::SoundSlot* Actor::GetSoundSlots()
{
    std::atomic_ref<SoundSlot*> published(soundSlots);
    SoundSlot* slots = published.load(std::memory_order_acquire);
    if (slots)
        return slots;
    SoundSlot* made = new SoundSlot[kSoundSlotCount];
    if (!published.compare_exchange_strong(slots, made, std::memory_order_acq_rel)) {
        delete[] made;
        return slots;
    }
    return made;
}

void Actor::ReleaseSoundSlots()
{
    SoundSlot* slots = std::atomic_ref<SoundSlot*>(soundSlots).exchange(nullptr, std::memory_order_acq_rel);
    if (!slots)
        return;
    for (int32_t i = 0; i < kSoundSlotCount; i++)
        delete slots[i].voice;
    delete[] slots;
}

void Actor::RequestSlotSound(int32_t slot, const String& sound, float volume, float pitch)
{
    HighLevelAudio* audio = WorldAudio();
    if (!audio || sound.IsEmpty())
        return;
    ScheduleAsyncTick();
    ActorLock lock(this);
    flags |= kFlagPlayedSound;
    SoundSlot& entry = GetSoundSlots()[slot];
    if (!entry.voice)
        entry.voice = audio->CreateSource();
    entry.pendingSound = sound;
    entry.requestVolume = volume;
    entry.requestPitch = pitch;
}

void Actor::PlaySound(const String& sound, int32_t slot, float volume, float pitch)
{
    RequestSlotSound(slot & 7, sound, volume, pitch);
}

void Actor::StartAmbientSound()
{
    if (!WorldAudio() || ambientSound->sound.IsEmpty())
        return;
    SoundSlot* slots = std::atomic_ref<SoundSlot*>(soundSlots).load(std::memory_order_acquire);
    if (slots && slots[kAmbientSlot].voice)
        return;
    RequestSlotSound(kAmbientSlot, ambientSound->sound, ambientSound->volume, ambientSound->pitch);
}

void Actor::UpdateAmbientSound()
{
    // Under the lock: a job thread's UpdateSounds may be using the voice.
    ActorLock lock(this);
    SoundSlot* slots = std::atomic_ref<SoundSlot*>(soundSlots).load(std::memory_order_acquire);
    if (!slots)
        return;
    MixSource* voice = slots[kAmbientSlot].voice;
    slots[kAmbientSlot].voice = nullptr;
    delete voice;
}

bool Actor::HasSlotVoice(int32_t slot)
{
    SoundSlot* slots = std::atomic_ref<SoundSlot*>(soundSlots).load(std::memory_order_acquire);
    return slots && slots[slot].voice;
}

void Actor::SetSlotVolumeFactor(int32_t slot, float factor)
{
    if (!WorldAudio())
        return;
    ActorLock lock(this);
    GetSoundSlots()[slot].volumeFactor = factor;
}

float Actor::GetSoundPlaybackPosition(int32_t slot, float* out)
{
    Runtime* runtime = GetRuntime();
    HighLevelAudio* audio = runtime ? runtime->audio : nullptr;
    if (!audio)
        return 1.0f;
    if (out)
        *out = 0;
    ActorLock lock(this);
    MixSource* voice = GetSoundSlots()[slot & 7].voice;
    if (!voice)
        return -1.0f;
    return audio->GetPlaybackTime(voice, runtime->audioRateFactor, out);
}

void Actor::StartSlotSound(int32_t slot, float volumeFactor, float pitchFactor)
{
    Runtime* runtime = GetRuntime();
    HighLevelAudio* audio = runtime ? runtime->audio : nullptr;
    if (!audio)
        return;
    SoundSlot& entry = GetSoundSlots()[slot];
    RefPtr<SoundDef> def = runtime->sounds.FindSoundDef(entry.pendingSound);
    if (!def) {
        Log::Printf("sound def `%s' not found", entry.pendingSound.CStr());
        return;
    }
    SoundSampleEntry* picked = def->PickSample();
    if (!picked) {
        Log::Printf("no sample for sound def `%s'", entry.pendingSound.CStr());
        return;
    }
    entry.radiusMin = def->radiusMin;
    entry.radiusMax = def->radiusMax;
    entry.spatialRadiusMin = def->spatialRadiusMin;
    entry.spatialRadiusMax = def->spatialRadiusMax;
    entry.volume = def->volume;
    entry.pitch = def->pitch;
    entry.falloff = def->falloffCurve;
    entry.doppler = def->dopplerFactor;
    uint8_t defined = (def->is2d ? Slot::kTwoDimensional : 0) | (def->noHrtf ? Slot::kNoHrtf : 0) |
                      (def->noDamping ? Slot::kNoDamping : 0) |
                      (def->samples.Count() > 1 ? Slot::kSeveralSamples : 0);
    entry.slotFlags = uint8_t((entry.slotFlags & Slot::kInaudible) | defined);
    bool ambient = slot == kAmbientSlot;
    if (ambient && ambientSound->radius >= 0)
        entry.radiusMax = ambientSound->radius;
    if (ambient && ambientSound->falloff >= 0)
        entry.falloff = ambientSound->falloff;

    float start = 0;
    def->Randomize(entry.volume, entry.pitch, start);
    // Slots 0-7 take the request into the slot; the ambient slot keeps the
    // ambient volume and pitch as factors, since they may change later.
    if (!ambient) {
        entry.volume *= volumeFactor;
        entry.pitch *= pitchFactor;
        volumeFactor = 1.0f;
        pitchFactor = 1.0f;
    }
    // The slot's own factor is applied on every update, never stored.
    volumeFactor *= entry.volumeFactor;
    bool positional = !(entry.slotFlags & Slot::kTwoDimensional);
    if (positional)
        targetAudioDamping = DampingAt(*this, ambient && ambientSound->zoneOnly, entry.radiusMax);
    Sample* sample = runtime->sounds.LoadSample(picked);

    MixSource* voice = entry.voice;
    voice->Lock();
    voice->SetVolume(0, true);
    voice->SetSample(sample, true);
    voice->SetFilterEnabled(!(entry.slotFlags & Slot::kNoHrtf), true);
    if (!positional) {
        voice->SetPan(0.5f, true);
        voice->SetPitch(pitchFactor * entry.pitch, true);
        voice->SetVolume(volumeFactor * entry.volume, true);
    } else {
        if (audioDamping < 0)
            audioDamping = targetAudioDamping;
        float kept = (entry.slotFlags & Slot::kNoDamping) ? 1.0f : 1.0f - audioDamping;
        float gain = audio->UpdateSource3D(voice, origin, velocity, entry.radiusMin, entry.radiusMax,
                                           entry.spatialRadiusMin, entry.spatialRadiusMax, entry.falloff,
                                           kept * entry.volume * volumeFactor, pitchFactor * entry.pitch,
                                           entry.doppler, true);
        if (gain <= 0)
            entry.slotFlags |= Slot::kInaudible;
        else
            entry.slotFlags &= uint8_t(~Slot::kInaudible);
    }
    voice->Play(true, true);
    if (start != 0)
        voice->SetPlayPosition(start, true);
    voice->Unlock();
}

void Actor::UpdateSounds()
{
    HighLevelAudio* audio = WorldAudio();
    if (!audio)
        return;
    ActorLock lock(this);
    SoundSlot* slots = GetSoundSlots();
    bool pendingDestroy = (flags & ObjectFlagPendingDestroy) != 0;
    bool dampingMeasured = false;
    for (int32_t i = 0; i < kSoundSlotCount; i++) {
        SoundSlot& entry = slots[i];
        if (pendingDestroy)
            entry.volume = 0;
        if (!entry.voice)
            continue;
        if (!entry.pendingSound.IsEmpty()) {
            StartSlotSound(i, pendingDestroy ? 0.0f : entry.requestVolume, entry.requestPitch);
            entry.pendingSound = String();
            continue;
        }
        if (!entry.voice->IsPlaying())
            continue;
        bool ambient = i == kAmbientSlot;
        float volumeFactor = (ambient ? ambientSound->volume : 1.0f) * entry.volumeFactor;
        float pitchFactor = ambient ? ambientSound->pitch : 1.0f;
        if (entry.slotFlags & Slot::kTwoDimensional) {
            entry.voice->Lock();
            entry.voice->SetVolume(entry.volume * volumeFactor, true);
            entry.voice->SetPitch(entry.pitch * pitchFactor, true);
            entry.voice->Unlock();
            continue;
        }
        if (!dampingMeasured) {
            dampingMeasured = true;
            targetAudioDamping = DampingAt(*this, ambient && ambientSound->zoneOnly, entry.radiusMax);
            if (audioDamping < 0)
                audioDamping = targetAudioDamping;
        }
        float kept = (entry.slotFlags & Slot::kNoDamping) ? 1.0f : 1.0f - audioDamping;
        bool wasInaudible = (entry.slotFlags & Slot::kInaudible) != 0;
        float gain = audio->UpdateSource3D(entry.voice, origin, velocity, entry.radiusMin, entry.radiusMax,
                                           entry.spatialRadiusMin, entry.spatialRadiusMax, entry.falloff,
                                           entry.volume * volumeFactor * kept, entry.pitch * pitchFactor,
                                           entry.doppler, false);
        bool inaudible = gain <= 0;
        if (inaudible)
            entry.slotFlags |= Slot::kInaudible;
        else
            entry.slotFlags &= uint8_t(~Slot::kInaudible);
        // An ambient sound of several samples picks a new one each time it
        // comes back into hearing: the next Tick starts it again.
        if (ambient && (entry.slotFlags & Slot::kSeveralSamples) && wasInaudible && !inaudible) {
            MixSource* voice = entry.voice;
            entry.voice = nullptr;
            delete voice;
        }
    }
}

} // namespace Engine
