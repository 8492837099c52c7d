/*
 * Tests the XIM block encoder, block decoder and file reader against transforms computed directly
 * in double precision. EncodeImage cuts planes into blocks, runs the real encoder and records the
 * samples the reference decoder gives; BuildPayload lays the coefficients out in either version's
 * format and MakeFile adds the header and optional compression. Reading such a file back and
 * comparing pixels thus checks the reader without relying on its own transform. The failure tests
 * spoil a header, a size or an offset and require the caller's bitmap to stay as it was. DC values
 * are absolute in encoder output but stored as differences in files.
 */
#include "Image/XimEncode.h"
#include "Image/XimRead.h"

#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "Geom/Mat8.h"
#include "Image/Bitmap.h"
#include "Image/Color.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;
using Table = std::array<uint8_t, 64>;
// Scan order; element 0 is the stored DC difference.
using Block = std::array<int32_t, 64>;

// ---------------------------------------------------------------------------
// Double-precision references of the transforms.

double C(int32_t k) { return k == 0 ? std::sqrt(0.125) : 0.5; }

// Samples (unrounded) of scan-order coefficients with absolute DC.
std::array<double, 64> ReferenceDecode(const int32_t* scan, const float* steps)
{
    // Coefficients arrive in scan order but steps are in natural order, so kScanToNatural gives
    // the index for both the target and the step.
    double natural[64];
    for (int32_t k = 0; k < 64; k++)
        natural[XimRead::kScanToNatural[k]] = double(scan[k]) * steps[XimRead::kScanToNatural[k]];
    std::array<double, 64> out;
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++) {
            // Starting at 128 undoes the level shift. C(0) * C(0) is 0.125, so a lone DC of 256
            // with step 1 gives 128 + 32 = 160 everywhere.
            double sum = 128.0;
            for (int32_t v = 0; v < 8; v++)
                for (int32_t u = 0; u < 8; u++)
                    sum += C(u) * C(v) * natural[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            out[y * 8 + x] = sum;
        }
    }
    return out;
}

// Orthonormal DCT-II of level-shifted samples, natural order.
std::array<double, 64> ReferenceTransform(const int32_t* samples, float scale)
{
    std::array<double, 64> out;
    for (int32_t v = 0; v < 8; v++) {
        for (int32_t u = 0; u < 8; u++) {
            // The scale applies before 128 is taken off. 64 samples of 136 at scale 1 sum to 512,
            // and 512 * 0.125 gives a DC of 64. The result is not divided by the steps; callers do
            // that.
            double sum = 0.0;
            for (int32_t y = 0; y < 8; y++)
                for (int32_t x = 0; x < 8; x++)
                    sum += (double(samples[y * 8 + x]) * scale - 128.0) * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            out[v * 8 + u] = C(u) * C(v) * sum;
        }
    }
    return out;
}

// Adds or subtracts a half and lets the cast truncate towards zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundHalfAway(double v) { return int32_t(v >= 0 ? v + 0.5 : v - 0.5); }

// Only the type changes; the order stays natural, as the reference and the encoder take it.
std::array<float, 64> Steps(const Table& table)
{
    std::array<float, 64> steps;
    for (int32_t i = 0; i < 64; i++)
        steps[i] = table[i];
    return steps;
}

Table FlatTable(uint8_t step)
{
    Table t;
    t.fill(step);
    return t;
}

// The elements are narrowed to bytes, the form a payload stores, so the steps have to fit 0 to
// 255.
Table JpegTable(int32_t quality, bool chroma)
{
    Geom::Mat8 m;
    m.SetJpegQuantisation(quality, chroma);
    Table t;
    for (int32_t i = 0; i < 64; i++)
        t[i] = uint8_t(m.Elements()[i]);
    return t;
}

// ---------------------------------------------------------------------------
// A whole-file writer, the layout the reader expects.

