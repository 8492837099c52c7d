// The device's cached fixed-function state on Mesa: what construction
// leaves, which OpenGL calls each setter makes (a recorder swaps every
// function-table entry for a counting shim), and OpenGL's own state queried
// back as the oracle.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Render/ShaderGLES20.h"

#include <cstring>
#include <limits>

using StateTest = DeviceTest;
// As in other parameterised suites, each test runs once per context kind. The recorder prints
// enums as decimal numbers, so the expected call lists below hold OpenGL's constant values.
INSTANTIATE_DEVICE_TESTS(StateTest);

using Calls = std::vector<std::string>;

TEST_P(StateTest, ConstructionLeavesTheInitialState)
{
    EXPECT_EQ(g_gl.glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(GetInteger(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_EQ(g_gl.glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(g_gl.glIsEnabled(GL_CULL_FACE), GL_FALSE);
    // OpenGL starts with dithering on, counter-clockwise front faces and an unpack alignment of 4.
    // The values expected here differ from those defaults, so construction has to set them with
    // real calls.
    EXPECT_EQ(g_gl.glIsEnabled(GL_DITHER), GL_FALSE);
    EXPECT_EQ(GetInteger(GL_FRONT_FACE), GL_CW);
    const RenderStateBlock initial = RenderStateBlock::Initial();
    // The comparison covers every byte of the block, so a new field has to start with the same
    // value in the device's cache and in Initial().
    EXPECT_EQ(std::memcmp(&device->state, &initial, sizeof initial), 0);
    for (int32_t unit = 0; unit < kTextureUnitCount; unit++)
        EXPECT_EQ(device->GetBoundTexture(unit), nullptr) << unit;
    EXPECT_EQ(device->boundTextureMask, 0u);
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(GetInteger(GL_UNPACK_ALIGNMENT), 1);
    // The value -1 stands for "not known yet", so it can't match a real mask. The same marker
    // returns after ResetStateCache.
    EXPECT_EQ(device->drawBufferMask, -1);
    EXPECT_FALSE(device->IsBackBufferSize(-1, -1));
    // A core context can't draw without a vertex array object, so one is bound there from the
    // start; the other kinds are expected to have none.
    EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING) != 0, GetParam() == kCore);
}

TEST_P(StateTest, DefaultTexturesHoldTheirColours)
{
    // A face of -1 means the texture has no faces to choose from; the rows of kind 1 name the face
    // to attach.
    struct Case { int32_t kind; int32_t index; int32_t face; uint32_t pixel; };
    UseBackBuffer(4, 4);
    RenderFrameBuffer* target = device->CreateFrameBuffer();
    for (const Case& c : { Case{ 0, 1, -1, 0xFFFFFFFFu }, { 0, 0, -1, 0xFF000000u }, { 0, 11, -1, 0xFFC0FFC0u },
                           { 1, 7, 0, 0xFF808080u }, { 1, 4, 5, 0xFF404040u }, { 0, 14, -1, 0xFFFFFFFFu }, { 0, 13, -1, 0xFF000000u } }) {
        RenderTexture* texture = device->GetDefaultTexture(c.kind, c.index);
        ASSERT_NE(texture, nullptr);
        // The index wraps in two steps, first to its low three bits and then modulo 5. Index 14
        // gives 14 & 7 = 6 and 6 % 5 = 1, the same texture as index 1; index 13 gives 5 and then
        // 0. Kind 1 with index 7 gives slot 1 * 5 + 2 = 7.
        EXPECT_EQ(texture, device->defaultTextures[c.kind * 5 + (c.index & 7) % 5].Get());
        EXPECT_EQ(texture->GetWidth(), 1);
        AttachAndBind(target, texture, c.face);
        ASSERT_TRUE(device->CheckFrameBuffer()) << c.kind << " " << c.index;
        Image::Bitmap pixel;
        // Reading the single pixel back through a framebuffer checks what the texture really
        // holds, not what the device believes it uploaded.
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 1, 1, pixel));
        EXPECT_EQ(pixel.Row(0)[0], c.pixel) << c.kind << " " << c.index;
    }
    // The last default texture is detached before the framebuffer is deleted, since the texture
    // belongs to the device and lives on.
    device->DetachAttachment(0);
    device->BindFrameBuffer(nullptr);
    EXPECT_EQ(device->GetDefaultTexture(2, 3)->GetDepth(), 2);
    EXPECT_EQ(device->GetDefaultTexture(3, 0), nullptr);
    EXPECT_EQ(device->GetDefaultDepthTexture(0)->GetFormat(), kFormatDepth16);
    EXPECT_EQ(device->GetDefaultDepthTexture(1), nullptr);
    delete target;
}

