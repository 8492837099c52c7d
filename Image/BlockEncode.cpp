#include "Image/BlockEncode.h"

#include "Core/Containers/Array.h"
#include "Geom/Covariance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The searches below are exact shortcuts of a plain candidate loop. A
// candidate is kept only when its error is strictly smaller than the best so
// far, and the best never grows, so a candidate may be skipped whenever it
// provably cannot be strictly smaller: when the same pair was tried before,
// when a lower bound of its error already reaches the best, or when the best
// is 0. Errors are summed over the pixels farthest from the block's mean
// first, four (colours) or eight (single channels) at a time in vector
// lanes, so a poor candidate stops after its first group; the order of the
// sum does not change its total, and the indices are assigned once, at the
// end, pixel by pixel. The lane arithmetic is exact: colour distances are
// integers below 2^24 held in floats, single-channel squares fit 16 bits.

namespace Image {

namespace {

// Vector lanes (SSE2 on x86-64, NEON elsewhere, or plain loops).
typedef float Float4 __attribute__((vector_size(16)));
typedef uint16_t Uint16x8 __attribute__((vector_size(16)));

const int64_t kNoColorError = INT64_MAX;
const int32_t kNoAlphaError = INT32_MAX;

int32_t Quantize5(int32_t v)
{
    return (v * 31 + 127) / 255;
}

int32_t Quantize6(int32_t v)
{
    return (v * 63 + 127) / 255;
}

uint16_t PackRgb565(int32_t r5, int32_t g6, int32_t b5)
{
    return uint16_t(r5 << 11 | g6 << 5 | b5);
}

uint16_t QuantizeRgb565(int32_t r, int32_t g, int32_t b)
{
    return PackRgb565(Quantize5(r), Quantize6(g), Quantize5(b));
}

int32_t RoundHalfAwayFromZero(float v)
{
    return int32_t(v + (v < 0.0f ? -0.5f : 0.5f));
}

// Endpoints of a line through the sorted values, fitted by least squares
// over the ranks 0 ... 15 (whose squared deviations from 7.5 sum to 340),
// as two bytes lo <= hi.
void FitLine(const uint8_t values[16], int32_t& lo, int32_t& hi)
{
    uint8_t sorted[16];
    std::memcpy(sorted, values, 16);
    SortBytes(sorted, 0, 15);
    int32_t total = 0;
    for (int k = 0; k < 16; k++)
        total += sorted[k];
    float mean = float(total) / 16.0f;
    float sum = 0.0f;
    for (int k = 0; k < 16; k++)
        sum += (float(sorted[k]) - mean) * (float(k) - 7.5f);
    float slope = sum / 340.0f;
    float low = mean - 7.5f * slope;
    float high = low + 15.0f * slope;
    lo = RoundHalfAwayFromZero(low);
    hi = RoundHalfAwayFromZero(high);
    if (lo > hi)
        std::swap(lo, hi);
    if (lo < 0)
        hi += lo;
    if (hi > 255)
        lo += hi - 255;
    lo = std::clamp(lo, 0, 255);
    hi = std::clamp(hi, 0, 255);
}

// Pairs already tried in one colour search (open addressing). A pair that
// does not fit any more is simply tried again.
struct TriedPairs {
    static const int32_t kSlots = 1024;
    static const uint32_t kEmpty = 0xFFFFFFFFu;
    uint32_t slots[kSlots];
    int32_t used;

    void Clear()
    {
        std::memset(slots, 0xFF, sizeof slots);
        used = 0;
    }

