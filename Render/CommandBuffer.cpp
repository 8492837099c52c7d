// Command buffer recording: the caches, in-place patching, draw merging,
// geometry reservation and the buffer rings. Replay lives in
// CommandBufferReplay.cpp.
#include "Render/CommandBuffer.h"

#include "Core/Diag/Log.h"
#include "Render/BlendMode.h"
#include "Render/RenderResources.h"

#include <cmath>
#include <cstring>

namespace {

// Ring positions run from 0 to 7 and wrap. Changing buffers lets recording go on while the GPU may
// still read the one just left.
constexpr int32_t kRingSize = 8;
// 16-bit indices reach vertices 0 to 65535, so 65536 is the most one buffer can address.
constexpr int32_t kDefaultMaxVertices = 65536;

// Floats travel in the command stream as their raw 32-bit pattern, so 1.0f becomes 0x3F800000 and
// no precision is lost.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Maps 0..1 to 0..65535 with rounding: 0.5 gives 32767.5, which becomes 32768. Both limits are
// tested before the cast, because converting a float outside the target range is undefined.
uint16_t PackUnorm16(float value)
{
    float scaled = std::round(value * 65535.0f); // std::round rounds halves away from zero
    // Written as a negated comparison so that NaN, for which > is false, gives 0 along with the
    // negatives.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 65535.0f ? 65535 : uint16_t(scaled);
}

// Index count of a BeginPrimitives type for count vertices; 0 or less for
// an invalid request.
int64_t IndexCountOf(int32_t type, int64_t count)
{
    // The results are list indices after expansion: a line strip of 4 vertices needs 6, a triangle
    // strip of 5 needs 9, and 10 vertices of quads give 12 with the last two left unused. Too few
    // vertices give 0 or a negative number, such as -3 for a fan of 1, which Reserve refuses.
    switch (type) {
    case kCmdPoints:
    case kCmdLines:
    case kCmdTriangles:
        return count;
    case kCmdLineStrip:
        return 2 * count - 2;
    case kCmdTriangleStrip:
    case kCmdTriangleFan:
    case kCmdQuadStrip:
        return 3 * (count - 2);
    case kCmdQuads:
        return (count / 4) * 6;
    default:
        return 0;
    }
}

// Strips, fans and quads are expanded into lists, which lets neighbouring draws merge. Types up to
// kCmdLines pass through unchanged, so their codes must equal the primitive codes.
int32_t RecordedPrimitiveOf(int32_t type)
{
    if (type <= kCmdLines)
        return type;
    return type == kCmdLineStrip ? kPrimitiveLines : kPrimitiveTriangles;
}

// Writes the list form of a BeginPrimitives type for count vertices from v.
void WriteIndexList(uint16_t* out, int32_t type, int32_t v, int32_t count, int32_t indexCount)
{
    int32_t n = 0;
    switch (type) {
    case kCmdLineStrip:
        for (int32_t k = 0; k + 1 < count; k++) {
            out[n++] = uint16_t(v + k);
            out[n++] = uint16_t(v + k + 1);
        }
        break;
    case kCmdTriangleStrip:
        // Odd triangles swap their first two vertices to keep the winding of the even ones: with v
        // = 0 and 4 vertices the output is (0, 1, 2), (2, 1, 3).
        for (int32_t k = 0; k + 2 < count; k++) {
            out[n++] = uint16_t((k & 1) ? v + k + 1 : v + k);
            out[n++] = uint16_t((k & 1) ? v + k : v + k + 1);
            out[n++] = uint16_t(v + k + 2);
        }
        break;
    case kCmdTriangleFan:
        for (int32_t k = 0; k + 2 < count; k++) {
            out[n++] = uint16_t(v);
            out[n++] = uint16_t(v + k + 1);
            out[n++] = uint16_t(v + k + 2);
        }
        break;
    case kCmdQuads:
        // Both triangles share the diagonal from corner 1 to corner 3; a remainder of fewer than
        // four vertices is skipped.
        for (int32_t w = v; w + 3 < v + count; w += 4)
            for (int32_t d : {0, 1, 3, 1, 2, 3})
                out[n++] = uint16_t(w + d);
        break;
    case kCmdQuadStrip:
        // Each step takes two new vertices. With v = 10 and count 5 the loop runs once and writes
        // 6 of the 9 indices; the fill below adds 14 three times.
        for (int32_t k = 0; k < (count - 2) / 2; k++)
            for (int32_t d : {0, 1, 2, 2, 1, 3})
                out[n++] = uint16_t(v + 2 * k + d);
        break;
    default:
        for (int32_t k = 0; k < count; k++)
            out[n++] = uint16_t(v + k);
        break;
    }
    // An odd quad strip leaves one triangle over: degenerate on the last vertex.
    while (n < indexCount)
        out[n++] = uint16_t(v + count - 1);
}

VertexAttribute Attribute(int32_t type, int32_t components, int32_t offset)
{
    VertexAttribute attribute;
    attribute.type = type;
    attribute.components = components;
    attribute.offset = offset;
    return attribute;
}

// Position, colour and uv occupy bytes 0 to 23 in both forms. The second uv pair starts at 24 and
// ends at 32 as two floats or at 28 as two normalized shorts, which matches the strides.
VertexLayout DefaultLayout(bool compact)
{
    VertexLayout layout(compact ? 28 : 32);
    layout.Set(String::StringFromCStr("pos"), Attribute(kVertexFloat, 3, 0));
    layout.Set(String::StringFromCStr("color"), Attribute(kVertexNormalizedUnsignedByte, 4, 12));
    layout.Set(String::StringFromCStr("uv"), Attribute(kVertexFloat, 2, 16));
    layout.Set(String::StringFromCStr("uv2"), compact ? Attribute(kVertexNormalizedUnsignedShort, 2, 24) : Attribute(kVertexFloat, 2, 24));
    return layout;
}

// Whether every float of a equals its partner in b (NaN is never the same,
// -0 is 0).
bool SameFloats(const float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// Whether the n floats of a and b have the same bytes, word by word: the
// values are a few floats, which a library call would take longer to set up
// than to compare.
bool SameBytes(const float* a, const float* b, int32_t n)
{
    uint32_t differ = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t wa, wb;
        std::memcpy(&wa, a + i, 4);
        std::memcpy(&wb, b + i, 4);
        differ |= wa ^ wb;
    }
    return differ == 0;
}

// NaN is the one float value unequal to itself. A build that lets the compiler assume NaN does not
// occur would break this test.
bool HasNaN(const float* a, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (a[i] != a[i])
            return true;
    return false;
}

} // namespace

