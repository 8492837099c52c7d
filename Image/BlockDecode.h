// The 4 x 4 texture blocks of the .tex container (DXT1, DXT1A, DXT3, DXT5,
// BC4, BC5) and their decoders. The texture container decodes file levels
// with them, the render device unpacks blocks the driver cannot take, and
// the encoders judge every candidate with the same palette builders, so
// what an encoder measures is exactly what decodes.
//
// Pixels are Image::Color (bytes R, G, B, A), 16 per block in row-major
// order: pixel i is column i % 4, row i / 4. All routines are pure.
//
// This format's decoding differs from the usual BC1-BC5 rules on purpose:
// interpolated entries truncate instead of rounding; the colour half of
// DXT3 and DXT5 has three colours and black at index 3 when colour 0 <=
// colour 1 (as in DXT1); BC4 fills red only and BC5 red and green, with
// blue 0 and alpha 255.
#pragma once

#include "Image/Color.h"

#include <cstdint>

namespace Image {

// The 8-byte colour block of DXT1/DXT1A and the colour half of DXT3/DXT5:
// two RGB 5:6:5 endpoints (red bits 11-15, green 5-10, blue 0-4) and 2-bit
// indices, pixel i in bits 2i and 2i + 1. Little-endian on disk.
struct ColorBlock {
    uint16_t color0;
    uint16_t color1;
    uint32_t indices;

    static ColorBlock Load(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;

    // Entries 0 and 1 are the endpoints; with color0 > color1 entries 2 and
    // 3 are the thirds, otherwise entry 2 is the mean and entry 3
    // transparent black.
    void BuildPalette(Color palette[4]) const;
    void Decode(Color out[16]) const;
};
static_assert(sizeof(ColorBlock) == 8, "ColorBlock is 8 bytes");

// The 8-byte interpolated single-channel block (DXT5 alpha, BC4, each half
// of BC5): two byte endpoints and a 48-bit index word held as three
// little-endian u16, value i in bits 3i ... 3i + 2.
struct AlphaBlock {
    uint8_t value0;
    uint8_t value1;
    uint16_t bits[3];

    static AlphaBlock Load(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;

    uint64_t IndexWord() const;
    void SetIndexWord(uint64_t word);

    // value0 > value1: eight interpolated values; otherwise six plus 0 and
    // 255.
    void BuildPalette(uint8_t palette[8]) const;
    void Decode(uint8_t out[16]) const;
};
static_assert(sizeof(AlphaBlock) == 8, "AlphaBlock is 8 bytes");

// Whole blocks as stored. DXT1 and DXT1A decode through ColorBlock.
void DecodeDxt1Block(const uint8_t block[8], Color out[16]);
// 4-bit explicit alphas (u64, pixel i in bits 4i ... 4i + 3), then colour.
void DecodeDxt3Block(const uint8_t block[16], Color out[16]);
// An AlphaBlock for alpha, then colour.
void DecodeDxt5Block(const uint8_t block[16], Color out[16]);
// Red from one AlphaBlock: (v, 0, 0, 255).
void DecodeBc4Block(const uint8_t block[8], Color out[16]);
// Red from the first AlphaBlock, green from the second: (r, g, 0, 255).
void DecodeBc5Block(const uint8_t block[16], Color out[16]);

} // namespace Image