void PutU16(Bytes& out, uint32_t v)
{
    // Low byte first: 0x1234 is written as 34 12. PutU32 puts the low half first, so the whole
    // format is little-endian.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(Bytes& out, uint32_t v)
{
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Overwrites four bytes that must already exist. BuildPayload fills in offsets this way once the
// data before them has been laid out, and the failure tests use it to plant bad ones.
void SetU32(Bytes& out, size_t at, uint32_t v)
{
    for (int32_t i = 0; i < 4; i++)
        out[at + i] = uint8_t(v >> (8 * i));
}

// Values from -127 to 127 take one signed byte. 0x80, the pattern of -128, is left free as an
// escape for a 16-bit value that follows low byte first: 300 becomes 80 2C 01 and -128 becomes 80
// 80 FF. The value must fit 16 bits.
void PutValue(Bytes& out, int32_t v)
{
    if (v >= -127 && v <= 127) {
        out.push_back(uint8_t(int8_t(v)));
        return;
    }
    out.push_back(0x80);
    PutU16(out, uint16_t(int16_t(v)));
}

// Bit k stands for scan position k, so a block with a DC and a coefficient at position 5 has mask
// 0x21. Zero coefficients leave no bytes in the streams; the mask alone tells a reader where the
// stored values belong.
uint64_t MaskOf(const Block& block)
{
    uint64_t mask = 0;
    for (int32_t k = 0; k < 64; k++)
        if (block[k] != 0)
            mask |= uint64_t(1) << k;
    return mask;
}

// Blocks per channel, in the reader's block order.
Bytes BuildPayload(uint16_t version, const std::vector<Table>& tables, const std::vector<std::vector<Block>>& blocks)
{
    // The sequential form holds one offset per channel, the tables, an 8-byte mask per block and
    // then each channel's values block by block. The planar form holds a single offset, the
    // tables, the masks split into byte planes, 63 offsets and then the values of all blocks
    // grouped by scan position.
    int32_t channels = int32_t(tables.size());
    std::vector<const Block*> all;
    for (const auto& channel : blocks)
        for (const Block& b : channel)
            all.push_back(&b);
    Bytes out;
    bool planar = version == XimRead::kVersionPlanar;
    // Zeros hold the place of the offsets until the positions they name are known.
    for (int32_t i = 0; i < (planar ? 1 : channels); i++)
        PutU32(out, 0);
    for (const Table& t : tables)
        out.insert(out.end(), t.begin(), t.end());
    if (!planar) {
        for (const Block* b : all) {
            uint64_t mask = MaskOf(*b);
            PutU32(out, uint32_t(mask));
            PutU32(out, uint32_t(mask >> 32));
        }
        for (int32_t c = 0; c < channels; c++) {
            // The offset counts from the start of the payload and must be taken before the
            // channel's first value is added. With three channels of one block the first is 12 +
            // 192 + 24 = 228.
            SetU32(out, 4 * c, uint32_t(out.size()));
            for (const Block& b : blocks[c])
                for (int32_t k = 0; k < 64; k++)
                    if (b[k] != 0)
                        PutValue(out, b[k]);
        }
        return out;
    }
    // Plane 0 collects the top mask byte of each block, scan positions 56 to 63, and plane 7 the
    // lowest, positions 0 to 7.
    for (int32_t plane = 0; plane < 8; plane++)
        for (const Block* b : all)
            out.push_back(uint8_t(MaskOf(*b) >> (56 - 8 * plane)));
    size_t area = out.size();
    SetU32(out, 0, uint32_t(area));
    // Makes room for 63 offsets of 4 bytes, one for each scan position from 1 to 63. Position 0
    // needs none, as its values start right behind them.
    out.resize(area + 252);
    for (int32_t k = 0; k < 64; k++) {
        // These offsets count from the end of the 252 bytes, not from the payload's start. If the
        // DC values take 3 bytes in total, the entry for position 1 is 3. It has to be set before
        // the values of position k are added.
        if (k > 0)
            SetU32(out, area + 4 * (k - 1), uint32_t(out.size() - area - 252));
        for (const Block* b : all)
            if ((*b)[k] != 0)
                PutValue(out, (*b)[k]);
    }
    return out;
}

Bytes Compress(const Bytes& data)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetFormat(Deflate::kFormatZlib);
    int32_t written = 0;
    // The function returns a value, so the fatal ASSERT forms cannot be used here; a failure is
    // recorded and the function goes on.
    EXPECT_TRUE(deflate.Write(data.data(), int32_t(data.size()), written));
    // The end of the deflate data and the zlib checksum are written here, so the output may be
    // copied only afterwards.
    EXPECT_TRUE(deflate.FinishStream());
    return Bytes(output->GetData(), output->GetData() + output->DataSize());
}

// The defaults describe an acceptable 1 x 1 file, so a test sets only what it varies. Width and
// height are signed to allow negative sizes; payloadSize has 64 bits so that -1 can stand apart
// from values up to 0xFFFFFFFF.
struct Header {
    uint32_t magic = XimRead::kMagic;
    uint16_t version = XimRead::kVersionSequential;
    uint16_t channels = 3;
    uint32_t flags = 0;
    int32_t width = 1;
    int32_t height = 1;
    int64_t payloadSize = -1; // -1: the payload's real size
};

// Header, then the payload stored or zlib-compressed as the flags say.
Bytes MakeFile(const Header& h, const Bytes& payload)
{
    Bytes file;
    PutU32(file, h.magic);
    PutU16(file, h.version);
    PutU16(file, h.channels);
    PutU32(file, h.flags);
    PutU32(file, uint32_t(h.width));
    PutU32(file, uint32_t(h.height));
    PutU32(file, uint32_t(h.payloadSize < 0 ? int64_t(payload.size()) : h.payloadSize));
    // The fields take 24 bytes. The other 8 of the 32-byte header get a filler other than 0, so a
    // reader that needed them to be zero would fail.
    file.resize(32, 0xEE);
    // The size field above gives the payload before compression, in both forms.
    Bytes body = (h.flags & XimRead::kFlagStored) ? payload : Compress(payload);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Gives the pixels one side of a block covers. Only channels 1 and 2 can be halved, so luma and
// the fourth channel stay at 8 whatever the flags say.
int32_t BlockSide(const Header& h, int32_t channel, bool horizontal)
{
    uint32_t flag = horizontal ? XimRead::kFlagChromaHalfWidth : XimRead::kFlagChromaHalfHeight;
    return (channel == 1 || channel == 2) && (h.flags & flag) ? 16 : 8;
}

// Rounds up to a multiple of m for v of 0 or more: 37 with 16 gives 48, and 48 stays 48.
int32_t Round(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

// Full-resolution planes (w x h each) encoded with the block encoder; also
// the samples a reader must produce, on the canvas (-1 where the block
// grid puts no sample).
struct Encoded {
    Bytes file;
    std::vector<std::vector<int32_t>> expected;
};

// Handles only the first h.channels planes and tables, so callers may pass four of each for a
// three-channel file.
Encoded EncodeImage(const Header& h, const std::vector<std::vector<uint8_t>>& planes, const std::vector<Table>& tables,
                    bool refine)
{
    int32_t canvasW = Round(h.width, 16), canvasH = Round(h.height, 16);
    Encoded result;
    std::vector<std::vector<Block>> blocks(h.channels);
    result.expected.assign(h.channels, std::vector<int32_t>(size_t(canvasW) * canvasH, -1));
    for (int32_t c = 0; c < h.channels; c++) {
        int32_t bw = BlockSide(h, c, true), bh = BlockSide(h, c, false);
        std::array<float, 64> steps = Steps(tables[c]);
        // The DC prediction starts again at 0 for each channel.
        int32_t previousDc = 0;
        for (int32_t y0 = 0; y0 < h.height; y0 += bh) {
            for (int32_t x0 = 0; x0 < h.width; x0 += bw) {
                int32_t samples[64];
                for (int32_t r = 0; r < 8; r++)
                    for (int32_t s = 0; s < 8; s++) {
                        // A 16-pixel side takes every second pixel, 0, 2 up to 14, without
                        // averaging. Coordinates past the edge are held at the last column or row,
                        // so partial blocks repeat the border pixels.
                        int32_t x = std::min(x0 + s * bw / 8, h.width - 1);
                        int32_t y = std::min(y0 + r * bh / 8, h.height - 1);
                        samples[r * 8 + s] = planes[c][size_t(y) * h.width + x];
                    }
                int16_t coefficients[64];
                XimEncodeBlock(coefficients, samples, steps.data(), refine, 1.0f);
                Block absolute;
                for (int32_t k = 0; k < 64; k++)
                    absolute[k] = coefficients[k];
                // The reference needs the absolute DC, so it runs before the difference is taken
                // below.
                std::array<double, 64> decoded = ReferenceDecode(absolute.data(), steps.data());
                for (int32_t r = 0; r < 8; r++)
                    for (int32_t s = 0; s < 8; s++) {
                        int32_t v = std::clamp(RoundHalfAway(decoded[r * 8 + s]), 0, 255);
                        // Samples land at their full-resolution place on a canvas rounded up to
                        // 16, which has room for blocks that reach past the image. Columns and
                        // rows that halved chroma skips stay -1.
                        result.expected[c][size_t(y0 + r * bh / 8) * canvasW + x0 + s * bw / 8] = v;
                    }
                Block stored = absolute;
                // Absolute DC values 50, 47, 47 are stored as 50, -3, 0. The 0 sets no mask bit
                // and takes no byte.
                stored[0] = absolute[0] - previousDc;
                previousDc = absolute[0];
                blocks[c].push_back(stored);
            }
        }
    }
    // BuildPayload takes the channel count from the number of tables, so surplus ones have to be
    // cut off here.
    result.file = MakeFile(h, BuildPayload(h.version, std::vector<Table>(tables.begin(), tables.begin() + h.channels),
                                           blocks));
    return result;
}

uint8_t ByteOf(const Bitmap& b, int32_t x, int32_t y, int32_t channel)
{
    // Channel 0 is the lowest byte of the 32-bit pixel and channel 3 the highest.
    return uint8_t(b.Row(y)[x] >> (8 * channel));
}

// Checks a raw decode against the encoder's block samples and the chroma
// fill: the first mismatch as text, or "" when all agree.
std::string FirstLayoutMismatch(const Header& h, const Encoded& encoded, const Bitmap& raw)
{
    // This must be the same stride EncodeImage used for its expected samples.
    int32_t canvasW = Round(h.width, 16);
    bool halfW = h.flags & XimRead::kFlagChromaHalfWidth, halfH = h.flags & XimRead::kFlagChromaHalfHeight;
    // All four bytes are checked even for three channels; the missing fourth must then read 255.
    for (int32_t c = 0; c < 4; c++) {
        for (int32_t y = 0; y < h.height; y++) {
            for (int32_t x = 0; x < h.width; x++) {
                int32_t got = ByteOf(raw, x, y, c);
                int32_t expected = c < h.channels ? encoded.expected[c][size_t(y) * canvasW + x] : 255;
                bool chroma = c == 1 || c == 2;
                // Columns and rows the chroma grid skipped hold averages of
                // their neighbours (rows after columns).
                if (chroma && halfH && y % 2 == 1) {
                    // On an image of even height the last odd row has no row below it inside the
                    // image, so nothing is compared there. The same goes for the last column
                    // further down.
                    if (y + 1 >= h.height)
                        continue;
                    // The average is taken from the decoded neighbours themselves and rounds down,
                    // 101 and 104 giving 102, so it must match exactly. Testing rows first
                    // matters: where both directions are halved, an odd row averages finished
                    // rows, including their filled-in columns.
                    expected = (ByteOf(raw, x, y - 1, c) + ByteOf(raw, x, y + 1, c)) >> 1;
                } else if (chroma && halfW && x % 2 == 1) {
                    if (x + 1 >= h.width)
                        continue;
                    expected = (ByteOf(raw, x - 1, y, c) + ByteOf(raw, x + 1, y, c)) >> 1;
                } else if (std::abs(got - expected) <= 1) {
                    continue; // float against double rounding
                }
                if (got != expected)
                    return "channel " + std::to_string(c) + " at " + std::to_string(x) + "," + std::to_string(y) +
                           ": " + std::to_string(got) + " for " + std::to_string(expected);
            }
        }
    }
    return "";
}

// A smooth picture with edges: planes R, G, B, A.
std::vector<std::vector<uint8_t>> TestPicture(int32_t w, int32_t h)
{
    std::vector<std::vector<uint8_t>> rgba(4, std::vector<uint8_t>(size_t(w) * h));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            size_t i = size_t(y) * w + x;
            double dx = x - w * 0.4, dy = y - h * 0.6;
            // The squared radius is 5 percent of the pixel count: 37 x 21 gives about 38.9, a disc
            // of radius 6. Its sharp edge lies on smooth ramps.
            bool inside = dx * dx + dy * dy < w * h * 0.05;
            // Using at least 1 as the divisor keeps an image one pixel wide from dividing by zero.
            // The ramp runs from 40 to 190.
            rgba[0][i] = uint8_t(inside ? 220 : 40 + 150 * x / std::max(w - 1, 1));
            rgba[1][i] = uint8_t(60 + 120 * y / std::max(h - 1, 1));
            // The wave stays between 28 and 228, so the cast to a byte cannot wrap.
            rgba[2][i] = uint8_t(inside ? 30 : 128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
            rgba[3][i] = uint8_t(x * 255 / std::max(w - 1, 1));
        }
    }
    return rgba;
}

std::vector<std::vector<uint8_t>> ToYCbCrPlanes(const std::vector<std::vector<uint8_t>>& rgba)
{
    std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(rgba[0].size()));
    for (size_t i = 0; i < rgba[0].size(); i++) {
        uint8_t ycc[3];
        Image::RgbBytesToYCbCrBytes(rgba[0][i], rgba[1][i], rgba[2][i], ycc);
        planes[0][i] = ycc[0];
        planes[1][i] = ycc[1];
        planes[2][i] = ycc[2];
        // The fourth plane passes through untouched; only the three colour planes are converted.
        planes[3][i] = rgba[3][i];
    }
    return planes;
}

bool ReadBytes(const Bytes& file, Bitmap& bitmap, int32_t options)
{
    RefPtr<MemoryStream> stream = new MemoryStream(file.data(), int32_t(file.size()));
    // A new reader and stream for each call keep one file's state from reaching the next.
    XimRead reader;
    return reader.Read(stream.Get(), bitmap, options);
}

// A bitmap the failure tests expect to find unchanged.
Bitmap Sentinel()
{
    Bitmap b(3, 2);
    b.Row(1)[2] = 0x12345678u;
    return b;
}

void ExpectSentinel(const Bitmap& b)
{
    // The size is checked fatally first, because the pixel below exists only in a bitmap of at
    // least this size.
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.Row(1)[2], 0x12345678u);
}

