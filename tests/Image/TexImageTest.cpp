/*
 * Tests a texture container that holds one image at several sizes, raw or block-compressed,
 * smallest level first. Helpers build bitmaps with known pixels, write them through TexImage into
 * a memory stream and read the bytes back level by level, so expected values can be computed
 * beside the call. Special streams count seeks, hide their size or run full, to test how reading
 * and writing deal with the stream. Where an outside answer is wanted, game images and DDS files
 * go through Pillow in a Python process, so those tests need Python and the image files on the
 * machine.
 */
#include "Image/TexImage.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Image/BlockDecode.h"
#include "Image/BlockEncode.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

// Textures and photographs shipped with a Debian game package.
const char* const kGameData = "/usr/share/games/etr/";

// A memory stream that counts its seeks.
class SeekCountingStream : public MemoryStream {
public:
    SeekCountingStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    // Counts the call and passes it on unchanged, so the reader sees an ordinary stream. lastSeek
    // keeps the offset argument as given, whatever whence says.
    bool Seek(int64_t offset, int32_t whence) override
    {
        seeks++;
        lastSeek = offset;
        return MemoryStream::Seek(offset, whence);
    }
    int32_t seeks = 0;
    int64_t lastSeek = -1;
};

// A stream over caller data that cannot tell its size, like a pipe.
class UnsizedStream : public MemoryStream {
public:
    UnsizedStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    // Reading still works as in the base class. Only the two questions about size and position go
    // unanswered, so a reader can't check a claimed level size against the stream beforehand.
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
};

// A writer that takes limit bytes and then fails.
class FullStream : public MemoryStream {
public:
    explicit FullStream(int32_t bytes) : limit(bytes) {}
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        // A write that would pass the limit is refused whole and reports 0 bytes. Nothing of it is
        // stored, so DataSize never exceeds limit.
        if (DataSize() + size > limit) {
            written = 0;
            return false;
        }
        return MemoryStream::Write(buffer, size, written);
    }
    int32_t limit;
};

// Every channel a different function of the position; alpha too unless
// opaque.
Bitmap Numbered(int32_t w, int32_t h, bool opaque = true)
{
    // The casts keep the low 8 bits, so values wrap on larger images: red at x = 15 is 258 - 256 =
    // 2. Neighbouring pixels still differ, which makes a shifted or swapped row visible.
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            b.Row(y)[x] = Image::MakePixel(uint8_t(x * 17 + 3), uint8_t(y * 29 + 5), uint8_t(x * y * 7 + 1),
                                           opaque ? 255 : uint8_t(x * 37 + y * 11));
    return b;
}

// One colour everywhere.
Bitmap Plain(int32_t w, int32_t h, uint32_t pixel)
{
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            b.Row(y)[x] = pixel;
    return b;
}

// Sizes are compared first, because the row loop uses the size of a for both bitmaps.
bool SamePixels(const Bitmap& a, const Bitmap& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int32_t y = 0; y < a.height; y++)
        if (std::memcmp(a.Row(y), b.Row(y), size_t(a.width) * 4) != 0)
            return false;
    return true;
}

// Copies the whole buffer, whatever the read position, so the result may outlive the stream.
std::vector<uint8_t> Bytes(MemoryStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
}

// Puts the word together from single bytes, so the result doesn't depend on the host's byte order
// or on alignment. There is no range check, which is why tests assert the file size before calling
// it.
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& bytes, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes.push_back(uint8_t(v >> (8 * i)));
}

// Builds the 16 header bytes in file order: width, height, format, level count. Nothing is
// checked, so tests can make headers that no writer would produce.
std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint32_t format, uint32_t mips)
{
    std::vector<uint8_t> bytes;
    PutLe32(bytes, w);
    PutLe32(bytes, h);
    PutLe32(bytes, format);
    PutLe32(bytes, mips);
    return bytes;
}

// Reads the RGBA bytes that Pillow's decoder gives for a file into a
// bitmap, cropped to at most w x h from (x0, y0) when w and h are not 0.
Bitmap DecodeWithPillow(const std::string& path, int32_t x0 = 0, int32_t y0 = 0, int32_t w = 0, int32_t h = 0)
{
    std::string out = OracleProcess::TempPath("pillow.rgba");
    // The script converts to RGBA, crops if both w and h are given, writes the raw bytes to the
    // output path and prints the final size. The crop is cut off at the image's edge, so the
    // printed size can be smaller than the one asked for.
    std::string script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                         "x, y, w, h = (int(v) for v in sys.argv[3:7])\n"
                         "if w and h: im = im.crop((x, y, min(x + w, im.size[0]), min(y + h, im.size[1])))\n"
                         "open(sys.argv[2], 'wb').write(im.tobytes())\n"
                         "print(im.size[0], im.size[1])\n";
    std::string size = OracleProcess::RunPython(
        "pillow.py", script,
        path + " " + out + " " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(w) + " " +
            std::to_string(h));
    Bitmap b;
    int32_t width = 0, height = 0;
    // When Python or Pillow fails, the output holds no two numbers and an empty bitmap goes back.
    // Callers notice this through their size checks.
    if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2)
        return b;
    std::vector<unsigned char> rgba = OracleProcess::ReadFile(out);
    std::remove(out.c_str());
    // The loop below reads width * height * 4 bytes without further checks, so a file of another
    // length is refused here.
    if (rgba.size() != size_t(width) * height * 4)
        return b;
    b.Resize(width, height, Bitmap::kOpaqueBlack);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
            // Pillow's bytes come in the order red, green, blue, alpha. MakePixel turns them into
            // the bitmap's pixel word, which has alpha on top and red below it.
            b.Row(y)[x] = Image::MakePixel(p[0], p[1], p[2], p[3]);
        }
    return b;
}

// Cuts a w x h piece from a game image and reports a failure if the piece comes out smaller or the
// file can't be decoded. The checks are EXPECT because gtest's fatal assertions need a function
// that returns void. After a failure the caller goes on with the bitmap it got.
Bitmap GameImage(const char* name, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    Bitmap b = DecodeWithPillow(std::string(kGameData) + name, x0, y0, w, h);
    EXPECT_EQ(b.width, w) << name;
    EXPECT_EQ(b.height, h) << name;
    EXPECT_FALSE(b.IsEmpty()) << name;
    return b;
}

// Writes bitmap and returns the file's bytes.
std::vector<uint8_t> WriteFile(const Bitmap& bitmap, int32_t mode, uint32_t flags, uint32_t* format = nullptr,
                               uint8_t alphaReference = 255)
{
    TexImage tex;
    MemoryStream out;
    EXPECT_TRUE(tex.Write(mode, &out, bitmap, flags, format, alphaReference));
    // Writing must not disturb the reading side: a new TexImage still looks as if it had read no
    // header.
    EXPECT_EQ(tex.format, 0u);
    EXPECT_EQ(tex.readPosition, -1);
    return Bytes(out);
}

