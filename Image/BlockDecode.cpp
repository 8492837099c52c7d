/*
 * Unpacks 4 x 4 blocks of the DXT1, DXT3, DXT5, BC4 and BC5 formats into 16 colours, and converts
 * the two block types to and from bytes. Palette-based parts are loaded as a ColorBlock or
 * AlphaBlock, which builds its palette and looks up one index per pixel. In DXT3 and DXT5 the
 * colour half must be decoded first, since it writes whole colours whose alpha is then replaced.
 */
#include "Image/BlockDecode.h"

#include "Core/Base/ByteOrder.h"

namespace Image {

ColorBlock ColorBlock::Load(const uint8_t* bytes)
{
    return ColorBlock{ LoadU16(bytes), LoadU16(bytes + 2), LoadU32(bytes + 4) };
}

void ColorBlock::Store(uint8_t* bytes) const
{
    StoreU16(bytes, color0);
    StoreU16(bytes + 2, color1);
    StoreU32(bytes + 4, indices);
}

void ColorBlock::Decode(Color out[16]) const
{
    Color palette[4];
    BuildPalette(palette);
    // Two bits per pixel, lowest first: an index byte of 0xE4 gives pixels 0 .. 3 the entries 0,
    // 1, 2, 3.
    for (int i = 0; i < 16; i++)
        out[i] = palette[(indices >> (2 * i)) & 3];
}

AlphaBlock AlphaBlock::Load(const uint8_t* bytes)
{
    return AlphaBlock{ bytes[0], bytes[1], { LoadU16(bytes + 2), LoadU16(bytes + 4), LoadU16(bytes + 6) } };
}

void AlphaBlock::Store(uint8_t* bytes) const
{
    bytes[0] = value0;
    bytes[1] = value1;
    for (int i = 0; i < 3; i++)
        StoreU16(bytes + 2 + 2 * i, bits[i]);
}

uint64_t AlphaBlock::IndexWord() const
{
    return uint64_t(bits[0]) | uint64_t(bits[1]) << 16 | uint64_t(bits[2]) << 32;
}

void AlphaBlock::SetIndexWord(uint64_t word)
{
    for (int i = 0; i < 3; i++)
        bits[i] = uint16_t(word >> (16 * i));
}

void AlphaBlock::Decode(uint8_t out[16]) const
{
    uint8_t palette[8];
    BuildPalette(palette);
    uint64_t word = IndexWord();
    // Three-bit indices cross the 16-bit words, as pixel 5 uses bits 15 .. 17, so they are read
    // from the joined word.
    for (int i = 0; i < 16; i++)
        out[i] = palette[(word >> (3 * i)) & 7];
}

void DecodeDxt1Block(const uint8_t block[8], Color out[16])
{
    ColorBlock::Load(block).Decode(out);
}

void DecodeDxt3Block(const uint8_t block[16], Color out[16])
{
    ColorBlock::Load(block + 8).Decode(out);
    uint64_t alphas = uint64_t(LoadU32(block)) | uint64_t(LoadU32(block + 4)) << 32;
    // Multiplying by 17 spreads 0 .. 15 over 0 .. 255: 8 gives 136 and 15 gives 255.
    for (int i = 0; i < 16; i++)
        out[i].a = uint8_t(((alphas >> (4 * i)) & 15) * 17);
}

void DecodeDxt5Block(const uint8_t block[16], Color out[16])
{
    ColorBlock::Load(block + 8).Decode(out);
    uint8_t alphas[16];
    AlphaBlock::Load(block).Decode(alphas);
    for (int i = 0; i < 16; i++)
        out[i].a = alphas[i];
}

void DecodeBc4Block(const uint8_t block[8], Color out[16])
{
    uint8_t reds[16];
    AlphaBlock::Load(block).Decode(reds);
    for (int i = 0; i < 16; i++)
        out[i] = Color{ reds[i], 0, 0, 255 };
}

void DecodeBc5Block(const uint8_t block[16], Color out[16])
{
    uint8_t reds[16], greens[16];
    AlphaBlock::Load(block).Decode(reds);
    AlphaBlock::Load(block + 8).Decode(greens);
    for (int i = 0; i < 16; i++)
        out[i] = Color{ reds[i], greens[i], 0, 255 };
}

} // namespace Image