std::vector<Block> Blocks(int32_t count, const Block& block) { return std::vector<Block>(size_t(count), block); }

Block ZeroBlock() { return Block{}; }

// A 3-channel, unsubsampled payload of blocks per channel.
Bytes ThreeChannelPayload(uint16_t version, int32_t blocksPerChannel, const Block& block)
{
    // Element 0 is a difference, so repeating a block with a non-zero DC shifts the level further
    // with each copy.
    return BuildPayload(version, { FlatTable(1), FlatTable(1), FlatTable(1) },
                        { Blocks(blocksPerChannel, block), Blocks(blocksPerChannel, block),
                          Blocks(blocksPerChannel, block) });
}

} // namespace

// ---------------------------------------------------------------------------
// Block routines.

TEST(XimRead, ScanTableIsTheInverseOfTheEncoderOrder)
{
    // Getting every index back shows more than agreement: no two positions can share an entry, so
    // both tables are permutations of 0 to 63.
    for (int32_t n = 0; n < 64; n++)
        EXPECT_EQ(XimRead::kScanToNatural[Geom::XimScanOrder[n]], n) << n;
}

TEST(XimRead, DecodeBlockIsTheOrthonormalInverseDct)
{
    // The engine's sequence is fixed by the C++ standard, so a seed gives the same blocks in each
    // run and a failing trial can be repeated.
    std::mt19937 random(7);
    for (int32_t trial = 0; trial < 300; trial++) {
        Table table;
        for (uint8_t& t : table)
            t = uint8_t(1 + random() % 40);
        std::array<float, 64> steps = Steps(table);
        float prescaled[64];
        // DecodeBlock takes this prepared table, not the plain steps, so each new set of steps has
        // to be prescaled first.
        XimRead::PrescaleTable(steps.data(), prescaled);
        int16_t coefficients[64] = {};
        int32_t wide[64] = {};
        // Every third trial leaves only the DC or only one row of
        // coefficients, so the shortcut for all-zero AC terms is exercised.
        int32_t present = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 8 : 64;
        // The cast to a signed type comes before the subtraction, which would otherwise wrap below
        // zero. The values run from -30 to 30, and the same ones go to the 32-bit array the
        // reference reads.
        for (int32_t k = 0; k < present; k++)
            wide[k] = coefficients[k] = int16_t(int32_t(random() % 61) - 30);
        int16_t samples[64];
        XimRead::DecodeBlock(coefficients, prescaled, samples);
        std::array<double, 64> reference = ReferenceDecode(wide, steps.data());
        for (int32_t i = 0; i < 64; i++) {
            // The decoder saturates to 16 bits, so the reference is held to the same range before
            // comparing.
            double expected = std::clamp(reference[i], -32768.0, 32767.0);
            // Half a unit covers rounding to an integer and the extra hundredth the float
            // arithmetic.
            ASSERT_LE(std::fabs(samples[i] - expected), 0.5 + 1e-2) << trial << " " << i;
        }
    }
}

