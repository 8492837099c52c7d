// RenderDeviceGLES20: vertex and index buffers, vertex attribute binding by
// name, draw calls with their statistics, frame buffers, render buffers,
// draw-buffer selection and the device's own back buffer.
#include "Render/RenderDeviceGLES20.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Render/BufferGLES20.h"
#include "Render/FrameBufferGLES20.h"
#include "Render/ShaderGLES20.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"

#include <algorithm>
#include <utility>

static GLenum UsageToGl(int32_t usage)
{
    if (usage == kUsageStatic)
        return GL_STATIC_DRAW;
    return usage == kUsageDynamic ? GL_DYNAMIC_DRAW : GL_STREAM_DRAW;
}

void RenderDeviceGLES20::PrefetchBufferNames()
{
    // Only the shortfall is generated, so calling this on a full queue costs nothing and a partly
    // used queue is topped up to one batch.
    int32_t missing = kBufferNameBatch - bufferNames.Count();
    if (missing <= 0)
        return;
    // Zeroed because glGenBuffers writes nothing when it fails; the zeros then travel through the
    // queue and the create operations take them as a failure.
    uint32_t names[kBufferNameBatch] = {};
    g_gl.glGenBuffers(missing, names);
    for (int32_t i = 0; i < missing; i++)
        bufferNames.Push(names[i]);
}

// The next pre-generated buffer name, refilling the queue when it is empty.
static uint32_t TakeBufferName(RenderDeviceGLES20* device)
{
    if (device->bufferNames.IsEmpty())
        device->PrefetchBufferNames();
    if (device->bufferNames.IsEmpty())
        return 0;
    // The name is copied out before Pop removes its entry.
    uint32_t name = device->bufferNames.Front();
    device->bufferNames.Pop();
    return name;
}

RenderVertexBuffer* RenderDeviceGLES20::CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout)
{
    VertexBufferGLES20* buffer = new VertexBufferGLES20(layout);
    registry->Register(buffer);
    buffer->name = TakeBufferName(this);
    buffer->usage = UsageToGl(usage);
    buffer->count = count;
    // The size is reckoned in 64 bits with negative inputs taken as 0: 1000 vertices with a stride
    // of 32 count as 32000 bytes.
    buffer->SetMemorySize(uint64_t(std::max(count, 0)) * uint64_t(std::max(layout.stride, 0)));
    if (buffer->name == 0) {
        delete buffer;
        return nullptr;
    }
    // The upload works on the bound buffer, so the new one has to be bound first. It stays bound
    // afterwards and displaces the caller's vertex buffer.
    BindVertexBuffer(buffer);
    // Null data reserves storage for count vertices with undefined contents. A count of 0 or less
    // fails the range check in UploadRange, and the buffer is still returned.
    SetVertexBufferData(nullptr, 0, count);
    return buffer;
}

RenderIndexBuffer* RenderDeviceGLES20::CreateIndexBuffer(int32_t count, int32_t usage, bool wide)
{
    IndexBufferGLES20* buffer = new IndexBufferGLES20();
    registry->Register(buffer);
    buffer->name = TakeBufferName(this);
    buffer->usage = UsageToGl(usage);
    buffer->count = count;
    // The draw calls choose GL_UNSIGNED_SHORT or GL_UNSIGNED_INT from this size and use it to turn
    // index positions into byte offsets.
    buffer->indexSize = wide ? 4 : 2;
    buffer->SetMemorySize(uint64_t(std::max(count, 0)) * uint64_t(buffer->indexSize));
    if (buffer->name == 0) {
        delete buffer;
        return nullptr;
    }
    // As with vertex buffers, the upload needs the binding, and the new index buffer remains the
    // bound one.
    BindIndexBuffer(buffer);
    SetIndexBufferData(nullptr, 0, count);
    return buffer;
}

bool RenderDeviceGLES20::BindVertexBuffer(RenderVertexBuffer* buffer)
{
    VertexBufferGLES20* glBuffer = static_cast<VertexBufferGLES20*>(buffer);
    if (glBuffer == boundVertexBuffer)
        return true;
    boundVertexBuffer = glBuffer;
    // glVertexAttribPointer records the array buffer bound at the time of the call, so the
    // existing pointers still refer to the previous buffer. Clearing the flag makes the next draw
    // run BindAttributes; without that it would read the old vertices.
    attributesValid = false;
    g_gl.glBindBuffer(GL_ARRAY_BUFFER, glBuffer ? glBuffer->name : 0);
    return true;
}

