// Buffers, draws and frame buffers of the render device on Mesa: the
// buffer-name queue, upload bounds, attribute binding by name, draw
// statistics, frame-buffer records, draw-buffer selection and the back
// buffer, with OpenGL's own state as the oracle.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Render/BufferGLES20.h"
#include "Render/FrameBufferGLES20.h"
#include "Render/TextureGLES20.h"
#include "tests/Render/Linux/QuadDrawer.h"
#include "tests/Support/LogLines.h"

using BufferTest = DeviceTest;
// Each test drives a real device from the fixture and checks it from several sides: return values,
// the device's own records, the text of the OpenGL calls a GlCallRecorder has seen, and state
// queried straight from the driver. A recorder is created after the setup, so its list starts with
// the calls under test. Many steps use a newly created buffer, texture or render target without
// binding it, because creation leaves it bound. In the recorded text, enums appear as numbers and
// pointers as p.
INSTANTIATE_DEVICE_TESTS(BufferTest);

using Calls = std::vector<std::string>;

// Two floats each for pos and uv make 16 bytes a vertex, the figure behind the byte counts
// expected below. It is the same layout QuadDrawer uses, so the two kinds of buffer can be swapped
// under one program.
static VertexLayout PositionLayout()
{
    VertexLayout layout(16);
    layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 2, 0 });
    layout.Set(String::StringFromCStr("uv"), VertexAttribute{ kVertexFloat, 2, 8 });
    return layout;
}

TEST_P(BufferTest, BufferNamesComeFromAQueueOfTen)
{
    EXPECT_EQ(device->bufferNames.Count(), 0);
    RenderVertexBuffer* buffer = device->CreateVertexBuffer(4, kUsageStatic, PositionLayout());
    ASSERT_NE(buffer, nullptr);
    // The first creation finds the queue empty, fills it with ten names and takes one, which
    // leaves nine.
    EXPECT_EQ(device->bufferNames.Count(), 9);
    GlCallRecorder gl;
    device->PrefetchBufferNames();
    device->PrefetchBufferNames();
    // The first prefetch asks for the one name that is lacking; the second finds ten and makes no
    // call.
    EXPECT_EQ(gl.calls, (Calls{ "glGenBuffers(1, p)" }));
    EXPECT_EQ(device->bufferNames.Count(), 10);
    // Four vertices of 16 bytes.
    EXPECT_EQ(buffer->GetMemorySize(), 64u);
    EXPECT_STREQ(buffer->typeName, "vertex buffer");
    delete buffer;
    // Deleting the bound buffer must also clear the device's binding, or the device would keep a
    // dangling pointer.
    EXPECT_EQ(device->GetBoundVertexBuffer(), nullptr);
}

TEST_P(BufferTest, UploadsStayInsideTheCapacity)
{
    // No vertex buffer is bound yet, so there is nothing to upload to.
    EXPECT_FALSE(device->SetVertexBufferData(nullptr, 0, 1));
    RenderVertexBuffer* buffer = nullptr;
    {
        GlCallRecorder creation;
        buffer = device->CreateVertexBuffer(8, kUsageDynamic, PositionLayout());
        // 34962 is GL_ARRAY_BUFFER and 35048 is GL_DYNAMIC_DRAW; 128 is 8 vertices of 16 bytes.
        EXPECT_EQ(creation.Count("glBufferData(34962, 128, p, 35048)"), 1);
    }
    float data[8 * 4] = {};
    struct Case { int32_t first; int32_t count; bool ok; };
    // A range passes if it is not empty and ends within 8 vertices: 7 + 1 fits, 7 + 2 does not. In
    // the last case 1 + INT32_MAX does not fit in 32 bits, and the range must still be refused.
    for (const Case& c : { Case{ 0, 8, true }, { 7, 1, true }, { 8, 1, false }, { 7, 2, false }, { -1, 1, false },
                           { 0, 0, false }, { 2, -1, false }, { 1, INT32_MAX, false } })
        EXPECT_EQ(device->SetVertexBufferData(data, c.first, c.count), c.ok) << c.first << " " << c.count;
    GlCallRecorder gl;
    device->ResetStatistics();
    EXPECT_TRUE(device->SetVertexBufferData(data, 2, 3));
    EXPECT_TRUE(device->OrphanVertexBuffer());
    EXPECT_TRUE(device->ResizeVertexBuffer(8));
    EXPECT_TRUE(device->ResizeVertexBuffer(10));
    EXPECT_FALSE(device->ResizeVertexBuffer(0));
    // Three calls for five requests. The upload starts at 2 * 16 = 32 and is 3 * 16 = 48 bytes
    // long; orphaning allocates the same 128 bytes again; resizing to the present 8 vertices makes
    // no call; 10 vertices take 160 bytes; a size of 0 is refused before it reaches OpenGL.
    EXPECT_EQ(gl.calls, (Calls{ "glBufferSubData(34962, 32, 48, p)", "glBufferData(34962, 128, p, 35048)",
                                "glBufferData(34962, 160, p, 35048)" }));
    DeviceStatistics stats;
    device->GetStatistics(stats);
    // Orphaning and resizing carry no data and leave the count alone, so it holds just the 48
    // bytes of the upload.
    EXPECT_EQ(stats.bytesUploaded, 48);
    EXPECT_EQ(buffer->GetMemorySize(), 160u);
    delete buffer;
}