// Every stored level of a .tex file, smallest first, decoded.
std::vector<Bitmap> ReadLevels(const std::vector<uint8_t>& file)
{
    std::vector<Bitmap> levels;
    MemoryStream in(file.data(), int32_t(file.size()));
    TexImage tex;
    TexHeader header{};
    Array<uint8_t> data;
    // Level -1 reads the header alone. The loop then asks for levels in file order on the same
    // reader and stream, so each call carries on where the last one ended, and a null header
    // pointer means the caller doesn't need the header again.
    EXPECT_TRUE(tex.Read(&header, &in, data, -1));
    for (int32_t level = 0; level < int32_t(header.mipCount); level++) {
        Bitmap b;
        EXPECT_TRUE(tex.Read(nullptr, &in, data, level)) << level;
        EXPECT_TRUE(tex.DecodeLevel(level, data, b)) << level;
        levels.push_back(b);
    }
    return levels;
}

// A reader state for one level of the given geometry.
TexImage LevelReader(uint32_t w, uint32_t h, uint32_t format)
{
    // Fills in the fields that a header read would have set. With one level, level 0 is the full
    // size, so raw block data can be decoded without a file around it.
    TexImage tex;
    tex.width = w;
    tex.height = h;
    tex.format = format;
    tex.mipCount = 1;
    return tex;
}

} // namespace

TEST(TexImage, LevelSizes)
{
    // Level 0 is the smallest, so a side is shifted right by mips - 1 - level and kept at 1 or
    // more. For 5 x 3 with three levels, level 1 is 2 x 1. A size of -1 means the level has none.
    struct Case {
        uint32_t w, h, format, mips;
        int32_t level;
        int32_t size;
    };
    const Case cases[] = {
        { 1, 1, kTexRaw, 1, 0, 4 },
        { 1, 1, kTexDxt1, 1, 0, 8 },
        // 5 x 3 DXT5 with mips: levels 1 x 1, 2 x 1, 5 x 3.
        { 5, 3, kTexDxt5, 3, 0, 16 },
        { 5, 3, kTexDxt5, 3, 1, 16 },
        { 5, 3, kTexDxt5, 3, 2, 32 },
        { 5, 3, kTexRaw, 3, 1, 8 },
        { 6, 6, kTexDxt1a, 1, 0, 32 },
        { 6, 6, kTexBc4, 1, 0, 32 },
        { 6, 6, kTexBc5, 1, 0, 64 },
        { 6, 6, kTexDxt3, 1, 0, 64 },
        // 256 x 64: nine levels, the smallest ones 1 x 1 and 2 x 1.
        { 256, 64, kTexRaw, 9, 0, 4 },
        { 256, 64, kTexRaw, 9, 1, 8 },
        { 256, 64, kTexRaw, 9, 8, 65536 },
        // A side of 0 counts as 1.
        { 0, 0, kTexRaw, 1, 0, 4 },
        // No size: unknown format, level outside the file.
        { 4, 4, kTexInvalid, 1, 0, -1 },
        { 4, 4, 8, 1, 0, -1 },
        { 4, 4, kTexRaw, 1, 1, -1 },
        { 4, 4, kTexRaw, 1, -1, -1 },
        { 4, 4, kTexRaw, 0, 0, -1 },
        // Sizes from a hostile header that pass 32 or 64 bits.
        { 0xFFFFFFFFu, 0xFFFFFFFFu, kTexRaw, 1, 0, -1 },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, kTexBc5, 1, 0, -1 },
        { 0xFFFFFFFFu, 4, kTexDxt1, 1, 0, -1 },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, kTexRaw, 32, 0, 4 },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, kTexRaw, 32, 15, -1 },
        { 0x20000u, 0x4000u, kTexRaw, 1, 0, -1 },
        { 0x4000u, 0x8000u, kTexRaw, 1, 0, -1 },
        { 0x4000u, 0x7FFFu, kTexRaw, 1, 0, 0x7FFF0000 },
    };
    // Block formats round each side up to whole 4 x 4 blocks: 6 x 6 takes 2 x 2 blocks, which is
    // 32 bytes at 8 per block and 64 at 16. The last two cases sit on either side of the signed
    // limit: 0x4000 * 0x8000 * 4 is 2^31 and is refused, one row less gives 0x7FFF0000.
    for (const Case& c : cases) {
        TexImage tex;
        tex.width = c.w;
        tex.height = c.h;
        tex.format = c.format;
        tex.mipCount = c.mips;
        EXPECT_EQ(tex.MipSize(c.level), c.size) << c.w << "x" << c.h << " format " << c.format << " level " << c.level;
    }
}

TEST(TexImage, FullLevelSize)
{
    // This size is unsigned, with 0xFFFFFFFF meaning none, so it reaches further than MipSize:
    // 0x8000 * 0x7FFF * 4 = 0xFFFE0000 is accepted although it would be too large for an int32_t.
    // The number of levels doesn't change the result unless it is 0.
    struct Case {
        uint32_t w, h, format, mips;
        uint32_t size;
    };
    const Case cases[] = {
        { 5, 3, kTexRaw, 3, 60 },
        { 5, 3, kTexDxt1, 1, 16 },
        { 5, 3, kTexDxt1a, 1, 16 },
        { 5, 3, kTexBc4, 1, 16 },
        { 5, 3, kTexDxt3, 1, 32 },
        { 5, 3, kTexDxt5, 1, 32 },
        { 5, 3, kTexBc5, 1, 32 },
        { 0, 7, kTexRaw, 1, 28 },
        { 4, 4, kTexInvalid, 1, 0xFFFFFFFFu },
        { 4, 4, 8, 1, 0xFFFFFFFFu },
        { 4, 4, kTexRaw, 0, 0xFFFFFFFFu },
        // Beyond 32 bits: no size rather than a wrapped one.
        { 0x10000u, 0x10000u, kTexRaw, 1, 0xFFFFFFFFu },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, kTexBc5, 1, 0xFFFFFFFFu },
        { 0x8000u, 0x7FFFu, kTexRaw, 1, 0xFFFE0000u },
    };
    for (const Case& c : cases) {
        TexImage tex;
        tex.width = c.w;
        tex.height = c.h;
        tex.format = c.format;
        tex.mipCount = c.mips;
        EXPECT_EQ(tex.GetFullLevelSize(), c.size) << c.w << "x" << c.h << " format " << c.format;
    }
}

