/*
 * Carries the pixel work of a half-float RGBA image: sizing, copying, dilating, sampling, halving,
 * raw stream input and output, and conversion to and from 32-bit bitmaps. Row finds a pixel from
 * width alone, so width, height and the pixel array have to change together. Averages and blends
 * are computed in single precision and rounded back to half at the end. The bitmap conversions
 * share two templates that size the destination first and then run a per-pixel function over its
 * rows in parallel.
 */
#include "Image/HalfBitmap.h"

#include "Core/Base/Half.h"
#include "Core/IO/Stream.h"
#include "Image/Bitmap.h"
#include "Image/Dilation.h"
#include "Image/ParallelRows.h"
#include "Image/RawBlock.h"
#include "Image/SampleTaps.h"
#include "Image/Srgb.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Image {

HalfBitmap::HalfBitmap() : width(0), height(0) {}

bool HalfBitmap::Resize(int32_t newWidth, int32_t newHeight, const HalfRgba& fill)
{
    // This comes before the int32 product below, which would overflow for a refused size.
    if (!RawCountFits(newWidth, newHeight))
        return false;
    // At an unchanged size the pixels stay as they are and fill goes unused.
    if (newWidth == width && newHeight == height)
        return true;
    // Pixels keep their linear index, not their place: going from 4 x 4 to 8 x 2, the pixel at (0,
    // 1) has index 4 and ends up at (4, 0).
    pixels.ResizeFill(newWidth * newHeight, fill);
    width = newWidth;
    height = newHeight;
    return true;
}

void HalfBitmap::Fill(const HalfRgba& pixel)
{
    std::fill(pixels.begin(), pixels.end(), pixel);
}

bool HalfBitmap::Blit(const HalfBitmap& source, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t w,
                      int32_t h)
{
    if (!ClipBlit(source.width, source.height, width, height, dstX, dstY, srcX, srcY, w, h))
        return false;
    if (w <= 0 || h <= 0)
        return true;
    // Within one image, copying downwards must start at the last row. With srcY 0, dstY 1 and h 3,
    // the order is row 2 to 3, 1 to 2, 0 to 1; the other order would overwrite row 1 before it was
    // read. Overlap inside a single row is left to memmove.
    bool upward = &source == this && dstY > srcY;
    for (int32_t j = 0; j < h; j++) {
        int32_t row = upward ? h - 1 - j : j;
        std::memmove(Row(dstY + row) + dstX, source.Row(srcY + row) + srcX, size_t(w) * sizeof(HalfRgba));
    }
    return true;
}

namespace {

// Pixel operations of the dilation on half-float pixels.
struct HalfDilationOps {
    HalfBitmap& image;
    float threshold;
    bool keepColour;

    HalfRgba& Pixel(int32_t p) { return image.pixels[p]; }
    // The comparison is strict: with a threshold of 0, a pixel of alpha 0 is invalid and one with
    // any positive alpha is valid.
    bool IsValid(int32_t p) { return HalfToFloat(Pixel(p).a) > threshold; }
    void Invalidate(int32_t p)
    {
        if (keepColour)
            Pixel(p).a = 0;
        else
            Pixel(p) = HalfRgba{ 0, 0, 0, 0 };
    }
    // Float means of R, G and B; alpha stays.
    void Average(int32_t p, const int32_t* neighbours, int32_t n)
    {
        float sums[3] = { 0, 0, 0 };
        for (int32_t k = 0; k < n; k++) {
            const HalfRgba& q = Pixel(neighbours[k]);
            sums[0] += HalfToFloat(q.r);
            sums[1] += HalfToFloat(q.g);
            sums[2] += HalfToFloat(q.b);
        }
        HalfRgba& pixel = Pixel(p);
        // n must be at least 1, since it divides the sums.
        pixel.r = FloatToHalf(sums[0] / float(n));
        pixel.g = FloatToHalf(sums[1] / float(n));
        pixel.b = FloatToHalf(sums[2] / float(n));
    }
};



} // namespace

bool HalfBitmap::DilateColors(float threshold, int32_t passes, bool fourConnected, bool keepColour)
{
    // ops refers to this image, so the dilation edits its pixels in place.
    HalfDilationOps ops{ *this, threshold, keepColour };
    Dilation<HalfDilationOps> dilation(ops, width, height);
    return dilation.Run(passes, fourConnected);
}

