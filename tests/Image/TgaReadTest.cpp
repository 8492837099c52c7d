/*
 * Exercises TgaRead::Read with two kinds of input: files that a Python script writes through
 * Pillow and ImageMagick, and small files assembled byte by byte from a header struct and a
 * payload. Both go through ReadTga, which wraps the bytes in a memory stream that either reports
 * its size or hides it. The target bitmap starts out non-empty, so a reader that leaves it
 * untouched cannot pass for one that filled or cleared it. Generated files are compared with
 * Pillow's own decoding, and hand-made ones with literal pixel values or an expected refusal.
 */
#include "Image/TgaRead.h"

#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes TGA files with Pillow and ImageMagick in every orientation, depth
// and coding they offer, and beside each the pixels Pillow decodes from it
// ("<name>.rgba", bytes R, G, B, A). manifest.txt lists "name width height"
// per file, or "name refused" for kinds the reader must refuse.
const char* const kMakeFiles = R"PY(
import os, random, subprocess, sys
from PIL import Image
out = sys.argv[1]
random.seed(5)
manifest = []

def picture(w, h, alpha):
    pixels = []
    for y in range(h):
        for x in range(w):
            if (x // 9 + y // 4) % 3 == 0:
                p = (200, 30, 90, 128)
            else:
                p = tuple(random.randrange(256) for _ in range(4))
            pixels.append(p if alpha else p[:3])
    im = Image.new('RGBA' if alpha else 'RGB', (w, h))
    im.putdata(pixels)
    return im

def oracle(name):
    im = Image.open(os.path.join(out, name)).convert('RGBA')
    open(os.path.join(out, name + '.rgba'), 'wb').write(im.tobytes())
    manifest.append('%s %d %d' % (name, im.width, im.height))

for w, h in [(1, 1), (5, 3), (130, 7), (64, 40)]:
    for alpha in (False, True):
        for orientation in (-1, 1):
            for rle in (False, True):
                name = 'pil_%dx%d_%s_%s_%s.tga' % (w, h, 'rgba' if alpha else 'rgb',
                                                   'top' if orientation > 0 else 'bottom', 'rle' if rle else 'raw')
                options = {'orientation': orientation}
                if rle:
                    options['compression'] = 'tga_rle'
                if w == 5:
                    options['id_section'] = b'an image identification field'
                picture(w, h, alpha).save(os.path.join(out, name), **options)
                oracle(name)

for alpha in (False, True):
    form = 'rgba' if alpha else 'rgb'
    source = os.path.join(out, 'source.' + form)
    open(source, 'wb').write(picture(37, 11, alpha).tobytes())
    for corner in ('TopLeft', 'TopRight', 'BottomLeft', 'BottomRight'):
        for rle in (False, True):
            name = 'im_%s_%s_%s.tga' % (form, corner, 'rle' if rle else 'raw')
            command = ['/usr/bin/convert', '-size', '37x11', '-depth', '8', form + ':' + source, '-orient', corner]
            if rle:
                command += ['-compress', 'RLE']
            subprocess.run(command + [os.path.join(out, name)], check=True)
            oracle(name)

for mode in ('L', 'LA', 'P', '1'):
    for rle in (False, True):
        name = 'refused_%s_%d.tga' % (mode, rle)
        Image.new(mode, (6, 4)).save(os.path.join(out, name), compression='tga_rle' if rle else None)
        manifest.append(name + ' refused')

open(os.path.join(out, 'manifest.txt'), 'w').write('\n'.join(manifest) + '\n')
)PY";

// A file that cannot be opened yields an empty vector rather than an error, so the caller has to
// check for emptiness itself.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream that cannot tell its size or position, like a socket.
class UnsizedStream : public MemoryStream {
public:
    UnsizedStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
    // Reports nothing beyond open and readable, to agree with the unknown size and position above.
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }
};