TEST(XimRead, DecodeBlockEdgeValues)
{
    float prescaled[64];
    std::array<float, 64> ones = Steps(FlatTable(1));
    XimRead::PrescaleTable(ones.data(), prescaled);
    int16_t samples[64];

    // Nothing present: 128 everywhere, whatever the table.
    int16_t zero[64] = {};
    XimRead::DecodeBlock(zero, prescaled, samples);
    for (int16_t s : samples)
        EXPECT_EQ(s, 128);

    // A DC of 256 with step 1 lifts every sample by 256 / 8.
    int16_t dc[64] = { 256 };
    XimRead::DecodeBlock(dc, prescaled, samples);
    for (int16_t s : samples)
        EXPECT_EQ(s, 160);

    // Results beyond 16 bits clamp instead of wrapping.
    std::array<float, 64> coarse = Steps(FlatTable(255));
    // With step 255 a DC of 32767 means 32767 * 255 / 8, over a million, far past what a 16-bit
    // sample holds.
    XimRead::PrescaleTable(coarse.data(), prescaled);
    int16_t high[64], low[64];
    for (int32_t k = 0; k < 64; k++) {
        high[k] = k == 0 ? 32767 : 0;
        low[k] = k == 0 ? -32768 : 0;
    }
    XimRead::DecodeBlock(high, prescaled, samples);
    for (int16_t s : samples)
        EXPECT_EQ(s, 32767);
    XimRead::DecodeBlock(low, prescaled, samples);
    for (int16_t s : samples)
        EXPECT_EQ(s, -32768);
    int16_t extreme[64];
    // Opposite limits in all 64 positions drive samples past both ends. The test asks that each
    // limit occurs, not at which sample.
    for (int32_t k = 0; k < 64; k++)
        extreme[k] = k % 2 ? 32767 : -32768;
    XimRead::DecodeBlock(extreme, prescaled, samples);
    bool sawHigh = false, sawLow = false;
    for (int16_t s : samples) {
        sawHigh |= s == 32767;
        sawLow |= s == -32768;
    }
    EXPECT_TRUE(sawHigh);
    EXPECT_TRUE(sawLow);
}

// ---------------------------------------------------------------------------
// Block encoder.

TEST(XimEncode, CoefficientsAreTheQuantisedOrthonormalDct)
{
    std::mt19937 random(11);
    for (int32_t trial = 0; trial < 200; trial++) {
        int32_t samples[64];
        for (int32_t& s : samples)
            s = int32_t(random() % 256);
        Table table;
        for (uint8_t& t : table)
            t = uint8_t(1 + random() % 30);
        // Odd trials use scale 1 and even ones 0.75, where a sample of 200 becomes 150 before 128
        // is taken off.
        float scale = trial % 2 ? 1.0f : 0.75f;
        std::array<float, 64> steps = Steps(table);
        int16_t coefficients[64];
        XimEncodeBlock(coefficients, samples, steps.data(), false, scale);
        std::array<double, 64> reference = ReferenceTransform(samples, scale);
        for (int32_t n = 0; n < 64; n++) {
            double expected = reference[n] / steps[n];
            // The reference and the steps are in natural order but the encoder writes scan order,
            // hence the lookup. Rounding to the nearest integer allows 0.5 of difference.
            ASSERT_LE(std::fabs(coefficients[Geom::XimScanOrder[n]] - expected), 0.5 + 1e-3) << trial << " " << n;
        }
    }
}