    // True when key was recorded before; records it otherwise.
    bool Seen(uint32_t key)
    {
        if (key == kEmpty)
            return false;
        uint32_t at = (key * 0x9E3779B1u) >> 22;
        while (slots[at] != kEmpty) {
            if (slots[at] == key)
                return true;
            at = (at + 1) & (kSlots - 1);
        }
        if (used < kSlots / 2) {
            slots[at] = key;
            used++;
        }
        return false;
    }
};

// The state of one colour search: the distinct pixel colours, the metric
// and the best pair so far.
struct ColorSearch {
    // Distinct colours with their counts (the exhaustive search's tables).
    int32_t count;
    int32_t r[16], g[16], b[16], weight[16];
    // All 16 pixels, four per lane group, the distinct colours in the
    // order above with their repeats.
    Float4 laneR[4], laneG[4], laneB[4];
    int32_t wr, wg, wb;
    int64_t best;
    uint16_t best0, best1;
    TriedPairs tried;
};

void PrepareColorSearch(ColorSearch& s, const Color pixels[16], uint32_t mode)
{
    bool perceptual = (mode & kBlockPerceptual) != 0;
    s.wr = perceptual ? 30 : 1;
    s.wg = perceptual ? 59 : 1;
    s.wb = perceptual ? 11 : 1;
    s.best = kNoColorError;
    s.best0 = s.best1 = 0;
    s.tried.Clear();
    s.count = 0;
    int32_t sumR = 0, sumG = 0, sumB = 0;
    for (int i = 0; i < 16; i++) {
        const Color& p = pixels[i];
        sumR += p.r;
        sumG += p.g;
        sumB += p.b;
        int32_t k = 0;
        while (k < s.count && (s.r[k] != p.r || s.g[k] != p.g || s.b[k] != p.b))
            k++;
        if (k == s.count) {
            s.r[k] = p.r;
            s.g[k] = p.g;
            s.b[k] = p.b;
            s.weight[k] = 0;
            s.count++;
        }
        s.weight[k]++;
    }
    // Far from the mean (in sixteenths) and frequent first.
    int64_t key[16];
    for (int32_t k = 0; k < s.count; k++) {
        int64_t dr = 16 * s.r[k] - sumR, dg = 16 * s.g[k] - sumG, db = 16 * s.b[k] - sumB;
        key[k] = (s.wr * dr * dr + s.wg * dg * dg + s.wb * db * db) * s.weight[k];
    }
    for (int32_t i = 1; i < s.count; i++)
        for (int32_t j = i; j > 0 && key[j] > key[j - 1]; j--) {
            std::swap(key[j], key[j - 1]);
            std::swap(s.r[j], s.r[j - 1]);
            std::swap(s.g[j], s.g[j - 1]);
            std::swap(s.b[j], s.b[j - 1]);
            std::swap(s.weight[j], s.weight[j - 1]);
        }
    int32_t at = 0;
    for (int32_t k = 0; k < s.count; k++)
        for (int32_t n = 0; n < s.weight[k]; n++, at++) {
            s.laneR[at / 4][at % 4] = float(s.r[k]);
            s.laneG[at / 4][at % 4] = float(s.g[k]);
            s.laneB[at / 4][at % 4] = float(s.b[k]);
        }
}

// The error of a pair, or a partial sum >= bound. Entry 3 of a
// three-colour palette (transparent black) is never chosen.
template<bool Perceptual>
int64_t ColorPairErrorIn(const ColorSearch& s, uint16_t c0, uint16_t c1, int64_t bound)
{
    constexpr float wr = Perceptual ? 30.0f : 1.0f, wg = Perceptual ? 59.0f : 1.0f, wb = Perceptual ? 11.0f : 1.0f;
    Color palette[4];
    ColorBlock{ c0, c1, 0 }.BuildPalette(palette);
    if (c0 <= c1)
        palette[3] = palette[0];
    int64_t sum = 0;
    for (int g = 0; g < 4; g++) {
        Float4 nearest = { 1e30f, 1e30f, 1e30f, 1e30f };
        for (int j = 0; j < 4; j++) {
            Float4 dr = s.laneR[g] - float(palette[j].r);
            Float4 dg = s.laneG[g] - float(palette[j].g);
            Float4 db = s.laneB[g] - float(palette[j].b);
            Float4 d = wr * dr * dr + wg * dg * dg + wb * db * db;
            nearest = d < nearest ? d : nearest;
        }
        sum += int64_t(nearest[0]) + int64_t(nearest[1]) + int64_t(nearest[2]) + int64_t(nearest[3]);
        if (sum >= bound)
            break;
    }
    return sum;
}

int64_t ColorPairError(const ColorSearch& s, uint16_t c0, uint16_t c1, int64_t bound)
{
    return s.wg == 1 ? ColorPairErrorIn<false>(s, c0, c1, bound) : ColorPairErrorIn<true>(s, c0, c1, bound);
}

void TryColorPair(ColorSearch& s, uint16_t c0, uint16_t c1)
{
    if (s.tried.Seen(uint32_t(c0) << 16 | c1))
        return;
    int64_t error = ColorPairError(s, c0, c1, s.best);
    if (error < s.best) {
        s.best = error;
        s.best0 = c0;
        s.best1 = c1;
    }
}

void TryBothOrders(ColorSearch& s, uint16_t a, uint16_t b)
{
    TryColorPair(s, a, b);
    TryColorPair(s, b, a);
}

// Scales v to unit length; false for the zero vector. Dividing by the
// largest component first keeps the squares finite however long v is.
bool NormalizeAxis(Geom::Vec3& v)
{
    float largest = std::max({ std::fabs(v.x), std::fabs(v.y), std::fabs(v.z) });
    if (!(largest > 0.0f) || !std::isfinite(largest))
        return false;
    v = v / largest;
    v = v / std::sqrt(Geom::Dot(v, v));
    return Geom::Dot(v, v) != 0.0f;
}

uint16_t QuantizeEndpoint(const Geom::Vec3& v)
{
    int32_t channel[3];
    for (int i = 0; i < 3; i++) {
        float c = i == 0 ? v.x : i == 1 ? v.y : v.z;
        c = c > 0.0f ? std::min(c, 255.0f) : 0.0f;
        channel[i] = int32_t(c + 0.5f);
    }
    return QuantizeRgb565(channel[0], channel[1], channel[2]);
}

// The ends of the pixels' extent along their principal axis: the
// eigenvector of the covariance's largest eigenvalue, or, when an
// eigenvalue is 0, a few power iterations from the bounding box diagonal.
void TryPrincipalAxis(ColorSearch& s, const Color pixels[16])
{
    Geom::Vec3 points[16];
    Geom::Vec3 mean = { 0.0f, 0.0f, 0.0f };
    Geom::Vec3 low = { 255.0f, 255.0f, 255.0f }, high = { 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < 16; i++) {
        Geom::Vec3 p = { float(pixels[i].r), float(pixels[i].g), float(pixels[i].b) };
        points[i] = p;
        mean += p;
        low = { std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z) };
        high = { std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z) };
    }
    mean = mean / 16.0f;
    Geom::Mat3 covariance = Geom::Covariance3(points, 16);
    Geom::Vec3 eigenvalues = covariance.SymmetricEigenvalues();
    Geom::Vec3 axis;
    if (eigenvalues.x != 0.0f && eigenvalues.y != 0.0f && eigenvalues.z != 0.0f) {
        const float values[3] = { eigenvalues.x, eigenvalues.y, eigenvalues.z };
        Geom::Vec3 vectors[3];
        covariance.SymmetricEigenvectors(values, vectors);
        axis = vectors[0];
    } else {
        axis = high - low;
        for (int i = 0; i < 5; i++)
            axis = covariance.Transform(axis);
    }
    if (!NormalizeAxis(axis))
        return;
    float lengthSquared = Geom::Dot(axis, axis);
    float tMin = 1e37f, tMax = -1e37f;
    for (int i = 0; i < 16; i++) {
        float t = Geom::Dot(axis, points[i] - mean) / lengthSquared;
        tMin = std::min(tMin, t);
        tMax = std::max(tMax, t);
    }
    TryBothOrders(s, QuantizeEndpoint(mean + axis * tMin), QuantizeEndpoint(mean + axis * tMax));
}

