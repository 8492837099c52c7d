// The render device's CPU path for block-compressed texture levels the
// driver cannot take ("Unpack DXT"): DXT1/DXT1A, DXT3, DXT5 (and their sRGB
// codes), BC4 and BC5 blocks become 8-bit texels, bytes B, G, R, A, row 0
// first, ready for a GL_BGRA upload. The blocks are decoded by the Image
// block decoders, on the global job system in strips of block rows; each
// strip writes only its own texels, so the result equals a sequential
// decode. The caller checks that the data holds every block.
#pragma once

#include "Image/Color.h"

#include <cstdint>

// Bytes a level of width x height texels takes in the format: one block per
// 4 x 4 texels, partial blocks at the right and bottom edges counted whole;
// 0 when the format is not block-compressed.
int64_t GetCompressedLevelSize(int32_t format, int32_t width, int32_t height);

// One block of a block-compressed format into 16 pixels, row by row, by
// the Image decoder of its family (any format not DXT or BC4 decodes as BC5).
void DecodeCompressedBlock(int32_t format, const uint8_t* block, Image::Color pixels[16]);

// Decodes block rows rowBegin .. rowEnd - 1 of a width x height level into
// out (width x height x 4 bytes). Pure; safe on any thread.
void UnpackBlockRows(int32_t format, const uint8_t* blocks, int32_t width, int32_t height, int32_t rowBegin,
                     int32_t rowEnd, uint8_t* out);

// Decodes the whole level, spread over the job system's workers; returns
// when every block is done. False for a format without blocks.
bool UnpackBlocks(int32_t format, const uint8_t* blocks, int32_t width, int32_t height, uint8_t* out);