TEST(XimEncode, FlatAndExtremeBlocks)
{
    std::array<float, 64> ones = Steps(FlatTable(1));
    int32_t samples[64];
    int16_t coefficients[64];

    std::fill(samples, samples + 64, 128);
    // 128 is exactly the level shift, so nothing is left to code and the returned error is exactly
    // 0.
    EXPECT_EQ(XimEncodeBlock(coefficients, samples, ones.data(), true, 1.0f), 0.0f);
    for (int16_t c : coefficients)
        EXPECT_EQ(c, 0);

    std::fill(samples, samples + 64, 136);
    XimEncodeBlock(coefficients, samples, ones.data(), false, 1.0f);
    // Each sample is 8 above the level shift, and the DC is 8 times the mean: 8 * 8 = 64.
    EXPECT_EQ(coefficients[0], 64);
    for (int32_t k = 1; k < 64; k++)
        EXPECT_EQ(coefficients[k], 0) << k;

    std::fill(samples, samples + 64, 100000);
    XimEncodeBlock(coefficients, samples, ones.data(), false, 1.0f);
    // The DC would be (100000 - 128) * 8 = 798976, so it must stop at the 16-bit limit instead of
    // wrapping.
    EXPECT_EQ(coefficients[0], 32767);
    std::fill(samples, samples + 64, -100000);
    XimEncodeBlock(coefficients, samples, ones.data(), false, 1.0f);
    EXPECT_EQ(coefficients[0], -32768);
    // A step of 0 gives 0 where the coefficient is 0 and the limits elsewhere.
    std::array<float, 64> zeros{};
    std::fill(samples, samples + 64, 200);
    // The DC is (200 - 128) * 8 = 576, and dividing by 0 ends at the upper limit. The other terms
    // are 0 / 0 and must not turn into some arbitrary integer.
    XimEncodeBlock(coefficients, samples, zeros.data(), false, 1.0f);
    EXPECT_EQ(coefficients[0], 32767);
    EXPECT_EQ(coefficients[1], 0);

    int16_t narrow[64];
    // The samples run from -300 to 267, beyond a byte on both sides. The 16-bit entry point must
    // give the same 64 coefficients as the 32-bit one.
    for (int32_t i = 0; i < 64; i++)
        narrow[i] = int16_t(i * 9 - 300);
    for (int32_t i = 0; i < 64; i++)
        samples[i] = narrow[i];
    int16_t wide[64];
    XimEncodeBlock(wide, samples, ones.data(), false, 0.5f);
    XimEncodeBlock16(coefficients, narrow, ones.data(), false, 0.5f);
    EXPECT_EQ(std::memcmp(wide, coefficients, sizeof wide), 0);
}

// With step 1 the block decoder gives the samples back to within one.
TEST(XimEncode, RoundTripsThroughTheBlockDecoder)
{
    std::mt19937 random(3);
    std::array<float, 64> ones = Steps(FlatTable(1));
    float prescaled[64];
    XimRead::PrescaleTable(ones.data(), prescaled);
    for (int32_t trial = 0; trial < 200; trial++) {
        int32_t samples[64];
        for (int32_t& s : samples)
            s = int32_t(random() % 256);
        int16_t coefficients[64];
        // Even trials refine and odd ones do not, so the bound of one holds in both modes.
        XimEncodeBlock(coefficients, samples, ones.data(), trial % 2 == 0, 1.0f);
        int16_t decoded[64];
        XimRead::DecodeBlock(coefficients, prescaled, decoded);
        for (int32_t i = 0; i < 64; i++)
            ASSERT_LE(std::abs(decoded[i] - samples[i]), 1) << trial << " " << i;
    }
}

TEST(XimEncode, RefinementReturnsTheDecodedErrorAndNeverRaisesIt)
{
    std::mt19937 random(5);
    int32_t improved = 0;
    for (int32_t trial = 0; trial < 100; trial++) {
        // Qualities 10 to 69 with luma and chroma tables in turn give steps coarse enough for a
        // changed coefficient to make a difference.
        Table table = JpegTable(10 + trial % 60, trial % 2 == 1);
        std::array<float, 64> steps = Steps(table);
        float prescaled[64];
        XimRead::PrescaleTable(steps.data(), prescaled);
        int32_t samples[64];
        // Noise of 0 to 63 on a ramp of 0 to 140 stays at or below 203, inside the byte range.
        for (int32_t i = 0; i < 64; i++)
            samples[i] = int32_t(random() % 64) + (i % 8) * 20;

        // Measures the squared error through the real block decoder, rounding included, since that
        // is the figure the encoder has to return.
        auto errorOf = [&](const int16_t* coefficients) {
            int16_t decoded[64];
            XimRead::DecodeBlock(coefficients, prescaled, decoded);
            double sum = 0.0;
            for (int32_t i = 0; i < 64; i++)
                sum += double(samples[i] - decoded[i]) * (samples[i] - decoded[i]);
            return sum;
        };
        int16_t plain[64], refined[64];
        XimEncodeBlock(plain, samples, steps.data(), false, 1.0f);
        float returned = XimEncodeBlock(refined, samples, steps.data(), true, 1.0f);
        double before = errorOf(plain), after = errorOf(refined);
        // Exact equality is possible because the error is a sum of squared integers, which a float
        // holds exactly up to 2^24. Even 64 samples that are off by 255 add up to just 4,161,600.
        EXPECT_EQ(double(returned), after) << trial;
        EXPECT_LE(after, before) << trial;
        int32_t changes = 0;
        for (int32_t k = 0; k < 64; k++) {
            // Refinement may move one coefficient of the block by one step and must leave the
            // others alone.
            EXPECT_LE(std::abs(plain[k] - refined[k]), 1) << trial;
            changes += plain[k] != refined[k];
        }
        EXPECT_LE(changes, 1);
        improved += after < before;
    }
    // An encoder that ignored the refine argument would meet every bound above; this asks for a
    // real gain in at least one trial.
    EXPECT_GT(improved, 0);
}

