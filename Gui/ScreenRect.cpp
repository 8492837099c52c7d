// Screen rectangle primitives.
#include "Gui/ScreenRect.h"

#include "Render/CommandBuffer.h"

#include <cstring>

// Rectangles become four-vertex triangle fans in the command buffer, and the FillRect that takes a
// packed colour is where the vertices are written; the Image::Color overloads pack and forward.
// Outlines and frames are built from FillRect strips and rely on it to drop those whose size falls
// to 0 or below in small rectangles. The result is true even when nothing was drawn.
static uint32_t PackColor(const Image::Color& color)
{
    uint32_t packed;
    std::memcpy(&packed, &color, 4);
    return packed;
}

bool FillRect(CommandBufferBase* cb, const Image::Rect& rect, uint32_t color)
{
    // Callers pass sizes such as w - 2, which is -1 for a one-pixel width; they end here before
    // buffer space is taken.
    if (rect.width < 1 || rect.height < 1)
        return true;
    // The 4 vertices of 32 bytes asked for must match the 128 bytes of corners copied below. On
    // null the rectangle is dropped.
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, 32);
    if (!out)
        return true;
    float x0 = float(rect.x), y0 = float(rect.y);
    float x1 = float(rect.Right()), y1 = float(rect.Bottom());
    // The corners run around the edge, so that the fan's triangles 0-1-2 and 0-2-3 cover the
    // rectangle.
    const CommandVertex corners[4] = {{x0, y0, 0, color, 0, 0, 0, 0},
                                      {x1, y0, 0, color, 0, 0, 0, 0},
                                      {x1, y1, 0, color, 0, 0, 0, 0},
                                      {x0, y1, 0, color, 0, 0, 0, 0}};
    std::memcpy(out, corners, sizeof corners);
    return true;
}

bool FillRect(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& color)
{
    return FillRect(cb, rect, PackColor(color));
}

bool DrawRectOutline(CommandBufferBase* cb, const Image::Rect& rect, uint32_t color)
{
    if (rect.width <= 0 || rect.height <= 0)
        return true;
    const int32_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    FillRect(cb, Image::Rect{x, y, w, 1}, color);
    FillRect(cb, Image::Rect{x, y + h - 1, w, 1}, color);
    // The sides leave out the top and bottom rows, so a translucent colour is not blended twice at
    // the corners: height 6 gives sides of 4 rows from y + 1.
    FillRect(cb, Image::Rect{x, y + 1, 1, h - 2}, color);
    FillRect(cb, Image::Rect{x + w - 1, y + 1, 1, h - 2}, color);
    return true;
}

bool DrawRectOutline(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& color)
{
    return DrawRectOutline(cb, rect, PackColor(color));
}

// A corner pixel between two edges: about half of each, per byte; the extra
// 1/256 of the first lets two full bytes add up to 255.
static Image::Color MixCorner(const Image::Color& a, const Image::Color& b, bool fade)
{
    Image::Color c;
    // Two bytes of 255 give 128 + 127 = 255, the largest possible sum, so the cast cannot wrap.
    c.r = uint8_t(((a.r * 129) >> 8) + ((b.r * 128) >> 8));
    c.g = uint8_t(((a.g * 129) >> 8) + ((b.g * 128) >> 8));
    c.b = uint8_t(((a.b * 129) >> 8) + ((b.b * 128) >> 8));
    c.a = uint8_t(((a.a * 129) >> 8) + ((b.a * 128) >> 8));
    if (fade)
        c.a = uint8_t(c.a >> 2);
    return c;
}

bool DrawFrameRect(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& left, const Image::Color& right,
                   const Image::Color& top, const Image::Color& bottom, const Image::Color& fill, uint32_t flags)
{
    if (rect.width <= 0 || rect.height <= 0)
        return true;
    // Corners are mixed from the colours passed in, not from the edges chosen below, so the
    // kFrameFill bits do not change them.
    const Image::Color topLeft = MixCorner(left, top, flags & kFrameFadeTopLeft);
    const Image::Color topRight = MixCorner(right, top, flags & kFrameFadeTopRight);
    const Image::Color bottomLeft = MixCorner(left, bottom, flags & kFrameFadeBottomLeft);
    const Image::Color bottomRight = MixCorner(right, bottom, flags & kFrameFadeBottomRight);
    const Image::Color& leftEdge = (flags & kFrameFillLeft) ? fill : left;
    const Image::Color& rightEdge = (flags & kFrameFillRight) ? fill : right;
    const Image::Color& topEdge = (flags & kFrameFillTop) ? fill : top;
    const Image::Color& bottomEdge = (flags & kFrameFillBottom) ? fill : bottom;
    const int32_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    FillRect(cb, Image::Rect{x, y, 1, 1}, topLeft);
    FillRect(cb, Image::Rect{x + 1, y, w - 2, 1}, topEdge);
    FillRect(cb, Image::Rect{x + w - 1, y, 1, 1}, topRight);
    FillRect(cb, Image::Rect{x, y + h - 1, 1, 1}, bottomLeft);
    FillRect(cb, Image::Rect{x + 1, y + h - 1, w - 2, 1}, bottomEdge);
    FillRect(cb, Image::Rect{x + w - 1, y + h - 1, 1, 1}, bottomRight);
    FillRect(cb, Image::Rect{x, y + 1, 1, h - 2}, leftEdge);
    FillRect(cb, Image::Rect{x + w - 1, y + 1, 1, h - 2}, rightEdge);
    if (fill.a != 0)
        FillRect(cb, Image::Rect{x + 1, y + 1, w - 2, h - 2}, fill);
    return true;
}
