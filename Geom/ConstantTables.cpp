/*
 * Defines two constant tables; the cosines are computed from degrees during static initialisation,
 * so a static initialiser in another source file may still read zeros from them.
 */
#include "Geom/ConstantTables.h"

namespace Geom {

static float CosineOfDegrees(float degrees)
{
    return std::cos(degrees * kDegToRad);
}

// The 90 degree entry comes out tiny but not exactly 0, because pi/2 has no exact floating-point
// value.
const float LightmapCosines[8] = { CosineOfDegrees(47), CosineOfDegrees(60), CosineOfDegrees(75), CosineOfDegrees(90),
                             CosineOfDegrees(0),  CosineOfDegrees(12), CosineOfDegrees(23), CosineOfDegrees(35) };

// Values rounded to single precision; the sqrt2 products are 0.5411961 and 1.3065629.
const Vec4 ImageTransformCoefficients[4] = {
    { 0.55557023f, 0.19509032f, 0.98078528f, 0.83146961f },
    { 0.83146961f, 0.98078528f, -0.19509032f, -0.55557023f },
    { 2.0f, 0.0f, 0.5411961f, -1.3065629f },
    { 0.0f, 2.0f, 1.3065629f, 0.5411961f },
};

} // namespace Geom