// SetProgram calls this because a uniform location has meaning only within one program.
void UniformCache::Clear()
{
    filled = 0;
    EmptyKeepingCapacity(others);
}

PackedUnorm16x2 PackUnorm16x2(const Geom::Vec2& value) { return PackedUnorm16x2{PackUnorm16(value.x), PackUnorm16(value.y)}; }

// Constructs an unattached buffer: no device, no GPU buffers and no staging memory until
// SetDevice. The listener is bound here but joins a registry only in SetDevice. Without a layout
// the stride stays 0, and Reserve then refuses vertices of positive size, so the derived
// constructors set layout and stride themselves.
CommandBufferBase::CommandBufferBase(const VertexLayout* vertexLayout)
    : maxVertices(kDefaultMaxVertices), maxIndices(3 * kDefaultMaxVertices), layout(0), vertexStride(0),
      device(nullptr), clipRect{0, 0, 0, 0}, clipIndex(-1), clipDistanceMask(0), uploadedVertices(0), uploadedIndices(0),
      uploadedExtra(0), usedVertices(0), usedIndices(0), usedExtra(0), vertexPos(0), indexPos(0), extraPos(0),
      flushCount(0), frameCount(0), noOwnVertexBuffers(false), holdDevice(false), pendingDraw{}, pendingBoundsKnown(false),
      writersClip(true), streamClip{0, 0, 0, 0},
      lazyClip(false), hasPendingDraw(false), streamClipKnown(false), settlingClip(false),
      reservingQuadFans(false)
{
    if (vertexLayout) {
        layout = *vertexLayout;
        vertexStride = vertexLayout->stride;
    }
    registryListener.BindMethod(this, &CommandBufferBase::OnResourceDestroyed);
    ForgetCache();
    lastDraw = -1;
    ResetPatches();
}

// A listener left in the registry would be called on a destroyed object.
CommandBufferBase::~CommandBufferBase()
{
    if (device && device->registry)
        device->registry->RemoveListener(registryListener);
}

bool CommandBufferBase::DrawQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const Geom::Vec2&, const Geom::Vec2&)
{
    return false;
}

CommandBuffer::CommandBuffer() : CommandBufferBase(nullptr)
{
    layout = DefaultLayout(false);
    vertexStride = layout.stride;
}

CompactCommandBuffer::CompactCommandBuffer() : CommandBufferBase(nullptr)
{
    layout = DefaultLayout(true);
    vertexStride = layout.stride;
}

// Changes the limits but resizes nothing, so call it before SetDevice, which sizes the staging
// arrays from them; a later increase would let Reserve hand out space past their end. Keep n at or
// below 65536 for the 16-bit indices. With three indices per vertex, quads, at 6 indices for 4
// vertices, run out of vertices first.
void CommandBufferBase::SetMaxVertices(int32_t n)
{
    maxVertices = n;
    maxIndices = 3 * n;
}

int32_t CommandBufferBase::TakeFlushCount()
{
    int32_t count = flushCount;
    flushCount = 0;
    return count;
}

// Compares addresses and clears cached bindings. If a stale pointer stayed, a new object created
// at the same address would look already bound and its bind command would be skipped.
void CommandBufferBase::OnResourceDestroyed(Resource* resource)
{
    if (program == resource)
        program = nullptr;
    if (renderTarget == resource)
        renderTarget = nullptr;
    for (RenderTexture*& texture : textures)
        if (texture == resource)
            texture = nullptr;
    if (vertexBuffer == resource)
        vertexBuffer = nullptr;
    if (indexBuffer == resource)
        indexBuffer = nullptr;
}

// Appends a command; any command but a draw ends draw merging. Returns the
// word index of the command number.
int32_t CommandBufferBase::Record(uint32_t code, std::initializer_list<uint32_t> operands)
{
    // Settling comes before the position is read, so any words it appends do not shift the index
    // returned. settlingClip keeps a command recorded during settling from starting it again.
    if (lazyClip && !settlingClip)
        SettleClipBefore(code);
    int32_t at = commands.Count();
    commands.Add(code);
    for (uint32_t word : operands)
        commands.Add(word);
    lastDraw = -1;
    return at;
}

uint32_t CommandBufferBase::ResourceIndex(Resource* resource)
{
    return uint32_t(resources.FindOrAdd(resource));
}

// Repeated changes of one state between draws collapse into a single command: SetCullMode(1) and
// then SetCullMode(2) leave one command whose operand is 2. The patch is the index of the operand
// word, hence the + 1; patchBlend and patchClip hold the index of the command itself.
void CommandBufferBase::PatchOrRecord(int32_t& patch, uint32_t code, int32_t value)
{
    if (patch != -1) {
        commands[patch] = uint32_t(value);
        return;
    }
    patch = Record(code, {uint32_t(value)}) + 1;
}

// Must run before a draw is recorded. A patch kept across the draw would let a later state change
// rewrite the state that draw was recorded under.
void CommandBufferBase::ResetPatches()
{
    patchClip = patchDepthTest = patchDepthWrite = patchDepthFunc = patchBlend = patchCull = patchFrontFace = -1;
}

// Drops what is believed bound or set, so that setters record again. The -1 of the blend, cull,
// depth and colour mask values lies outside what their setters store after masking, so no real
// setting matches it.
void CommandBufferBase::ForgetCache()
{
    renderTarget = nullptr;
    program = nullptr;
    for (RenderTexture*& texture : textures)
        texture = nullptr;
    vertexBuffer = nullptr;
    indexBuffer = nullptr;
    cull = frontFace = -1;
    for (int32_t& factor : blend)
        factor = -1;
    depthTest = depthWrite = depthFunc = -1;
    polygonFactor = polygonUnits = 0.0f;
    lineWidth = -1.0f;
    colorMask = -1;
}

// Null when there is no entry at the position, as with noOwnVertexBuffers, where the vertex ring
// stays empty.
RenderVertexBuffer* CommandBufferBase::CurrentVertexBuffer() const
{
    return vertexPos < vertexRing.Count() ? vertexRing[vertexPos].Get() : nullptr;
}

RenderIndexBuffer* CommandBufferBase::CurrentIndexBuffer() const
{
    return indexPos < indexRing.Count() ? indexRing[indexPos].Get() : nullptr;
}