TEST(TexImage, FormatNames)
{
    // The array index is the format code. Code 8 is the first one past the known formats and
    // shares its name with code 0.
    const char* names[] = { "INVALID", "RAW", "DXT1", "DXT1A", "DXT3", "DXT5", "BC4", "BC5", "INVALID" };
    for (uint32_t code = 0; code < 9; code++)
        EXPECT_STREQ(TexImage::FormatName(code), names[code]);
}

TEST(TexImage, RawFileKeepsEveryLevel)
{
    Bitmap source = Numbered(5, 3, false);
    std::vector<uint8_t> file = WriteFile(source, 0, kTexMipChain);
    // Header, then 1 x 1, 2 x 1 and 5 x 3 pixels.
    ASSERT_EQ(file.size(), 16u + 4 + 8 + 60);
    EXPECT_EQ(Le32(file, 0), 5u);
    EXPECT_EQ(Le32(file, 4), 3u);
    EXPECT_EQ(Le32(file, 8), uint32_t(kTexRaw));
    EXPECT_EQ(Le32(file, 12), 3u);
    // The full-size level is last, pixel words little-endian, row by row.
    EXPECT_EQ(Le32(file, 28), source.Row(0)[0]);
    // The full-size level starts at 16 + 4 + 8 = 28. Pixel 7 counts along rows of five, so it is x
    // = 2 in row 1.
    EXPECT_EQ(Le32(file, 28 + 4 * 7), source.Row(1)[2]);

    std::vector<Bitmap> levels = ReadLevels(file);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_TRUE(SamePixels(levels[2], source));
    // The smallest level is made from the middle one and not from the source, since rounding on
    // the way could give other pixels.
    Bitmap half, quarter;
    source.DownsampleTo(half, 1, 1.0f);
    half.DownsampleTo(quarter, 1, 1.0f);
    EXPECT_TRUE(SamePixels(levels[1], half));
    EXPECT_TRUE(SamePixels(levels[0], quarter));

    MemoryStream in(file.data(), int32_t(file.size()));
    TexImage tex;
    Bitmap decoded;
    ASSERT_TRUE(tex.ReadToBitmap(&in, decoded));
    EXPECT_TRUE(SamePixels(decoded, source));
}

TEST(TexImage, LevelCountOfTheChain)
{
    struct Case {
        int32_t w, h;
        uint32_t flags;
        uint32_t levels;
    };
    // Halving goes on until the longer side is 1. A side of 255 gives 255, 127, 63, 31, 15, 7, 3
    // and 1, so 8 levels, where 256 gives 9. Without the chain flag there is one level.
    const Case cases[] = {
        { 1, 1, kTexMipChain, 1 },    { 256, 64, kTexMipChain, 9 }, { 64, 256, kTexMipChain, 9 },
        { 255, 3, kTexMipChain, 8 },  { 5, 3, kTexMipChain, 3 },    { 256, 64, 0, 1 },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = WriteFile(Numbered(c.w, c.h), 0, c.flags);
        ASSERT_GE(file.size(), 16u);
        EXPECT_EQ(Le32(file, 12), c.levels) << c.w << "x" << c.h;
        std::vector<Bitmap> levels = ReadLevels(file);
        ASSERT_EQ(levels.size(), c.levels);
        EXPECT_EQ(levels[0].width, c.levels > 1 ? 1 : c.w);
        EXPECT_EQ(levels.back().width, c.w);
        EXPECT_EQ(levels.back().height, c.h);
    }
}

TEST(TexImage, ReadsLevelsInFileOrderWithoutSeeking)
{
    std::vector<uint8_t> file = WriteFile(Numbered(8, 4), 0, kTexMipChain);
    Array<uint8_t> data;
    TexHeader header{};
    {
        SeekCountingStream in(file.data(), int32_t(file.size()));
        TexImage tex;
        // Reading the header alone leaves data empty and the stream at the first level.
        ASSERT_TRUE(tex.Read(&header, &in, data, -1));
        EXPECT_EQ(header.width, 8u);
        EXPECT_EQ(header.height, 4u);
        EXPECT_EQ(header.format, uint32_t(kTexRaw));
        EXPECT_EQ(header.mipCount, 4u);
        EXPECT_EQ(data.Count(), 0);
        for (int32_t level = 0; level < 4; level++) {
            ASSERT_TRUE(tex.Read(nullptr, &in, data, level));
            EXPECT_EQ(data.Count(), tex.MipSize(level));
        }
        // Levels lie back to back, so reading them in order needs no seek, which is what lets a
        // stream that can only move forward be read. Afterwards readPosition has reached the
        // file's end.
        EXPECT_EQ(in.seeks, 0);
        EXPECT_EQ(tex.readPosition, int64_t(file.size()));
    }
    {
        SeekCountingStream in(file.data(), int32_t(file.size()));
        TexImage tex;
        // Asking a new reader for level 1 reads the header and then has to skip level 0. One seek
        // goes past the 16 header bytes and the 4 bytes of the single pixel.
        ASSERT_TRUE(tex.Read(&header, &in, data, 1));
        EXPECT_EQ(in.seeks, 1);
        EXPECT_EQ(in.lastSeek, 16 + 4);
        // Going back to level 0 seeks again; level 1 then follows it.
        ASSERT_TRUE(tex.Read(&header, &in, data, 0));
        ASSERT_TRUE(tex.Read(&header, &in, data, 1));
        // The second seek belongs to the step back to level 0. Level 1 starts where level 0 ended,
        // so it adds none.
        EXPECT_EQ(in.seeks, 2);
        EXPECT_EQ(data.Count(), 8);
        EXPECT_EQ(std::memcmp(data.Data(), file.data() + 20, 8), 0);
    }
}

TEST(TexImage, ShortHeaderLeavesTheReaderUnread)
{
    std::vector<uint8_t> file = WriteFile(Numbered(4, 4), 0, 0);
    TexImage tex;
    Array<uint8_t> data;
    // The sevens show whether a failed read writes to the caller's header.
    TexHeader header{ 7, 7, 7, 7 };
    // Ten bytes cover width and height but not the format. The reader must not keep the two words
    // it could have read, or the later call would take the header as done.
    MemoryStream shortStream(file.data(), 10);
    EXPECT_FALSE(tex.Read(&header, &shortStream, data, 0));
    EXPECT_EQ(tex.format, 0u);
    EXPECT_EQ(tex.width, 0u);
    EXPECT_EQ(tex.readPosition, -1);
    EXPECT_EQ(header.width, 7u);
    // A later call tries again.
    MemoryStream whole(file.data(), int32_t(file.size()));
    ASSERT_TRUE(tex.Read(&header, &whole, data, 0));
    EXPECT_EQ(header.width, 4u);
    EXPECT_EQ(data.Count(), 64);
}