TEST_P(StateTest, BlendFuncCallsOpenGLOnlyForChanges)
{
    GlCallRecorder gl;
    device->SetBlendFunc(5, 6, 5, 6);
    device->SetBlendFunc(5, 6, 5, 6);
    // The repeated request adds nothing to the list. Factors 5 and 6 become 770 and 771, source
    // alpha and one minus source alpha, and blending is enabled before the factors are sent.
    EXPECT_EQ(gl.calls, (Calls{ "glEnable(3042)", "glBlendFuncSeparate(770, 771, 770, 771)" }));
    EXPECT_EQ(GetInteger(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    gl.Clear();
    // A 0 as the source alpha factor switches blending off, even with colour factors of 5 and 6,
    // and no factors are sent to OpenGL.
    device->SetBlendFunc(5, 6, 0, 6);
    EXPECT_EQ(gl.calls, (Calls{ "glDisable(3042)" }));
    gl.Clear();
    // Factors 16 and 17 become the second-source colour factors 35065 and 35066. They go out
    // through the plain glBlendFunc, so the alpha pair 2, 2 doesn't appear in the call.
    device->SetBlendFunc(16, 17, 2, 2);
    EXPECT_EQ(gl.calls, (Calls{ "glEnable(3042)", "glBlendFunc(35065, 35066)" }));
    gl.Clear();
    // Blending is already on at this point, so the mode sends its factors without another
    // glEnable.
    device->SetBlendMode(2);
    EXPECT_EQ(gl.calls, (Calls{ "glBlendFuncSeparate(1, 1, 1, 1)" }));
    gl.Clear();
    // The two-argument form uses the same pair for colour and alpha. Factor 1 becomes OpenGL's
    // zero (0), so it is not the same as the device's 0, which turns blending off.
    EXPECT_TRUE(device->SetBlendFunc(9, 1));
    EXPECT_EQ(gl.calls, (Calls{ "glBlendFuncSeparate(774, 0, 774, 0)" }));
    EXPECT_FALSE(device->SetBlendMode(10));
    EXPECT_TRUE(device->SetBlendMode(0));
    EXPECT_EQ(g_gl.glIsEnabled(GL_BLEND), GL_FALSE);
}

TEST_P(StateTest, DepthClearRestoresDepthStateAndProgram)
{
    UseBackBuffer(8, 8);
    RenderProgram* program = BuildProgram("attribute vec4 pos;\nvoid main() { gl_Position = pos; }\n",
                                          "void main() { gl_FragColor = vec4(1.0); }\n");
    ASSERT_NE(program, nullptr);
    device->SetProgram(program);
    // Depth writes and the depth test are off on purpose: glClear obeys the depth mask, so a clear
    // that left it alone would do nothing.
    device->SetDepthWrite(false);
    device->SetDepthTest(false);
    GlCallRecorder gl;
    device->SetClearDepth(0.25f);
    EXPECT_TRUE(device->Clear(kClearDepth));
    uint32_t name = static_cast<ProgramGLES20*>(program)->name;
    // Clear opens the depth mask, enables the test and unbinds the program, then puts all three
    // back in that order. The clear depth goes out in both its float and its double form, and 256
    // is the depth buffer bit.
    EXPECT_EQ(gl.calls, (Calls{ "glClearDepthf(0.25)", "glClearDepth(0.25)", "glDepthMask(1)", "glEnable(2929)",
                                "glUseProgram(0)", "glClear(256)", "glDepthMask(0)", "glDisable(2929)",
                                "glUseProgram(" + std::to_string(name) + ")" }));
    EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_FALSE);
    // The device and OpenGL must agree on the program afterwards, otherwise the next SetProgram
    // could skip a call that is needed.
    EXPECT_EQ(device->GetProgram(), program);
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), GLint(name));
    delete program;
}

