/*
 * Checks the PNG writer from several independent sides. Bitmaps and 16-bit samples are written to
 * memory streams, and the resulting bytes are split into CRC-checked chunks, inflated to expose
 * the filter bytes, read back by the project's own reader, or saved to temporary files for
 * pngcheck and libpng. Palette order and adaptive filter choice are compared with Python scripts
 * that recompute them from the same pixels. Random input comes from fixed seeds, so a failure
 * repeats on the next run. Results from the external tools are matched to files by position, so
 * the lists of paths and expected digests must grow in step.
 */
#include "Image/PngWrite.h"

#include "Core/Compress/Checksum.h"
#include "Core/Compress/Inflate.h"
#include "Core/Crypto/Sha.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/PngRead.h"
#include "tests/Support/PngOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

// PNG integers are big-endian. Each byte is widened before its shift, because a uint8_t would
// promote to a signed int and a shift by 24 could run into the sign bit.
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The chunks of a file, each CRC checked; empty when the file is malformed.
std::vector<Chunk> ParseChunks(const Bytes& file)
{
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> chunks;
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin()))
        return {};
    size_t at = 8;
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each. An IEND without
    // data is exactly 12 bytes, so the comparison must allow equality.
    while (at + 12 <= file.size()) {
        uint32_t length = Big32(&file[at]);
        if (at + 12 + length > file.size())
            return {};
        // The CRC covers the type and the data but not the length field, so it starts 4 bytes into
        // the chunk and spans 4 + length bytes.
        uint32_t crc = Crc32Update(&file[at + 4], 4 + length, 0);
        if (crc != Big32(&file[at + 8 + length]))
            return {};
        chunks.push_back({std::string(file.begin() + long(at + 4), file.begin() + long(at + 8)),
                          Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + length))});
        at += 12 + length;
    }
    // One to eleven stray bytes after the last chunk end the loop early and leave at short of the
    // size, which counts as malformed too.
    return at == file.size() ? chunks : std::vector<Chunk>{};
}

// A PNG may split its zlib stream over several IDAT chunks at arbitrary points, so the pieces have
// to be joined in file order before they can be inflated.
Bytes Concatenated(const std::vector<Chunk>& chunks, const std::string& type)
{
    Bytes out;
    for (const Chunk& chunk : chunks)
        if (chunk.type == type)
            out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    return out;
}

// Joins the types in file order, so one string comparison checks presence, order and number: a
// second IDAT would read "IDAT IDAT" and fail a test that expects one.
std::string Types(const std::vector<Chunk>& chunks)
{
    std::string out;
    for (const Chunk& chunk : chunks)
        out += (out.empty() ? "" : " ") + chunk.type;
    return out;
}

// The zlib data inflated; empty (with a failure) when it does not decode.
Bytes Inflated(const Bytes& zlib)
{
    MemoryStream source(zlib.data(), int32_t(zlib.size()));
    MemoryStream out;
    Inflate inflate(&source, &out);
    inflate.SetFormat(Inflate::kFormatZlib);
    // EXPECT is used here and in the other helpers that return a value, because the ASSERT macros
    // contain a plain return and compile only in void functions.
    EXPECT_TRUE(inflate.Process(INT64_MAX));
    inflate.Detach();
    return Bytes(out.GetData(), out.GetData() + out.DataSize());
}

// A filterMode of -1 leaves the filter of each row to the writer; 0 to 4 force that PNG filter on
// every row. A failed write is recorded as a test failure, and whatever reached the stream is
// still returned.
Bytes WriteBitmap(const Bitmap& bitmap, int32_t filterMode, int32_t level = 9, bool trial = false)
{
    MemoryStream stream;
    PngWrite writer(level);
    writer.SetTrialFilters(trial);
    EXPECT_TRUE(writer.Write(&stream, bitmap, filterMode));
    return Bytes(stream.GetData(), stream.GetData() + stream.DataSize());
}