bool RenderDeviceGLES20::BindIndexBuffer(RenderIndexBuffer* buffer)
{
    IndexBufferGLES20* glBuffer = static_cast<IndexBufferGLES20*>(buffer);
    if (glBuffer == boundIndexBuffer)
        return true;
    // The attribute pointers do not depend on the index buffer, so attributesValid is left alone
    // here.
    boundIndexBuffer = glBuffer;
    g_gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, glBuffer ? glBuffer->name : 0);
    return true;
}

RenderVertexBuffer* RenderDeviceGLES20::GetBoundVertexBuffer()
{
    return boundVertexBuffer;
}

RenderIndexBuffer* RenderDeviceGLES20::GetBoundIndexBuffer()
{
    return boundIndexBuffer;
}

// A range of elements into a buffer: the first upload allocates the whole
// buffer with its data at offset 0, later ones replace the range. Ranges are
// checked in 64 bits.
static bool UploadRange(GLenum target, const void* data, int32_t first, int32_t count, int32_t capacity,
                        int32_t elementSize, uint32_t usage, bool& allocated, DeviceStatistics& stats)
{
    // With a capacity of 100, first = 90 and count = 10 pass because the sum is 100, while count =
    // 11 is refused. The widening keeps a sum near the 32-bit limit from wrapping to a negative
    // number and passing.
    if (first < 0 || first >= capacity || count <= 0 || int64_t(first) + count > capacity)
        return false;
    int64_t bytes = int64_t(count) * elementSize;
    stats.bytesUploaded += bytes;
    if (allocated) {
        // OpenGL takes the offset in bytes, so element 90 of a buffer with 32-byte elements starts
        // at 2880.
        g_gl.glBufferSubData(target, GLintptr(int64_t(first) * elementSize), GLsizeiptr(bytes), data);
    } else {
        g_gl.glBufferData(target, GLsizeiptr(bytes), data, usage);
        allocated = true;
    }
    return true;
}

bool RenderDeviceGLES20::SetVertexBufferData(const void* data, int32_t first, int32_t count)
{
    VertexBufferGLES20* buffer = boundVertexBuffer;
    if (!buffer)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::SetVertexBufferData");
    return UploadRange(GL_ARRAY_BUFFER, data, first, count, buffer->count, buffer->elementSize, buffer->usage,
                       buffer->allocated, stats);
}

bool RenderDeviceGLES20::SetIndexBufferData(const void* data, int32_t first, int32_t count)
{
    IndexBufferGLES20* buffer = boundIndexBuffer;
    if (!buffer)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::SetIndexBufferData");
    return UploadRange(GL_ELEMENT_ARRAY_BUFFER, data, first, count, buffer->count, buffer->indexSize, buffer->usage,
                       buffer->allocated, stats);
}

bool RenderDeviceGLES20::OrphanVertexBuffer()
{
    VertexBufferGLES20* buffer = boundVertexBuffer;
    if (!buffer)
        return false;
    // Asking for storage of the same size with null data lets the driver hand out fresh memory
    // while pending draws keep reading the old block, which avoids a wait. The contents are
    // undefined until the next upload, and the name and the memory size stay as they were.
    g_gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(int64_t(buffer->count) * buffer->elementSize), nullptr,
                      buffer->usage);
    // The storage now exists, so the next upload takes the glBufferSubData path instead of
    // allocating again.
    buffer->allocated = true;
    return true;
}

bool RenderDeviceGLES20::OrphanIndexBuffer()
{
    IndexBufferGLES20* buffer = boundIndexBuffer;
    if (!buffer)
        return false;
    // The same exchange of storage as for vertex buffers, sized with the index width of 2 or 4
    // bytes.
    g_gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(int64_t(buffer->count) * buffer->indexSize), nullptr,
                      buffer->usage);
    buffer->allocated = true;
    return true;
}

