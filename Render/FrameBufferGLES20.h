// FrameBufferGLES20 and RenderBufferGLES20: OpenGL frame buffer and render
// buffer objects of RenderDeviceGLES20. A frame buffer keeps one record per
// attachment (0-4 colour, 5 depth, 6 stencil) of what the device attached,
// so the draw buffers can be chosen from them; the attached resources are
// not owned. The device attaches and detaches on the bound frame buffer
// (RenderDeviceBuffers.cpp). Main thread only.
#pragma once

#include "Render/GlFunctions.h"
#include "Render/RenderResources.h"

#include <cstdint>

// Record kinds.
enum : uint8_t { kAttachmentNone = 0, kAttachmentTexture = 1, kAttachmentRenderBuffer = 2 };

struct FrameBufferAttachment {
    Resource* resource; // not owned
    uint8_t kind;
    int8_t face;        // the device's face numbering
    int16_t level;
};

class FrameBufferGLES20 : public RenderFrameBuffer {
public:
    FrameBufferGLES20();
    // Deletes the OpenGL name; attachments are not released.
    ~FrameBufferGLES20() override;

    RenderTexture* GetTextureAttachment(int32_t index) override;
    RenderBuffer* GetRenderBufferAttachment(int32_t index) override;
    void MarkComplete() override { complete = true; }
    int32_t UpdateColorMask() override;

    // A texture record holds the resource; false for null.
    bool HasTexture(const Resource* resource) const;
    // Switches colour attachments 0-4 on and off in OpenGL by the bits of
    // mask, keeping the records; works on the frame buffer bound to
    // GL_FRAMEBUFFER, which the caller binds first.
    void SetColorAttachmentMask(int32_t mask);

    FrameBufferAttachment attachments[7];
    uint32_t name;
    int32_t colorMask; // bit i: colour record i is not empty
    bool complete;
    int32_t enabledMask; // colour attachments switched on; -1 = all

private:
    void AttachRecord(int32_t index);
};

class RenderBufferGLES20 : public RenderBuffer {
public:
    explicit RenderBufferGLES20(int32_t bufferType) : name(0), type(bufferType) {}
    ~RenderBufferGLES20() override;

    uint32_t name;
    int32_t type; // 0-4 colour, 5 depth, 6 stencil: also its attachment index
};

// GL_COLOR_ATTACHMENT0 + index for 0-4, GL_DEPTH_ATTACHMENT for 5, any
// other GL_STENCIL_ATTACHMENT.
GLenum AttachmentToGl(int32_t index);
// GL_DEPTH_COMPONENT24 for 5, GL_STENCIL_INDEX8 for 6, any other GL_RGB.
GLenum RenderBufferFormat(int32_t type);
int32_t RenderBufferBits(int32_t type);
