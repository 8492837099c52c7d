/*
 * Filters that rewrite a bitmap's 32-bit pixels in place, with alpha in the top byte, then red,
 * green and blue. Most are one pass over the rows where each pixel depends only on itself.
 * Normal-map generation needs neighbouring pixels, so it first copies the brightness of the whole
 * image into a float array and then overwrites the pixels from that. Two filters hand their work
 * to the bitmap's own methods. The file keeps no mutable state.
 */
#include "Crestle/CrestleFilters.h"

#include "Core/Containers/Array.h"

#include <cmath>

// (-1/sqrt 2, -1/sqrt 6, 1/sqrt 3), (1/sqrt 2, -1/sqrt 6, 1/sqrt 3),
// (0, sqrt(2/3), 1/sqrt 3) and straight up.
const Geom::Vec3 kQuadBumpBasis[4] = {
    { -0.70710677f, -0.40824828f, 0.57735026f },
    { 0.70710677f, -0.40824828f, 0.57735026f },
    { 0.0f, 0.81649661f, 0.57735026f },
    { 0.0f, 0.0f, 1.0f },
};

void FixZeroAlphaColors(Image::Bitmap& bitmap)
{
    bitmap.DilateColors(0, -1, false, false);
}

// Mean of the colour bytes, as 0..1.
static void ComputeHeights(const Image::Bitmap& bitmap, float* heights)
{
    // The output is packed at width floats per row, so the caller must provide width * height of
    // them.
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const uint32_t* row = bitmap.Row(y);
        float* out = heights + int64_t(y) * bitmap.width;
        for (int32_t x = 0; x < bitmap.width; ++x) {
            uint32_t p = row[x];
            uint32_t sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
            // The integer division drops the fraction: bytes 255, 255, 254 sum to 764 and give 254
            // / 255.
            out[x] = float(sum / 3) / 255.0f;
        }
    }
}

// Maps -length..length to 0..255, truncating: v = 0 gives 127.5, stored as 127. The length must
// not be zero.
static uint32_t NormalComponentToByte(float v, float length)
{
    float c = v / length * 0.5f + 0.5f;
    if (c < 0.0f)
        c = 0.0f;
    if (c > 1.0f)
        c = 1.0f;
    return uint32_t(c * 255.0f);
}

void GenerateNormalMap(Image::Bitmap& bitmap, float flatness)
{
    int32_t w = bitmap.width;
    int32_t h = bitmap.height;
    if (w < 1 || h < 1)
        return;
    Array<float> heights;
    heights.Resize(int32_t(int64_t(w) * h));
    ComputeHeights(bitmap, heights.Data());
    // Coordinates outside the image repeat the nearest edge pixel, so border pixels need no
    // special case.
    auto at = [&](int32_t x, int32_t y) {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return heights[int32_t(int64_t(y) * w + x)];
    };
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            float tl = at(x - 1, y - 1), tm = at(x, y - 1), tr = at(x + 1, y - 1);
            float ml = at(x - 1, y), mr = at(x + 1, y);
            float bl = at(x - 1, y + 1), bm = at(x, y + 1), br = at(x + 1, y + 1);
            // Sobel differences, left minus right and top minus bottom: brightness rising to the
            // right makes gx negative and red less than 127.
            float gx = (tl + 2.0f * ml + bl) - (tr + 2.0f * mr + br);
            float gy = (tl + 2.0f * tm + tr) - (bl + 2.0f * bm + br);
            float length = std::sqrt(gx * gx + gy * gy + flatness * flatness);
            // Reached when flatness and both slopes are zero; avoids dividing by zero and writes
            // the same colour a level area gets with positive flatness.
            if (length == 0.0f) {
                row[x] = 0xFF7F7FFFu;
                continue;
            }
            uint32_t r = NormalComponentToByte(gx, length);
            uint32_t g = NormalComponentToByte(gy, length);
            uint32_t b = NormalComponentToByte(flatness, length);
            row[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
}

void InvertChannels(Image::Bitmap& bitmap, bool red, bool green, bool blue)
{
    // XOR with 0xFF turns v into 255 - v, so a second call with the same flags restores the image.
    // Alpha is never in the mask.
    uint32_t mask = (red ? 0xFF0000u : 0u) | (green ? 0xFF00u : 0u) | (blue ? 0xFFu : 0u);
    if (mask == 0)
        return;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; ++x)
            row[x] ^= mask;
    }
}

void ZeroBlue(Image::Bitmap& bitmap)
{
    for (int32_t y = 0; y < bitmap.height; ++y) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; ++x)
            row[x] &= 0xFFFFFF00u;
    }
}

void PackNormalGreenAlpha(Image::Bitmap& bitmap)
{
    for (int32_t y = 0; y < bitmap.height; ++y) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; ++x) {
            uint32_t p = row[x];
            uint32_t red = (p >> 16) & 0xFF;
            uint32_t green = (p >> 8) & 0xFF;
            // Red and blue become zero and the old alpha is lost: 0xFF8040C0 becomes 0x40008000.
            row[x] = green << 24 | red << 8;
        }
    }
}

void BakeQuadBump(Image::Bitmap& bitmap, bool halfRangeZ)
{
    // The count passed must match the length of kQuadBumpBasis.
    bitmap.BakeBasisWeights(4, kQuadBumpBasis, true, halfRangeZ);
}
