// Static models in the bake: instances of a model share its triangles, added
// once in model space; each instance gets one lightmap of the model's stored
// size, into which copies of the model's charts, lit in the instance's
// place, are composed.
#include "engineexport/lightmap/LightmapBuilder.h"

void LightmapBuilder::ComposeChartCopy(const LightmapGroup& chart)
{
    LightmapGroup& target = *chart.link;
    for (int32_t y = 0; y < chart.height; y++)
        for (int32_t x = 0; x < chart.width; x++) {
            int32_t tx = x + chart.originX, ty = y + chart.originY;
            // Injection keeps every chart inside its model lightmap.
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height)
                continue;
            if (chart.Covered(x, y))
                target.SetCovered(tx, ty);
            for (int32_t b = 0; b < settings.basisCount; b++) {
                const Array<Geom::Vec3>& from = chart.planes[b];
                Array<Geom::Vec3>& to = target.planes[b];
                if (from.count == chart.width * chart.height && to.count == target.width * target.height)
                    to[ty * target.width + tx] = from[y * chart.width + x];
            }
        }
}
