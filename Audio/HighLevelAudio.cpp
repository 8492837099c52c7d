// The sound system's construction, its mix callback, its settings and the
// start-up of the module's output. The sample registry, positional sound and
// music requests are in SampleRegistry.cpp, PositionalSound.cpp and
// MusicRequests.cpp.
#include "Audio/HighLevelAudio.h"

#include "Audio/AudioModule.h"
#include "Audio/MixSource.h"
#include "Audio/PlaybackDevice.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/Thread.h"

#include <cmath>
#include <cstring>

// The dither generator's fixed seed and mixing constants.
static constexpr uint64_t kDitherSeed0 = 0x9E3779B97F4A7C15ull;
static constexpr uint64_t kDitherSeed1 = 0xD1B54A32D192ED03ull;
static constexpr uint64_t kDitherMix1 = 0xA0761D6478BD642Full;
static constexpr uint64_t kDitherMix2 = 0xE7037ED1A0B428DBull;

// Clamped to 0..1; NaN counts as 0.
static float ClampUnit(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

static int32_t RoundHalfAway(double value)
{
    // Gives 3 for 2.5 and -3 for -2.5. The cast has no range check, so callers keep the value
    // within 32 bits.
    return int32_t(value < 0.0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5));
}

HighLevelAudio::HighLevelAudio(int32_t voices)
    : mixingEnabled(1), musicVolume(1.0f), musicVolumeFixed(0x10000), soundVolume(1.0f),
      musicStream(new AudioStream(false)), nextVoice(0), pendingJobs(0), currentMusicStream(-1), blockTime(0.0f),
      musicFrames(0), blockRate(44100), musicPosition(0.0), musicEnabled(1), keepOtherStreams(0),
      listenerPosition{ 0.0f, 0.0f, 0.0f }, listenerOrientation(Geom::Mat3::Identity),
      listenerVelocity{ 0.0f, 0.0f, 0.0f }, speed(1.0f), outputRate(44100), responsesLoaded(0),
      dither{ kDitherSeed0, kDitherSeed1 }, device(nullptr), silentFrames(0)
{
    soundMutex.Init(true);
    registryMutex.Init(true);
    mixHookMutex.Init(true);
    // Selected before SetFiltered, which acts on the converter in use. The stream was created with
    // locking off, so the mixing code reads it under soundMutex.
    musicStream->SelectConverter(1);
    musicStream->SetFiltered(false);
    musicStream->SetLooping(true);
    SoftwareMixer::WakeFunction wake;
    wake.BindMethod(this, &HighLevelAudio::WakeDevice);
    mixer.SetWakeFunction(wake);
    for (int32_t i = 0; i < voices; i++) {
        MixSource* voice = mixer.CreateSource();
        // A voice the mixer does not provide is left out, so the table can be shorter than the
        // requested count.
        if (voice)
            voiceTable.Add(voice);
    }
}

HighLevelAudio::~HighLevelAudio()
{
    // Counted jobs must finish before the voices and mutexes below are destroyed, or a running job
    // could use them afterwards.
    while (pendingJobs.load(std::memory_order_acquire) != 0)
        Thread::Sleep(1);
    for (MixSource* voice : voiceTable)
        delete voice;
    voiceTable.Clear();
    mixer.SetImpulseResponseSet(nullptr);
    mixHookMutex.Destroy();
    registryMutex.Destroy();
    soundMutex.Destroy();
}

// One step of the dither generator: u uniform in [0, 1).
double HighLevelAudio::NextDither()
{
    // Both mixed words are taken from the old state before either half is updated. The low 32 bits
    // of the second half, divided by 2^32, give a result that stays below 1. The state is
    // unprotected, so calls belong under soundMutex, as in MixCallback.
    uint64_t t = dither[0];
    uint64_t a = dither[1] ^ kDitherMix1;
    uint64_t b = t ^ kDitherMix2;
    dither[0] = ((a >> 1) | (a << 63)) + dither[0];
    dither[1] = dither[1] + ((b >> 9) | (b << 55));
    return double(uint32_t(dither[1])) / 4294967296.0;
}

