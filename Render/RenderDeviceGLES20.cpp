// RenderDeviceGLES20: construction and destruction, the cached
// fixed-function state and its setters, statistics, swap control and the
// small queries.
#include "Render/RenderDeviceGLES20.h"

#include "Core/Base/Atomic.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Image/Bitmap.h"
#include "Render/BlendMode.h"
#include "Render/BufferGLES20.h"
#include "Render/FrameBufferGLES20.h"
#include "Render/OpenGLWrapper.h"
#include "Render/ShaderGLES20.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"

// Keeps a copy of the OpenGL state in the device's fields, so that the cached setters compare a
// request with the copy and call the driver just for a real change. A whole RenderStateBlock goes
// through ApplyRenderState, which hands each differing group of fields to its setter, and the
// setter updates both the copy and OpenGL. Viewport and scissor are tied together: a new viewport
// sends the last requested scissor through clipping again. The copy must stay in step with the
// context, so code that calls OpenGL directly has to put back what it changed, as Clear does with
// the program. Bound objects are held as plain pointers, which OnResourceDestroyed drops before an
// address can be reused.
extern IntCVar cv_r_assume_dxt;
extern IntCVar cv_r_assume_rgtc;

// One vertex array object serves every device of the process: core
// contexts draw nothing without one bound, and the device binds attributes
// the ES 2.0 way on top of it.
static uint32_t s_vertexArray;
static bool s_vertexArrayExists;

// (red, green, blue) of the default texture colours; alpha is 255.
static const uint8_t kDefaultColors[kDefaultColorCount][3] = {
    { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 192, 255, 192 }, { 64, 64, 64 },
};

// A compressed family: the setting when it is not 0, else the driver's
// extensions.
static bool DecideSupport(int32_t assumed, const char* extension, const char* otherExtension)
{
    // The setting has three answers: a positive value forces the family on, a negative one forces
    // it off, and 0 leaves it to the driver, where either of the two extension names is enough.
    if (assumed != 0)
        return assumed > 0;
    return OpenGLWrapper::HasExtension(extension) || OpenGLWrapper::HasExtension(otherExtension);
}

// The order matters. The cache is cleared first because the texture calls further down read and
// change it, and on a core context the vertex array comes before the default textures are made.
RenderDeviceGLES20::RenderDeviceGLES20()
    : useCount(0), backBuffer(nullptr), backColor(nullptr), backDepth(nullptr), backStencil(nullptr), backWidth(-1),
      backHeight(-1), dxtSupported(false), rgtcSupported(false)
{
    ClearCachedState();
    stats.Reset();
    dxtSupported = DecideSupport(cv_r_assume_dxt.value, "GL_EXT_texture_compression_s3tc",
                                 "GL_EXT_texture_compression_dxt1");
    rgtcSupported = DecideSupport(cv_r_assume_rgtc.value, "GL_ARB_texture_compression_rgtc",
                                  "GL_EXT_texture_compression_rgtc");
    CreateProcessVertexArray();
    g_gl.glDisable(GL_DITHER);
    // SetFrontFace takes 0 as clockwise, while a new OpenGL context starts counter-clockwise.
    // Without this call a cached 0 would not match what OpenGL does, and culling would drop the
    // wrong side.
    g_gl.glFrontFace(GL_CW);
    g_gl.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    TextureGLES20* previous = boundTextures[0];
    CreateDefaultTextures();
    CreateDefaultDepthTexture();
    // The default textures are filled through unit 0, so that unit gets back what it held before
    // and none of them stays bound there.
    if (previous)
        BindTexture(previous->kind, 0, previous);
    else
        UnbindTexture(0);
}