// A line fit per channel, cut to 5:6:5, and the eight ways of taking each
// channel's low or high end for colour 0 (the other for colour 1).
void TryChannelLines(ColorSearch& s, const Color pixels[16])
{
    int32_t lo[3], hi[3];
    for (int c = 0; c < 3; c++) {
        uint8_t values[16];
        for (int i = 0; i < 16; i++)
            values[i] = c == 0 ? pixels[i].r : c == 1 ? pixels[i].g : pixels[i].b;
        FitLine(values, lo[c], hi[c]);
        int32_t cut = c == 1 ? 2 : 3;
        lo[c] >>= cut;
        hi[c] >>= cut;
    }
    for (int j = 0; j < 8; j++) {
        uint16_t c0 = PackRgb565(j & 1 ? hi[0] : lo[0], j & 2 ? hi[1] : lo[1], j & 4 ? hi[2] : lo[2]);
        uint16_t c1 = PackRgb565(j & 1 ? lo[0] : hi[0], j & 2 ? lo[1] : hi[1], j & 4 ? lo[2] : hi[2]);
        TryBothOrders(s, c0, c1);
    }
}

// Every pair of the block's own colours, quantised.
void TryPixelPairs(ColorSearch& s, const Color pixels[16])
{
    uint16_t quantized[16];
    for (int i = 0; i < 16; i++)
        quantized[i] = QuantizeRgb565(pixels[i].r, pixels[i].g, pixels[i].b);
    for (int k = 0; k < 16 && s.best > 0; k++)
        for (int m = k; m < 16; m++)
            TryBothOrders(s, quantized[m], quantized[k]);
}