TEST_P(BufferTest, IndexBufferResizeAllocatesWholeIndices)
{
    RenderIndexBuffer* narrow = device->CreateIndexBuffer(10, kUsageStatic, false);
    ASSERT_NE(narrow, nullptr);
    EXPECT_TRUE(device->ResizeIndexBuffer(100));
    GLint size = 0;
    g_gl.glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // 100 indices of 16 bits. The size counts indices, not bytes, and the driver and GetMemorySize
    // must agree on the result.
    EXPECT_EQ(size, 200);
    EXPECT_EQ(narrow->GetMemorySize(), 200u);
    // The usage 7 is accepted and ends as GL_STREAM_DRAW. Three 32-bit indices take 12 bytes.
    RenderIndexBuffer* wide = device->CreateIndexBuffer(3, 7, true);
    g_gl.glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 12);
    g_gl.glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_USAGE, &size);
    EXPECT_EQ(size, GL_STREAM_DRAW);
    EXPECT_TRUE(device->OrphanIndexBuffer());
    uint32_t indices[3] = { 0, 1, 2 };
    EXPECT_TRUE(device->SetIndexBufferData(indices, 0, 3));
    // Starting at 1, three indices would end at 4, past the capacity of 3.
    EXPECT_FALSE(device->SetIndexBufferData(indices, 1, 3));
    delete wide;
    // Deleting the bound buffer leaves nothing bound; the device does not go back to the narrow
    // one, so the resize that follows has no target and fails.
    EXPECT_EQ(device->GetBoundIndexBuffer(), nullptr);
    EXPECT_FALSE(device->ResizeIndexBuffer(5));
    delete narrow;
}