// With sized false the same bytes arrive through a stream whose GetSize and Tell return -1, so one
// input can test both ways of detecting a short file. The RefPtr holds the stream for the length
// of the call, and file must outlive it too.
bool ReadTga(const Bytes& file, Bitmap& bitmap, bool sized = true)
{
    RefPtr<MemoryStream> stream = sized ? new MemoryStream(file.data(), int32_t(file.size()))
                                        : new UnsizedStream(file.data(), int32_t(file.size()));
    return TgaRead::Read(stream.Get(), bitmap);
}

// The first pixel that differs from R, G, B, A bytes, as text; "" if none.
std::string FirstDifference(const Bitmap& b, int32_t w, int32_t h, const Bytes& rgba)
{
    // Sizes are compared first because the loop indexes the bitmap by w and h; a smaller bitmap
    // would otherwise be read outside its rows. rgba must hold w * h * 4 bytes.
    if (b.width != w || b.height != h)
        return "size " + std::to_string(b.width) + "x" + std::to_string(b.height);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Rows are packed without padding, top row first: in a 5 pixel wide image, x = 2, y =
            // 1 starts at byte (5 + 2) * 4 = 28. The cast makes the whole product size_t, not
            // 32-bit.
            const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            uint32_t expected = Image::MakePixel(p[0], p[1], p[2], p[3]);
            if (b.Row(y)[x] != expected)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// The defaults describe a valid 1x1 uncompressed true-colour image of 24 bits, stored top-down
// with no identification field or colour map. A test therefore sets only the fields it is about.
struct TgaFields {
    uint8_t idLength = 0;
    uint8_t mapType = 0;
    uint8_t imageType = 2;
    uint16_t mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t depth = 24;
    uint8_t descriptor = 0x20;
};

Bytes Header(const TgaFields& s)
{
    // Gives the 18 header bytes in file order, with 16-bit values low byte first: a width of 1000
    // (0x03E8) becomes E8 03. The literal zeros are the first colour-map index and the x and y
    // origin.
    return Bytes{ s.idLength, s.mapType, s.imageType, 0, 0, uint8_t(s.mapLength), uint8_t(s.mapLength >> 8),
                  s.mapBits, 0, 0, 0, 0, uint8_t(s.width), uint8_t(s.width >> 8), uint8_t(s.height),
                  uint8_t(s.height >> 8), s.depth, s.descriptor };
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 2x2 bitmap with one marked pixel. Refusals are expected to end at 0x0, so the starting size
// must not be zero.
Bitmap Sentinel()
{
    Bitmap b(2, 2);
    b.Row(0)[0] = 0x12345678u;
    return b;
}

} // namespace

TEST(TgaRead, MatchesPillowOnFilesFromPillowAndImageMagick)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::string script = folder.Path("make.py");
    ASSERT_TRUE(TempFolder::WriteText(script, kMakeFiles));
    // The script runs ImageMagick with check=True, so a failed conversion raises, Python exits
    // non-zero and the test stops here instead of comparing an incomplete set.
    ASSERT_EQ(std::system((std::string(PYTHON3) + " " + script + " " + folder.path).c_str()), 0);

    std::istringstream manifest(TempFolder::ReadText(folder.Path("manifest.txt")));
    std::string line;
    int32_t decoded = 0, refused = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name, second;
        fields >> name >> second;
        int32_t w = 0, h = 0;
        // The second word is either the width or the word "refused"; only in the first case does a
        // height follow. "pil_5x3_rgb_top_raw.tga 5 3" gives w = 5 and h = 3.
        if (second != "refused") {
            w = std::stoi(second);
            fields >> h;
        }
        Bytes file = ReadFile(folder.Path(name));
        ASSERT_FALSE(file.empty()) << name;
        for (bool sized : { true, false }) {
            Bitmap b = Sentinel();
            if (second == "refused") {
                EXPECT_FALSE(ReadTga(file, b, sized)) << name;
                EXPECT_EQ(b.width, 0);
                EXPECT_EQ(b.height, 0);
                // Adds 1 on the sized pass and 0 on the other, so a file read twice is counted
                // once.
                refused += sized;
                continue;
            }
            ASSERT_TRUE(ReadTga(file, b, sized)) << name;
            EXPECT_EQ(FirstDifference(b, w, h, ReadFile(folder.Path(name + ".rgba"))), "") << name;
            decoded += sized;
        }
    }
    // 32 files from Pillow, 16 from ImageMagick.
    EXPECT_EQ(decoded, 48);
    // Four Pillow modes, each plain and run-length coded, make 8. The fixed totals also catch a
    // short or empty manifest, with which the loop would pass having checked nothing.
    EXPECT_EQ(refused, 8);
}

