/*
 * Builds, copies, edits and stores 32-bit images, and fills the one-bit masks made from them.
 * Existing pixels are reached through Row, so a method that changes the layout has to leave size,
 * pixels, storage and row table in agreement. RebuildRows does this for a compact block, while
 * ShrinkTo changes only the size and ReverseRows only the table. Ownership has no flag of its own:
 * it follows from pixels pointing at the start of storage. ReadRaw and WriteRaw share one raw
 * layout, and ToBitMask passes thresholded alpha on to a BitMask.
 */
#include "Image/Bitmap.h"

#include "Core/Base/FatalError.h"
#include "Core/IO/Stream.h"
#include "Image/RawBlock.h"
#include "Image/SampleTaps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Image {

// 0xAABBGGRR (colour bytes read as a word) to 0xAARRGGBB.
static uint32_t AbgrToPixel(uint32_t abgr)
{
    // Alpha and green stay in place while red and blue change places: 0xFF102030 becomes
    // 0xFF302010.
    return (abgr & 0xFF00FF00u) | (abgr & 0xFFu) << 16 | (abgr >> 16 & 0xFFu);
}

Bitmap::Bitmap() : width(0), height(0), pixels(nullptr) {}

Bitmap::Bitmap(int32_t newWidth, int32_t newHeight) : Bitmap()
{
    if (!Resize(newWidth, newHeight, kOpaqueBlack)) {
        char message[128];
        std::snprintf(message, sizeof message, "Assertion failed: %s at line %d in file %s", "Resize(nw, nh)", 38,
                      "image/bitmap/bitmap");
        FatalError(message);
    }
}

Bitmap::Bitmap(const Bitmap& other) : Bitmap()
{
    CopyFrom(other);
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    CopyFrom(other);
    return *this;
}

// An owning source is copied as it shows through its row table, into
// compact storage; a wrapping copy views the same caller memory through the
// same rows.
void Bitmap::CopyFrom(const Bitmap& other)
{
    if (this == &other)
        return;
    // OwnsPixels is also false for null pixels, so the null test is what keeps an empty bitmap
    // from being taken for a wrapping one.
    if (other.pixels != nullptr && !other.OwnsPixels()) {
        width = other.width;
        height = other.height;
        pixels = other.pixels;
        rows = other.rows;
        storage.Resize(0);
        return;
    }
    Array<uint32_t> copied;
    int32_t w = std::max(other.width, 0);
    int32_t h = std::max(other.height, 0);
    copied.Resize(w * h);
    for (int32_t y = 0; y < h && w > 0; y++)
        std::memcpy(copied.Data() + size_t(y) * w, other.Row(y), size_t(w) * 4);
    // From here on the rows are packed at the visible width, whatever stride or order the source
    // had, so the table has to be built anew.
    storage = std::move(copied);
    width = w;
    height = h;
    pixels = w > 0 && h > 0 ? storage.Data() : nullptr;
    RebuildRows();
}

void Bitmap::Swap(Bitmap& other)
{
    // Pixels and storage have to travel together, because ownership is decided by comparing the
    // two.
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(rows, other.rows);
    std::swap(pixels, other.pixels);
    std::swap(storage, other.storage);
}

void Bitmap::RebuildRows()
{
    // Lays the rows out top down with a stride equal to the width. This undoes ReverseRows, and it
    // fits only a block packed at the current width: after ShrinkTo the old stride survives in the
    // row records alone, and rebuilding them would point the rows at the wrong pixels.
    rows.Resize(height);
    for (int32_t y = 0; y < height; y++)
        rows[y] = BitmapRow{ pixels + size_t(y) * size_t(width), width };
}

