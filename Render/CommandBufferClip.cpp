// Lazy clips of the command buffer: the GUI draws each widget under its own
// clip rectangle, but most widgets draw nothing outside it, so recording
// every clip would cut the frame into one draw call per widget. Here a clip
// is recorded only where it changes pixels; the draws in between keep the
// scissor in force and merge.
//
// A reservation cannot be judged when it is made, since its vertices are
// written after it returns. It is judged at the next command, reservation or
// Flush; as nothing was recorded in between, its indices are then the tail
// of the last draw command, and a draw that needs its own clip is split off
// with the clip before it.
#include "Render/CommandBuffer.h"

#include "Render/RenderDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Commands whose effect the scissor neither acts on nor changes. Draws are
// left to their callers: a reservation is judged by its vertices, any other
// draw commits the clip asked for itself.
bool IgnoresScissor(uint32_t code)
{
    switch (code) {
    case kCmdClear:
    case kCmdBindFrameBuffer:
    case kCmdAttachTexture:
    case kCmdSetViewport:
    case kCmdPushViewport:
    case kCmdPopViewport:
    case kCmdCopyFrameBufferToTexture:
    case kCmdCopyFrameBuffer:
    case kCmdDrawIndexedInstanced:
    case kCmdMultiDrawIndexed:
    case kCmdSetDrawBufferMask:
        return false;
    default:
        return true;
    }
}

// Commands after which a clip rectangle may stand for other pixels.
bool MovesScissor(uint32_t code)
{
    return code == kCmdBindFrameBuffer || code == kCmdSetViewport || code == kCmdPushViewport ||
           code == kCmdPopViewport;
}

struct Box {
    float x0, y0, x1, y1;
};

// The positions whose pixels a scissor of the rectangle passes: every pixel
// whose centre lies in the box does. An empty rectangle switches clipping
// off and passes everything.
Box Passed(const Image::Rect& rect)
{
    if (rect.width <= 0 || rect.height <= 0)
        return Box{-INFINITY, -INFINITY, INFINITY, INFINITY};
    return Box{float(rect.x), float(rect.y), float(rect.x) + float(rect.width), float(rect.y) + float(rect.height)};
}

} // namespace

bool CommandBufferBase::SetLazyClip(bool on)
{
    const bool was = lazyClip;
    if (on == was)
        return was;
    if (on) {
        streamClipKnown = false;
        hasPendingDraw = false;
        patchClip = -1;
        lazyClip = true;
        return was;
    }
    SettlePendingDraw();
    CommitClip();
    lazyClip = false;
    patchClip = -1;
    return was;
}

void CommandBufferBase::SettleClipBefore(uint32_t code)
{
    SettlePendingDraw();
    if (!IgnoresScissor(code))
        CommitClip();
    if (MovesScissor(code))
        streamClipKnown = false;
}

void CommandBufferBase::NotePendingDraw(int32_t vertex, int32_t vertexCount, int32_t vertexSize, int32_t indexCount)
{
    pendingDraw = PendingDraw{vertex, vertexCount, vertexSize, indexCount, int32_t(commands[lastDraw + 1]), clipRect};
    hasPendingDraw = true;
}

void CommandBufferBase::SettlePendingDraw()
{
    if (!hasPendingDraw)
        return;
    hasPendingDraw = false;
    if (!PendingDrawKeepsItsPixels())
        SplitPendingDraw();
}

// Triangles cover only pixels whose centres lie inside them, so vertices
// inside both rectangles give the same pixels under either scissor. Lines
// and points reach past their vertices.
bool CommandBufferBase::PendingDrawKeepsItsPixels() const
{
    const PendingDraw& d = pendingDraw;
    if (streamClipKnown && streamClip.Equals(d.clip))
        return true;
    if (!streamClipKnown || d.primitive != kPrimitiveTriangles || d.vertexCount < 1)
        return false;
    const Box a = Passed(d.clip), b = Passed(streamClip);
    const Box both{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    const uint8_t* vertex = vertexStaging.Data() + int64_t(d.vertex) * d.vertexSize;
    for (int32_t i = 0; i < d.vertexCount; i++, vertex += d.vertexSize) {
        float xy[2];
        std::memcpy(xy, vertex, sizeof xy);
        // NaN fails too.
        if (!(xy[0] >= both.x0 && xy[1] >= both.y0 && xy[0] <= both.x1 && xy[1] <= both.y1))
            return false;
    }
    return true;
}

void CommandBufferBase::SplitPendingDraw()
{
    const PendingDraw& d = pendingDraw;
    settlingClip = true;
    const int32_t at = lastDraw;
    if (at < 0 || at + 4 != commands.Count() || int32_t(commands[at + 3]) < d.indexCount) {
        // Nothing else records between a reservation and its check.
        RecordClip(d.clip);
        settlingClip = false;
        return;
    }
    const uint32_t count = commands[at + 3] - uint32_t(d.indexCount);
    const uint32_t first = commands[at + 2] + count;
    if (count == 0)
        commands.Resize(at);
    else
        commands[at + 3] = count;
    RecordClip(d.clip);
    lastDraw = Record(kCmdDrawIndexed, {uint32_t(d.primitive), first, uint32_t(d.indexCount)});
    settlingClip = false;
}

void CommandBufferBase::CommitClip()
{
    if (streamClipKnown && streamClip.Equals(clipRect))
        return;
    const bool settling = settlingClip;
    settlingClip = true;
    RecordClip(clipRect);
    settlingClip = settling;
}

void CommandBufferBase::RecordClip(const Image::Rect& rect)
{
    Record(kCmdSetScissor, {uint32_t(rects.FindOrAdd(rect))});
    streamClip = rect;
    streamClipKnown = true;
}
