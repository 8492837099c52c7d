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

    // A 5:6:5 colour at 8 bits per channel (bit replication), alpha 255.
    static Color Expand(uint16_t color);

    // Entries 0 and 1 are the endpoints; with color0 > color1 entries 2 and
    // 3 are the thirds, otherwise entry 2 is the mean and entry 3
    // transparent black.
    void BuildPalette(Color palette[4]) const;
    void Decode(Color out[16]) const;

    // The encoder side (BlockEncode.cpp; mode bits in BlockEncode.h).
    // Encode fills endpoints and indices from 16 pixels (alpha ignored) and
    // returns the squared error. Evaluate gives every pixel its nearest
    // palette entry (entry 3 only in four-colour mode), stores the indices
    // and returns the error, or a partial sum >= bound as soon as the sum
    // reaches bound.
    int64_t Encode(const Color pixels[16], uint32_t mode);
    int64_t Evaluate(const Color palette[4], const Color pixels[16], int64_t bound, uint32_t mode);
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

    // The encoder side (BlockEncode.cpp). Encode fills the block from 16
    // values and returns the squared error; Evaluate stores the indices of
    // the nearest palette entries and returns the error, or a partial sum
    // >= bound (indices then not stored) as soon as the sum reaches bound.
    int64_t Encode(const uint8_t values[16]);
    int32_t Evaluate(const uint8_t palette[8], const uint8_t values[16], int32_t bound);
};
static_assert(sizeof(AlphaBlock) == 8, "AlphaBlock is 8 bytes");

// The palette builders are inline: the encoders call them for every
// candidate they judge.

inline Color ColorBlock::Expand(uint16_t c)
{
    uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return Color{ uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2), 255 };
}

inline void ColorBlock::BuildPalette(Color palette[4]) const
{
    Color c0 = Expand(color0);
    Color c1 = Expand(color1);
    palette[0] = c0;
    palette[1] = c1;
    if (color0 > color1) {
        palette[2] = Color{ uint8_t((2 * c0.r + c1.r) / 3), uint8_t((2 * c0.g + c1.g) / 3),
                            uint8_t((2 * c0.b + c1.b) / 3), 255 };
        palette[3] = Color{ uint8_t((c0.r + 2 * c1.r) / 3), uint8_t((c0.g + 2 * c1.g) / 3),
                            uint8_t((c0.b + 2 * c1.b) / 3), 255 };
    } else {
        palette[2] = Color{ uint8_t((c0.r + c1.r) >> 1), uint8_t((c0.g + c1.g) >> 1), uint8_t((c0.b + c1.b) >> 1),
                            255 };
        palette[3] = Color{ 0, 0, 0, 0 };
    }
}

inline void AlphaBlock::BuildPalette(uint8_t palette[8]) const
{
    int32_t a0 = value0, a1 = value1;
    palette[0] = value0;
    palette[1] = value1;
    if (a0 > a1) {
        for (int i = 1; i <= 6; i++)
            palette[1 + i] = uint8_t(((7 - i) * a0 + i * a1) / 7);
    } else {
        for (int i = 1; i <= 4; i++)
            palette[1 + i] = uint8_t(((5 - i) * a0 + i * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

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
