#include "Image/XimRead.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Compress/Inflate.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/RawBlock.h"
#include "Image/Srgb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const uint8_t XimRead::kScanToNatural[64] = {
    0,  1,  8,  9,  2,  16, 10, 17, 18, 3,  24, 11, 25, 19, 26, 4,  32, 12, 33, 27, 20, 34,
    5,  28, 35, 40, 13, 41, 21, 42, 36, 29, 43, 6,  48, 14, 49, 22, 50, 37, 44, 30, 51, 7,
    56, 15, 45, 57, 38, 52, 23, 58, 31, 59, 46, 53, 39, 60, 54, 47, 61, 55, 62, 63,
};

void XimHeader::Parse(const uint8_t bytes[32])
{
    magic = LoadU32(bytes);
    version = LoadU16(bytes + 4);
    channelCount = LoadU16(bytes + 6);
    flags = LoadU32(bytes + 8);
    width = int32_t(LoadU32(bytes + 12));
    height = int32_t(LoadU32(bytes + 16));
    payloadSize = LoadU32(bytes + 20);
    std::memcpy(reserved, bytes + 24, 8);
}

XimRead::XimRead() : payloadStored(0) {}

// ---------------------------------------------------------------------------
// Block transform. The inverse DCT is the Arai-Agui-Nakajima factorisation:
// its one-dimensional pass expects input k scaled by sqrt(2) cos(k pi / 16)
// (1 for k = 0) and leaves a total factor of 8 over both passes; the
// prescaled table carries both, so the passes below produce samples directly.

double XimRead::AanScale(int32_t k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0); }

void XimRead::PrescaleTable(const float steps[64], float prescaled[64])
{
    for (int32_t i = 0; i < 8; i++)
        for (int32_t j = 0; j < 8; j++)
            prescaled[i * 8 + j] = float(steps[i * 8 + j] * AanScale(i) * AanScale(j) / 8.0);
}

void XimRead::Dequantize(const int16_t coefficients[64], const float prescaled[64], float block[64])
{
    for (int32_t k = 0; k < 64; k++) {
        int32_t n = kScanToNatural[k];
        block[n] = float(coefficients[k]) * prescaled[n];
    }
}

// One 8-point inverse transform of the values at data[0], data[stride], ...
static void Idct8(float* data, int32_t stride)
{
    float in[8];
    bool acZero = true;
    for (int32_t k = 0; k < 8; k++) {
        in[k] = data[k * stride];
        if (k > 0 && in[k] != 0.0f)
            acZero = false;
    }
    if (acZero) {
        for (int32_t k = 1; k < 8; k++)
            data[k * stride] = in[0];
        return;
    }

    float tmp10 = in[0] + in[4];
    float tmp11 = in[0] - in[4];
    float tmp13 = in[2] + in[6];
    float tmp12 = (in[2] - in[6]) * 1.414213562f - tmp13;
    float even0 = tmp10 + tmp13;
    float even3 = tmp10 - tmp13;
    float even1 = tmp11 + tmp12;
    float even2 = tmp11 - tmp12;

    float z13 = in[5] + in[3];
    float z10 = in[5] - in[3];
    float z11 = in[1] + in[7];
    float z12 = in[1] - in[7];
    float odd7 = z11 + z13;
    float odd11 = (z11 - z13) * 1.414213562f;
    float z5 = (z10 + z12) * 1.847759065f;
    float odd10 = z5 - z12 * 1.082392200f;
    float odd12 = z5 - z10 * 2.613125930f;
    float odd6 = odd12 - odd7;
    float odd5 = odd11 - odd6;
    float odd4 = odd10 - odd5;

    data[0 * stride] = even0 + odd7;
    data[7 * stride] = even0 - odd7;
    data[1 * stride] = even1 + odd6;
    data[6 * stride] = even1 - odd6;
    data[2 * stride] = even2 + odd5;
    data[5 * stride] = even2 - odd5;
    data[3 * stride] = even3 + odd4;
    data[4 * stride] = even3 - odd4;
}

void XimRead::IdctColumn(float* block, int32_t column) { Idct8(block + column, 8); }

void XimRead::IdctRow(float* row) { Idct8(row, 1); }

