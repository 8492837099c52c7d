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
//
// Most of what still reaches past its clip is text and skin quads: screen-
// aligned rectangles whose texture coordinates follow the axes. Such a
// reservation is cut to its clip on the processor instead, which draws the
// same pixels with the same texture coordinates, so it needs no scissor of
// its own and joins the draws around it.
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

using Box = ClipBox;

Box Passed(const Image::Rect& rect) { return ClipBox::PassedBy(rect); }

// Whether every position of the bounds lies in the box; false for empty or
// spoilt bounds.
bool Inside(const PositionBounds& bounds, const Box& box)
{
    return bounds.numbers && bounds.x0 <= bounds.x1 && bounds.y0 <= bounds.y1 && bounds.x0 >= box.x0 &&
           bounds.y0 >= box.y0 && bounds.x1 <= box.x1 && bounds.y1 <= box.y1;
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

void CommandBufferBase::NotePendingDraw(int32_t vertex, int32_t vertexCount, int32_t vertexSize, int32_t indexCount,
                                        bool quadFans)
{
    pendingDraw = PendingDraw{vertex,   vertexCount, vertexSize, indexCount, int32_t(commands[lastDraw + 1]),
                              clipRect, quadFans};
    hasPendingDraw = true;
    pendingBoundsKnown = false;
}

void CommandBufferBase::SettlePendingDraw()
{
    if (!hasPendingDraw)
        return;
    hasPendingDraw = false;
    const PendingDraw& d = pendingDraw;
    if (streamClipKnown && streamClip.Equals(d.clip))
        return;
    // One pass over the positions answers both questions for most draws:
    // whether the draw keeps its pixels under the scissor in force, and
    // whether any quad reaches past its own clip at all.
    const PositionBounds bounds = PendingDrawBounds();
    if (PendingDrawKeepsItsPixels(bounds))
        return;
    // A cut draw fits its own clip; once a scissor is in force, a cut draw
    // that does not fit it switches scissoring off instead, which every
    // cut sibling after it fits as well.
    bool keepsPixels = false;
    if (!CropPendingQuads(bounds, keepsPixels) || !streamClipKnown)
        SplitPendingDraw(pendingDraw.clip);
    else if (!keepsPixels)
        SplitPendingDraw(Image::Rect{0, 0, 0, 0});
}

// The box of the pending draw's positions, read back from the staged
// vertices unless the writer handed it over.
PositionBounds CommandBufferBase::PendingDrawBounds() const
{
    if (pendingBoundsKnown)
        return pendingBounds;
    const PendingDraw& d = pendingDraw;
    PositionBounds bounds;
    const uint8_t* vertex = vertexStaging.Data() + int64_t(d.vertex) * d.vertexSize;
    for (int32_t i = 0; i < d.vertexCount; i++, vertex += d.vertexSize) {
        float xy[2];
        std::memcpy(xy, vertex, sizeof xy);
        bounds.Add(xy[0], xy[1]);
    }
    return bounds;
}

void CommandBufferBase::SetReservedBounds(const PositionBounds& bounds)
{
    if (!hasPendingDraw || !writersClip)
        return;
    pendingBounds = bounds;
    pendingBoundsKnown = true;
}

// Triangles cover only pixels whose centres lie inside them, so vertices
// inside both rectangles give the same pixels under either scissor. Lines
// and points reach past their vertices.
bool CommandBufferBase::PendingDrawKeepsItsPixels(const PositionBounds& bounds) const
{
    const PendingDraw& d = pendingDraw;
    if (!streamClipKnown || d.primitive != kPrimitiveTriangles)
        return false;
    return Inside(bounds, Passed(d.clip)) && Inside(bounds, Passed(streamClip));
}

namespace {

// AlignedCorner holds the fields of a vertex that cropping reads and writes;
// the rest (depth, colour, second texture coordinates) must be alike in all
// four corners.
constexpr int32_t kCornerColor = 12, kCornerUv = 16, kCornerRest = 24;

AlignedCorner ReadCorner(const uint8_t* vertex)
{
    AlignedCorner c;
    std::memcpy(&c.x, vertex, 8);
    std::memcpy(&c.u, vertex + kCornerUv, 8);
    return c;
}

// Whether two vertices agree in the bytes [from, to); 4-byte words, as every
// vertex field is one.
bool SameWords(const uint8_t* a, const uint8_t* b, int32_t from, int32_t to)
{
    for (int32_t at = from; at + 4 <= to; at += 4) {
        uint32_t wa, wb;
        std::memcpy(&wa, a + at, 4);
        std::memcpy(&wb, b + at, 4);
        if (wa != wb)
            return false;
    }
    return true;
}

bool IsFinite(const AlignedCorner& c)
{
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.u) && std::isfinite(c.v);
}

// Corners (0, 1, 2, 3) = (x0 y0), (x1 y0), (x1 y1), (x0 y1) with u following
// x and v following y: then every pixel's texture coordinate depends on its
// position alone, and a cut keeps it.
bool IsAlignedQuad(const uint8_t* quad, int32_t vertexSize)
{
    AlignedCorner c[4];
    for (int32_t i = 0; i < 4; i++) {
        c[i] = ReadCorner(quad + i * vertexSize);
        if (!IsFinite(c[i]))
            return false;
        if (i > 0 && (!SameWords(quad, quad + i * vertexSize, 8, kCornerUv) ||
                      !SameWords(quad, quad + i * vertexSize, kCornerRest, vertexSize)))
            return false;
    }
    return c[0].y == c[1].y && c[2].y == c[3].y && c[0].x == c[3].x && c[1].x == c[2].x && c[0].v == c[1].v &&
           c[2].v == c[3].v && c[0].u == c[3].u && c[1].u == c[2].u;
}

// One axis of a quad: the two edges a and b with their texture coordinate,
// moved inside [lo, hi]; false when nothing of the span is left.
bool CutSpan(float& a, float& ta, float& b, float& tb, float lo, float hi)
{
    const float a0 = a, b0 = b, ta0 = ta, tb0 = tb;
    const float na = std::min(std::max(a0, lo), hi), nb = std::min(std::max(b0, lo), hi);
    if (na == nb)
        return false;
    // Spans whose edges stay keep their exact coordinates.
    if (na != a0)
        ta = ta0 + (tb0 - ta0) * ((na - a0) / (b0 - a0));
    if (nb != b0)
        tb = ta0 + (tb0 - ta0) * ((nb - a0) / (b0 - a0));
    a = na;
    b = nb;
    return true;
}

// Whether all four corners of a quad lie in the box (NaN does not).
bool CornersInside(const uint8_t* quad, int32_t vertexSize, const Box& box)
{
    for (int32_t i = 0; i < 4; i++) {
        float xy[2];
        std::memcpy(xy, quad + i * vertexSize, sizeof xy);
        if (!(xy[0] >= box.x0 && xy[1] >= box.y0 && xy[0] <= box.x1 && xy[1] <= box.y1))
            return false;
    }
    return true;
}

} // namespace

