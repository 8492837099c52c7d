// Image::HalfBitmap: the high-dynamic-range image of the lightmap baker,
// four IEEE half floats (R, G, B, A) per pixel, row after row, no row
// table. It converts to and from 32-bit bitmaps as clamped linear bytes,
// sRGB bytes and RGB9E5 words (the form baked lightmaps are kept in).
//
// Conversions run one row per index of the parallel loop and return when
// every row is done; nothing else may touch the images meanwhile. The other
// operations run on the calling thread without locks. The sRGB conversions
// need ImageInit (they read the colour tables).
#pragma once

#include "Core/Containers/Array.h"
#include "Image/Color.h"

#include <cstdint>

class Stream;

namespace Image {

class Bitmap;

class HalfBitmap {
public:
    HalfBitmap();

    // Keeps the existing pixels in their linear order and stores fill into
    // new ones. False for a negative side or 2^31 pixels or more.
    bool Resize(int32_t width, int32_t height, const HalfRgba& fill);
    void Fill(const HalfRgba& pixel);
    bool Blit(const HalfBitmap& source, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t width,
              int32_t height);
    bool DilateColors(float threshold, int32_t passes, bool fourConnected, bool keepColour);
    HalfRgba SampleBilinear(float x, float y) const;
    void Swap(HalfBitmap& other);
    // Some alpha half differs from 1.0 (0x3C00) bit for bit.
    bool HasAlpha() const;
    void DownsampleTo(HalfBitmap& destination, int32_t levels) const;
    void Downsample(int32_t levels);

    // Width, height (signed 32-bit), then 8-byte pixels, top row first.
    bool ReadRaw(Stream* stream);
    bool WriteRaw(Stream* stream) const;
    bool Serialize(Stream* stream);

    void FromSrgbBitmap(const Bitmap& bitmap);
    void FromRgb9e5Bitmap(const Bitmap& bitmap);
    void FromBitmap(const Bitmap& bitmap);
    void ToBitmap(Bitmap& bitmap) const;
    void ToSrgbBitmap(Bitmap& bitmap) const;
    void ToSrgbBitmapNearest(Bitmap& bitmap) const;
    void ToRgb9e5Bitmap(Bitmap& bitmap) const;

    HalfRgba* Row(int32_t y) { return pixels.Data() + size_t(y) * size_t(width); }
    const HalfRgba* Row(int32_t y) const { return pixels.Data() + size_t(y) * size_t(width); }
    bool IsEmpty() const { return width <= 0 || height <= 0; }

    int32_t width;
    int32_t height;
    Array<HalfRgba> pixels;
};

// (0, 0, 0, 1): the fill of new pixels when reading and converting.
constexpr HalfRgba kHalfOpaqueBlack = { 0, 0, 0, 0x3C00 };

} // namespace Image