// ---------------------------------------------------------------------------
// Whole files.

// Every layout, payload form, chroma subsampling and channel count: the raw
// channels are the blocks' samples where the grid puts them and averages of
// their neighbours in between.
TEST(XimRead, DecodesEveryLayoutToTheBlockSamples)
{
    // Neither side is a multiple of 8, so the right and bottom blocks are partial: 5 x 3 blocks
    // for a full channel and 3 x 2 where both directions are halved.
    const int32_t w = 37, h = 21;
    std::vector<std::vector<uint8_t>> planes = ToYCbCrPlanes(TestPicture(w, h));
    std::vector<Table> tables = { JpegTable(85, false), JpegTable(85, true), JpegTable(85, true), FlatTable(4) };
    for (uint16_t version : { XimRead::kVersionSequential, XimRead::kVersionPlanar })
        for (uint32_t stored : { 0u, 1u })
            for (uint32_t chroma : { 0u, 2u, 4u, 6u })
                for (uint16_t channels : { uint16_t(3), uint16_t(4) }) {
                    Header header;
                    header.version = version;
                    header.channels = channels;
                    // The literals in the loops are flag bits: 1 for a stored payload, 2 and 4 for
                    // the two chroma halvings. Together the loops make 32 files.
                    header.flags = stored | chroma;
                    header.width = w;
                    header.height = h;
                    SCOPED_TRACE(testing::Message() << "version " << version << " flags " << header.flags
                                                    << " channels " << channels);
                    Encoded encoded = EncodeImage(header, planes, tables, false);
                    Bitmap raw;
                    // Raw channels skip the colour conversion, so the bytes compare directly with
                    // the planes EncodeImage predicted.
                    ASSERT_TRUE(ReadBytes(encoded.file, raw, XimRead::kOptionRawChannels | XimRead::kOptionCompact));
                    ASSERT_EQ(raw.width, w);
                    ASSERT_EQ(raw.height, h);
                    EXPECT_EQ(FirstLayoutMismatch(header, encoded, raw), "");
                }
}

// Colour conversion: JFIF YCbCr to RGB, alpha 255 or the fourth channel.
TEST(XimRead, ConvertsYCbCrToRgb)
{
    const int32_t w = 24, h = 18;
    std::vector<std::vector<uint8_t>> rgba = TestPicture(w, h);
    std::vector<Table> tables = { JpegTable(95, false), JpegTable(95, true), JpegTable(95, true), FlatTable(2) };
    // Halving the chroma costs quality at the picture's sharp colour edges.
    struct Case {
        uint16_t channels;
        uint32_t flags;
        double minimumPsnr;
    };
    for (const Case& c : { Case{ 3, 0, 36.0 }, Case{ 4, 0, 36.0 }, Case{ 3, 6, 25.0 }, Case{ 4, 2, 25.0 } }) {
        uint16_t channels = c.channels;
        Header header;
        header.channels = channels;
        header.flags = c.flags;
        header.width = w;
        header.height = h;
        Encoded encoded = EncodeImage(header, ToYCbCrPlanes(rgba), tables, true);
        Bitmap raw, rgb;
        // The file is read twice. The raw pass supplies the decoded YCbCr values for the reference
        // formula, so coding loss plays no part in the check of the conversion.
        ASSERT_TRUE(ReadBytes(encoded.file, raw, XimRead::kOptionRawChannels));
        ASSERT_TRUE(ReadBytes(encoded.file, rgb, 0));
        ASSERT_EQ(rgb.width, w);
        double squared = 0.0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                double Y = ByteOf(raw, x, y, 0), cb = ByteOf(raw, x, y, 1) - 128.0, cr = ByteOf(raw, x, y, 2) - 128.0;
                double expected[3] = { Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb };
                Image::Color got = Image::PixelToColor(rgb.Row(y)[x]);
                uint8_t channelsGot[3] = { got.r, got.g, got.b };
                for (int32_t i = 0; i < 3; i++) {
                    ASSERT_NEAR(channelsGot[i], std::clamp(expected[i], 0.0, 255.0), 1.0) << x << "," << y;
                    // This second measure goes back to the source picture and so includes the
                    // coding loss.
                    double d = double(channelsGot[i]) - rgba[i][size_t(y) * w + x];
                    squared += d * d;
                }
                EXPECT_EQ(got.a, channels == 4 ? ByteOf(raw, x, y, 3) : 255);
            }
        }
        // Against the source picture the image keeps its quality.
        double psnr = 10.0 * std::log10(255.0 * 255.0 / (squared / (w * h * 3)));
        // 36 dB corresponds to a mean squared error of about 16 and 25 dB to about 206.
        EXPECT_GT(psnr, c.minimumPsnr) << channels << " " << c.flags;
    }
}

