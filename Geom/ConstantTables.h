// Constant tables that other libraries read without set-up: cosines for the
// lightmap baker's hemisphere rings and the coefficients of the image codec's
// 8-point transform. Both are filled by static initialisers before main.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

// Cosines of 47, 60, 75, 90, 0, 12, 23 and 35 degrees, in this order.
extern const float LightmapCosines[8];

// (sin 3pi/16, sin pi/16, cos pi/16, cos 3pi/16),
// (cos 3pi/16, cos pi/16, -sin pi/16, -sin 3pi/16),
// (2, 0, sqrt2 cos 3pi/8, -sqrt2 cos pi/8), (0, 2, sqrt2 cos pi/8, sqrt2 cos 3pi/8).
extern const Vec4 ImageTransformCoefficients[4];

} // namespace Geom
