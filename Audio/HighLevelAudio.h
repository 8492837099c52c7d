// HighLevelAudio: the sound system of the editor, the game and Lintrel. It
// owns one SoftwareMixer with a small table of fire-and-forget voices, the
// tracker ModulePlayer, the MusicStreaming service, one AudioStream for
// music, the sample registry (samples by name, loaded in the background on
// the job system), the listener and the head-related responses of
// positional sound, and the queue of music requests run as jobs. Its
// MixCallback is the playback device's mix function and makes every output
// block: voices, the mix hook, tracker music, an optional float source with
// dither, streamed music, the post-mix callback, then the clamp to 16 bits.
//
// Locks, in the order they may be taken: the device mutex (held around
// MixCallback by the device), the sound mutex (every setter and the mix
// callback), the mix hook mutex (the mix hook and the post-mix callback),
// the mixer's mix and command spin locks.
// The registry mutex guards the sample registry alone and is never taken
// inside the mix callback. Mixing enabled, pending jobs and the speed are
// read and written without a lock.
//
// Start-up (StartSoundSystem): the default device goes into the audio
// module's record, the output rate comes from the sample-rate chooser, which
// a platform may replace before start-up (the portable one takes the lowest
// rate), then the mix function is installed and the device opened.
// Quiet: once a block is silence and nothing plays (no voice, stream,
// module, float source or mix hook; with a post-mix callback, after the
// sources have been silent long enough for its effects to ring out), the
// block is marked quiet on the attached device, which may then sleep; every
// voice command, stream, music start and callback change wakes it.
// Units: rates in frames per second, times in seconds, volumes 0..1.
#pragma once

#include "Audio/AudioStream.h"
#include "Audio/HrirSet.h"
#include "Audio/ModulePlayer.h"
#include "Audio/MusicStreaming.h"
#include "Audio/SoftwareMixer.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Containers/RingQueue.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"

#include <atomic>
#include <cstdint>

class MixSource;
class PlaybackDevice;
class Sample;
class Stream;
struct PlaybackInfo;

// One queued music request; an empty name stops the music.
struct MusicRequest {
    String name;
    float fade;     // seconds
    uint8_t loop;
};

class HighLevelAudio : public RefCounted {
public:
    using RateChangeFunction = Delegate<void(int32_t rate)>;
    // Fills 2 x frames interleaved stereo floats in -1..1.
    using FloatSourceFunction = Delegate<void(float* buffer, int32_t frames)>;
    // Sees the 32-bit voice mix of every block (2 x frames values).
    using MixHook = Delegate<void(int32_t* mix, int32_t frames, int32_t rate)>;
    // Fills a new generated sample (before it is prepared).
    using SampleGenerator = Delegate<void(Sample* sample)>;

    // Makes `voices` mixer voices for PlaySound (the editor uses 4).
    explicit HighLevelAudio(int32_t voices);
    // Waits for the queued music requests, then destroys the voice table.
    ~HighLevelAudio() override;