// New storage of count elements; the contents are lost.
static bool ResizeStorage(Resource* buffer, GLenum target, int32_t newCount, int32_t& count, int32_t elementSize,
                          uint32_t usage, bool& allocated)
{
    if (newCount <= 0)
        return false;
    // An unchanged count returns before any OpenGL call, so in this one case the contents survive.
    if (newCount == count)
        return true;
    // count refers to the buffer's own field, so later uploads are checked against the new
    // capacity.
    count = newCount;
    int64_t bytes = int64_t(newCount) * elementSize;
    g_gl.glBufferData(target, GLsizeiptr(bytes), nullptr, usage);
    allocated = true;
    // Keeps the size recorded for the resource in line with its new storage.
    buffer->SetMemorySize(uint64_t(bytes));
    return true;
}

bool RenderDeviceGLES20::ResizeVertexBuffer(int32_t count)
{
    VertexBufferGLES20* buffer = boundVertexBuffer;
    if (!buffer)
        return false;
    return ResizeStorage(buffer, GL_ARRAY_BUFFER, count, buffer->count, buffer->elementSize, buffer->usage,
                         buffer->allocated);
}

bool RenderDeviceGLES20::ResizeIndexBuffer(int32_t count)
{
    IndexBufferGLES20* buffer = boundIndexBuffer;
    if (!buffer)
        return false;
    return ResizeStorage(buffer, GL_ELEMENT_ARRAY_BUFFER, count, buffer->count, buffer->indexSize, buffer->usage,
                         buffer->allocated);
}

static GLenum AttributeTypeToGl(int32_t type)
{
    // Plain and normalised codes share an OpenGL type, since the difference travels as a separate
    // argument in SetVertexAttribute. A code without a case is treated as float.
    switch (type) {
    case kVertexByte:
    case kVertexNormalizedByte:
        return GL_BYTE;
    case kVertexUnsignedByte:
    case kVertexNormalizedUnsignedByte:
        return GL_UNSIGNED_BYTE;
    case kVertexShort:
    case kVertexNormalizedShort:
        return GL_SHORT;
    case kVertexUnsignedShort:
    case kVertexNormalizedUnsignedShort:
        return GL_UNSIGNED_SHORT;
    default:
        return GL_FLOAT;
    }
}

bool RenderDeviceGLES20::SetVertexAttribute(int32_t location, int32_t type, int32_t components, int32_t offset,
                                            int32_t stride)
{
    // With no array buffer bound, OpenGL would take the offset below as an address in client
    // memory.
    if (!boundVertexBuffer)
        return false;
    // The comparison with kVertexFloat yields the normalised flag, so the normalised codes must
    // stay numbered after kVertexFloat and the plain ones at or before it. The last argument is a
    // byte offset into the bound buffer, passed as a pointer because the OpenGL signature demands
    // one.
    g_gl.glVertexAttribPointer(GLuint(location), components, AttributeTypeToGl(type), type > kVertexFloat, stride,
                               reinterpret_cast<const void*>(intptr_t(offset)));
    return true;
}

bool RenderDeviceGLES20::EnableVertexAttribute(int32_t location, bool on)
{
    if (!boundVertexBuffer)
        return false;
    if (on)
        g_gl.glEnableVertexAttribArray(GLuint(location));
    else
        g_gl.glDisableVertexAttribArray(GLuint(location));
    return true;
}

static bool SameBinding(const AttributeBinding& a, const AttributeBinding& b)
{
    // The name and location are not compared, because the caller looks entries up by location and
    // the name does not reach OpenGL. The buffer is compared, so a switch to another buffer with
    // the same layout still sets the pointers again. The stride is one value for the whole table
    // and is checked by the caller.
    return a.attribute.type == b.attribute.type && a.attribute.components == b.attribute.components &&
           a.attribute.offset == b.attribute.offset && a.vertexBuffer == b.vertexBuffer;
}