TEST(TexImage, RejectsBadFiles)
{
    // headerReads separates files refused by their header alone from those whose header is
    // accepted and whose level then fails. ReadToBitmap has to fail for both kinds.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool headerReads;
    };
    auto withData = [](std::vector<uint8_t> header, size_t bytes) {
        header.resize(header.size() + bytes, 0x5A);
        return header;
    };
    // One level of 4 x 4 raw pixels needs 64 bytes, so 63 is the closest miss. In the last case
    // the 64 x 64 level alone would fit, but six smaller levels come before it in the file and
    // push its end past the data.
    const Case cases[] = {
        { "mip count above 32", withData(Header(4, 4, kTexRaw, 33), 64), false },
        { "format code 0", withData(Header(4, 4, kTexInvalid, 1), 64), false },
        { "unknown format", withData(Header(4, 4, 8, 1), 64), true },
        { "no levels", Header(4, 4, kTexRaw, 0), true },
        { "level past the end", withData(Header(4, 4, kTexRaw, 1), 63), true },
        { "huge level, few bytes", withData(Header(20000, 20000, kTexRaw, 1), 4096), true },
        { "huge block level, few bytes", withData(Header(0x8000, 0x8000, kTexDxt5, 1), 4096), true },
        { "level beyond 2^31 bytes", withData(Header(0x10000, 0x10000, kTexRaw, 1), 64), true },
        { "level beyond 2^64 bytes", withData(Header(0xFFFFFFFFu, 0xFFFFFFFFu, kTexBc5, 1), 64), true },
        { "smaller levels past the end", withData(Header(64, 64, kTexRaw, 7), 64 * 64 * 4), true },
    };
    // Each file is read twice, once from a stream that knows its size and once from one that
    // doesn't. In the second case a claimed size can't be compared with the stream, so the failure
    // has to come from the reading itself.
    for (const Case& c : cases)
        for (bool sized : { true, false }) {
            MemoryStream sizedStream(c.file.data(), int32_t(c.file.size()));
            UnsizedStream unsizedStream(c.file.data(), int32_t(c.file.size()));
            Stream* in = sized ? static_cast<Stream*>(&sizedStream) : &unsizedStream;
            TexImage tex;
            TexHeader header{};
            Array<uint8_t> data;
            EXPECT_EQ(tex.Read(&header, in, data, -1), c.headerReads) << c.what;
            // A bitmap of known size and colour, to see that a failed read leaves the caller's
            // picture alone.
            Bitmap bitmap = Plain(3, 3, 0x12345678u);
            EXPECT_FALSE(tex.ReadToBitmap(in, bitmap)) << c.what << (sized ? "" : " (unsized)");
            // Nothing was allocated for the claimed level beyond what the
            // file holds plus one read piece.
            EXPECT_LE(data.Capacity(), int32_t(c.file.size()) + (1 << 20)) << c.what;
            EXPECT_EQ(data.Count(), 0) << c.what;
            // The bitmap is touched only by a level that decodes.
            EXPECT_EQ(bitmap.width, 3) << c.what;
            EXPECT_EQ(bitmap.Row(0)[0], 0x12345678u) << c.what;
        }
}

TEST(TexImage, DecodeLevelChecksItsInput)
{
    TexImage tex = LevelReader(6, 6, kTexDxt1);
    Array<uint8_t> data;
    // A 6 x 6 DXT1 level is four blocks of 8 bytes, so 31 bytes is one too few. The next call
    // fails for another reason: the reader has one level, and 1 is past it.
    data.ResizeFill(31, 0);
    Bitmap bitmap = Plain(2, 2, 0x11223344u);
    EXPECT_FALSE(tex.DecodeLevel(0, data, bitmap));
    EXPECT_FALSE(tex.DecodeLevel(1, data, bitmap));
    EXPECT_EQ(bitmap.width, 2);
    EXPECT_EQ(bitmap.Row(1)[1], 0x11223344u);
    // With exactly 32 bytes decoding succeeds, and the 2 x 2 bitmap is resized to the level.
    data.ResizeFill(32, 0);
    ASSERT_TRUE(tex.DecodeLevel(0, data, bitmap));
    EXPECT_EQ(bitmap.width, 6);
    EXPECT_EQ(bitmap.height, 6);
}

// Four DXT1 blocks of a 6 x 6 level: the pixels of the right and bottom
// blocks that fall outside the level are dropped.
TEST(TexImage, DecodesBlocksIntoTheLevel)
{
    // Block n: colour 0 = colour 1 = a distinct 5:6:5 colour, every index 0.
    std::vector<uint8_t> blocks;
    const uint16_t colours[4] = { 0xF800, 0x07E0, 0x001F, 0xFFFF };
    // Each block is 8 bytes: two colours with the low byte first, then four bytes of indices.
    // 0xF800 becomes 00 F8 00 F8 00 00 00 00, which makes all 16 pixels pure red.
    for (uint16_t c : colours) {
        blocks.push_back(uint8_t(c));
        blocks.push_back(uint8_t(c >> 8));
        blocks.push_back(uint8_t(c));
        blocks.push_back(uint8_t(c >> 8));
        PutLe32(blocks, 0);
    }
    TexImage tex = LevelReader(6, 6, kTexDxt1);
    Array<uint8_t> data;
    data.Resize(int32_t(blocks.size()));
    std::memcpy(data.Data(), blocks.data(), blocks.size());
    Bitmap bitmap;
    ASSERT_TRUE(tex.DecodeLevel(0, data, bitmap));
    const uint32_t expected[4] = { 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu };
    // Pixel (5, 2) lies in block (2 / 4) * 2 + 5 / 4 = 1, the green one. The right and bottom
    // blocks show only two columns or rows of their four.
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 6; x++)
            EXPECT_EQ(bitmap.Row(y)[x], expected[(y / 4) * 2 + x / 4]) << x << "," << y;
}