void Neighbours(uint16_t color, uint16_t out[6])
{
    for (int c = 0; c < 3; c++) {
        out[c] = Rgb565Decrement(color, c);
        out[3 + c] = Rgb565Increment(color, c);
    }
}

// Moves both endpoints one step in every channel direction until a whole
// pass finds nothing better.
void HillClimb(ColorSearch& s)
{
    while (s.best > 0) {
        int64_t before = s.best;
        uint16_t n0[6], n1[6];
        Neighbours(s.best0, n0);
        Neighbours(s.best1, n1);
        for (int a = 0; a < 6; a++)
            for (int b = 0; b < 6; b++)
                TryBothOrders(s, n0[a], n1[b]);
        if (s.best >= before)
            break;
    }
}

// The exhaustive search, channel by channel. Every palette entry's channel
// value depends only on the two endpoints' levels in that channel and on
// the palette kind (four colours when colour 0 > colour 1), so for the
// fixed colour 1 each channel's entries are tabled per level of colour 0.
// A pixel's error is at least, in every channel, its distance to the
// nearest entry value of that channel: these per-channel sums bound every
// pair from below. Entry 3 of three-colour palettes is never chosen and is
// tabled as a copy of entry 0.
struct ChannelTable {
    uint8_t entries[2][64][4];  // [four colours][level of colour 0][entry]
    int64_t bounds[2][64];
    int64_t smallest[2];  // over all levels, per palette kind
    int64_t smallestAny;
};

void FillChannelTable(const ColorSearch& s, int32_t channel, int32_t otherLevel, ChannelTable& out)
{
    // The channel's levels go through the blue field (5 bits) or the green
    // field (6 bits) of a palette whose red field only decides which
    // endpoint is the larger word, and so the palette kind.
    int32_t shift = channel == 1 ? 5 : 0;
    int32_t levels = channel == 1 ? 64 : 32;
    const int32_t* values = channel == 0 ? s.r : channel == 1 ? s.g : s.b;
    int32_t weight = channel == 0 ? s.wr : channel == 1 ? s.wg : s.wb;
    uint16_t other = uint16_t(otherLevel << shift);
    out.smallest[0] = out.smallest[1] = INT64_MAX;
    for (int32_t level = 0; level < levels; level++) {
        uint16_t mine = uint16_t(level << shift);
        for (int32_t four = 0; four < 2; four++) {
            Color palette[4];
            if (four)
                ColorBlock{ uint16_t(0x0800 | mine), other, 0 }.BuildPalette(palette);
            else
                ColorBlock{ mine, uint16_t(0x0800 | other), 0 }.BuildPalette(palette);
            uint8_t* entries = out.entries[four][level];
            for (int j = 0; j < 4; j++)
                entries[j] = channel == 1 ? palette[j].g : palette[j].b;
            if (!four)
                entries[3] = entries[0];
            int64_t sum = 0;
            for (int32_t i = 0; i < s.count; i++) {
                int32_t nearest = INT32_MAX;
                for (int32_t j = 0; j < 4; j++)
                    nearest = std::min(nearest, (values[i] - entries[j]) * (values[i] - entries[j]));
                sum += int64_t(nearest) * s.weight[i];
            }
            out.bounds[four][level] = sum * weight;
            out.smallest[four] = std::min(out.smallest[four], sum * weight);
        }
    }
    out.smallestAny = std::min(out.smallest[0], out.smallest[1]);
}

void KeepIfBetter(ColorSearch& s, int64_t error, uint16_t c0, uint16_t c1)
{
    if (error < s.best) {
        s.best = error;
        s.best0 = c0;
        s.best1 = c1;
    }
}

