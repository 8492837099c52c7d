/*
 * Checks the decoders that turn 4 by 4 compressed blocks into colours, first against hand-worked
 * palettes and byte strings, then against Pillow. For the comparison 256 blocks are built from a
 * fixed seed; MakeDds wraps them in a file for PillowDecode, while OurDecode feeds the same bytes
 * straight to a decoder. Both give a 64 by 64 RGBA raster of the same layout, from which At picks
 * single pixels. The DXT1 result is kept as the reference for the colour halves of DXT3 and DXT5.
 */
#include "Image/BlockDecode.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Image::AlphaBlock;
using Image::Color;
using Image::ColorBlock;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    return std::vector<uint8_t>(values.begin(), values.end());
}

// Gives one string, so a failed comparison shows all four channels as numbers.
std::string ColorText(const Color& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

} // namespace

TEST(BlockDecode, ColorPalettes)
{
    // The order of the endpoints picks the mode: color0 > color1 gives four colours; anything
    // else, equality included, gives three and a transparent entry. For 0x8410 the green of entry
    // 2 is 2 * 130 / 3 = 86, cut from 86.67.
    struct Case {
        uint16_t color0, color1;
        Color entries[4];
    };
    const Case cases[] = {
        // Four-colour mode: thirds truncate.
        { 0xF800, 0x001F, { { 255, 0, 0, 255 }, { 0, 0, 255, 255 }, { 170, 0, 85, 255 }, { 85, 0, 170, 255 } } },
        // Bit replication: 5 bits 10000 -> 132, 6 bits 100000 -> 130.
        { 0x8410, 0x0000, { { 132, 130, 132, 255 }, { 0, 0, 0, 255 }, { 88, 86, 88, 255 }, { 44, 43, 44, 255 } } },
        // Three-colour mode: the mean truncates, entry 3 is transparent black.
        { 0x001F, 0xF800, { { 0, 0, 255, 255 }, { 255, 0, 0, 255 }, { 127, 0, 127, 255 }, { 0, 0, 0, 0 } } },
        { 0xFFFF, 0xFFFF, { { 255, 255, 255, 255 }, { 255, 255, 255, 255 }, { 255, 255, 255, 255 }, { 0, 0, 0, 0 } } },
    };
    for (const Case& c : cases) {
        ColorBlock block = { c.color0, c.color1, 0 };
        Color palette[4];
        block.BuildPalette(palette);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(ColorText(palette[i]), ColorText(c.entries[i])) << std::hex << c.color0 << " " << c.color1 << " entry " << i;
    }
}

TEST(BlockDecode, AlphaPalettes)
{
    // With a0 > a1 the six middle entries step in sevenths; otherwise four step in fifths, and 0
    // and 255 follow. For 20, 10 entry 2 is (6 * 20 + 10) / 7 = 18; for 10, 20 it is (4 * 10 + 20)
    // / 5 = 12.
    struct Case {
        uint8_t a0, a1;
        uint8_t entries[8];
    };
    const Case cases[] = {
        { 0, 255, { 0, 255, 51, 102, 153, 204, 0, 255 } },
        { 255, 0, { 255, 0, 218, 182, 145, 109, 72, 36 } },
        { 10, 20, { 10, 20, 12, 14, 16, 18, 0, 255 } },
        { 100, 100, { 100, 100, 100, 100, 100, 100, 0, 255 } },
        { 20, 10, { 20, 10, 18, 17, 15, 14, 12, 11 } },
    };
    for (const Case& c : cases) {
        AlphaBlock block = { c.a0, c.a1, { 0, 0, 0 } };
        uint8_t palette[8];
        block.BuildPalette(palette);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(palette[i], c.entries[i]) << int(c.a0) << " " << int(c.a1) << " entry " << i;
    }
}