// Matches the program's attributes by name against the vertex buffer's
// layout, then changes OpenGL only at the locations whose binding differs
// from the current one.
bool RenderDeviceGLES20::BindAttributes()
{
    if (!program || !boundVertexBuffer)
        return false;
    int32_t stride = boundVertexBuffer->layout.stride;
    // The wanted bindings are gathered in a second table, indexed by location, before any OpenGL
    // state is touched; attributeBindings keeps describing the previous state for the comparison.
    scratchBindings.Clear();
    const HashMap<String, int32_t>& locations = program->attributeLocations;
    for (int32_t i = 0; i < locations.Count(); i++) {
        const String& name = locations.KeyAt(i);
        int32_t location = locations.ValueAt(i);
        const VertexAttribute* attribute = boundVertexBuffer->layout.Find(name);
        // An attribute that cannot be matched does not stop the draw: its location is left out of
        // the new table, and the loop below disables it if it was enabled before.
        if (!attribute || attribute->components <= 0 || location < 0) {
            Log::PrintLevel(Log::LevelWarning, "warning: unable to bind vertex attribute: %s", name.CStr());
            continue;
        }
        // Locations may arrive in any order and with gaps, so the table grows to fit the highest
        // one seen. Locations 0 and 3 make four entries, with 1 and 2 not filled in here.
        if (scratchBindings.Count() < location + 1)
            scratchBindings.Resize(location + 1);
        AttributeBinding& binding = scratchBindings[location];
        binding.name = name;
        binding.attribute = *attribute;
        binding.location = location;
        binding.vertexBuffer = boundVertexBuffer;
    }
    // The longer of the two tables sets the range, so locations used only by the previous binding
    // are visited too. With five old entries and three new ones, 3 and 4 are still reached and
    // switched off.
    int32_t total = std::max(attributeBindings.Count(), scratchBindings.Count());
    for (int32_t j = 0; j < total; j++) {
        bool wasOn = j < attributeBindings.Count() && !attributeBindings[j].IsEmpty();
        bool nowOn = j < scratchBindings.Count() && !scratchBindings[j].IsEmpty();
        if (nowOn) {
            const AttributeBinding& binding = scratchBindings[j];
            // The count test has to come first, as it keeps attributeBindings[j] from being read
            // past its end. A new stride forces the pointer to be set even when the rest is equal,
            // because OpenGL stores the stride with each pointer.
            bool changed = j >= attributeBindings.Count() || stride != attributeStride ||
                           !SameBinding(attributeBindings[j], binding);
            if (changed && !SetVertexAttribute(j, binding.attribute.type, binding.attribute.components,
                                               binding.attribute.offset, stride))
                return false;
        }
        // Enabling is separate state from the pointer, so it is touched only when the location
        // goes from unused to used or back.
        if (wasOn != nowOn && !EnableVertexAttribute(j, nowOn))
            return false;
    }
    // The new table becomes the current one, and the old one is kept as the scratch table for the
    // next call.
    std::swap(attributeBindings, scratchBindings);
    attributeStride = stride;
    attributesValid = true;
    return true;
}

// Counts the call, then checks the bindings a draw needs.
bool RenderDeviceGLES20::PrepareDraw(bool indexed)
{
    // The callers have already added to drawCalls, so a draw refused here is still counted. An
    // index buffer is required only for indexed draws.
    if (!boundVertexBuffer || (indexed && !boundIndexBuffer))
        return false;
    // Repeated draws with unchanged bindings stop at the flag; the name matching runs only after
    // something has cleared it.
    return attributesValid || BindAttributes();
}

static bool PrimitiveToGl(int32_t primitive, GLenum& mode)
{
    // The entries must stay in the order of PrimitiveType, whose values index this table directly.
    static const GLenum kModes[6] = { GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                                      GL_TRIANGLE_FAN };
    // mode is left unset on failure, so callers may use it only after a true result.
    if (primitive < 0 || primitive > kPrimitiveTriangleFan)
        return false;
    mode = kModes[primitive];
    return true;
}