// All blue levels of colour 0 for fixed red and green levels and a known
// palette kind: the red and green parts of every pixel's distance to every
// entry are summed once, and their per-pixel minimum tightens the bound.
void TryBlueLevels(ColorSearch& s, int32_t c1, int32_t r5, int32_t g6, int32_t four, const ChannelTable& red,
                   const ChannelTable& green, const ChannelTable& blue)
{
    const uint8_t* pr = red.entries[four][r5];
    const uint8_t* pg = green.entries[four][g6];
    int32_t partial[16][4];
    int64_t redGreen = 0;
    for (int32_t i = 0; i < s.count; i++) {
        int32_t nearest = INT32_MAX;
        for (int j = 0; j < 4; j++) {
            int32_t dr = s.r[i] - pr[j], dg = s.g[i] - pg[j];
            partial[i][j] = s.wr * dr * dr + s.wg * dg * dg;
            nearest = std::min(nearest, partial[i][j]);
        }
        redGreen += int64_t(nearest) * s.weight[i];
    }
    if (redGreen + blue.smallest[four] >= s.best)
        return;
    for (int32_t b5 = 0; b5 < 32; b5++) {
        if (redGreen + blue.bounds[four][b5] >= s.best)
            continue;
        const uint8_t* pb = blue.entries[four][b5];
        int64_t sum = 0;
        for (int32_t i = 0; i < s.count && sum < s.best; i++) {
            int32_t nearest = INT32_MAX;
            for (int j = 0; j < 4; j++) {
                int32_t db = s.b[i] - pb[j];
                nearest = std::min(nearest, partial[i][j] + s.wb * db * db);
            }
            sum += int64_t(nearest) * s.weight[i];
        }
        KeepIfBetter(s, sum, PackRgb565(r5, g6, b5), uint16_t(c1));
    }
}

// Every pair, colour 1 outer and colour 0 inner (both ascending), passing
// over runs of colour 0 whose bound reaches the best. Colour 0 > colour 1
// is decided by red first, then green, then blue, so the palette kind is
// known as soon as a channel differs.
void SearchAllPairs(ColorSearch& s)
{
    // Blue changes with every colour 1, green every 32nd, red every 2048th.
    Array<ChannelTable> blueTables;
    blueTables.Resize(32);
    for (int32_t b1 = 0; b1 < 32; b1++)
        FillChannelTable(s, 2, b1, blueTables[b1]);
    ChannelTable red, green;
    for (int32_t c1 = 0; c1 < 65536 && s.best > 0; c1++) {
        int32_t r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
        if ((c1 & 2047) == 0)
            FillChannelTable(s, 0, r1, red);
        if ((c1 & 31) == 0)
            FillChannelTable(s, 1, g1, green);
        const ChannelTable& blue = blueTables[b1];
        for (int32_t r5 = 0; r5 < 32; r5++) {
            int64_t redAny = std::min(red.bounds[0][r5], red.bounds[1][r5]);
            if (redAny + green.smallestAny + blue.smallestAny >= s.best)
                continue;
            for (int32_t g6 = 0; g6 < 64; g6++) {
                int32_t four = r5 != r1 ? (r5 > r1) : g6 != g1 ? (g6 > g1) : -1;
                if (four >= 0) {
                    if (red.bounds[four][r5] + green.bounds[four][g6] + blue.smallest[four] < s.best)
                        TryBlueLevels(s, c1, r5, g6, four, red, green, blue);
                    continue;
                }
                // Same red and green as colour 1: blue decides the kind.
                for (int32_t b5 = 0; b5 < 32; b5++) {
                    int32_t k = b5 > b1;
                    if (red.bounds[k][r5] + green.bounds[k][g6] + blue.bounds[k][b5] >= s.best)
                        continue;
                    uint16_t c0 = PackRgb565(r5, g6, b5);
                    KeepIfBetter(s, ColorPairError(s, c0, uint16_t(c1), s.best), c0, uint16_t(c1));
                }
            }
        }
    }
}

// The state of one single-channel search.
struct AlphaSearch {
    // Distinct values with their counts (the range search's bounds).
    int32_t count;
    int32_t value[16], weight[16];
    // All 16 values, eight per lane group, in the order above.
    Uint16x8 lanes[2];
    int32_t best;
    uint8_t best0, best1;
};