TEST_P(StateTest, ScissorFlipsToBottomUpAndFollowsTheViewport)
{
    GlCallRecorder gl;
    device->SetViewport(Image::Rect{ 0, 0, 100, 80 });
    device->SetScissor(Image::Rect{ 10, 5, 20, 30 });
    // Scissor rectangles count from the top, while OpenGL counts from the bottom. With a viewport
    // 80 high, a rectangle at y 5 and 30 high starts at 80 - 5 - 30 = 45.
    EXPECT_EQ(gl.calls, (Calls{ "glViewport(0, 0, 100, 80)", "glScissor(10, 45, 20, 30)", "glEnable(3089)" }));
    GLint box[4];
    g_gl.glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[1], 80 - 5 - 30);
    gl.Clear();
    // A whole-viewport or empty rectangle switches clipping off.
    device->SetScissor(Image::Rect{ 0, 0, 100, 80 });
    device->SetScissor(Image::Rect{ 0, 0, 0, 0 });
    // The first rectangle disables clipping; the empty one finds it already off and makes no call.
    EXPECT_EQ(gl.calls, (Calls{ "glDisable(3089)" }));
    gl.Clear();
    // The request outside a small viewport comes back when it grows.
    device->SetScissor(Image::Rect{ 60, 10, 20, 20 });
    // The request starts at x 60, outside a viewport 50 wide, so nothing is left after clipping
    // and the scissor test goes off. The request itself is kept.
    device->SetViewport(Image::Rect{ 0, 0, 50, 50 });
    EXPECT_EQ(device->scissorApplied.width, 0);
    device->SetViewport(Image::Rect{ 0, 0, 100, 100 });
    // The vertical flip is redone for each viewport: the same request starts at 80 - 10 - 20 = 50
    // first and at 100 - 10 - 20 = 70 after the viewport grows.
    EXPECT_EQ(gl.calls, (Calls{ "glScissor(60, 50, 20, 20)", "glEnable(3089)", "glViewport(0, 0, 50, 50)",
                                "glDisable(3089)", "glViewport(0, 0, 100, 100)", "glScissor(60, 70, 20, 20)",
                                "glEnable(3089)" }));
    EXPECT_FALSE(device->SetViewport(Image::Rect{ 0, 0, -1, 10 }));
}

// Two requests that clip to the same rectangle: the second is still the one
// the device remembers, so the stack and the next viewport use it.
TEST_P(StateTest, ScissorKeepsTheLatestRequestWhenTheClipIsUnchanged)
{
    device->SetViewport(Image::Rect{ 0, 0, 50, 50 });
    device->SetScissor(Image::Rect{ 40, 0, 20, 10 });
    GlCallRecorder gl;
    // In a viewport 50 wide, x 40 with width 20 and x 40 with width 30 both clip to a width of 10.
    // OpenGL needs no call, but the remembered request must still change to 30.
    device->SetScissor(Image::Rect{ 40, 0, 30, 10 });
    EXPECT_TRUE(gl.calls.empty());
    Image::Rect request;
    device->GetScissor(request);
    EXPECT_EQ(request.width, 30);
    device->SetViewport(Image::Rect{ 0, 0, 100, 100 });
    GLint box[4];
    g_gl.glGetIntegerv(GL_SCISSOR_BOX, box);
    // The full width of 30 shows that the new viewport was applied to the second request; the
    // first would give 20.
    EXPECT_EQ(box[2], 30);
}

TEST_P(StateTest, PushAndPopScissorRestoreTheRectangle)
{
    device->SetViewport(Image::Rect{ 0, 0, 64, 64 });
    device->SetScissor(Image::Rect{ 1, 2, 3, 4 });
    EXPECT_TRUE(device->PushScissor(Image::Rect{ 10, 10, 5, 5 }));
    Image::Rect current;
    device->GetScissor(current);
    EXPECT_TRUE(current.Equals(Image::Rect{ 10, 10, 5, 5 }));
    // Popping has to restore both the request the device reports and OpenGL's box, which is
    // flipped again: 64 - 2 - 4 = 58.
    EXPECT_TRUE(device->PopScissor());
    device->GetScissor(current);
    EXPECT_TRUE(current.Equals(Image::Rect{ 1, 2, 3, 4 }));
    GLint box[4];
    g_gl.glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[1], 64 - 2 - 4);
    // One push allows one pop; with the stack empty the call reports failure.
    EXPECT_FALSE(device->PopScissor());
}