// Points, lines and triangles of count vertices drawn instances times.
static void CountPrimitives(DeviceStatistics& stats, int32_t primitive, int32_t count, int32_t instances)
{
    // The products are formed in 64 bits and narrowed when added to the counters: 100000 indices
    // times 50000 instances would already overflow 32 bits before the division by 3.
    int64_t c = count, n = instances;
    switch (primitive) {
    case kPrimitivePoints:
        stats.points += int32_t(c * n);
        break;
    case kPrimitiveLines:
        stats.lines += int32_t(c * n / 2);
        break;
    case kPrimitiveLineStrip:
        // A strip of c vertices has c - 1 lines, and the lower bound of 0 keeps an empty strip
        // from reducing the counter.
        stats.lines += int32_t(std::max<int64_t>(c - 1, 0) * n);
        break;
    case kPrimitiveTriangles:
        stats.triangles += int32_t(c * n / 3);
        break;
    default:
        // Strips and fans get here, as PrimitiveToGl has turned away unknown codes by then. Each
        // vertex after the second adds a triangle: 10 vertices in 3 instances give (10 - 2) * 3 =
        // 24.
        stats.triangles += int32_t(std::max<int64_t>(c - 2, 0) * n);
        break;
    }
}

static const void* IndexOffset(int32_t first, int32_t indexSize)
{
    // With an index buffer bound, OpenGL reads this pointer as a byte offset: first = 6 with
    // 2-byte indices becomes 12. first is widened before the multiplication so that the product
    // has the range of a pointer.
    return reinterpret_cast<const void*>(intptr_t(first) * indexSize);
}

bool RenderDeviceGLES20::DrawArrays(int32_t primitive, int32_t first, int32_t count)
{
    stats.drawCalls++;
    GLenum mode;
    // The primitive is checked first, so an unknown one causes no attribute binding. The primitive
    // counters are raised only after both checks, unlike drawCalls.
    if (!PrimitiveToGl(primitive, mode) || !PrepareDraw(false))
        return false;
    CountPrimitives(stats, primitive, count, 1);
    g_gl.glDrawArrays(mode, first, count);
    return true;
}

bool RenderDeviceGLES20::DrawIndexed(int32_t primitive, int32_t first, int32_t count)
{
    stats.drawCalls++;
    GLenum mode;
    // Passing true makes PrepareDraw insist on an index buffer, which is why boundIndexBuffer is
    // used below without another test.
    if (!PrimitiveToGl(primitive, mode) || !PrepareDraw(true))
        return false;
    CountPrimitives(stats, primitive, count, 1);
    int32_t indexSize = boundIndexBuffer->indexSize;
    g_gl.glDrawElements(mode, count, indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                        IndexOffset(first, indexSize));
    return true;
}

bool RenderDeviceGLES20::DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances)
{
    stats.drawCalls++;
    GLenum mode;
    if (!PrimitiveToGl(primitive, mode) || !PrepareDraw(true))
        return false;
    // Contexts may be as old as the default 2.1, where this entry point can be absent, so the
    // pointer is tested before it is called. The draw then fails before its primitives are
    // counted.
    if (!g_gl.glDrawElementsInstanced) {
        Log::PrintLevel(Log::LevelError, "glDrawElementsInstanced not found! need OpenGL 3.1+");
        return false;
    }
    CountPrimitives(stats, primitive, count, instances);
    int32_t indexSize = boundIndexBuffer->indexSize;
    g_gl.glDrawElementsInstanced(mode, count, indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                 IndexOffset(first, indexSize), instances);
    return true;
}

bool RenderDeviceGLES20::MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n)
{
    // Each range counts as a draw call of its own, and a negative n adds nothing.
    stats.drawCalls += std::max(n, 0);
    GLenum mode;
    if (!PrimitiveToGl(primitive, mode) || !PrepareDraw(true))
        return false;
    // Null arrays are accepted when there is nothing to draw; the loop is then skipped and the
    // result is true.
    if (n > 0 && (!firsts || !counts))
        return false;
    int32_t indexSize = boundIndexBuffer->indexSize;
    GLenum type = indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // The ranges are issued one by one, so they share the mode, index type and attribute bindings
    // prepared above, and firsts are index positions rather than byte offsets.
    for (int32_t i = 0; i < n; i++) {
        CountPrimitives(stats, primitive, counts[i], 1);
        g_gl.glDrawElements(mode, counts[i], type, IndexOffset(firsts[i], indexSize));
    }
    return true;
}

RenderFrameBuffer* RenderDeviceGLES20::CreateFrameBuffer()
{
    FrameBufferGLES20* frameBuffer = new FrameBufferGLES20();
    registry->Register(frameBuffer);
    // This only reserves a name. The frame buffer is not bound here, so the caller has to bind it
    // before attaching anything.
    g_gl.glGenFramebuffers(1, &frameBuffer->name);
    return frameBuffer;
}

