// Image::Bitmap: the system's in-memory 32-bit image. Every image reader
// fills one and the writers, fonts, GUI, lightmaps and thumbnails pass them
// around as plain values (no virtual functions, no reference count).
//
// A pixel is the word 0xAARRGGBB (bytes B, G, R, A in memory). Pixel (x, y)
// is word x of row record y: the row table lets a bitmap view caller memory
// (WrapPixels), show the top-left part of a larger block (ShrinkTo) or run
// its rows bottom-up (ReverseRows) without moving pixels. A bitmap either
// owns its pixels (pixels == storage's first element) or wraps caller memory
// that the caller keeps alive. Copies, Resize and Fill read through the row
// table, so a shrunk or reversed bitmap copies as what it shows, and an
// owning copy is always compact. Sizes of 2^31 pixels or more are refused.
//
// Image::BitMask is the one-bit image of the glyph rasteriser and the
// lightmap baker: bit (x, y) is bit x + y * stride, the stride being the
// width raised to a multiple of 8, least significant bit first per word.
//
// Bitmaps take no locks: several threads may read one; writers own it.
// The filters and mip reductions live in BitmapFilters.cpp.
#pragma once

#include "Core/Containers/Array.h"
#include "Image/Color.h"
#include "Image/Rect.h"

#include <cstdint>

class Stream;
class String;

namespace Image {

class BitMask;
class RectSet;

// The extent of a block copy between images of the given sizes: false for
// a negative coordinate; a negative width or height means the source's; the
// result is clipped to both images and may come out empty.
bool ClipBlit(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
              int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t& width, int32_t& height);

struct BitmapRow {
    uint32_t* pixels;
    int32_t stride;  // in pixels
};

class Bitmap {
public:
    // The opaque black fill of new pixels, as 0xAABBGGRR.
    static constexpr uint32_t kOpaqueBlack = 0xFF000000u;

    Bitmap();
    // Opaque black pixels; a negative side is a fatal assertion.
    Bitmap(int32_t width, int32_t height);
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);

    void CopyFrom(const Bitmap& other);
    void Swap(Bitmap& other);

    // fillABGR is 0xAABBGGRR (a Color's bytes read as a word). False for a
    // negative side or 2^31 pixels or more; a zero side empties the bitmap.
    // Keeps the overlapping top-left part; the bitmap owns its pixels after.
    bool Resize(int32_t width, int32_t height, uint32_t fillABGR);
    // Sets the size without initialising pixels (contents undefined).
    bool Allocate(int32_t width, int32_t height);
    // Smaller on both sides: only the reported size changes and the rows
    // keep their stride; otherwise Resize with opaque black.
    bool ShrinkTo(int32_t width, int32_t height);
    // Views width x height words of caller memory, stride = width; a
    // non-positive side or null memory empties the bitmap. Always true.
    bool WrapPixels(int32_t width, int32_t height, uint32_t* memory);
    void RebuildRows();

    void Fill(const Color& colour);
    void SetAlpha(int32_t value);
    void PremultiplyAlpha();
    bool HasAlpha() const;
    bool IsAlphaBinary() const;
    void FlipHorizontal();
    void FlipVertical();
    // Reverses the row records only; the pixel block stays where it is.
    void ReverseRows();
    // Negative width or height: the source's; false for a negative coordinate.
    bool Blit(const Bitmap& source, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t width,
              int32_t height);
    // Pixel (x, y) becomes old (x - dx, y - dy); outside is 0 unless wrapped.
    void Translate(int32_t dx, int32_t dy, bool wrap);
    Rect GetAlphaBounds(int32_t margin, bool anyChannel) const;
    void ToBitMask(BitMask& out) const;
    bool ReadRaw(Stream* stream);
    bool WriteRaw(Stream* stream) const;
    bool Serialize(Stream* stream);
    // Reads a ".png", ".tga", ".xim" or ".tex" image, the reader chosen by
    // the name's extension in any letter case (ImageLoad.cpp). Load opens
    // the path through the virtual file system. False for a path that does
    // not open, another extension, or a failed read.
    bool Load(const String& path);
    bool LoadFromStream(Stream* stream, const String& name);
    Color GetPixel(int32_t x, int32_t y, bool wrap) const;
    void FillRect(const Rect& rect, const Color& colour);
    // Region forms (RectSetRegion.cpp): FillRect for every rectangle of the
    // set; the region of pixels whose alpha is above threshold, built from
    // one-row runs that the set's band merging joins.
    void FillRectSet(const RectSet& set, const Color& colour);
    void AlphaToRectSet(RectSet& out, int32_t threshold) const;
    bool IsRowEmpty(int32_t row, bool anyChannel) const;
    bool IsColumnEmpty(int32_t column, bool anyChannel) const;

    uint32_t* Row(int32_t y) { return rows[y].pixels; }
    const uint32_t* Row(int32_t y) const { return rows[y].pixels; }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    bool OwnsPixels() const { return pixels != nullptr && pixels == storage.Data(); }