TEST_P(StateTest, PolygonOffsetSwitchesFillOffset)
{
    GlCallRecorder gl;
    device->SetPolygonOffset(1, 1);
    device->SetPolygonOffset(2, 1);
    device->SetPolygonOffset(0, 0);
    // A change of factor resends the offset without enabling it again. Setting both values to 0
    // just disables the fill offset (32823), with no glPolygonOffset call.
    EXPECT_EQ(gl.calls, (Calls{ "glPolygonOffset(1, 1)", "glEnable(32823)", "glPolygonOffset(2, 1)",
                                "glDisable(32823)" }));
    gl.Clear();
    float nan = std::numeric_limits<float>::quiet_NaN();
    device->SetPolygonOffset(nan, 0);
    device->SetPolygonOffset(nan, 0);
    // NaN is unequal to itself, so a comparison by value never finds the cached offset unchanged,
    // and both requests reach OpenGL. A comparison by bytes would drop the second one.
    EXPECT_EQ(gl.Count("glPolygonOffset("), 2);
}

TEST_P(StateTest, ApplyRenderStateCallsOnlyForDifferences)
{
    RenderStateBlock block = RenderStateBlock::Initial();
    GlCallRecorder gl;
    device->ApplyRenderState(block);
    // The device already holds the initial state, so applying the same block must cost no OpenGL
    // call.
    EXPECT_TRUE(gl.calls.empty());
    block.lineWidth = 1.0f;
    block.lineWidth = 2.0f;
    device->ApplyRenderState(block);
    EXPECT_EQ(gl.calls, (Calls{ "glLineWidth(2)" }));
    gl.Clear();
    // Starting again from the initial block also takes the line width back from 2 to its default,
    // which explains the glLineWidth(1) at the end of the expected list.
    block = RenderStateBlock::Initial();
    block.srcColor = block.srcAlpha = 5;
    block.dstColor = block.dstAlpha = 6;
    block.depthTest = 1;
    block.depthWrite = 0;
    block.depthFunc = 3;
    block.cullMode = 1;
    block.frontFace = 1;
    block.depthFar = 0.5f;
    block.colorMask = 7;
    block.stencilMask = 0xF0;
    // Units alone are enough to switch the fill offset on; the factor stays 0.
    block.polygonUnits = 4;
    device->ApplyRenderState(block);
    // The lists are compared as whole vectors, so the order in which ApplyRenderState works
    // through its fields is fixed here too. A colour mask of 7 has its three low bits set, which
    // leaves alpha off, and 0xF0 appears as 240.
    EXPECT_EQ(gl.calls, (Calls{ "glEnable(3042)", "glBlendFuncSeparate(770, 771, 770, 771)", "glEnable(2929)",
                                "glDepthMask(0)", "glDepthFunc(515)", "glEnable(2884)", "glCullFace(1028)",
                                "glFrontFace(2305)", "glDepthRangef(0, 0.5)", "glDepthRange(0, 0.5)",
                                "glColorMask(1, 1, 1, 0)", "glStencilMask(240)", "glPolygonOffset(0, 4)",
                                "glEnable(32823)", "glLineWidth(1)" }));
    EXPECT_EQ(std::memcmp(&device->state, &block, sizeof block), 0);
}

TEST_P(StateTest, CullModeAndFrontFace)
{
    GlCallRecorder gl;
    device->SetCullMode(1);
    device->SetCullMode(7);
    // A mode outside the known ones is stored as given, but it adds no call to the list below.
    EXPECT_EQ(device->state.cullMode, 7);
    // Culling is still enabled from the first call, so this mode changes the face to 1029 without
    // another glEnable.
    device->SetCullMode(2);
    device->SetCullMode(0);
    device->SetFrontFace(3);
    device->SetFrontFace(1);
    // All four channels are already writable, so 0x1F makes no call: its low four bits match the
    // current mask, and the extra bit has no effect. The depth range of 0 to 1 is likewise already
    // in place.
    device->SetColorWriteMask(0x1F);
    device->SetDepthRange(0, 1);
    EXPECT_EQ(gl.calls, (Calls{ "glEnable(2884)", "glCullFace(1028)", "glCullFace(1029)", "glDisable(2884)",
                                "glFrontFace(2305)" }));
}

