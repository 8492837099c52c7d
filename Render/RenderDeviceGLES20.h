// RenderDeviceGLES20: the render device on OpenGL, using the OpenGL ES 2.0
// subset plus a few optional entry points (vertex array objects, fragment
// output binding, instanced drawing, 3D and array textures, draw and read
// buffer selection), so one code path serves desktop core contexts and
// ES 2.0 style ones. Every OpenGL call goes through the function table g_gl.
//
// The device mirrors the OpenGL state it has set in its own fields and skips
// every call that would not change it; code that changes OpenGL behind its
// back calls ResetStateCache afterwards. It needs a current context with a
// loaded function table at construction and lives as long as that context.
// Main thread only, except useCount (atomic).
//
// The operations live in four files: RenderDeviceGLES20.cpp (set-up, state,
// queries), RenderDeviceTextures.cpp, RenderDeviceShaders.cpp and
// RenderDeviceBuffers.cpp (buffers, draws, frame buffers).
#pragma once

#include "Core/Containers/RingQueue.h"
#include "Render/GlFunctions.h"
#include "Render/RenderDevice.h"
#include "Render/VertexLayout.h"

#include <cstdint>

class FrameBufferGLES20;
class RenderBufferGLES20;
class VertexBufferGLES20;
class IndexBufferGLES20;
class ProgramGLES20;
class TextureGLES20;

// One enabled vertex attribute; empty when attribute.components is 0.
struct AttributeBinding {
    String name;
    VertexAttribute attribute;
    // OpenGL reports -1 for an attribute the program lacks, while 0 is a valid location, so the
    // default cannot be taken for a real one.
    int32_t location = -1;
    // Not owned: a plain pointer that takes no reference and keeps no buffer alive.
    VertexBufferGLES20* vertexBuffer = nullptr;

    // Looks at components alone, so a leftover name, location or buffer pointer does not make the
    // binding count as enabled.
    bool IsEmpty() const { return attribute.components == 0; }
};

// Sizes boundTextures and bounds the unit checks in the texture code. boundTextureMask gives each
// unit one bit of a uint32_t, so the count can grow to 32 at most.
constexpr int32_t kTextureUnitCount = 16;
// Buffer names generated per glGenBuffers call.
constexpr int32_t kBufferNameBatch = 10;
constexpr int32_t kDefaultColorCount = 5;

// Binding calls store a plain pointer in the fields below and tell OpenGL; later calls work on
// whatever is stored. Texture uploads and parameters, for example, take no texture argument but go
// to boundTextures[activeUnit]. The creators of shaders, programs and textures register the new
// object with registry and return null when OpenGL gives it no name. A bool result says whether
// the device accepted the request; the shader and texture code does not ask OpenGL for its error
// state.
class RenderDeviceGLES20 : public RenderDevice {
public:
    RenderDeviceGLES20();
    ~RenderDeviceGLES20() override;

    void PrefetchBufferNames() override;
    void IncrementUseCount() override;
    void DecrementUseCount() override;
    bool SetViewport(const Image::Rect& rect) override;
    void GetViewport(Image::Rect& out) override { out = viewport; }
    bool Clear(int32_t flags) override;
    bool SetClearColor(const Image::Color& color) override;
    bool SetClearColorF(const Geom::Vec4& color) override;
    bool SetClearDepth(float depth) override;
    bool SetClearStencil(int32_t value) override;