// The filter-type byte of every row of a non-interlaced image.
Bytes RowFilters(const Bytes& file, size_t rowBytes)
{
    Bytes scanlines = Inflated(Concatenated(ParseChunks(file), "IDAT"));
    Bytes filters;
    // rowBytes leaves out the filter byte, hence the + 1. For 40 RGB pixels it is 120, and the
    // filter bytes sit at 0, 121, 242 and so on. A wrong rowBytes would pick pixel data instead,
    // so callers must know which colour type was chosen.
    for (size_t at = 0; at < scanlines.size(); at += rowBytes + 1)
        filters.push_back(scanlines[at]);
    return filters;
}

// The callback is a plain function pointer, so only lambdas without captures can be passed.
Bitmap MakeBitmap(int32_t width, int32_t height, uint32_t (*pixel)(int32_t x, int32_t y))
{
    Bitmap bitmap(width, height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            bitmap.Row(y)[x] = pixel(x, y);
    return bitmap;
}

// Checks every file with pngcheck and decodes it with libpng: the output
// lines are "path width height sha1-of-RGBA" per file, after pngcheck's.
struct PeerVerdict {
    bool pngcheckPassed = false;
    // Each entry has the form "5x3 <sha1>" and carries no path. There are fewer entries than files
    // when decoding stops early, so callers compare the sizes before they index.
    std::vector<std::string> digests; // in file order
};

PeerVerdict CheckWithPeers(const std::vector<std::string>& paths)
{
    PeerVerdict verdict;
    std::string list;
    // The paths go unquoted into a command line, so the names given to TempPath must be free of
    // spaces and shell characters.
    for (const std::string& path : paths)
        list += " " + path;
    // Standard error is merged in so that the tool's complaints appear in the failure message
    // below.
    std::string checked = OracleProcess::Run("/usr/bin/pngcheck" + list + " 2>&1");
    // Success is judged by counting "OK: " lines, one per good file. A single bad file among many
    // leaves the count short of the number of paths.
    size_t okLines = 0;
    for (size_t at = checked.find("OK: "); at != std::string::npos; at = checked.find("OK: ", at + 1))
        okLines++;
    verdict.pngcheckPassed = okLines == paths.size();
    EXPECT_TRUE(verdict.pngcheckPassed) << checked;
    const char* script = R"PY(
import hashlib, sys
for path in sys.argv[1:]:
    w, h, rgba = decode(path)
    print(w, h, hashlib.sha1(rgba).hexdigest())
)PY";
    std::istringstream lines(PngOracle::RunWithLibpng("pngwrite_decode.py", script, list));
    int32_t w, h;
    std::string digest;
    // Extraction stops at the first line that does not parse, so an error in the script shows up
    // as missing digests.
    while (lines >> w >> h >> digest)
        verdict.digests.push_back(std::to_string(w) + "x" + std::to_string(h) + " " + digest);
    return verdict;
}

// The text must match what CheckWithPeers builds, character for character, since the two are
// compared as strings.
std::string ExpectedDigest(const Bitmap& bitmap)
{
    return std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height) + " " + PngOracle::Sha1Hex(PngOracle::RgbaBytes(bitmap));
}

// The generator's result type may be wider than 32 bits on some platforms; the cast gives the same
// value everywhere.
uint32_t Random32(std::mt19937& random) { return uint32_t(random()); }

// ---------------------------------------------------------------------------

