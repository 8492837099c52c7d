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

// Every pixel whose centre lies in the box passes a scissor of the
// rectangle; an empty rectangle switches clipping off. NaN fails.
bool Passes(const Image::Rect& rect, const Box& box)
{
    if (rect.width <= 0 || rect.height <= 0)
        return true;
    return box.x0 >= float(rect.x) && box.y0 >= float(rect.y) && box.x1 <= float(rect.x) + float(rect.width) &&
           box.y1 <= float(rect.y) + float(rect.height);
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
    Box box{0, 0, 0, 0};
    for (int32_t i = 0; i < d.vertexCount; i++) {
        float xy[2];
        std::memcpy(xy, vertexStaging.Data() + int64_t(d.vertex + i) * d.vertexSize, sizeof xy);
        if (i == 0) {
            box = Box{xy[0], xy[1], xy[0], xy[1]};
            continue;
        }
        box.x0 = std::min(box.x0, xy[0]);
        box.y0 = std::min(box.y0, xy[1]);
        box.x1 = std::max(box.x1, xy[0]);
        box.y1 = std::max(box.y1, xy[1]);
    }
    return Passes(d.clip, box) && Passes(streamClip, box);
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