// Bindings are undone first, then the back buffer is released, and the objects the device owns go
// last. Each binding is tested beforehand, so a device with nothing bound makes no call for it.
RenderDeviceGLES20::~RenderDeviceGLES20()
{
    if (program) {
        g_gl.glUseProgram(0);
        program = nullptr;
        attributesValid = false;
    }
    if (boundVertexBuffer) {
        g_gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        boundVertexBuffer = nullptr;
        attributesValid = false;
    }
    if (boundIndexBuffer) {
        g_gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        boundIndexBuffer = nullptr;
    }
    UnbindTextures(0xF);
    ReleaseBackBuffer();
    if (s_vertexArrayExists) {
        g_gl.glBindVertexArray(0);
        g_gl.glDeleteVertexArrays(1, &s_vertexArray);
        s_vertexArray = 0;
        s_vertexArrayExists = false;
    }
    // Empties the queue of buffer names that still wait for deletion. The name is copied before
    // Pop because Pop removes the entry and glDeleteBuffers needs an address to read from.
    while (!bufferNames.IsEmpty()) {
        uint32_t name = bufferNames.Front();
        bufferNames.Pop();
        g_gl.glDeleteBuffers(1, &name);
    }
    // Assigning null gives up the device's reference to each default texture while the rest of the
    // object still exists.
    defaultDepthTexture = nullptr;
    for (RefPtr<RenderTexture>& texture : defaultTextures)
        texture = nullptr;
    attributeBindings.Clear();
    scratchBindings.Clear();
}

// Everything the device believes about OpenGL, back to what a fresh context
// has; no OpenGL call.
void RenderDeviceGLES20::ClearCachedState()
{
    viewport = Image::Rect{ 0, 0, 0, 0 };
    scissorRequest = viewport;
    scissorApplied = viewport;
    // The -1 here, in the attribute stride and in the multisample answer lies outside the real
    // values, so the first comparison or query cannot mistake it for a known one.
    drawBufferMask = -1;
    boundFrameBuffer = nullptr;
    boundRenderBuffer = nullptr;
    boundVertexBuffer = nullptr;
    boundIndexBuffer = nullptr;
    program = nullptr;
    activeUnit = 0;
    for (TextureGLES20*& texture : boundTextures)
        texture = nullptr;
    boundTextureMask = 0;
    attributesValid = false;
    attributeBindings.Clear();
    attributeStride = -1;
    state = RenderStateBlock::Initial();
    multisampleSupport = -1;
    multisampleOn = false;
    scissorOn = false;
}

// Does nothing outside a core context or when an earlier device has already made the object. The
// two entry points are tested because they are function pointers that may not have been loaded.
// The uniform limits are logged on this path too, so they appear once per created object and not
// once per device.
void RenderDeviceGLES20::CreateProcessVertexArray()
{
    if (!OpenGLWrapper::IsCoreContext() || s_vertexArrayExists)
        return;
    if (!g_gl.glGenVertexArrays || !g_gl.glBindVertexArray)
        return;
    g_gl.glGenVertexArrays(1, &s_vertexArray);
    g_gl.glBindVertexArray(s_vertexArray);
    s_vertexArrayExists = true;
    GLint vectors = 0;
    g_gl.glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &vectors);
    Log::Printf("max vertex uniform vectors: %d", vectors);
    // Set back to 0 so that a failed query logs 0 instead of repeating the vertex limit.
    vectors = 0;
    g_gl.glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &vectors);
    Log::Printf("max fragment uniform vectors: %d", vectors);
}