bool CutQuadToClip(AlignedCorner& c0, AlignedCorner& c2, const ClipBox& clip)
{
    return CutSpan(c0.x, c0.u, c2.x, c2.u, clip.x0, clip.x1) && CutSpan(c0.y, c0.v, c2.y, c2.v, clip.y0, clip.y1);
}

void WriteStagedCorners(uint8_t* quad, int32_t vertexSize, const AlignedCorner& c0, const AlignedCorner& c2)
{
    const AlignedCorner corners[4] = {c0, {c2.x, c0.y, c2.u, c0.v}, c2, {c0.x, c2.y, c0.u, c2.v}};
    for (int32_t i = 0; i < 4; i++) {
        std::memcpy(quad + i * vertexSize, &corners[i].x, 8);
        std::memcpy(quad + i * vertexSize + kCornerUv, &corners[i].u, 8);
    }
}

bool CutStagedQuad(uint8_t* quad, int32_t vertexSize, const ClipBox& clip, AlignedCorner& c0, AlignedCorner& c2)
{
    c0 = ReadCorner(quad);
    c2 = ReadCorner(quad + 2 * vertexSize);
    const bool kept = CutQuadToClip(c0, c2, clip);
    if (!kept)
        c2 = c0;
    WriteStagedCorners(quad, vertexSize, c0, c2);
    return kept;
}