RenderIndexBuffer* CommandBufferBase::CurrentExtraIndexBuffer() const
{
    return extraPos < extraIndexRing.Count() ? extraIndexRing[extraPos].Get() : nullptr;
}

// Creates the buffers of the current vertex and index ring entries when the
// rings have not reached them yet.
void CommandBufferBase::EnsureRingEntries()
{
    if (!device)
        return;
    // One Add is enough, because positions start at 0 and advance by one. The ring therefore grows
    // on demand, from one buffer up to kRingSize.
    if (!noOwnVertexBuffers && vertexPos >= vertexRing.Count()) {
        vertexRing.Add(RefPtr<RenderVertexBuffer>(device->CreateVertexBuffer(maxVertices, kUsageStream, layout)));
        Log::Printf("CommandBuffer: #vb=%d", vertexRing.Count());
    }
    if (indexPos >= indexRing.Count()) {
        indexRing.Add(RefPtr<RenderIndexBuffer>(device->CreateIndexBuffer(maxIndices, kUsageStream, false)));
        Log::Printf("CommandBuffer: #ib=%d", indexRing.Count());
    }
}

RenderIndexBuffer* CommandBufferBase::EnsureExtraBuffer()
{
    if (device && extraPos >= extraIndexRing.Count()) {
        extraIndexRing.Add(RefPtr<RenderIndexBuffer>(device->CreateIndexBuffer(maxIndices, kUsageStream, false)));
        Log::Printf("CommandBuffer: #cib=%d", extraIndexRing.Count());
    }
    return CurrentExtraIndexBuffer();
}

// Every fourth buffer left gets a glFlush so the driver starts on the
// buffers already filled.
void CommandBufferBase::MoveRings()
{
    // Recording restarts at the beginning of the staging arrays, so what they held must have been
    // flushed or be no longer wanted.
    usedVertices = uploadedVertices = usedIndices = uploadedIndices = 0;
    int32_t left = vertexPos;
    vertexPos = (vertexPos + 1) % kRingSize;
    indexPos = (indexPos + 1) % kRingSize;
    EnsureRingEntries();
    if (device && (left == 3 || left == 7))
        device->Finish(false);
}

void CommandBufferBase::MoveExtraRing()
{
    usedExtra = uploadedExtra = 0;
    int32_t left = extraPos;
    extraPos = (extraPos + 1) % kRingSize;
    EnsureExtraBuffer();
    if (device && (left == 3 || left == 7))
        device->Finish(false);
}

// Positions return to 0 with the rings, because EnsureRingEntries appends a single buffer and
// relies on the position being no greater than the count.
void CommandBufferBase::ReleaseRings()
{
    vertexRing.Resize(0);
    indexRing.Resize(0);
    extraIndexRing.Resize(0);
    vertexPos = indexPos = extraPos = 0;
}

// Moves the recorder to another device. The old one first replays what was recorded, since those
// commands name its resources, then loses its use count and listener. The rings are released
// before the pointer changes; the new device gets a listener, first ring entries and staging sized
// to the current limits. Calling it again with the same device updates noOwnVertexBuffers and
// nothing else.
void CommandBufferBase::SetDevice(RenderDevice* newDevice, bool noOwnVertexBuffersIn)
{
    noOwnVertexBuffers = noOwnVertexBuffersIn;
    if (newDevice == device)
        return;
    if (device) {
        Flush(true);
        if (holdDevice)
            device->DecrementUseCount();
        if (device->registry)
            device->registry->RemoveListener(registryListener);
    }
    ReleaseRings();
    device = newDevice;
    if (device && device->registry)
        device->registry->AddListener(registryListener);
    usedVertices = uploadedVertices = usedIndices = uploadedIndices = usedExtra = uploadedExtra = 0;
    Reset(true);
    EnsureRingEntries();
    // Rounds up to a multiple of 32: 3 vertices of 28 bytes take 84 bytes and become 96.
    int32_t bytes = (vertexStride * maxVertices + 31) / 32 * 32;
    vertexStaging.Resize(bytes);
    indexStaging.Resize(maxIndices);
}

// The frame counter before its increment decides where the rings start: an even frame goes back to
// position 0, an odd one moves one further, so frames that fit in one buffer alternate between 0
// and 1. The use count taken here is given back by EndFrame, so the two must be paired.
void CommandBufferBase::BeginFrame(bool keepState)
{
    bool wasEven = (frameCount & 1) == 0;
    frameCount++;
    usedVertices = usedIndices = usedExtra = 0;
    Reset(keepState);
    if (wasEven) {
        vertexPos = indexPos = extraPos = 0;
    } else {
        MoveRings();
        if (extraIndexStaging.Count() > 0)
            MoveExtraRing();
    }
    clipDistanceMask = 0;
    if (!keepState && device)
        ResetDeviceState(true);
    if (holdDevice && device)
        device->IncrementUseCount();
}

bool CommandBufferBase::EndFrame(bool keepState)
{
    // The flush comes before the use count drops, because replay still needs the device.
    bool flushed = Flush(keepState);
    if (holdDevice && device)
        device->DecrementUseCount();
    return flushed;
}

// The sums are 64-bit, so a huge request cannot wrap to a negative number and seem to fit. A
// request that fills the buffer exactly fits.
bool CommandBufferBase::HasRoomFor(int32_t vertices, int32_t indices) const
{
    return int64_t(usedVertices) + vertices <= maxVertices && int64_t(usedIndices) + indices <= maxIndices;
}

bool CommandBufferBase::HasRoomForExtraIndices(int32_t count) const
{
    return int64_t(usedExtra) + count <= maxIndices;
}

// Extends the last draw when it is of the same primitive, else records a new
// one.
void CommandBufferBase::RecordDraw(int32_t primitive, int32_t first, int32_t count)
{
    // A draw is four words: code, primitive, first, count. New indices follow the last ones
    // directly, so raising the count is enough: a draw of 6 indices from 0 followed by 6 more of
    // the same primitive becomes one draw of 12. Record clears lastDraw whenever another command
    // comes between.
    if (lastDraw != -1 && commands[lastDraw + 1] == uint32_t(primitive)) {
        commands[lastDraw + 3] += uint32_t(count);
        return;
    }
    lastDraw = Record(kCmdDrawIndexed, {uint32_t(primitive), uint32_t(first), uint32_t(count)});
}

