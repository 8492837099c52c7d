// The shared tables of tracker playback: frequencies of linear periods,
// periods of notes, finetune factors and the vibrato, tremolo and
// auto-vibrato waveforms. ModulePlayer::BuildTables fills them at the first
// Audio::Init; afterwards they are only read, from any thread.
//
// Values are rounded to the nearest integer with halves away from zero.
// Amiga frequency = kAmigaClock / period (kAmigaClock = 8363 * 1712, so the
// period 1712 of note 48 plays at 8363 Hz); kMiddleCDivisor (8363 * 65536)
// divides the finetune and middle-C corrections.
#pragma once

#include <cstdint>

namespace ModuleTables {

constexpr int32_t kLinearPeriods = 7745;
constexpr int32_t kNotes = 128;
constexpr int32_t kAmigaClock = 14317456;
constexpr int64_t kMiddleCDivisor = int64_t(8363) * 65536;

// Entry p (linear period 0 .. 7744) = 8363 * 2^((4608 - p) / 768) Hz.
extern int32_t LinearFrequency[kLinearPeriods];
// The same values ascending: entry j = LinearFrequency[7744 - j].
extern int32_t LinearFrequencyAscending[kLinearPeriods];
// Entry n = max(27, 32 * P[(n + 1) mod 12] / 2^((n + 1) div 12)) with
// P = 907, 856, ... 480 (one octave of Amiga periods).
extern uint16_t AmigaNotePeriod[kNotes];
// Entry n = max(0, 7680 - 64 n).
extern uint16_t LinearNotePeriod[kNotes];
// Both per-note tables sorted ascending, to snap periods to semitones.
extern uint16_t AmigaNotePeriodSorted[kNotes];
extern uint16_t LinearNotePeriodSorted[kNotes];
// Entry f + 128 (f = -128 .. 127) = 2^(f / 1536) in 16.16: f/128 of a semitone.
extern int32_t FinetuneFactor[256];
// Vibrato and tremolo: [0] sine, [1] ramp (two cycles), [2] square,
// [3] random (from the Mersenne Twister with its fixed seed); -256 .. 256.
extern int32_t VibratoWave[4][64];
// Auto-vibrato: [0] sine, [1] square, [2] ramp up, [3] ramp down (the ramps
// two cycles per table); -256 .. 256.
extern int32_t AutoVibratoWave[4][256];

} // namespace ModuleTables