// Bitmaps that reach each encoding, written with every filter mode (and
// trial filters), then checked by pngcheck and decoded by libpng.
TEST(PngWrite, FilesPassPngcheckAndDecodeInLibpngToTheSamePixels)
{
    std::mt19937 random(11);
    struct Case {
        std::string name;
        Bitmap bitmap;
    };
    std::vector<Case> cases;
    cases.push_back({"one_pixel", MakeBitmap(1, 1, [](int32_t, int32_t) { return 0xFF123456u; })});
    cases.push_back({"two_colours_alpha", MakeBitmap(5, 3, [](int32_t x, int32_t y) {
                         return (x + y) % 2 ? 0xFF0000FFu : 0x80FF0000u;
                     })});
    // x * 16 + y runs through 0 to 255 once. Times 3, the low byte stays distinct for each value
    // because 3 is odd, so there are exactly 256 colours, the most a palette can hold.
    cases.push_back({"256_colours", MakeBitmap(16, 16, [](int32_t x, int32_t y) {
                         return 0xFF000000u | uint32_t(x * 16 + y) * 0x010203u;
                     })});
    // The low byte equals x * 8 + y, which keeps all 256 colours apart even where the product
    // carries into the alpha bits.
    cases.push_back({"256_colours_alpha", MakeBitmap(32, 8, [](int32_t x, int32_t y) {
                         return uint32_t((x * 8 + y) % 256) << 24 | uint32_t(x * 8 + y) * 0x030201u;
                     })});
    // 257 values of x in two rows give 514 colours, too many for a palette. x = 256 shifts to
    // 0x10000 and so reaches the red byte.
    cases.push_back({"257_colours_opaque", MakeBitmap(257, 2, [](int32_t x, int32_t y) {
                         return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
                     })});
    cases.push_back({"gradient_alpha", MakeBitmap(67, 45, [](int32_t x, int32_t y) {
                         return uint32_t(255 - x) << 24 | uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 |
                                uint32_t(x ^ y);
                     })});
    Bitmap noise(33, 17);
    for (int32_t y = 0; y < noise.height; y++)
        for (int32_t x = 0; x < noise.width; x++)
            noise.Row(y)[x] = Random32(random);
    cases.push_back({"noise_alpha", noise});
    // The second column takes 300 different values, so even rows of two pixels go beyond a
    // palette.
    cases.push_back({"tall", MakeBitmap(2, 300, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * y * 977); })});
    // The unsigned product wraps modulo 2^32 and the shift by 8 leaves 24 bits, so the alpha stays
    // 255.
    cases.push_back({"wide_opaque", MakeBitmap(1000, 3, [](int32_t x, int32_t y) {
                         return 0xFF000000u | (uint32_t(x * 2654435761u >> 8) ^ uint32_t(y));
                     })});
    // A photograph and a texture, as they come from our reader.
    for (const char* path : {"/usr/share/games/etr/env/etr/sunny/front.png", "/usr/share/games/etr/terrains/snow01.png"}) {
        std::vector<unsigned char> file = OracleProcess::ReadFile(path);
        Bitmap picture;
        MemoryStream stream(file.data(), int32_t(file.size()));
        // These pictures belong to an installed game. Where one cannot be read, its case is left
        // out and the test goes on with the rest.
        if (PngRead::Read(&stream, picture))
            cases.push_back({std::string("real_") + std::to_string(cases.size()), picture});
    }

    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        for (int32_t mode = -1; mode <= 4; mode++) {
            // Trial filters run only on small images and only with mode -1. The 33 x 17 noise has
            // 561 pixels and qualifies; the 67 x 45 gradient has 3015 and does not.
            bool small = c.bitmap.width * c.bitmap.height < 2000;
            for (bool trial : {false, true}) {
                if (trial && (mode >= 0 || !small))
                    continue;
                // Mode 2 is written at level 1, so that a low compression level is covered as well
                // without another loop.
                Bytes file = WriteBitmap(c.bitmap, mode, mode == 2 ? 1 : 9, trial);
                // mode + 1 turns -1 to 4 into 0 to 5, which keeps a minus sign out of the file
                // name.
                std::string path = OracleProcess::TempPath("pngwrite_" + c.name + "_" + std::to_string(mode + 1) +
                                                           (trial ? "t" : "") + ".png");
                ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
                paths.push_back(path);
                expected.push_back(ExpectedDigest(c.bitmap));
            }
        }
    }
    // All files go to the external tools in one call, which saves starting them once per file.
    PeerVerdict verdict = CheckWithPeers(paths);
    ASSERT_EQ(verdict.digests.size(), paths.size()) << "libpng failed on one of the files";
    for (size_t i = 0; i < paths.size(); i++)
        EXPECT_EQ(verdict.digests[i], expected[i]) << paths[i];
    for (const std::string& path : paths)
        std::remove(path.c_str());
}

