/*
 * Tracks the OpenGL name, size and per-level storage of one texture; the allocation bits start
 * clear and are only ever set here.
 */
#include "Render/TextureGLES20.h"

#include "Render/ResourceRegistry.h"
#include "Render/TextureFormat.h"

TextureGLES20::TextureGLES20(int32_t textureKind)
    : RenderTexture(textureKind), name(0), width(0), height(0), depth(1), internalFormat(GL_RGBA),
      format(kFormatRgba), allocated{}
{
}

TextureGLES20::~TextureGLES20()
{
    if (registry)
        registry->Unregister(this);
    // Name 0 means no OpenGL object was ever attached.
    if (name != 0)
        g_gl.glDeleteTextures(1, &name);
}

void TextureGLES20::GetDescription(String& out) const
{
    const char* formatName = GetTextureFormatInfo(format).name;
    if (kind == kTexture2D || kind == kTextureCube)
        out = String::Printf("%d x %d %s %s", width, height, GetTextureKindName(kind), formatName);
    else
        out = String::Printf("%d x %d x %d %s %s", width, height, depth, GetTextureKindName(kind), formatName);
}

static int32_t AllocationWord(int32_t face)
{
    // Face 3 uses word 4, while faces -1 and 8 both use word 0, so the layers of an array share
    // one bit per level.
    return face >= 0 && face < 6 ? face + 1 : 0;
}

bool TextureGLES20::IsAllocated(int32_t level, int32_t face) const
{
    // Level must be 0-31, the width of a word.
    return (allocated[AllocationWord(face)] >> level) & 1;
}

void TextureGLES20::MarkAllocated(int32_t level, int32_t face)
{
    allocated[AllocationWord(face)] |= 1u << level;
}