// For each colour a 2D, a cube (all six faces) and a two-layer 2D array
// texture whose second layer is opaque black.
void RenderDeviceGLES20::CreateDefaultTextures()
{
    Image::Bitmap black(1, 1);
    for (int32_t k = 0; k < kDefaultColorCount; k++) {
        Image::Bitmap texel(1, 1);
        texel.Fill(Image::Color{ kDefaultColors[k][0], kDefaultColors[k][1], kDefaultColors[k][2], 255 });
        RenderTexture* cube = CreateTexture(kTextureCube, 1, 1, kFormatRgba, 1);
        if (cube) {
            // SetTextureData is not told which texture to fill, so the new one has to be bound
            // first. A creation that fails skips the filling and leaves a null in its slot, which
            // GetDefaultTexture then returns.
            BindTexture(kTextureCube, 0, cube);
            for (int32_t face = 0; face < 6; face++)
                SetTextureData(0, texel, face);
        }
        // The slots form three blocks of kDefaultColorCount entries: 2D first, then cube, then 2D
        // array. With the five colours of the table, colour 2 sits in slots 2, 7 and 12.
        // GetDefaultTexture relies on this layout.
        defaultTextures[kDefaultColorCount + k] = cube;
        RenderTexture* flat = CreateTexture(kTexture2D, 1, 1, kFormatRgba, 1);
        if (flat) {
            BindTexture(kTexture2D, 0, flat);
            SetTextureData(0, texel, -1);
        }
        defaultTextures[k] = flat;
        RenderTexture* layered = CreateTexture(kTexture2DArray, 1, 1, kFormatRgba, 2);
        defaultTextures[2 * kDefaultColorCount + k] = layered;
        if (layered) {
            BindTexture(kTexture2DArray, 0, layered);
            // The last argument picks the part of the texture: -1 for a plain 2D texture, 0 to 5
            // for the cube faces, and 6 and 7 for the two layers of the array.
            SetTextureData(0, texel, 6);
            SetTextureData(0, black, 7);
        }
    }
}

void RenderDeviceGLES20::CreateDefaultDepthTexture()
{
    RenderTexture* depth = CreateTexture(kTexture2D, 1, 1, kFormatDepth16, 1);
    defaultDepthTexture = depth;
    if (!depth)
        return;
    // glTexParameteri works on the 2D texture bound at the active unit. Nothing here binds the
    // depth texture, so these calls count on CreateTexture leaving it bound.
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    SetTextureData(0, Image::Bitmap(), -1);
}

void RenderDeviceGLES20::IncrementUseCount()
{
    AtomicIncrement(&useCount);
}

// Both count methods change the value atomically, so calls from several threads do not lose an
// update. Reaching zero triggers nothing here.
void RenderDeviceGLES20::DecrementUseCount()
{
    AtomicDecrement(&useCount);
}

bool RenderDeviceGLES20::SetViewport(const Image::Rect& rect)
{
    // A negative size is refused before the cache changes, since OpenGL would reject it and the
    // copy would then differ from the context. A size of zero is accepted.
    if (rect.width < 0 || rect.height < 0)
        return false;
    if (rect.Equals(viewport))
        return true;
    g_gl.glViewport(rect.x, rect.y, rect.width, rect.height);
    viewport = rect;
    // SetScissor clips against the viewport field, so the new rectangle must be stored before the
    // request is passed through again.
    SetScissor(scissorRequest);
    return true;
}

// Depth clears honour the depth write mask, so the depth state is switched on
// for the clear and put back afterwards. The program is unbound around the
// clear and bound again; the device's program does not change.
bool RenderDeviceGLES20::Clear(int32_t flags)
{
    GLbitfield mask = 0;
    if (flags & kClearColor)
        mask |= GL_COLOR_BUFFER_BIT;
    bool depth = (flags & kClearDepth) != 0;
    // Both values must be read before the setters below overwrite them in the cache. If depth test
    // and depth write were already on, the setters find no change and make no call.
    bool savedWrite = state.depthWrite != 0;
    bool savedTest = state.depthTest != 0;
    if (depth) {
        mask |= GL_DEPTH_BUFFER_BIT;
        SetDepthWrite(true);
        SetDepthTest(true);
    }
    if (program)
        g_gl.glUseProgram(0);
    // glClear also obeys the scissor test and the colour write mask, and both stay as they are.
    // With a scissor active, just that rectangle is cleared.
    g_gl.glClear(mask);
    if (depth) {
        SetDepthWrite(savedWrite);
        SetDepthTest(savedTest);
    }
    if (program)
        g_gl.glUseProgram(program->name);
    return true;
}