TEST(TexImage, ChoosesTheFormat)
{
    Bitmap opaque = Numbered(8, 8);
    Bitmap cutOut = Numbered(8, 8);
    // A single pixel with alpha 0 is enough to rule out DXT1, which the writer picks for opaque
    // images.
    cutOut.Row(3)[5] &= 0x00FFFFFFu;
    Bitmap allClear = Plain(8, 8, 0x00808080u);
    // Alpha 17 is exact in DXT3 (4 bits x 17) and in DXT5 (two endpoints
    // of 17 give 17, and 0 and 255 come free): equal errors keep DXT3.
    Bitmap softTie = Plain(8, 8, 0x11808080u);
    // One pixel of alpha 0 and one of 255, in different blocks, so a block holds 17 next to an
    // extreme value and both formats still store it exactly.
    softTie.Row(0)[0] = 0x00808080u;
    softTie.Row(7)[7] = 0xFF808080u;
    // Alpha 100 costs DXT3 an error (it stores 102) and DXT5 nothing.
    Bitmap softDxt5 = Plain(8, 8, 0x64808080u);
    struct Case {
        const char* what;
        const Bitmap* bitmap;
        int32_t mode;
        uint32_t flags;
        uint32_t format;
    };
    const Case cases[] = {
        { "opaque", &opaque, 1, 0, kTexDxt1 },
        { "alpha 0 and 255", &cutOut, 1, 0, kTexDxt3 },
        { "all alpha 0", &allClear, 1, 0, kTexDxt3 },
        { "soft alpha, equal errors", &softTie, 1, 0, kTexDxt3 },
        { "soft alpha, DXT5 closer", &softDxt5, 1, kTexConcurrent, kTexDxt5 },
        { "BC4 asked", &cutOut, 1, kTexChooseBc4, kTexBc4 },
        { "BC5 asked, alpha present", &softDxt5, 1, kTexChooseBc5, kTexBc5 },
        { "BC5 wins over BC4", &opaque, 1, kTexChooseBc4 | kTexChooseBc5, kTexBc5 },
        { "other mode", &softDxt5, 0, kTexChooseBc4 | kTexChooseBc5, kTexRaw },
        { "mode 2", &opaque, 2, 0, kTexRaw },
    };
    for (const Case& c : cases) {
        // 99 is no format code, so the check fails if Write doesn't set the output. The code
        // stored in the file must agree with it.
        uint32_t format = 99;
        std::vector<uint8_t> file = WriteFile(*c.bitmap, c.mode, c.flags, &format);
        EXPECT_EQ(format, c.format) << c.what;
        ASSERT_GE(file.size(), 16u);
        EXPECT_EQ(Le32(file, 8), c.format) << c.what;
    }

    // The trial's rule on a real texture: DXT5 exactly when its alpha
    // error is smaller.
    Bitmap shrub = GameImage("objects/shrub.png", 64, 64, 64, 64);
    // Repeats the writer's trial by hand. kTexMeasureOnly returns the error in the last argument
    // and writes nothing, which the size of the unused stream confirms.
    TexImage tex;
    MemoryStream unused;
    int64_t dxt3 = -1, dxt5 = -1;
    ASSERT_TRUE(tex.CompressLevel(kTexDxt3, &unused, shrub, kTexMeasureOnly, dxt3));
    ASSERT_TRUE(tex.CompressLevel(kTexDxt5, &unused, shrub, kTexMeasureOnly, dxt5));
    EXPECT_EQ(unused.DataSize(), 0);
    uint32_t format = 0;
    WriteFile(shrub, 1, 0, &format);
    // The comparison is strict, so equal errors keep DXT3, as in the tie case above.
    EXPECT_EQ(format, dxt5 < dxt3 ? uint32_t(kTexDxt5) : uint32_t(kTexDxt3));
}

TEST(TexImage, WriteFailures)
{
    TexImage tex;
    // A nonsense value again, this time to see that a refused write sets the format to 0 instead
    // of leaving it.
    uint32_t format = 77;
    MemoryStream out;
    EXPECT_FALSE(tex.Write(1, &out, Bitmap(), 0, &format, 255));
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(out.DataSize(), 0);

    // A stream that fills up fails the write in either layout.
    Bitmap bitmap = Numbered(16, 16);
    // The opaque 16 x 16 image becomes DXT1 with levels of 8, 8, 8, 32 and 128 bytes behind a
    // 16-byte header, 200 in all. The limits cut it inside the header, right after it, after the
    // three smallest levels and before the last level is complete. In the DDS layout each of them
    // falls within the 128-byte header.
    for (int32_t limit : { 0, 7, 16, 40, 100 }) {
        FullStream tight(limit);
        EXPECT_FALSE(tex.Write(1, &tight, bitmap, kTexMipChain, nullptr, 255)) << limit;
        FullStream tightDds(limit);
        EXPECT_FALSE(tex.Write(1, &tightDds, bitmap, kTexMipChain | kTexDds, nullptr, 255)) << limit;
    }
    int64_t error = 5;
    // An invalid format, an unknown one and an empty bitmap are refused before a byte is written,
    // so out is still empty at the end.
    EXPECT_FALSE(tex.CompressLevel(kTexInvalid, &out, bitmap, 0, error));
    EXPECT_FALSE(tex.CompressLevel(8, &out, bitmap, 0, error));
    EXPECT_FALSE(tex.CompressLevel(kTexDxt1, &out, Bitmap(), 0, error));
    EXPECT_EQ(out.DataSize(), 0);
}

// Edge blocks of a 6 x 6 image take their padding from columns and rows 0
// and 1 with the wrap flag, from column and row 5 without: the same bytes
// as an 8 x 8 image that holds those pixels.
TEST(TexImage, EdgeBlocksPadByTilingOrRepeating)
{
    Bitmap source = Numbered(6, 6, false);
    for (bool wrap : { true, false }) {
        // 8 x 8 is a whole number of blocks, so this image needs no padding of its own and serves
        // as the expected result for the 6 x 6 one.
        Bitmap padded(8, 8);
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++) {
                // Columns 6 and 7 take 0 and 1 when tiling and 5 both times when repeating.
                int32_t sx = x < 6 ? x : wrap ? x - 6 : 5;
                int32_t sy = y < 6 ? y : wrap ? y - 6 : 5;
                padded.Row(y)[x] = source.Row(sy)[sx];
            }
        for (uint32_t format : { kTexDxt1, kTexDxt3, kTexDxt5, kTexBc4, kTexBc5 }) {
            TexImage tex;
            MemoryStream a, b;
            int64_t errorA = 0, errorB = 0;
            uint32_t flags = wrap ? uint32_t(kTexWrap) : 0u;
            ASSERT_TRUE(tex.CompressLevel(format, &a, source, flags, errorA));
            ASSERT_TRUE(tex.CompressLevel(format, &b, padded, flags, errorB));
            EXPECT_EQ(Bytes(a), Bytes(b)) << "format " << format << " wrap " << wrap;
            // Equal errors mean that padding pixels count towards the error just as real ones do.
            EXPECT_EQ(errorA, errorB);
        }
    }
}

