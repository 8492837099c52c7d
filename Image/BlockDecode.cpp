#include "Image/BlockDecode.h"

namespace Image {

static uint16_t LoadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

static uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void StoreU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void StoreU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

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

// 5:6:5 to 8 bits per channel by bit replication.
static Color ExpandRgb565(uint16_t c)
{
    uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return Color{ uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2), 255 };
}

void ColorBlock::BuildPalette(Color palette[4]) const
{
    Color c0 = ExpandRgb565(color0);
    Color c1 = ExpandRgb565(color1);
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

void ColorBlock::Decode(Color out[16]) const
{
    Color palette[4];
    BuildPalette(palette);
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

void AlphaBlock::BuildPalette(uint8_t palette[8]) const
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

void AlphaBlock::Decode(uint8_t out[16]) const
{
    uint8_t palette[8];
    BuildPalette(palette);
    uint64_t word = IndexWord();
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
