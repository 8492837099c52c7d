// PlaybackDevice: the audio output interface. A reference-counted object
// that owns one output stream of interleaved signed 16-bit samples and pulls
// every block of it from a mix function. The concrete devices (NullPlayback,
// AlsaPlayback, the Windows devices) open the hardware and run a thread named
// "audio mixing" that calls MixCallback once per block and then writes the
// block out; the high-level sound system installs its own mix callback as
// the mix function.
//
// Locks: the device mutex guards the two functions, the info and the speed
// converter, and is held for the whole of MixCallback, so exchanging a
// function waits for at most one block. The speed spin lock guards the
// speed; MixCallback reads a published copy of it without a lock. Lock
// order: device mutex, then whatever the mix function takes.
//
// Quiet blocks: a mix function that has made silence and will make nothing
// else until something new is asked of it marks its block quiet (MarkQuiet,
// with the WakeCount it read before it began the block). A device that keeps
// its own pace (the null device) then sleeps until Wake instead of mixing
// silence period after period; whatever may start a sound calls Wake, from
// any thread. A device that must keep feeding hardware mixes on.
//
// The base knows none of its kinds: the default-device choice is defined
// beside the platform's devices (Audio/Linux/DefaultPlayback.cpp), and the
// fallback to the null device beside that device (Audio/NullPlayback.cpp).
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/String.h"

#include <atomic>
#include <cstdint>

class LinearRateConverter;

// The description of the open output stream.
struct PlaybackInfo {
    String name;            // the device kind, e.g. "NullPlayback"
    int32_t rate;           // frames per second
    int32_t channels;       // 1 or 2
    float bufferSeconds;    // the configured (or achieved) buffer length
    int32_t rateDiv344;     // rate / 344, filled when a device opens
    int32_t rateDiv2756;    // rate / 2756, filled when a device opens
    int32_t flags;          // bit 0: block lengths vary (time = frames / rate)

    // Empty name, every number 0.
    void Reset();
    // The two derived fields from the rate.
    void ComputeDerived();
};

// Periods longer than this many frames are refused by every device's Open:
// a period is one buffer that is allocated whole and mixed in one call
// (about 23.8 s at 44100 Hz).
constexpr int32_t kMaxPlaybackPeriodFrames = 1 << 20;

// A period's frame count from its product rate x seconds, already rounded or
// truncated by the caller: false when the value is not finite, negative or
// above kMaxPlaybackPeriodFrames.
bool PlaybackPeriodFits(double frames);

class PlaybackDevice : public RefCounted {
public:
    using MixFunction = Delegate<void(int16_t* buffer, int32_t frames, const PlaybackInfo& info)>;
    // Constructs one device kind (for CreateDefault).
    using Factory = PlaybackDevice* (*)();

    PlaybackDevice();
    ~PlaybackDevice() override;

    // The base opens nothing and closes nothing: both report false.
    virtual bool Open(int32_t rate, int32_t channels, float bufferSeconds);
    virtual bool Close();
    virtual bool IsAvailable();
    // Fills buffer with frames x info.channels samples: the mix function,
    // `passes` times, through the speed converter when the speed is not 1,
    // then the channel swap. Called by the device's mixing thread.
    virtual void MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info);
    // Invokes the post-mix function with the block just mixed.
    virtual void OnMixed(int16_t* buffer, int32_t frames, const PlaybackInfo& info);
    // An unbound delegate installs the default silence function.
    virtual void SetMixFunction(const MixFunction& function);
    virtual void SetPostMixFunction(const MixFunction& function);
    virtual void GetInfo(PlaybackInfo* out);

    void SetPasses(int32_t count);
    int32_t GetPasses();
    void SetSwapChannels(bool swap);
    bool GetSwapChannels();
    // Clamps to 0..1 (NaN counts as 0) and returns the speed now in force.
    // Playback can be slowed down, never sped up; at 0 the device plays
    // silence.
    float SetSpeed(float value);
    float GetSpeed();
    // Silence as mix function again, no post-mix function.
    void ResetFunctions();

    // The number of Wake calls so far; a mix function reads it before it
    // begins a block.
    uint32_t WakeCount() const;
    // Called by the mix function during MixCallback: the block is silence and
    // nothing will sound until a Wake that comes after wakeCountBeforeBlock
    // was read. Ignored when the block ran through the speed converter, which
    // may still hold sound.
    void MarkQuiet(uint32_t wakeCountBeforeBlock);
    // Something may sound again: ends a quiet device's sleep. Any thread.
    void Wake();

    // Constructs the device kinds of this system in order (ALSA on Linux)
    // and keeps the first that reports itself available; when none does, a
    // NullPlayback. Each device goes into the slot as it is made, so a
    // rejected one is released when the next replaces it.
    static PlaybackDevice* CreateDefault(RefPtr<RefCounted>* slot);
    // The same over a given list of kinds.
    static PlaybackDevice* CreateFirstAvailable(RefPtr<RefCounted>* slot, const Factory* kinds, int32_t count);

protected:
    // On the mixing thread after MixCallback: the block just made was marked
    // quiet and no Wake came since.
    bool StaysQuiet() const;
    // Wake's signal to a sleeping mixing thread; the base has none.
    virtual void OnWake();

    // Fills frames x info.channels samples with zeros; the default mix function.
    static void FillSilence(PlaybackDevice* device, int16_t* buffer, int32_t frames, const PlaybackInfo& info);

    MixFunction mixFunction;      // guarded by mutex
    MixFunction postMixFunction;  // guarded by mutex; unbound at construction
    Mutex mutex;
    SpinLock speedLock;
    PlaybackInfo info;            // guarded by mutex
    int32_t passes;               // guarded by mutex
    float speed;                  // guarded by speedLock
    std::atomic<float> publishedSpeed;  // copy of speed for MixCallback, read without a lock
    uint8_t swapChannels;         // guarded by mutex
    uint8_t available;            // set by a concrete constructor
    LinearRateConverter* speedConverter;  // guarded by mutex; made on first use
    std::atomic<uint32_t> wakeCount;      // Wake calls so far
    std::atomic<int64_t> quietMark;       // wake count the last block was marked quiet at; -1: not quiet

private:
    bool PrepareSpeedConverter(const PlaybackInfo& info, int32_t outputRate);
    void MixAtSpeed(int16_t* buffer, int32_t frames, const PlaybackInfo& info, float atSpeed);
};

// The device kinds this system tries, best first, before the null device.
int32_t GetPlatformPlaybackKinds(const PlaybackDevice::Factory** kinds);