bool RenderDeviceGLES20::SetClearColor(const Image::Color& color)
{
    // Scales channels from 0..255 to 0..1, so 255 gives 1.0 and 51 gives 0.2. SetClearColorF
    // passes its values on unscaled. Clear values are not cached, so each call reaches OpenGL.
    g_gl.glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    return true;
}

bool RenderDeviceGLES20::SetClearColorF(const Geom::Vec4& color)
{
    g_gl.glClearColor(color.x, color.y, color.z, color.w);
    return true;
}

bool RenderDeviceGLES20::SetClearDepth(float depth)
{
    g_gl.glClearDepthf(depth);
    return true;
}

bool RenderDeviceGLES20::SetClearStencil(int32_t value)
{
    g_gl.glClearStencil(value);
    return true;
}

// The state copy is not assigned here but left to the setters, so a field added to
// RenderStateBlock needs both a comparison here and a setter that stores it. Fields that belong to
// one OpenGL call are compared together, because that call takes all of them.
bool RenderDeviceGLES20::ApplyRenderState(const RenderStateBlock& block)
{
    if (block.srcColor != state.srcColor || block.dstColor != state.dstColor || block.srcAlpha != state.srcAlpha ||
        block.dstAlpha != state.dstAlpha)
        SetBlendFunc(block.srcColor, block.dstColor, block.srcAlpha, block.dstAlpha);
    if (block.depthTest != state.depthTest)
        SetDepthTest(block.depthTest != 0);
    if (block.depthWrite != state.depthWrite)
        SetDepthWrite(block.depthWrite != 0);
    if (block.depthFunc != state.depthFunc)
        SetDepthFunc(block.depthFunc);
    if (block.cullMode != state.cullMode)
        SetCullMode(block.cullMode);
    if (block.frontFace != state.frontFace)
        SetFrontFace(block.frontFace);
    if (block.depthNear != state.depthNear || block.depthFar != state.depthFar)
        SetDepthRange(block.depthNear, block.depthFar);
    if (block.colorMask != state.colorMask)
        SetColorWriteMask(block.colorMask);
    if (block.stencilMask != state.stencilMask)
        SetStencilWriteMask(block.stencilMask);
    if (block.polygonFactor != state.polygonFactor || block.polygonUnits != state.polygonUnits)
        SetPolygonOffset(block.polygonFactor, block.polygonUnits);
    if (block.lineWidth != state.lineWidth)
        SetLineWidth(block.lineWidth);
    return true;
}

bool RenderDeviceGLES20::SetBlendMode(int32_t mode)
{
    // An unknown mode yields no pair, and the call fails with the current blending untouched. A
    // known pair is used for colour and alpha alike.
    const BlendPair* pair = GetBlendMode(mode);
    if (!pair)
        return false;
    return SetBlendFunc(pair->source, pair->destination, pair->source, pair->destination);
}

bool RenderDeviceGLES20::SetBlendFunc(int32_t source, int32_t destination)
{
    return SetBlendFunc(source, destination, source, destination);
}

// Dual-source factors only exist for glBlendFunc, so a dual-source colour
// pair leaves the alpha pair out of OpenGL.
bool RenderDeviceGLES20::SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha)
{
    if (srcColor == state.srcColor && dstColor == state.dstColor && srcAlpha == state.srcAlpha &&
        dstAlpha == state.dstAlpha)
        return true;
    // Blending counts as on when all four factors are nonzero; a single 0 switches it off. Going
    // from all zeros to four nonzero factors enables GL_BLEND and sets the function, while going
    // from one such set to another just sets the function. Factors are stored as bytes, so they
    // have to fit into 0..255 for the comparison above to work.
    bool wasOn = state.srcColor && state.dstColor && state.srcAlpha && state.dstAlpha;
    state.srcColor = uint8_t(srcColor);
    state.dstColor = uint8_t(dstColor);
    state.srcAlpha = uint8_t(srcAlpha);
    state.dstAlpha = uint8_t(dstAlpha);
    if (!srcColor || !dstColor || !srcAlpha || !dstAlpha) {
        if (wasOn)
            g_gl.glDisable(GL_BLEND);
        return true;
    }
    if (!wasOn)
        g_gl.glEnable(GL_BLEND);
    if (srcColor >= kBlendSrc1Color)
        g_gl.glBlendFunc(BlendFactorToGl(srcColor), BlendFactorToGl(dstColor));
    else
        g_gl.glBlendFuncSeparate(BlendFactorToGl(srcColor), BlendFactorToGl(dstColor), BlendFactorToGl(srcAlpha),
                                 BlendFactorToGl(dstAlpha));
    return true;
}

