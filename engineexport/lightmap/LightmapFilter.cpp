// The per-group texel filter: a separable Gaussian that averages only texels
// whose first supersample lies on a triangle and never reaches across a
// texel that does not, so light does not bleed across gaps in a chart.
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The taps of every texel of a line of `size` texels: tap j of texel i reads
// texel at[i * n + j] of the line (wrapped where the line closes on itself,
// then clamped to the line).
std::vector<int32_t> LineTaps(int32_t size, int32_t n, bool wrap)
{
    int32_t c = n / 2;
    std::vector<int32_t> at(size_t(size) * size_t(n));
    for (int32_t i = 0; i < size; i++)
        for (int32_t j = 0; j < n; j++) {
            int32_t p = i - c + j;
            if (wrap)
                p = ((p % size) + size) % size;
            at[size_t(i) * size_t(n) + size_t(j)] = std::clamp(p, 0, size - 1);
        }
    return at;
}

// The taps one texel averages: from start to end, every one of them in the
// mask (the window stops at the first texel outside it on either side of the
// centre), and the sum of their weights, added in tap order.
struct FilterWindow {
    int32_t start;
    int32_t end;
    float weight;
};

// The window of one texel whose taps lie at first, first + step, ... in the
// mask (`taps` their line positions).
FilterWindow MakeWindow(const uint8_t* mask, int32_t step, const int32_t* taps, const Array<float>& weights)
{
    int32_t n = weights.count;
    int32_t c = n / 2;
    FilterWindow window = { 0, n, 0.0f };
    for (int32_t j = 0; j < c; j++)
        if (!mask[taps[j] * step])
            window.start = j + 1;
    for (int32_t j = c; j < n; j++)
        if (!mask[taps[j] * step]) {
            window.end = j;
            break;
        }
    for (int32_t j = window.start; j < window.end; j++)
        window.weight += weights[j];
    return window;
}

// The weighted mean of a window: sum / weight, or zero without weight.
Geom::Vec3 WindowMean(const Geom::Vec3& sum, float weight)
{
    return weight != 0 ? sum / weight : Geom::Vec3{ 0, 0, 0 };
}

} // namespace

// Every texel's window depends on the mask alone, so it is found once for
// all planes; the passes then only add up their taps. The vertical pass
// runs row by row, reading whole rows, rather than down the columns. Each
// texel's sum adds the same products in the same order as a pass that finds
// its window texel by texel, so the result is the same to the bit.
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
    if (w <= 0 || h <= 0)
        return;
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
    std::vector<int32_t> across = LineTaps(w, n, wrapU);
    std::vector<int32_t> down = LineTaps(h, n, wrapV);
    std::vector<FilterWindow> rowWindows, columnWindows;
    bool windowsMade = false;
    Array<Geom::Vec3> scratch;
    for (int32_t p = first; p < last; p++) {
        Array<Geom::Vec3>& plane = group.planes[p];
        if (plane.count != w * h)
            continue;
        if (!windowsMade) {
            windowsMade = true;
            rowWindows.resize(size_t(w) * size_t(h));
            columnWindows.resize(size_t(w) * size_t(h));
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    size_t texel = size_t(y) * size_t(w) + size_t(x);
                    rowWindows[texel] = MakeWindow(&mask[y * w], 1, &across[size_t(x) * size_t(n)], weights);
                    columnWindows[texel] = MakeWindow(&mask[x], w, &down[size_t(y) * size_t(n)], weights);
                }
        }
        scratch.Resize(w * h);
        for (int32_t y = 0; y < h; y++) {
            const Geom::Vec3* from = &plane[y * w];
            Geom::Vec3* to = &scratch[y * w];
            const FilterWindow* windows = &rowWindows[size_t(y) * size_t(w)];
            for (int32_t x = 0; x < w; x++) {
                const int32_t* taps = &across[size_t(x) * size_t(n)];
                Geom::Vec3 sum = { 0, 0, 0 };
                for (int32_t j = windows[x].start; j < windows[x].end; j++)
                    sum += from[taps[j]] * weights[j];
                to[x] = WindowMean(sum, windows[x].weight);
            }
        }
        std::swap(plane, scratch);
        for (int32_t y = 0; y < h; y++) {
            const int32_t* taps = &down[size_t(y) * size_t(n)];
            const Geom::Vec3* from = plane.data;
            Geom::Vec3* to = &scratch[y * w];
            const FilterWindow* windows = &columnWindows[size_t(y) * size_t(w)];
            for (int32_t x = 0; x < w; x++) {
                Geom::Vec3 sum = { 0, 0, 0 };
                for (int32_t j = windows[x].start; j < windows[x].end; j++)
                    sum += from[taps[j] * w + x] * weights[j];
                to[x] = WindowMean(sum, windows[x].weight);
            }
        }
        std::swap(plane, scratch);
    }
}

void LightmapBuilder::BlurDirect(int32_t group)
{
    if (settings.flags & kLightmapBlurDirect)
        FilterGroup(3, *groups[group], true);
}