TEST(PngWrite, ChoosesTheEncodingByTheColours)
{
    // Two colours: a palette, the half-transparent red first, its alpha
    // alone in tRNS.
    std::vector<Chunk> chunks = ParseChunks(
        WriteBitmap(MakeBitmap(3, 2, [](int32_t x, int32_t) { return x ? 0xFF0000FFu : 0x80FF0000u; }), -1));
    ASSERT_EQ(Types(chunks), "IHDR PLTE tRNS IDAT IEND");
    // The 13 header bytes are width 3, height 2, bit depth 8, colour type 3 for a palette, then
    // three zero bytes for compression, filter and interlace method. The depth is 8 even for two
    // colours.
    EXPECT_EQ(OracleProcess::ToHex(chunks[0].data.data(), 13), "00000003000000020803000000");
    EXPECT_EQ(OracleProcess::ToHex(chunks[1].data.data(), chunks[1].data.size()), "ff00000000ff");
    // tRNS may be shorter than the palette, and entries without a value count as opaque. Red needs
    // its 80; blue, sorted after it with alpha ff, needs none.
    EXPECT_EQ(OracleProcess::ToHex(chunks[2].data.data(), chunks[2].data.size()), "80");

    // An opaque palette image has no tRNS.
    chunks = ParseChunks(
        WriteBitmap(MakeBitmap(3, 2, [](int32_t x, int32_t) { return x ? 0xFF0000FFu : 0xFFFF0000u; }), -1));
    EXPECT_EQ(Types(chunks), "IHDR PLTE IDAT IEND");

    // 300 opaque colours: RGB; one alpha of 254 among them: RGBA.
    Bitmap many = MakeBitmap(30, 10, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(y * 30 + x); });
    chunks = ParseChunks(WriteBitmap(many, -1));
    ASSERT_EQ(Types(chunks), "IHDR IDAT IEND");
    // Byte 9 of IHDR is the colour type, after four bytes each of width and height and one of
    // depth: 2 is RGB, 6 is RGBA.
    EXPECT_EQ(chunks[0].data[9], 2);
    // This is the very last pixel, so a search for transparency that stops early would miss it.
    many.Row(9)[29] = 0xFE000000u;
    chunks = ParseChunks(WriteBitmap(many, -1));
    ASSERT_EQ(Types(chunks), "IHDR IDAT IEND");
    EXPECT_EQ(chunks[0].data[9], 6);
}

// The palette order against Python's own sort by (alpha, Cr, Cb, Y).
TEST(PngWrite, SortsThePaletteByAlphaThenCrCbY)
{
    std::mt19937 random(5);
    Bitmap bitmap(20, 10);
    for (int32_t y = 0; y < bitmap.height; y++)
        for (int32_t x = 0; x < bitmap.width; x++) {
            // About a third of the pixels are opaque and the rest share the alphas 0, 60, 120 and
            // 180, so many colours tie on alpha and the later sort keys decide. With 200 pixels
            // the image always fits a palette.
            uint32_t alpha = random() % 3 == 0 ? 255 : random() % 4 * 60;
            bitmap.Row(y)[x] = alpha << 24 | (Random32(random) & 0xFFFFFF);
        }
    std::vector<Chunk> chunks = ParseChunks(WriteBitmap(bitmap, -1));
    ASSERT_EQ(Types(chunks), "IHDR PLTE tRNS IDAT IEND");

    std::string colours;
    for (uint32_t pixel : PngOracle::BitmapPixels(bitmap))
        colours += std::to_string(pixel) + " ";
    // The key uses integers only, so no rounding can change the order. The chroma weights cancel
    // for greys: r = g = b gives cr = cb = 0x800000, and y alone decides. Trailing alphas of 255
    // are dropped as in tRNS, and the two printed lines are the hex of PLTE and of tRNS.
    const char* script = R"PY(
import sys
values = sorted(set(int(v) for v in sys.argv[1:]))
def key(v):
    a, r, g, b = v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255
    y = 19595 * r + 38470 * g + 7471 * b
    cb = 32768 * b - 21712 * g - 11056 * r + 0x800000
    cr = 32768 * r - 27440 * g - 5328 * b + 0x800000
    return (a, cr, cb, y)
values.sort(key=key)
alphas = [v >> 24 for v in values]
while alphas and alphas[-1] == 255:
    alphas.pop()
print("".join("%06x" % (v & 0xFFFFFF) for v in values))
print(bytes(alphas).hex())
)PY";
    std::istringstream expected(OracleProcess::RunPython("pngwrite_palette.py", script, colours));
    std::string plte, trns;
    expected >> plte >> trns;
    EXPECT_EQ(OracleProcess::ToHex(chunks[1].data.data(), chunks[1].data.size()), plte);
    EXPECT_EQ(OracleProcess::ToHex(chunks[2].data.data(), chunks[2].data.size()), trns);
}