TEST_P(BufferTest, DrawStatisticsCountEveryCall)
{
    device->ResetStatistics();
    // Nothing is set up to draw with, so the call fails, yet it counts as a draw call; no
    // triangles are added.
    EXPECT_FALSE(device->DrawArrays(kPrimitiveTriangles, 0, 3));
    DeviceStatistics stats;
    device->GetStatistics(stats);
    EXPECT_EQ(stats.drawCalls, 1);
    EXPECT_EQ(stats.triangles, 0);

    UseBackBuffer(8, 8);
    QuadDrawer quads(device.get());
    ASSERT_TRUE(quads.IsReady());
    RenderIndexBuffer* indices = device->CreateIndexBuffer(12, kUsageStatic, false);
    const uint16_t values[12] = { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 };
    device->SetIndexBufferData(values, 0, 12);
    device->SetProgram(quads.flat);
    device->BindVertexBuffer(quads.buffer);
    device->ResetStatistics();
    struct Case { int32_t primitive; int32_t count; int32_t instances; int32_t triangles, lines, points; };
    // Counts follow the primitive: a triangle list gives n / 3 (7 gives 2), a triangle strip n -
    // 2, a line list n / 2 (5 gives 2), a line strip n - 1 and points n. An empty line strip gives
    // 0, not -1. Instances multiply the result, so 6 list vertices drawn 3 times make 9 lines.
    // Zero instances in this table selects the plain indexed draw.
    for (const Case& c : { Case{ 4, 5, 0, 3, 0, 0 }, { 5, 2, 0, 0, 0, 0 }, { 3, 7, 0, 2, 0, 0 }, { 1, 5, 0, 0, 2, 0 },
                           { 2, 4, 0, 0, 3, 0 }, { 2, 0, 0, 0, 0, 0 }, { 0, 3, 0, 0, 0, 3 }, { 1, 6, 3, 0, 9, 0 },
                           { 2, 3, 2, 0, 4, 0 }, { 3, 4, 2, 2, 0, 0 }, { 4, 4, 3, 6, 0, 0 }, { 0, 2, 5, 0, 0, 10 } }) {
        // Differences between two snapshots let the cases share one running total.
        DeviceStatistics before, after;
        device->GetStatistics(before);
        if (c.instances == 0)
            EXPECT_TRUE(device->DrawIndexed(c.primitive, 0, c.count));
        else
            EXPECT_TRUE(device->DrawIndexedInstanced(c.primitive, 0, c.count, c.instances));
        device->GetStatistics(after);
        EXPECT_EQ(after.triangles - before.triangles, c.triangles) << c.primitive << " " << c.count;
        EXPECT_EQ(after.lines - before.lines, c.lines) << c.primitive << " " << c.count;
        EXPECT_EQ(after.points - before.points, c.points) << c.primitive << " " << c.count;
    }
    const int32_t firsts[3] = { 0, 4, 8 }, counts[3] = { 4, 3, 4 };
    device->ResetStatistics();
    GlCallRecorder gl;
    EXPECT_TRUE(device->MultiDrawIndexed(kPrimitiveTriangleStrip, firsts, counts, 3));
    // One glDrawElements per range, in order, with mode 5 (GL_TRIANGLE_STRIP) and type 5123
    // (GL_UNSIGNED_SHORT).
    EXPECT_EQ(gl.calls, (Calls{ "glDrawElements(5, 4, 5123, p)", "glDrawElements(5, 3, 5123, p)",
                                "glDrawElements(5, 4, 5123, p)" }));
    EXPECT_FALSE(device->DrawArrays(6, 0, 3));
    device->GetStatistics(stats);
    // Three ranges plus the refused DrawArrays with primitive 6 make four calls. The strips of 4,
    // 3 and 4 indices give 2 + 1 + 2 = 5 triangles.
    EXPECT_EQ(stats.drawCalls, 4);
    EXPECT_EQ(stats.triangles, 5);
    device->BindIndexBuffer(nullptr);
    // An indexed draw without an index buffer is refused.
    EXPECT_FALSE(device->DrawIndexed(kPrimitiveTriangles, 0, 3));
    delete indices;
}

TEST_P(BufferTest, InstancedDrawNeedsTheEntryPoint)
{
    UseBackBuffer(4, 4);
    QuadDrawer quads(device.get());
    RenderIndexBuffer* indices = device->CreateIndexBuffer(4, kUsageStatic, true);
    device->SetProgram(quads.flat);
    device->BindVertexBuffer(quads.buffer);
    // The table of entry points is global, so the pointer is put back straight after the call,
    // before a later test can meet the null.
    auto saved = g_gl.glDrawElementsInstanced;
    g_gl.glDrawElementsInstanced = nullptr;
    LogLines log;
    EXPECT_FALSE(device->DrawIndexedInstanced(kPrimitiveTriangles, 0, 3, 2));
    g_gl.glDrawElementsInstanced = saved;
    EXPECT_EQ(log.Count("glDrawElementsInstanced not found! need OpenGL 3.1+"), 1);
    delete indices;
}

