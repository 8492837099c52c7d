/*
 * Decodes a TGA stream into a 32-bit bitmap in stages, each of which must pass before the next
 * begins. Read calls ReadInternal, which has ReadHeader consume the header and the id field, so
 * the stream then stands at the first byte behind them. ReadPixels compares the claimed size with
 * the bytes left, sizes the bitmap and hands its words to the uncompressed or the run-length
 * reader. Both fill it in file order; the descriptor bits are applied afterwards as flips of the
 * finished bitmap.
 */
#include "Image/TgaRead.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Containers/Array.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/RawBlock.h"

#include <algorithm>
#include <cstring>

static bool IsKnownImageType(uint8_t type)
{
    return type == 0 || (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
}

// Meaningful only after IsKnownImageType has accepted the type, since any larger value would pass
// too.
static bool IsRunLength(uint8_t type) { return type >= 9; }

// The header arrives in three reads, each checked before the next.
static bool ReadHeader(Stream* stream, TgaHeader& header)
{
    uint8_t start[3];
    if (!stream->ReadExact(start, 3))
        return false;
    header.idLength = start[0];
    header.colorMapType = start[1];
    header.imageType = start[2];
    if (header.colorMapType > 1 || !IsKnownImageType(header.imageType))
        return false;
    // A file without an image needs no more than these three bytes; the remaining fields keep the
    // zeros the caller set.
    if (header.imageType == 0)
        return true;

    uint8_t map[5];
    if (!stream->ReadExact(map, 5))
        return false;
    header.colorMapFirst = LoadU16(map);
    header.colorMapLength = LoadU16(map + 2);
    header.colorMapEntryBits = map[4];
    uint8_t bits = header.colorMapEntryBits;
    // The entry size matters only when a map is declared; otherwise any value is accepted.
    if (header.colorMapType == 1 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return false;

    uint8_t imageFields[10];
    if (!stream->ReadExact(imageFields, 10))
        return false;
    header.xOrigin = LoadU16(imageFields);
    header.yOrigin = LoadU16(imageFields + 2);
    header.width = LoadU16(imageFields + 4);
    header.height = LoadU16(imageFields + 6);
    header.pixelDepth = imageFields[8];
    header.descriptor = imageFields[9];
    if (header.descriptor & TgaRead::kReservedBits)
        return false;
    return stream->Skip(header.idLength);
}

static uint32_t PixelWord(const uint8_t* p, int32_t pixelBytes)
{
    // The file stores blue, green, red and then alpha, so the 24-bit pixel 10 20 30 (hex) becomes
    // 0xFF302010.
    uint32_t alpha = pixelBytes >= 4 ? p[3] : 255u;
    return alpha << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

static bool ReadUncompressed(Stream* stream, int32_t width, int32_t height, int32_t pixelBytes, uint32_t* out)
{
    Array<uint8_t> row;
    row.Resize(width * pixelBytes);
    for (int32_t y = 0; y < height; y++) {
        if (!stream->ReadExact(row.Data(), row.Count()))
            return false;
        for (int32_t x = 0; x < width; x++)
            *out++ = PixelWord(row.Data() + x * pixelBytes, pixelBytes);
    }
    return true;
}

// Packets may cross rows; one that would run past the last pixel fails.
static bool ReadRunLength(Stream* stream, int32_t pixelCount, int32_t pixelBytes, uint32_t* out)
{
    // Room for the longest literal packet: 128 pixels of 4 bytes, 512 bytes.
    uint8_t literal[128 * TgaRead::kMaxPixelBytes];
    int32_t left = pixelCount;
    while (left > 0) {
        int32_t packet = stream->GetByte();
        if (packet < 0)
            return false;
        // The low seven bits hold the count minus one, the top bit the kind: 0x83 repeats one
        // stored pixel 4 times, 0x03 is followed by 4 separate pixels.
        int32_t count = (packet & 0x7F) + 1;
        // Tested before anything is written, so out never runs past pixelCount words.
        if (count > left)
            return false;
        if (packet & 0x80) {
            if (!stream->ReadExact(literal, pixelBytes))
                return false;
            std::fill(out, out + count, PixelWord(literal, pixelBytes));
        } else {
            if (!stream->ReadExact(literal, count * pixelBytes))
                return false;
            for (int32_t i = 0; i < count; i++)
                out[i] = PixelWord(literal + i * pixelBytes, pixelBytes);
        }
        out += count;
        left -= count;
    }
    return true;
}

// Whether the bytes left can hold the pixel data: all of it uncompressed, or
// at least one packet header and one pixel per 128 pixels run-length coded.
static bool PixelDataFits(const TgaHeader& header, int32_t pixelBytes, int64_t bytesLeft)
{
    int64_t pixels = int64_t(header.width) * header.height;
    // For 300 pixels of 3 bytes this asks for 900 bytes uncompressed, but only 3 packets of 4
    // bytes, 12 in all, when run-length coded. The latter is a lower bound, so ReadRunLength can
    // still run out of data.
    int64_t needed = IsRunLength(header.imageType) ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return needed <= bytesLeft;
}

static bool ReadPixels(Stream* stream, const TgaHeader& header, int32_t pixelBytes, Image::Bitmap& bitmap)
{
    if (!Image::RawCountFits(header.width, header.height))
        return false;
    if (!PixelDataFits(header, pixelBytes, Image::RawBytesLeft(stream)))
        return false;
    if (!bitmap.Resize(header.width, header.height, Image::Bitmap::kOpaqueBlack))
        return false;
    // A fresh bitmap is compact: pixel i of the file order is word i.
    uint32_t* out = bitmap.pixels;
    if (IsRunLength(header.imageType))
        return ReadRunLength(stream, header.width * header.height, pixelBytes, out);
    return ReadUncompressed(stream, header.width, header.height, pixelBytes, out);
}

bool TgaRead::ReadInternal(Stream* stream, Image::Bitmap& bitmap)
{
    bitmap.Resize(0, 0, Image::Bitmap::kOpaqueBlack);
    TgaHeader header = {};
    if (!ReadHeader(stream, header))
        return false;
    // Success with an empty bitmap: callers must expect 0 x 0 even when the result is true.
    if (header.imageType == 0)
        return true;
    if (header.colorMapType == 1) {
        stream->Skip(int64_t((header.colorMapEntryBits + 7) / 8) * header.colorMapLength);
        return false;
    }
    int32_t pixelBytes = header.pixelDepth / 8;
    // Depths of 8 and 16 bits give 1 and 2 bytes and are refused here.
    if (pixelBytes < 3 || pixelBytes > kMaxPixelBytes)
        return false;

    // The size check needs the bytes left; a stream that cannot tell is
    // read whole first, which costs no more than the data it holds.
    MemoryStream rest;
    Stream* source = stream;
    if (Image::RawBytesLeft(stream) < 0) {
        // The header and id are already consumed, so rest receives only what follows them.
        if (!stream->ReadAll(rest.GetBuffer(), 0, INT32_MAX))
            return false;
        source = &rest;
    }
    // A failure midway can leave some rows decoded, hence the reset.
    if (!ReadPixels(source, header, pixelBytes, bitmap)) {
        bitmap.Resize(0, 0, Image::Bitmap::kOpaqueBlack);
        return false;
    }
    // Rows are stored bottom-up unless the bit is set, so this flip happens on a clear bit, the
    // horizontal one on a set bit.
    if (!(header.descriptor & kTopToBottom))
        bitmap.FlipVertical();
    if (header.descriptor & kRightToLeft)
        bitmap.FlipHorizontal();
    return true;
}

bool TgaRead::Read(Stream* stream, Image::Bitmap& bitmap)
{
    if (ReadInternal(stream, bitmap))
        return true;
    bitmap.Resize(0, 0, Image::Bitmap::kOpaqueBlack);
    return false;
}