void HighLevelAudio::AddFloatSource(int32_t* mix, int32_t frames)
{
    floatScratch.ResizeFill(2 * frames, 0.0f);
    floatSource.Invoke(floatScratch.Data(), frames);
    double v = double(musicVolume) * 32767.0;
    for (int32_t k = 0; k < 2 * frames; k++) {
        double x = floatScratch[k];
        // The dither lies between -0.49 and 0.49, less than half a step, so a zero sample still
        // rounds to exactly 0 and silence stays detectable. A value of 0.3 becomes 1 when the
        // dither is 0.2 or more. NaN and infinite samples count as 0.
        double y = NextDither() * 0.98 - 0.49 + v * (std::isfinite(x) ? x : 0.0);
        // Limits this source by itself before it is added, which also keeps the value in range for
        // the integer cast.
        y = y > 32767.0 ? 32767.0 : y < -32768.0 ? -32768.0 : y;
        mix[k] += RoundHalfAway(y);
    }
}

// The streams of the streaming service, each at its volume times the sound
// or music volume; the first music stream that delivers counts as music.
void HighLevelAudio::AddStreams(int32_t* mix, int32_t frames)
{
    int32_t count = streaming.GetStreamCount();
    // The low 24 bits are compared with stream indexes. The initial -1 becomes 16777215, far above
    // an ordinary stream index.
    int32_t musicIndex = currentMusicStream & 0xFFFFFF;
    bool counted = false;
    streamScratch.Resize(2 * frames);
    for (int32_t i = 0; i < count; i++) {
        // With music off, all streams are passed over unless keepOtherStreams is set; then only
        // the current music stream is. A stream passed over is not read, so this loop does not
        // move it forward.
        if (!musicEnabled && (!keepOtherStreams || i == musicIndex))
            continue;
        MusicStreamInfo info = { 0.0f, 0 };
        int32_t got = streaming.Read(i, streamScratch.Data(), frames, &info);
        if (got < 0)
            continue;
        float level = info.kind != 0 ? soundVolume : musicVolume;
        // Gain with 16 fractional bits: volumes 0.5 and 0.5 give 0.25, stored as 16384, and a
        // sample of 1000 then adds 16384 * 1000 >> 16 = 250.
        int64_t gain = RoundHalfAway(double(ClampUnit(level * info.volume)) * 65536.0);
        for (int32_t k = 0; k < 2 * got; k++)
            mix[k] += int32_t((gain * streamScratch[k]) >> 16);
        // Counts one stream per block; two music streams playing together would otherwise make the
        // music clock run twice as fast.
        if (info.kind == 0 && got > 0 && !counted) {
            musicFrames += got;
            counted = true;
        }
    }
}

void HighLevelAudio::AddMusicStream(int32_t* mix, int32_t frames, int32_t rate)
{
    // Repeated for each block so that the stream follows the device's rate; with unchanged values
    // both setters return early and the converter stays configured.
    musicStream->SetOutputRate(rate);
    musicStream->SetOutputFormat(SampleFormatS16, 2);
    streamScratch.ResizeFill(2 * frames, 0);
    int32_t got = 0;
    if (musicStream->Read(streamScratch.Data(), frames, got)) {
        for (int32_t k = 0; k < 2 * got; k++)
            mix[k] += int32_t((int64_t(musicVolumeFixed) * streamScratch[k]) >> 16);
    }
    // Advances by the whole block even when the read fails or comes up short, so the music clock
    // keeps running, unlike AddStreams, which counts delivered frames.
    musicFrames += frames;
}