// The shared steps of every reservation: room, counters, bindings and the
// draw. *indicesOut receives where the caller's indexCount indices go.
uint8_t* CommandBufferBase::Reserve(int32_t primitive, int32_t vertexCount, int32_t indexCount, int32_t vertexSize,
                                    uint16_t** indicesOut)
{
    // Runs before any early return, so a refused reservation also ends patching.
    ResetPatches();
    // One-shot flag from the quad callers: it is cleared at once so that a failed reservation
    // cannot leave it to the next.
    const bool quadFans = reservingQuadFans;
    reservingQuadFans = false;
    if (lazyClip)
        SettlePendingDraw();
    // vertexSize may be smaller than the stride but not larger, because the staging bytes are
    // sized for maxVertices at the full stride.
    if (!device || indexCount <= 0 || vertexCount < 0 || vertexSize > vertexStride)
        return nullptr;
    // When the batch is full it is replayed and the rings move on, which sets the counters to
    // zero. A request larger than a whole buffer, such as 70000 vertices against 65536, still
    // fails and returns null.
    if (!HasRoomFor(vertexCount, indexCount)) {
        Flush(true);
        MoveRings();
        if (!HasRoomFor(vertexCount, indexCount))
            return nullptr;
        BindIndexBuffer(CurrentIndexBuffer());
    }
    int32_t v = usedVertices;
    int32_t c = usedIndices;
    usedVertices += vertexCount;
    usedIndices += indexCount;
    *indicesOut = indexStaging.Data() + c;
    // A draw that will merge needs no bind; the vertex buffer of the last draw is still current,
    // because a bind in between would have cleared lastDraw.
    if (!(lastDraw != -1 && commands[lastDraw + 1] == uint32_t(primitive)))
        BindVertexBuffer(CurrentVertexBuffer());
    RecordDraw(primitive, c, indexCount);
    if (lazyClip)
        NotePendingDraw(v, vertexCount, vertexSize, indexCount, quadFans);
    return vertexStaging.Data() + int64_t(v) * vertexSize;
}

// Gives the caller room for count vertices and writes the indices itself, so the caller fills in
// vertices alone. The pointer goes into staging memory and must be filled before the next call
// that may flush, which includes the next reservation.
uint8_t* CommandBufferBase::BeginPrimitives(int32_t type, int32_t count, int32_t vertexSize)
{
    if (type < 0 || type > kCmdQuadStrip) {
        ResetPatches();
        return nullptr;
    }
    int64_t indexCount = IndexCountOf(type, count);
    // Zero makes Reserve refuse a count whose expansion does not fit an int32_t, before the cast
    // below could cut it: a fan of 1000000000 would need 2999999994 indices.
    if (indexCount > INT32_MAX)
        indexCount = 0;
    uint16_t* indices = nullptr;
    reservingQuadFans = (type == kCmdTriangleFan || type == kCmdQuads) && count == 4;
    uint8_t* vertices = Reserve(RecordedPrimitiveOf(type), count, int32_t(indexCount), vertexSize, &indices);
    // Reserve has already advanced usedVertices, so the first vertex of this request is
    // usedVertices - count.
    if (vertices)
        WriteIndexList(indices, type, usedVertices - count, count, int32_t(indexCount));
    return vertices;
}

// The indices of the last `quads` quads reserved, each a fan of four: the
// triangles (v, v+1, v+2) and (v, v+2, v+3). Stored one by one: six built
// on the stack and copied out are read back in wider loads than they were
// written, which waits for the stores to land.
static void WriteQuadFanIndices(uint16_t* indices, int32_t firstVertex, int32_t quads)
{
    for (int32_t v = firstVertex; v < firstVertex + quads * 4; v += 4, indices += 6) {
        indices[0] = uint16_t(v);
        indices[1] = uint16_t(v + 1);
        indices[2] = uint16_t(v + 2);
        indices[3] = uint16_t(v);
        indices[4] = uint16_t(v + 2);
        indices[5] = uint16_t(v + 3);
    }
}

// Reserves without writing indices. The caller fills as many quads as it turns out to need and
// closes with EndQuadFans, which writes them. The upper limit on quads keeps quads * 6 within an
// int32_t.
uint8_t* CommandBufferBase::ReserveQuadFans(int32_t quads, int32_t vertexSize)
{
    if (quads < 1 || quads > INT32_MAX / 6) {
        ResetPatches();
        return nullptr;
    }
    uint16_t* indices = nullptr;
    reservingQuadFans = true;
    return Reserve(kPrimitiveTriangles, quads * 4, quads * 6, vertexSize, &indices);
}

uint8_t* CommandBufferBase::BeginQuadFans(int32_t quads, int32_t vertexSize)
{
    uint8_t* vertices = ReserveQuadFans(quads, vertexSize);
    if (vertices)
        WriteQuadFanIndices(indexStaging.Data() + usedIndices - quads * 6, usedVertices - quads * 4, quads);
    return vertices;
}

// Gives back the unused tail before writing indices. With 10 reserved and 7 used, 12 vertices and
// 18 indices are returned and 42 indices are written. When the tail cannot be given back, the draw
// still covers all reserved quads, so they all get indices.
void CommandBufferBase::EndQuadFans(int32_t reserved, int32_t used)
{
    if (used < reserved && !ShrinkReservation((reserved - used) * 4, (reserved - used) * 6))
        used = reserved;
    if (used > 0 && used * 6 <= usedIndices && used * 4 <= usedVertices)
        WriteQuadFanIndices(indexStaging.Data() + usedIndices - used * 6, usedVertices - used * 4, used);
}

// Undoes the tail of the last reservation by lowering the draw's count and the counters together.
// It works only while that four-word draw is still the last command, and refuses to take the whole
// draw, since at least one index must stay.
bool CommandBufferBase::ShrinkReservation(int32_t vertices, int32_t indices)
{
    if (vertices < 0 || indices < 0 || (vertices | indices) == 0 || lastDraw < 0 ||
        lastDraw + 4 != commands.Count() || vertices > usedVertices || int64_t(indices) >= commands[lastDraw + 3] ||
        (hasPendingDraw && (vertices > pendingDraw.vertexCount || indices >= pendingDraw.indexCount)))
        return false;
    commands[lastDraw + 3] -= uint32_t(indices);
    usedVertices -= vertices;
    usedIndices -= indices;
    if (hasPendingDraw) {
        pendingDraw.vertexCount -= vertices;
        pendingDraw.indexCount -= indices;
    }
    return true;
}