// The write flags reach the encoders as their mode word.
TEST(TexImage, PassesTheEncoderMode)
{
    Bitmap block = GameImage("objects/shrub.png", 100, 100, 4, 4);
    Image::Color pixels[16];
    // The image is exactly one block, so the encoders can be called directly on the same 16 pixels
    // in row order, and no padding or second block affects the comparison.
    for (int32_t i = 0; i < 16; i++)
        pixels[i] = Image::PixelToColor(block.Row(i / 4)[i % 4]);
    // flags goes to CompressLevel and mode is what the encoder should receive. Wrapping is dealt
    // with before encoding, so it has no part in mode.
    struct Case {
        uint32_t format;
        uint32_t flags;
        uint32_t mode;
    };
    const Case cases[] = {
        { kTexDxt1, 0, 0 },
        { kTexDxt1, kTexPerceptual, Image::kBlockPerceptual },
        { kTexDxt5, kTexPerceptual | kTexWrap, Image::kBlockPerceptual },
        { kTexDxt3, kTexMeasureOnly | kTexPerceptual, Image::kBlockMeasure | Image::kBlockPerceptual },
        { kTexDxt5, kTexMeasureOnly, Image::kBlockMeasure },
    };
    for (const Case& c : cases) {
        uint8_t expected[16];
        int64_t expectedError = c.format == kTexDxt1   ? Image::EncodeDxt1Block(expected, pixels, c.mode)
                                : c.format == kTexDxt3 ? Image::EncodeDxt3Block(expected, pixels, c.mode)
                                                       : Image::EncodeDxt5Block(expected, pixels, c.mode);
        TexImage tex;
        MemoryStream out;
        int64_t error = -1;
        ASSERT_TRUE(tex.CompressLevel(c.format, &out, block, c.flags, error));
        EXPECT_EQ(error, expectedError) << c.format << " " << c.flags;
        // Measuring gives the same error as the direct call but no bytes, so there is nothing to
        // compare in the output.
        if (c.flags & kTexMeasureOnly) {
            EXPECT_EQ(out.DataSize(), 0);
        } else {
            ASSERT_EQ(out.DataSize(), c.format == kTexDxt1 ? 8 : 16);
            EXPECT_EQ(std::memcmp(out.GetData(), expected, size_t(out.DataSize())), 0) << c.format << " " << c.flags;
        }
    }
    // The block is one where the metric changes the result.
    uint8_t plain[8], perceptual[8];
    // If both settings gave the same bytes, the cases above would pass even with the perceptual
    // flag lost on the way.
    Image::EncodeDxt1Block(plain, pixels, 0);
    Image::EncodeDxt1Block(perceptual, pixels, Image::kBlockPerceptual);
    EXPECT_NE(std::memcmp(plain, perceptual, 8), 0);
}

// The strips reach the output in order whatever worker encoded them.
TEST(TexImage, OutputIsTheSameForAnyNumberOfWorkers)
{
    Bitmap image = GameImage("objects/shrub.png", 64, 64, 120, 90);
    struct Run {
        std::vector<uint8_t> bytes;
        int64_t error;
    };
    // Each call uses its own TexImage and stream, so runs share only the source image and can be
    // compared as bytes plus error.
    auto compress = [&](uint32_t format, uint32_t flags) {
        TexImage tex;
        MemoryStream out;
        Run run{ {}, -1 };
        EXPECT_TRUE(tex.CompressLevel(format, &out, image, flags, run.error));
        run.bytes = Bytes(out);
        return run;
    };
    JobSystem* jobs = GetJobSystem();
    for (uint32_t format : { kTexDxt1, kTexDxt5, kTexBc5 }) {
        Run serial = compress(format, kTexWrap);
        // 120 x 90 pixels are 30 x 23 blocks, since 90 rows need 22 full block rows and one that
        // is half filled.
        EXPECT_EQ(serial.bytes.size(), size_t(30 * 23 * (format == kTexDxt1 ? 8 : 16)));
        for (int32_t workers : { 1, 3, 8 }) {
            // Changes the worker count of the job system that kTexConcurrent uses. One worker,
            // several and more than a typical strip split might need should all give the serial
            // bytes.
            jobs->Start(workers);
            Run concurrent = compress(format, kTexWrap | kTexConcurrent);
            EXPECT_EQ(concurrent.bytes, serial.bytes) << "format " << format << ", " << workers << " workers";
            EXPECT_EQ(concurrent.error, serial.error);
        }
        // The loop ends with 8 workers, so the count is set to 4 before going on, as it is again
        // at the end of the test.
        jobs->Start(4);
    }
    // Whole files too, chain and format choice included.
    std::vector<uint8_t> serialFile = WriteFile(image, 1, kTexMipChain | kTexPerceptual);
    jobs->Start(6);
    std::vector<uint8_t> concurrentFile = WriteFile(image, 1, kTexMipChain | kTexPerceptual | kTexConcurrent);
    jobs->Start(4);
    EXPECT_EQ(serialFile, concurrentFile);
}

TEST(TexImage, MipChainFilters)
{
    Bitmap source = GameImage("textures/snowparticles.png", 0, 0, 64, 48);
    // Builds the expected chain from the full size down, each level from the one before it. A 64 x
    // 48 source gives seven levels, because the longer side decides when it ends.
    auto plainChain = [&](float gamma) {
        std::vector<Bitmap> chain{ source };
        while (chain.back().width > 1 || chain.back().height > 1) {
            Bitmap next;
            chain.back().DownsampleTo(next, 1, gamma);
            chain.push_back(next);
        }
        return chain;
    };
    // The file stores the chain smallest first.
    auto stored = [](const std::vector<uint8_t>& file) {
        // ReadLevels returns the smallest level first, so the list is turned round and index i
        // means the same level in each chain.
        std::vector<Bitmap> levels = ReadLevels(file);
        return std::vector<Bitmap>(levels.rbegin(), levels.rend());
    };

    std::vector<Bitmap> linear = plainChain(1.0f);
    std::vector<Bitmap> srgb = plainChain(2.2f);
    std::vector<Bitmap> fromFile = stored(WriteFile(source, 0, kTexMipChain));
    std::vector<Bitmap> fromSrgbFile = stored(WriteFile(source, 0, kTexMipChain | kTexSrgb));
    std::vector<Bitmap> premultiplied = stored(WriteFile(source, 0, kTexMipChain | kTexPremultiplyMips));
    ASSERT_EQ(fromFile.size(), 7u);
    ASSERT_EQ(fromSrgbFile.size(), 7u);
    ASSERT_EQ(premultiplied.size(), 7u);
    // The two gammas must give different pixels here, or the check of kTexSrgb below would say
    // nothing.
    EXPECT_FALSE(SamePixels(linear[1], srgb[1]));
    for (size_t i = 0; i < 7; i++) {
        EXPECT_TRUE(SamePixels(fromFile[i], linear[i])) << i;
        EXPECT_TRUE(SamePixels(fromSrgbFile[i], srgb[i])) << i;
        // Later levels come from the unpremultiplied ones; the full-size
        // level stays as it was.
        Bitmap expected = linear[i];
        if (i > 0)
            expected.PremultiplyAlpha();
        EXPECT_TRUE(SamePixels(premultiplied[i], expected)) << i;
    }

    // Alpha-test coverage: each level aims at the mean of the full-size
    // coverage and its predecessor's, so it stays near the full-size one,
    // where plain filtering lets it drift.
    const uint8_t reference = 128;
    float full = source.AlphaCoverage(reference);
    // The reference is passed only here. The earlier files used the default of 255, and their
    // match with the plain chain shows that this value leaves the alpha alone.
    std::vector<Bitmap> kept = stored(WriteFile(source, 0, kTexMipChain, nullptr, reference));
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_TRUE(SamePixels(kept[0], source));
    Bitmap level = source;
    float previous = full;
    for (size_t i = 1; i < 7; i++) {
        Bitmap next;
        level.DownsampleTo(next, 1, 1.0f);
        // Aims halfway between the full-size coverage and the previous level's: with 0.5 and 0.4
        // the target is 0.45.
        next.ScaleAlphaToCoverage((previous + full) * 0.5f, reference);
        // Measures what the scaling really reached, since 8-bit alpha can't always hit the target,
        // and the next target builds on this value.
        previous = next.AlphaCoverage(reference);
        EXPECT_TRUE(SamePixels(kept[i], next)) << i;
        // The next level is filtered from the adjusted pixels, so the adjustments carry on down
        // the chain.
        level = next;
    }
    EXPECT_LT(std::abs(kept[3].AlphaCoverage(reference) - full), std::abs(linear[3].AlphaCoverage(reference) - full));
}