// The stereo mix as the device's frames: one channel gets (L + R) / 2,
// channels beyond the second get silence; every value is clamped to 16 bits.
void HighLevelAudio::StoreClamped(const int32_t* mix, int16_t* buffer, int32_t frames, int32_t channels)
{
    for (int32_t f = 0; f < frames; f++) {
        // 64-bit values let the two channels be summed without overflow. For mono the halving
        // comes before the clamp: 30000 and 40000 give 35000, stored as 32767.
        int64_t values[2] = { mix[2 * f], mix[2 * f + 1] };
        if (channels == 1)
            values[0] = (values[0] + values[1]) / 2;
        for (int32_t c = 0; c < channels; c++) {
            int64_t v = c < 2 ? values[c] : 0;
            buffer[f * channels + c] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
    }
}

// How long the sources must have been silent before a block with a post-mix
// callback may be quiet: the callback's effects (a reverb) ring out first.
static constexpr int32_t kRingOutSeconds = 4;

static bool AllZero(const int32_t* values, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (values[i] != 0)
            return false;
    return true;
}

static bool AllZero(const int16_t* values, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (values[i] != 0)
            return false;
    return true;
}

void HighLevelAudio::AttachDevice(PlaybackDevice* attached)
{
    MutexLock lock(&soundMutex);
    deviceRef = attached;
    // WakeDevice, MixCallback and MarkQuietBlock load this atomic pointer without needing a lock
    // for it.
    device.store(attached);
}

void HighLevelAudio::WakeDevice()
{
    // Takes no lock here, so the setters can call it while they hold soundMutex or mixHookMutex.
    if (PlaybackDevice* target = device.load())
        target->Wake();
}

// After the block: nothing is left that would make sound or move on by itself.
bool HighLevelAudio::SourcesAreQuiet()
{
    // A bound float source or mix hook counts as active even if it has just produced zeros, since
    // it may produce sound in the next block.
    if (floatSource.IsBound() || streaming.HasStreams() || (musicEnabled && musicStream->IsOpen()))
        return false;
    {
        MutexLock hookLock(&mixHookMutex);
        if (mixHook.IsBound())
            return false;
    }
    return mixer.IsQuiet();
}

void HighLevelAudio::MarkQuietBlock(uint32_t wakeCount, bool sourcesSilent, const int16_t* buffer, int32_t frames,
                                    int32_t channels, int32_t rate)
{
    // Length of the unbroken silence in frames; one block with sound sets it back to 0. As frames
    // is positive here, 0 below means that this block was not silent.
    silentFrames = sourcesSilent ? silentFrames + frames : 0;
    PlaybackDevice* target = device.load();
    if (!target || silentFrames == 0 || !AllZero(buffer, size_t(frames) * size_t(channels)))
        return;
    bool ringing;
    {
        MutexLock hookLock(&mixHookMutex);
        // At 48000 Hz the limit is 192000 frames, so with blocks of 480 the device can be marked
        // quiet from the 400th silent block on. Without a post-mix callback the first silent block
        // is enough.
        ringing = postMix.IsBound() && silentFrames < int64_t(rate) * kRingOutSeconds;
    }
    if (!ringing)
        target->MarkQuiet(wakeCount);
}

// Adds the sources into a 32-bit stereo mix and clamps once at the end, so a sum may pass the
// 16-bit range on the way and be brought back by a later source or by the post-mix callback.
void HighLevelAudio::MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    int32_t channels = info.channels > 0 ? info.channels : 1;
    if (frames <= 0)
        return;
    // Read before anything is mixed: a wake after this point keeps the
    // device awake even when this block turns out quiet.
    PlaybackDevice* target = device.load();
    uint32_t wakeCount = target ? target->WakeCount() : 0;
    // Tested before soundMutex is taken, so a disabled mixer writes silence without waiting for a
    // setter, and its sources do not advance.
    if (mixingEnabled.load() == 0) {
        std::memset(buffer, 0, sizeof(int16_t) * size_t(frames) * size_t(channels));
        if (target)
            target->MarkQuiet(wakeCount);
        return;
    }
    MutexLock lock(&soundMutex);
    blockRate = info.rate;
    // Flag bit 0 takes the time from the block itself, for example 480 frames at 48000 Hz as 0.01
    // s; otherwise the device's own buffer time is used.
    blockTime = (info.flags & 1) != 0 && info.rate > 0 ? float(frames) / float(info.rate) : info.bufferSeconds;
    mixScratch.ResizeFill(2 * frames, 0);
    // The sources add to what is already there, so sound left from the previous block would be
    // heard again.
    std::memset(mixScratch.Data(), 0, sizeof(int32_t) * 2 * size_t(frames));
    int32_t* mix = mixScratch.Data();
    mixer.Mix(mix, frames);
    {
        // Lock order is soundMutex, then mixHookMutex. Code that holds mixHookMutex must not wait
        // for soundMutex, or it can deadlock with this thread.
        MutexLock hookLock(&mixHookMutex);
        mixHook.Invoke(mix, frames, outputRate);
    }
    // With music off, MixAdd is not called at all, so the module player is not advanced from here.
    bool modulePlaying = musicEnabled && modulePlayer.MixAdd(frames, mix, 2, false);
    if (modulePlaying)
        musicFrames += frames;
    if (floatSource.IsBound())
        AddFloatSource(mix, frames);
    // An open music stream takes the place of the service's streams. This holds even while music
    // is off, and then neither is mixed.
    if (!musicStream->IsOpen())
        AddStreams(mix, frames);
    else if (musicEnabled)
        AddMusicStream(mix, frames, info.rate);
    // Judged before the post-mix callback, so an effect's tail does not count as a sounding
    // source; MarkQuietBlock handles the tail by its time limit and by testing the final buffer.
    bool sourcesSilent = !modulePlaying && AllZero(mix, 2 * size_t(frames)) && SourcesAreQuiet();
    {
        MutexLock hookLock(&mixHookMutex);
        if (postMix.IsBound())
            postMix(mix, frames);
    }
    StoreClamped(mix, buffer, frames, channels);
    MarkQuietBlock(wakeCount, sourcesSilent, buffer, frames, channels, info.rate);
}