TEST(XimRead, SmallImagesAndOptions)
{
    // A 1 x 1 image with nothing coded: one block per plain channel, one
    // 16 x 16 area per subsampled chroma channel, mid grey.
    for (uint32_t flags : { uint32_t(XimRead::kFlagStored), XimRead::kFlagStored | 6u }) {
        Header header;
        header.flags = flags;
        Bytes file = MakeFile(header, ThreeChannelPayload(header.version, 1, ZeroBlock()));
        Bitmap b;
        ASSERT_TRUE(ReadBytes(file, b, 0));
        ASSERT_EQ(b.width, 1);
        ASSERT_EQ(b.height, 1);
        // Y, Cb and Cr of 128 convert to an RGB of 128, 128, 128, so the converted and the raw
        // reading below give the same pixel, with alpha 255.
        EXPECT_EQ(b.Row(0)[0], 0xFF808080u);
        // Without compaction the padded rows stay.
        EXPECT_EQ(b.rows[0].stride, 16);
        // The canvas is rounded up to 16 x 16, which makes 256 pixels for an image of one;
        // compaction leaves just that one.
        EXPECT_EQ(b.storage.Count(), 256);
        ASSERT_TRUE(ReadBytes(file, b, XimRead::kOptionCompact));
        EXPECT_EQ(b.storage.Count(), 1);
        ASSERT_TRUE(ReadBytes(file, b, XimRead::kOptionRawChannels));
        EXPECT_EQ(b.Row(0)[0], 0xFF808080u);
    }

    // An escaped coefficient -128, 0x00, 0x01 is 256: with step 1 the DC
    // difference lifts luma by 32.
    Header header;
    header.flags = XimRead::kFlagStored;
    Bytes payload;
    {
        Block dc = ZeroBlock();
        dc[0] = 256;
        payload = BuildPayload(header.version, { FlatTable(1), FlatTable(1), FlatTable(1) },
                               { { dc }, { ZeroBlock() }, { ZeroBlock() } });
        // Channel 0's offset is 228 here, so its low 16 bits are enough.
        size_t streamStart = payload[0] | payload[1] << 8;
        EXPECT_EQ(payload[streamStart], 0x80);
        EXPECT_EQ(payload[streamStart + 1], 0x00);
        EXPECT_EQ(payload[streamStart + 2], 0x01);
    }
    Bitmap b;
    ASSERT_TRUE(ReadBytes(MakeFile(header, payload), b, XimRead::kOptionRawChannels));
    // Luma is 128 + 32 = 160, or 0xA0, in the lowest byte; both chroma channels stay at 128.
    EXPECT_EQ(b.Row(0)[0], 0xFF8080A0u);

    // Width or height 0: an empty bitmap and success; check-only touches
    // nothing.
    for (int32_t side : { 0, -5 }) {
        Header empty;
        empty.width = side;
        Bitmap e = Sentinel();
        // Four bytes could not hold even the tables, so success depends on the empty size being
        // recognised before the payload's layout is checked. The bitmap is still replaced: its
        // width goes from 3 to 0.
        EXPECT_TRUE(ReadBytes(MakeFile(empty, Bytes(4, 0)), e, 0));
        EXPECT_EQ(e.width, 0);
        EXPECT_EQ(e.height, 0);
    }
    Bitmap untouched = Sentinel();
    // The reader is a local here, unlike in ReadBytes, because payloadStored is looked at after
    // the call.
    XimRead reader;
    Bytes file = MakeFile(header, payload);
    RefPtr<MemoryStream> stream = new MemoryStream(file.data(), int32_t(file.size()));
    EXPECT_TRUE(reader.Read(stream.Get(), untouched, XimRead::kOptionCheckOnly));
    EXPECT_EQ(reader.payloadStored, 1);
    ExpectSentinel(untouched);
}

TEST(XimRead, RejectsBadHeaders)
{
    Header good;
    Bytes payload = ThreeChannelPayload(good.version, 1, ZeroBlock());
    struct Case {
        const char* what;
        Header header;
        size_t cut; // bytes kept, 0 = all
    };
    std::vector<Case> cases;
    // 31 bytes are one short of the fixed header.
    cases.push_back({ "short header", good, 31 });
    Header h = good;
    h.magic = 0x1B6D6978u;
    cases.push_back({ "magic", h, 0 });
    // Starting again from the good header leaves each case with a single fault, so a rejection can
    // be put down to it.
    h = good;
    h.version = 0x0102;
    cases.push_back({ "version", h, 0 });
    // The counts lie on either side of the accepted 3 and 4.
    for (uint16_t channels : { 0, 2, 5 }) {
        h = good;
        h.channels = channels;
        cases.push_back({ "channels", h, 0 });
    }
    for (const Case& c : cases) {
        Bytes file = MakeFile(c.header, payload);
        if (c.cut)
            file.resize(c.cut);
        Bitmap b = Sentinel();
        EXPECT_FALSE(ReadBytes(file, b, 0)) << c.what;
        ExpectSentinel(b);
    }
}

// A stream that cannot tell its size, like a socket.
class UnsizedStream : public MemoryStream {
public:
    UnsizedStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
    // Seeking is not reported and neither size nor position is known, so a short payload shows
    // itself only when the data runs out.
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }
};

// The payload size in the header is a limit, never an allocation: stored
// data must be there, inflated data may not outgrow it.
TEST(XimRead, RejectsPayloadsThatDisagreeWithTheHeader)
{
    Header header;
    Bytes payload = ThreeChannelPayload(header.version, 1, ZeroBlock());
    struct Case {
        const char* what;
        uint32_t flags;
        int64_t payloadSize;
        int32_t damage; // -1: none; else the offset from the end of a byte to flip
    };
    const Case cases[] = {
        { "stored, larger than the file", XimRead::kFlagStored, 0x7FFFFFF0, -1 },
        { "stored, one byte short", XimRead::kFlagStored, int64_t(payload.size()) + 1, -1 },
        { "stored, beyond 31 bits", XimRead::kFlagStored, 0xFFFFFFF0, -1 },
        { "zlib, inflates past the size", 0, int64_t(payload.size()) - 1, -1 },
        { "zlib, beyond 31 bits", 0, 0x80000000, -1 },
        { "zlib, bad Adler-32", 0, -1, 1 },
        { "zlib, bad data", 0, -1, 8 },
    };
    for (const Case& c : cases) {
        header.flags = c.flags;
        header.payloadSize = c.payloadSize;
        Bytes file = MakeFile(header, payload);
        // The byte is counted back from the end: 1 hits the 4-byte Adler-32 trailer, 8 the deflate
        // data before it.
        if (c.damage >= 0)
            file[file.size() - 1 - c.damage] ^= 0x55;
        Bitmap b = Sentinel();
        EXPECT_FALSE(ReadBytes(file, b, 0)) << c.what;
        ExpectSentinel(b);
        // The same bytes come again from a stream without a size, so the rejection cannot rest on
        // comparing the header with the stream's length. The bitmap is still the sentinel from the
        // first attempt.
        RefPtr<UnsizedStream> unsized = new UnsizedStream(file.data(), int32_t(file.size()));
        XimRead reader;
        EXPECT_FALSE(reader.Read(unsized.Get(), b, 0)) << c.what;
        ExpectSentinel(b);
    }
    // A truncated zlib stream fails too, and one that stops short of the
    // stated size leaves a payload the layout checks then judge.
    header.flags = 0;
    header.payloadSize = -1;
    Bytes file = MakeFile(header, payload);
    // Removes the whole checksum and the last two bytes of deflate data.
    file.resize(file.size() - 6);
    Bitmap b = Sentinel();
    EXPECT_FALSE(ReadBytes(file, b, 0));
    header.payloadSize = int64_t(payload.size()) + 1000;
    // Inflating to 1000 bytes less than stated is accepted, because the tables and masks the
    // layout needs are all there.
    EXPECT_TRUE(ReadBytes(MakeFile(header, payload), b, 0));
    EXPECT_EQ(b.width, 1);
}