TEST(TexImage, BlockFileLayout)
{
    // 5 x 3 DXT5 with mips: 16, 16 and then 32 bytes behind the header.
    Bitmap soft = Numbered(5, 3);
    soft.Row(0)[0] = 0x80FFFFFFu;
    // The BC5 flag decides the format, so the soft alpha set above doesn't lead to DXT3 or DXT5.
    std::vector<uint8_t> file = WriteFile(soft, 1, kTexMipChain | kTexChooseBc5);
    EXPECT_EQ(Le32(file, 8), uint32_t(kTexBc5));
    EXPECT_EQ(file.size(), 16u + 16 + 16 + 32);

    // The full-size level is the same bytes as compressing it alone.
    TexImage tex;
    MemoryStream level;
    int64_t error = 0;
    ASSERT_TRUE(tex.CompressLevel(kTexBc5, &level, soft, 0, error));
    // The largest level comes last in this layout. Its 5 x 3 pixels take two blocks of 16 bytes,
    // so it is the final 32 bytes.
    std::vector<uint8_t> last(file.end() - 32, file.end());
    EXPECT_EQ(last, Bytes(level));

    // 1 x 1 opaque with mips: one DXT1 level of 8 bytes.
    std::vector<uint8_t> tiny = WriteFile(Plain(1, 1, 0xFF336699u), 1, kTexMipChain);
    EXPECT_EQ(tiny.size(), 16u + 8);
    EXPECT_EQ(Le32(tiny, 12), 1u);
}

// A texture written and read back decodes to what the encoders made of it:
// close to the source, and the same bitmap through either entry.
TEST(TexImage, CompressedRoundTrip)
{
    Bitmap rock = GameImage("terrains/rock02.png", 0, 0, 100, 60);
    Bitmap shrub = GameImage("objects/shrub.png", 64, 64, 100, 60);
    struct Case {
        const Bitmap* bitmap;
        uint32_t flags;
        double minimumPsnr;
    };
    // The limits are lower bounds in decibels for a lossy format. BC5 is held to a higher one
    // because it spends its 16 bytes on just two channels.
    const Case cases[] = {
        { &rock, 0, 31.0 },
        { &shrub, kTexPerceptual, 28.0 },
        { &rock, kTexChooseBc5, 42.0 },
    };
    for (const Case& c : cases) {
        uint32_t format = 0;
        std::vector<uint8_t> file = WriteFile(*c.bitmap, 1, kTexMipChain | kTexWrap | c.flags, &format);
        MemoryStream in(file.data(), int32_t(file.size()));
        TexImage tex;
        Bitmap decoded;
        ASSERT_TRUE(tex.ReadToBitmap(&in, decoded));
        // The same file is read again level by level. The largest level must equal what
        // ReadToBitmap gave, since both entries should decode the same bytes.
        std::vector<Bitmap> levels = ReadLevels(file);
        ASSERT_FALSE(levels.empty());
        EXPECT_TRUE(SamePixels(levels.back(), decoded));
        Bitmap compared = *c.bitmap;
        // BC5 stores red and green. Blue is cleared and alpha set to 255 in the comparison copy,
        // which is what decoding gives, so the lost channels don't count as error.
        if (format == kTexBc5)
            for (int32_t y = 0; y < compared.height; y++)
                for (int32_t x = 0; x < compared.width; x++)
                    compared.Row(y)[x] = (compared.Row(y)[x] & 0x00FFFF00u) | 0xFF000000u;
        EXPECT_GT(compared.ComputePsnr(decoded, false), c.minimumPsnr) << TexImage::FormatName(format);
    }
}