TEST(PngWrite, WritesAnEmptyBitmapAsZeroByZero)
{
    Bytes file = WriteBitmap(Bitmap(), -1);
    std::vector<Chunk> chunks = ParseChunks(file);
    ASSERT_EQ(Types(chunks), "IHDR PLTE IDAT IEND");
    EXPECT_EQ(OracleProcess::ToHex(chunks[0].data.data(), 13), "00000000000000000803000000");
    // A PNG palette needs at least one entry, so the empty image still carries a single white one.
    EXPECT_EQ(OracleProcess::ToHex(chunks[1].data.data(), chunks[1].data.size()), "ffffff");
    // The IDAT holds a complete zlib stream of no bytes; Inflated records a failure if it does not
    // decode.
    EXPECT_TRUE(Inflated(chunks[2].data).empty());

    // The bitmap starts at 2 x 2, so finding it empty afterwards shows that the reader really
    // replaced it.
    Bitmap back(2, 2);
    MemoryStream stream(file.data(), int32_t(file.size()));
    EXPECT_TRUE(PngRead::Read(&stream, back));
    EXPECT_TRUE(back.IsEmpty());
}

// The adaptive choice per row against Python's count of distinct triples
// in each candidate, the lowest filter winning ties.
TEST(PngWrite, AdaptiveFiltersTakeTheFewestDistinctTriples)
{
    std::mt19937 random(3);
    Bitmap bitmap(40, 24);
    for (int32_t y = 0; y < bitmap.height; y++)
        for (int32_t x = 0; x < bitmap.width; x++) {
            // The slope changes with y % 5, every third row gets noise and odd rows an extra ramp,
            // so that no single filter suits all rows.
            uint32_t smooth = uint32_t(x * (y % 5) + y * 3) & 0xFF;
            uint32_t noise = y % 3 == 0 ? Random32(random) & 0x0F0F0F : 0;
            bitmap.Row(y)[x] = 0xFF000000u | ((smooth * 0x010101u ^ noise) + uint32_t(x * 7 * (y % 2)));
        }
    Bytes file = WriteBitmap(bitmap, -1);
    // The row length of 120 passed below holds only for RGB, 40 pixels of 3 bytes.
    ASSERT_EQ(ParseChunks(file)[0].data[9], 2);
    Bytes filters = RowFilters(file, 120);

    std::string rows;
    for (uint32_t pixel : PngOracle::BitmapPixels(bitmap))
        rows += std::to_string(pixel) + " ";
    // Each row is filtered in all five ways against the unfiltered row before it, with zeros above
    // the first. Triples overlap, so 120 bytes give 118 of them, and the filter byte is not
    // counted. index(min(counts)) returns the first minimum, which is the lowest filter on a tie.
    const char* script = R"PY(
import sys
pixels = [int(v) for v in sys.argv[1:]]
w, bpp = 40, 3
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c
prev = bytes(w * bpp)
chosen = []
for y in range(len(pixels) // w):
    row = b"".join(bytes([p >> 16 & 255, p >> 8 & 255, p & 255]) for p in pixels[y * w:(y + 1) * w])
    counts = []
    for k in range(5):
        out = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            out.append((x - [0, a, b, (a + b) >> 1, paeth(a, b, c)][k]) & 255)
        counts.append(len(set(bytes(out[i:i + 3]) for i in range(len(out) - 2))))
    chosen.append(counts.index(min(counts)))
    prev = row
print(bytes(chosen).hex())
)PY";
    std::string expected = OracleProcess::RunPython("pngwrite_filters.py", script, rows);
    ASSERT_FALSE(expected.empty());
    // Python's print ends its line with a newline, so one is added to the actual text.
    EXPECT_EQ(OracleProcess::ToHex(filters.data(), filters.size()) + "\n", expected);
    // The expectation is only worth something when the rows differ.
    EXPECT_GT(std::set<uint8_t>(filters.begin(), filters.end()).size(), 2u);
}