TEST(BlockDecode, BlocksFromBytes)
{
    Color out[16];

    // colour0 = colour1 = 0xFFFF with all indices 3: sixteen transparent black pixels.
    std::vector<uint8_t> white = Bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF });
    Image::DecodeDxt1Block(white.data(), out);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ColorText(out[i]), "0,0,0,0") << i;

    // Little-endian fields; pixel i takes bits 2i, 2i + 1.
    std::vector<uint8_t> dxt1 = Bytes({ 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00 });
    // 0xE4 is 11 10 01 00 in binary, so pixels 0 to 3 take entries 0 to 3 from the lowest bits up.
    // Pixel 4 starts the next byte, which is zero.
    Image::DecodeDxt1Block(dxt1.data(), out);
    EXPECT_EQ(ColorText(out[0]), "255,0,0,255");
    EXPECT_EQ(ColorText(out[1]), "0,0,255,255");
    EXPECT_EQ(ColorText(out[2]), "170,0,85,255");
    EXPECT_EQ(ColorText(out[3]), "85,0,170,255");
    EXPECT_EQ(ColorText(out[4]), "255,0,0,255");

    // DXT3: nibble 15 -> 255, 8 -> 136, 1 -> 17; the colour half in three-colour
    // mode gives black at index 3, whose alpha then comes from the nibbles.
    std::vector<uint8_t> dxt3 = Bytes({ 0x8F, 0x01, 0, 0, 0, 0, 0, 0x10, 0x1F, 0x00, 0x00, 0xF8, 0x1F, 0, 0, 0xC0 });
    Image::DecodeDxt3Block(dxt3.data(), out);
    // The colour indices start with 0x1F, read from the low end as 3, 3, 1, 0: black, black, red,
    // blue. Pixel 15 has index 3 from the top bits of 0xC0 and nibble 1 from the 0x10 that ends
    // the alpha half.
    EXPECT_EQ(ColorText(out[0]), "0,0,0,255");
    EXPECT_EQ(ColorText(out[1]), "0,0,0,136");
    EXPECT_EQ(ColorText(out[2]), "255,0,0,17");
    EXPECT_EQ(ColorText(out[4]), "0,0,255,0");
    EXPECT_EQ(ColorText(out[15]), "0,0,0,17");

    // DXT5 and BC4: 3-bit indices across the three u16 (value 5 straddles bits 15-17).
    uint64_t word = 0;
    // Pixel i gets index i modulo 8, so each of the eight entries is used twice.
    for (int i = 0; i < 16; i++)
        word |= uint64_t(i & 7) << (3 * i);
    std::vector<uint8_t> alpha = Bytes({ 255, 0 });
    for (int i = 0; i < 6; i++)
        alpha.push_back(uint8_t(word >> (8 * i)));
    const uint8_t expected[8] = { 255, 0, 218, 182, 145, 109, 72, 36 };
    std::vector<uint8_t> dxt5 = alpha;
    // color0 is white and all indices are 0, so only alpha varies between the pixels.
    dxt5.insert(dxt5.end(), { 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0 });
    Image::DecodeDxt5Block(dxt5.data(), out);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ColorText(out[i]), "255,255,255," + std::to_string(expected[i & 7])) << i;
    Image::DecodeBc4Block(alpha.data(), out);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ColorText(out[i]), std::to_string(expected[i & 7]) + ",0,0,255") << i;

    // BC5: red from the first half, green from the second; blue 0.
    std::vector<uint8_t> bc5 = alpha;
    // Endpoints 7 and 7 with zero indices make green constant, so any mixing of the two halves
    // would show.
    bc5.insert(bc5.end(), { 7, 7, 0, 0, 0, 0, 0, 0 });
    Image::DecodeBc5Block(bc5.data(), out);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ColorText(out[i]), std::to_string(expected[i & 7]) + ",7,0,255") << i;
}

