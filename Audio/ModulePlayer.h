// ModulePlayer: plays one TrackerModule (TrackerModule.h) as 32-bit stereo
// music. The song advances tick by tick (rows, orders, jumps, loops, song
// end); at each tick start every channel's state becomes a voice with a
// constant volume and pan, mixed through MixSample, and the first
// declick-length frames of a tick crossfade from what the previous tick's
// voices would have played on. Channel-level work (notes, instruments,
// effects, volume commands, envelopes) is in ModuleEffects.cpp.
//
// Threads: Mix runs on the audio mixing thread, control calls on the main
// thread; every operation takes the state mutex unless told the caller holds
// it. The position (output frames of song time) has its own mutex. Lock
// order: sound mutex, state mutex, position mutex. BuildTables (the shared
// tables of ModuleTables.h) runs once at the first Audio::Init.
#pragma once

#include "Audio/MixKernels.h"
#include "Audio/TrackerModule.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"

#include <cstdint>

struct PlaybackInfo;

struct ModuleEnvelopeState {
    int32_t position;
    int32_t value;   // -1 before the first step
    uint8_t state;   // 0 off, 1 running, 2 released
};

struct ModuleChannel {
    const PatternCell* cell;
    MixSourceState voiceState;
    int32_t period;              // -1 = no sound
    int32_t arpeggioPeriod;      // -1 = no arpeggio
    int32_t arpeggioBasePeriod;
    int32_t vibratoOffset;
    int32_t portamentoTarget;    // -1 = none
    int32_t instrument;          // 0-based; -1 none
    int32_t lastInstrument;
    int32_t sample;              // -1 none
    int32_t tremorCounter;
    int32_t loopCounter;         // -1 idle
    ModuleEnvelopeState volumeEnvelope;
    ModuleEnvelopeState panningEnvelope;
    int32_t fadeOutVolume;       // 65536 = full
    int32_t loopStartRow;        // -1 none
    int32_t autoVibratoStep;
    int32_t autoVibratoSweep;    // -1 none
    int32_t autoVibratoDepth;
    int16_t volume;              // 0..255 (0x51..0x5F commands go above)
    int16_t tremoloOffset;
    int16_t panning;             // 0..255
    int16_t note;                // -1 none
    int16_t lastNote;
    int16_t portamentoNote;
    int16_t portamentoSpeed;
    int16_t finePortamento;
    int16_t volumeSlide;
    int16_t panningSlide;
    int16_t noteCut;
    int16_t noteDelay;           // -1 none
    int8_t finetune;
    uint8_t memory[18];
    int8_t arpeggioStep;         // -1 off
    uint8_t vibratoWaveform;     // bits 0-1 waveform, bit 2 keep position
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    uint8_t vibratoPosition;
    uint8_t vibratoDivisor;
    uint8_t vibratoFlags;        // bit 0 volume column, bit 1 effect
    uint8_t autoVibratoPosition;
    uint8_t tremoloWaveform;
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremoloPosition;
    uint8_t retriggerVolume;
    uint8_t retriggerInterval;
    uint8_t retriggerCounter;
    uint8_t keyOffCounter;
    uint8_t tremorParameter;
    uint8_t glissando;
    uint8_t tremorGate;          // 1 = sound on

    void Reset();
};

struct ModuleVoice {
    const Sample* sample;
    MixSourceState state;
    uint8_t inactive;
};

class ModulePlayer : public RefCounted {
public:
    static void BuildTables();

    ModulePlayer();
    ~ModulePlayer() override;

    bool SetModule(TrackerModule* module);
    bool SetModuleCopy(const TrackerModule& module);
    bool RestartSong();
    void Play(float fadeIn);
    void Stop(float fadeOut);
    void SetVolume(float volume);
    float GetVolume();
    bool SetOrder(int32_t order, bool restart, bool locked);
    bool PlaySubsong(int32_t index, bool restart);
    bool SetOutputRate(int32_t rate);
    void StartFadeIn(float seconds, bool locked);
    void StartFadeOut(float seconds, bool locked);
    void SetStopAtSongEnd(bool stop, float fadeOut);
    float GetFadeLevel();
    bool IsFading();
    bool IsPlaying();
    bool IsSongEnded();
    float GetMasterScale();
    void SetMasterScale(float scale);
    RefPtr<TrackerModule> GetModule();
    String GetModuleName();
    float GetPosition();
    void ResetPosition();

