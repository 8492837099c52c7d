// Command buffers: most drawing records here instead of calling the render
// device. A batch is a stream of 32-bit command words (a number, then its
// operands) plus staged vertices and 16-bit indices; Flush uploads the staged
// geometry into rings of 8 device buffers and replays the stream onto the
// RenderDevice. Recording keeps its own copy of the state it recorded, so a
// repeated state change records nothing; a state command with no draw after
// it is overwritten in place; directly following draws of one primitive
// become one draw call.
//
// Used by text rendering, the GUI toolkit, the 2D canvas, materials and the
// editor's views. Resources named by recorded commands are raw pointers that
// must stay alive until the next Flush. Main thread only (the device's), no
// lock. CommandBuffer writes 32-byte vertices, CompactCommandBuffer 28-byte
// ones with the second texture coordinate as two normalised 16-bit values.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashKey.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "Image/Rect.h"
#include "Render/RenderDevice.h"
#include "Render/VertexLayout.h"

#include <cstdint>
#include <limits>

// Command numbers of the stream.
enum CommandCode : uint32_t {
    kCmdSetProgram = 0,
    kCmdSetActiveTextureUnit = 1,
    kCmdBindTexture = 2,
    kCmdUnbindTexture = 3,
    kCmdUnbindTextures = 4,
    kCmdBindVertexBuffer = 5,
    kCmdBindIndexBuffer = 6,
    kCmdGenerateMipmaps = 7,
    kCmdSetTextureWrap = 8,
    kCmdSetTextureFilter = 9,
    kCmdSetCullMode = 10,
    kCmdSetFrontFace = 11,
    kCmdSetBlendFunc = 12,
    kCmdUniformInt = 13,
    kCmdUniformFloat = 14,
    kCmdUniformVec2 = 15,
    kCmdUniformVec3 = 16,
    kCmdUniformVec4 = 17,
    kCmdUniformMat2 = 18,
    kCmdUniformMat3 = 19,
    kCmdUniformMat4 = 20,
    kCmdUniformVec4Array = 21,
    kCmdUniformVec3Array = 22,
    kCmdUniformVec2Array = 23,
    kCmdUniformIntArray = 24,
    kCmdUniformFloatArray = 25,
    kCmdUniformMat3Array = 26,
    kCmdUniformMat4Array = 27,
    kCmdDrawIndexed = 28,
    kCmdDrawIndexedInstanced = 29,
    kCmdMultiDrawIndexed = 30,
    kCmdSetDepthTest = 31,
    kCmdSetDepthWrite = 32,
    kCmdSetDepthFunc = 33,
    kCmdSetPolygonOffset = 34,
    kCmdSetClearColor = 35,
    kCmdSetClearDepth = 36,
    kCmdSetClearStencil = 37,
    kCmdClear = 38,
    kCmdSetColorWriteMask = 39,
    kCmdSetScissor = 40,
    kCmdSetDrawBufferMask = 41,
    kCmdBindFrameBuffer = 42,
    kCmdAttachTexture = 43,
    kCmdSetDepthRange = 44,
    kCmdSetViewport = 45,
    kCmdPushViewport = 46,
    kCmdPopViewport = 47,
    kCmdCopyFrameBufferToTexture = 48,
    kCmdSetLineWidth = 49,
    kCmdSetClipDistance = 50,
    kCmdSetDepthClamp = 51,
    kCmdCopyFrameBuffer = 52,
    kCommandCount = 53,
};

// BeginPrimitives types; strips, fans and quads are recorded as lists so that
// following draws can merge.
enum CommandPrimitive : int32_t {
    kCmdPoints = 0,
    kCmdLines = 1,
    kCmdLineStrip = 2,
    kCmdTriangles = 3,
    kCmdTriangleStrip = 4,
    kCmdTriangleFan = 5,
    kCmdQuads = 6,
    kCmdQuadStrip = 7,
};

// CommandBuffer's vertex, in layout order.
struct CommandVertex {
    float x, y, z;
    uint32_t color; // bytes R, G, B, A
    float u, v;
    float u2, v2;
};
static_assert(sizeof(CommandVertex) == 32, "CommandVertex is 32 bytes");

// CompactCommandBuffer's vertex, in layout order.
struct CompactVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
    uint16_t u2, v2; // PackUnorm16x2
};
static_assert(sizeof(CompactVertex) == 28, "CompactVertex is 28 bytes");