void PrepareAlphaSearch(AlphaSearch& s, const uint8_t values[16])
{
    s.best = kNoAlphaError;
    s.best0 = s.best1 = 0;
    s.count = 0;
    int32_t total = 0;
    for (int i = 0; i < 16; i++) {
        total += values[i];
        int32_t k = 0;
        while (k < s.count && s.value[k] != values[i])
            k++;
        if (k == s.count) {
            s.value[k] = values[i];
            s.weight[k] = 0;
            s.count++;
        }
        s.weight[k]++;
    }
    int32_t key[16];
    for (int32_t k = 0; k < s.count; k++) {
        int32_t d = 16 * s.value[k] - total;
        key[k] = d * d / 16 * s.weight[k];
    }
    for (int32_t i = 1; i < s.count; i++)
        for (int32_t j = i; j > 0 && key[j] > key[j - 1]; j--) {
            std::swap(key[j], key[j - 1]);
            std::swap(s.value[j], s.value[j - 1]);
            std::swap(s.weight[j], s.weight[j - 1]);
        }
    int32_t at = 0;
    for (int32_t k = 0; k < s.count; k++)
        for (int32_t n = 0; n < s.weight[k]; n++, at++)
            s.lanes[at / 8][at % 8] = uint16_t(s.value[k]);
}

int32_t AlphaPairError(const AlphaSearch& s, int32_t e0, int32_t e1, int32_t bound)
{
    uint8_t palette[8];
    AlphaBlock{ uint8_t(e0), uint8_t(e1), { 0, 0, 0 } }.BuildPalette(palette);
    int32_t sum = 0;
    for (int g = 0; g < 2; g++) {
        // Differences wrap modulo 2^16 and square back to the exact value.
        Uint16x8 nearest = s.lanes[g] - palette[0];
        nearest = nearest * nearest;
        for (int j = 1; j < 8; j++) {
            Uint16x8 d = s.lanes[g] - palette[j];
            d = d * d;
            nearest = d < nearest ? d : nearest;
        }
        for (int k = 0; k < 8; k++)
            sum += nearest[k];
        if (sum >= bound)
            break;
    }
    return sum;
}

void TryAlphaPair(AlphaSearch& s, int32_t e0, int32_t e1)
{
    int32_t error = AlphaPairError(s, e0, e1, s.best);
    if (error < s.best) {
        s.best = error;
        s.best0 = uint8_t(e0);
        s.best1 = uint8_t(e1);
    }
}