bool RenderDeviceGLES20::SetLineWidth(float width)
{
    if (width == state.lineWidth)
        return true;
    state.lineWidth = width;
    g_gl.glLineWidth(width);
    return true;
}

bool RenderDeviceGLES20::SetDepthTest(bool on)
{
    if (uint8_t(on) == state.depthTest)
        return true;
    state.depthTest = on;
    if (on)
        g_gl.glEnable(GL_DEPTH_TEST);
    else
        g_gl.glDisable(GL_DEPTH_TEST);
    return true;
}

bool RenderDeviceGLES20::SetDepthWrite(bool on)
{
    if (uint8_t(on) == state.depthWrite)
        return true;
    state.depthWrite = on;
    g_gl.glDepthMask(on ? GL_TRUE : GL_FALSE);
    return true;
}

bool RenderDeviceGLES20::SetDepthFunc(int32_t func)
{
    if (func == state.depthFunc)
        return true;
    state.depthFunc = uint8_t(func);
    // The OpenGL comparison constants follow each other from GL_NEVER to GL_ALWAYS, so func runs
    // from 0 to 7: 0 is never, 1 is less, 3 is less or equal, 7 is always. The range is not
    // checked, so the caller must keep to it.
    g_gl.glDepthFunc(GLenum(GL_NEVER + func));
    return true;
}

bool RenderDeviceGLES20::SetDepthRange(float nearValue, float farValue)
{
    if (nearValue == state.depthNear && farValue == state.depthFar)
        return true;
    state.depthNear = nearValue;
    state.depthFar = farValue;
    g_gl.glDepthRangef(nearValue, farValue);
    return true;
}

bool RenderDeviceGLES20::SetColorWriteMask(int32_t mask)
{
    // Higher bits are dropped before the comparison so that they cannot look like a change. Bits 0
    // to 3 stand for red, green, blue and alpha: 23 becomes 7, which writes the colours and leaves
    // alpha alone.
    mask &= 15;
    if (mask == state.colorMask)
        return true;
    state.colorMask = mask;
    g_gl.glColorMask(GLboolean(mask & 1), GLboolean((mask >> 1) & 1), GLboolean((mask >> 2) & 1),
                     GLboolean((mask >> 3) & 1));
    return true;
}

bool RenderDeviceGLES20::SetStencilWriteMask(int32_t mask)
{
    if (mask == state.stencilMask)
        return true;
    state.stencilMask = mask;
    g_gl.glStencilMask(GLuint(mask));
    return true;
}

// What a cull mode does: 0 off, 1 front faces, any other value back faces.
static int32_t CulledFaces(int32_t mode)
{
    return mode == 0 ? 0 : mode == 1 ? 1 : 2;
}

// The mode is kept as given; OpenGL hears only of a change in what is culled.
bool RenderDeviceGLES20::SetCullMode(int32_t mode)
{
    int32_t wanted = CulledFaces(mode);
    int32_t old = CulledFaces(state.cullMode);
    state.cullMode = uint8_t(mode);
    if (wanted == old)
        return true;
    if (wanted == 0) {
        g_gl.glDisable(GL_CULL_FACE);
        return true;
    }
    // Going from 0 to 1 enables culling and selects the front faces, and going from 1 to 2 changes
    // just the face. The face is set again after an off period too, because OpenGL may still hold
    // the one used before it.
    if (old == 0)
        g_gl.glEnable(GL_CULL_FACE);
    g_gl.glCullFace(wanted == 1 ? GL_FRONT : GL_BACK);
    return true;
}