uint8_t* CommandBufferBase::AddIndexedPrimitives(int32_t primitive, int32_t vertexCount, int32_t vertexSize,
                                                 const uint16_t* indices, int32_t indexCount)
{
    uint16_t* out = nullptr;
    uint8_t* vertices = Reserve(primitive, vertexCount, indexCount, vertexSize, &out);
    if (!vertices)
        return nullptr;
    // The caller's indices count from 0 within its own vertices; adding the first reserved vertex
    // moves them, so 0, 1, 2 become 100, 101, 102 when 100 vertices were used before.
    uint16_t v = uint16_t(usedVertices - vertexCount);
    for (int32_t i = 0; i < indexCount; i++)
        out[i] = uint16_t(indices[i] + v);
    return vertices;
}

bool CommandBufferBase::AddPrimitives(int32_t type, const void* vertices, int32_t count)
{
    uint8_t* out = BeginPrimitives(type, count, 32);
    if (!out)
        return false;
    std::memcpy(out, vertices, size_t(count) * 32);
    return true;
}

bool CommandBufferBase::WriteQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                                  const Geom::Vec2& uv0, const Geom::Vec2& uv1, int32_t vertexSize)
{
    // Nothing to draw counts as success and takes no space.
    if (width <= 0 || height <= 0)
        return true;
    bool compact = vertexSize == int32_t(sizeof(CompactVertex));
    uint8_t* out = BeginPrimitives(kCmdTriangleFan, 4, vertexSize);
    if (!out)
        return false;
    float left = float(x), top = float(y);
    float right = float(int64_t(x) + width), bottom = float(int64_t(y) + height);
    // Corners run round the rectangle, top left, top right, bottom right, bottom left, as a fan
    // needs: the triangles are (0, 1, 2) and (0, 2, 3).
    const float corners[4][4] = {{left, top, uv0.x, uv0.y},
                                 {right, top, uv1.x, uv0.y},
                                 {right, bottom, uv1.x, uv1.y},
                                 {left, bottom, uv0.x, uv1.y}};
    for (int32_t i = 0; i < 4; i++) {
        uint8_t* at = out + i * vertexSize;
        if (compact) {
            CompactVertex vertex{corners[i][0], corners[i][1], 0.0f, color, corners[i][2], corners[i][3], 0, 0};
            std::memcpy(at, &vertex, sizeof(vertex));
        } else {
            // Vertices longer than the screen vertex keep their further fields zero.
            CommandVertex vertex{corners[i][0], corners[i][1], 0.0f, color, corners[i][2], corners[i][3], 0.0f, 0.0f};
            std::memcpy(at, &vertex, sizeof(vertex));
            std::memset(at + sizeof(vertex), 0, size_t(vertexSize) - sizeof(vertex));
        }
    }
    return true;
}

bool CommandBuffer::DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                             const Geom::Vec2& uv0, const Geom::Vec2& uv1)
{
    return WriteQuad(x, y, width, height, color, uv0, uv1, int32_t(sizeof(CommandVertex)));
}

bool CompactCommandBuffer::DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                                    const Geom::Vec2& uv0, const Geom::Vec2& uv1)
{
    return WriteQuad(x, y, width, height, color, uv0, uv1, int32_t(sizeof(CompactVertex)));
}

bool CommandBufferBase::DrawSolidQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color)
{
    Geom::Vec2 zero{0.0f, 0.0f};
    return WriteQuad(x, y, width, height, color, zero, zero, int32_t(sizeof(CommandVertex)));
}

// Draws an index range the caller already has in place, so it reserves nothing and starts a
// command of its own even when the last draw has the same primitive.
void CommandBufferBase::AppendDraw(int32_t primitive, int32_t first, int32_t count)
{
    ResetPatches();
    if (lazyClip)
        CommitClip();
    lastDraw = Record(kCmdDrawIndexed, {uint32_t(primitive), uint32_t(first), uint32_t(count)});
}

void CommandBufferBase::DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances)
{
    ResetPatches();
    lastDraw = Record(kCmdDrawIndexedInstanced,
                      {uint32_t(primitive), uint32_t(first), uint32_t(count), uint32_t(instances)});
}

// Writes 3 + 2n words: for n = 2 they are code, primitive, 2, two firsts, two counts. The loops
// append straight to commands behind the Record call, so nothing may be recorded between them.
void CommandBufferBase::MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n)
{
    if (n <= 0)
        return;
    ResetPatches();
    Record(kCmdMultiDrawIndexed, {uint32_t(primitive), uint32_t(n)});
    for (int32_t i = 0; i < n; i++)
        commands.Add(uint32_t(firsts[i]));
    for (int32_t i = 0; i < n; i++)
        commands.Add(uint32_t(counts[i]));
}

void CommandBufferBase::BindExtraIndexBuffer()
{
    if (extraIndexStaging.Count() == 0)
        extraIndexStaging.Resize(maxIndices);
    BindIndexBuffer(EnsureExtraBuffer());
}

// Reserves indices in the separate extra ring for vertices that are already in place. Strips, fans
// and quads are refused, because the indices are the caller's and no expansion happens. The
// pointer is to be filled before the next flush.
uint16_t* CommandBufferBase::AddExtraIndices(int32_t primitive, int32_t count)
{
    if (!device || count <= 0 ||
        (primitive != kPrimitivePoints && primitive != kPrimitiveLines && primitive != kPrimitiveTriangles))
        return nullptr;
    ResetPatches();
    if (!HasRoomForExtraIndices(count)) {
        Flush(true);
        MoveExtraRing();
        if (!HasRoomForExtraIndices(count))
            return nullptr;
        // The cache is emptied first, since BindVertexBuffer skips a buffer it holds as bound;
        // this way the new batch gets its bind command.
        if (RenderVertexBuffer* cached = vertexBuffer) {
            vertexBuffer = nullptr;
            BindVertexBuffer(cached);
        }
        BindExtraIndexBuffer();
    }
    if (extraIndexStaging.Count() < maxIndices)
        extraIndexStaging.Resize(maxIndices);
    if (lazyClip)
        CommitClip();
    int32_t c = usedExtra;
    usedExtra += count;
    RecordDraw(primitive, c, count);
    return extraIndexStaging.Data() + c;
}

bool CommandBufferBase::AddExtraIndicesFrom(int32_t primitive, const uint16_t* indices, int32_t count)
{
    uint16_t* out = AddExtraIndices(primitive, count);
    if (!out)
        return false;
    std::memcpy(out, indices, size_t(count) * 2);
    return true;
}

