// The 63-bit Morton code of a point (Geom::Vec3::MortonCode): the three
// coordinates, scaled, rounded half away from zero and biased by 2^20, keep
// their low 21 bits each, interleaved x, y, z from bit 0 (bit 63 is 0). It
// orders points along a Z-curve for spatial sorting. The lookup table behind
// it is filled before main; InitMortonTable refills it and is safe to repeat.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

void InitMortonTable();

} // namespace Geom