bool RenderDeviceGLES20::SetFrontFace(int32_t face)
{
    // The value is kept as given, but zero against nonzero is all that counts: going from 1 to 2
    // stores 2 and makes no OpenGL call.
    bool wasCounterClockwise = state.frontFace != 0;
    state.frontFace = face;
    if ((face != 0) == wasCounterClockwise)
        return true;
    g_gl.glFrontFace(face != 0 ? GL_CCW : GL_CW);
    return true;
}

bool RenderDeviceGLES20::SetPolygonOffset(float factor, float units)
{
    if (factor == state.polygonFactor && units == state.polygonUnits)
        return true;
    // The offset is on while either value is nonzero. Setting both to zero disables it without
    // sending the zeros, which does no harm because switching it on again sends the new values
    // first.
    bool wasOn = state.polygonFactor != 0.0f || state.polygonUnits != 0.0f;
    state.polygonFactor = factor;
    state.polygonUnits = units;
    if (factor != 0.0f || units != 0.0f) {
        g_gl.glPolygonOffset(factor, units);
        if (!wasOn)
            g_gl.glEnable(GL_POLYGON_OFFSET_FILL);
    } else if (wasOn) {
        g_gl.glDisable(GL_POLYGON_OFFSET_FILL);
    }
    return true;
}

// The request is always kept, so GetScissor, the scissor stack and the next
// SetViewport see what the caller asked for even when clipping to the
// viewport gives the rectangle already applied; only OpenGL is spared.
bool RenderDeviceGLES20::SetScissor(const Image::Rect& rect)
{
    scissorRequest = rect;
    Image::Rect clipped = rect;
    clipped.Intersect(viewport);
    if (clipped.Equals(scissorApplied))
        return true;
    scissorApplied = clipped;
    if (!clipped.IsEmpty() && !clipped.Equals(viewport)) {
        // OpenGL measures y from the bottom, the rectangle from the top. With a viewport at y 0
        // and height 600, a clipped rectangle at y 20 with height 50 gets 0 + 600 - 20 - 50 = 530
        // as its lower edge. An empty rectangle, or one equal to the viewport, turns the test off
        // instead.
        g_gl.glScissor(clipped.x, viewport.y + viewport.height - clipped.y - clipped.height, clipped.width,
                       clipped.height);
        if (!scissorOn)
            g_gl.glEnable(GL_SCISSOR_TEST);
        scissorOn = true;
    } else if (scissorOn) {
        g_gl.glDisable(GL_SCISSOR_TEST);
        scissorOn = false;
    }
    return true;
}

bool RenderDeviceGLES20::SetClipDistance(int32_t index, bool on)
{
    // The clip distance constants are consecutive, so the index is simply added, with no range
    // check. Neither this switch nor the depth clamp is cached, so ResetStateCache and
    // ApplyRenderState do not touch them.
    if (on)
        g_gl.glEnable(GLenum(GL_CLIP_DISTANCE0 + index));
    else
        g_gl.glDisable(GLenum(GL_CLIP_DISTANCE0 + index));
    return true;
}

bool RenderDeviceGLES20::SetDepthClamp(bool on)
{
    if (on)
        g_gl.glEnable(GL_DEPTH_CLAMP);
    else
        g_gl.glDisable(GL_DEPTH_CLAMP);
    return true;
}

void RenderDeviceGLES20::Finish(bool wait)
{
    // glFinish blocks until the commands issued so far are complete, while glFlush just sees to it
    // that they get started and returns.
    if (wait)
        g_gl.glFinish();
    else
        g_gl.glFlush();
}

void RenderDeviceGLES20::ResetStateCache()
{
    // OpenGL itself is not touched. A setter called afterwards compares with the initial values
    // and stays silent when asked for one of them, whatever the context holds at that moment.
    ClearCachedState();
}