RenderBuffer* RenderDeviceGLES20::CreateRenderBuffer(int32_t type, int32_t width, int32_t height)
{
    RenderBufferGLES20* renderBuffer = new RenderBufferGLES20(type);
    registry->Register(renderBuffer);
    g_gl.glGenRenderbuffers(1, &renderBuffer->name);
    // glRenderbufferStorage acts on the bound render buffer, so the new one is bound first and
    // stays bound on return.
    BindRenderBuffer(renderBuffer);
    // Width times height times bits per pixel, divided by 8 and held in 64 bits: at 32 bits, 1920
    // by 1080 comes to 8294400 bytes.
    renderBuffer->SetMemorySize(uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) *
                                uint64_t(RenderBufferBits(type)) / 8);
    g_gl.glRenderbufferStorage(GL_RENDERBUFFER, RenderBufferFormat(type), width, height);
    return renderBuffer;
}

RenderFrameBuffer* RenderDeviceGLES20::GetBoundFrameBuffer()
{
    return boundFrameBuffer;
}

bool RenderDeviceGLES20::BindFrameBuffer(RenderFrameBuffer* frameBuffer)
{
    FrameBufferGLES20* glFrameBuffer = static_cast<FrameBufferGLES20*>(frameBuffer);
    if (glFrameBuffer == boundFrameBuffer)
        return true;
    boundFrameBuffer = glFrameBuffer;
    // Null stands for the default target, which is the device's own back buffer while one exists
    // and the window's frame buffer, name 0, otherwise.
    uint32_t name = glFrameBuffer ? glFrameBuffer->name : backBuffer ? backBuffer->name : 0;
    g_gl.glBindFramebuffer(GL_FRAMEBUFFER, name);
    // OpenGL keeps the draw-buffer selection per frame buffer, and the mask may have changed while
    // another was bound, so it is applied to the one just bound.
    ApplyDrawBuffers();
    return true;
}

bool RenderDeviceGLES20::BindRenderBuffer(RenderBuffer* renderBuffer)
{
    RenderBufferGLES20* glRenderBuffer = static_cast<RenderBufferGLES20*>(renderBuffer);
    if (glRenderBuffer == boundRenderBuffer)
        return true;
    g_gl.glBindRenderbuffer(GL_RENDERBUFFER, glRenderBuffer ? glRenderBuffer->name : 0);
    boundRenderBuffer = glRenderBuffer;
    return true;
}

bool RenderDeviceGLES20::SetDrawBufferMask(int32_t mask)
{
    // The mask is kept on the device rather than on a frame buffer, so it carries over to
    // whichever one is bound next.
    if (mask == drawBufferMask)
        return true;
    drawBufferMask = mask;
    ApplyDrawBuffers();
    return true;
}

// Chooses OpenGL's draw and read buffers from the bound frame buffer's
// colour records and drawBufferMask; the default frame buffer is only
// steered while the back buffer stands in for it.
void RenderDeviceGLES20::ApplyDrawBuffers()
{
    // Without this entry point the context's own selection stays in place; glReadBuffer is tested
    // separately because it may be absent by itself.
    if (!g_gl.glDrawBuffers)
        return;
    if (!boundFrameBuffer) {
        if (!backBuffer)
            return;
        // The back buffer has a single colour attachment, so only bit 0 of the mask matters here.
        GLenum buffer = (drawBufferMask & 1) ? GL_COLOR_ATTACHMENT0 : GL_NONE;
        g_gl.glDrawBuffers(1, &buffer);
        if (g_gl.glReadBuffer)
            g_gl.glReadBuffer(buffer);
        return;
    }
    // A frame buffer without colour, such as one used for depth alone, must name no colour buffer
    // for drawing or reading, since older desktop OpenGL reports it as incomplete otherwise.
    if (boundFrameBuffer->colorMask == 0) {
        g_gl.glDrawBuffers(0, nullptr);
        if (g_gl.glReadBuffer)
            g_gl.glReadBuffer(GL_NONE);
        return;
    }
    // Room for the colour attachments 0 to 4, which is the most the loop below can add.
    GLenum buffers[kAttachDepth];
    int32_t count = 0;
    GLenum readBuffer = GL_NONE;
    for (int32_t i = 0; i < kAttachDepth; i++) {
        if ((boundFrameBuffer->colorMask & (1 << i)) == 0)
            continue;
        // Entries are packed without gaps, while a masked attachment keeps its place as GL_NONE.
        // Attachments 0 and 2 with a mask of 1 give GL_COLOR_ATTACHMENT0 and GL_NONE, with a count
        // of 2.
        buffers[count] = (drawBufferMask & (1 << i)) ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
        // Reading uses attachment 0 or nothing: the read buffer stays GL_NONE when that attachment
        // is missing or masked.
        if (i == 0)
            readBuffer = buffers[count];
        count++;
    }
    if (g_gl.glReadBuffer)
        g_gl.glReadBuffer(readBuffer);
    g_gl.glDrawBuffers(count, buffers);
}

