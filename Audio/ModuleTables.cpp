/*
 * Computes the lookup tables that turn tracker notes and periods into frequencies and shape
 * vibrato. BuildTables runs four independent builders, each filling its own arrays in the
 * ModuleTables namespace. Within a builder order matters: the reversed and sorted tables are
 * copied from ones just finished. Nothing here locks, so the tables must be complete before a
 * player reads them.
 */
#include "Audio/ModuleTables.h"

#include "Audio/ModulePlayer.h"
#include "Core/Containers/Sort.h"
#include "Core/Crypto/MersenneTwister.h"

#include <algorithm>
#include <cmath>

namespace ModuleTables {

int32_t LinearFrequency[kLinearPeriods];
int32_t LinearFrequencyAscending[kLinearPeriods];
uint16_t AmigaNotePeriod[kNotes];
uint16_t LinearNotePeriod[kNotes];
uint16_t AmigaNotePeriodSorted[kNotes];
uint16_t LinearNotePeriodSorted[kNotes];
int32_t FinetuneFactor[256];
int32_t VibratoWave[4][64];
int32_t AutoVibratoWave[4][256];

} // namespace ModuleTables

using namespace ModuleTables;

// The integer nearest to x, halves away from zero.
static int32_t Nearest(double x)
{
    return int32_t(std::round(x));
}

static void BuildFrequencies()
{
    // Every 768 periods are one octave: 4608 gives 8363 Hz and 3840 gives 16726. The top value, at
    // period 0, is 535232.
    for (int32_t p = 0; p < kLinearPeriods; ++p)
        LinearFrequency[p] = Nearest(8363.0 * std::exp2((4608.0 - p) / 768.0));
    for (int32_t j = 0; j < kLinearPeriods; ++j)
        LinearFrequencyAscending[j] = LinearFrequency[kLinearPeriods - 1 - j];
}

static void BuildNotePeriods()
{
    static const int32_t octave[12] = { 907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480 };
    for (int32_t n = 0; n < kNotes; ++n) {
        // For note 48, 49 % 12 picks 856 and the integer quotient 4 divides by 16: 32 * 856 / 16 =
        // 1712.
        double period = 32.0 * octave[(n + 1) % 12] / std::exp2((n + 1) / 12);
        AmigaNotePeriod[n] = uint16_t(Nearest(std::max(27.0, period)));
        LinearNotePeriod[n] = uint16_t(std::max(0, 7680 - 64 * n));
    }
    // Periods fall as notes rise, while the binary search in SnapToSemitone needs ascending
    // values. The lower limits leave equal entries for the highest notes.
    std::copy(AmigaNotePeriod, AmigaNotePeriod + kNotes, AmigaNotePeriodSorted);
    std::copy(LinearNotePeriod, LinearNotePeriod + kNotes, LinearNotePeriodSorted);
    auto less = [](uint16_t a, uint16_t b) { return a < b; };
    Sort(AmigaNotePeriodSorted, 0, kNotes - 1, less);
    Sort(LinearNotePeriodSorted, 0, kNotes - 1, less);
}

static void BuildFinetune()
{
    // Index 128 is no detune, 65536; index 0 is a full semitone down, 61858.
    for (int32_t f = -128; f < 128; ++f)
        FinetuneFactor[f + 128] = Nearest(std::exp2(f / 1536.0) * 65536.0);
}

static void BuildVibratoWaves()
{
    MersenneTwister twister;
    twister.Seed();
    for (int32_t k = 0; k < 64; ++k) {
        VibratoWave[0][k] = Nearest(256.0 * std::sin(k * M_PI / 32.0));
        // Integer steps from -256 at k = 0 to 256 at k = 31, then again from k = 32.
        VibratoWave[1][k] = (k % 32) * 512 / 31 - 256;
        VibratoWave[2][k] = k < 32 ? 256 : -256;
        // The remainder 0..512 is shifted to -256..256, both ends included.
        VibratoWave[3][k] = int32_t(twister.Next() % 513) - 256;
    }
    for (int32_t k = 0; k < 256; ++k) {
        AutoVibratoWave[0][k] = Nearest(256.0 * std::sin(k * M_PI / 128.0));
        AutoVibratoWave[1][k] = k < 128 ? 256 : -256;
        AutoVibratoWave[2][k] = (k % 128) * 512 / 127 - 256;
        AutoVibratoWave[3][k] = -AutoVibratoWave[2][k];
    }
}

void ModulePlayer::BuildTables()
{
    BuildFrequencies();
    BuildNotePeriods();
    BuildFinetune();
    BuildVibratoWaves();
}