bool Bitmap::Resize(int32_t newWidth, int32_t newHeight, uint32_t fillABGR)
{
    if (!RawCountFits(newWidth, newHeight))
        return false;
    if (newWidth == width && newHeight == height)
        return true;
    if (newWidth == 0 || newHeight == 0) {
        rows.Clear();
        storage.Clear();
        pixels = nullptr;
        width = height = 0;
        return true;
    }
    Array<uint32_t> fresh;
    fresh.ResizeFill(newWidth * newHeight, AbgrToPixel(fillABGR));
    // Going from 4 x 4 to 6 x 2 keeps 2 rows of 4 pixels; the last 2 pixels of each row keep the
    // fill. The old block is read through Row, so width, height and rows must stay old until the
    // copy is done.
    int32_t keepRows = std::min(newHeight, height);
    int32_t keepColumns = std::min(newWidth, width);
    for (int32_t y = 0; y < keepRows && keepColumns > 0; y++)
        std::memcpy(fresh.Data() + size_t(y) * newWidth, Row(y), size_t(keepColumns) * 4);
    storage = std::move(fresh);
    pixels = storage.Data();
    width = newWidth;
    height = newHeight;
    RebuildRows();
    return true;
}

bool Bitmap::Allocate(int32_t newWidth, int32_t newHeight)
{
    if (!RawCountFits(newWidth, newHeight))
        return false;
    if (newWidth == width && newHeight == height)
        return true;
    storage.Resize(newWidth * newHeight);
    pixels = storage.Data();
    width = newWidth;
    height = newHeight;
    RebuildRows();
    return true;
}

bool Bitmap::ShrinkTo(int32_t newWidth, int32_t newHeight)
{
    if (newWidth < 0 || newHeight < 0)
        return false;
    // The hidden pixels are not brought back by asking for a larger size later: 8 x 8 shrunk to 4
    // x 4 and then set to 8 x 8 goes through Resize, which keeps the visible 4 x 4 and makes the
    // rest opaque black.
    if (newWidth <= width && newHeight <= height) {
        width = newWidth;
        height = newHeight;
        return true;
    }
    return Resize(newWidth, newHeight, kOpaqueBlack);
}

bool Bitmap::WrapPixels(int32_t newWidth, int32_t newHeight, uint32_t* memory)
{
    if (newWidth <= 0 || newHeight <= 0 || memory == nullptr) {
        width = height = 0;
        storage.Resize(0);
        pixels = nullptr;
        rows.Resize(0);
        return true;
    }
    width = newWidth;
    height = newHeight;
    pixels = memory;
    RebuildRows();
    return true;
}

void Bitmap::Fill(const Color& colour)
{
    if (IsEmpty())
        return;
    uint32_t pixel = ColorToPixel(colour);
    // With four equal channels the pixel is one byte repeated, for example 0x80808080, so channel
    // order does not matter and memset can write it. Rows are filled one by one because they need
    // not be adjacent in memory.
    bool byteFill = colour.r == colour.g && colour.g == colour.b && colour.b == colour.a;
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = Row(y);
        if (byteFill)
            std::memset(row, colour.r, size_t(width) * 4);
        else
            std::fill(row, row + width, pixel);
    }
}

void Bitmap::SetAlpha(int32_t value)
{
    // Values outside the byte range are clamped, so 300 acts as 255 and -5 as 0; without that,
    // high bits would be lost in the shift.
    uint32_t alpha = uint32_t(std::clamp(value, 0, 255)) << 24;
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++)
            row[x] = (row[x] & 0x00FFFFFFu) | alpha;
    }
}

void Bitmap::PremultiplyAlpha()
{
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++) {
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            // The division truncates: 200 at alpha 128 gives 25600 / 255 = 100. Alpha 255 leaves a
            // colour as it is and alpha 0 clears it. Nothing records that this was done, and a
            // second call would darken the 100 to 50.
            uint32_t r = (p >> 16 & 0xFF) * a / 255;
            uint32_t g = (p >> 8 & 0xFF) * a / 255;
            uint32_t b = (p & 0xFF) * a / 255;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
}

bool Bitmap::HasAlpha() const
{
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++)
            if (row[x] >> 24 != 255)
                return true;
    }
    return false;
}

