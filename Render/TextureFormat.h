// The render device's texture vocabulary: texture kinds, the 26 texture
// format codes with their names, OpenGL internal formats and bits per texel,
// and the face numbering every upload and copy uses. Constant tables only;
// any thread may read them.
//
// Faces: negative = the texture itself (GL_TEXTURE_2D); 0-5 the cube faces
// GL_TEXTURE_CUBE_MAP_POSITIVE_X + face; 6 and above layer (or slice)
// face - 6 of a 2D array (or 3D) texture.
#pragma once

#include "Render/GlFunctions.h"

#include <cstdint>

enum TextureKind : int32_t {
    kTexture2D = 0,
    kTextureCube = 1,
    kTexture2DArray = 2,
    kTexture3D = 3,
};

enum TextureFormat : int32_t {
    kFormatInvalid = 0,
    kFormatRgba = 1,
    kFormatRgb = 2,
    kFormatDxt1 = 3,
    kFormatDxt1a = 4,
    kFormatDxt3 = 5,
    kFormatDxt5 = 6,
    kFormatBc4 = 7,
    kFormatBc5 = 8,
    kFormatDepth = 9,
    kFormatDepth16 = 10,
    kFormatR16f = 11,
    kFormatRgba16f = 12,
    kFormatR8 = 13,
    kFormatRg8 = 14,
    kFormatR32f = 15,
    kFormatRgba32f = 16,
    kFormatR11fG11fB10f = 17,
    kFormatRgb10A2 = 18,
    kFormatRgb9E5 = 19,
    kFormatRgbaSrgb = 20,
    kFormatRgbSrgb = 21,
    kFormatDxt1Srgb = 22,
    kFormatDxt1aSrgb = 23,
    kFormatDxt3Srgb = 24,
    kFormatDxt5Srgb = 25,
    kFormatCount = 26,
};

// The sRGB S3TC internal formats, which the core header does not define.
constexpr GLenum kGlCompressedSrgbDxt1 = 0x8C4C;
constexpr GLenum kGlCompressedSrgbAlphaDxt1 = 0x8C4D;
constexpr GLenum kGlCompressedSrgbAlphaDxt3 = 0x8C4E;
constexpr GLenum kGlCompressedSrgbAlphaDxt5 = 0x8C4F;

struct TextureFormatInfo {
    const char* name;
    GLenum internalFormat;
    int32_t bits;         // per texel when the driver takes the format as it is
    int32_t decodedBits;  // per texel when compressed blocks are decoded on the CPU
};

// The row of a format code; any code outside 0-25 reads as rgba.
const TextureFormatInfo& GetTextureFormatInfo(int32_t format);
// "2d", "cube", "2d_array", "3d"; "?" for another kind.
const char* GetTextureKindName(int32_t kind);
// GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY or GL_TEXTURE_3D;
// other kinds bind as 2D.
GLenum GetTextureKindTarget(int32_t kind);
// The upload target of a face for a texture of the kind.
GLenum GetTextureFaceTarget(int32_t kind, int32_t face);

// Block-compressed families: DXT (S3TC) codes 3-6 and 22-25, RGTC 7 and 8.
bool IsDxtFormat(int32_t format);
bool IsRgtcFormat(int32_t format);
// Bytes per 4 x 4 block: 8 for DXT1, DXT1A and BC4, 16 for DXT3, DXT5 and
// BC5; 0 for formats that are not block-compressed.
int32_t GetBlockBytes(int32_t format);
