// The CPU unpack of compressed texture levels: the parallel decode equals a
// sequential block-by-block decode placed texel by texel, at level sizes
// with partial blocks, and the level size rule the device checks data
// against. (Each family's decoding is checked against Mesa's in the GL
// tests.)
#include "Render/BlockUnpack.h"
#include "Render/TextureFormat.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <vector>

class BlockUnpackTest : public CoreThreadsTest {};

static std::vector<uint8_t> NoiseBlocks(int32_t format, int32_t width, int32_t height)
{
    std::vector<uint8_t> blocks(size_t(GetCompressedLevelSize(format, width, height)));
    uint32_t state = 12345u + uint32_t(format);
    for (uint8_t& b : blocks) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
    }
    return blocks;
}

// Decodes block by block in order: texel (x, y) of block j.
static std::vector<uint8_t> ReferenceDecode(int32_t format, const std::vector<uint8_t>& blocks, int32_t width,
                                            int32_t height)
{
    std::vector<uint8_t> out(size_t(width) * height * 4);
    int32_t blockBytes = GetBlockBytes(format);
    int32_t blocksX = (width + 3) / 4;
    for (size_t j = 0; j * blockBytes < blocks.size(); j++) {
        Image::Color pixels[16];
        const uint8_t* block = blocks.data() + j * blockBytes;
        DecodeCompressedBlock(format, block, pixels);
        for (int32_t i = 0; i < 16; i++) {
            int32_t x = int32_t(j % blocksX) * 4 + i % 4, y = int32_t(j / blocksX) * 4 + i / 4;
            if (x >= width || y >= height)
                continue;
            uint8_t* texel = &out[(size_t(y) * width + x) * 4];
            texel[0] = pixels[i].b;
            texel[1] = pixels[i].g;
            texel[2] = pixels[i].r;
            texel[3] = pixels[i].a;
        }
    }
    return out;
}

TEST_F(BlockUnpackTest, ParallelDecodeEqualsBlockByBlockDecode)
{
    struct Size { int32_t width, height; };
    for (int32_t format : { 3, 4, 5, 6, 7, 8, 22, 23, 24, 25 }) {
        for (const Size& size : { Size{ 6, 6 }, { 1, 1 }, { 4, 4 }, { 3, 130 }, { 257, 67 }, { 512, 512 } }) {
            std::vector<uint8_t> blocks = NoiseBlocks(format, size.width, size.height);
            std::vector<uint8_t> out(size_t(size.width) * size.height * 4, 0xEE);
            ASSERT_TRUE(UnpackBlocks(format, blocks.data(), size.width, size.height, out.data()));
            EXPECT_EQ(out, ReferenceDecode(format, blocks, size.width, size.height))
                << "format " << format << " " << size.width << " x " << size.height;
        }
    }
}

TEST_F(BlockUnpackTest, LevelSizesCountPartialBlocksWhole)
{
    struct Case { int32_t format, width, height; int64_t bytes; };
    for (const Case& c : { Case{ kFormatDxt1, 6, 6, 32 }, { kFormatDxt5, 6, 6, 64 }, { kFormatBc4, 1, 1, 8 },
                           { kFormatBc5, 16384, 16384, int64_t(4096) * 4096 * 16 }, { kFormatRgba, 4, 4, 0 } })
        EXPECT_EQ(GetCompressedLevelSize(c.format, c.width, c.height), c.bytes) << c.format;
    uint8_t out[4] = {};
    EXPECT_FALSE(UnpackBlocks(kFormatRgba, out, 1, 1, out));
}