bool Bitmap::IsAlphaBinary() const
{
    // Stops at the first alpha strictly between 0 and 255; an empty bitmap counts as binary.
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++) {
            uint32_t a = row[x] >> 24;
            if (a != 0 && a != 255)
                return false;
        }
    }
    return true;
}

void Bitmap::FlipHorizontal()
{
    for (int32_t y = 0; y < height; y++)
        std::reverse(Row(y), Row(y) + width);
}

void Bitmap::FlipVertical()
{
    // Moves the pixels themselves, so a wrapped bitmap's caller memory changes too. The middle row
    // of an odd height stays where it is.
    for (int32_t y = 0, other = height - 1; y < other; y++, other--)
        std::swap_ranges(Row(y), Row(y) + width, Row(other));
}

void Bitmap::ReverseRows()
{
    // Only the records trade places, so pixels still points at the start of the block and
    // ownership is unchanged, but Row(0) is now the block's last row.
    for (int32_t y = 0, other = height - 1; y < other; y++, other--)
        std::swap(rows[y], rows[other]);
}

bool ClipBlit(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
              int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t& width, int32_t& height)
{
    if (dstX < 0 || dstY < 0 || srcX < 0 || srcY < 0)
        return false;
    if (width < 0)
        width = sourceWidth;
    if (height < 0)
        height = sourceHeight;
    // Copying from (3, 2) of a 10 x 10 source to (12, 0) of a 16 x 16 destination with both
    // extents negative gives width min(10, 7, 4) = 4 and height min(10, 8, 16) = 8. A start beyond
    // an edge gives a negative extent, which Blit treats as nothing to copy.
    width = int32_t(std::min<int64_t>({ width, int64_t(sourceWidth) - srcX, int64_t(destinationWidth) - dstX }));
    height = int32_t(std::min<int64_t>({ height, int64_t(sourceHeight) - srcY, int64_t(destinationHeight) - dstY }));
    return true;
}

bool Bitmap::Blit(const Bitmap& source, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY, int32_t w,
                  int32_t h)
{
    if (!ClipBlit(source.width, source.height, width, height, dstX, dstY, srcX, srcY, w, h))
        return false;
    if (w <= 0 || h <= 0)
        return true;
    // Copying within one bitmap downwards must start at the bottom row.
    bool upward = &source == this && dstY > srcY;
    // Moving rows 0 to 3 of one bitmap down by 2 from the top would overwrite rows 2 and 3 before
    // they are read. Overlap within a row is left to memmove.
    for (int32_t j = 0; j < h; j++) {
        int32_t row = upward ? h - 1 - j : j;
        std::memmove(Row(dstY + row) + dstX, source.Row(srcY + row) + srcX, size_t(w) * 4);
    }
    return true;
}

void Bitmap::Translate(int32_t dx, int32_t dy, bool wrap)
{
    if (IsEmpty())
        return;
    // The result is built aside because source and target pixels overlap. Allocate leaves it
    // uninitialised, which is enough here as the loop writes each pixel.
    Bitmap moved;
    moved.Allocate(width, height);
    for (int32_t y = 0; y < height; y++) {
        uint32_t* out = moved.Row(y);
        int64_t sy = int64_t(y) - dy;
        if (wrap)
            sy = WrapIndex(sy, height);
        for (int32_t x = 0; x < width; x++) {
            // Each target pixel looks up its source. With width 4 and dx = 1, column 0 asks for
            // column -1, which gives 0, or column 3 when wrapping.
            int64_t sx = int64_t(x) - dx;
            if (wrap)
                sx = WrapIndex(sx, width);
            bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
            out[x] = inside ? Row(int32_t(sy))[sx] : 0;
        }
    }
    // The result goes back through the row table, so a wrapped bitmap's
    // memory receives it.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(Row(y), moved.Row(y), size_t(width) * 4);
}

static bool IsPixelEmpty(uint32_t pixel, bool anyChannel)
{
    // A transparent pixel with colour left in it, such as 0x00FF0000, is empty by alpha but not
    // when all channels count.
    return anyChannel ? pixel == 0 : (pixel >> 24) == 0;
}

