// Render targets of the render state on Mesa: every key gives a complete
// frame buffer with the attachments its flags ask for, and the two buffer
// switches leave the deferred normal and specular attachments empty.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "engine/render/RenderState.h"
#include "tests/Render/Linux/DeviceFixture.h"

// Both switches are process-wide and are set here by writing value directly, so a test that turns
// one on must put it back to 0 before it ends, or later tests would build their targets without
// that attachment.
extern IntCVar cv_r_no_norm_buffer;
extern IntCVar cv_r_no_spec_buffer;

namespace {

class RenderTargetTest : public DeviceTest {
protected:
    // What is attached at the attachment of the frame buffer: GL_NONE,
    // GL_TEXTURE or GL_RENDERBUFFER.
    GLint AttachedType(RenderFrameBuffer* frameBuffer, GLenum attachment)
    {
        // The query goes to whatever is bound at GL_FRAMEBUFFER, so the buffer is bound first and
        // stays bound on return. Callers have to restore the binding themselves.
        device->BindFrameBuffer(frameBuffer);
        // -1 is neither GL_NONE nor GL_TEXTURE, so a query that fails and writes nothing can't
        // pass for an empty attachment.
        GLint type = -1;
        g_gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        return type;
    }

    bool Complete(RenderFrameBuffer* frameBuffer)
    {
        device->BindFrameBuffer(frameBuffer);
        return g_gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
};

TEST_P(RenderTargetTest, EveryKeyGivesACompleteFrameBufferWithItsAttachments)
{
    struct Case {
        uint32_t flags;
        int32_t colourFormat;  // 0: no colour texture
        bool depth;
        bool deferred;
    };
    // The flags combine bit by bit. 0x1a1 is 0x100 + 0x80 + 0x20 + 0x1 and must give an sRGB
    // colour texture plus depth, while 0x143 contains both 0x1 and 0x2 and must come out as half
    // float.
    const Case cases[] = {
        { 0x0, kFormatRgb, false, false },          { 0x1, kFormatRgba, false, false },
        { 0x2, kFormatRgba16f, false, false },      { 0x5, kFormatRgba, false, false },
        { 0x8, kFormatDepth16, false, false },      { 0x20, 0, true, false },
        { 0x21, kFormatRgba, true, false },         { 0x81, kFormatRgbaSrgb, false, false },
        { 0x143, kFormatRgba16f, false, false },    { 0x1a1, kFormatRgbaSrgb, true, false },
        { 0x200, kFormatRgba16f, false, true },     { 0x220, kFormatRgba16f, true, true },
    };
    RenderState state(device.get(), nullptr);
    RenderFrameBuffer* before = device->GetBoundFrameBuffer();
    for (const Case& c : cases) {
        RenderTarget t = state.CreateRenderTarget(RenderTargetKey{ 40, 24, c.flags });
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // An assert rather than an expect, because the checks below dereference the frame buffer.
        ASSERT_TRUE(t.frameBuffer);
        EXPECT_EQ(device->GetBoundFrameBuffer(), before) << "the bound frame buffer comes back";
        EXPECT_EQ(bool(t.color), c.colourFormat != 0);
        if (t.color) {
            EXPECT_EQ(t.color->GetFormat(), c.colourFormat);
            EXPECT_EQ(t.color->GetWidth(), 40);
            EXPECT_STREQ(t.color->path.CStr(), c.flags & 0x8 ? "scratch shadowmap" : "scratch texture");
        }
        EXPECT_EQ(bool(t.depth), c.depth);
        EXPECT_EQ(bool(t.diffuse), c.deferred);
        EXPECT_EQ(bool(t.normal), c.deferred);
        EXPECT_EQ(bool(t.specular), c.deferred);
        EXPECT_EQ(bool(t.frameBuffer2), c.deferred);
        EXPECT_TRUE(Complete(t.frameBuffer.Get()));
        // A 0x8 target keeps its depth texture in the color member but attaches it as depth. For
        // flags 0x8, t.color is set with kFormatDepth16, the depth attachment is a texture and
        // colour attachment 0 is GL_NONE.
        EXPECT_EQ(AttachedType(t.frameBuffer.Get(), GL_DEPTH_ATTACHMENT),
                  c.depth || (c.flags & 0x8) ? GL_TEXTURE : GL_NONE);
        EXPECT_EQ(AttachedType(t.frameBuffer.Get(), GL_COLOR_ATTACHMENT0),
                  c.colourFormat != 0 && !(c.flags & 0x8) ? GL_TEXTURE : GL_NONE);
        if (c.deferred) {
            EXPECT_TRUE(Complete(t.frameBuffer2.Get()));
            for (GLenum attachment : { GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT0 + 1, GL_COLOR_ATTACHMENT0 + 2,
                                       GL_COLOR_ATTACHMENT0 + 3 })
                EXPECT_EQ(AttachedType(t.frameBuffer2.Get(), attachment), GL_TEXTURE);
        }
        // Complete and AttachedType left one of this target's buffers bound. Rebinding the earlier
        // one before t goes out of scope also keeps the comparison with before valid for the next
        // case.
        device->BindFrameBuffer(before);
    }
}

TEST_P(RenderTargetTest, SwitchedOffBuffersLeaveTheirAttachmentsEmpty)
{
    RenderState state(device.get(), nullptr);
    // The switch is on only while the target is created; the checks further down run with both
    // switches back at 0, so they look at what creation left behind.
    cv_r_no_norm_buffer.value = 1;
    RenderTarget noNormal = state.CreateRenderTarget(RenderTargetKey{ 16, 16, 0x200 });
    cv_r_no_norm_buffer.value = 0;
    cv_r_no_spec_buffer.value = 1;
    RenderTarget noSpecular = state.CreateRenderTarget(RenderTargetKey{ 16, 16, 0x200 });
    cv_r_no_spec_buffer.value = 0;
    EXPECT_FALSE(noNormal.normal);
    EXPECT_TRUE(noNormal.specular);
    EXPECT_TRUE(noSpecular.normal);
    EXPECT_FALSE(noSpecular.specular);
    for (RenderFrameBuffer* fb : { noNormal.frameBuffer.Get(), noNormal.frameBuffer2.Get() }) {
        EXPECT_EQ(AttachedType(fb, GL_COLOR_ATTACHMENT0 + 2), GL_NONE);
        // The specular texture stays at attachment 3 even when attachment 2 is empty: a missing
        // buffer leaves a gap and doesn't move the later ones down.
        EXPECT_EQ(AttachedType(fb, GL_COLOR_ATTACHMENT0 + 3), GL_TEXTURE);
    }
    for (RenderFrameBuffer* fb : { noSpecular.frameBuffer.Get(), noSpecular.frameBuffer2.Get() }) {
        EXPECT_EQ(AttachedType(fb, GL_COLOR_ATTACHMENT0 + 2), GL_TEXTURE);
        EXPECT_EQ(AttachedType(fb, GL_COLOR_ATTACHMENT0 + 3), GL_NONE);
    }
    device->BindFrameBuffer(nullptr);
}

// Pooled targets on a device: the same key hands out distinct targets until
// one is marked free; the render state releases them all when it goes.
TEST_P(RenderTargetTest, PooledTargetsLiveUntilTheStateGoes)
{
    {
        // The inner scope destroys the state, and with it the pooled targets, before the GL error
        // check below. The pointers a and b are dead from that point on.
        RenderState state(device.get(), nullptr);
        RenderTargetCacheValue* a = state.AcquireRenderTarget(RenderTargetKey{ 32, 32, 0x143 });
        RenderTargetCacheValue* b = state.AcquireRenderTarget(RenderTargetKey{ 32, 32, 0x143 });
        ASSERT_TRUE(a->target.frameBuffer && b->target.frameBuffer);
        EXPECT_NE(a->target.frameBuffer.Get(), b->target.frameBuffer.Get());
        RenderTarget::MarkFree(&a->target);
        // The same cache entry has to come back, not merely an equal target: b is still in use, so
        // a is the one free entry for this key.
        EXPECT_EQ(state.AcquireRenderTarget(RenderTargetKey{ 32, 32, 0x143 }), a);
    }
    // GL keeps an error until it is asked for, so this covers creating the targets as well as
    // releasing them.
    EXPECT_EQ(g_gl.glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_DEVICE_TESTS(RenderTargetTest);

} // namespace