    RenderShader* CreateShader(int32_t kind) override;
    RenderProgram* CreateProgram() override;
    RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) override;
    RenderIndexBuffer* CreateIndexBuffer(int32_t count, int32_t usage, bool wide) override;
    // The new texture stays bound to unit 0, in place of what was bound there, so uploads can
    // follow at once. 2D and cube textures get a depth of 1 whatever is passed; other kinds keep
    // the argument.
    RenderTexture* CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format, int32_t depth) override;
    RenderFrameBuffer* CreateFrameBuffer() override;
    RenderBuffer* CreateRenderBuffer(int32_t type, int32_t width, int32_t height) override;

    RenderFrameBuffer* GetBoundFrameBuffer() override;
    RenderVertexBuffer* GetBoundVertexBuffer() override;
    RenderIndexBuffer* GetBoundIndexBuffer() override;
    bool SetDrawBufferMask(int32_t mask) override;
    bool BindFrameBuffer(RenderFrameBuffer* frameBuffer) override;
    bool BindRenderBuffer(RenderBuffer* renderBuffer) override;
    bool AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face) override;
    bool AttachRenderBuffer(RenderBuffer* renderBuffer) override;
    bool DetachAttachment(int32_t attachment) override;
    bool CheckFrameBuffer() override;
    // Both read-backs deliver the top row first, although OpenGL reads from the bottom up; x and y
    // still count from the lower left corner.
    bool ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height, Image::HalfBitmap& out) override;
    bool ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height, Image::Bitmap& out) override;
    bool ReadFrameBufferPixelsScaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t outWidth,
                                     int32_t outHeight, Image::Bitmap& out) override;
    bool CopyFrameBuffer(int32_t value, Resource* source, Resource* destination) override;

    bool SetProgram(RenderProgram* newProgram) override;
    RenderProgram* GetProgram() override;
    bool BindVertexBuffer(RenderVertexBuffer* buffer) override;
    bool BindIndexBuffer(RenderIndexBuffer* buffer) override;

    bool SetActiveTextureUnit(int32_t unit) override;
    // kind picks the OpenGL target, which is needed even when texture is null and the unit is
    // being emptied.
    bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) override;
    bool UnbindTexture(int32_t unit) override;
    int32_t GetActiveTextureUnit() override { return activeUnit; }
    RenderTexture* GetBoundTexture(int32_t unit) override;
    bool UnbindTextures(uint32_t mask) override;

    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override;
    bool SetIndexBufferData(const void* data, int32_t first, int32_t count) override;
    bool OrphanVertexBuffer() override;
    bool OrphanIndexBuffer() override;
    bool ResizeVertexBuffer(int32_t count) override;
    bool ResizeIndexBuffer(int32_t count) override;
    bool SetVertexAttribute(int32_t location, int32_t type, int32_t components, int32_t offset,
                            int32_t stride) override;
    bool EnableVertexAttribute(int32_t location, bool on) override;

    // The calls of this group change the texture on the active unit and return false when there is
    // none; only the two GetMax queries need no texture.
    bool GenerateMipmaps() override;
    bool SetTextureFilter(bool magnifyLinear, int32_t minifyMode) override;
    bool SetTextureAnisotropy(float value) override;
    float GetMaxAnisotropy() override;
    int32_t GetMaxTextureSize() override;
    bool SetTextureCompare(bool on) override;
    bool SetTextureWrap(bool clampS, bool clampT) override;
    bool SetTextureRect(int32_t level, const Image::Rect& rect, const void* data, int32_t face) override;
    bool SetTextureData(int32_t level, const Image::Bitmap& bitmap, int32_t face) override;
    // pitch is the distance between source rows in texels, not bytes; 0 means the rows follow each
    // other without gaps. Null data only allocates the level.
    bool SetTextureSubData(int32_t level, const Image::Rect& rect, const void* data, int32_t pitch,
                           int32_t face) override;
    // size is the byte count of one face or layer, not of all layers together.
    bool SetCompressedTextureData(int32_t level, int32_t size, const void* data, int32_t face) override;
    bool CopyTextureData(int32_t level, const Image::Rect& rect, int32_t face) override;
    bool CopyFrameBufferToTexture(int32_t level, int32_t face) override;

    // Uniforms go to the program OpenGL currently uses, so SetProgram has to come first and
    // location has to belong to that program.
    bool SetUniformMat4Array(int32_t location, int32_t count, const float* data, bool transpose) override;
    bool SetUniformMat3Array(int32_t location, int32_t count, const float* data, bool transpose) override;
    bool SetUniformMat2Array(int32_t location, int32_t count, const float* data, bool transpose) override;
    bool SetUniformVec4Array(int32_t location, int32_t count, const float* data) override;
    bool SetUniformVec3Array(int32_t location, int32_t count, const float* data) override;
    bool SetUniformVec2Array(int32_t location, int32_t count, const float* data) override;
    bool SetUniformFloatArray(int32_t location, int32_t count, const float* data) override;
    bool SetUniformIntArray(int32_t location, int32_t count, const int32_t* data) override;
    bool SetUniformMat4(int32_t location, const float* data, bool transpose) override;
    bool SetUniformMat3(int32_t location, const float* data, bool transpose) override;
    bool SetUniformMat2(int32_t location, const float* data, bool transpose) override;
    bool SetUniformVec4(int32_t location, const float* data) override;
    bool SetUniformVec3(int32_t location, const float* data) override;
    bool SetUniformVec2(int32_t location, const float* data) override;
    bool SetUniformFloat(int32_t location, float value) override;
    bool SetUniformInt(int32_t location, int32_t value) override;

    bool DrawArrays(int32_t primitive, int32_t first, int32_t count) override;
    bool DrawIndexed(int32_t primitive, int32_t first, int32_t count) override;
    bool DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances) override;
    bool MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n) override;

    bool ApplyRenderState(const RenderStateBlock& block) override;
    bool SetBlendMode(int32_t mode) override;
    bool SetBlendFunc(int32_t source, int32_t destination) override;
    bool SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha) override;
    bool SetLineWidth(float width) override;
    bool SetDepthTest(bool on) override;
    bool SetDepthWrite(bool on) override;
    bool SetDepthFunc(int32_t func) override;
    bool SetDepthRange(float nearValue, float farValue) override;
    bool SetColorWriteMask(int32_t mask) override;
    bool SetStencilWriteMask(int32_t mask) override;
    bool SetCullMode(int32_t mode) override;
    bool SetFrontFace(int32_t face) override;
    bool SetPolygonOffset(float factor, float units) override;
    bool SetScissor(const Image::Rect& rect) override;
    void GetScissor(Image::Rect& out) override { out = scissorRequest; }
    bool SetClipDistance(int32_t index, bool on) override;
    bool SetDepthClamp(bool on) override;
    void Finish(bool wait) override;

    void ResetStatistics() override { stats.Reset(); }
    void GetStatistics(DeviceStatistics& out) override { out = stats; }
    void ResetStateCache() override;
    void OnResourceDestroyed(Resource* resource) override;

    bool GetVSync() override;
    bool SetSwapInterval(int32_t interval) override;
    bool IsAdaptiveVSyncSupported() override;
    bool IsMultisampleSupported() override;
    bool GetMultisample() override { return multisampleOn; }
    bool SetMultisample(bool on) override;
    const Geom::Mat4& GetBasisMatrix() override;
    RenderFrameBuffer* CreateBackBuffer(int32_t width, int32_t height, bool withStencil) override;
    bool IsBackBufferSize(int32_t width, int32_t height) override;
    RenderTexture* GetDefaultTexture(int32_t kind, int32_t index) override;
    RenderTexture* GetDefaultDepthTexture(int32_t flag) override;
    String GetDriverString(int32_t which) override;

    RingQueue<uint32_t> bufferNames;
    // A plain int32_t, so being atomic depends on the operations that touch it; an ordinary ++
    // from two threads could lose a count.
    int32_t useCount; // atomic
    FrameBufferGLES20* backBuffer;
    RenderBufferGLES20* backColor;
    RenderBufferGLES20* backDepth;
    RenderBufferGLES20* backStencil;
    int32_t backWidth;
    int32_t backHeight;
    Image::Rect viewport;
    Image::Rect scissorRequest;
    Image::Rect scissorApplied;
    int32_t drawBufferMask;
    FrameBufferGLES20* boundFrameBuffer;
    RenderBufferGLES20* boundRenderBuffer;
    VertexBufferGLES20* boundVertexBuffer;
    IndexBufferGLES20* boundIndexBuffer;
    // SetProgram compares against this and skips glUseProgram on a match, so a value that no
    // longer agrees with OpenGL would leave the wrong program in use.
    ProgramGLES20* program;
    // ActiveTexture indexes boundTextures with this unchecked, so it must stay within 0 to 15;
    // SetActiveTextureUnit refuses to store anything else.
    int32_t activeUnit;
    // One pointer per unit whatever the kind of texture, null when empty. UnbindTexture reads the
    // stored texture's kind, so an entry must not outlive its texture.
    TextureGLES20* boundTextures[kTextureUnitCount];
    // Bit n is set while boundTextures[n] is not null: textures on units 0 and 2 give 1 + 4 = 5.
    // BindTexture updates both together, and so must any other code that writes either.
    uint32_t boundTextureMask;
    // Used as a flag. SetProgram clears it because attribute locations belong to one program and
    // may differ in the next.
    int32_t attributesValid;
    Array<AttributeBinding> attributeBindings;
    int32_t attributeStride;
    RenderStateBlock state;
    int32_t multisampleSupport; // -1 not asked yet
    bool multisampleOn;
    bool scissorOn;
    DeviceStatistics stats;
    Array<AttributeBinding> scratchBindings;
    // False makes textures of this family hold decoded texels of four bytes. It must not change
    // while such textures exist, because a level allocated one way cannot take data of the other;
    // the same goes for rgtcSupported.
    bool dxtSupported;
    bool rgtcSupported;
    // Counted references, unlike the bound pointers, so the device itself keeps these textures
    // alive.
    RefPtr<RenderTexture> defaultTextures[3 * kDefaultColorCount];
    RefPtr<RenderTexture> defaultDepthTexture;

private:
    void ClearCachedState();
    void CreateProcessVertexArray();
    void CreateDefaultTextures();
    void CreateDefaultDepthTexture();
    void ReleaseBackBuffer();
    TextureGLES20* ActiveTexture() const { return boundTextures[activeUnit]; }
    // Leaves a level and face that is already allocated alone, so later uploads keep the storage
    // and format of the first one.
    bool AllocateLevel(TextureGLES20* texture, int32_t level, int32_t face, int32_t w, int32_t h, GLenum internal,
                       GLenum format, GLenum type);
    bool UnpackCompressedLevel(TextureGLES20* texture, int32_t level, int32_t face, int32_t w, int32_t h,
                               const void* data, int32_t size);
    bool BindAttributes();
    bool PrepareDraw(bool indexed);
    void ApplyDrawBuffers();
    void DetachRecord(int32_t index);
};