// Attributes bind by name once per program or buffer change, and only the
// locations whose binding differs reach OpenGL.
TEST_P(BufferTest, AttributesRebindOnlyWhatChanged)
{
    UseBackBuffer(4, 4);
    QuadDrawer quads(device.get());
    RenderVertexBuffer* other = device->CreateVertexBuffer(4, kUsageStatic, PositionLayout());
    device->SetProgram(quads.textured);
    device->BindVertexBuffer(quads.buffer);
    // The driver picks attribute locations, so the expected text is built from the ones it
    // reports.
    int32_t pos = quads.textured->GetAttributeLocation("pos");
    int32_t uv = quads.textured->GetAttributeLocation("uv");
    GlCallRecorder gl;
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // 5126 is GL_FLOAT; the stride is the 16 bytes of the layout.
    EXPECT_EQ(gl.Count("glVertexAttribPointer(" + std::to_string(pos) + ", 2, 5126, 0, 16, p)"), 1);
    EXPECT_EQ(gl.Count("glVertexAttribPointer(" + std::to_string(uv) + ", 2, 5126, 0, 16, p)"), 1);
    EXPECT_EQ(gl.Count("glEnableVertexAttribArray("), 2);
    gl.Clear();
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // With program and buffer unchanged, the second draw repeats no attribute work.
    EXPECT_EQ(gl.calls, (Calls{ "glDrawArrays(5, 0, 4)" }));
    gl.Clear();
    device->BindVertexBuffer(other);
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // An attribute pointer refers to the buffer bound when it was set. Both pointers are therefore
    // set again for the other buffer, though its layout is equal, while the arrays stay enabled.
    EXPECT_EQ(gl.Count("glVertexAttribPointer("), 2);
    EXPECT_EQ(gl.Count("glEnableVertexAttribArray("), 0);
    gl.Clear();
    // The flat program reads no uv: its location is switched off.
    device->SetProgram(quads.flat);
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // A linker may drop an attribute the program does not use, which makes its location -1; then
    // the array left on by the textured program is disabled. If uv still has a location, nothing
    // is switched off.
    EXPECT_EQ(gl.Count("glDisableVertexAttribArray("), quads.flat->GetAttributeLocation("uv") < 0 ? 1 : 0);
    delete other;
}

// A buffer made where a deleted one lay may get its address: once the device
// hears of the deletion, the same address sets its attributes again instead
// of leaving them pointing at the deleted buffer (nothing would be drawn).
TEST_P(BufferTest, AttributesOfADestroyedBufferAreSetAgain)
{
    UseBackBuffer(4, 4);
    QuadDrawer quads(device.get());
    device->SetProgram(quads.textured);
    device->BindVertexBuffer(quads.buffer);
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // The notice is sent by hand while the buffer is still alive. This gives the device the same
    // address after a deletion without relying on the allocator to hand it out again.
    device->OnResourceDestroyed(quads.buffer);
    device->BindVertexBuffer(quads.buffer);
    GlCallRecorder gl;
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // Without the notice this count would be 0, as for an unchanged buffer.
    EXPECT_EQ(gl.Count("glVertexAttribPointer("), 2);
}

// The textured program wants pos and uv, but the buffer's layout has pos alone. The draw must go
// ahead and the warning must come once per binding of attributes, not once per draw.
TEST_P(BufferTest, MissingLayoutAttributeWarnsAndStillDraws)
{
    UseBackBuffer(4, 4);
    QuadDrawer quads(device.get());
    VertexLayout layout(8);
    layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 2, 0 });
    RenderVertexBuffer* positions = device->CreateVertexBuffer(4, kUsageStatic, layout);
    device->SetProgram(quads.textured);
    LogLines log;
    GlCallRecorder gl;
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    // Two draws, one warning: the second draw reuses the attribute set worked out by the first.
    EXPECT_EQ(log.Count("warning: unable to bind vertex attribute: uv"), 1);
    EXPECT_EQ(gl.Count("glDrawArrays("), 2);
    device->SetProgram(nullptr);
    // Leaving the program and coming back makes the device bind attributes by name again, so the
    // warning returns.
    device->SetProgram(quads.textured);
    EXPECT_TRUE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    EXPECT_EQ(log.Count("warning: unable to bind vertex attribute: uv"), 2);
    device->SetProgram(nullptr);
    EXPECT_FALSE(device->DrawArrays(kPrimitiveTriangleStrip, 0, 4));
    delete positions;
}