    // Filters (BitmapFilters.cpp). Forms ending in To write into a
    // destination; the others replace this bitmap by the result.
    void Downsample(int32_t levels, float gamma);
    void DownsampleTo(Bitmap& destination, int32_t levels, float gamma) const;
    void Halve();
    void HalveTo(Bitmap& destination) const;
    bool DownsampleFrom(const Bitmap& source, int32_t width, int32_t height, float gamma, int32_t x0, int32_t y0);
    bool DownsampleFrom(const BitMask& source, int32_t width, int32_t height, float gamma, int32_t x0, int32_t y0);
    void DownsampleArea(int32_t width, int32_t height, int32_t x0, int32_t y0, float gamma);
    Color SampleBilinear(float x, float y) const;
    void Scale(int32_t newWidth, int32_t newHeight);
    bool DilateColors(int32_t threshold, int32_t passes, bool fourConnected, bool keepColour);
    float AlphaCoverage(int32_t threshold) const;
    void ScaleAlphaToCoverage(float target, int32_t threshold);
    void HalveSmooth();
    void HalveSmoothTo(Bitmap& destination) const;
    void Convolve(const float* kernel, int32_t size, bool wrap, int32_t amount);

    // The sub-pixel (LCD) filter of TrueType font builds (GlyphRender.cpp):
    // a bitmap three samples per output pixel wide, coverage in alpha,
    // becomes width / 3 pixels wide with each sample's filtered coverage
    // (taps 1, 5, 20, 5, 1, divided by 32) in red, green and blue and their
    // mean in alpha; a pixel fully covered or empty takes that value in all
    // four bytes.
    void SubpixelToRgb();

    // Alpha-channel tools of the font builds and the skin atlas
    // (AlphaTools.cpp).
    // Alpha becomes round((outside - inside) x scale + 128), clamped, where
    // inside and outside are the chamfer distances to the alpha >= 128
    // region and to the rest; colours stay.
    void MakeDistanceField(float scale);
    // Pixels below alpha with exactly one horizontal and one vertical
    // neighbour of alpha >= 128 (outside the image counts as off) take
    // alpha; visited in row order, updated in place.
    void FillDiagonalCorners(int32_t alpha);
    // Sum over all pixels of (alpha - value) squared.
    double AlphaDeviation(double value) const;
    // Of the offsets (0, 0), (1, 0), (0, 1), (1, 1), the one whose mean
    // alpha difference to other shifted by it is lowest, each later one
    // having to improve by at least minImprovement; (0, 0) when the sizes
    // differ.
    void FindAlphaOffset(const Bitmap& other, int32_t& outDx, int32_t& outDy, double minImprovement) const;
    // Copies the lowest row holding non-zero alpha into every row below it.
    void RepeatLastAlphaRow();
    // Whether the 3 x 3 block around (x, y), rows clamped to band ..
    // height - band, holds non-zero alpha inside the image.
    bool HasAlphaAround(int32_t x, int32_t y, int32_t band) const;
    // Copies the border pixels of rect into the one-pixel frame around it,
    // so that filtering at a cell's edge does not pull in its neighbours;
    // frame pixels outside the bitmap are left out.
    void ExtendRectEdges(const Rect& rect);

    // Comparison and normal-map baking (ImageCompare.cpp).
    // Peak signal-to-noise ratio in dB of this bitmap against other over
    // R, G and B (alpha ignored); perceptual weighs the squared channel
    // errors 0.3, 0.59 and 0.11. 0.0 when the sizes differ, +infinity when
    // nothing differs (two empty bitmaps of equal size included).
    double ComputePsnr(const Bitmap& other, bool perceptual) const;
    // Bakes this tangent-space normal map into weights over count basis
    // directions (not normalised here), weight k in red, green, blue and,
    // for count 4, alpha; other channels 0, alpha kept below 4. With square
    // the weights are squared before they are scaled to sum to 1; with
    // unsignedZ blue is 0 ... 1 instead of -1 ... 1. A count above 4 uses
    // the first 4 directions.
    void BakeBasisWeightsTo(int32_t count, Bitmap& destination, const Geom::Vec3* basis, bool square,
                            bool unsignedZ) const;
    void BakeBasisWeights(int32_t count, const Geom::Vec3* basis, bool square, bool unsignedZ);

    int32_t width;
    int32_t height;
    Array<BitmapRow> rows;
    uint32_t* pixels;
    Array<uint32_t> storage;
};

class BitMask {
public:
    BitMask();

    // All bits clear. False (and empty) for a negative side or 2^31 bits or more.
    bool Create(int32_t width, int32_t height);
    void Fill(bool value);
    // Bits from .. to - 1 of one row, clipped to the row.
    void SetSpan(int32_t row, int32_t from, int32_t to, bool value);
    bool Get(int32_t x, int32_t y) const
    {
        int64_t bit = int64_t(y) * stride + x;
        return (words[int32_t(bit >> 6)] >> (bit & 63)) & 1;
    }
    void Swap(BitMask& other);

    int32_t width;
    int32_t stride;
    int32_t height;
    Array<uint64_t> words;
    int32_t bitCount;
};

} // namespace Image