    // ---- Mixing and settings ----
    // The device's mix function: frames x info.channels 16-bit samples.
    void MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info);
    // Passes the rate to the module player, the mixer (crossfade rate / 204)
    // and the streaming service, then the rate-change function.
    void SetOutputRate(int32_t rate);
    int32_t GetOutputRate();
    void SetCrossfadeLength(int32_t frames);
    void SetMusicVolume(float volume);
    float GetMusicVolume();
    // Becomes the mixer's master volume.
    void SetSoundVolume(float volume);
    float GetSoundVolume();
    void SetMixHook(const MixHook& hook);
    void ClearMixHook();
    // Sees the finished 32-bit stereo mix of every block (2 x frames values,
    // 32768 for full scale) after music and streams are added and before
    // the clamp to 16 bits; it may change the samples in place.
    using PostMixCallback = Delegate<void(int32_t* samples, int32_t frames)>;
    void SetPostMixCallback(const PostMixCallback& callback);
    void ClearPostMixCallback();
    void SetRateChangeFunction(const RateChangeFunction& function);
    // An unbound delegate switches the float source off.
    void SetFloatSource(const FloatSourceFunction& function);
    // A new voice of the mixer; the caller deletes it.
    MixSource* CreateSource();
    // Takes the voice out of the mixer (it is no longer mixed); the object
    // stays with the caller.
    void RemoveSource(MixSource* voice);
    // 0 makes every later block silence without advancing anything.
    void SetMixingEnabled(int32_t enabled);
    // Stored unclamped; the device gets it clamped to 0..1.
    void SetSpeed(float speed);
    float GetSpeed() const { return speed.load(std::memory_order_relaxed); }
    // Smoothed seconds of music heard, following the music frames mixed.
    float GetMusicPosition(float dt);
    // -1 for a null voice, else the voice's smoothed time with the block
    // time as latency.
    float GetPlaybackTime(MixSource* voice, float dt, float* envelope = nullptr);
    // The device whose mixing thread calls MixCallback (null: none): quiet
    // blocks are marked on it, and whatever may start a sound wakes it.
    void AttachDevice(PlaybackDevice* device);
    // Once per frame; nothing but a profile scope.
    void Flush();
    float GetBlockTime();

    // ---- Sample registry ----
    // The sample of `name` (exactly as given), loaded in the background on
    // first request; null only when no sample can be made.
    Sample* GetSample(int32_t flags, const String& name, uint8_t loopMode, int32_t loopStart, bool locked);
    Sample* GetSample(const String& name, bool locked = false);
    Sample* GetSample(const String& name, uint8_t loopMode, int32_t loopStart, bool locked = false);
    Sample* GetLoopingSample(const String& name, bool locked = false);
    // As GetSample, but a new sample is filled by the generator.
    Sample* GetGeneratedSample(const String& name, const SampleGenerator& generator, bool locked = false);
    void RemoveSample(const String& name);
    // Plays the sample once on the next voice of the voice table.
    bool PlaySound(const String& name, float volume, float pan, float pitch);
    void PrintSampleStats();
    int32_t GetVoiceCount() const { return voiceTable.Count(); }
    MixSource* GetVoice(int32_t index) const { return voiceTable[index]; }

    // ---- Positional sound ----
    // orientation rows: the listener's forward, left and up axes.
    void SetListener(const Geom::Vec3& position, const Geom::Mat3& orientation, const Geom::Vec3& velocity);
    // Sets the voice's volume, pan, pitch and (with responses loaded) its
    // filter from the listener; returns the volume set.
    float UpdateSource3D(MixSource* voice, const Geom::Vec3& position, const Geom::Vec3& velocity,
                         float minDistance, float maxDistance, float nearDistance, float panDistance,
                         float rolloff, float volume, float pitch, float dopplerFactor, bool locked);
    // Panned fully at every distance (near and pan distance 0).
    float UpdateSource3D(MixSource* voice, const Geom::Vec3& position, const Geom::Vec3& velocity,
                         float minDistance, float maxDistance, float rolloff, float volume, float pitch,
                         float dopplerFactor, bool locked);
    // On: loads "hrir/hrir_%d.dat" for the output rate and hands the set to
    // the mixer ("HRTF data not available for samplerate %d" and false when
    // it does not load); off: the mixer gets none.
    bool SetHrtf(bool on);
    bool IsHrtfLoaded();
    // Replaces the response set and hands it to the mixer; an empty set
    // gives empty responses, so no voice gets a filter from it.
    void SetImpulseResponses(const HrirSet& set);

    // ---- Music requests and streams ----
    void QueueMusic(const String& name, float fade, bool loop);
    void QueueMusicStop(float fade);
    bool PlayMusic(const String& name, float fade, bool loop);
    bool PlayMusicFromMemory(const String& name, float fade, bool loop);
    bool StartMusic(bool streamed, RefPtr<Stream> file, float fade, bool loop);
    void StopMusic(float fade);
    void EnableMusic();
    void ToggleMusic(bool keepOtherStreams);
    void DisableMusic(bool keepOtherStreams);
    bool IsMusicEnabled();
    void SetMusicOrder(int32_t order);
    int32_t StartStream(const String& name, float fadeIn, bool loop, float volume, bool music);
    int32_t StartStream(RefPtr<Stream> stream, float fadeIn, bool loop, float volume, bool music);
    bool PauseStream(int32_t handle);
    bool ResumeStream(int32_t handle);
    bool StopStream(int32_t handle, float fade);
    bool IsStreamValid(int32_t handle);
    bool SetStreamVolume(int32_t handle, float volume);
    void StopSoundStreams();
    void SetStreamOpenAtStart(int32_t open);
    float GetStreamPosition(int32_t handle, float dt);
    int32_t GetCurrentMusicStream();
    int32_t GetPendingJobs() const { return pendingJobs.load(std::memory_order_acquire); }
    // Names ending in "wav", "WAV", "zyl", "ZYL", "mood" or "MOOD" are
    // streamed; any other is loaded as a tracker module.
    static bool IsStreamedName(const String& name);

    ModulePlayer& GetModulePlayer() { return modulePlayer; }
    MusicStreaming& GetStreaming() { return streaming; }
    SoftwareMixer& GetMixer() { return mixer; }