// Sizes, offsets and streams that reach outside the payload fail before
// the canvas is made or while decoding, and leave the bitmap alone.
TEST(XimRead, RejectsLayoutsOutsideThePayload)
{
    struct Case {
        const char* what;
        uint16_t version;
        int32_t width;
        int32_t height;
        int32_t blocks; // per channel in the payload
        Block block;
        int32_t patchAt; // payload offset of a u32 to overwrite, -1 none
        uint32_t patch;
        int32_t cut;     // payload bytes removed from the end
    };
    // Holds 33 escaped values of 3 bytes and 31 single bytes, 130 bytes per block, so both
    // encodings are met wherever a stream is cut.
    Block full;
    for (int32_t k = 0; k < 64; k++)
        full[k] = k == 0 ? 300 : (k % 2 ? -200 : 5);
    // INT32_MAX - 14 is the smallest height that rounds up to 2^31 at a multiple of 16. A patch at
    // offset 4 replaces channel 1's offset, one at 0 the planar area's offset. The last value of a
    // full block is -200, stored as 80 38 FF, so a cut of 1 splits an escape.
    const Case cases[] = {
        // 4096 x 4096 pixels need 786,432 masks; the payload holds 3.
        { "masks missing", XimRead::kVersionSequential, 4096, 4096, 1, ZeroBlock(), -1, 0, 0 },
        { "planar masks missing", XimRead::kVersionPlanar, 64, 64, 1, ZeroBlock(), -1, 0, 0 },
        { "width rounds past 31 bits", XimRead::kVersionSequential, INT32_MAX - 3, 1, 1, ZeroBlock(), -1, 0, 0 },
        { "height rounds past 31 bits", XimRead::kVersionSequential, 1, INT32_MAX - 14, 1, ZeroBlock(), -1, 0, 0 },
        { "canvas too large", XimRead::kVersionSequential, 65536, 65536, 1, ZeroBlock(), -1, 0, 0 },
        { "channel offset past the end", XimRead::kVersionSequential, 8, 8, 1, full, 4, 0x10000, 0 },
        { "coefficient area past the end", XimRead::kVersionPlanar, 8, 8, 1, full, 0, 0x10000, 0 },
        { "scan stream past the end", XimRead::kVersionPlanar, 8, 8, 1, full, -2, 0x10000, 0 },
        { "coefficients run out", XimRead::kVersionSequential, 8, 8, 1, full, -1, 0, 5 },
        { "planar coefficients run out", XimRead::kVersionPlanar, 8, 8, 1, full, -1, 0, 1 },
        { "escape cut short", XimRead::kVersionSequential, 8, 8, 1, full, -1, 0, 1 },
        { "tables cut short", XimRead::kVersionSequential, 8, 8, 0, full, -1, 0, 100 },
    };
    for (const Case& c : cases) {
        Bytes payload = ThreeChannelPayload(c.version, c.blocks, c.block);
        if (c.patchAt == -2) {
            // The u32 offset of scan position 5 inside the coefficient area.
            uint32_t area = uint32_t(payload[0] | payload[1] << 8 | payload[2] << 16 | payload[3] << 24);
            // Entry 4 belongs to position 5, because position 0 has no entry.
            SetU32(payload, area + 4 * 4, c.patch);
        } else if (c.patchAt >= 0) {
            SetU32(payload, size_t(c.patchAt), c.patch);
        }
        payload.resize(payload.size() - size_t(c.cut));
        // MakeFile states the size after patching and cutting, so header and body agree and the
        // layout alone is wrong. Compressed and stored forms must both be refused.
        for (uint32_t stored : { 0u, 1u }) {
            Header header;
            header.version = c.version;
            header.flags = stored;
            header.width = c.width;
            header.height = c.height;
            Bitmap b = Sentinel();
            EXPECT_FALSE(ReadBytes(MakeFile(header, payload), b, 0)) << c.what << " " << stored;
            ExpectSentinel(b);
        }
    }
}

// DC differences add up in 64 bits: far more than 2^31 in total, and the
// samples saturate instead of wrapping.
TEST(XimRead, HugeDcSumsSaturate)
{
    const int32_t side = 2064; // 258 x 258 blocks, each adding 32767
    Block up = ZeroBlock(), down = ZeroBlock();
    up[0] = 32767;
    down[0] = -32768;
    // 66,564 blocks of 32767 add up to 2,181,102,588, past the 2,147,483,647 a signed 32-bit sum
    // can hold.
    int32_t blocks = (side / 8) * (side / 8);
    for (uint16_t version : { XimRead::kVersionSequential, XimRead::kVersionPlanar }) {
        Bytes payload = BuildPayload(version, { FlatTable(255), FlatTable(255), FlatTable(255) },
                                     { Blocks(blocks, up), Blocks(blocks, down), Blocks(blocks, ZeroBlock()) });
        Header header;
        header.version = version;
        header.width = side;
        header.height = side;
        Bitmap b;
        ASSERT_TRUE(ReadBytes(MakeFile(header, payload), b, XimRead::kOptionRawChannels));
        // The first block already saturates with step 255; the last one depends on the full sum. A
        // sum that wrapped would change sign and turn 255 into 0 there. The expected pixel has
        // channel 0 at 255, channel 1 at 0, channel 2 at 128 and alpha at 255.
        for (int32_t y : { 0, side / 2, side - 1 })
            for (int32_t x : { 0, side / 3, side - 1 })
                EXPECT_EQ(b.Row(y)[x], 0xFF800000u | 255u) << x << "," << y;
    }
}