// OpenGL itself unbinds a render buffer it deletes, so a destroyed bound
// render buffer is only forgotten; a later one at the same address must not
// look bound already. Attributes that read a destroyed vertex buffer are
// forgotten the same way: a new buffer at its address has to set them again.
void RenderDeviceGLES20::OnResourceDestroyed(Resource* resource)
{
    if (resource == boundRenderBuffer)
        boundRenderBuffer = nullptr;
    for (int32_t i = 0; i < attributeBindings.Count(); i++) {
        if (attributeBindings[i].vertexBuffer == resource) {
            attributeBindings[i].vertexBuffer = nullptr;
            attributesValid = false;
        }
    }
    if (resource == boundFrameBuffer)
        BindFrameBuffer(nullptr);
    if (resource == boundVertexBuffer)
        BindVertexBuffer(nullptr);
    if (resource == boundIndexBuffer)
        BindIndexBuffer(nullptr);
    if (resource == program)
        SetProgram(nullptr);
    // One texture can be bound to several units, so the loop does not stop at the first match. The
    // null test keeps empty units from matching a null resource.
    for (int32_t unit = 0; unit < kTextureUnitCount; unit++)
        if (boundTextures[unit] && boundTextures[unit] == resource)
            UnbindTexture(unit);
}

bool RenderDeviceGLES20::GetVSync()
{
    return OpenGLWrapper::GetSwapInterval();
}

bool RenderDeviceGLES20::SetSwapInterval(int32_t interval)
{
    return OpenGLWrapper::SetSwapInterval(interval);
}

bool RenderDeviceGLES20::IsAdaptiveVSyncSupported()
{
    return OpenGLWrapper::SupportsAdaptiveVSync();
}

bool RenderDeviceGLES20::IsMultisampleSupported()
{
    // The driver is asked on first use and the answer is kept as 0 or 1, until ClearCachedState
    // sets it back to -1.
    if (multisampleSupport < 0)
        multisampleSupport = OpenGLWrapper::SupportsMultisample() ? 1 : 0;
    return multisampleSupport != 0;
}

bool RenderDeviceGLES20::SetMultisample(bool on)
{
    if (on == multisampleOn)
        return true;
    // Switching off needs no support check. A refused request returns false before the cached flag
    // changes.
    if (on && !IsMultisampleSupported())
        return false;
    multisampleOn = on;
    if (on)
        g_gl.glEnable(GL_MULTISAMPLE);
    else
        g_gl.glDisable(GL_MULTISAMPLE);
    return true;
}

const Geom::Mat4& RenderDeviceGLES20::GetBasisMatrix()
{
    return Geom::Mat4::AxisChange;
}

RenderTexture* RenderDeviceGLES20::GetDefaultTexture(int32_t kind, int32_t index)
{
    if (kind < 0 || kind > 2)
        return nullptr;
    // The mask with 7 makes the index nonnegative, so the remainder cannot be negative either.
    // With five colours, index 6 gives 1, index 9 becomes 1, and index -1 becomes 7 and then 2.
    // Kind 1 with index 6 therefore reads slot 5 + 1 = 6. The device keeps its own reference to
    // the texture it returns.
    return defaultTextures[kind * kDefaultColorCount + (index & 7) % kDefaultColorCount].Get();
}

RenderTexture* RenderDeviceGLES20::GetDefaultDepthTexture(int32_t flag)
{
    return flag == 0 ? defaultDepthTexture.Get() : nullptr;
}

String RenderDeviceGLES20::GetDriverString(int32_t which)
{
    static const GLenum kNames[4] = { GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION };
    if (which < 0 || which > 3)
        return String();
    const GLubyte* text = g_gl.glGetString(kNames[which]);
    // glGetString returns null when it fails, for example without a current context. The caller
    // then gets an empty string, the same as for a number outside 0..3.
    if (!text)
        return String();
    return String::StringFromCStr(reinterpret_cast<const char*>(text));
}