struct PackedUnorm16x2 {
    uint16_t x, y;
};

// Each component times 65535, rounded half away from zero, clamped to
// 0-65535 (NaN gives 0).
PackedUnorm16x2 PackUnorm16x2(const Geom::Vec2& value);

// Empties a batch table but keeps its storage, so steady-state batches do
// not allocate.
template<class K, class V, class P>
void EmptyKeepingCapacity(HashMap<K, V, P>& map)
{
    map.entries.Resize(0);
    for (int32_t& head : map.buckets)
        head = -1;
}

// The box of the positions of a run of vertices, gathered as they are
// written: x and y of each. A position that is not a number spoils the box
// for good; an empty box lies inside nothing.
struct PositionBounds {
    float x0 = std::numeric_limits<float>::infinity(), y0 = std::numeric_limits<float>::infinity();
    float x1 = -std::numeric_limits<float>::infinity(), y1 = -std::numeric_limits<float>::infinity();
    bool numbers = true;

    void Add(float x, float y)
    {
        numbers = numbers & (x == x) & (y == y);
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
    }
};

// A corner of a screen-aligned quad: its position and texture coordinate.
struct AlignedCorner {
    float x, y;
    float u, v;
};

// The positions whose pixels a scissor of a clip rectangle passes: every
// pixel whose centre lies in the box does (edges included). An empty
// rectangle switches clipping off and passes every position.
struct ClipBox {
    static constexpr float kInfinity = std::numeric_limits<float>::infinity();
    float x0, y0, x1, y1;

    static ClipBox PassedBy(const Image::Rect& rect)
    {
        if (rect.width <= 0 || rect.height <= 0)
            return ClipBox{-kInfinity, -kInfinity, kInfinity, kInfinity};
        return ClipBox{float(rect.x), float(rect.y), float(rect.x) + float(rect.width),
                       float(rect.y) + float(rect.height)};
    }
    // Whether the quad with the opposite corners c0 and c2 lies in the box
    // (false for NaN).
    bool Holds(const AlignedCorner& c0, const AlignedCorner& c2) const
    {
        return c0.x >= x0 && c0.x <= x1 && c2.x >= x0 && c2.x <= x1 && c0.y >= y0 && c0.y <= y1 && c2.y >= y0 &&
               c2.y <= y1;
    }
};

// Cuts the quad with the opposite corners c0 and c2 (u following x, v
// following y, all finite) to the box, as the lazy clip cuts quads: edges
// inside keep their exact values, moved edges take the texture coordinate
// interpolated there. False when no part is left; the corners may have
// moved then.
bool CutQuadToClip(AlignedCorner& c0, AlignedCorner& c2, const ClipBox& clip);

// Cuts a staged quad (four corners of vertexSize bytes, position first and
// texture coordinate at byte 16) to the box with CutQuadToClip and writes
// its four corners back; a quad cut to nothing collapses onto its first
// corner and draws no pixel. c0 and c2 return the corners left. False when
// nothing is left.
bool CutStagedQuad(uint8_t* quad, int32_t vertexSize, const ClipBox& clip, AlignedCorner& c0, AlignedCorner& c2);

// Writes the corners of the aligned quad with the opposite corners c0 and
// c2 over the positions and texture coordinates of a staged quad (four
// corners of vertexSize bytes), leaving its other fields.
void WriteStagedCorners(uint8_t* quad, int32_t vertexSize, const AlignedCorner& c0, const AlignedCorner& c2);

// The batch's last recorded value of each uniform location of the bound
// program: an int's value, else the index into its value array. Locations
// below kSlots (nearly all) sit in a plain table, the rest in a hash map.
struct UniformCache {
    static constexpr int32_t kSlots = 32;
    int32_t slots[kSlots];
    uint32_t filled = 0; // bit per slot
    HashMap<int32_t, int32_t> others;

    const int32_t* Find(int32_t location) const
    {
        if (uint32_t(location) < uint32_t(kSlots))
            return (filled >> location) & 1u ? &slots[location] : nullptr;
        return others.FindValue(location);
    }
    void Set(int32_t location, int32_t value)
    {
        if (uint32_t(location) < uint32_t(kSlots)) {
            slots[location] = value;
            filled |= 1u << location;
            return;
        }
        others.ValueAt(others.FindOrAdd(location)) = value;
    }
    void Remove(int32_t location)
    {
        if (uint32_t(location) < uint32_t(kSlots))
            filled &= ~(1u << location);
        else
            others.Remove(location);
    }
    // Keeps the map's storage, so steady-state batches do not allocate.
    void Clear();
};