void HighLevelAudio::SetOutputRate(int32_t rate)
{
    if (rate < 1)
        return;
    // One lock covers all the changes, so no block is mixed with some parts at the old rate. The
    // rate change function runs under it too and holds up mixing until it returns. The music
    // stream is missing here because AddMusicStream sets its rate.
    MutexLock lock(&soundMutex);
    modulePlayer.SetOutputRate(rate);
    mixer.SetOutputRate(rate);
    streaming.SetOutputRate(rate);
    outputRate = rate;
    rateChange.Invoke(rate);
}

int32_t HighLevelAudio::GetOutputRate()
{
    MutexLock lock(&soundMutex);
    return outputRate;
}

void HighLevelAudio::SetCrossfadeLength(int32_t frames)
{
    MutexLock lock(&soundMutex);
    mixer.SetCrossfadeLength(frames);
}

void HighLevelAudio::SetMusicVolume(float volume)
{
    MutexLock lock(&soundMutex);
    musicVolume = ClampUnit(volume);
    // The same volume in two forms, 0.5 and 32768: the fixed one scales the music stream, the
    // float one the float source and the service's music streams.
    musicVolumeFixed = RoundHalfAway(double(musicVolume) * 65536.0);
    modulePlayer.SetVolume(musicVolume);
}

float HighLevelAudio::GetMusicVolume()
{
    MutexLock lock(&soundMutex);
    return musicVolume;
}

void HighLevelAudio::SetSoundVolume(float volume)
{
    MutexLock lock(&soundMutex);
    soundVolume = ClampUnit(volume);
    mixer.SetMasterVolume(soundVolume);
}

float HighLevelAudio::GetSoundVolume()
{
    MutexLock lock(&soundMutex);
    return soundVolume;
}

void HighLevelAudio::SetMixHook(const MixHook& hook)
{
    MutexLock lock(&mixHookMutex);
    mixHook = hook;
    // Woken after the hook is stored, so the block that follows already uses it. Clearing a hook
    // adds no sound and needs no wake.
    WakeDevice();
}

void HighLevelAudio::ClearMixHook()
{
    MutexLock lock(&mixHookMutex);
    mixHook.Reset();
}

void HighLevelAudio::SetPostMixCallback(const PostMixCallback& callback)
{
    MutexLock lock(&mixHookMutex);
    postMix = callback;
    WakeDevice();
}

void HighLevelAudio::ClearPostMixCallback()
{
    // MixCallback holds this mutex while it runs the callback, so another thread that clears it
    // waits for a running call, and no later block uses the old one.
    MutexLock lock(&mixHookMutex);
    postMix.Reset();
}

void HighLevelAudio::SetRateChangeFunction(const RateChangeFunction& function)
{
    MutexLock lock(&soundMutex);
    rateChange = function;
}

void HighLevelAudio::SetFloatSource(const FloatSourceFunction& function)
{
    MutexLock lock(&soundMutex);
    floatSource = function;
    WakeDevice();
}

MixSource* HighLevelAudio::CreateSource()
{
    // Not entered in voiceTable, so the destructor's delete loop does not reach this source.
    return mixer.CreateSource();
}