bool CommandBufferBase::GetLazyClip(Image::Rect& clip) const
{
    if (!lazyClip || !writersClip || clipRect.width <= 0 || clipRect.height <= 0)
        return false;
    clip = clipRect;
    return true;
}

bool CommandBufferBase::GetCutClip(Image::Rect& clip) const
{
    if (!hasPendingDraw || (streamClipKnown && streamClip.Equals(pendingDraw.clip)))
        return false;
    return GetLazyClip(clip);
}

// All quads of the pending reservation are cut to their clip, or none is
// changed and the result is false. A quad whose corners all lie in the clip
// is left as it is (it covers the same pixels under either scissor); every
// other quad must be aligned to be cut. keepsPixels tells whether what is
// left lies inside the scissor in force; quads cut to nothing collapse onto
// their first corner and draw no pixel under any scissor.
bool CommandBufferBase::CropPendingQuads(const PositionBounds& bounds, bool& keepsPixels)
{
    const PendingDraw& d = pendingDraw;
    if (!d.quadFans || d.primitive != kPrimitiveTriangles || d.vertexCount < 4 || d.vertexCount % 4 != 0 ||
        d.vertexSize < kCornerRest || d.clip.width <= 0 || d.clip.height <= 0)
        return false;
    const Box clip = Passed(d.clip);
    const Box scissor = streamClipKnown ? Passed(streamClip) : Box{0, 0, 0, 0};
    // A cut quad stays inside the box of the draw, so the scissor holds
    // what is left whenever it holds the whole draw.
    const bool scissorHoldsAll = streamClipKnown && Inside(bounds, scissor);
    if (Inside(bounds, clip)) {
        keepsPixels = scissorHoldsAll;
        return true;
    }
    uint8_t* first = vertexStaging.Data() + int64_t(d.vertex) * d.vertexSize;
    const int32_t quadBytes = 4 * d.vertexSize;
    const int32_t quads = d.vertexCount / 4;
    int32_t firstCut = quads;
    for (int32_t q = 0; q < quads; q++) {
        const uint8_t* quad = first + int64_t(q) * quadBytes;
        if (CornersInside(quad, d.vertexSize, clip))
            continue;
        if (!IsAlignedQuad(quad, d.vertexSize))
            return false;
        firstCut = std::min(firstCut, q);
    }
    keepsPixels = streamClipKnown;
    for (int32_t q = 0; q < quads; q++) {
        uint8_t* quad = first + int64_t(q) * quadBytes;
        if (q < firstCut || CornersInside(quad, d.vertexSize, clip)) {
            if (keepsPixels && !scissorHoldsAll && !CornersInside(quad, d.vertexSize, scissor))
                keepsPixels = false;
            continue;
        }
        AlignedCorner c0, c2;
        if (CutStagedQuad(quad, d.vertexSize, clip, c0, c2) &&
            (std::min(c0.x, c2.x) < scissor.x0 || std::max(c0.x, c2.x) > scissor.x1 ||
             std::min(c0.y, c2.y) < scissor.y0 || std::max(c0.y, c2.y) > scissor.y1))
            keepsPixels = false;
    }
    return true;
}

void CommandBufferBase::SplitPendingDraw(const Image::Rect& clip)
{
    const PendingDraw& d = pendingDraw;
    settlingClip = true;
    const int32_t at = lastDraw;
    if (at < 0 || at + 4 != commands.Count() || int32_t(commands[at + 3]) < d.indexCount) {
        // Nothing else records between a reservation and its check.
        RecordClip(clip);
        settlingClip = false;
        return;
    }
    const uint32_t count = commands[at + 3] - uint32_t(d.indexCount);
    const uint32_t first = commands[at + 2] + count;
    if (count == 0)
        commands.Resize(at);
    else
        commands[at + 3] = count;
    RecordClip(clip);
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
