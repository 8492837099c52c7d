/*
 * Expands block-compressed texture levels into 8-bit texels on the CPU. UnpackBlocks splits a
 * level into ranges of block rows for the job system; UnpackBlockRows walks the blocks of a range,
 * decodes each into 16 pixels and has StoreBlock copy those inside the level. Ranges share the
 * input and the output but write disjoint texel rows, so they need no lock.
 */
#include "Render/BlockUnpack.h"

#include "Core/Threads/ParallelFor.h"
#include "Image/BlockDecode.h"
#include "Render/TextureFormat.h"

#include <algorithm>

int64_t GetCompressedLevelSize(int32_t format, int32_t width, int32_t height)
{
    // Widening before adding 3 keeps the sum from overflowing. A 5 x 9 level takes 2 x 3 blocks;
    // at 8 bytes a block that is 48 bytes.
    int64_t blocksX = (int64_t(width) + 3) / 4;
    int64_t blocksY = (int64_t(height) + 3) / 4;
    return blocksX * blocksY * GetBlockBytes(format);
}

void DecodeCompressedBlock(int32_t format, const uint8_t* block, Image::Color pixels[16])
{
    switch (format) {
    case kFormatDxt1:
    case kFormatDxt1a:
    case kFormatDxt1Srgb:
    case kFormatDxt1aSrgb:
        Image::ColorBlock::Load(block).Decode(pixels);
        break;
    case kFormatDxt3:
    case kFormatDxt3Srgb:
        Image::DecodeDxt3Block(block, pixels);
        break;
    case kFormatDxt5:
    case kFormatDxt5Srgb:
        Image::DecodeDxt5Block(block, pixels);
        break;
    case kFormatBc4:
        Image::DecodeBc4Block(block, pixels);
        break;
    default:
        Image::DecodeBc5Block(block, pixels);
        break;
    }
}

// Stores the texels of one decoded block that lie inside the level.
static void StoreBlock(const Image::Color pixels[16], int32_t x0, int32_t y0, int32_t width, int32_t height,
                       uint8_t* out)
{
    // Edge blocks are cut to the level: at width 5 the block at x0 = 4 stores one column, since
    // min(4, 5 - 4) is 1.
    int32_t columns = std::min(4, width - x0);
    int32_t rows = std::min(4, height - y0);
    for (int32_t row = 0; row < rows; row++) {
        uint8_t* texel = out + (size_t(y0 + row) * size_t(width) + size_t(x0)) * 4;
        for (int32_t column = 0; column < columns; column++, texel += 4) {
            const Image::Color& c = pixels[row * 4 + column];
            texel[0] = c.b;
            texel[1] = c.g;
            texel[2] = c.r;
            texel[3] = c.a;
        }
    }
}

void UnpackBlockRows(int32_t format, const uint8_t* blocks, int32_t width, int32_t height, int32_t rowBegin,
                     int32_t rowEnd, uint8_t* out)
{
    int32_t blockBytes = GetBlockBytes(format);
    int32_t blocksX = (width + 3) / 4;
    Image::Color pixels[16];
    for (int32_t by = rowBegin; by < rowEnd; by++) {
        // Computed from the row number, so a range can start anywhere without decoding the rows
        // above it.
        const uint8_t* block = blocks + size_t(by) * size_t(blocksX) * size_t(blockBytes);
        for (int32_t bx = 0; bx < blocksX; bx++, block += blockBytes) {
            DecodeCompressedBlock(format, block, pixels);
            StoreBlock(pixels, bx * 4, by * 4, width, height, out);
        }
    }
}

bool UnpackBlocks(int32_t format, const uint8_t* blocks, int32_t width, int32_t height, uint8_t* out)
{
    // Without this check an uncompressed format would reach the BC5 default of
    // DecodeCompressedBlock.
    if (GetBlockBytes(format) == 0)
        return false;
    int32_t blocksY = (height + 3) / 4;
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([=](int32_t begin, int32_t end, int32_t) {
                              UnpackBlockRows(format, blocks, width, height, begin, end, out);
                          }),
                          blocksY, 0);
    return true;
}
