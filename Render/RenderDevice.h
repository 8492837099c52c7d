// RenderDevice: the interface through which everything in the system draws.
// It creates and binds GPU resources, holds the fixed-function render state,
// sets uniforms, issues draw calls and reads pixels back. RenderDeviceGLES20
// is its one implementation; command buffers replay onto these operations.
//
// The base holds what every implementation shares: its ResourceRegistry
// (created with the device; the device is told of every destroyed resource
// through registryListener), the scissor stack, the default anisotropy and
// its stamp, and the projection helpers. Setters return true unless their
// description says otherwise; failures come back as false or null and
// nothing stops the program.
//
// Rectangles are Image::Rect in window pixels with y growing downward from
// the top of the viewport. One device per OpenGL context; main thread only
// (only the use count is atomic).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "Image/Color.h"
#include "Image/Rect.h"
#include "Render/RenderResources.h"
#include "Render/ResourceRegistry.h"

#include <cstdint>

class VertexLayout;

namespace Image {
class Bitmap;
class HalfBitmap;
} // namespace Image

// The cached fixed-function state, also the argument of ApplyRenderState.
struct RenderStateBlock {
    uint8_t srcColor, dstColor, srcAlpha, dstAlpha; // BlendFactor codes; any 0 = blending off
    uint8_t depthTest;
    uint8_t depthWrite;
    uint8_t depthFunc; // 0-7 = GL_NEVER .. GL_ALWAYS
    uint8_t cullMode;  // 0 off, 1 cull front faces, other cull back faces
    int32_t frontFace; // 0 clockwise, other counter-clockwise
    float depthNear, depthFar;
    int32_t colorMask; // bits 0-3 red, green, blue, alpha
    int32_t stencilMask;
    float polygonFactor, polygonUnits;
    float lineWidth;

    // The state after construction and ResetStateCache: no blending, depth
    // test off, depth writes on, GL_LESS, no culling, clockwise, range 0-1,
    // all colour channels, all stencil bits, no polygon offset, lines 1 wide.
    static RenderStateBlock Initial();
};
static_assert(sizeof(RenderStateBlock) == 40, "RenderStateBlock is 40 bytes");

struct DeviceStatistics {
    int32_t drawCalls;
    int32_t triangles;
    int32_t lines;
    int32_t points;
    int64_t bytesUploaded; // textures, buffers and uniforms

    void Reset();
};

// Primitive types of the draw calls.
enum PrimitiveType : int32_t {
    kPrimitivePoints = 0,
    kPrimitiveLines = 1,
    kPrimitiveLineStrip = 2,
    kPrimitiveTriangles = 3,
    kPrimitiveTriangleStrip = 4,
    kPrimitiveTriangleFan = 5,
};

// Usage codes of the buffer create operations: 0 static, 1 dynamic, any
// other value stream.
enum BufferUsage : int32_t { kUsageStatic = 0, kUsageDynamic = 1, kUsageStream = 2 };

// Clear flags.
enum : int32_t { kClearColor = 1, kClearDepth = 2 };

// Attachment indices and render buffer types: 0-4 colour, 5 depth, 6 stencil.
enum : int32_t { kAttachColor0 = 0, kAttachDepth = 5, kAttachStencil = 6, kAttachmentCount = 7 };

// Window coordinates of p under the row-vector matrix m for a viewport (x,
// y, width, height), y growing downward, z in 0-1; false (p unchanged) when
// the clip w is 0.
bool ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m, const int32_t viewport[4]);
bool ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m, const float viewport[4]);

class RenderDevice {
public:
    RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;
    virtual ~RenderDevice();

    virtual void PrefetchBufferNames() = 0;
    virtual void IncrementUseCount() = 0;
    virtual void DecrementUseCount() = 0;
    // False for a negative width or height.
    virtual bool SetViewport(const Image::Rect& rect) = 0;
    virtual void GetViewport(Image::Rect& out) = 0;
    // flags: kClearColor, kClearDepth.
    virtual bool Clear(int32_t flags) = 0;
    virtual bool SetClearColor(const Image::Color& color) = 0;
    virtual bool SetClearColorF(const Geom::Vec4& color) = 0;
    virtual bool SetClearDepth(float depth) = 0;
    virtual bool SetClearStencil(int32_t value) = 0;

