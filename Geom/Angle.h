// Angles. Geom::Angle is the reflected angle type: one float in degrees, with
// no operations of its own. The engine's 16-bit angles (65536 units per full
// turn) are a different representation, read through SineTable, which is
// filled before main and read without further set-up from any thread.
#pragma once

#include <cstdint>

namespace Geom {

struct Angle {
    float angle;
};

} // namespace Geom

// Entry i is the sine of i * 360 / 65536 degrees. Entries 0, 16384, 32768 and
// 49152 are exactly 0, 1, -0 and -1, and 8192 and 24576 exactly 1/sqrt(2).
extern float SineTable[65536];

inline float Sin16(uint16_t angle)
{
    return SineTable[angle];
}

inline float Cos16(uint16_t angle)
{
    return SineTable[(angle + 16384) & 0xFFFF];
}