// Follows one frame buffer with two colour textures through attaching, masking, switching off and
// detaching, comparing the device's records with the driver's state after the steps.
TEST_P(BufferTest, DrawBuffersFollowTheMaskAndTheRecords)
{
    RenderFrameBuffer* frameBuffer = device->CreateFrameBuffer();
    RefPtr<RenderTexture> first = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1);
    // OpenGL calls a frame buffer complete when its attached images have a size; the empty bitmap
    // supplies no pixels.
    device->SetTextureData(0, Image::Bitmap(), -1);
    RefPtr<RenderTexture> second = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1);
    device->SetTextureData(0, Image::Bitmap(), -1);
    // With no frame buffer bound, attaching and checking both fail. Once bound, it still fails the
    // check until something is attached.
    EXPECT_FALSE(device->AttachTexture(0, first.Get(), 0, -1));
    EXPECT_FALSE(device->CheckFrameBuffer());
    device->BindFrameBuffer(frameBuffer);
    EXPECT_FALSE(device->CheckFrameBuffer());
    EXPECT_TRUE(device->AttachTexture(0, first.Get(), 0, -1));
    EXPECT_TRUE(device->AttachTexture(1, second.Get(), 0, -1));
    {
        GlCallRecorder gl;
        // Attaching the texture already recorded in a slot, even with another third argument, and
        // clearing a slot that is already empty both succeed without an OpenGL call.
        EXPECT_TRUE(device->AttachTexture(1, second.Get(), 3, -1));
        EXPECT_TRUE(device->AttachTexture(4, nullptr, 0, -1));
        EXPECT_TRUE(gl.calls.empty());
    }
    EXPECT_TRUE(device->CheckFrameBuffer());
    FrameBufferGLES20* glFrameBuffer = static_cast<FrameBufferGLES20*>(frameBuffer);
    // Bits 0 and 1 stand for the two attached textures.
    EXPECT_EQ(glFrameBuffer->colorMask, 3);
    EXPECT_TRUE(glFrameBuffer->complete);
    EXPECT_TRUE(glFrameBuffer->HasTexture(second.Get()));
    EXPECT_FALSE(glFrameBuffer->HasTexture(nullptr));
    EXPECT_EQ(frameBuffer->GetTextureAttachment(1), second.Get());
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(1), nullptr);

    // Mask 2 has bit 1 alone, so draw buffer 0 is off and draw buffer 1 goes to attachment 1. The
    // read buffer depends on attachment 0 and is off too, until mask 3 brings it back.
    device->SetDrawBufferMask(2);
    EXPECT_EQ(GetInteger(GL_DRAW_BUFFER0), GL_NONE);
    EXPECT_EQ(GetInteger(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(GetInteger(GL_READ_BUFFER), GL_NONE);
    device->SetDrawBufferMask(3);
    EXPECT_EQ(GetInteger(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(GetInteger(GL_READ_BUFFER), GL_COLOR_ATTACHMENT0);

    // Switching attachments off keeps their records.
    glFrameBuffer->SetColorAttachmentMask(1);
    // The start value -1 lets the 0 below prove that the query wrote it.
    GLint name = -1;
    g_gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    // OpenGL has nothing at attachment 1 now, while the record still has both bits; the wider mask
    // below attaches the texture again from that record.
    EXPECT_EQ(name, 0);
    EXPECT_EQ(glFrameBuffer->colorMask, 3);
    glFrameBuffer->SetColorAttachmentMask(0xFF);
    g_gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(name, GLint(static_cast<TextureGLES20*>(second.Get())->name));
    // Of the requested 0xFF the five low bits are kept.
    EXPECT_EQ(glFrameBuffer->enabledMask, 0x1F);

    EXPECT_TRUE(device->DetachAttachment(1));
    EXPECT_TRUE(device->DetachAttachment(0));
    EXPECT_EQ(glFrameBuffer->colorMask, 0);
    device->BindFrameBuffer(nullptr);
    device->BindFrameBuffer(frameBuffer);
    // Binding again applies the records, and without a colour attachment there is nothing to read
    // from.
    EXPECT_EQ(GetInteger(GL_READ_BUFFER), GL_NONE);
    EXPECT_FALSE(device->CopyFrameBuffer(0, frameBuffer, frameBuffer));
    delete frameBuffer;
    EXPECT_EQ(device->GetBoundFrameBuffer(), nullptr);
}

// Binding null must lead to the device's own back buffer instead of OpenGL's frame buffer 0. The
// test also checks that making a new back buffer replaces the old one and its render buffers.
TEST_P(BufferTest, BackBufferStandsInForTheDefault)
{
    EXPECT_EQ(device->CreateBackBuffer(-1, 4, false), nullptr);
    // A separate stencil render buffer is attached as asked, though Mesa
    // takes stencil only packed with depth.
    RenderFrameBuffer* stencilled = device->CreateBackBuffer(16, 8, true);
    ASSERT_NE(stencilled, nullptr);
    EXPECT_EQ(stencilled->GetRenderBufferAttachment(6), device->backStencil);
    // One byte of stencil per pixel, 128 in all.
    EXPECT_EQ(device->backStencil->GetMemorySize(), 16u * 8u);
    RenderFrameBuffer* back = device->CreateBackBuffer(16, 8, false);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(device->IsBackBufferSize(16, 8));
    EXPECT_FALSE(device->IsBackBufferSize(8, 16));
    // The new back buffer was asked for without stencil, so the stencil buffer of the previous one
    // must be gone.
    EXPECT_EQ(device->backStencil, nullptr);
    // Colour is counted as three bytes per pixel, 384 in all.
    EXPECT_EQ(device->backColor->GetMemorySize(), 16u * 8u * 3u);
    EXPECT_EQ(GetInteger(GL_RENDERBUFFER_BINDING), GLint(device->backColor->name));
    device->BindFrameBuffer(nullptr);
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), GLint(device->backBuffer->name));
    EXPECT_EQ(g_gl.glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    device->SetDrawBufferMask(0);
    EXPECT_EQ(GetInteger(GL_DRAW_BUFFER0), GL_NONE);
    device->SetDrawBufferMask(1);
    EXPECT_EQ(GetInteger(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    int32_t live = device->registry->GetCount();
    RenderFrameBuffer* smaller = device->CreateBackBuffer(4, 4, false);
    // An equal count before and after shows that the old resources leave the registry when the new
    // ones enter it.
    EXPECT_EQ(device->registry->GetCount(), live);
    EXPECT_FALSE(device->IsBackBufferSize(16, 8));
    EXPECT_TRUE(device->IsBackBufferSize(4, 4));
    EXPECT_NE(smaller, nullptr);
}

// The type given at creation decides the attachment point: 0 lands in colour slot 0, 5 at depth,
// and 9 has no place and is refused.
TEST_P(BufferTest, RenderBuffersAttachByType)
{
    RenderFrameBuffer* frameBuffer = device->CreateFrameBuffer();
    RenderBuffer* colour = device->CreateRenderBuffer(0, 8, 8);
    RenderBuffer* depth = device->CreateRenderBuffer(5, 8, 8);
    // Four bytes per pixel, 256 in all.
    EXPECT_EQ(depth->GetMemorySize(), 8u * 8u * 4u);
    EXPECT_FALSE(device->AttachRenderBuffer(colour));
    device->BindFrameBuffer(frameBuffer);
    EXPECT_FALSE(device->AttachRenderBuffer(nullptr));
    EXPECT_TRUE(device->AttachRenderBuffer(colour));
    EXPECT_TRUE(device->AttachRenderBuffer(depth));
    // Attaching the same buffer a second time is not an error.
    EXPECT_TRUE(device->AttachRenderBuffer(depth));
    RenderBuffer* odd = device->CreateRenderBuffer(9, 8, 8);
    EXPECT_FALSE(device->AttachRenderBuffer(odd));
    delete odd;
    EXPECT_TRUE(device->CheckFrameBuffer());
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(5), depth);
    // The mask is worked out from the records; depth adds no bit, so colour slot 0 alone gives 1.
    EXPECT_EQ(frameBuffer->UpdateColorMask(), 1);
    GLint type = 0;
    g_gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_RENDERBUFFER);
    delete depth;
    delete colour;
    delete frameBuffer;
}

TEST_P(BufferTest, CopyTextureDataTakesTheSamePosition)
{
    UseBackBuffer(8, 8);
    device->SetClearColor(Image::Color{ 10, 20, 30, 255 });
    device->Clear(kClearColor);
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 8, 8, kFormatRgba, 1);
    device->SetTextureData(0, Image::Bitmap(8, 8), -1);
    // Copies columns 2 to 5 of OpenGL rows 3 and 4 to the same place in the texture.
    EXPECT_TRUE(device->CopyTextureData(0, Image::Rect{ 2, 3, 4, 2 }, -1));
    RenderFrameBuffer* target = device->CreateFrameBuffer();
    AttachAndBind(target, texture.Get(), -1);
    Image::Bitmap back;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 8, 8, back));
    // OpenGL's row 3 is the fifth row from the top.
    EXPECT_EQ(back.Row(8 - 1 - 3)[2], 0xFF0A141Eu);
    // Just outside the copied area: column 1 lies left of it and OpenGL row 5 lies above its top
    // row, so both must keep their former value.
    EXPECT_EQ(back.Row(8 - 1 - 3)[1], 0xFF000000u);
    EXPECT_EQ(back.Row(8 - 1 - 5)[2], 0xFF000000u);
    device->BindFrameBuffer(nullptr);
    delete target;
}
