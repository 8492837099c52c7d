#include "Geom/Angle.h"

#include "Geom/Vector.h"

#include <cmath>

float SineTable[65536];

// The first quarter is computed, the second mirrored from it and the second
// half negated, so the table is exactly symmetric; the quarter and eighth
// turns are pinned to exact values.
static void FillSineTable()
{
    for (int i = 0; i < 16384; i++) {
        float x = float(i) * 360.0f * (1.0f / 65536.0f) * Geom::kDegToRad;
        SineTable[i] = std::sin(x);
    }
    SineTable[16384] = 1.0f;
    SineTable[8192] = 1.0f / std::sqrt(2.0f);
    for (int k = 1; k < 16384; k++)
        SineTable[16384 + k] = SineTable[16384 - k];
    for (int i = 0; i < 32768; i++)
        SineTable[32768 + i] = -SineTable[i];
}

static struct SineTableFiller {
    SineTableFiller() { FillSineTable(); }
} sineTableFiller;
