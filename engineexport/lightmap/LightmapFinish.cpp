// The stored form of a lightmap texel: directions become unit vectors mapped
// to 0..1; colours are halved (so 2.0 is the brightest stored light), scaled
// down as a whole when a channel still exceeds 1, raised to the colour
// exponent and decoded from sRGB through the image module's table.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Image/Srgb.h"

#include <algorithm>
#include <cmath>

void LightmapBuilder::FinishTexel(Geom::Vec3& c, int32_t basis) const
{
    if (basis == 2) {
        float length = c.Length();
        if (length != 0)
            c /= length;
        c = c * 0.5f + Geom::Vec3{ 0.5f, 0.5f, 0.5f };
        return;
    }
    c *= 0.5f;
    float largest = std::fabs(c[c.DominantAxis()]);
    if (largest > 1)
        c /= largest;
    for (int32_t k = 0; k < 3; k++)
        c[k] = Image::SrgbToLinearValue(std::pow(c[k], settings.colourExponent));
}

float LightmapBuilder::LargestFinishSlope(float colourExponent)
{
    // Measured over the finished range 0..1 (light 0..2 before halving) in
    // small steps: the sRGB decode is a table read with interpolation.
    constexpr int32_t kSteps = 2048;
    LightmapSettings settings;
    settings.colourExponent = colourExponent;
    LightmapBuilder builder(settings);
    float largest = 0;
    float previous = 0;
    for (int32_t i = 0; i <= kSteps; i++) {
        float light = 2.0f * float(i) / float(kSteps);
        Geom::Vec3 c = { light, light, light };
        builder.FinishTexel(c, 0);
        if (i > 0)
            largest = std::max(largest, (c.x - previous) * float(kSteps) / 2.0f);
        previous = c.x;
    }
    return largest;
}
