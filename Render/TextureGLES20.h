// TextureGLES20: the OpenGL texture of RenderDeviceGLES20. The device
// creates, binds and fills it (RenderDeviceTextures.cpp); the object keeps
// the OpenGL name, size, format and which levels and faces have storage, so
// that the first upload of a level allocates it and later ones only fill.
// Main thread only.
#pragma once

#include "Render/RenderResources.h"

#include <cstdint>

class TextureGLES20 : public RenderTexture {
public:
    explicit TextureGLES20(int32_t textureKind);
    // Unregisters, then deletes the OpenGL name when there is one.
    ~TextureGLES20() override;

    // The estimate of creation times the depth.
    uint64_t GetMemorySize() const override { return memorySize * uint64_t(depth); }
    // "%d x %d %s %s" (width, height, kind, format) for 2D and cube textures,
    // "%d x %d x %d %s %s" with the depth for the others.
    void GetDescription(String& out) const override;
    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    int32_t GetDepth() const override { return depth; }
    int32_t GetFormat() const override { return format; }

    // Word 0 for 2D, array and 3D textures (face < 0 or >= 6), words 1-6 for
    // the cube faces; bit n for level n.
    bool IsAllocated(int32_t level, int32_t face) const;
    void MarkAllocated(int32_t level, int32_t face);

    uint32_t name;
    int32_t width;
    int32_t height;
    int32_t depth; // 1 for 2D and cube textures
    uint32_t internalFormat;
    int32_t format;
    uint32_t allocated[7];
};