TEST(PngWrite, FixedAndDegenerateFilterChoices)
{
    // Identical pixels: the one distinct triple of filter 0 cannot be beaten.
    Bitmap same = MakeBitmap(300, 3, [](int32_t, int32_t) { return 0xFF336699u; });
    // One colour makes a palette image with one byte per pixel, hence rows of 300 bytes here
    // against 900 for the RGB image below.
    EXPECT_EQ(OracleProcess::ToHex(RowFilters(WriteBitmap(same, -1), 300).data(), 3), "000000");
    EXPECT_EQ(OracleProcess::ToHex(RowFilters(WriteBitmap(same, -1, 9, true), 300).data(), 3), "000000");

    // A fixed filter on every row, the first one included.
    Bitmap flat = MakeBitmap(300, 4, [](int32_t x, int32_t) { return 0xFF000000u | uint32_t(x); });
    for (int32_t mode = 0; mode <= 4; mode++) {
        Bytes filters = RowFilters(WriteBitmap(flat, mode), 900);
        // The parentheses matter: Bytes(4, mode) is four copies of mode, whereas braces would make
        // a list of two values.
        EXPECT_EQ(filters, Bytes(4, uint8_t(mode))) << mode;
    }

    // Filter modes above 4 are refused before anything is written.
    MemoryStream stream;
    PngWrite writer(9);
    EXPECT_FALSE(writer.Write(&stream, flat, 5));
    EXPECT_EQ(stream.DataSize(), 0);
}

// A stream that takes at most `room` bytes in all, then writes short.
class LimitedStream : public MemoryStream {
public:
    explicit LimitedStream(int32_t room) : room(room) {}
    // Passes on only what still fits and lowers room by that amount. The shortage is not turned
    // into a false result here; it shows in written, which the writer has to compare with the size
    // it asked for.
    bool Write(const void* data, int32_t size, int32_t& written) override
    {
        int32_t take = std::min(size, room);
        room -= take;
        return MemoryStream::Write(data, take, written);
    }
    // Bytes that may still be taken; it stops at 0 because take never exceeds it.
    int32_t room;
};

TEST(PngWrite, AShortWriteFails)
{
    Bitmap bitmap = MakeBitmap(9, 7, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 40 + y * 1000); });
    size_t size = WriteBitmap(bitmap, -1).size();
    // Cuts the file at every possible length, from before the signature to one byte short of the
    // end. The size measured above applies only because both writers use level 9 and mode -1.
    for (int32_t room = 0; room < int32_t(size); room++) {
        LimitedStream stream(room);
        PngWrite writer(9);
        EXPECT_FALSE(writer.Write(&stream, bitmap, -1)) << room;
    }
    // Braces are needed: with parentheses this would declare a function that takes an int32_t
    // called size.
    LimitedStream enough{int32_t(size)};
    PngWrite writer(9);
    EXPECT_TRUE(writer.Write(&enough, bitmap, -1));
}

