/*
 * Keeps a CPU-side record of what is attached to an OpenGL frame buffer and uses it to switch
 * colour attachments off and back on without losing them. The records are the shared state: the
 * getters, UpdateColorMask and HasTexture only read them, while SetColorAttachmentMask compares a
 * wanted mask with enabledMask and issues GL calls just for the differing slots, through
 * AttachRecord when one comes back. The free functions at the end map attachment indices to GL
 * enums, formats and bit counts.
 */
#include "Render/FrameBufferGLES20.h"

#include "Render/RenderDevice.h"
#include "Render/ResourceRegistry.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"

FrameBufferGLES20::FrameBufferGLES20() : attachments{}, name(0), colorMask(0), complete(false), enabledMask(-1)
{
}

FrameBufferGLES20::~FrameBufferGLES20()
{
    if (registry)
        registry->Unregister(this);
    if (name != 0)
        g_gl.glDeleteFramebuffers(1, &name);
}

RenderTexture* FrameBufferGLES20::GetTextureAttachment(int32_t index)
{
    // The kind test is what makes the cast below valid, since one resource pointer field serves
    // both textures and render buffers.
    if (index < 0 || index >= kAttachmentCount || attachments[index].kind != kAttachmentTexture)
        return nullptr;
    return static_cast<RenderTexture*>(attachments[index].resource);
}

RenderBuffer* FrameBufferGLES20::GetRenderBufferAttachment(int32_t index)
{
    if (index < 0 || index >= kAttachmentCount || attachments[index].kind != kAttachmentRenderBuffer)
        return nullptr;
    return static_cast<RenderBuffer*>(attachments[index].resource);
}

int32_t FrameBufferGLES20::UpdateColorMask()
{
    colorMask = 0;
    // Depth and stencil records are left out; with colour records 0 and 2 filled the result is 1 |
    // 4 = 5.
    for (int32_t i = 0; i < kAttachDepth; i++)
        if (attachments[i].kind != kAttachmentNone)
            colorMask |= 1 << i;
    return colorMask;
}

bool FrameBufferGLES20::HasTexture(const Resource* resource) const
{
    if (!resource)
        return false;
    for (const FrameBufferAttachment& record : attachments)
        if (record.kind == kAttachmentTexture && record.resource == resource)
            return true;
    return false;
}

// Attaches colour record index to OpenGL again as it was recorded.
void FrameBufferGLES20::AttachRecord(int32_t index)
{
    const FrameBufferAttachment& record = attachments[index];
    if (record.kind == kAttachmentTexture) {
        const TextureGLES20* texture = static_cast<const TextureGLES20*>(record.resource);
        // A null texture record falls back to a 2D target with name 0 and level 0, which detaches
        // the slot.
        GLenum target = GetTextureFaceTarget(texture ? texture->kind : kTexture2D, record.face);
        g_gl.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentToGl(index), target, texture ? texture->name : 0,
                                    texture ? record.level : 0);
    } else {
        const RenderBufferGLES20* buffer = static_cast<const RenderBufferGLES20*>(record.resource);
        g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, AttachmentToGl(buffer->type), GL_RENDERBUFFER, buffer->name);
    }
}

void FrameBufferGLES20::SetColorAttachmentMask(int32_t mask)
{
    // Keeps bits 0-4 only, so the stored mask is never negative and differs from the initial -1 on
    // the first call.
    mask &= (1 << kAttachDepth) - 1;
    if (mask == enabledMask)
        return;
    for (int32_t i = 0; i < kAttachDepth; i++) {
        const FrameBufferAttachment& record = attachments[i];
        int32_t bit = 1 << i;
        // From -1 every bit counts as on, so a first mask of 5 detaches filled slots 1, 3 and 4
        // and leaves 0 and 2 untouched.
        if (record.kind == kAttachmentNone || (mask & bit) == (enabledMask & bit))
            continue;
        if (mask & bit)
            AttachRecord(i);
        else if (record.kind == kAttachmentTexture)
            g_gl.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentToGl(i),
                                        GetTextureFaceTarget(kTexture2D, record.face), 0, 0);
        else
            g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, AttachmentToGl(i), GL_RENDERBUFFER, 0);
    }
    enabledMask = mask;
}

RenderBufferGLES20::~RenderBufferGLES20()
{
    if (registry)
        registry->Unregister(this);
    if (name != 0)
        g_gl.glDeleteRenderbuffers(1, &name);
}

GLenum AttachmentToGl(int32_t index)
{
    if (index >= 0 && index < kAttachDepth)
        return GLenum(GL_COLOR_ATTACHMENT0 + index);
    return index == kAttachDepth ? GL_DEPTH_ATTACHMENT : GL_STENCIL_ATTACHMENT;
}

GLenum RenderBufferFormat(int32_t type)
{
    if (type == kAttachDepth)
        return GL_DEPTH_COMPONENT24;
    return type == kAttachStencil ? GL_STENCIL_INDEX8 : GL_RGB;
}

int32_t RenderBufferBits(int32_t type)
{
    if (type == kAttachDepth)
        return 32;
    return type == kAttachStencil ? 8 : 24;
}