TEST_P(StateTest, ResetStateCacheForgetsWithoutOpenGL)
{
    UseBackBuffer(8, 8);
    device->SetBlendMode(1);
    device->SetScissor(Image::Rect{ 1, 1, 2, 2 });
    device->BindTexture(kTexture2D, 3, device->GetDefaultTexture(0, 1));
    GlCallRecorder gl;
    // Only the device's memory is wiped. OpenGL keeps its bindings and settings, so from here on
    // the two may disagree until the setters are called again.
    device->ResetStateCache();
    EXPECT_TRUE(gl.calls.empty());
    RenderStateBlock initial = RenderStateBlock::Initial();
    EXPECT_EQ(std::memcmp(&device->state, &initial, sizeof initial), 0);
    EXPECT_EQ(device->GetBoundTexture(3), nullptr);
    EXPECT_EQ(device->GetBoundFrameBuffer(), nullptr);
    EXPECT_EQ(device->GetActiveTextureUnit(), 0);
    // These fields go back to -1, their "not known" value, so the next use has to work them out
    // afresh.
    EXPECT_EQ(device->drawBufferMask, -1);
    EXPECT_EQ(device->attributeStride, -1);
    EXPECT_EQ(device->multisampleSupport, -1);
    Image::Rect scissor;
    device->GetScissor(scissor);
    EXPECT_TRUE(scissor.IsEmpty());
}

TEST_P(StateTest, DestroyedResourcesAreUnbound)
{
    RenderTexture* texture = device->CreateTexture(kTexture2D, 2, 2, kFormatRgba, 1);
    device->BindTexture(kTexture2D, 5, texture);
    // The same texture sits on two units, so its deletion has to clear each unit that holds it,
    // not just the first one found. The zero mask below covers the remaining units.
    device->BindTexture(kTexture2D, 9, texture);
    RenderFrameBuffer* frameBuffer = device->CreateFrameBuffer();
    device->BindFrameBuffer(frameBuffer);
    RenderProgram* program = device->CreateProgram();
    device->SetProgram(program);
    // Each object is deleted while still bound. The device must drop its pointers at that moment,
    // or its later lookups would return freed memory.
    delete texture;
    delete frameBuffer;
    delete program;
    EXPECT_EQ(device->GetBoundTexture(5), nullptr);
    EXPECT_EQ(device->GetBoundTexture(9), nullptr);
    EXPECT_EQ(device->boundTextureMask, 0u);
    EXPECT_EQ(device->GetBoundFrameBuffer(), nullptr);
    EXPECT_EQ(device->GetProgram(), nullptr);
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
}

TEST_P(StateTest, QueriesAndStatistics)
{
    // Indexes outside the known range give an empty string, both above and below it.
    EXPECT_EQ(device->GetDriverString(7).Length(), 0);
    EXPECT_EQ(device->GetDriverString(-1).Length(), 0);
    EXPECT_STREQ(device->GetDriverString(0).CStr(), reinterpret_cast<const char*>(g_gl.glGetString(GL_VENDOR)));
    EXPECT_STREQ(device->GetDriverString(3).CStr(),
                 reinterpret_cast<const char*>(g_gl.glGetString(GL_SHADING_LANGUAGE_VERSION)));
    // The matrix is read as 16 consecutive floats starting at the first row, so the expected
    // values are listed row by row.
    const float* basis = &device->GetBasisMatrix().rows[0].x;
    const float expected[16] = { 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1 };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(basis[i], expected[i]) << i;
    device->IncrementUseCount();
    device->IncrementUseCount();
    device->DecrementUseCount();
    // Two increments and one decrement leave 1, which also relies on the count starting at 0.
    EXPECT_EQ(device->useCount, 1);
    EXPECT_TRUE(device->SetSwapInterval(0));
    EXPECT_FALSE(device->GetVSync());
    EXPECT_TRUE(device->SetSwapInterval(1));
    EXPECT_TRUE(device->GetVSync());
    EXPECT_EQ(device->IsAdaptiveVSyncSupported(), OpenGLWrapper::SupportsAdaptiveVSync());
    EXPECT_TRUE(device->SetMultisample(false));
    // Turning multisampling off succeeds regardless of support, while turning it on reports
    // whether it is supported. The answer is then cached as 1 or 0 in place of the -1 for "not
    // known".
    EXPECT_EQ(device->SetMultisample(true), device->IsMultisampleSupported());
    EXPECT_EQ(device->multisampleSupport, OpenGLWrapper::SupportsMultisample() ? 1 : 0);
    GlCallRecorder gl;
    device->Finish(true);
    device->Finish(false);
    // The flag chooses between waiting for the GPU with glFinish and merely submitting the work
    // with glFlush.
    EXPECT_EQ(gl.calls, (Calls{ "glFinish()", "glFlush()" }));
}

