// The per-group texel filter: a separable Gaussian that averages only texels
// whose first supersample lies on a triangle and never reaches across a
// texel that does not, so light does not bleed across gaps in a chart.
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// One pass along a line of `size` texels; at(i) is the index of texel i of
// the line in the planes.
template<class At>
void FilterLine(const Array<Geom::Vec3>& from, Array<Geom::Vec3>& to, const Array<uint8_t>& mask,
                const Array<float>& weights, int32_t size, bool wrap, At at)
{
    int32_t n = weights.count;
    int32_t c = n / 2;
    for (int32_t x = 0; x < size; x++) {
        auto tap = [&](int32_t j) {
            int32_t p = x - c + j;
            if (wrap)
                p = ((p % size) + size) % size;
            return at(std::clamp(p, 0, size - 1));
        };
        int32_t start = 0;
        for (int32_t j = 0; j < c; j++)
            if (!mask[tap(j)])
                start = j + 1;
        int32_t end = n;
        for (int32_t j = c; j < n; j++)
            if (!mask[tap(j)]) {
                end = j;
                break;
            }
        Geom::Vec3 sum = { 0, 0, 0 };
        float weight = 0;
        for (int32_t j = start; j < end; j++) {
            int32_t t = tap(j);
            if (!mask[t])
                continue;
            sum += from[t] * weights[j];
            weight += weights[j];
        }
        to[at(x)] = weight != 0 ? sum / weight : Geom::Vec3{ 0, 0, 0 };
    }
}

} // namespace

void LightmapBuilder::FilterGroup(int32_t n, LightmapGroup& group, bool directPlanes)
{
    if (group.staticModel || n < 1)
        return;
    Array<float> weights;
    weights.Resize(n);
    float sigma = float(n) / 2.5f;
    int32_t c = n / 2;
    float total = 0;
    for (int32_t j = 0; j < n; j++) {
        float d = float(j - c);
        weights[j] = std::exp(-(d * d) / (2 * sigma * sigma));
        total += weights[j];
    }
    for (float& w : weights)
        w /= total;

    // The mask: texels whose first supersample names a triangle.
    int32_t w = group.width, h = group.height;
    Array<uint8_t> mask;
    mask.ResizeFill(w * h, uint8_t(0));
    int32_t run = 0;
    for (int32_t texel = 0; texel < w * h && run < group.runLengths.count; texel++) {
        mask[texel] = group.runTriangles[run] >= 0 ? 1 : 0;
        int32_t sum = 0;
        while (sum < group.sampleCount && run < group.runLengths.count)
            sum += group.runLengths[run++];
    }

    bool ambientOcclusion = settings.aoDistance > 0;
    int32_t first = directPlanes || ambientOcclusion ? 0 : 4;
    int32_t last = directPlanes || ambientOcclusion ? settings.basisCount : 7;
    // Curved-patch groups wrap where their patch closes on itself.
    bool wrapU = group.patch >= 0 && patches[group.patch].closedU;
    bool wrapV = group.patch >= 0 && patches[group.patch].closedV;
    Array<Geom::Vec3> scratch;
    for (int32_t p = first; p < last; p++) {
        Array<Geom::Vec3>& plane = group.planes[p];
        if (plane.count != w * h)
            continue;
        scratch.Resize(w * h);
        for (int32_t y = 0; y < h; y++)
            FilterLine(plane, scratch, mask, weights, w, wrapU, [&](int32_t i) { return y * w + i; });
        std::swap(plane, scratch);
        for (int32_t x = 0; x < w; x++)
            FilterLine(plane, scratch, mask, weights, h, wrapV, [&](int32_t i) { return i * w + x; });
        std::swap(plane, scratch);
    }
}

void LightmapBuilder::BlurDirect(int32_t group)
{
    if (settings.flags & kLightmapBlurDirect)
        FilterGroup(3, *groups[group], true);
}