TEST(BlockDecode, LoadStoreRoundTrip)
{
    const uint8_t bytes[8] = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };
    ColorBlock color = ColorBlock::Load(bytes);
    EXPECT_EQ(color.color0, 0x3412);
    EXPECT_EQ(color.color1, 0x7856);
    EXPECT_EQ(color.indices, 0xF0DEBC9Au);
    AlphaBlock alpha = AlphaBlock::Load(bytes);
    EXPECT_EQ(alpha.value0, 0x12);
    EXPECT_EQ(alpha.value1, 0x34);
    EXPECT_EQ(alpha.IndexWord(), 0xF0DEBC9A7856ull);
    uint8_t again[8];
    color.Store(again);
    EXPECT_EQ(std::memcmp(again, bytes, 8), 0);
    // Sends the index word through its setter, which must undo IndexWord for the stored bytes to
    // match again.
    alpha.SetIndexWord(alpha.IndexWord());
    alpha.Store(again);
    EXPECT_EQ(std::memcmp(again, bytes, 8), 0);
}

// Pillow's DDS reader is an independent decoder of the same block formats.
// Random blocks (both colour modes, both alpha modes) are wrapped in DDS
// files, decoded by Pillow and by us, and compared pixel for pixel. The
// deliberate differences of this format are checked as such:
//  - the colour half of DXT3/DXT5 with colour0 <= colour1 decodes with
//    three colours and black, exactly as the same colour block does as DXT1
//    (Pillow always uses four colours there);
//  - BC4 fills red only (Pillow gives a grey image) and BC5 leaves blue 0.
namespace {

// Blocks are 4 by 4 pixels, so the picture is 64 by 64. MakeDds, OurDecode and At all work from
// these constants.
const int kBlocksX = 16;
const int kBlocksY = 16;
const int kBlockCount = kBlocksX * kBlocksY;

// Shifting writes the low byte first whatever the byte order of the host, as DDS requires.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Fields are known by position alone, so neither their order nor the runs of zeros may change.
// They make 32 words, 128 bytes; the second word, 124, is that length without the first word.
std::vector<uint8_t> MakeDds(const char* fourCc, const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> file;
    PutU32(file, 0x20534444);
    PutU32(file, 124);
    PutU32(file, 0x81007);
    // Height comes before width, both in pixels rather than blocks.
    PutU32(file, kBlocksY * 4);
    PutU32(file, kBlocksX * 4);
    PutU32(file, uint32_t(blocks.size()));
    PutU32(file, 0);
    PutU32(file, 1);
    for (int i = 0; i < 11; i++)
        PutU32(file, 0);
    PutU32(file, 32);
    PutU32(file, 4);
    file.insert(file.end(), fourCc, fourCc + 4);
    for (int i = 0; i < 5; i++)
        PutU32(file, 0);
    PutU32(file, 0x1000);
    for (int i = 0; i < 4; i++)
        PutU32(file, 0);
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

// Pillow's decode of the file as RGBA bytes, row after row; empty on failure.
std::vector<uint8_t> PillowDecode(const std::vector<uint8_t>& dds)
{
    std::string input = OracleProcess::TempPath("block.dds");
    std::string output = OracleProcess::TempPath("block.rgba");
    if (!OracleProcess::WriteFile(input, dds.data(), dds.size()))
        return {};
    std::string text = OracleProcess::RunPython("decode_dds.py",
                                                "import sys\n"
                                                "from PIL import Image\n"
                                                "im = Image.open(sys.argv[1])\n"
                                                "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n"
                                                "print('ok')\n",
                                                input + " " + output);
    // Both files are removed before the result is judged, so a failed script does not leave them
    // behind.
    std::vector<uint8_t> pixels = OracleProcess::ReadFile(output);
    std::remove(input.c_str());
    std::remove(output.c_str());
    // The script prints ok as its last step, so without it the raster may be incomplete. The empty
    // result then fails the size check in the caller.
    if (text != "ok\n")
        return {};
    return pixels;
}

// Our decode of the same blocks into the same RGBA raster.
std::vector<uint8_t> OurDecode(const std::vector<uint8_t>& blocks, int blockBytes,
                               void (*decode)(const uint8_t*, Color*))
{
    std::vector<uint8_t> pixels(size_t(kBlockCount) * 64);
    const int stride = kBlocksX * 4 * 4;
    for (int b = 0; b < kBlockCount; b++) {
        Color out[16];
        decode(blocks.data() + size_t(b) * blockBytes, out);
        // Block 17 sits at column 1, row 1 of the block grid; its pixel 6 is at x = 4 + 2, y = 4 +
        // 1, which is byte 5 * 256 + 6 * 4 = 1304. Copying four bytes relies on Color being laid
        // out as r, g, b, a.
        int bx = b % kBlocksX, by = b / kBlocksX;
        for (int i = 0; i < 16; i++)
            std::memcpy(&pixels[size_t(by * 4 + i / 4) * stride + size_t(bx * 4 + i % 4) * 4], &out[i], 4);
    }
    return pixels;
}

// Pixel i of block b in a raster.
const uint8_t* At(const std::vector<uint8_t>& raster, int b, int i)
{
    // Must mirror the placement in OurDecode. The returned pointer reaches into the raster, so it
    // is valid only while that vector lives unchanged.
    int bx = b % kBlocksX, by = b / kBlocksX;
    return &raster[size_t(by * 4 + i / 4) * (kBlocksX * 16) + size_t(bx * 4 + i % 4) * 4];
}

// Random 8-byte colour blocks, with a few fixed corners: equal endpoints,
// all-ones, and endpoints that differ in one bit.
std::vector<uint8_t> RandomColorBlocks(std::mt19937& random)
{
    std::vector<uint8_t> blocks(size_t(kBlockCount) * 8);
    for (uint8_t& b : blocks)
        b = uint8_t(random());
    // These replace blocks 0 to 3. 0xE4 and 0x1B list the indices 0 to 3 upwards and downwards, so
    // each pixel row uses every entry; the last two blocks swap the endpoints 1 and 0 to get both
    // modes.
    const uint8_t fixed[][8] = { { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF },
                                 { 0x34, 0x12, 0x34, 0x12, 0xE4, 0xE4, 0xE4, 0xE4 },
                                 { 0x01, 0x00, 0x00, 0x00, 0x1B, 0x1B, 0x1B, 0x1B },
                                 { 0x00, 0x00, 0x01, 0x00, 0x1B, 0x1B, 0x1B, 0x1B } };
    for (size_t k = 0; k < sizeof fixed / sizeof fixed[0]; k++)
        std::memcpy(&blocks[k * 8], fixed[k], 8);
    return blocks;
}

// Interleaves 8-byte halves into 16-byte blocks.
std::vector<uint8_t> Interleave(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    std::vector<uint8_t> blocks;
    // first supplies bytes 0 to 7 of each block and second bytes 8 to 15, so the alpha half has to
    // be passed first for DXT3 and DXT5.
    for (int b = 0; b < kBlockCount; b++) {
        blocks.insert(blocks.end(), first.begin() + b * 8, first.begin() + b * 8 + 8);
        blocks.insert(blocks.end(), second.begin() + b * 8, second.begin() + b * 8 + 8);
    }
    return blocks;
}

} // namespace

TEST(BlockDecode, MatchesPillow)
{
    // The fixed seed gives the same blocks on each run. All draws share one generator, so
    // reordering them changes the data.
    std::mt19937 random(17);
    std::vector<uint8_t> colors = RandomColorBlocks(random);
    std::vector<uint8_t> alphas(size_t(kBlockCount) * 8), greens(size_t(kBlockCount) * 8);
    for (uint8_t& b : alphas)
        b = uint8_t(random());
    for (uint8_t& b : greens)
        b = uint8_t(random());
    alphas[0] = alphas[1] = 77;  // equal endpoints: six-value mode

    std::vector<uint8_t> dxt1Pillow = PillowDecode(MakeDds("DXT1", colors));
    ASSERT_EQ(dxt1Pillow.size(), size_t(kBlockCount) * 64) << "Pillow could not read DXT1";
    EXPECT_EQ(OurDecode(colors, 8, Image::DecodeDxt1Block), dxt1Pillow);

    // DXT3 and DXT5 share the colour blocks of the DXT1 file.
    struct Case {
        const char* fourCc;
        void (*decode)(const uint8_t*, Color*);
    };
    for (const Case& c : { Case{ "DXT3", Image::DecodeDxt3Block }, Case{ "DXT5", Image::DecodeDxt5Block } }) {
        std::vector<uint8_t> blocks = Interleave(alphas, colors);
        std::vector<uint8_t> pillow = PillowDecode(MakeDds(c.fourCc, blocks));
        ASSERT_EQ(pillow.size(), size_t(kBlockCount) * 64) << "Pillow could not read " << c.fourCc;
        std::vector<uint8_t> ours = OurDecode(blocks, 16, c.decode);
        // Counts where the two decoders part, since a sample without such pixels would leave the
        // three-colour rule untested.
        int threeColourPixelsThatDiffer = 0;
        for (int b = 0; b < kBlockCount; b++) {
            ColorBlock colour = ColorBlock::Load(&colors[size_t(b) * 8]);
            bool threeColour = colour.color0 <= colour.color1;
            for (int i = 0; i < 16; i++) {
                const uint8_t* mine = At(ours, b, i);
                const uint8_t* theirs = At(pillow, b, i);
                const uint8_t* asDxt1 = At(dxt1Pillow, b, i);
                EXPECT_EQ(mine[3], theirs[3]) << c.fourCc << " alpha, block " << b << " pixel " << i;
                // Only three bytes are compared, because alpha comes from the other half of the
                // block and not from the DXT1 rule.
                EXPECT_EQ(std::memcmp(mine, asDxt1, 3), 0) << c.fourCc << " colour, block " << b << " pixel " << i;
                // In three-colour blocks a difference is allowed but not demanded of each pixel:
                // indices 0 and 1 give the endpoints in either mode.
                if (!threeColour)
                    EXPECT_EQ(std::memcmp(mine, theirs, 3), 0) << c.fourCc << " block " << b << " pixel " << i;
                else if (std::memcmp(mine, theirs, 3) != 0)
                    threeColourPixelsThatDiffer++;
            }
        }
        EXPECT_GT(threeColourPixelsThatDiffer, 0) << c.fourCc << ": the three-colour rule was not exercised";
    }

    std::vector<uint8_t> bc4Pillow = PillowDecode(MakeDds("ATI1", alphas));
    ASSERT_EQ(bc4Pillow.size(), size_t(kBlockCount) * 64) << "Pillow could not read ATI1";
    std::vector<uint8_t> bc4 = OurDecode(alphas, 8, Image::DecodeBc4Block);
    for (int b = 0; b < kBlockCount; b++)
        for (int i = 0; i < 16; i++) {
            const uint8_t* mine = At(bc4, b, i);
            EXPECT_EQ(mine[0], At(bc4Pillow, b, i)[0]) << "BC4 block " << b << " pixel " << i;
            // Red was compared above, so it is replaced by 0 to check the other channels alone.
            EXPECT_EQ(ColorText({ 0, mine[1], mine[2], mine[3] }), "0,0,0,255");
        }

    std::vector<uint8_t> bc5Blocks = Interleave(alphas, greens);
    std::vector<uint8_t> bc5Pillow = PillowDecode(MakeDds("ATI2", bc5Blocks));
    ASSERT_EQ(bc5Pillow.size(), size_t(kBlockCount) * 64) << "Pillow could not read ATI2";
    std::vector<uint8_t> bc5 = OurDecode(bc5Blocks, 16, Image::DecodeBc5Block);
    for (int b = 0; b < kBlockCount; b++)
        for (int i = 0; i < 16; i++) {
            const uint8_t* mine = At(bc5, b, i);
            // Two bytes cover red and green; blue and alpha are held to fixed values instead.
            EXPECT_EQ(std::memcmp(mine, At(bc5Pillow, b, i), 2), 0) << "BC5 block " << b << " pixel " << i;
            EXPECT_EQ(mine[2], 0);
            EXPECT_EQ(mine[3], 255);
        }
}
