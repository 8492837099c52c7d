/*
 * Checks that loading an image picks its reader from the file name's extension, in any letter
 * case, and that failures are passed on to the caller. Small files for each format are built in
 * memory, written to a temporary folder under various names and loaded by path, then loaded again
 * from a memory stream with the name passed alongside. Bitmaps are filled with a marker pixel
 * beforehand, which shows whether a refused load touched them.
 */
#include "Image/Bitmap.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Text/String.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;

// A 2 x 1 top-down 24-bit TGA: blue, then red.
Bytes SmallTga()
{
    // The 18 header bytes are followed by two pixels of three bytes each, stored as blue, green,
    // red. The descriptor 0x20 puts the first row at the top. No byte is spare, so cutting the
    // last one damages the final pixel.
    return Bytes{ 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0xFF, 0, 0, 0, 0, 0xFF };
}

// A 1 x 1 XIM with a stored payload and nothing coded: mid grey.
Bytes SmallXim()
{
    // This is 12 + 192 + 24 = 228. It must stay below 256, because only the low byte of the size
    // is written in the header and in the three words below.
    const uint32_t payloadSize = 3 * 4 + 3 * 64 + 3 * 8;
    Bytes file = { 'x', 'i', 'm', 0x1A, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                   uint8_t(payloadSize), 0, 0, 0 };
    // The listed bytes cover 24 of the 32 before the payload; growing the vector fills the rest,
    // and the whole payload, with zeros.
    file.resize(32 + payloadSize, 0);
    for (int32_t c = 0; c < 3; c++)
        file[32 + 4 * c] = uint8_t(payloadSize);
    // These 192 bytes start right after the three words at the front of the payload, and the 24
    // bytes after them stay zero.
    for (int32_t i = 0; i < 3 * 64; i++)
        file[32 + 12 + i] = 1;
    return file;
}

// A 2 x 1 RGBA PNG (blue, then half-transparent red), written with
// Python's zlib as a peer would write it.
Bytes SmallPng(const TempFolder& folder)
{
    // The script and its output both live in the test's temporary folder, so each test makes its
    // own copy.
    std::string script = folder.Path("png.py");
    std::string out = folder.Path("made.png");
    TempFolder::WriteText(script, R"PY(
import struct, sys, zlib
def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
rows = bytes([0, 0, 0, 255, 255, 255, 0, 0, 128])
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 1, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)PY");
    // An empty result means that Python could not be run or failed. The loading test asserts that
    // it has bytes before it uses them.
    if (std::system((std::string(PYTHON3) + " " + script + " " + out).c_str()) != 0)
        return Bytes();
    std::string text = TempFolder::ReadText(out);
    return Bytes(text.begin(), text.end());
}

