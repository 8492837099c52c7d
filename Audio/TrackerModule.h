// TrackerModule: one tracker song in memory (patterns of note cells,
// instruments with envelopes, samples), the common form that the MOD, S3M and
// XM loaders (ModuleLoader.h) fill and the module player (ModulePlayer.h)
// plays. A module is filled once on the loading thread, then shared by
// reference count and only read.
//
// Notes: 0..253 are notes (n / 12 octave, n % 12 semitone; 48 plays a sample
// at its middle-C rate), 254 key off / note cut, 255 no note. Effects carry
// the player's effect codes (MOD and XM numbers; S3M commands translated).
#pragma once

#include "Audio/Sample.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

enum ModuleFormat : int32_t {
    kModuleFormatNone = 1,
    kModuleFormatMod = 2,
    kModuleFormatS3m = 3,
    kModuleFormatXm = 4,
};

enum ModulePlaybackMode : int32_t {
    kPlayMod15 = 2,
    kPlayMod = 3,
    kPlayS3m = 4,
    kPlayXm = 5,
};

constexpr uint8_t kNoteOff = 254;
constexpr uint8_t kNoteNone = 255;

struct PatternCell {
    uint8_t note = kNoteNone;
    uint8_t instrument = 0;
    uint8_t volume = 0;     // XM volume-column encoding
    uint8_t effect = 0;
    uint8_t parameter = 0;

    bool IsEmpty() const { return note == kNoteNone && instrument == 0 && volume == 0 && effect == 0 && parameter == 0; }
    // Effect 3 or 5 or volume command 0xF0 and up, and no key off.
    bool HasTonePortamento() const { return (effect == 3 || effect == 5 || volume >= 0xF0) && note != kNoteOff; }
};
static_assert(sizeof(PatternCell) == 5, "a pattern cell is 5 bytes");

typedef Array<PatternCell> PatternRow;
typedef Array<PatternRow> Pattern;

struct EnvelopePoint {
    uint16_t tick;
    int16_t value;
};

enum EnvelopeFlags : uint8_t {
    kEnvelopeOn = 1,
    kEnvelopeSustain = 2,
    kEnvelopeLoop = 4,
};

struct ModuleEnvelope {
    static constexpr int32_t kMaxPoints = 12;

    Array<EnvelopePoint> points;  // sorted by tick; values 0..256 once prepared
    int16_t sustain = 0;
    int16_t loopStart = 0;
    int16_t loopEnd = 0;
    uint8_t flags = 0;

    // Drops loops and sustain points that name no point and scales the
    // stored 0..64 values to 0..256.
    void Prepare();
    // The envelope at a tick, interpolated between points; 0 without points.
    int32_t ValueAt(int32_t tick) const;
};

struct ModuleInstrument {
    String name;
    Array<uint16_t> samples;   // indices into the module's samples
    uint8_t noteMap[128] = {}; // slot in `samples` per note
    ModuleEnvelope volumeEnvelope;
    ModuleEnvelope panningEnvelope;
    int16_t vibratoType = 0;   // 0..3
    int16_t vibratoDepth = 0;  // 0..15
    int16_t vibratoSweep = 0;  // 0..255
    int16_t vibratoRate = 0;   // 0..64
    int16_t fadeOut = 0;       // 0..4095
};

struct ModuleSample {
    String name;
    RefPtr<Sample> data;
    int32_t middleC = -1;      // rate of note 48; -1 = 8363
    uint8_t volume = 0;        // 0..255
    int8_t finetune = 0;       // 1/128 semitone
    int16_t panning = -1;      // 0..255; -1 = none
    int8_t relativeNote = 0;
};

struct Subsong {
    int32_t number;
    int32_t firstOrder;
};

class TrackerModule : public RefCounted {
public:
    TrackerModule();
    ~TrackerModule() override;

    // Back to the empty module every loader starts from.
    void Clear();
    // Lists the orders where separate songs start (always {0, 0} first).
    void FindSubsongs();
    // The pattern an order entry plays: the empty pattern for a missing one;
    // null when neither exists.
    const Pattern* PatternOfEntry(int32_t entry) const;

    int32_t format;
    int32_t playbackMode;
    uint8_t amigaPeriods;
    uint8_t initialSpeed;
    uint8_t initialTempo;
    uint8_t globalVolume;
    String name;
    String trackerName;
    int32_t channelCount;
    int32_t emptyPattern;
    Array<uint8_t> channelPanning;
    Array<uint8_t> channelInstrument;
    Array<uint16_t> orders;
    Array<Pattern> patterns;
    Array<ModuleInstrument> instruments;
    Array<ModuleSample> samples;
    Array<Subsong> subsongs;
    int32_t songLength;
    int32_t restartOrder;
    uint8_t fastVolumeSlides;

private:
    bool WalkSong(int32_t start, Array<uint8_t>& reached) const;
};

// Sizes a pattern to rows x channels default cells.
void ResizePattern(Pattern& pattern, int32_t rows, int32_t channels);