Rect Bitmap::GetAlphaBounds(int32_t margin, bool anyChannel) const
{
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++) {
            if (IsPixelEmpty(row[x], anyChannel))
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    if (maxX < 0)
        return Rect{ 0, 0, 0, 0 };
    // The maxima are inclusive, hence the + 1 in the sizes. Content in columns 2 to 5 of a 10
    // pixel wide image with margin 3 gives x = 0, right = 8 and width 9. The 64-bit sums keep a
    // large margin from overflowing.
    int64_t x = std::max<int64_t>(0, int64_t(minX) - margin);
    int64_t y = std::max<int64_t>(0, int64_t(minY) - margin);
    int64_t right = std::min<int64_t>(width - 1, int64_t(maxX) + margin);
    int64_t bottom = std::min<int64_t>(height - 1, int64_t(maxY) + margin);
    return Rect{ int32_t(x), int32_t(y), int32_t(right - x + 1), int32_t(bottom - y + 1) };
}

void Bitmap::ToBitMask(BitMask& out) const
{
    // If the padded stride makes the mask too large, Create leaves it with height 0 and SetSpan
    // then ignores the rows.
    out.Create(std::max(width, 0), std::max(height, 0));
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++)
            if (row[x] >> 24 >= 128)
                out.SetSpan(y, x, x + 1, true);
    }
}

// The file states the size: refuse what the stream cannot hold, or, when
// it cannot tell, collect the pixels as they arrive before taking them on.
bool Bitmap::ReadRaw(Stream* stream)
{
    uint32_t w, h;
    if (!stream->ReadU32(w) || !stream->ReadU32(h))
        return false;
    // A stored side of 2^31 or more turns negative here and is refused by the count check.
    int32_t newWidth = int32_t(w);
    int32_t newHeight = int32_t(h);
    if (!RawCountFits(newWidth, newHeight))
        return false;
    int64_t bytes = int64_t(newWidth) * newHeight * 4;
    int64_t left = RawBytesLeft(stream);
    if (left >= 0) {
        if (bytes > left || !Resize(newWidth, newHeight, kOpaqueBlack))
            return false;
        // The bitmap already has its new size at this point, so a read that fails halfway leaves
        // it resized and partly filled.
        for (int32_t y = 0; y < height; y++)
            if (!ReadRawBytes(stream, Row(y), int64_t(width) * 4))
                return false;
        return true;
    }
    // On this path the bitmap stays as it was until all pixels have arrived.
    Array<uint32_t> arrived;
    if (!ReadRawGrowing(stream, arrived, newWidth * newHeight))
        return false;
    if (newWidth == 0 || newHeight == 0)
        return Resize(0, 0, kOpaqueBlack);
    storage = std::move(arrived);
    pixels = storage.Data();
    width = newWidth;
    height = newHeight;
    RebuildRows();
    return true;
}

bool Bitmap::WriteRaw(Stream* stream) const
{
    int32_t w = std::max(width, 0);
    int32_t h = std::max(height, 0);
    // Two 32-bit sizes come first, then the rows as shown, without padding. Strides are not
    // stored, so a shrunk or reversed bitmap reads back compact and in its visible order.
    if (!stream->WriteU32(uint32_t(w)) || !stream->WriteU32(uint32_t(h)))
        return false;
    for (int32_t y = 0; y < h; y++)
        if (!WriteRawBytes(stream, Row(y), int64_t(w) * 4))
            return false;
    return true;
}

bool Bitmap::Serialize(Stream* stream)
{
    // The readable flag decides alone: a stream that can be both read and written is read.
    if (stream->GetFlags() & kStreamReadable)
        return ReadRaw(stream);
    return WriteRaw(stream);
}

Color Bitmap::GetPixel(int32_t x, int32_t y, bool wrap) const
{
    if (IsEmpty())
        return Color{ 0, 0, 0, 0 };
    // The empty test above has to come first, since a zero side leaves no range to wrap into.
    if (wrap) {
        x = WrapIndex(x, width);
        y = WrapIndex(y, height);
    }
    if (x < 0 || x >= width || y < 0 || y >= height)
        return Color{ 0, 0, 0, 0 };
    return PixelToColor(Row(y)[x]);
}