private:
    struct LoadRequest;
    void ProcessMusicRequest();
    void AddStreams(int32_t* mix, int32_t frames);
    void AddMusicStream(int32_t* mix, int32_t frames, int32_t rate);
    void AddFloatSource(int32_t* mix, int32_t frames);
    Sample* FindOrLoad(const String& name, const LoadRequest& request, bool locked);
    double NextDither();
    static void StoreClamped(const int32_t* mix, int16_t* buffer, int32_t frames, int32_t channels);
    // Something may sound: wakes the attached device.
    void WakeDevice();
    bool SourcesAreQuiet();
    void MarkQuietBlock(uint32_t wakeCount, bool sourcesSilent, const int16_t* buffer, int32_t frames,
                        int32_t channels, int32_t rate);

    RateChangeFunction rateChange;      // under the sound mutex
    FloatSourceFunction floatSource;    // under the sound mutex
    Mutex soundMutex;
    std::atomic<int32_t> mixingEnabled;
    float musicVolume;                  // everything down to the listener: under the sound mutex
    int32_t musicVolumeFixed;           // 16.16
    float soundVolume;
    ModulePlayer modulePlayer;
    RefPtr<AudioStream> musicStream;    // without a lock of its own
    SoftwareMixer mixer;
    Mutex registryMutex;
    HashMap<String, RefPtr<Sample>> registry;  // under the registry mutex
    int32_t nextVoice;                  // under the registry mutex
    Array<MixSource*> voiceTable;
    RingQueue<MusicRequest> requests;
    std::atomic<int32_t> pendingJobs;
    MusicStreaming streaming;
    int32_t currentMusicStream;         // handle, -1 when none
    float blockTime;
    int64_t musicFrames;
    int32_t blockRate;
    double musicPosition;
    uint8_t musicEnabled;
    uint8_t keepOtherStreams;
    Geom::Vec3 listenerPosition;        // the listener: on the thread that updates sounds
    Geom::Mat3 listenerOrientation;
    Geom::Vec3 listenerVelocity;
    std::atomic<float> speed;
    Mutex mixHookMutex;
    int32_t outputRate;                 // under the sound mutex
    MixHook mixHook;                    // under the mix hook mutex
    PostMixCallback postMix;            // under the mix hook mutex
    HrirSet responses;                  // under the sound mutex; read by UpdateSource3D
    uint8_t responsesLoaded;
    uint64_t dither[2];                 // used by the mixing thread only
    Array<int32_t> mixScratch;          // the block's 32-bit mix; under the sound mutex
    Array<int16_t> streamScratch;       // one stream's frames; under the sound mutex
    Array<float> floatScratch;          // the float source's block; under the sound mutex
    RefPtr<RefCounted> deviceRef;       // keeps the attached device; under the sound mutex
    std::atomic<PlaybackDevice*> device;  // the attached device, read by any thread
    int64_t silentFrames;               // frames the sources have made nothing for; mixing thread only
};

namespace Audio {

// Chooses the output rate of the default device: a rate within
// [lowest, max(lowest, highest)]. Start-up asks it with (44100, 48000).
using SampleRateChooser = int32_t (*)(int32_t lowest, int32_t highest);
// The portable chooser: the lowest rate, what a system that cannot ask its
// device for a preferred rate plays at.
int32_t ChooseLowestSampleRate(int32_t lowest, int32_t highest);
// The chooser StartSoundSystem asks; a platform with a way to ask its
// device installs its own before start-up; null restores the portable one.
void SetSampleRateChooser(SampleRateChooser chooser);
SampleRateChooser GetSampleRateChooser();

// The start-up of the sound system: PlaybackDevice::CreateDefault into the
// module record's first slot, the rate from the chooser (44100, 48000)
// logged as "Best playback samplerate chosen: %d Hz", a HighLevelAudio of
// `voices` voices at that rate with a crossfade of rate / 80 frames, the
// device's mix function bound to it, the device opened (rate, 2 channels,
// 0.05 s), music and sound volume 0.5. Needs a started audio module; null
// without one. The caller holds the returned reference.
RefPtr<HighLevelAudio> StartSoundSystem(int32_t voices);
// Closes the module's device and returns its mix function to silence, so
// the sound system may go.
void StopSoundSystem();

} // namespace Audio