TEST(PngWrite, WriteRaw16)
{
    PngWrite writer(9);
    const uint16_t grey[] = {0x1234, 0xFFFF, 0x0001, 0x8000};
    MemoryStream refused;
    // Five channels, missing samples and a negative width are each refused before a byte is
    // written. The same writer then goes on to serve the valid calls.
    EXPECT_FALSE(writer.WriteRaw16(&refused, 2, 2, grey, 5, -1));
    EXPECT_FALSE(writer.WriteRaw16(&refused, 2, 2, nullptr, 1, -1));
    EXPECT_FALSE(writer.WriteRaw16(&refused, -1, 2, grey, 1, -1));
    EXPECT_EQ(refused.DataSize(), 0);

    // Width 0: a 0 x 0 header, an empty zlib stream.
    MemoryStream empty;
    // Null samples are accepted here because a width of 0 needs none. The height of 5 is written
    // as 0 too.
    ASSERT_TRUE(writer.WriteRaw16(&empty, 0, 5, nullptr, 3, -1));
    std::vector<Chunk> chunks = ParseChunks(Bytes(empty.GetData(), empty.GetData() + empty.DataSize()));
    ASSERT_EQ(Types(chunks), "IHDR IDAT IEND");
    EXPECT_EQ(OracleProcess::ToHex(chunks[0].data.data(), 13), "00000000000000001002000000");
    EXPECT_TRUE(Inflated(chunks[1].data).empty());

    // Every channel count: big-endian samples in the file, the exact
    // samples back through the raw reader, high bytes through libpng.
    std::mt19937 random(9);
    std::vector<std::string> paths, expected;
    for (int32_t channels = 1; channels <= 4; channels++) {
        const int32_t width = 13, height = 6;
        std::vector<uint16_t> samples(size_t(width * height * channels));
        for (uint16_t& s : samples)
            s = uint16_t(random());
        // A known first sample lets the byte order be checked directly: 0x12 must come before
        // 0x34.
        samples[0] = 0x1234;
        MemoryStream stream;
        // Two channels use the fixed filter 4, the other counts the adaptive choice.
        ASSERT_TRUE(writer.WriteRaw16(&stream, width, height, samples.data(), channels, channels == 2 ? 4 : -1));
        Bytes file(stream.GetData(), stream.GetData() + stream.DataSize());
        // Indexed by channel count, so entry 0 is only a filler: grey is 0, grey with alpha 4, RGB
        // 2 and RGBA 6.
        const uint8_t colourTypes[] = {0, 0, 4, 2, 6};
        EXPECT_EQ(ParseChunks(file)[0].data[9], colourTypes[channels]);

        raw_png_image raw;
        MemoryStream input(file.data(), int32_t(file.size()));
        ASSERT_TRUE(PngRead::ReadRaw(&input, raw));
        ASSERT_EQ(raw.data.Count(), int32_t(samples.size() * 2));
        EXPECT_EQ(raw.data[0], 0x12);
        EXPECT_EQ(raw.data[1], 0x34);
        for (size_t i = 0; i < samples.size(); i++)
            ASSERT_EQ(raw.data[int32_t(2 * i)] << 8 | raw.data[int32_t(2 * i + 1)], samples[i]) << i;

        // The 8-bit image expected from libpng keeps the high byte of each sample, so 0x1234
        // becomes 0x12. Grey is copied to all three colours, and alpha, where there is one, is the
        // last channel.
        Bitmap highBytes(width, height);
        for (int32_t p = 0; p < width * height; p++) {
            const uint16_t* s = &samples[size_t(p * channels)];
            uint32_t r = s[0] >> 8, g = r, b = r, a = 255;
            if (channels >= 3) {
                g = s[1] >> 8;
                b = s[2] >> 8;
            }
            if (channels == 2 || channels == 4)
                a = s[channels - 1] >> 8;
            highBytes.Row(p / width)[p % width] = a << 24 | r << 16 | g << 8 | b;
        }
        std::string path = OracleProcess::TempPath("pngwrite_raw16_" + std::to_string(channels) + ".png");
        ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
        paths.push_back(path);
        expected.push_back(ExpectedDigest(highBytes));
    }
    PeerVerdict verdict = CheckWithPeers(paths);
    ASSERT_EQ(verdict.digests.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        EXPECT_EQ(verdict.digests[i], expected[i]) << paths[i];
    for (const std::string& path : paths)
        std::remove(path.c_str());
}

TEST(PngWrite, StreamsBandByBand)
{
    std::mt19937 random(4);
    Bitmap whole(4, 16);
    // The upper half has random alpha and the lower half is opaque, so the second band alone would
    // not need an alpha channel although the file does.
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 4; x++)
            whole.Row(y)[x] = Random32(random) | (y < 8 ? 0 : 0xFF000000u);
    Bitmap bands[2] = {Bitmap(4, 8), Bitmap(4, 8)};
    for (int32_t b = 0; b < 2; b++)
        bands[b].Blit(whole, 0, 0, 0, 8 * b, 4, 8);

    PngWrite writer(9);
    // Rows and End are refused until Begin has been called.
    EXPECT_FALSE(writer.AddRows(bands[0]));
    EXPECT_FALSE(writer.End());

    std::vector<std::string> paths;
    // One writer produces all three files, so Begin has to reset whatever the previous image left
    // behind.
    for (int32_t mode : {-1, 0, 4}) {
        MemoryStream stream;
        ASSERT_TRUE(writer.Begin(&stream, 4, 16, true, mode));
        // A refused band must leave the image untouched: the correct bands that follow are still
        // accepted and the pixels still match.
        EXPECT_FALSE(writer.AddRows(Bitmap(5, 1))); // not the image's width
        ASSERT_TRUE(writer.AddRows(bands[0]));
        ASSERT_TRUE(writer.AddRows(bands[1]));
        EXPECT_FALSE(writer.AddRows(bands[1])); // past the height
        ASSERT_TRUE(writer.End());
        EXPECT_FALSE(writer.End());
        Bytes file(stream.GetData(), stream.GetData() + stream.DataSize());
        std::vector<Chunk> chunks = ParseChunks(file);
        // front and back are undefined on an empty vector, which is what ParseChunks returns for a
        // malformed file.
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.front().data[9], 6);
        EXPECT_EQ(chunks.back().type, "IEND");

        // The pixels of the whole bitmap, in our reader and in libpng (a
        // row filtered against the wrong previous row would show).
        Bitmap back;
        MemoryStream input(file.data(), int32_t(file.size()));
        ASSERT_TRUE(PngRead::Read(&input, back));
        EXPECT_EQ(PngOracle::BitmapPixels(back), PngOracle::BitmapPixels(whole));
        std::string path = OracleProcess::TempPath("pngwrite_stream_" + std::to_string(mode + 1) + ".png");
        ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
        paths.push_back(path);
    }
    PeerVerdict verdict = CheckWithPeers(paths);
    ASSERT_EQ(verdict.digests.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(verdict.digests[i], ExpectedDigest(whole)) << paths[i];
        std::remove(paths[i].c_str());
    }

    // Bands that stop short of the height: the file is finished but the
    // image is incomplete, which End reports.
    MemoryStream stream;
    ASSERT_TRUE(writer.Begin(&stream, 4, 16, false, -1));
    ASSERT_TRUE(writer.AddRows(bands[0]));
    EXPECT_FALSE(writer.End());
}

TEST(PngWrite, PaletteValueMissingFromTheSetStoresIndexZero)
{
    HashSet<uint32_t> palette;
    // Indices follow the order of insertion, so green, inserted second, has index 1.
    palette.Insert(0xFF0000FFu);
    palette.Insert(0xFF00FF00u);
    Bitmap bitmap = MakeBitmap(3, 1, [](int32_t x, int32_t) { return x == 0 ? 0xFF00FF00u : 0xFF123456u; });
    MemoryStream stream;
    PngWrite writer(6);
    ASSERT_TRUE(writer.WriteImageData(&stream, &palette, bitmap, false, 0));
    // WriteImageData writes the chunk alone, without a signature. Skipping 8 bytes of length and
    // type and dropping the 4 of the CRC leaves the zlib data.
    Bytes idat(stream.GetData() + 8, stream.GetData() + stream.DataSize() - 4);
    // The bytes are filter 0, index 1 for the green pixel, and 0 for the two pixels whose colour
    // is not in the set.
    EXPECT_EQ(OracleProcess::ToHex(Inflated(idat).data(), 4), "00010000");
}

} // namespace