void Bitmap::FillRect(const Rect& rect, const Color& colour)
{
    // Clipping first keeps the row and column offsets valid: x = -2 with width 5 on an 8 pixel
    // wide bitmap fills columns 0 to 2.
    Rect clipped = rect;
    clipped.Intersect(Rect{ 0, 0, width, height });
    if (clipped.IsEmpty())
        return;
    uint32_t pixel = ColorToPixel(colour);
    for (int32_t y = clipped.y; y < clipped.y + clipped.height; y++)
        std::fill(Row(y) + clipped.x, Row(y) + clipped.x + clipped.width, pixel);
}

bool Bitmap::IsRowEmpty(int32_t row, bool anyChannel) const
{
    // A row outside the bitmap counts as empty; IsColumnEmpty treats columns the same way.
    if (row < 0 || row >= height)
        return true;
    const uint32_t* pixelsOfRow = Row(row);
    for (int32_t x = 0; x < width; x++)
        if (!IsPixelEmpty(pixelsOfRow[x], anyChannel))
            return false;
    return true;
}

bool Bitmap::IsColumnEmpty(int32_t column, bool anyChannel) const
{
    if (column < 0 || column >= width)
        return true;
    for (int32_t y = 0; y < height; y++)
        if (!IsPixelEmpty(Row(y)[column], anyChannel))
            return false;
    return true;
}

BitMask::BitMask() : width(0), stride(0), height(0), bitCount(0) {}

bool BitMask::Create(int32_t newWidth, int32_t newHeight)
{
    // Width 13 gives stride 16; with height 5 that is 80 bits in (80 + 63) / 64 = 2 words. The
    // 64-bit product cannot overflow before the limit is checked.
    int64_t newStride = (int64_t(newWidth) + 7) & ~int64_t(7);
    int64_t bits = newStride * newHeight;
    words.Resize(0);
    if (newWidth < 0 || newHeight < 0 || bits > INT32_MAX) {
        width = stride = height = bitCount = 0;
        return false;
    }
    width = newWidth;
    stride = int32_t(newStride);
    height = newHeight;
    bitCount = int32_t(bits);
    words.ResizeFill(int32_t((bits + 63) / 64), 0);
    return true;
}

void BitMask::Fill(bool value)
{
    if (!value) {
        std::fill(words.begin(), words.end(), 0);
        return;
    }
    // For 80 bits the last word keeps 80 & 63 = 16 of them, 0xFFFF. A remainder of 0 must skip
    // that step: it means either a full last word, which the mask would clear, or no words at all.
    std::fill(words.begin(), words.end(), ~uint64_t(0));
    // Bits past the last pixel stay clear.
    if (bitCount & 63)
        words.Last() = (uint64_t(1) << (bitCount & 63)) - 1;
}

void BitMask::SetSpan(int32_t row, int32_t from, int32_t to, bool value)
{
    if (row < 0 || row >= height)
        return;
    from = std::max(from, 0);
    to = std::min(to, width);
    // In a mask of stride 16, column 2 of row 4 is bit 66, which is bit 2 of word 1. Clipping to
    // the width rather than the stride keeps a span out of the row's padding, and from at or
    // beyond to changes nothing.
    for (int64_t bit = int64_t(row) * stride + from, end = int64_t(row) * stride + to; bit < end; bit++) {
        uint64_t mask = uint64_t(1) << (bit & 63);
        uint64_t& word = words[int32_t(bit >> 6)];
        word = value ? word | mask : word & ~mask;
    }
}

void BitMask::Swap(BitMask& other)
{
    std::swap(width, other.width);
    std::swap(stride, other.stride);
    std::swap(height, other.height);
    std::swap(words, other.words);
    std::swap(bitCount, other.bitCount);
}

} // namespace Image