    // New resources with no reference taken, registered; null on failure.
    virtual RenderShader* CreateShader(int32_t kind) = 0;
    virtual RenderProgram* CreateProgram() = 0;
    virtual RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) = 0;
    virtual RenderIndexBuffer* CreateIndexBuffer(int32_t count, int32_t usage, bool wide) = 0;
    // [Limit: width, height 1-16384] [Limit: depth 1-256]
    virtual RenderTexture* CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format,
                                         int32_t depth) = 0;
    virtual RenderFrameBuffer* CreateFrameBuffer() = 0;
    virtual RenderBuffer* CreateRenderBuffer(int32_t type, int32_t width, int32_t height) = 0;

    virtual RenderFrameBuffer* GetBoundFrameBuffer() = 0;
    virtual RenderVertexBuffer* GetBoundVertexBuffer() = 0;
    virtual RenderIndexBuffer* GetBoundIndexBuffer() = 0;
    virtual bool SetDrawBufferMask(int32_t mask) = 0;
    virtual bool BindFrameBuffer(RenderFrameBuffer* frameBuffer) = 0;
    virtual bool BindRenderBuffer(RenderBuffer* renderBuffer) = 0;
    virtual bool AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face) = 0;
    virtual bool AttachRenderBuffer(RenderBuffer* renderBuffer) = 0;
    virtual bool DetachAttachment(int32_t attachment) = 0;
    virtual bool CheckFrameBuffer() = 0;
    // Row 0 of the result is the top of the region.
    virtual bool ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                                       Image::HalfBitmap& out) = 0;
    virtual bool ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height, Image::Bitmap& out) = 0;
    virtual bool ReadFrameBufferPixelsScaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t outWidth,
                                             int32_t outHeight, Image::Bitmap& out) = 0;
    virtual bool CopyFrameBuffer(int32_t value, Resource* source, Resource* destination) = 0;

    virtual bool SetProgram(RenderProgram* program) = 0;
    virtual RenderProgram* GetProgram() = 0;
    virtual bool BindVertexBuffer(RenderVertexBuffer* buffer) = 0;
    virtual bool BindIndexBuffer(RenderIndexBuffer* buffer) = 0;

    // [Limit: unit 0-15]
    virtual bool SetActiveTextureUnit(int32_t unit) = 0;
    virtual bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) = 0;
    virtual bool UnbindTexture(int32_t unit) = 0;
    virtual int32_t GetActiveTextureUnit() = 0;
    virtual RenderTexture* GetBoundTexture(int32_t unit) = 0;
    // Units 0-3 only.
    virtual bool UnbindTextures(uint32_t mask) = 0;

    // [Units: vertices or indices]
    virtual bool SetVertexBufferData(const void* data, int32_t first, int32_t count) = 0;
    virtual bool SetIndexBufferData(const void* data, int32_t first, int32_t count) = 0;
    virtual bool OrphanVertexBuffer() = 0;
    virtual bool OrphanIndexBuffer() = 0;
    virtual bool ResizeVertexBuffer(int32_t count) = 0;
    virtual bool ResizeIndexBuffer(int32_t count) = 0;
    virtual bool SetVertexAttribute(int32_t location, int32_t type, int32_t components, int32_t offset,
                                    int32_t stride) = 0;
    virtual bool EnableVertexAttribute(int32_t location, bool on) = 0;

    // On the texture bound to the active unit; false when there is none.
    virtual bool GenerateMipmaps() = 0;
    virtual bool SetTextureFilter(bool magnifyLinear, int32_t minifyMode) = 0;
    virtual bool SetTextureAnisotropy(float value) = 0;
    virtual float GetMaxAnisotropy() = 0;
    // The largest width or height CreateTexture accepts for a 2D texture.
    virtual int32_t GetMaxTextureSize() { return 16384; }
    virtual bool SetTextureCompare(bool on) = 0;
    virtual bool SetTextureWrap(bool clampS, bool clampT) = 0;
    virtual bool SetTextureRect(int32_t level, const Image::Rect& rect, const void* data, int32_t face) = 0;
    virtual bool SetTextureData(int32_t level, const Image::Bitmap& bitmap, int32_t face) = 0;
    // pitch: texels from one source row to the next; 0 = rows packed.
    virtual bool SetTextureSubData(int32_t level, const Image::Rect& rect, const void* data, int32_t pitch,
                                   int32_t face) = 0;
    virtual bool SetCompressedTextureData(int32_t level, int32_t size, const void* data, int32_t face) = 0;
    virtual bool CopyTextureData(int32_t level, const Image::Rect& rect, int32_t face) = 0;
    virtual bool CopyFrameBufferToTexture(int32_t level, int32_t face) = 0;

    // Uniforms: false for a negative location (and for null array data).
    virtual bool SetUniformMat4Array(int32_t location, int32_t count, const float* data, bool transpose) = 0;
    virtual bool SetUniformMat3Array(int32_t location, int32_t count, const float* data, bool transpose) = 0;
    virtual bool SetUniformMat2Array(int32_t location, int32_t count, const float* data, bool transpose) = 0;
    virtual bool SetUniformVec4Array(int32_t location, int32_t count, const float* data) = 0;
    virtual bool SetUniformVec3Array(int32_t location, int32_t count, const float* data) = 0;
    virtual bool SetUniformVec2Array(int32_t location, int32_t count, const float* data) = 0;
    virtual bool SetUniformFloatArray(int32_t location, int32_t count, const float* data) = 0;
    virtual bool SetUniformIntArray(int32_t location, int32_t count, const int32_t* data) = 0;
    virtual bool SetUniformMat4(int32_t location, const float* data, bool transpose) = 0;
    virtual bool SetUniformMat3(int32_t location, const float* data, bool transpose) = 0;
    virtual bool SetUniformMat2(int32_t location, const float* data, bool transpose) = 0;
    virtual bool SetUniformVec4(int32_t location, const float* data) = 0;
    virtual bool SetUniformVec3(int32_t location, const float* data) = 0;
    virtual bool SetUniformVec2(int32_t location, const float* data) = 0;
    virtual bool SetUniformFloat(int32_t location, float value) = 0;
    virtual bool SetUniformInt(int32_t location, int32_t value) = 0;

    // True when it drew; every call counts in the statistics.
    virtual bool DrawArrays(int32_t primitive, int32_t first, int32_t count) = 0;
    virtual bool DrawIndexed(int32_t primitive, int32_t first, int32_t count) = 0;
    virtual bool DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances) = 0;
    virtual bool MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n) = 0;

    virtual bool ApplyRenderState(const RenderStateBlock& block) = 0;
    // Mode 0-9 of the blend mode table; false for another mode.
    virtual bool SetBlendMode(int32_t mode) = 0;
    // The same factor pair for colour and alpha.
    virtual bool SetBlendFunc(int32_t source, int32_t destination) = 0;
    virtual bool SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha) = 0;
    virtual bool SetLineWidth(float width) = 0;
    virtual bool SetDepthTest(bool on) = 0;
    virtual bool SetDepthWrite(bool on) = 0;
    virtual bool SetDepthFunc(int32_t func) = 0;
    virtual bool SetDepthRange(float nearValue, float farValue) = 0;
    virtual bool SetColorWriteMask(int32_t mask) = 0;
    virtual bool SetStencilWriteMask(int32_t mask) = 0;
    virtual bool SetCullMode(int32_t mode) = 0;
    virtual bool SetFrontFace(int32_t face) = 0;
    virtual bool SetPolygonOffset(float factor, float units) = 0;
    virtual bool SetScissor(const Image::Rect& rect) = 0;
    virtual void GetScissor(Image::Rect& out) = 0;
    virtual bool SetClipDistance(int32_t index, bool on) = 0;
    virtual bool SetDepthClamp(bool on) = 0;
    virtual void Finish(bool wait);

    virtual void ResetStatistics() = 0;
    virtual void GetStatistics(DeviceStatistics& out) = 0;
    // Forgets the cached OpenGL state without calling OpenGL, after foreign
    // code changed it.
    virtual void ResetStateCache() = 0;
    virtual void OnResourceDestroyed(Resource* resource) = 0;

    virtual bool GetVSync() = 0;
    virtual bool SetSwapInterval(int32_t interval) = 0;
    virtual bool IsAdaptiveVSyncSupported() = 0;
    virtual bool IsMultisampleSupported() = 0;
    virtual bool GetMultisample() = 0;
    virtual bool SetMultisample(bool on) = 0;
    // The engine's axes (x, y, z) to (-y, z, x) for row vectors.
    virtual const Geom::Mat4& GetBasisMatrix() = 0;
    virtual RenderFrameBuffer* CreateBackBuffer(int32_t width, int32_t height, bool withStencil) = 0;
    virtual bool IsBackBufferSize(int32_t width, int32_t height) = 0;
    // kind 0 2D, 1 cube, 2 2D array; entry (index & 7) mod 5.
    virtual RenderTexture* GetDefaultTexture(int32_t kind, int32_t index) = 0;
    virtual RenderTexture* GetDefaultDepthTexture(int32_t flag) = 0;
    // 0 vendor, 1 renderer, 2 version, 3 shading language version.
    virtual String GetDriverString(int32_t which) = 0;

    float GetDefaultAnisotropy() const { return defaultAnisotropy; }
    // bumpStamp makes every texture apply its anisotropy again at its next
    // bind; the stamp skips 0, which new textures carry.
    void SetDefaultAnisotropy(bool bumpStamp, float value);
    // Moves the listener to the new registry (or to the end of the same
    // one's list); null drops the registry.
    void SetResourceRegistry(ResourceRegistry* newRegistry);
    // Logs the registry's resource counts and memory per kind; nothing
    // without a registry.
    void PrintResourceStats();
    bool PushScissor(const Image::Rect& rect);
    // False when nothing was pushed.
    bool PopScissor();
    // ProjectPoint with the device's viewport.
    bool ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m);
    // Window coordinates back through m, an inverse view-projection.
    bool UnprojectPoint(Geom::Vec3& p, const Geom::Mat4& m);
    // Part of the viewport covered by the screen rectangle spanned by a and
    // b, 0-1; 0 when either lies behind the near plane.
    float GetScreenCoverage(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Mat4& m);

    RefPtr<ResourceRegistry> registry;
    Array<Image::Rect> scissorStack;
    ResourceRegistry::Listener registryListener;
    float defaultAnisotropy;
    int32_t anisotropyStamp;
};