HalfRgba HalfBitmap::SampleBilinear(float x, float y) const
{
    if (IsEmpty())
        return HalfRgba{ 0, 0, 0, 0 };
    // Whole coordinates fall on pixels, without a half-pixel shift: x = 2.25 blends columns 2 and
    // 3 with weights 0.75 and 0.25. The 64-bit index leaves room for the + 1 below.
    int64_t ix = TruncateCoordinate(x);
    int64_t iy = TruncateCoordinate(y);
    float fx = x - float(ix);
    float fy = y - float(iy);
    // At the right edge both columns clamp to the same pixel: with width 3, x = 2.25 reads column
    // 2 twice and fx has no effect.
    int32_t left = ClampIndex(ix, width), right = ClampIndex(ix + 1, width);
    int32_t top = ClampIndex(iy, height), bottom = ClampIndex(iy + 1, height);
    Geom::Vec4 t00 = HalfRgbaToVec4(Row(top)[left]), t10 = HalfRgbaToVec4(Row(top)[right]);
    Geom::Vec4 t01 = HalfRgbaToVec4(Row(bottom)[left]), t11 = HalfRgbaToVec4(Row(bottom)[right]);
    Geom::Vec4 upper = t00 + (t10 - t00) * fx;
    Geom::Vec4 lower = t01 + (t11 - t01) * fx;
    return FloatRgbaToHalf(upper + (lower - upper) * fy);
}

void HalfBitmap::Swap(HalfBitmap& other)
{
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(pixels, other.pixels);
}

bool HalfBitmap::HasAlpha() const
{
    for (const HalfRgba& p : pixels)
        if (p.a != 0x3C00)
            return true;
    return false;
}

// Averages blocks of 2^levels pixels a side, dropping columns and rows that don't fill a block: 10
// x 9 at level 2 gives 2 x 2 from the first 8 x 8 pixels. destination must be another image,
// because it is resized before the source is read.
void HalfBitmap::DownsampleTo(HalfBitmap& destination, int32_t levels) const
{
    int32_t shift = std::clamp(levels, 0, 31);
    int32_t columns = int32_t(int64_t(std::max(width, 0)) >> shift);
    int32_t rowCount = int32_t(int64_t(std::max(height, 0)) >> shift);
    // A shift of 31 gives 2^31, one more than int32_t holds, hence the 64-bit shift and the cap.
    int32_t blockWidth = int32_t(std::min<int64_t>(int64_t(1) << shift, INT32_MAX));
    int32_t blockHeight = blockWidth;
    // Both sides are shorter than a block, as for 3 x 3 at level 2: the result is empty, not one
    // pixel.
    if (columns == 0 && rowCount == 0) {
        destination.width = destination.height = 0;
        destination.pixels.Resize(0);
        return;
    }
    // When just one side is shorter than a block, the block shrinks to that side: 10 x 3 at level
    // 2 becomes 2 x 1, each pixel the mean of 4 x 3.
    if (columns == 0) {
        columns = 1;
        blockWidth = width;
    }
    if (rowCount == 0) {
        rowCount = 1;
        blockHeight = height;
    }
    destination.Resize(columns, rowCount, kHalfOpaqueBlack);
    float count = float(int64_t(blockWidth) * blockHeight);
    // Each index writes its own output row and the source is merely read, so the rows need no
    // lock.
    ParallelRows(rowCount, [&](int32_t i) {
        HalfRgba* out = destination.Row(i);
        for (int32_t j = 0; j < columns; j++) {
            Geom::Vec4 sum{ 0, 0, 0, 0 };
            for (int32_t y = i * blockHeight; y < (i + 1) * blockHeight; y++)
                for (int32_t x = j * blockWidth; x < (j + 1) * blockWidth; x++)
                    sum = sum + HalfRgbaToVec4(Row(y)[x]);
            out[j] = FloatRgbaToHalf(Geom::Vec4{ sum.x / count, sum.y / count, sum.z / count, sum.w / count });
        }
    });
}

void HalfBitmap::Downsample(int32_t levels)
{
    // The reduced image is built apart and swapped in; the old pixels are freed with the local.
    HalfBitmap reduced;
    DownsampleTo(reduced, levels);
    Swap(reduced);
}

// As Bitmap::ReadRaw: the stated size is checked against the bytes left,
// or the pixels are collected as they arrive when the stream cannot tell.
bool HalfBitmap::ReadRaw(Stream* stream)
{
    uint32_t w, h;
    if (!stream->ReadU32(w) || !stream->ReadU32(h))
        return false;
    int32_t newWidth = int32_t(w);
    int32_t newHeight = int32_t(h);
    // Sides of 2^31 or more turn negative in the casts above and are refused here.
    if (!RawCountFits(newWidth, newHeight))
        return false;
    int64_t bytes = int64_t(newWidth) * newHeight * int64_t(sizeof(HalfRgba));
    int64_t left = RawBytesLeft(stream);
    if (left >= 0) {
        // Comparing sizes before Resize keeps a short stream that states a huge image from causing
        // a huge allocation. If the read then fails, the image keeps its new size.
        if (bytes > left || !Resize(newWidth, newHeight, kHalfOpaqueBlack))
            return false;
        return ReadRawBytes(stream, pixels.Data(), bytes);
    }
    Array<HalfRgba> arrived;
    if (!ReadRawGrowing(stream, arrived, newWidth * newHeight))
        return false;
    // The image changes only once the pixels have arrived, so a failure on this path leaves it as
    // it was.
    pixels = std::move(arrived);
    width = newWidth;
    height = newHeight;
    return true;
}