// False means the program was already current, not that the call failed. Cached uniforms go with
// the old program, so values set afterwards are recorded afresh.
bool CommandBufferBase::SetProgram(RenderProgram* newProgram)
{
    if (newProgram == program)
        return false;
    uniformCache.Clear();
    program = newProgram;
    Record(kCmdSetProgram, {ResourceIndex(newProgram)});
    return true;
}

void CommandBufferBase::SetTexture(int32_t kind, int32_t unit, RenderTexture* texture)
{
    // The unsigned cast folds the negative case into one test: -1 becomes 4294967295 and is
    // refused.
    if (uint32_t(unit) > 15 || textures[unit] == texture)
        return;
    textures[unit] = texture;
    Record(kCmdBindTexture, {uint32_t(kind), uint32_t(unit), ResourceIndex(texture)});
}

// Recorded even when the units are already empty in the cache. Bits above 15 are dropped, as there
// are 16 tracked units; mask 0x5 clears units 0 and 2.
void CommandBufferBase::UnbindTextures(uint32_t mask)
{
    mask &= 0xFFFF;
    for (int32_t unit = 0; unit < 16; unit++)
        if (mask & (1u << unit))
            textures[unit] = nullptr;
    Record(kCmdUnbindTextures, {mask});
}

void CommandBufferBase::UnbindTexture(int32_t unit)
{
    if (uint32_t(unit) > 15)
        return;
    textures[unit] = nullptr;
    Record(kCmdUnbindTexture, {uint32_t(unit)});
}

void CommandBufferBase::SetActiveTextureUnit(int32_t unit)
{
    if (uint32_t(unit) > 15)
        return;
    Record(kCmdSetActiveTextureUnit, {uint32_t(unit)});
}

// Skips a bind already in effect, which also keeps the current draw open for merging, because
// Record would close it.
void CommandBufferBase::BindVertexBuffer(RenderVertexBuffer* buffer)
{
    if (buffer == vertexBuffer)
        return;
    vertexBuffer = buffer;
    Record(kCmdBindVertexBuffer, {ResourceIndex(buffer)});
}

void CommandBufferBase::BindIndexBuffer(RenderIndexBuffer* buffer)
{
    if (buffer == indexBuffer)
        return;
    indexBuffer = buffer;
    Record(kCmdBindIndexBuffer, {ResourceIndex(buffer)});
}

void CommandBufferBase::SetRenderTarget(RenderFrameBuffer* frameBuffer)
{
    renderTarget = frameBuffer;
    Record(kCmdBindFrameBuffer, {ResourceIndex(frameBuffer)});
}

void CommandBufferBase::GenerateMipmaps() { Record(kCmdGenerateMipmaps, {}); }

void CommandBufferBase::SetTextureFilter(bool magnifyLinear, int32_t minifyMode)
{
    Record(kCmdSetTextureFilter, {uint32_t(magnifyLinear), uint32_t(minifyMode)});
}

void CommandBufferBase::SetTextureWrap(bool clampS, bool clampT)
{
    Record(kCmdSetTextureWrap, {uint32_t(clampS), uint32_t(clampT)});
}

void CommandBufferBase::AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face)
{
    Record(kCmdAttachTexture, {uint32_t(attachment), ResourceIndex(texture), uint32_t(level), uint32_t(face)});
}

void CommandBufferBase::CopyFrameBufferToTexture(int32_t level, int32_t face)
{
    Record(kCmdCopyFrameBufferToTexture, {uint32_t(level), uint32_t(face)});
}

void CommandBufferBase::CopyFrameBuffer(int32_t value, Resource* source, Resource* destination)
{
    uint32_t from = ResourceIndex(source);
    uint32_t to = ResourceIndex(destination);
    Record(kCmdCopyFrameBuffer, {uint32_t(value), from, to});
}

bool CommandBufferBase::SetBlendMode(int32_t mode)
{
    const BlendPair* pair = GetBlendMode(mode);
    if (!pair)
        return false;
    SetBlendFunc(pair->source, pair->destination, pair->source, pair->destination);
    return true;
}

void CommandBufferBase::SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha)
{
    const int32_t factors[4] = {srcColor & 0xFF, dstColor & 0xFF, srcAlpha & 0xFF, dstAlpha & 0xFF};
    if (std::memcmp(factors, blend, sizeof(factors)) == 0)
        return;
    std::memcpy(blend, factors, sizeof(factors));
    // patchBlend is the index of the command word; its four operands follow at + 1 to + 4.
    if (patchBlend == -1) {
        patchBlend = Record(kCmdSetBlendFunc, {uint32_t(factors[0]), uint32_t(factors[1]), uint32_t(factors[2]),
                                              uint32_t(factors[3])});
        return;
    }
    for (int32_t i = 0; i < 4; i++)
        commands[patchBlend + 1 + i] = uint32_t(factors[i]);
}

void CommandBufferBase::SetFrontFace(int32_t face)
{
    if (face == frontFace)
        return;
    frontFace = face;
    PatchOrRecord(patchFrontFace, kCmdSetFrontFace, face);
}

// Saves the cached face, which is -1 when none was set since the cache was forgotten; PopFrontFace
// turns that into 0.
void CommandBufferBase::PushFrontFace(int32_t face)
{
    frontFaceStack.Add(frontFace);
    SetFrontFace(face);
}

void CommandBufferBase::PopFrontFace()
{
    if (frontFaceStack.Count() == 0)
        return;
    int32_t face = frontFaceStack.Last();
    frontFaceStack.RemoveAt(frontFaceStack.Count() - 1);
    SetFrontFace(face < 0 ? 0 : face);
}

void CommandBufferBase::SetCullMode(int32_t mode)
{
    mode &= 0xFF;
    if (mode == cull)
        return;
    cull = mode;
    PatchOrRecord(patchCull, kCmdSetCullMode, mode);
}

void CommandBufferBase::SetDepthFunc(int32_t function)
{
    function &= 0xFF;
    if (function == depthFunc)
        return;
    depthFunc = function;
    PatchOrRecord(patchDepthFunc, kCmdSetDepthFunc, function);
}

void CommandBufferBase::SetDepthWrite(int32_t on)
{
    on &= 0xFF;
    if (on == depthWrite)
        return;
    depthWrite = on;
    PatchOrRecord(patchDepthWrite, kCmdSetDepthWrite, on);
}