TEST(TgaRead, HandMadeFiles)
{
    // Pixels are written 0xAARRGGBB, while the file stores blue, green, red and then alpha. The
    // payload bytes 00 00 FF are therefore red, and 24-bit pixels come out with alpha FF.
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    struct Case {
        const char* what;
        Bytes file;
        std::vector<uint32_t> pixels; // top-down rows; empty for an empty bitmap
        int32_t width;
    };
    TgaFields rle4;
    // Type 10 is run-length true colour. A packet's top bit marks a repeat and its low seven bits
    // hold the count minus one: 0x83 repeats one pixel 4 times, 0x85 6 times, and 0x01 announces 2
    // literal pixels.
    rle4.imageType = 10;
    rle4.width = 4;
    TgaFields crossing = rle4;
    crossing.width = 3;
    crossing.height = 2;
    TgaFields none;
    // Type 0 means that no image is present. Reading it must succeed with an empty bitmap, unlike
    // a refusal, which returns false.
    none.imageType = 0;
    TgaFields mixed = crossing;
    mixed.depth = 32;
    // The file's first row is the bottom one, so the two literal pixels are expected at indices 3
    // and 4, after the top row. The low descriptor bits declare no alpha depth, yet the fourth
    // byte of each 32-bit pixel is still expected as alpha.
    mixed.descriptor = 0x00; // bottom-up
    TgaFields mirrored;
    mirrored.width = 2;
    // The first stored pixel belongs at the right edge: green then blue in the file reads blue,
    // green in the bitmap.
    mirrored.descriptor = 0x30; // top-down, right to left
    const Case cases[] = {
        { "repeat packet of 4", Join(Header(rle4), { 0x83, 0x00, 0x00, 0xFF }), { red, red, red, red }, 4 },
        { "packet across rows", Join(Header(crossing), { 0x85, 0xFF, 0x00, 0x00 }),
          { blue, blue, blue, blue, blue, blue }, 3 },
        { "literal then repeat, bottom-up, alpha",
          Join(Header(mixed), { 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x83, 0x00, 0xFF, 0x00, 0x40 }),
          { 0x4000FF00u, 0x4000FF00u, 0x4000FF00u, 0x04030201u, 0x08070605u, 0x4000FF00u }, 3 },
        { "right to left", Join(Header(mirrored), { 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00 }), { blue, green }, 2 },
        { "no image data", Header(none), {}, 0 },
    };
    for (const Case& c : cases) {
        Bitmap b = Sentinel();
        ASSERT_TRUE(ReadTga(c.file, b)) << c.what;
        if (c.pixels.empty()) {
            EXPECT_TRUE(b.IsEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(b.width, c.width) << c.what;
        // Must hold before the loop, which turns a flat index into a row and column: with width 3,
        // index 4 is row 1, column 1.
        ASSERT_EQ(b.width * b.height, int32_t(c.pixels.size())) << c.what;
        for (size_t i = 0; i < c.pixels.size(); i++)
            EXPECT_EQ(b.Row(int32_t(i) / c.width)[i % c.width], c.pixels[i]) << c.what << " " << i;
    }
}

// Every refusal leaves an empty bitmap. Sizes from the header are checked
// against the bytes that follow before anything is allocated.
TEST(TgaRead, RefusesBadFiles)
{
    TgaFields good;
    good.width = 2;
    good.height = 2;
    // Exactly the 2 * 2 * 3 bytes the good header calls for, so cases that append them to a header
    // with a bad type or descriptor are not short of pixel data.
    Bytes pixels(12, 0x40);
    Bytes goodHeader = Header(good);
    // Changes a copy, so good stays intact and no case inherits another's edit.
    auto with = [&](auto change) {
        TgaFields s = good;
        change(s);
        return s;
    };
    TgaFields huge = with([](TgaFields& s) { s.width = s.height = 40000; s.depth = 32; });
    TgaFields hugeRle = with([](TgaFields& s) { s.width = s.height = 40000; s.imageType = 10; });
    // A packet covers at most 128 pixels, and 1000 / 128 rounds up to 8 packets. The two 0xFF
    // packets supplied cover only 256.
    TgaFields oneRow = with([](TgaFields& s) { s.width = 1000; s.height = 1; s.imageType = 10; });
    struct Case {
        const char* what;
        Bytes file;
    };
    // The first three files stop inside the 18-byte header, after 2, 7 and 17 bytes. Among the
    // run-length cases, 0x84 asks for 5 pixels where the image has 4, and 0x81 delivers only 2 of
    // them. The last case has 65535 * 65535 = 4294836225 pixels, above the signed 32-bit limit of
    // 2147483647.
    const Case cases[] = {
        { "two bytes", Bytes{ 0, 0 } },
        { "colour-map bytes missing", Bytes(goodHeader.begin(), goodHeader.begin() + 7) },
        { "image fields missing", Bytes(goodHeader.begin(), goodHeader.begin() + 17) },
        { "colour-map type 2", Join(Header(with([](TgaFields& s) { s.mapType = 2; })), pixels) },
        { "image type 4", Join(Header(with([](TgaFields& s) { s.imageType = 4; })), pixels) },
        { "image type 32", Join(Header(with([](TgaFields& s) { s.imageType = 32; })), pixels) },
        { "reserved descriptor bit", Join(Header(with([](TgaFields& s) { s.descriptor = 0x60; })), pixels) },
        { "colour map entry size 8",
          Join(Header(with([](TgaFields& s) { s.mapType = 1; s.mapLength = 4; s.mapBits = 8; })), pixels) },
        { "colour-mapped", Join(Header(with([](TgaFields& s) { s.mapType = 1; s.mapLength = 2; s.mapBits = 24; })),
                                Bytes(18, 0)) },
        { "identification field cut", Join(Header(with([](TgaFields& s) { s.idLength = 200; })), pixels) },
        { "16 bits", Join(Header(with([](TgaFields& s) { s.depth = 16; })), pixels) },
        { "40 bits", Join(Header(with([](TgaFields& s) { s.depth = 40; })), Bytes(20, 0)) },
        { "one byte short", Join(Header(good), Bytes(11, 0)) },
        { "packet past the last pixel", Join(Header(with([](TgaFields& s) { s.imageType = 10; })),
                                             { 0x84, 1, 2, 3 }) },
        { "packets run out", Join(Header(with([](TgaFields& s) { s.imageType = 10; })), { 0x81, 1, 2, 3 }) },
        { "literal cut", Join(Header(with([](TgaFields& s) { s.imageType = 9; })), { 0x03, 1, 2, 3, 4 }) },
        // 6.4 GB of pixels from a header and a few bytes.
        { "uncompressed larger than the file", Join(Header(huge), Bytes(64, 0)) },
        { "run-length larger than the file", Join(Header(hugeRle), Bytes(64, 0xFF)) },
        // 1000 pixels need at least 8 packets of 4 bytes.
        { "too few bytes for the packets", Join(Header(oneRow), { 0xFF, 1, 2, 3, 0xFF, 1, 2, 3 }) },
        { "pixel count beyond 31 bits", Join(Header(with([](TgaFields& s) { s.width = s.height = 65535; })),
                                              Bytes(64, 0)) },
    };
    for (const Case& c : cases) {
        // The unsized pass has no stream length to compare with the header, so a refusal there
        // cannot rest on GetSize.
        for (bool sized : { true, false }) {
            Bitmap b = Sentinel();
            EXPECT_FALSE(ReadTga(c.file, b, sized)) << c.what << " " << sized;
            EXPECT_EQ(b.width, 0) << c.what;
            EXPECT_EQ(b.height, 0) << c.what;
        }
    }
}