    // Adds frames of music to a stereo 32-bit accumulation buffer.
    bool MixAdd(int32_t frames, int32_t* accumulate, int32_t channels, bool locked);
    // Writes frames of music; false (nothing written) unless channels is 2
    // and a module is set.
    bool Mix(int32_t frames, int32_t* out, int32_t channels, bool locked);
    // The player as a playback device's mix function: 16-bit, silence when
    // Mix refuses.
    void MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info);

    // Seconds from an order (this player's order when negative) until the
    // song returns to a row it played, in whole ticks at 44100 Hz; at most
    // about 86400.
    float GetSongDuration(int32_t order);
    // Moves to a song time without rendering output; false when the song
    // ends before it.
    bool Seek(int32_t order, float seconds);
    // Runs the ticks of `frames` frames without rendering.
    void Advance(int32_t frames);

    // Period of a note for the channel's sample and finetune.
    int32_t NoteToPeriod(int32_t note, int32_t channel) const;

    // Song and channel state; read by tests and the private players of
    // GetSongDuration and Seek.
    int32_t Row() const { return row; }
    int32_t Order() const { return order; }
    // The order and row the last processed row came from: Row and Order
    // already point past a jump or break that row made.
    int32_t PlayedOrder() const { return playedOrder; }
    int32_t PlayedRow() const { return playedRow; }
    int32_t Speed() const { return speed; }
    int32_t Tempo() const { return tempo; }
    int32_t SamplesPerTick() const { return samplesPerTick; }
    int32_t TickCountdown() const { return tickCountdown; }
    const ModuleChannel& Channel(int32_t i) const { return channels[i]; }
    int32_t GlobalVolume() const { return globalVolume; }
    // One tick of song time (tests step the song with it).
    void Tick();

private:

    void Restart();
    void ResetSongState();
    void ProcessRow();
    bool FindNextRow();
    void SongEnded();
    void EnterOrder(int32_t previous);
    void BeginTick(int32_t frames, int32_t tailOffset);
    void SetupVoice(int32_t i, int32_t fade);
    void RenderVoices(int32_t n);
    void Crossfade(int32_t n);
    void ResizeBuffers();
    void ZeroBuffers();
    void CopySongState(const ModulePlayer& from);
    void ChannelRow(int32_t i);
    void ChannelTick(int32_t i);

public:
    // Channel-level steps (ModuleEffects.cpp).
    void TriggerNote(int32_t i, bool delayed);
    void SetInstrument(int32_t i, int32_t instrument);
    void SetNote(int32_t i, int32_t note);
    void KeyOff(int32_t i);
    void Retrigger(int32_t i, int32_t note);
    void ResetEnvelopes(int32_t i, int32_t instrument);
    void ApplyVolumeCommand(int32_t i);
    void SetupTonePortamento(int32_t i, int32_t speed);
    void StepEnvelope(const ModuleEnvelope& envelope, ModuleEnvelopeState& state);

private:
    void ApplyEffect(int32_t i);
    void ApplyExtended(int32_t i, int32_t x, int32_t y, uint8_t parameter);
    int32_t Recall(ModuleChannel& channel, int32_t memory, int32_t value, bool nibble);
    static void MoveVolume(ModuleChannel& channel, int32_t steps);
    static void ApplyRetriggerVolume(ModuleChannel& channel, int32_t change);
    void ChooseSample(ModuleChannel& channel);
    void BringInsideSample(ModuleChannel& channel);
    void ClampPeriod(int32_t& period) const;
    bool FirstTick() const { return firstTick != 0; }
    bool ModeS3m() const;
    bool ModeXm() const;

    Mutex stateMutex;      // guards everything but the position
    Mutex positionMutex;   // guards position and orderPositions
    uint8_t stopAtSongEnd;
    float songEndFadeOut;
    Array<ModuleChannel> channels;
    int32_t declickLength;
    int32_t outputRate;
    int32_t samplesPerTick;
    int32_t tickCountdown;
    int32_t row;
    int32_t order;
    int32_t loopRow;
    int32_t nextRow;
    int32_t playedOrder;
    int32_t playedRow;
    int16_t tickCounter;
    uint8_t speed;
    uint8_t patternDelay;
    uint8_t tempo;
    int16_t globalVolume;
    int16_t globalSlide;
    Array<int64_t> orderPositions;
    Array<uint64_t> visitedRows;
    int32_t totalRows;
    Array<int32_t> orderFirstRow;
    int64_t position;
    uint8_t jumpFlag;
    uint8_t reenterFlag;
    uint8_t songEnded;
    uint8_t firstTick;
    Array<ModuleVoice> voices;
    int32_t tickFrames;
    int32_t framesRendered;
    int32_t declickPosition;
    int32_t tailOffset;
    uint8_t rendering;
    float volume;
    float fadeLevel;
    float fadeRate;
    uint8_t playing;
    uint8_t stopWhenSilent;
    Array<int32_t> tickBuffer;
    Array<int32_t> tailBuffer;
    int32_t readPosition;
    int32_t bufferedEnd;
    RefPtr<TrackerModule> module;
    int16_t masterScale;
};