// Storage of the staging arrays: each starts on a cache line, so that
// vertex records and index runs split no line other than by their own size,
// whatever the heap hands out.
struct StagingAllocator {
    static constexpr size_t kAlignment = 64;
    static void* Realloc(void* block, size_t bytes, size_t)
    {
        return HeapArrayAllocator::Realloc(block, bytes, kAlignment);
    }
    static void Free(void* block) { HeapArrayAllocator::Free(block); }
};

// Key traits of the batch's clip rectangle table.
struct RectKey : HashKeyBytes<Image::Rect> {};

class CommandBufferBase : public RefCounted {
public:
    using Callback = Delegate<void()>;

    // Copies the layout when one is given; else the layout is empty, stride 0.
    explicit CommandBufferBase(const VertexLayout* vertexLayout);
    // Does not flush: staged work is dropped.
    ~CommandBufferBase() override;

    // False in the base; the derived classes write their own vertices.
    virtual bool DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, const Geom::Vec2& uv0,
                          const Geom::Vec2& uv1);
    // Uploads the vertices staged since the last upload.
    virtual void UploadVertices() = 0;

    // Attachment and batches.
    void SetMaxVertices(int32_t n);
    void SetHoldDevice(bool hold) { holdDevice = hold; }
    int32_t TakeFlushCount();
    void SetDevice(RenderDevice* newDevice, bool noOwnVertexBuffersIn);
    // False when no device is attached.
    bool Flush(bool keepState);
    void BeginFrame(bool keepState);
    bool EndFrame(bool keepState);
    void ResetDeviceState(bool full);
    void Reset(bool keepState);
    void ApplyCachedState();

    // Geometry. The reservations return where the caller writes the reserved
    // vertices, or null. [Units: vertexSize bytes, at most the stride]
    uint8_t* BeginPrimitives(int32_t type, int32_t count, int32_t vertexSize);
    uint8_t* BeginPrimitives(int32_t type, int32_t count) { return BeginPrimitives(type, count, 32); }
    // Reserves quads x 4 vertices drawn as one triangle fan per quad: the
    // same triangles as that many 4-vertex fans, in one reservation.
    uint8_t* BeginQuadFans(int32_t quads, int32_t vertexSize);
    // Gives back the unused tail of the last reservation, its last vertices
    // and indices, for writers that reserve what they may need before they
    // know what they draw. Nothing may be recorded in between, and the
    // reservation keeps at least one index; otherwise nothing changes and
    // the result is false.
    bool ShrinkReservation(int32_t vertices, int32_t indices);
    // BeginQuadFans without writing the indices, for such writers: they end
    // the reservation with EndQuadFans, which gives back all but the first
    // `used` of its `reserved` quads and writes the fans of those. Nothing
    // may be recorded in between.
    uint8_t* ReserveQuadFans(int32_t quads, int32_t vertexSize);
    void EndQuadFans(int32_t reserved, int32_t used);
    uint8_t* AddIndexedPrimitives(int32_t primitive, int32_t vertexCount, int32_t vertexSize, const uint16_t* indices,
                                  int32_t indexCount);
    bool AddPrimitives(int32_t type, const void* vertices, int32_t count);
    bool DrawSolidQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color);
    void AppendDraw(int32_t primitive, int32_t first, int32_t count);
    void DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances);
    void MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n);
    bool HasRoomFor(int32_t vertices, int32_t indices) const;
    bool HasRoomForExtraIndices(int32_t count) const;
    void BreakDrawMerge() { lastDraw = -1; }
    void BindExtraIndexBuffer();
    uint16_t* AddExtraIndices(int32_t primitive, int32_t count);
    bool AddExtraIndicesFrom(int32_t primitive, const uint16_t* indices, int32_t count);

    // Bindings and resources.
    bool SetProgram(RenderProgram* newProgram);
    void SetTexture(int32_t kind, int32_t unit, RenderTexture* texture);
    void UnbindTextures(uint32_t mask);
    void UnbindTexture(int32_t unit);
    void SetActiveTextureUnit(int32_t unit);
    void BindVertexBuffer(RenderVertexBuffer* buffer);
    void BindIndexBuffer(RenderIndexBuffer* buffer);
    void RestoreVertexBuffer() { BindVertexBuffer(CurrentVertexBuffer()); }
    void RestoreIndexBuffer() { BindIndexBuffer(CurrentIndexBuffer()); }
    void SetRenderTarget(RenderFrameBuffer* frameBuffer);
    RenderFrameBuffer* GetRenderTarget() const { return renderTarget; }
    void GenerateMipmaps();
    void SetTextureFilter(bool magnifyLinear, int32_t minifyMode);
    void SetTextureWrap(bool clampS, bool clampT);
    void AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face);
    void CopyFrameBufferToTexture(int32_t level, int32_t face);
    void CopyFrameBuffer(int32_t value, Resource* source, Resource* destination);

    // Fixed-function state.
    bool SetBlendMode(int32_t mode);
    void SetBlendFunc(int32_t source, int32_t destination) { SetBlendFunc(source, destination, source, destination); }
    void SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha);
    void SetFrontFace(int32_t face);
    void PushFrontFace(int32_t face);
    void PopFrontFace();
    void SetCullMode(int32_t mode);
    void SetDepthFunc(int32_t function);
    void SetDepthWrite(int32_t on);
    void SetDepthTest(int32_t on);
    void SetColorWriteMask(int32_t mask);
    void SetLineWidth(float width);
    void SetPolygonOffset(float factor, float units);
    void SetClearColor(uint32_t color);
    void SetClearDepth(float depth);
    void SetClearStencil(int32_t value);
    void Clear(int32_t flags);
    void SetDrawBufferMask(int32_t mask);
    void SetDepthRange(float nearValue, float farValue);
    void SetClipDistance(int32_t index, bool on);
    void SetDepthClamp(bool on);
    void SetViewport(const Image::Rect& rect);
    void PushViewport(const Image::Rect& rect);
    void PopViewport();
    void ResetClipPatch() { patchClip = -1; }
    void ResetPatches();
    // The rectangle's entry in the batch's clip table; -1 under lazy clips,
    // which add a rectangle only when a command records it.
    int32_t SetClipRect(const Image::Rect& rect);
    void PushClipRect(const Image::Rect& rect, bool noIntersect);
    bool PopClipRect();
    Image::Rect GetClipRect() const { return clipRect; }
    // Lazy clips, which the GUI turns on while it draws its widgets, each
    // under a clip rectangle of its own: a clip rectangle is recorded only
    // before a draw whose pixels it changes. A triangle draw from a
    // reservation whose vertices lie inside both the clip asked for and the
    // scissor the stream already has in force keeps that scissor and joins
    // the draw before it; any other draw, and every command the scissor may
    // act on (clears, copies, viewports, render targets), gets the clip asked
    // for first. Vertex positions must be in the scissor's pixels, as the
    // GUI's are. Returns the previous setting; turning it off records the
    // clip asked for when it is not in force.
    bool SetLazyClip(bool on);
    // A writer that gathered the box of every position it stored for the
    // last reservation hands it over here, right after writing, so that the
    // lazy clip need not read the vertices back. Nothing without lazy clips.
    void SetReservedBounds(const PositionBounds& bounds);
    // The clip asked for under lazy clips; false without them or while
    // clipping is off. A writer may leave out quads with no part inside it
    // (CutQuadToClip fails): they draw no pixel.
    bool GetLazyClip(Image::Rect& clip) const;
    // The clip that the lazy clip will cut the aligned quads of the
    // reservation just made to; false when it would leave them as they are
    // (as GetLazyClip, or the clip is the scissor in force). A writer may
    // cut them itself (CutQuadToClip) before handing over its box.
    bool GetCutClip(Image::Rect& clip) const;

    // Uniforms: false when no program is bound; an unknown name records
    // nothing and gives true.
    bool SetUniformInt(const char* name, int32_t value);
    bool SetUniformFloat(const char* name, float value);
    bool SetUniformVec2(const char* name, const Geom::Vec2& value);
    bool SetUniformVec3(const char* name, const Geom::Vec3& value);
    bool SetUniformVec4(const char* name, const Geom::Vec4& value);
    bool SetUniformMat2(const char* name, const Geom::Mat2& value);
    bool SetUniformMat3(const char* name, const Geom::Mat3& value);
    bool SetUniformMat4(const char* name, const Geom::Mat4& value);
    bool SetUniformIntAt(int32_t location, int32_t value);
    bool SetUniformFloatAt(int32_t location, float value);
    bool SetUniformVec2At(int32_t location, const Geom::Vec2& value);
    bool SetUniformVec3At(int32_t location, const Geom::Vec3& value);
    bool SetUniformVec4At(int32_t location, const Geom::Vec4& value);
    bool SetUniformMat2At(int32_t location, const Geom::Mat2& value);
    bool SetUniformMat3At(int32_t location, const Geom::Mat3& value);
    bool SetUniformMat4At(int32_t location, const Geom::Mat4& value);
    // Arrays: false also for a location below 0.
    bool SetUniformVec4Array(const char* name, const Geom::Vec4* values, int32_t count);
    bool SetUniformVec3Array(const char* name, const Geom::Vec3* values, int32_t count);
    bool SetUniformVec2Array(const char* name, const Geom::Vec2* values, int32_t count);
    bool SetUniformIntArray(const char* name, const int32_t* values, int32_t count);
    bool SetUniformFloatArray(const char* name, const float* values, int32_t count);
    bool SetUniformMat3Array(const char* name, const Geom::Mat3* values, int32_t count);
    bool SetUniformMat4Array(const char* name, const Geom::Mat4* values, int32_t count);
    bool SetUniformVec4ArrayAt(int32_t location, const Geom::Vec4* values, int32_t count);
    bool SetUniformVec3ArrayAt(int32_t location, const Geom::Vec3* values, int32_t count);
    bool SetUniformVec2ArrayAt(int32_t location, const Geom::Vec2* values, int32_t count);
    bool SetUniformIntArrayAt(int32_t location, const int32_t* values, int32_t count);
    bool SetUniformFloatArrayAt(int32_t location, const float* values, int32_t count);
    bool SetUniformMat3ArrayAt(int32_t location, const Geom::Mat3* values, int32_t count);
    bool SetUniformMat4ArrayAt(int32_t location, const Geom::Mat4* values, int32_t count);
    bool ForgetUniform(int32_t location);

    RenderVertexBuffer* CurrentVertexBuffer() const;
    RenderIndexBuffer* CurrentIndexBuffer() const;
    RenderIndexBuffer* CurrentExtraIndexBuffer() const;

    Callback beforeFlush, afterFlush;
    int32_t maxVertices, maxIndices;
    VertexLayout layout;
    int32_t vertexStride; // [Units: bytes]
    RenderDevice* device; // not owned
    RenderFrameBuffer* renderTarget;
    RenderProgram* program;
    RenderTexture* textures[16];
    RenderVertexBuffer* vertexBuffer;
    RenderIndexBuffer* indexBuffer;
    Image::Rect clipRect;
    int32_t clipIndex; // clipRect's entry in rects when set in this batch; checked before use
    int32_t cull, frontFace; // -1 = not set
    int32_t blend[4];
    int32_t depthTest, depthWrite, depthFunc;
    float polygonFactor, polygonUnits;
    float lineWidth; // -1 = not set
    int32_t colorMask;
    // Word indices: lastDraw of a draw that may be extended; the patch
    // positions of an operand (clip and blend: of the command word).
    int32_t lastDraw;
    int32_t patchClip, patchDepthTest, patchDepthWrite, patchDepthFunc, patchBlend, patchCull, patchFrontFace;
    uint32_t clipDistanceMask;
    int32_t uploadedVertices, uploadedIndices, uploadedExtra;
    int32_t usedVertices, usedIndices, usedExtra;
    HashMap<Resource*, int32_t> resources; // entry index = table index
    Array<uint32_t> commands;
    Array<int32_t> ints;
    Array<float> floats;
    Array<Geom::Vec2> vec2s;
    Array<Geom::Vec3> vec3s;
    Array<Geom::Vec4> vec4s;
    Array<Geom::Mat2> mat2s;
    Array<Geom::Mat3> mat3s;
    Array<Geom::Mat4> mat4s;
    Array<RefPtr<RenderVertexBuffer>> vertexRing;
    Array<RefPtr<RenderIndexBuffer>> indexRing, extraIndexRing;
    int32_t vertexPos, indexPos, extraPos;
    Array<uint8_t, StagingAllocator> vertexStaging;
    Array<uint16_t, StagingAllocator> indexStaging, extraIndexStaging;
    Array<Image::Rect> clipStack;
    Array<int32_t> clipIndexStack; // clipIndex of each clipStack entry
    Array<int32_t> frontFaceStack;
    HashMap<Image::Rect, int32_t, RectKey> rects; // entry index = table index
    UniformCache uniformCache;
    ResourceRegistry::Listener registryListener;
    int32_t flushCount, frameCount;
    Array<Image::Rect> viewportStack;
    bool noOwnVertexBuffers;
    bool holdDevice;

    // Lazy clips: the last reservation, not yet checked against the clip it
    // was made under (its vertices are written after the reservation
    // returns), and the clip the stream leaves in force, known from the
    // last clip command recorded after the batch began or the scissor's
    // mapping changed. quadFans: the vertices are fans of four, each drawn
    // as the triangles (0, 1, 2) and (0, 2, 3).
    struct PendingDraw {
        int32_t vertex, vertexCount, vertexSize, indexCount, primitive;
        Image::Rect clip;
        bool quadFans;
    };
    PendingDraw pendingDraw;
    // The box of the pending draw's positions when its writer handed it
    // over (SetReservedBounds), else read back from the staged vertices.
    PositionBounds pendingBounds;
    bool pendingBoundsKnown;
    // Whether writers may do the lazy clip's work on their own quads: hand
    // over their box (SetReservedBounds), leave out or cut quads
    // (GetLazyClip, GetCutClip). False reads every position back and leaves every cut to
    // the lazy clip; the pixels are the same.
    bool writersClip;
    Image::Rect streamClip;
    bool lazyClip;
    bool hasPendingDraw;
    bool streamClipKnown;
    bool settlingClip; // while the lazy clip records its own commands
    bool reservingQuadFans; // set by the quad reservations for Reserve