// Detaches whatever record index holds, in OpenGL and in the record.
void RenderDeviceGLES20::DetachRecord(int32_t index)
{
    // Callers must have checked that a frame buffer is bound and that index lies within its
    // records. The reference points into the bound frame buffer, so the reset below changes its
    // stored state.
    FrameBufferAttachment& record = boundFrameBuffer->attachments[index];
    if (record.kind == kAttachmentTexture) {
        // The stored face tells the kind of texture apart: negative for 2D, 0 to 5 for a cube
        // side, and 6 or more for an array. Face 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, the
        // positive y side.
        GLenum target = record.face < 0 ? GL_TEXTURE_2D
                        : record.face < 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + record.face)
                                          : GL_TEXTURE_2D_ARRAY;
        g_gl.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentToGl(index), target, 0, 0);
    } else if (record.kind == kAttachmentRenderBuffer) {
        g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, AttachmentToGl(index), GL_RENDERBUFFER, 0);
    }
    record = FrameBufferAttachment{};
    // ApplyDrawBuffers reads colorMask, so the mask has to follow the change to the records.
    boundFrameBuffer->UpdateColorMask();
}

bool RenderDeviceGLES20::AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face)
{
    if (!boundFrameBuffer || attachment < 0 || attachment >= kAttachmentCount)
        return false;
    TextureGLES20* glTexture = static_cast<TextureGLES20*>(texture);
    FrameBufferAttachment& record = boundFrameBuffer->attachments[attachment];
    // Removing a texture from an empty attachment is already done, so it succeeds without an
    // OpenGL call.
    if (!glTexture && record.kind == kAttachmentNone)
        return true;
    if (record.kind == kAttachmentTexture && record.resource == glTexture && record.face == face)
        return true;
    // The old attachment goes first, while its record still says whether it is a texture or a
    // render buffer, because the two are detached by different calls.
    DetachRecord(attachment);
    GLenum target = GetTextureFaceTarget(glTexture ? glTexture->kind : kTexture2D, face);
    g_gl.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentToGl(attachment), target, glTexture ? glTexture->name : 0,
                                glTexture ? level : 0);
    // The face is kept because DetachRecord later derives the texture target from it. The record
    // stores it in 8 bits and the level in 16.
    record = FrameBufferAttachment{ glTexture, kAttachmentTexture, int8_t(face), int16_t(level) };
    boundFrameBuffer->UpdateColorMask();
    return true;
}

bool RenderDeviceGLES20::AttachRenderBuffer(RenderBuffer* renderBuffer)
{
    if (!boundFrameBuffer || !renderBuffer)
        return false;
    // The type is the attachment index; one outside the seven records has
    // no place to go.
    RenderBufferGLES20* glRenderBuffer = static_cast<RenderBufferGLES20*>(renderBuffer);
    int32_t index = glRenderBuffer->type;
    if (index < 0 || index >= kAttachmentCount)
        return false;
    FrameBufferAttachment& record = boundFrameBuffer->attachments[index];
    // Attaching the same render buffer again needs no OpenGL call.
    if (record.kind == kAttachmentRenderBuffer && record.resource == glRenderBuffer)
        return true;
    DetachRecord(index);
    g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, AttachmentToGl(index), GL_RENDERBUFFER, glRenderBuffer->name);
    // Render buffers have neither face nor level, so those fields get the neutral values -1 and 0.
    record = FrameBufferAttachment{ glRenderBuffer, kAttachmentRenderBuffer, -1, 0 };
    boundFrameBuffer->UpdateColorMask();
    return true;
}