void HighLevelAudio::RemoveSource(MixSource* voice)
{
    if (voice)
        voice->Detach();
}

void HighLevelAudio::SetMixingEnabled(int32_t enabled)
{
    mixingEnabled.exchange(enabled);
    // Blocks mixed while disabled mark the device quiet, so switching back on needs a wake before
    // sound can resume.
    WakeDevice();
}

void HighLevelAudio::SetSpeed(float value)
{
    speed.store(value, std::memory_order_relaxed);
    Audio::ModuleRecord* module = Audio::GetModule();
    // Hides the member of the same name: the device comes from the module record, which keeps it
    // as a RefCounted, hence the cast. Without a module or device, the speed is only stored.
    PlaybackDevice* device = module ? dynamic_cast<PlaybackDevice*>(module->playbackDevice.Get()) : nullptr;
    if (device)
        device->SetSpeed(value);
}

float HighLevelAudio::GetMusicPosition(float dt)
{
    MutexLock lock(&soundMutex);
    if (musicEnabled) {
        // Mixed time less one block, since the newest block has been mixed but not yet heard. It
        // moves in block-sized jumps, which the step below smooths.
        double target = double(musicFrames) / double(blockRate > 0 ? blockRate : 1) - double(blockTime);
        // Before the first block there is no block time: the position jumps.
        double k = blockTime > 0.0f ? std::exp(-1.3862944 * double(dt) * double(GetSpeed()) / double(blockTime)) : 0.0;
        // The factor is ln 4, so at speed 1 three quarters of the gap closes in one block time:
        // with dt and blockTime both 0.05, k is 0.25 and a gap of 0.04 s shrinks to 0.01 s. With
        // music off the position holds.
        musicPosition += (target - musicPosition) * (1.0 - k);
    }
    // The target is negative while less than one block time of music has been counted, so the
    // result is held at 0.
    return float(std::max(0.0, musicPosition));
}

float HighLevelAudio::GetBlockTime()
{
    MutexLock lock(&soundMutex);
    return blockTime;
}

float HighLevelAudio::GetPlaybackTime(MixSource* voice, float dt, float* envelope)
{
    if (!voice)
        return -1.0f;
    // GetBlockTime releases soundMutex before the voice is asked, so the lock is not held during
    // that call.
    return voice->GetPlaybackTime(GetBlockTime(), dt, envelope);
}

void HighLevelAudio::Flush()
{
    ProfileScope scope(2, "HighLevelAudio::Flush");
}

namespace Audio {

RefPtr<HighLevelAudio> StartSoundSystem(int32_t voices)
{
    // Audio::Init has to come first; without its record the caller gets an empty reference.
    ModuleRecord* module = GetModule();
    if (!module)
        return RefPtr<HighLevelAudio>();
    PlaybackDevice* device = PlaybackDevice::CreateDefault(&module->playbackDevice);
    int32_t rate = GetSampleRateChooser()(44100, 48000);
    Log::Printf("Best playback samplerate chosen: %d Hz", rate);
    RefPtr<HighLevelAudio> audio(new HighLevelAudio(voices));
    audio->SetOutputRate(rate);
    // An 80th of a second: 600 frames at 48000 Hz, 551 at 44100 Hz.
    audio->SetCrossfadeLength(rate / 80);
    audio->AttachDevice(device);
    PlaybackDevice::MixFunction mix;
    // Binds the bare pointer, so the caller should keep the returned reference until
    // StopSoundSystem has cleared the function.
    mix.BindMethod(audio.Get(), &HighLevelAudio::MixCallback);
    device->SetMixFunction(mix);
    // Opened after the rate, the device link and the mix function are set, so the first block
    // already finds them in place.
    device->Open(rate, 2, 0.05f);
    audio->SetMusicVolume(0.5f);
    audio->SetSoundVolume(0.5f);
    return audio;
}

void StopSoundSystem()
{
    ModuleRecord* module = GetModule();
    PlaybackDevice* device = module ? dynamic_cast<PlaybackDevice*>(module->playbackDevice.Get()) : nullptr;
    if (!device)
        return;
    // Closed before the functions are cleared, the reverse of the start-up order. The module
    // record still refers to the device until Audio::Shutdown releases it.
    device->Close();
    device->ResetFunctions();
}

} // namespace Audio
