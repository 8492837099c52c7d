// SoftwareMixer: mixes any number of voices (MixSource.h), each playing one
// Sample, into a stereo 32-bit accumulation buffer. One lives in the sound
// system, driven by the playback device's mixing thread; the sound cache makes
// private ones to render sounds offline.
//
// Voice setters never touch render state: they record commands into a
// double-buffered command list under the short command lock, and Mix applies
// them at its start. A mix renders the block plus a look-ahead tail and
// crossfades the block's start with the previous tail, so parameter changes
// between blocks do not click. At most the voice limit (32) of the audible
// voices are rendered, chosen by priority and then loudness; the others only
// advance their positions.
//
// Locks: the mix lock is held for a whole Mix and by every mixer-level setter,
// voice creation and voice destruction; the command lock guards the recording
// list. Order: mix lock, then command lock. Both are spin locks.
#pragma once

#include "Audio/FirFilter.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/SpinLock.h"

#include <cstdint>

class MixSource;
class Sample;
class HrirSet;

// Voice command opcodes; the operands follow as 32-bit words.
enum MixCommand : int32_t {
    MixCommandSelectVoice = 0,     // voice index
    MixCommandSetSample = 1,       // sample index
    MixCommandSetPlayPosition = 2, // 8.24 fraction of the length
    MixCommandSetEndPosition = 3,  // 8.24 fraction of the length
    MixCommandSetVolume = 4,       // 8.24
    MixCommandSetPan = 5,          // 0 .. 0xFF0000
    MixCommandSetPitch = 6,        // 16.16
    MixCommandValue = 7,           // one value, no effect
    MixCommandPlayFromStart = 8,
    MixCommandResume = 9,
    MixCommandStop = 10,
    MixCommandSetFilter = 11,      // left length, right length, left offset, right offset
    MixCommandSetFilterEnabled = 12,
    MixCommandCount = 13,
};

// One buffer of recorded commands with the objects they refer to.
struct MixCommandList {
    Array<int32_t> words;
    Array<MixSource*> voices;        // operand of command 0; null once the voice is destroyed
    Array<RefPtr<Sample>> samples;   // operand of command 1; keeps the samples alive
    Array<float> floatPool;          // filter taps of command 11
    MixSource* lastSelected = nullptr;

    void Empty();
};

struct MixerStats {
    int32_t activeVoices;
    int32_t allVoices;
    int32_t voiceLimit;
};

struct MixVoiceList {
    MixSource* head = nullptr;
    MixSource* tail = nullptr;
    int32_t count = 0;
};

class SoftwareMixer {
public:
    static constexpr int32_t kDefaultVoiceLimit = 32;
    static constexpr int32_t kDefaultCrossfade = 551;

    SoftwareMixer();
    // Destroys every voice it still lists.
    ~SoftwareMixer();
    SoftwareMixer(const SoftwareMixer&) = delete;
    SoftwareMixer& operator=(const SoftwareMixer&) = delete;

    // A new idle voice from the pool "MixSource"; destroy it with delete.
    MixSource* CreateSource();
    // Clamped to 0..1.
    void SetMasterVolume(float volume);
    // Frames; negative becomes 0. The tail is cleared.
    void SetCrossfadeLength(int32_t frames);
    // Frames per second (a rate below 1 is ignored); the crossfade becomes rate / 204.
    void SetOutputRate(int32_t rate);
    // Adds `frames` stereo frames (2 x frames values) into buffer.
    void Mix(int32_t* buffer, int32_t frames);
    // Voices rendered per block, at least 1.
    void SetVoiceLimit(int32_t limit);
    MixerStats GetStats();
    // No voice plays (audible or not), no command waits and the crossfade
    // tail is silent: the next Mix adds nothing and moves nothing on.
    bool IsQuiet();
    // Called after every voice command is recorded, under the command lock:
    // the sound system wakes its sleeping mixing thread with it.
    using WakeFunction = Delegate<void()>;
    void SetWakeFunction(const WakeFunction& function);
    // Drops every voice's filter taps; binaural filtering restarts from the
    // next MixSource::SetFilter.
    void SetImpulseResponseSet(const HrirSet* set);

    int32_t GetOutputRate() const { return outputRate; }
    int32_t GetCrossfadeLength() const { return crossfadeLength; }
    const HrirSet* GetImpulseResponseSet() const { return impulseResponses; }
    // The list setters record into, for inspection; read it under the command lock.
    const MixCommandList& GetRecordingList() const { return *recording; }

private:
    friend class MixSource;

    struct SortEntry {
        MixSource* voice;
        int64_t key;
    };

    void FlushInternal();
    void ApplyCommands(MixCommandList& list);
    void ApplyCommand(MixSource* voice, int32_t opcode, const int32_t* operands, MixCommandList& list);
    void ApplySample(MixSource* voice, Sample* sample);
    void ApplyFilter(MixSource* voice, const int32_t* operands, const MixCommandList& list);
    void RecomputeStep(MixSource* voice);
    void UpdateAudibility(MixSource* voice);
    void Link(MixVoiceList& list, MixSource* voice);
    void Unlink(MixSource* voice);
    void ResizeTail(int32_t frames);
    int32_t ChooseVoices();
    void RenderVoice(MixSource* voice, int32_t* scratch, int32_t frames);
    void RenderFiltered(MixSource* voice, int32_t* scratch, int32_t frames);
    void StopAtEnd(MixSource* voice);
    void Crossfade(int32_t* scratch, int32_t frames);
    void AdvanceUnchosen(int32_t chosenCount, int32_t frames);

    SpinLock mixLock;
    SpinLock commandLock;
    int32_t outputRate;
    int32_t crossfadeLength;
    // Everything below is guarded by the mix lock, but for the recording
    // list, which the command lock guards.
    Array<MixSource*> chosen;  // its size is the voice limit
    Array<SortEntry> sortEntries;
    MixVoiceList active;       // playing with a volume above 0
    MixVoiceList idle;
    uint32_t masterVolume;     // 16.16
    MixCommandList* recording;
    MixCommandList* spare;
    WakeFunction wake;         // guarded by the command lock
    Array<int32_t> tail;       // 2 x crossfade length, interleaved
    Array<int32_t> filterScratch;
    FirHistory filterSnapshot;
    Array<float> filterTaps;   // command 11's taps on their way into a filter
    const HrirSet* impulseResponses;
};
