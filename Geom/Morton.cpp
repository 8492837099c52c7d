#include "Geom/Morton.h"

#include <cmath>

namespace Geom {

// Entry i spreads the 11 bits of i to every third bit (bit k to bit 3k).
static uint64_t mortonTable[2048];

void InitMortonTable()
{
    for (uint32_t i = 0; i < 2048; i++) {
        uint64_t spread = 0;
        for (int k = 0; k < 11; k++)
            spread |= uint64_t((i >> k) & 1) << (3 * k);
        mortonTable[i] = spread;
    }
}

// The table is also filled before main, so codes are right before the Geom
// module starts.
static struct MortonTableFiller {
    MortonTableFiller() { InitMortonTable(); }
} mortonTableFiller;

// Rounded half away from zero and biased by 2^20; only the low 21 bits
// count, so values outside [-2^20, 2^20) wrap.
static uint64_t MortonCoordinate(float scaled)
{
    float rounded = std::signbit(scaled) ? scaled - 0.5f : scaled + 0.5f;
    return (uint64_t(TruncateToInt64(rounded)) + (uint64_t(1) << 20)) & 0x1FFFFF;
}

static uint64_t Spread21(uint64_t v)
{
    return mortonTable[v & 0x7FF] | mortonTable[v >> 11] << 33;
}

uint64_t Vec3::MortonCode(float scale) const
{
    return Spread21(MortonCoordinate(scale * x)) | Spread21(MortonCoordinate(scale * y)) << 1 |
           Spread21(MortonCoordinate(scale * z)) << 2;
}

} // namespace Geom