void CommandBufferBase::SetDepthTest(int32_t on)
{
    on &= 0xFF;
    if (on == depthTest)
        return;
    depthTest = on;
    PatchOrRecord(patchDepthTest, kCmdSetDepthTest, on);
}

void CommandBufferBase::SetColorWriteMask(int32_t mask)
{
    mask &= 15;
    if (mask == colorMask)
        return;
    colorMask = mask;
    Record(kCmdSetColorWriteMask, {uint32_t(mask)});
}

void CommandBufferBase::SetLineWidth(float width)
{
    if (width == lineWidth)
        return;
    lineWidth = width;
    Record(kCmdSetLineWidth, {FloatBits(width)});
}

void CommandBufferBase::SetPolygonOffset(float factor, float units)
{
    if (factor == polygonFactor && units == polygonUnits)
        return;
    polygonFactor = factor;
    polygonUnits = units;
    Record(kCmdSetPolygonOffset, {FloatBits(factor), FloatBits(units)});
}

void CommandBufferBase::SetClearColor(uint32_t color) { Record(kCmdSetClearColor, {color}); }

void CommandBufferBase::SetClearDepth(float depth) { Record(kCmdSetClearDepth, {FloatBits(depth)}); }

void CommandBufferBase::SetClearStencil(int32_t value) { Record(kCmdSetClearStencil, {uint32_t(value)}); }

void CommandBufferBase::Clear(int32_t flags)
{
    Record(kCmdClear, {uint32_t(flags)});
    // A clear depends on the scissor and write masks, so state changes after it must become new
    // commands rather than rewrite those before it.
    ResetPatches();
}

void CommandBufferBase::SetDrawBufferMask(int32_t mask) { Record(kCmdSetDrawBufferMask, {uint32_t(mask)}); }

void CommandBufferBase::SetDepthRange(float nearValue, float farValue)
{
    Record(kCmdSetDepthRange, {FloatBits(nearValue), FloatBits(farValue)});
}

void CommandBufferBase::SetClipDistance(int32_t index, bool on)
{
    // The range test also guards the shift, which is undefined for 32 or more. Index 3 sets or
    // clears bit 0x8.
    if (uint32_t(index) < 32)
        clipDistanceMask = on ? clipDistanceMask | (1u << index) : clipDistanceMask & ~(1u << index);
    Record(kCmdSetClipDistance, {uint32_t(index), on ? 1u : 0u});
}

void CommandBufferBase::SetDepthClamp(bool on) { Record(kCmdSetDepthClamp, {on ? 1u : 0u}); }

void CommandBufferBase::SetViewport(const Image::Rect& rect)
{
    Record(kCmdSetViewport, {uint32_t(rect.x), uint32_t(rect.y), uint32_t(rect.width), uint32_t(rect.height)});
    // A later clip rectangle is then recorded after the viewport instead of being patched into a
    // command before it.
    patchClip = -1;
}

void CommandBufferBase::PushViewport(const Image::Rect& rect)
{
    Record(kCmdPushViewport, {uint32_t(rect.x), uint32_t(rect.y), uint32_t(rect.width), uint32_t(rect.height)});
    patchClip = -1;
}

void CommandBufferBase::PopViewport()
{
    Record(kCmdPopViewport, {});
    patchClip = -1;
}

int32_t CommandBufferBase::SetClipRect(const Image::Rect& rect)
{
    return SetClipRectAt(rect, -1);
}

// A clip rectangle whose table index may be known already: the GUI pushes
// and pops one per widget, and a pop restores the rectangle of the push.
int32_t CommandBufferBase::SetClipRectAt(const Image::Rect& rect, int32_t knownIndex)
{
    clipRect = rect;
    // A lazy clip enters the table only when a command records it.
    if (lazyClip) {
        clipIndex = -1;
        return -1;
    }
    // The saved index is a hint: it is used only if the table still holds an equal rectangle
    // there, otherwise FindOrAdd searches. This also covers -1 from a lazy clip.
    const bool known = knownIndex >= 0 && knownIndex < rects.Count() && rects.KeyAt(knownIndex).Equals(rect);
    const int32_t index = known ? knownIndex : rects.FindOrAdd(rect);
    clipIndex = index;
    if (patchClip == -1)
        patchClip = Record(kCmdSetScissor, {uint32_t(index)});
    else
        commands[patchClip + 1] = uint32_t(index);
    return index;
}

// Saves the current rectangle and its index, then narrows. Inside {0, 0, 100, 100}, pushing {50,
// 50, 100, 100} gives {50, 50, 50, 50}. A current rectangle without area means no clipping, so the
// new one is taken as it is, as with noIntersect.
void CommandBufferBase::PushClipRect(const Image::Rect& rect, bool noIntersect)
{
    clipStack.Add(clipRect);
    clipIndexStack.Add(clipIndex);
    Image::Rect r = rect;
    if (clipRect.width > 0 && clipRect.height > 0 && !noIntersect) {
        r.Intersect(clipRect);
        // An empty scissor would switch clipping off; one pixel at the
        // origin draws nothing instead.
        if (r.width < 1 || r.height < 1)
            r = Image::Rect{0, 0, 1, 1};
    }
    SetClipRect(r);
}

bool CommandBufferBase::PopClipRect()
{
    if (clipStack.Count() == 0)
        return false;
    // Both stacks are read before they shrink, and they shrink together so that rectangle and
    // index stay paired.
    SetClipRectAt(clipStack.Last(), clipIndexStack.Last());
    clipStack.Resize(clipStack.Count() - 1);
    clipIndexStack.Resize(clipIndexStack.Count() - 1);
    return true;
}

int32_t CommandBufferBase::LocationOf(const char* name) { return program->GetUniformLocation(name); }

// Scalar and matrix values: skipped when this program's batch already holds
// the same value for the location.
template<class T>
bool CommandBufferBase::RecordUniform(uint32_t code, int32_t location, Array<T>& values, const T& value)
{
    // No program is a failure, but a negative location counts as success: the program does not use
    // the uniform, so there is nothing to set.
    if (!program)
        return false;
    if (location < 0)
        return true;
    constexpr int32_t kFloats = int32_t(sizeof(T) / sizeof(float));
    const float* floats = reinterpret_cast<const float*>(&value);
    // For these types the cache maps a location to an index into values, not to the value. The
    // bound check keeps an index that is past the end of the array from being read.
    const int32_t* cached = uniformCache.Find(location);
    if (cached && *cached < values.Count()) {
        // The cache holds no value with a NaN (below), so equal bytes are
        // equal floats; other bytes may still be equal floats (-0 and 0).
        const float* old = reinterpret_cast<const float*>(&values[*cached]);
        if (SameBytes(old, floats, kFloats) || SameFloats(old, floats, kFloats))
            return true;
    }
    int32_t index = values.Add(value);
    Record(code, {uint32_t(location), uint32_t(index)});
    // A value with a NaN never equals the next one: it is not kept.
    if (HasNaN(floats, kFloats))
        uniformCache.Remove(location);
    else
        uniformCache.Set(location, index);
    return true;
}