bool RenderDeviceGLES20::DetachAttachment(int32_t attachment)
{
    if (!boundFrameBuffer || attachment < 0 || attachment >= kAttachmentCount)
        return false;
    // An attachment that is already empty is accepted too; DetachRecord then makes no OpenGL call
    // for it.
    DetachRecord(attachment);
    return true;
}

bool RenderDeviceGLES20::CheckFrameBuffer()
{
    if (!boundFrameBuffer)
        return false;
    // The mask is brought up to date before the status query, whatever its outcome, while
    // MarkComplete is reached only when OpenGL reports the frame buffer complete.
    boundFrameBuffer->UpdateColorMask();
    if (g_gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return false;
    boundFrameBuffer->MarkComplete();
    return true;
}

bool RenderDeviceGLES20::CopyFrameBuffer(int32_t, Resource*, Resource*)
{
    return false;
}

// The device owns the back buffer and its render buffers alone.
void RenderDeviceGLES20::ReleaseBackBuffer()
{
    if (!backBuffer)
        return;
    g_gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // BindFrameBuffer compares pointers, so a stale one could match a new frame buffer allocated
    // at the same address and its binding would be skipped.
    if (boundFrameBuffer == backBuffer)
        boundFrameBuffer = nullptr;
    RenderBufferGLES20* owned[3] = { backStencil, backDepth, backColor };
    for (RenderBufferGLES20* renderBuffer : owned) {
        // The same precaution for the render buffer cache. The stencil entry may be null, which
        // delete accepts.
        if (renderBuffer == boundRenderBuffer)
            boundRenderBuffer = nullptr;
        delete renderBuffer;
    }
    FrameBufferGLES20* frameBuffer = backBuffer;
    // The member is cleared before the delete, so code that runs during destruction, such as the
    // registry's notification, no longer finds the old back buffer on the device.
    backBuffer = nullptr;
    delete frameBuffer;
    backColor = backDepth = backStencil = nullptr;
    // No accepted size is negative, so IsBackBufferSize answers false until a new back buffer
    // exists.
    backWidth = -1;
    backHeight = -1;
}

RenderFrameBuffer* RenderDeviceGLES20::CreateBackBuffer(int32_t width, int32_t height, bool withStencil)
{
    // Refused before the release below, so a bad size leaves the current back buffer in place.
    // Zero passes this test.
    if (width < 0 || height < 0)
        return nullptr;
    ReleaseBackBuffer();
    FrameBufferGLES20* frameBuffer = static_cast<FrameBufferGLES20*>(CreateFrameBuffer());
    // The type given here doubles as the attachment index, which is how AttachRenderBuffer knows
    // where each of these belongs.
    backColor = static_cast<RenderBufferGLES20*>(CreateRenderBuffer(kAttachColor0, width, height));
    backDepth = static_cast<RenderBufferGLES20*>(CreateRenderBuffer(kAttachDepth, width, height));
    backStencil =
        withStencil ? static_cast<RenderBufferGLES20*>(CreateRenderBuffer(kAttachStencil, width, height)) : nullptr;
    // The attach calls work on the bound frame buffer, so this has to come before them; the new
    // frame buffer is still bound on return.
    BindFrameBuffer(frameBuffer);
    AttachRenderBuffer(backColor);
    AttachRenderBuffer(backDepth);
    if (backStencil)
        AttachRenderBuffer(backStencil);
    CheckFrameBuffer();
    BindRenderBuffer(backColor);
    // From here on, binding null selects this frame buffer instead of the window's.
    backBuffer = frameBuffer;
    backWidth = width;
    backHeight = height;
    return frameBuffer;
}

bool RenderDeviceGLES20::IsBackBufferSize(int32_t width, int32_t height)
{
    // The sign tests keep a query of -1 by -1 from matching the values that mark a missing back
    // buffer.
    return width >= 0 && height >= 0 && width == backWidth && height == backHeight;
}