// Writes the low byte first whatever the host's byte order: 4 becomes 04 00 00 00.
void PutU32(Bytes& out, uint32_t v)
{
    for (int32_t i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A RAW .tex with two levels, smallest first: 1 x 1 grey, then 2 x 2.
Bytes SmallRawTex()
{
    Bytes file;
    // The first four words are the header. The single grey pixel of the small level comes next,
    // then the four pixels of the 2 x 2 level, which are the ones the loading test expects.
    for (uint32_t v : { 2u, 2u, 1u, 2u, 0xFF808080u, 0xFF0000FFu, 0xFFFF0000u, 0x8000FF00u, 0xFFFFFFFFu })
        PutU32(file, v);
    return file;
}

// A 4 x 4 DXT1 .tex of one block: colour 0 pure red (565) everywhere.
Bytes SmallDxtTex()
{
    Bytes file;
    for (uint32_t v : { 4u, 4u, 2u, 1u })
        PutU32(file, v);
    // The first two colours are stored low byte first: 0xF800 is red and 0x001F is blue. The four
    // zero bytes after them select the first colour for all 16 pixels, so any blue in the result
    // would mean a wrong index or byte order.
    Bytes block = { 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0 };
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

String S(const std::string& text) { return String::StringFromCStr(text.c_str()); }

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    // Building the string from a range keeps zero bytes, which a plain C string would end at.
    return TempFolder::WriteText(path, std::string(bytes.begin(), bytes.end()));
}

Bitmap Sentinel()
{
    // The size 2 x 2 and the first word together form the marker; the other three pixels are not
    // checked.
    Bitmap b(2, 2);
    b.Row(0)[0] = 0x12345678u;
    return b;
}

} // namespace

TEST(ImageLoad, ChoosesTheReaderByExtensionInAnyCase)
{
    TempFolder folder;
    Bytes png = SmallPng(folder);
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* name;
        Bytes file;
        // Expected words in row order from the top; the width comes from the loaded bitmap.
        std::vector<uint32_t> pixels;
    };
    const Case cases[] = {
        { "small.png", png, { 0xFF0000FFu, 0x80FF0000u } },
        { "SMALL.PNG", png, { 0xFF0000FFu, 0x80FF0000u } },
        { "small.tga", SmallTga(), { 0xFF0000FFu, 0xFFFF0000u } },
        { "SMALL.TGA", SmallTga(), { 0xFF0000FFu, 0xFFFF0000u } },
        { "grey.xim", SmallXim(), { 0xFF808080u } },
        { "Grey.XiM", SmallXim(), { 0xFF808080u } },
        { "dotted.name.tga", SmallTga(), { 0xFF0000FFu, 0xFFFF0000u } },
        // The largest level, decoded to pixel words.
        { "mips.tex", SmallRawTex(), { 0xFF0000FFu, 0xFFFF0000u, 0x8000FF00u, 0xFFFFFFFFu } },
        { "block.TEX", SmallDxtTex(), std::vector<uint32_t>(16, 0xFFFF0000u) },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteBytes(folder.Path(c.name), c.file));
        Bitmap fromFile = Sentinel();
        ASSERT_TRUE(fromFile.Load(folder.PathString(c.name))) << c.name;
        // The pixel count is asserted first, so the index arithmetic below stays inside the
        // bitmap.
        ASSERT_EQ(fromFile.width * fromFile.height, int32_t(c.pixels.size())) << c.name;
        for (size_t i = 0; i < c.pixels.size(); i++)
            EXPECT_EQ(fromFile.Row(int32_t(i) / fromFile.width)[i % fromFile.width], c.pixels[i]) << c.name << " " << i;

        // The same bytes without a file: the name is passed only to choose the reader, so the
        // results must agree. Comparing the first pixel is enough here, as the file form was
        // checked in full.
        RefPtr<MemoryStream> stream = new MemoryStream(c.file.data(), int32_t(c.file.size()));
        Bitmap fromStream;
        ASSERT_TRUE(fromStream.LoadFromStream(stream.Get(), S(c.name))) << c.name;
        EXPECT_EQ(fromStream.Row(0)[0], c.pixels[0]) << c.name;
    }
}

TEST(ImageLoad, FailsForOtherExtensionsMissingFilesAndBadData)
{
    TempFolder folder;
    // Other extensions are not read at all, whatever the content.
    for (const char* name : { "image.bmp", "image.tga.bak", "tga", "image.jpg", "image" }) {
        // The content is a valid TGA, so a reader that looked at the data instead of the name
        // would succeed and fail this test. The bare name "tga" shows that an extension needs its
        // dot.
        ASSERT_TRUE(WriteBytes(folder.Path(name), SmallTga()));
        Bitmap b = Sentinel();
        EXPECT_FALSE(b.Load(folder.PathString(name))) << name;
        EXPECT_EQ(b.Row(0)[0], 0x12345678u) << name;
        Bytes tga = SmallTga();
        RefPtr<MemoryStream> stream = new MemoryStream(tga.data(), int32_t(tga.size()));
        EXPECT_FALSE(b.LoadFromStream(stream.Get(), S(name))) << name;
        // The position must still be 0, so a refused name costs the caller nothing and the stream
        // can be handed to something else.
        EXPECT_EQ(stream->Tell(), 0) << name;
        EXPECT_EQ(b.Row(0)[0], 0x12345678u) << name;
    }

    Bitmap b;
    EXPECT_FALSE(b.Load(folder.PathString("missing.tga")));

    // A reader's failure is the result; the PNG and TGA readers leave 0 x 0.
    Bytes png = SmallPng(folder);
    for (auto [name, file] : { std::pair{ "cut.tga", SmallTga() }, std::pair{ "cut.png", png } }) {
        // One missing byte is enough: in the TGA it belongs to the last pixel, in the PNG to the
        // checksum of the closing chunk.
        file.resize(file.size() - 1);
        ASSERT_TRUE(WriteBytes(folder.Path(name), file));
        // The marker is set again for each file, so an empty bitmap afterwards comes from this
        // load and not from the one before.
        b = Sentinel();
        EXPECT_FALSE(b.Load(folder.PathString(name))) << name;
        EXPECT_TRUE(b.IsEmpty()) << name;
    }
    Bytes xim = SmallXim();
    xim[0] = 'X';
    ASSERT_TRUE(WriteBytes(folder.Path("bad.xim"), xim));
    // For this format and the next only the returned result is checked, not what the bitmap holds
    // afterwards.
    EXPECT_FALSE(b.Load(folder.PathString("bad.xim")));
    Bytes tex = SmallRawTex();
    tex.resize(tex.size() - 1);
    ASSERT_TRUE(WriteBytes(folder.Path("cut.tex"), tex));
    EXPECT_FALSE(b.Load(folder.PathString("cut.tex")));
}