bool HalfBitmap::WriteRaw(Stream* stream) const
{
    int32_t w = std::max(width, 0);
    int32_t h = std::max(height, 0);
    if (!stream->WriteU32(uint32_t(w)) || !stream->WriteU32(uint32_t(h)))
        return false;
    // Stops at the first failed write, leaving what was already written in the stream.
    for (int32_t y = 0; y < h; y++)
        if (!WriteRawBytes(stream, Row(y), int64_t(w) * int64_t(sizeof(HalfRgba))))
            return false;
    return true;
}

bool HalfBitmap::Serialize(Stream* stream)
{
    // A stream that is both readable and writable is read.
    if (stream->GetFlags() & kStreamReadable)
        return ReadRaw(stream);
    return WriteRaw(stream);
}

namespace {

// The bytes come in memory order, and the pointer is good only while the referenced pixel lives.
const uint8_t* PixelBytes(const uint32_t& pixel)
{
    return reinterpret_cast<const uint8_t*>(&pixel);
}

// Resizes a half-float destination to the bitmap and converts row by row.
template<class Convert>
void ConvertFromBitmap(HalfBitmap& destination, const Bitmap& source, const Convert& convert)
{
    int32_t w = std::max(source.width, 0);
    int32_t h = std::max(source.height, 0);
    destination.Resize(w, h, kHalfOpaqueBlack);
    ParallelRows(h, [&](int32_t y) {
        const uint32_t* in = source.Row(y);
        HalfRgba* out = destination.Row(y);
        for (int32_t x = 0; x < w; x++)
            out[x] = convert(in[x]);
    });
}

template<class Convert>
void ConvertToBitmap(const HalfBitmap& source, Bitmap& destination, const Convert& convert)
{
    destination.Resize(std::max(source.width, 0), std::max(source.height, 0), Bitmap::kOpaqueBlack);
    ParallelRows(destination.height, [&](int32_t y) {
        const HalfRgba* in = source.Row(y);
        uint32_t* out = destination.Row(y);
        for (int32_t x = 0; x < destination.width; x++)
            out[x] = convert(in[x]);
    });
}

} // namespace

void HalfBitmap::FromSrgbBitmap(const Bitmap& bitmap)
{
    ConvertFromBitmap(*this, bitmap,
                      [](const uint32_t& p) { return FloatRgbaToHalf(SrgbToLinear(PixelBytesToVec4(PixelBytes(p)))); });
}

void HalfBitmap::FromRgb9e5Bitmap(const Bitmap& bitmap)
{
    ConvertFromBitmap(*this, bitmap, [](const uint32_t& p) {
        Geom::Vec3 c = DecodeRgb9e5(p);
        // The shared-exponent word has no alpha, so the pixel becomes opaque; an alpha of 0.5 sent
        // through ToRgb9e5Bitmap and back returns as 1.
        return FloatRgbaToHalf(Geom::Vec4{ c.x, c.y, c.z, 1.0f });
    });
}

void HalfBitmap::FromBitmap(const Bitmap& bitmap)
{
    ConvertFromBitmap(*this, bitmap, [](const uint32_t& p) { return FloatRgbaToHalf(PixelBytesToVec4(PixelBytes(p))); });
}

void HalfBitmap::ToBitmap(Bitmap& bitmap) const
{
    ConvertToBitmap(*this, bitmap, [](const HalfRgba& h) {
        uint8_t bytes[4];
        HalfRgbaToBytes(h, bytes);
        return MakePixel(bytes[0], bytes[1], bytes[2], bytes[3]);
    });
}

void HalfBitmap::ToSrgbBitmap(Bitmap& bitmap) const
{
    ConvertToBitmap(*this, bitmap, [](const HalfRgba& h) { return ColorToPixel(HalfRgbaToSrgbColor(h)); });
}

void HalfBitmap::ToSrgbBitmapNearest(Bitmap& bitmap) const
{
    ConvertToBitmap(*this, bitmap, [](const HalfRgba& h) { return HalfRgbaToSrgbPixel(h); });
}

void HalfBitmap::ToRgb9e5Bitmap(Bitmap& bitmap) const
{
    ConvertToBitmap(*this, bitmap, [](const HalfRgba& h) {
        // v.w is dropped here.
        Geom::Vec4 v = HalfRgbaToVec4(h);
        return EncodeRgb9e5(v.x, v.y, v.z);
    });
}

} // namespace Image
