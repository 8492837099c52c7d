/*
 * Describes texture formats and kinds to the render device through one constant table and a few
 * range checks and switches. The table is indexed by format code, so its rows must stay in the
 * order of the TextureFormat enum. The block family tests and GetBlockBytes don't read the table,
 * so a new compressed format has to be added to them separately.
 */
#include "Render/TextureFormat.h"

// The block formats' bits follow from their block size: a dxt1 block is 8 bytes, so 64 bits over
// 16 texels give 4 per texel.
static const TextureFormatInfo kFormats[kFormatCount] = {
    { "invalid", GL_RGBA, 32, 32 },
    { "rgba", GL_RGBA, 32, 32 },
    { "rgb", GL_RGB, 24, 24 },
    { "dxt1", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 32 },
    { "dxt1a", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 32 },
    { "dxt3", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 8, 32 },
    { "dxt5", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 32 },
    { "bc4", GL_COMPRESSED_RED_RGTC1, 4, 32 },
    { "bc5", GL_COMPRESSED_RG_RGTC2, 8, 32 },
    { "depth", GL_DEPTH_COMPONENT24, 32, 32 },
    { "depth16", GL_DEPTH_COMPONENT16, 16, 16 },
    { "r16f", GL_R16F, 16, 16 },
    { "rgba16f", GL_RGBA16F, 64, 64 },
    { "r8", GL_R8, 8, 8 },
    { "rg8", GL_RG8, 16, 16 },
    { "r32f", GL_R32F, 32, 32 },
    { "rgba32f", GL_RGBA32F, 128, 128 },
    { "r11f_g11f_b10f", GL_R11F_G11F_B10F, 32, 32 },
    { "rgb10_a2", GL_RGB10_A2, 32, 32 },
    { "rgb9_e5", GL_RGB9_E5, 32, 32 },
    { "rgba_srgb", GL_SRGB8_ALPHA8, 32, 32 },
    { "rgb_srgb", GL_SRGB8, 24, 24 },
    { "dxt1_srgb", kGlCompressedSrgbDxt1, 4, 32 },
    { "dxt1a_srgb", kGlCompressedSrgbAlphaDxt1, 4, 32 },
    { "dxt3_srgb", kGlCompressedSrgbAlphaDxt3, 8, 32 },
    { "dxt5_srgb", kGlCompressedSrgbAlphaDxt5, 8, 32 },
};

const TextureFormatInfo& GetTextureFormatInfo(int32_t format)
{
    // Code 0 is in range and yields the "invalid" row, whose values equal those of rgba.
    if (format < 0 || format >= kFormatCount)
        return kFormats[kFormatRgba];
    return kFormats[format];
}

const char* GetTextureKindName(int32_t kind)
{
    static const char* const kNames[4] = { "2d", "cube", "2d_array", "3d" };
    return kind >= 0 && kind < 4 ? kNames[kind] : "?";
}

GLenum GetTextureKindTarget(int32_t kind)
{
    switch (kind) {
    case kTextureCube:
        return GL_TEXTURE_CUBE_MAP;
    case kTexture2DArray:
        return GL_TEXTURE_2D_ARRAY;
    case kTexture3D:
        return GL_TEXTURE_3D;
    default:
        return GL_TEXTURE_2D;
    }
}

GLenum GetTextureFaceTarget(int32_t kind, int32_t face)
{
    if (face < 0)
        return GL_TEXTURE_2D;
    // Faces 0-5 ignore the kind: face 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, the positive Y
    // side.
    if (face < 6)
        return GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
    return kind == kTexture3D ? GL_TEXTURE_3D : GL_TEXTURE_2D_ARRAY;
}

bool IsDxtFormat(int32_t format)
{
    // Both ranges depend on the enum keeping its DXT codes contiguous; kFormatBc4 comes directly
    // after the first range.
    return (format >= kFormatDxt1 && format <= kFormatDxt5) || (format >= kFormatDxt1Srgb && format <= kFormatDxt5Srgb);
}

bool IsRgtcFormat(int32_t format)
{
    return format == kFormatBc4 || format == kFormatBc5;
}

int32_t GetBlockBytes(int32_t format)
{
    switch (format) {
    case kFormatDxt1:
    case kFormatDxt1a:
    case kFormatDxt1Srgb:
    case kFormatDxt1aSrgb:
    case kFormatBc4:
        return 8;
    case kFormatDxt3:
    case kFormatDxt5:
    case kFormatDxt3Srgb:
    case kFormatDxt5Srgb:
    case kFormatBc5:
        return 16;
    default:
        return 0;
    }
}