TEST_P(StateTest, ProjectionHelpersUseTheViewport)
{
    device->SetViewport(Image::Rect{ 0, 0, 800, 600 });
    Geom::Vec3 origin = { 0, 0, 0 };
    Geom::Vec3 corner = { 1, 1, 1 };
    ASSERT_TRUE(device->ProjectPoint(origin, Geom::Mat4::Identity));
    ASSERT_TRUE(device->ProjectPoint(corner, Geom::Mat4::Identity));
    // With the identity matrix, x maps from -1..1 to 0..800, y is flipped so that 1 lands on row
    // 0, and z maps to 0..1. The origin becomes (400, 300, 0.5) and the corner (800, 0, 1).
    EXPECT_EQ(origin.x, 400);
    EXPECT_EQ(origin.y, 300);
    EXPECT_EQ(origin.z, 0.5f);
    EXPECT_EQ(corner.x, 800);
    EXPECT_EQ(corner.y, 0);
    EXPECT_EQ(corner.z, 1);
    ASSERT_TRUE(device->UnprojectPoint(corner, Geom::Mat4::Identity));
    EXPECT_EQ(corner.x, 1);
    EXPECT_EQ(corner.y, 1);
    EXPECT_EQ(corner.z, 1);
    Geom::Mat4 flat = Geom::Mat4::Identity;
    // With the last diagonal element at 0, the origin gets a w of 0 and can't be divided by it.
    // The call must fail and leave the point as it was.
    flat.rows[3].w = 0;
    Geom::Vec3 untouched = { 0, 0, 0 };
    EXPECT_FALSE(device->ProjectPoint(untouched, flat));
    EXPECT_EQ(untouched.x, 0);
    // The box spans x from -1 to 0 and the full height, half of the view, so 0.5. A box that
    // reaches back to z = -2 gives 0, and one larger than the view is cut to 1.
    EXPECT_FLOAT_EQ(device->GetScreenCoverage({ -1, -1, 0 }, { 0, 1, 0 }, Geom::Mat4::Identity), 0.5f);
    EXPECT_EQ(device->GetScreenCoverage({ -1, -1, -2 }, { 0, 1, 0 }, Geom::Mat4::Identity), 0.0f);
    EXPECT_EQ(device->GetScreenCoverage({ -5, -5, 0 }, { 5, 5, 0 }, Geom::Mat4::Identity), 1.0f);
}

TEST_P(StateTest, DefaultAnisotropyStampSkipsZero)
{
    // Counting up from -1 would give 0, which the device skips, so the stamp goes straight to 1. A
    // call with false leaves the stamp alone.
    device->anisotropyStamp = -1;
    device->SetDefaultAnisotropy(true, 8.0f);
    EXPECT_EQ(device->anisotropyStamp, 1);
    EXPECT_EQ(device->GetDefaultAnisotropy(), 8.0f);
    device->SetDefaultAnisotropy(false, 2.0f);
    EXPECT_EQ(device->anisotropyStamp, 1);
}

TEST_P(StateTest, ResourceRegistryCanBeReplaced)
{
    // The first registry stays alive here: the device's default textures
    // live in it.
    RefPtr<ResourceRegistry> first = device->registry;
    RefPtr<ResourceRegistry> other = new ResourceRegistry();
    device->SetResourceRegistry(other.Get());
    // The device has to leave the old registry as it joins the new one; a listener on both would
    // be told about resources it no longer tracks.
    EXPECT_EQ(first->listeners.Count(), 0);
    EXPECT_EQ(device->registry.Get(), other.Get());
    EXPECT_EQ(other->listeners.Count(), 1);
    RenderTexture* texture = device->CreateTexture(kTexture2D, 1, 1, kFormatRgba, 1);
    // The count of 1 is the new texture alone, since existing resources are not moved over.
    EXPECT_EQ(other->GetCount(), 1);
    EXPECT_EQ(device->GetBoundTexture(0), texture);
    delete texture;
    // The texture was created and deleted under the new registry, and its binding is still
    // cleared, so unbinding keeps working after the swap.
    EXPECT_EQ(device->GetBoundTexture(0), nullptr);
    // Setting the registry that is already in use must not register the device as a listener
    // twice.
    device->SetResourceRegistry(other.Get());
    EXPECT_EQ(other->listeners.Count(), 1);
    // The first registry is put back before the local references end, so the device is torn down
    // with the registry that holds its default textures.
    device->SetResourceRegistry(first.Get());
    EXPECT_EQ(other->listeners.Count(), 0);
    EXPECT_EQ(first->listeners.Count(), 1);
}
