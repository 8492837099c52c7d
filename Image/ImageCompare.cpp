// Bitmap comparison (PSNR) and the baking of a normal map into weights over
// a few basis directions, both for the texture tool. Pure pixel work on the
// caller's thread; all baking arithmetic is single precision.
#include "Image/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Image {

// The per-pixel weights hold this many directions.
static constexpr int32_t kMaxBasis = 4;

// One over 255, as the normal decoding has always used it.
static constexpr float kByteScale = 0.003921569f;

static double SquaredChannelError(uint32_t a, uint32_t b, bool perceptual)
{
    double dr = double(int32_t(a >> 16 & 0xFF) - int32_t(b >> 16 & 0xFF));
    double dg = double(int32_t(a >> 8 & 0xFF) - int32_t(b >> 8 & 0xFF));
    double db = double(int32_t(a & 0xFF) - int32_t(b & 0xFF));
    if (perceptual)
        return 0.3 * dr * dr + 0.59 * dg * dg + 0.11 * db * db;
    return dr * dr + dg * dg + db * db;
}

double Bitmap::ComputePsnr(const Bitmap& other, bool perceptual) const
{
    if (width != other.width || height != other.height)
        return 0.0;
    // Equal empty bitmaps do not differ at all: the same answer as any
    // other identical pair, rather than 0 / 0.
    if (IsEmpty())
        return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* a = Row(y);
        const uint32_t* b = other.Row(y);
        for (int32_t x = 0; x < width; x++)
            sum += SquaredChannelError(a[x], b[x], perceptual);
    }
    // The perceptual weights already add up to one channel.
    double channels = perceptual ? 1.0 : 3.0;
    double meanSquaredError = sum / (double(width) * double(height) * channels);
    return 10.0 * std::log10(65025.0 / meanSquaredError);
}

static float DecodeNormalByte(uint32_t byte)
{
    return float(byte) * kByteScale * 2.0f - 1.0f;
}

// The unit normal a pixel encodes (a zero vector stays zero).
static Geom::Vec3 DecodeNormal(uint32_t pixel, bool unsignedZ)
{
    Geom::Vec3 n;
    n.x = DecodeNormalByte(pixel >> 16 & 0xFF);
    n.y = DecodeNormalByte(pixel >> 8 & 0xFF);
    n.z = unsignedZ ? float(pixel & 0xFF) * kByteScale : DecodeNormalByte(pixel & 0xFF);
    float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length != 0.0f) {
        n.x /= length;
        n.y /= length;
        n.z /= length;
    }
    return n;
}

// Weights of the normal over the basis: clamped cosines, squared on
// request, scaled to add up to 1 unless all are 0.
static void ComputeWeights(const Geom::Vec3& n, int32_t count, const Geom::Vec3* basis, bool square,
                           float weights[kMaxBasis])
{
    for (int32_t k = 0; k < kMaxBasis; k++)
        weights[k] = 0.0f;
    for (int32_t k = 0; k < count; k++) {
        float cosine = basis[k].x * n.x + basis[k].y * n.y + basis[k].z * n.z;
        weights[k] = std::max(0.0f, cosine);
    }
    if (square)
        for (int32_t k = 0; k < count; k++)
            weights[k] *= weights[k];
    float sum = 0.0f;
    for (int32_t k = 0; k < count; k++)
        sum += weights[k];
    if (sum != 0.0f)
        for (int32_t k = 0; k < count; k++)
            weights[k] /= sum;
}

void Bitmap::BakeBasisWeightsTo(int32_t count, Bitmap& destination, const Geom::Vec3* basis, bool square,
                                bool unsignedZ) const
{
    if (&destination == this) {
        Bitmap result;
        BakeBasisWeightsTo(count, result, basis, square, unsignedZ);
        destination.Swap(result);
        return;
    }
    count = std::min(count, kMaxBasis);
    if (!destination.Resize(std::max(width, 0), std::max(height, 0), kOpaqueBlack) || IsEmpty())
        return;
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* source = Row(y);
        uint32_t* out = destination.Row(y);
        for (int32_t x = 0; x < width; x++) {
            float weights[kMaxBasis];
            ComputeWeights(DecodeNormal(source[x], unsignedZ), count, basis, square, weights);
            uint8_t alpha = count == kMaxBasis ? UnitFloatToByte(weights[3]) : uint8_t(source[x] >> 24);
            out[x] = MakePixel(UnitFloatToByte(weights[0]), UnitFloatToByte(weights[1]),
                               UnitFloatToByte(weights[2]), alpha);
        }
    }
}

void Bitmap::BakeBasisWeights(int32_t count, const Geom::Vec3* basis, bool square, bool unsignedZ)
{
    Bitmap result;
    BakeBasisWeightsTo(count, result, basis, square, unsignedZ);
    Swap(result);
}

} // namespace Image