protected:
    void UploadVerticesOfSize(int32_t vertexSize);
    // Reserves 4 vertices of vertexSize bytes as a fan and writes the
    // quad's corners: 28-byte compact vertices, else the 32-byte screen
    // vertex followed by zeros. Nothing, and true, for an empty rectangle.
    bool WriteQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, const Geom::Vec2& uv0,
                   const Geom::Vec2& uv1, int32_t vertexSize);

private:
    void OnResourceDestroyed(Resource* resource);
    // Lazy clips (CommandBufferClip.cpp).
    void SettleClipBefore(uint32_t code);
    void SettlePendingDraw();
    PositionBounds PendingDrawBounds() const;
    bool PendingDrawKeepsItsPixels(const PositionBounds& bounds) const;
    bool CropPendingQuads(const PositionBounds& bounds, bool& keepsPixels);
    void SplitPendingDraw(const Image::Rect& clip);
    void CommitClip();
    void RecordClip(const Image::Rect& rect);
    int32_t SetClipRectAt(const Image::Rect& rect, int32_t knownIndex);
    void NotePendingDraw(int32_t vertex, int32_t vertexCount, int32_t vertexSize, int32_t indexCount, bool quadFans);
    int32_t Record(uint32_t code, std::initializer_list<uint32_t> operands);
    uint32_t ResourceIndex(Resource* resource);
    void PatchOrRecord(int32_t& patch, uint32_t code, int32_t value);
    void ForgetCache();
    void RecordDraw(int32_t primitive, int32_t first, int32_t count);
    uint8_t* Reserve(int32_t primitive, int32_t vertexCount, int32_t indexCount, int32_t vertexSize,
                     uint16_t** indicesOut);
    void MoveRings();
    void MoveExtraRing();
    void EnsureRingEntries();
    RenderIndexBuffer* EnsureExtraBuffer();
    void ReleaseRings();
    void ReplayCommands();
    int32_t LocationOf(const char* name);
    template<class T>
    bool RecordUniform(uint32_t code, int32_t location, Array<T>& values, const T& value);
    template<class T>
    bool RecordUniformArray(uint32_t code, int32_t location, Array<T>& values, const T* data, int32_t count);
};

class CommandBuffer : public CommandBufferBase {
public:
    // The 32-byte layout "pos", "color", "uv", "uv2".
    CommandBuffer();
    // The caller's layout; its stride must be 32 unless a derived class
    // writes and uploads vertices of its own size.
    explicit CommandBuffer(const VertexLayout& vertexLayout) : CommandBufferBase(&vertexLayout) {}

    bool DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, const Geom::Vec2& uv0,
                  const Geom::Vec2& uv1) override;
    void UploadVertices() override;
};

class CompactCommandBuffer : public CommandBufferBase {
public:
    // The 28-byte layout, "uv2" as two normalised 16-bit values.
    CompactCommandBuffer();

    bool DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, const Geom::Vec2& uv0,
                  const Geom::Vec2& uv1) override;
    void UploadVertices() override;
};