template<class T>
bool CommandBufferBase::RecordUniformArray(uint32_t code, int32_t location, Array<T>& values, const T* data,
                                           int32_t count)
{
    // Here a negative location gives false, unlike in RecordUniform.
    if (!program || location < 0)
        return false;
    // The array overwrites the location, so a cached single value would wrongly suppress the next
    // single set.
    uniformCache.Remove(location);
    // The command holds a range: with 5 values stored and 3 added, it names first 5 and count 3. A
    // negative count becomes 0 and still records.
    int32_t first = values.Count();
    if (count < 0)
        count = 0;
    for (int32_t i = 0; i < count; i++)
        values.Add(data[i]);
    Record(code, {uint32_t(location), uint32_t(first), uint32_t(count)});
    return true;
}

bool CommandBufferBase::SetUniformIntAt(int32_t location, int32_t value)
{
    if (!program)
        return false;
    if (location < 0)
        return true;
    // An integer is cached itself, where RecordUniform caches an index. A location must therefore
    // keep to one kind of setter within a program.
    const int32_t* cached = uniformCache.Find(location);
    if (cached && *cached == value)
        return true;
    Record(kCmdUniformInt, {uint32_t(location), uint32_t(value)});
    uniformCache.Set(location, value);
    return true;
}

bool CommandBufferBase::SetUniformFloatAt(int32_t location, float value)
{
    return RecordUniform(kCmdUniformFloat, location, floats, value);
}
bool CommandBufferBase::SetUniformVec2At(int32_t location, const Geom::Vec2& value)
{
    return RecordUniform(kCmdUniformVec2, location, vec2s, value);
}
bool CommandBufferBase::SetUniformVec3At(int32_t location, const Geom::Vec3& value)
{
    return RecordUniform(kCmdUniformVec3, location, vec3s, value);
}
bool CommandBufferBase::SetUniformVec4At(int32_t location, const Geom::Vec4& value)
{
    return RecordUniform(kCmdUniformVec4, location, vec4s, value);
}
bool CommandBufferBase::SetUniformMat2At(int32_t location, const Geom::Mat2& value)
{
    return RecordUniform(kCmdUniformMat2, location, mat2s, value);
}
bool CommandBufferBase::SetUniformMat3At(int32_t location, const Geom::Mat3& value)
{
    return RecordUniform(kCmdUniformMat3, location, mat3s, value);
}
bool CommandBufferBase::SetUniformMat4At(int32_t location, const Geom::Mat4& value)
{
    return RecordUniform(kCmdUniformMat4, location, mat4s, value);
}

bool CommandBufferBase::SetUniformVec4ArrayAt(int32_t location, const Geom::Vec4* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformVec4Array, location, vec4s, values, count);
}
bool CommandBufferBase::SetUniformVec3ArrayAt(int32_t location, const Geom::Vec3* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformVec3Array, location, vec3s, values, count);
}
bool CommandBufferBase::SetUniformVec2ArrayAt(int32_t location, const Geom::Vec2* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformVec2Array, location, vec2s, values, count);
}
bool CommandBufferBase::SetUniformIntArrayAt(int32_t location, const int32_t* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformIntArray, location, ints, values, count);
}
bool CommandBufferBase::SetUniformFloatArrayAt(int32_t location, const float* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformFloatArray, location, floats, values, count);
}
bool CommandBufferBase::SetUniformMat3ArrayAt(int32_t location, const Geom::Mat3* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformMat3Array, location, mat3s, values, count);
}
bool CommandBufferBase::SetUniformMat4ArrayAt(int32_t location, const Geom::Mat4* values, int32_t count)
{
    return RecordUniformArray(kCmdUniformMat4Array, location, mat4s, values, count);
}

// The by-name forms: no program gives false before the name is looked up.
#define COMMAND_BUFFER_BY_NAME(Name, Type)                                                                             \
    bool CommandBufferBase::Name(const char* name, Type value)                                                         \
    {                                                                                                                  \
        return program ? Name##At(LocationOf(name), value) : false;                                                   \
    }
#define COMMAND_BUFFER_ARRAY_BY_NAME(Name, Type)                                                                       \
    bool CommandBufferBase::Name(const char* name, const Type* values, int32_t count)                                  \
    {                                                                                                                  \
        return program ? Name##At(LocationOf(name), values, count) : false;                                           \
    }

// A negative location from the lookup gives true in the single-value forms and false in the array
// forms.
COMMAND_BUFFER_BY_NAME(SetUniformInt, int32_t)
COMMAND_BUFFER_BY_NAME(SetUniformFloat, float)
COMMAND_BUFFER_BY_NAME(SetUniformVec2, const Geom::Vec2&)
COMMAND_BUFFER_BY_NAME(SetUniformVec3, const Geom::Vec3&)
COMMAND_BUFFER_BY_NAME(SetUniformVec4, const Geom::Vec4&)
COMMAND_BUFFER_BY_NAME(SetUniformMat2, const Geom::Mat2&)
COMMAND_BUFFER_BY_NAME(SetUniformMat3, const Geom::Mat3&)
COMMAND_BUFFER_BY_NAME(SetUniformMat4, const Geom::Mat4&)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformVec4Array, Geom::Vec4)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformVec3Array, Geom::Vec3)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformVec2Array, Geom::Vec2)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformIntArray, int32_t)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformFloatArray, float)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformMat3Array, Geom::Mat3)
COMMAND_BUFFER_ARRAY_BY_NAME(SetUniformMat4Array, Geom::Mat4)

bool CommandBufferBase::ForgetUniform(int32_t location)
{
    if (location < 0)
        return false;
    // Nothing is recorded: the cached value is dropped, so the next set is recorded even if it is
    // equal.
    uniformCache.Remove(location);
    return true;
}