// Clamping first keeps the conversion defined for any float the transform
// of hostile coefficients can produce.
static int16_t RoundToSample(float v)
{
    v = std::clamp(v, -32768.0f, 32767.0f);
    return int16_t(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

void XimRead::DecodeBlock(const int16_t coefficients[64], const float prescaled[64], int16_t samples[64])
{
    float block[64];
    Dequantize(coefficients, prescaled, block);
    block[0] += 128.0f;
    for (int32_t column = 0; column < 8; column++)
        IdctColumn(block, column);
    for (int32_t row = 0; row < 8; row++)
        IdctRow(block + row * 8);
    for (int32_t i = 0; i < 64; i++)
        samples[i] = RoundToSample(block[i]);
}

// ---------------------------------------------------------------------------
// File reading.

namespace {

// One channel's block grid on the canvas.
struct XimChannel {
    int32_t blockWidth;  // 8 or 16 pixels
    int32_t blockHeight;
    int32_t blocksAcross;
    int32_t blocksDown;
    int32_t firstBlock;  // index of its first block over all channels
};

// A read position inside the payload; reads past its end fail.
struct PayloadCursor {
    const uint8_t* at;
    const uint8_t* end;

    // A signed byte, or after the byte -128 a little-endian 16-bit value.
    bool ReadValue(int32_t& value)
    {
        if (at >= end)
            return false;
        int8_t small = int8_t(*at++);
        if (small != -128) {
            value = small;
            return true;
        }
        if (end - at < 2)
            return false;
        value = int16_t(LoadU16(at));
        at += 2;
        return true;
    }
};

// Everything one decode needs beyond the header.
struct XimLayout {
    XimChannel channels[4];
    int32_t channelCount;
    int64_t blockCount;    // over all channels
    int32_t canvasWidth;   // width and height rounded up to 16
    int32_t canvasHeight;
    float tables[4][64];   // prescaled
    int32_t maskStart;
    // Sequential layout: one cursor per channel; planar: one per scan
    // position.
    PayloadCursor cursors[64];
};

} // namespace

static int64_t RoundUp(int64_t value, int32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Copies or inflates the payload into memory. The buffer grows with the
// data that really arrive, never beyond the size the header states.
static bool ReadPayload(Stream* stream, const XimHeader& header, MemoryStream& payload)
{
    if (header.payloadSize > uint32_t(INT32_MAX))
        return false;
    int64_t expected = header.payloadSize;
    if (header.flags & XimRead::kFlagStored) {
        int64_t left = Image::RawBytesLeft(stream);
        if (left >= 0 && expected > left)
            return false;
        if (!payload.CopyFrom(stream, expected))
            return false;
    } else {
        Inflate inflate(stream, &payload);
        if (!inflate.SetFormat(Inflate::kFormatZlib) || !inflate.Process(expected) || !inflate.IsFinished())
            return false;
    }
    return payload.Rewind();
}

// Block geometry of every channel and the canvas size; false when a side
// cannot be padded within 32 bits or the canvas is too large for a bitmap.
static bool PlanChannels(const XimHeader& header, XimLayout& layout)
{
    if (header.width > INT32_MAX - 15 || header.height > INT32_MAX - 15)
        return false;
    layout.channelCount = header.channelCount;
    layout.canvasWidth = int32_t(RoundUp(header.width, 16));
    layout.canvasHeight = int32_t(RoundUp(header.height, 16));
    if (!Image::RawCountFits(layout.canvasWidth, layout.canvasHeight))
        return false;
    int64_t blocks = 0;
    for (int32_t c = 0; c < layout.channelCount; c++) {
        bool chroma = c == 1 || c == 2;
        XimChannel& channel = layout.channels[c];
        channel.blockWidth = chroma && (header.flags & XimRead::kFlagChromaHalfWidth) ? 16 : 8;
        channel.blockHeight = chroma && (header.flags & XimRead::kFlagChromaHalfHeight) ? 16 : 8;
        channel.blocksAcross = int32_t(RoundUp(header.width, channel.blockWidth) / channel.blockWidth);
        channel.blocksDown = int32_t(RoundUp(header.height, channel.blockHeight) / channel.blockHeight);
        channel.firstBlock = int32_t(blocks);
        blocks += int64_t(channel.blocksAcross) * channel.blocksDown;
    }
    layout.blockCount = blocks;
    return true;
}

// Reads the stream offsets and quantisation tables and checks that the
// masks and the coefficient streams start inside the payload.
static bool ReadTables(const XimHeader& header, MemoryStream& payload, XimLayout& layout)
{
    bool planar = header.version == XimRead::kVersionPlanar;
    int32_t offsetCount = planar ? 1 : layout.channelCount;
    uint32_t offsets[4];
    for (int32_t i = 0; i < offsetCount; i++)
        if (!payload.ReadU32(offsets[i]))
            return false;
    for (int32_t c = 0; c < layout.channelCount; c++) {
        uint8_t steps[64];
        if (!payload.ReadExact(steps, 64))
            return false;
        float asFloats[64];
        for (int32_t i = 0; i < 64; i++)
            asFloats[i] = steps[i];
        XimRead::PrescaleTable(asFloats, layout.tables[c]);
    }
    layout.maskStart = int32_t(payload.Tell());

    int64_t size = payload.DataSize();
    if (layout.blockCount * 8 > size - layout.maskStart)
        return false;
    const uint8_t* data = payload.GetData();
    const uint8_t* end = data + size;
    if (!planar) {
        for (int32_t c = 0; c < layout.channelCount; c++) {
            if (offsets[c] > size)
                return false;
            layout.cursors[c] = PayloadCursor{ data + offsets[c], end };
        }
        return true;
    }
    int64_t area = offsets[0];
    if (area + 252 > size)
        return false;
    layout.cursors[0] = PayloadCursor{ data + area + 252, end };
    for (int32_t k = 1; k < 64; k++) {
        int64_t start = area + 252 + int64_t(LoadU32(data + area + (k - 1) * 4));
        if (start > size)
            return false;
        layout.cursors[k] = PayloadCursor{ data + start, end };
    }
    return true;
}

static uint64_t BlockMask(const uint8_t* masks, int64_t blockCount, int32_t block, bool planar)
{
    if (!planar)
        return LoadU64(masks + int64_t(block) * 8);
    uint64_t mask = 0;
    for (int32_t plane = 0; plane < 8; plane++)
        mask = mask << 8 | masks[plane * blockCount + block];
    return mask;
}

// Fetches the present coefficients of one block (scan order) from the
// cursors: the channel's one cursor, or one per scan position (stride 1).
static bool ReadBlockCoefficients(uint64_t mask, PayloadCursor* cursors, int32_t stride, int16_t coefficients[64],
                                  int32_t& dcDifference)
{
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
    dcDifference = 0;
    while (mask != 0) {
        int32_t k = __builtin_ctzll(mask);
        mask &= mask - 1;
        int32_t value = 0;
        if (!cursors[k * stride].ReadValue(value))
            return false;
        if (k == 0)
            dcDifference = value;
        else
            coefficients[k] = int16_t(value);
    }
    return true;
}

// Writes an 8 x 8 block of samples into byte `channel` of the canvas pixels
// it covers (every second column or row for a 16-pixel block).
static void StoreBlock(Image::Bitmap& canvas, const int16_t samples[64], int32_t channel, int32_t x0, int32_t y0,
                       int32_t stepX, int32_t stepY)
{
    for (int32_t r = 0; r < 8; r++) {
        uint8_t* row = reinterpret_cast<uint8_t*>(canvas.Row(y0 + r * stepY));
        for (int32_t s = 0; s < 8; s++)
            row[(x0 + s * stepX) * 4 + channel] = uint8_t(std::clamp<int32_t>(samples[s + r * 8], 0, 255));
    }
}

static bool DecodeChannels(const XimHeader& header, const MemoryStream& payload, XimLayout& layout,
                           Image::Bitmap& canvas)
{
    bool planar = header.version == XimRead::kVersionPlanar;
    const uint8_t* masks = payload.GetData() + layout.maskStart;
    for (int32_t c = 0; c < layout.channelCount; c++) {
        const XimChannel& channel = layout.channels[c];
        PayloadCursor* cursors = planar ? layout.cursors : &layout.cursors[c];
        int32_t stride = planar ? 1 : 0;
        // 64 bits: hostile differences cannot overflow it in any file that
        // fits 32-bit sizes.
        int64_t predictor = 0;
        int32_t block = channel.firstBlock;
        for (int32_t by = 0; by < channel.blocksDown; by++) {
            for (int32_t bx = 0; bx < channel.blocksAcross; bx++, block++) {
                uint64_t mask = BlockMask(masks, layout.blockCount, block, planar);
                int16_t coefficients[64];
                int32_t difference = 0;
                if (!ReadBlockCoefficients(mask, cursors, stride, coefficients, difference))
                    return false;
                predictor += difference;
                coefficients[0] = int16_t(std::clamp<int64_t>(predictor, INT16_MIN, INT16_MAX));
                int16_t samples[64];
                XimRead::DecodeBlock(coefficients, layout.tables[c], samples);
                StoreBlock(canvas, samples, c, bx * channel.blockWidth, by * channel.blockHeight,
                           channel.blockWidth / 8, channel.blockHeight / 8);
            }
        }
    }
    return true;
}

static void AverageChroma(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    out[1] = uint8_t((a[1] + b[1]) >> 1);
    out[2] = uint8_t((a[2] + b[2]) >> 1);
}

// Fills the odd columns that horizontally halved chroma left out.
static void FillChromaColumns(Image::Bitmap& canvas, int32_t height, bool halfHeight)
{
    int32_t fillWidth = canvas.width;
    int32_t fillHeight = int32_t(RoundUp(height, halfHeight ? 16 : 8));
    int32_t rowStep = halfHeight ? 2 : 1;
    for (int32_t y = 0; y < fillHeight; y += rowStep) {
        uint8_t* row = reinterpret_cast<uint8_t*>(canvas.Row(y));
        for (int32_t x = 1; x <= fillWidth - 3; x += 2)
            AverageChroma(row + x * 4, row + (x - 1) * 4, row + (x + 1) * 4);
        AverageChroma(row + (fillWidth - 1) * 4, row + (fillWidth - 2) * 4, row + (fillWidth - 2) * 4);
    }
}

// Fills the odd rows that vertically halved chroma left out.
static void FillChromaRows(Image::Bitmap& canvas, int32_t width)
{
    int32_t fillHeight = canvas.height;
    for (int32_t y = 1; y < fillHeight; y += 2) {
        uint8_t* row = reinterpret_cast<uint8_t*>(canvas.Row(y));
        const uint8_t* above = reinterpret_cast<const uint8_t*>(canvas.Row(y - 1));
        const uint8_t* below = y + 1 < fillHeight ? reinterpret_cast<const uint8_t*>(canvas.Row(y + 1)) : above;
        for (int32_t x = 0; x < width; x++)
            AverageChroma(row + x * 4, above + x * 4, below + x * 4);
    }
}

static void ConvertToRgb(Image::Bitmap& bitmap, bool keepAlpha)
{
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            uint32_t p = row[x];
            uint32_t rgb = Image::YCbCrTablesToPixel(int32_t(p & 0xFF), int32_t(p >> 8 & 0xFF), int32_t(p >> 16 & 0xFF));
            row[x] = keepAlpha ? (rgb & 0x00FFFFFFu) | (p & 0xFF000000u) : rgb;
        }
    }
}

bool XimRead::Read(Stream* stream, Image::Bitmap& bitmap, int32_t options)
{
    ProfileScope scope(3, "XimRead::Read");
    uint8_t headerBytes[kHeaderSize];
    if (!stream->ReadExact(headerBytes, kHeaderSize))
        return false;
    XimHeader header;
    header.Parse(headerBytes);
    if (header.magic != kMagic || (header.version != kVersionSequential && header.version != kVersionPlanar) ||
        (header.channelCount != 3 && header.channelCount != 4))
        return false;

    MemoryStream payload;
    payloadStored = 0;
    if (!ReadPayload(stream, header, payload))
        return false;
    payloadStored = (header.flags & kFlagStored) ? 1 : 0;
    if (options & kOptionCheckOnly)
        return true;
    if (header.width <= 0 || header.height <= 0)
        return bitmap.Resize(0, 0, Image::Bitmap::kOpaqueBlack);

    XimLayout layout;
    if (!PlanChannels(header, layout) || !ReadTables(header, payload, layout))
        return false;

    // The canvas replaces the caller's bitmap only once decoding succeeded.
    Image::Bitmap canvas;
    if (!canvas.Allocate(layout.canvasWidth, layout.canvasHeight))
        return false;
    bool raw = (options & kOptionRawChannels) != 0;
    if (raw && header.channelCount == 3)
        std::fill(canvas.storage.Data(), canvas.storage.Data() + canvas.storage.Count(), 0xFFFFFFFFu);
    if (!DecodeChannels(header, payload, layout, canvas))
        return false;
    if (layout.channels[1].blockWidth == 16)
        FillChromaColumns(canvas, header.height, layout.channels[1].blockHeight == 16);
    if (layout.channels[1].blockHeight == 16)
        FillChromaRows(canvas, header.width);

    bool reduced = (options & kOptionCompact) ? canvas.Resize(header.width, header.height, Image::Bitmap::kOpaqueBlack)
                                              : canvas.ShrinkTo(header.width, header.height);
    if (!reduced)
        return false;
    if (!raw)
        ConvertToRgb(canvas, header.channelCount == 4);
    bitmap.Swap(canvas);
    return true;
}