void AlphaHillClimb(AlphaSearch& s)
{
    static const int32_t kSteps[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
    while (s.best > 0) {
        int32_t before = s.best;
        int32_t e0 = s.best0, e1 = s.best1;
        for (const int32_t* step : kSteps)
            TryAlphaPair(s, std::clamp(e0 + step[0], 0, 255), std::clamp(e1 + step[1], 0, 255));
        if (s.best >= before)
            break;
    }
}

// Squared distance of v to the nearest of a set of ranges.
int32_t DistanceToRanges(int32_t v, std::initializer_list<std::pair<int32_t, int32_t>> ranges)
{
    int32_t nearest = INT32_MAX;
    for (const auto& [low, high] : ranges) {
        int32_t d = v < low ? low - v : v > high ? v - high : 0;
        nearest = std::min(nearest, d * d);
    }
    return nearest;
}

// Pairs of small endpoints (0 ... 15); their palettes lie in 0 ... 15 apart
// from the 0 and 255 of six-value blocks, which bounds all of them at once.
void TrySmallPairs(AlphaSearch& s)
{
    int32_t bound = 0;
    for (int32_t i = 0; i < s.count; i++)
        bound += DistanceToRanges(s.value[i], { { 0, 15 }, { 255, 255 } }) * s.weight[i];
    if (bound >= s.best)
        return;
    for (int32_t e0 = 0; e0 < 16; e0++)
        for (int32_t e1 = 15; e1 >= 0; e1--)
            TryAlphaPair(s, e0, e1);
}

// Every pair within the values' range, value 0 ascending outer, value 1
// descending inner. A pair's palette lies in [e1, e0] when e0 > e1, and in
// [e0, e1] plus 0 and 255 otherwise, so the values outside bound its error
// from below by a part that depends on e0 alone plus one on e1 alone. Those
// parts only grow as e1 moves away from where they vanish, which confines
// each inner pass to a run at its start (six-value pairs) and one at its
// end (eight-value pairs).
void SearchRange(AlphaSearch& s, int32_t low, int32_t high)
{
    // below[e]: error of the values under e against e; above[e] likewise;
    // the six-value forms may also reach 0 or 255.
    int32_t below[256], above[256], below6[256], above6[256];
    for (int32_t e = low; e <= high; e++) {
        below[e] = above[e] = below6[e] = above6[e] = 0;
        for (int32_t i = 0; i < s.count; i++) {
            int32_t v = s.value[i], w = s.weight[i];
            if (v < e) {
                below[e] += (e - v) * (e - v) * w;
                below6[e] += std::min((e - v) * (e - v), v * v) * w;
            } else if (v > e) {
                above[e] += (v - e) * (v - e) * w;
                above6[e] += std::min((v - e) * (v - e), (255 - v) * (255 - v)) * w;
            }
        }
    }
    for (int32_t e0 = low; e0 <= high; e0++) {
        for (int32_t e1 = high; e1 >= e0 && below6[e0] + above6[e1] < s.best; e1--)
            TryAlphaPair(s, e0, e1);
        if (e0 > low && above[e0] < s.best) {
            // The last e1 below e0 whose bound is under the best; below[] grows with e1.
            int32_t first = low, last = e0 - 1;
            int32_t limit = s.best - above[e0];
            if (below[first] < limit) {
                while (first < last) {
                    int32_t middle = (first + last + 1) / 2;
                    if (below[middle] < limit)
                        first = middle;
                    else
                        last = middle - 1;
                }
                for (int32_t e1 = first; e1 >= low; e1--)
                    if (below[e1] + above[e0] < s.best)
                        TryAlphaPair(s, e0, e1);
            }
        }
        if (s.best == 0)
            break;
    }
}

void StoreU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

void SortBytes(uint8_t* buffer, int32_t first, int32_t last)
{
    while (last - first + 1 > 8) {
        uint8_t pivot = buffer[first + (last - first) / 2];
        int32_t i = first, j = last;
        while (i <= j) {
            while (buffer[i] < pivot)
                i++;
            while (buffer[j] > pivot)
                j--;
            if (i <= j)
                std::swap(buffer[i++], buffer[j--]);
        }
        // Recurse into the smaller side, loop on the larger.
        if (j - first < last - i) {
            SortBytes(buffer, first, j);
            first = i;
        } else {
            SortBytes(buffer, i, last);
            last = j;
        }
    }
    for (int32_t i = first + 1; i <= last; i++) {
        uint8_t v = buffer[i];
        int32_t j = i;
        for (; j > first && buffer[j - 1] > v; j--)
            buffer[j] = buffer[j - 1];
        buffer[j] = v;
    }
}

static const int32_t kChannelShift[3] = { 11, 5, 0 };
static const int32_t kChannelMax[3] = { 31, 63, 31 };

uint16_t Rgb565Decrement(uint16_t color, int32_t channel)
{
    int32_t shift = kChannelShift[channel];
    return (color >> shift & kChannelMax[channel]) > 0 ? uint16_t(color - (1 << shift)) : color;
}

uint16_t Rgb565Increment(uint16_t color, int32_t channel)
{
    int32_t shift = kChannelShift[channel];
    return (color >> shift & kChannelMax[channel]) < kChannelMax[channel] ? uint16_t(color + (1 << shift)) : color;
}

int64_t ColorBlock::Evaluate(const Color palette[4], const Color pixels[16], int64_t bound, uint32_t mode)
{
    bool perceptual = (mode & kBlockPerceptual) != 0;
    int32_t wr = perceptual ? 30 : 1, wg = perceptual ? 59 : 1, wb = perceptual ? 11 : 1;
    int32_t entries = color0 > color1 ? 4 : 3;
    uint32_t found = 0;
    int64_t sum = 0;
    for (int i = 0; i < 16; i++) {
        int32_t nearest = INT32_MAX, index = 0;
        for (int32_t j = 0; j < entries; j++) {
            int32_t dr = pixels[i].r - palette[j].r, dg = pixels[i].g - palette[j].g, db = pixels[i].b - palette[j].b;
            int32_t d = wr * dr * dr + wg * dg * dg + wb * db * db;
            if (d < nearest) {
                nearest = d;
                index = j;
            }
        }
        found |= uint32_t(index) << (2 * i);
        sum += nearest;
        if (sum >= bound)
            return sum;
    }
    indices = found;
    return sum;
}

int64_t ColorBlock::Encode(const Color pixels[16], uint32_t mode)
{
    ColorSearch search;
    PrepareColorSearch(search, pixels, mode);
    TryPrincipalAxis(search, pixels);
    TryChannelLines(search, pixels);
    TryPixelPairs(search, pixels);
    HillClimb(search);
    if (mode & kBlockExhaustive)
        SearchAllPairs(search);
    color0 = search.best0;
    color1 = search.best1;
    Color palette[4];
    BuildPalette(palette);
    return Evaluate(palette, pixels, kNoColorError, mode);
}

int32_t AlphaBlock::Evaluate(const uint8_t palette[8], const uint8_t values[16], int32_t bound)
{
    uint64_t word = 0;
    int32_t sum = 0;
    for (int i = 0; i < 16; i++) {
        int32_t nearest = INT32_MAX, index = 0;
        for (int32_t j = 0; j < 8; j++) {
            int32_t d = (values[i] - palette[j]) * (values[i] - palette[j]);
            if (d < nearest) {
                nearest = d;
                index = j;
            }
        }
        word |= uint64_t(index) << (3 * i);
        sum += nearest;
        if (sum >= bound)
            return sum;
    }
    SetIndexWord(word);
    return sum;
}

int64_t AlphaBlock::Encode(const uint8_t values[16])
{
    AlphaSearch search;
    PrepareAlphaSearch(search, values);
    int32_t lo, hi;
    FitLine(values, lo, hi);
    TryAlphaPair(search, lo, hi);
    TryAlphaPair(search, hi, lo);
    AlphaHillClimb(search);
    TrySmallPairs(search);
    if (search.best > 0) {
        int32_t low = *std::min_element(values, values + 16), high = *std::max_element(values, values + 16);
        SearchRange(search, low, high);
    }
    value0 = search.best0;
    value1 = search.best1;
    uint8_t palette[8];
    BuildPalette(palette);
    return Evaluate(palette, values, kNoAlphaError);
}

int64_t EncodeDxt1Block(uint8_t out[8], const Color pixels[16], uint32_t mode)
{
    ColorBlock block;
    int64_t error = block.Encode(pixels, mode);
    block.Store(out);
    return error;
}

int64_t EncodeDxt3Block(uint8_t out[16], const Color pixels[16], uint32_t mode)
{
    uint64_t alphas = 0;
    int64_t alphaError = 0;
    for (int i = 0; i < 16; i++) {
        int32_t a = pixels[i].a;
        int32_t a4 = (a * 15 + 127) / 255;
        alphas |= uint64_t(a4) << (4 * i);
        alphaError += (a4 * 17 - a) * (a4 * 17 - a);
    }
    StoreU64(out, alphas);
    if (mode & kBlockMeasure)
        return alphaError;
    return alphaError + EncodeDxt1Block(out + 8, pixels, mode);
}

int64_t EncodeDxt5Block(uint8_t out[16], const Color pixels[16], uint32_t mode)
{
    uint8_t alphas[16];
    for (int i = 0; i < 16; i++)
        alphas[i] = pixels[i].a;
    AlphaBlock alpha;
    int64_t alphaError = alpha.Encode(alphas);
    alpha.Store(out);
    if (mode & kBlockMeasure)
        return alphaError;
    return alphaError + EncodeDxt1Block(out + 8, pixels, mode);
}

static int64_t EncodeChannel(uint8_t out[8], const Color pixels[16], int channel)
{
    uint8_t values[16];
    for (int i = 0; i < 16; i++)
        values[i] = channel == 0 ? pixels[i].r : pixels[i].g;
    AlphaBlock block;
    int64_t error = block.Encode(values);
    block.Store(out);
    return error;
}

int64_t EncodeBc4Block(uint8_t out[8], const Color pixels[16])
{
    return EncodeChannel(out, pixels, 0);
}

int64_t EncodeBc5Block(uint8_t out[16], const Color pixels[16])
{
    return EncodeChannel(out, pixels, 0) + EncodeChannel(out + 8, pixels, 1);
}

} // namespace Image
