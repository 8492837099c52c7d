// MixSource: one voice of a SoftwareMixer, playing one Sample with its own
// volume, pan, pitch, play position, loop and optional binaural filter.
//
// Made by SoftwareMixer::CreateSource from the pool "MixSource" and destroyed
// with delete by its owner. Setters may be called from any thread: each
// records a command under the mixer's command lock (held for a few words),
// never waiting for a mix; the mixing thread applies the commands at the
// start of its next mix. Every setter's last argument `locked` says the
// caller already holds the command lock through Lock, so a burst of setters
// lands in one list. The render state and the commanded values are written by
// the mixing thread only, under the mix lock.
#pragma once

#include "Audio/FirFilter.h"
#include "Audio/MixKernels.h"
#include "Core/Containers/RefCounted.h"

#include <cstddef>
#include <cstdint>

class Sample;
class SoftwareMixer;

class MixSource {
public:
    static void* operator new(size_t size);
    static void operator delete(void* item);

    explicit MixSource(SoftwareMixer* owner);
    // Takes the mix lock, then the command lock: commands still recorded for
    // this voice are skipped, and it leaves the mixer's lists.
    ~MixSource();
    // What the destructor does, leaving the object: the voice is no longer
    // mixed and takes no more setters; deleting it later does nothing more.
    void Detach();
    MixSource(const MixSource&) = delete;
    MixSource& operator=(const MixSource&) = delete;

    void Lock();
    void Unlock();

    // Waits until the sample is loaded (running pending jobs), then records it.
    void SetSample(Sample* sample, bool locked = false);
    // Clamped to 0..1.
    void SetVolume(float volume, bool locked = false);
    // 0 full left .. 1 full right, clamped; 1 becomes 0xFF0000.
    void SetPan(float pan, bool locked = false);
    // Clamped to 0..1024; 1 plays at the sample's own rate.
    void SetPitch(float pitch, bool locked = false);
    // Fraction of the length; 0, and 1 or more, leave the position unchanged.
    void SetPlayPosition(float fraction, bool locked = false);
    // Fraction of the length, clamped to 0..1; 0 means the whole length.
    void SetEndPosition(float fraction, bool locked = false);
    void Play(bool fromStart, bool locked = false);
    void Stop(bool locked = false);
    // Two head-related responses; the shorter one is padded with zeros at its
    // oldest end, so both have the longer one's length.
    void SetFilter(const float* left, int32_t leftCount, const float* right, int32_t rightCount,
                   bool locked = false);
    void SetFilterEnabled(bool enabled, bool locked = false);
    void RecordCommand7(int32_t value, bool locked = false);

    bool IsPlaying(bool locked = false);
    // Playing, volume above 0 and a sample.
    bool IsAudible(bool locked = false);
    // Moves the voice as if it had played `frames` frames.
    void Advance(int32_t frames);
    // Seconds played, smoothed over calls `dt` seconds apart; -1 without a
    // sample. With `envelope` given, the loudness there (0..1) when playing.
    float GetPlaybackTime(float latency, float dt, float* envelope = nullptr);

    // Links in the mixer's active or idle list.
    MixSource* previous;
    MixSource* next;
    // Replaced under both locks, so holders of either may read it.
    RefPtr<Sample> sample;
    MixSourceState state;
    uint32_t volume;   // 8.24, as last commanded
    uint32_t pan;      // as last commanded
    uint32_t pitch;    // 16.16
    int32_t priority;  // lower sorts first
    uint32_t playing;  // 0 or 1, changed by atomic exchange
    SoftwareMixer* mixer;
    double smoothedTime;  // seconds, under the command lock
    StereoFirFilter filter;
    int32_t filterEnabled;
    uint8_t onActiveList;

private:
    void BeginCommand(int32_t opcode, bool locked);
    void EndCommand(bool locked);
    void Record(int32_t opcode, bool locked);
    void Record(int32_t opcode, int32_t operand, bool locked);
};