TEST(TexImage, DdsHeader)
{
    for (bool chain : { false, true }) {
        std::vector<uint8_t> dds = WriteFile(Numbered(12, 8), 1, kTexDds | (chain ? kTexMipChain : 0u));
        ASSERT_GE(dds.size(), 128u);
        EXPECT_EQ(Le32(dds, 0), 0x20534444u);
        EXPECT_EQ(Le32(dds, 4), 124u);
        // With a chain one more bit is set, 0x20000, to say that the level count at offset 28 is
        // valid.
        EXPECT_EQ(Le32(dds, 8), chain ? 0xA1007u : 0x81007u);
        // Height comes before width here, the other way round from the .tex header. The 12 x 8
        // image keeps the two apart.
        EXPECT_EQ(Le32(dds, 12), 8u);
        EXPECT_EQ(Le32(dds, 16), 12u);
        // 12 x 8 pixels are 3 x 2 blocks of 8 bytes, so the field holds 48, the size of the
        // largest level alone, with or without a chain.
        EXPECT_EQ(Le32(dds, 20), 3u * 2 * 8);
        EXPECT_EQ(Le32(dds, 24), 0u);
        EXPECT_EQ(Le32(dds, 28), chain ? 4u : 1u);
        for (size_t word = 8; word <= 18; word++)
            EXPECT_EQ(Le32(dds, word * 4), 0u) << word;
        EXPECT_EQ(Le32(dds, 76), 32u);
        EXPECT_EQ(Le32(dds, 80), 4u);
        EXPECT_EQ(std::memcmp(&dds[84], "DXT1", 4), 0);
        for (size_t word = 22; word <= 26; word++)
            EXPECT_EQ(Le32(dds, word * 4), 0u) << word;
        EXPECT_EQ(Le32(dds, 108), chain ? 0x401008u : 0x1000u);
        for (size_t word = 28; word <= 31; word++)
            EXPECT_EQ(Le32(dds, word * 4), 0u) << word;
        // Levels largest first: 48, 16, 8, 8 bytes.
        EXPECT_EQ(dds.size(), 128u + (chain ? 48 + 16 + 8 + 8 : 48));
    }
    struct Code {
        uint32_t flags;
        const char* fourCc;
    };
    for (const Code& c : { Code{ kTexChooseBc4, "ATI1" }, Code{ kTexChooseBc5, "ATI2" } }) {
        // The BC4 and BC5 files must carry the codes ATI1 and ATI2, which differ from the names
        // FormatName gives them.
        std::vector<uint8_t> dds = WriteFile(Numbered(4, 4), 1, kTexDds | c.flags);
        ASSERT_GE(dds.size(), 128u);
        EXPECT_EQ(std::memcmp(&dds[84], c.fourCc, 4), 0) << c.fourCc;
    }
}

// A DDS file we write decodes in Pillow to the pixels of our own decoder,
// apart from the deliberate differences of our block decoding:
// - DXT3 and DXT5 colour halves with colour 0 <= colour 1 use the
//   three-colour palette (index 2 the mean, index 3 black), where Pillow
//   always uses four colours: such blocks are compared only on pixels of
//   index 0 and 1 (and alpha everywhere);
// - BC4 fills red only, BC5 red and green: Pillow's BC4 image is grey and
//   its BC5 image may derive blue, so only those channels are compared.
TEST(TexImage, DdsDecodesInPillowLikeOurDecoder)
{
    Bitmap shrub = GameImage("objects/shrub.png", 64, 64, 90, 70);
    Bitmap rock = GameImage("terrains/rock02.png", 0, 0, 90, 70);
    Bitmap cutOut = GameImage("objects/start.png", 0, 0, 90, 70);
    struct Case {
        const char* what;
        const Bitmap* bitmap;
        int32_t mode;
        uint32_t flags;
        uint32_t format;
    };
    const Case cases[] = {
        { "DXT1", &rock, 1, 0, kTexDxt1 },
        { "DXT3", &cutOut, 1, 0, kTexDxt3 },
        { "DXT5", &shrub, 1, 0, kTexDxt5 },
        { "BC4", &rock, 1, kTexChooseBc4, kTexBc4 },
        { "BC5", &shrub, 1, kTexChooseBc5, kTexBc5 },
        { "RAW", &shrub, 0, 0, kTexRaw },
    };
    int32_t differing = 0;
    for (const Case& c : cases) {
        uint32_t format = 0;
        std::vector<uint8_t> dds = WriteFile(*c.bitmap, c.mode, kTexDds | kTexMipChain | c.flags, &format);
        // Fatal, because both the reader state and the masks below depend on the format the image
        // was meant to produce.
        ASSERT_EQ(format, c.format) << c.what;
        std::string path = OracleProcess::TempPath(std::string("tex_") + c.what + ".dds");
        ASSERT_TRUE(OracleProcess::WriteFile(path, dds.data(), dds.size()));
        Bitmap theirs = DecodeWithPillow(path);
        std::remove(path.c_str());
        ASSERT_EQ(theirs.width, c.bitmap->width) << c.what;
        ASSERT_EQ(theirs.height, c.bitmap->height) << c.what;

        // A DDS file has its largest level first, directly behind the 128 header bytes. A reader
        // state with one level is therefore enough to decode it, and the rest of the chain is
        // ignored.
        TexImage tex = LevelReader(uint32_t(c.bitmap->width), uint32_t(c.bitmap->height), format);
        int32_t size = tex.MipSize(0);
        // The field at offset 20 holds the bytes of one row for raw pixels and the size of the
        // whole level for block formats.
        ASSERT_EQ(Le32(dds, 20), format == kTexRaw ? uint32_t(c.bitmap->width * 4) : uint32_t(size));
        Array<uint8_t> data;
        data.Resize(size);
        std::memcpy(data.Data(), dds.data() + 128, size_t(size));
        Bitmap ours;
        ASSERT_TRUE(tex.DecodeLevel(0, data, ours));
        if (format == kTexRaw) {
            EXPECT_TRUE(SamePixels(ours, *c.bitmap));
        }

        int32_t blocksPerRow = (c.bitmap->width + 3) / 4;
        int32_t mismatches = 0;
        for (int32_t y = 0; y < ours.height; y++)
            for (int32_t x = 0; x < ours.width; x++) {
                uint32_t mask = format == kTexBc4 ? 0x00FF0000u : format == kTexBc5 ? 0x00FFFF00u : 0xFFFFFFFFu;
                if (format == kTexDxt3 || format == kTexDxt5) {
                    // Finds the block and skips its 8 alpha bytes. With 23 blocks per row, pixel
                    // (5, 6) is in block 23 + 1 = 24, so its colour half starts at 24 * 16 + 8 =
                    // 392.
                    const uint8_t* colour = data.Data() + ((y / 4) * blocksPerRow + x / 4) * 16 + 8;
                    uint32_t c0 = colour[0] | colour[1] << 8;
                    uint32_t c1 = colour[2] | colour[3] << 8;
                    // Each row of a block has one index byte with two bits per pixel, the leftmost
                    // pixel in the lowest bits. For pixel (5, 6) that is byte 4 + 2 = 6, shifted
                    // right by 2.
                    uint32_t index = (colour[4 + y % 4] >> (2 * (x % 4))) & 3;
                    if (c0 <= c1 && index >= 2) {
                        mask = 0xFF000000u;
                        differing++;
                    }
                }
                // The counter goes up only for pixels that differ, because && stops before it
                // otherwise. The first five are reported one by one, and the rest just add to the
                // total checked below.
                if ((ours.Row(y)[x] & mask) != (theirs.Row(y)[x] & mask) && mismatches++ < 5)
                    ADD_FAILURE() << c.what << " pixel " << x << "," << y << std::hex << ": ours "
                                  << ours.Row(y)[x] << ", Pillow " << theirs.Row(y)[x];
            }
        EXPECT_EQ(mismatches, 0) << c.what;
    }
    // The textures above do exercise the three-colour rule.
    EXPECT_GT(differing, 0);
}
