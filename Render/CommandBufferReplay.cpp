// Command buffer replay: Flush uploads what was staged since the last upload,
// replays the word stream onto the device in one pass and empties the batch;
// also the state resets around it and ApplyCachedState.
#include "Render/CommandBuffer.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Profile.h"
#include "Render/BlendMode.h"

#include <cstring>

// Data staged by the recorder and the words that refer to it meet here: Flush settles the last
// lazy clip, uploads the new part of each staging array, then walks the words and hands each
// command to one of three replay functions by its number. Words hold plain values, raw float bits
// or indices into the batch's tables, so the tables must live until the walk ends and are emptied
// together with the stream. The cached state fields mirror the device, and ApplyCachedState sends
// them back to it without recording.
extern IntCVar cv_r_glflush_after_buffer_update;

namespace {

// Words after the command number; -1 for the variable-length multi-draw.
constexpr int8_t kOperandWords[kCommandCount] = {
    1, 1, 3, 1, 1, 1, 1, 0, 2, 2, 1, 1, 4, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
    3, 3, 4, -1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 4, 2, 4, 4, 0, 2, 1, 2, 1, 3,
};

// Reinterprets the bits and converts nothing: the word 0x3F800000 gives 1.0f, where a cast would
// give 1065353216.0f. Copying the bytes avoids reading an integer through a float pointer.
float WordFloat(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

Image::Rect WordRect(const uint32_t* w) { return Image::Rect{int32_t(w[0]), int32_t(w[1]), int32_t(w[2]), int32_t(w[3])}; }

// The value at index of a batch array, or null when the index is outside it
// (a stream edited by hand) or count is 0.
template<class T>
const T* ValueAt(const Array<T>& values, uint32_t index, uint32_t count)
{
    // The index is tested first so that the subtraction cannot wrap, and subtracting avoids the
    // overflow that index + count could have. With 10 values, index 8 and count 3, only 2 remain,
    // so the result is null; count 2 would pass.
    if (count == 0 || index >= uint32_t(values.Count()) || count > uint32_t(values.Count()) - index)
        return nullptr;
    return &values[int32_t(index)];
}

// Vectors and matrices are handed over as a pointer to their first float, so their types must be
// packed floats with nothing in between. Null stays null.
const float* Floats(const void* value) { return static_cast<const float*>(value); }

} // namespace

// Uploads in the order extra indices, vertices, indices; true when any ran.
static bool UploadStaged(CommandBufferBase& cb)
{
    RenderDevice* device = cb.device;
    bool any = false;
    // Used and uploaded counts only differ by what was staged since the last upload. The same
    // offset serves as source and destination, so staging and buffer must keep the same layout.
    if (cb.usedExtra != cb.uploadedExtra) {
        device->BindIndexBuffer(cb.CurrentExtraIndexBuffer());
        device->SetIndexBufferData(cb.extraIndexStaging.Data() + cb.uploadedExtra, cb.uploadedExtra,
                                   cb.usedExtra - cb.uploadedExtra);
        any = true;
    }
    if (cb.usedVertices != cb.uploadedVertices) {
        cb.UploadVertices();
        any = true;
    }
    if (cb.usedIndices != cb.uploadedIndices) {
        device->BindIndexBuffer(cb.CurrentIndexBuffer());
        device->SetIndexBufferData(cb.indexStaging.Data() + cb.uploadedIndices, cb.uploadedIndices,
                                   cb.usedIndices - cb.uploadedIndices);
        any = true;
    }
    return any;
}

// The source offset is in bytes but the destination and count are in vertices: with 100 uploaded,
// 140 used and 32 bytes each, it reads from byte 3200 and sends 40 vertices to position 100. The
// product is taken in 64 bits so a large staging array cannot overflow it.
void CommandBufferBase::UploadVerticesOfSize(int32_t vertexSize)
{
    device->BindVertexBuffer(CurrentVertexBuffer());
    device->SetVertexBufferData(vertexStaging.Data() + int64_t(uploadedVertices) * vertexSize, uploadedVertices,
                                usedVertices - uploadedVertices);
}

// The size must equal the stride at which this buffer's vertices are staged, or every upload after
// the first would start at the wrong byte.
void CommandBuffer::UploadVertices() { UploadVerticesOfSize(32); }

void CompactCommandBuffer::UploadVertices() { UploadVerticesOfSize(28); }

// Returns false only when there is no device; an empty batch counts as success. Both early exits
// come before the use count is touched, so its decrement and increment stay paired.
bool CommandBufferBase::Flush(bool keepState)
{
    ProfileScope scope(3, "CommandBufferBase::Flush");
    if (!device)
        return false;
    // Settling may cut vertices in staging and append scissor and draw words, so it must come
    // before the upload and the replay. Later, the uncut vertices would already be on the device.
    if (lazyClip)
        SettlePendingDraw();
    // Nothing is uploaded for an empty stream; the counters stay as they are, so data staged
    // without a command goes up with a later batch.
    if (commands.Count() == 0)
        return true;
    if (holdDevice)
        device->DecrementUseCount();
    beforeFlush();
    flushCount++;
    if (!keepState)
        ResetDeviceState(true);
    // UploadStaged must stay the left operand: it does the upload, and with the variable at 0 the
    // other order would skip it.
    if (UploadStaged(*this) && cv_r_glflush_after_buffer_update.value != 0)
        device->Finish(false);
    ReplayCommands();
    if (!keepState)
        ResetDeviceState(false);
    // Only now may the stream and its tables go, as the replay reads both. The afterFlush hook
    // therefore finds an empty batch.
    Reset(keepState);
    afterFlush();
    if (holdDevice)
        device->IncrementUseCount();
    return true;
}

// An index outside the table gives null, which the callers pass on to the device. They cast the
// result without a check, so the recorder must have stored a resource of the kind that the command
// expects.
static Resource* TableResource(const CommandBufferBase& cb, uint32_t index)
{
    return index < uint32_t(cb.resources.Count()) ? cb.resources.KeyAt(int32_t(index)) : nullptr;
}

// Commands 0-20: bindings, texture and fixed-function state, single uniforms.
static void ReplayState(CommandBufferBase& cb, RenderDevice& d, uint32_t code, const uint32_t* o)
{
    // Operands are read without a bounds check, because ReplayCommands has already made sure that
    // the whole command lies in the stream.
    switch (code) {
    case kCmdSetProgram: d.SetProgram(static_cast<RenderProgram*>(TableResource(cb, o[0]))); break;
    case kCmdSetActiveTextureUnit: d.SetActiveTextureUnit(int32_t(o[0])); break;
    case kCmdBindTexture:
        d.BindTexture(int32_t(o[0]), int32_t(o[1]), static_cast<RenderTexture*>(TableResource(cb, o[2])));
        break;
    case kCmdUnbindTexture: d.UnbindTexture(int32_t(o[0])); break;
    case kCmdUnbindTextures: d.UnbindTextures(o[0]); break;
    case kCmdBindVertexBuffer: d.BindVertexBuffer(static_cast<RenderVertexBuffer*>(TableResource(cb, o[0]))); break;
    case kCmdBindIndexBuffer: d.BindIndexBuffer(static_cast<RenderIndexBuffer*>(TableResource(cb, o[0]))); break;
    case kCmdGenerateMipmaps: d.GenerateMipmaps(); break;
    case kCmdSetTextureWrap: d.SetTextureWrap(o[0] != 0, o[1] != 0); break;
    case kCmdSetTextureFilter: d.SetTextureFilter(o[0] != 0, int32_t(o[1])); break;
    // Only the low byte counts here and in the blend factors: a word of 0x105 arrives as 5, and -1
    // as 255.
    case kCmdSetCullMode: d.SetCullMode(int32_t(o[0] & 0xFF)); break;
    case kCmdSetFrontFace: d.SetFrontFace(int32_t(o[0])); break;
    case kCmdSetBlendFunc:
        d.SetBlendFunc(int32_t(o[0] & 0xFF), int32_t(o[1] & 0xFF), int32_t(o[2] & 0xFF), int32_t(o[3] & 0xFF));
        break;
    case kCmdUniformInt: d.SetUniformInt(int32_t(o[0]), int32_t(o[1])); break;
    case kCmdUniformFloat:
        // Uniform words carry an index into the batch's value array. When it is out of range the
        // call is dropped and the uniform keeps its earlier value.
        if (const float* f = ValueAt(cb.floats, o[1], 1))
            d.SetUniformFloat(int32_t(o[0]), *f);
        break;
    case kCmdUniformVec2:
        if (const Geom::Vec2* v = ValueAt(cb.vec2s, o[1], 1))
            d.SetUniformVec2(int32_t(o[0]), Floats(v));
        break;
    case kCmdUniformVec3:
        if (const Geom::Vec3* v = ValueAt(cb.vec3s, o[1], 1))
            d.SetUniformVec3(int32_t(o[0]), Floats(v));
        break;
    case kCmdUniformVec4:
        if (const Geom::Vec4* v = ValueAt(cb.vec4s, o[1], 1))
            d.SetUniformVec4(int32_t(o[0]), Floats(v));
        break;
    case kCmdUniformMat2:
        if (const Geom::Mat2* m = ValueAt(cb.mat2s, o[1], 1))
            d.SetUniformMat2(int32_t(o[0]), Floats(m), false);
        break;
    case kCmdUniformMat3:
        if (const Geom::Mat3* m = ValueAt(cb.mat3s, o[1], 1))
            d.SetUniformMat3(int32_t(o[0]), Floats(m), false);
        break;
    case kCmdUniformMat4:
        if (const Geom::Mat4* m = ValueAt(cb.mat4s, o[1], 1))
            d.SetUniformMat4(int32_t(o[0]), Floats(m), false);
        break;
    default: break;
    }
}

// Commands 21-27: (location, first, count); count 0 passes null values. A
// range outside its array is dropped.
static void ReplayUniformArray(CommandBufferBase& cb, RenderDevice& d, uint32_t code, const uint32_t* o)
{
    int32_t location = int32_t(o[0]);
    uint32_t first = o[1], count = o[2];
    const void* data = nullptr;
    // The first switch only picks the array and checks the range, the second makes the call. This
    // lets a single test between them cover all seven types.
    switch (code) {
    case kCmdUniformVec4Array: data = ValueAt(cb.vec4s, first, count); break;
    case kCmdUniformVec3Array: data = ValueAt(cb.vec3s, first, count); break;
    case kCmdUniformVec2Array: data = ValueAt(cb.vec2s, first, count); break;
    case kCmdUniformIntArray: data = ValueAt(cb.ints, first, count); break;
    case kCmdUniformFloatArray: data = ValueAt(cb.floats, first, count); break;
    case kCmdUniformMat3Array: data = ValueAt(cb.mat3s, first, count); break;
    case kCmdUniformMat4Array: data = ValueAt(cb.mat4s, first, count); break;
    default: break;
    }
    // Null alone does not mean failure, since ValueAt also returns it for count 0. Only a range
    // that asked for values and found none is dropped.
    if (count != 0 && !data)
        return;
    int32_t n = int32_t(count);
    switch (code) {
    case kCmdUniformVec4Array: d.SetUniformVec4Array(location, n, Floats(data)); break;
    case kCmdUniformVec3Array: d.SetUniformVec3Array(location, n, Floats(data)); break;
    case kCmdUniformVec2Array: d.SetUniformVec2Array(location, n, Floats(data)); break;
    case kCmdUniformIntArray: d.SetUniformIntArray(location, n, static_cast<const int32_t*>(data)); break;
    case kCmdUniformFloatArray: d.SetUniformFloatArray(location, n, Floats(data)); break;
    case kCmdUniformMat3Array: d.SetUniformMat3Array(location, n, Floats(data), false); break;
    case kCmdUniformMat4Array: d.SetUniformMat4Array(location, n, Floats(data), false); break;
    default: break;
    }
}

// Commands 28-52: draws, depth, clears, targets and viewports.
static void ReplayFrame(CommandBufferBase& cb, RenderDevice& d, uint32_t code, const uint32_t* o)
{
    switch (code) {
    case kCmdDrawIndexed: d.DrawIndexed(int32_t(o[0]), int32_t(o[1]), int32_t(o[2])); break;
    case kCmdDrawIndexedInstanced:
        d.DrawIndexedInstanced(int32_t(o[0]), int32_t(o[1]), int32_t(o[2]), int32_t(o[3]));
        break;
    case kCmdMultiDrawIndexed: {
        // The operands are the primitive, n, then two runs of n words. For n = 3 the runs are o[2]
        // to o[4] and o[5] to o[7]. Both pointers lead straight into the stream, so nothing is
        // copied.
        int32_t n = int32_t(o[1]);
        d.MultiDrawIndexed(int32_t(o[0]), reinterpret_cast<const int32_t*>(o + 2),
                           reinterpret_cast<const int32_t*>(o + 2 + n), n);
        break;
    }
    case kCmdSetDepthTest: d.SetDepthTest(o[0] != 0); break;
    case kCmdSetDepthWrite: d.SetDepthWrite(o[0] != 0); break;
    case kCmdSetDepthFunc: d.SetDepthFunc(int32_t(o[0] & 0xFF)); break;
    case kCmdSetPolygonOffset: d.SetPolygonOffset(WordFloat(o[0]), WordFloat(o[1])); break;
    case kCmdSetClearColor: {
        Image::Color color;
        // The colour travels as four raw bytes in one word, so it is copied rather than converted
        // and keeps the byte order it was recorded with.
        std::memcpy(&color, o, 4);
        d.SetClearColor(color);
        break;
    }
    case kCmdSetClearDepth: d.SetClearDepth(WordFloat(o[0])); break;
    case kCmdSetClearStencil: d.SetClearStencil(int32_t(o[0])); break;
    case kCmdClear: d.Clear(int32_t(o[0])); break;
    case kCmdSetColorWriteMask: d.SetColorWriteMask(int32_t(o[0])); break;
    case kCmdSetScissor:
        // A rectangle index outside the table leaves the previous scissor in force.
        if (o[0] < uint32_t(cb.rects.Count()))
            d.SetScissor(cb.rects.KeyAt(int32_t(o[0])));
        break;
    case kCmdSetDrawBufferMask: d.SetDrawBufferMask(int32_t(o[0])); break;
    case kCmdBindFrameBuffer: d.BindFrameBuffer(static_cast<RenderFrameBuffer*>(TableResource(cb, o[0]))); break;
    case kCmdAttachTexture:
        d.AttachTexture(int32_t(o[0]), static_cast<RenderTexture*>(TableResource(cb, o[1])), int32_t(o[2]),
                        int32_t(o[3]));
        break;
    case kCmdSetDepthRange: d.SetDepthRange(WordFloat(o[0]), WordFloat(o[1])); break;
    case kCmdSetViewport: d.SetViewport(WordRect(o)); break;
    case kCmdPushViewport: {
        // The viewport to save is asked of the device during replay, since it depends on the
        // commands replayed before this one.
        Image::Rect saved;
        d.GetViewport(saved);
        cb.viewportStack.Add(saved);
        d.SetViewport(WordRect(o));
        break;
    }
    case kCmdPopViewport:
        // A pop without a matching push does nothing.
        if (cb.viewportStack.Count() > 0) {
            d.SetViewport(cb.viewportStack.Last());
            cb.viewportStack.RemoveAt(cb.viewportStack.Count() - 1);
        }
        break;
    case kCmdCopyFrameBufferToTexture: d.CopyFrameBufferToTexture(int32_t(o[0]), int32_t(o[1])); break;
    case kCmdSetLineWidth: d.SetLineWidth(WordFloat(o[0])); break;
    case kCmdSetClipDistance: d.SetClipDistance(int32_t(o[0]), o[1] != 0); break;
    case kCmdSetDepthClamp: d.SetDepthClamp(o[0] != 0); break;
    case kCmdCopyFrameBuffer: d.CopyFrameBuffer(int32_t(o[0]), TableResource(cb, o[1]), TableResource(cb, o[2])); break;
    default: break;
    }
}

// One pass over the stream. A word that is no command is skipped on its own;
// a command cut off by the end of the stream ends the replay.
void CommandBufferBase::ReplayCommands()
{
    // The pointer and the end are taken once, so nothing may record into this buffer during the
    // pass: growing the array could move the words.
    const uint32_t* w = commands.Data();
    int32_t end = commands.Count();
    int32_t at = 0;
    while (at < end) {
        uint32_t code = w[at];
        if (code >= kCommandCount) {
            at++;
            continue;
        }
        int64_t length = kOperandWords[code];
        // The multi-draw's n is its second operand, at + 2, and is read only if that word exists.
        // Otherwise the length is set to end, which is always too long for the test below and
        // stops the replay. In 64 bits even the largest n cannot wrap to a short length.
        if (length < 0)
            length = end - at > 2 ? 2 + 2 * int64_t(w[at + 2]) : end;
        // With end 13, a three-operand draw at 10 has only two words after it, so 3 > 2 ends the
        // pass before any operand is read.
        if (length > end - at - 1)
            break;
        const uint32_t* o = w + at + 1;
        at += 1 + int32_t(length);
        // Dispatch relies on the order of the command numbers: a new command must be numbered
        // within the group whose function handles it, and needs its entry in kOperandWords at the
        // same position.
        if (code <= kCmdUniformMat4)
            ReplayState(*this, *device, code, o);
        else if (code <= kCmdUniformMat4Array)
            ReplayUniformArray(*this, *device, code, o);
        else
            ReplayFrame(*this, *device, code, o);
    }
}

// The full form puts the device into a known state before a replay and writes the same values to
// the cache. The short form, used after it, lets go of the buffers and the program and restores
// blending, but leaves the cache to Reset.
void CommandBufferBase::ResetDeviceState(bool full)
{
    RenderDevice& d = *device;
    if (!full) {
        d.BindVertexBuffer(nullptr);
        d.BindIndexBuffer(nullptr);
        d.SetProgram(nullptr);
        d.SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha, kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
        return;
    }
    d.UnbindTextures(0xFFFFFFFFu);
    d.SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha, kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
    d.SetProgram(nullptr);
    d.SetDepthTest(true);
    d.SetDepthWrite(true);
    d.SetCullMode(0);
    d.SetDepthFunc(1);
    d.SetPolygonOffset(0.0f, 0.0f);
    d.SetColorWriteMask(15);
    // The cache says front face 0, so the device is told so too.
    d.SetFrontFace(0);
    // Forgetting comes before the assignments, so that it cannot wipe the values just sent to the
    // device.
    ForgetCache();
    blend[0] = blend[2] = kBlendSrcAlpha;
    blend[1] = blend[3] = kBlendOneMinusSrcAlpha;
    cull = frontFace = 0;
    depthTest = depthWrite = depthFunc = 1;
    colorMask = 15;
}

// Empties the batch but not the staging arrays: marking all that is used as uploaded makes the
// next Flush send only what is added after this point. Anything staged but not yet sent would be
// skipped, so Flush uploads first.
void CommandBufferBase::Reset(bool keepState)
{
    uploadedVertices = usedVertices;
    uploadedIndices = usedIndices;
    uploadedExtra = usedExtra;
    // This is a position in the word stream, which is emptied below; an old one could point into a
    // command of the next batch.
    lastDraw = -1;
    ResetPatches();
    // Resources and rectangles are named in the stream by index, so these tables are emptied along
    // with the words that use them.
    EmptyKeepingCapacity(resources);
    commands.Resize(0);
    ints.Resize(0);
    floats.Resize(0);
    vec2s.Resize(0);
    vec3s.Resize(0);
    vec4s.Resize(0);
    mat2s.Resize(0);
    mat3s.Resize(0);
    mat4s.Resize(0);
    EmptyKeepingCapacity(rects);
    uniformCache.Clear();
    // Anything may set the device's scissor between batches.
    streamClipKnown = false;
    // A pending draw is judged as the tail of the last draw command, which no longer exists.
    hasPendingDraw = false;
    if (!keepState)
        ForgetCache();
}

// Talks to the device directly and records nothing, so it takes effect at once, ahead of any
// commands still waiting in the batch.
void CommandBufferBase::ApplyCachedState()
{
    if (!device)
        return;
    RenderDevice& d = *device;
    d.SetScissor(clipRect);
    // The scissor was set outside the stream, so the next clip to be committed is recorded even if
    // it equals the last one.
    streamClipKnown = false;
    d.SetProgram(program);
    // A negative field means the value is not known, and the device then keeps its own. The blend
    // factors go in one call, so all four must be known.
    if (blend[0] >= 0 && blend[1] >= 0 && blend[2] >= 0 && blend[3] >= 0)
        d.SetBlendFunc(blend[0], blend[1], blend[2], blend[3]);
    if (cull >= 0)
        d.SetCullMode(cull);
    if (frontFace >= 0)
        d.SetFrontFace(frontFace);
    if (depthTest >= 0)
        d.SetDepthTest(depthTest != 0);
    if (depthWrite >= 0)
        d.SetDepthWrite(depthWrite != 0);
    if (depthFunc >= 0)
        d.SetDepthFunc(depthFunc);
    d.SetPolygonOffset(polygonFactor, polygonUnits);
    if (colorMask >= 0)
        d.SetColorWriteMask(colorMask);
    // All 16 units are written, including those with no texture, which get kind 0 and null so that
    // no earlier binding survives.
    for (int32_t unit = 0; unit < 16; unit++)
        d.BindTexture(textures[unit] ? textures[unit]->kind : 0, unit, textures[unit]);
}
