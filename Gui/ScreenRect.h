// Screen rectangle primitives: solid rectangles, one-pixel outlines and
// bevelled frames put into a command buffer as triangle fans of four
// 32-byte vertices (z 0, no texture coordinates). The GUI toolkit, the code
// editor and the map views draw their plain backgrounds, borders and bevels
// with them; the caller binds the program (GuiContext::BindGuiProgram) and
// the blend mode first. Rectangles are in pixels of the current GUI
// projection, y growing downwards. Main thread only, like the buffer.
#pragma once

#include "Image/Color.h"
#include "Image/Rect.h"

#include <cstdint>

class CommandBufferBase;

// Nothing for a width or height below 1; true.
bool FillRect(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& color);
// The same with a packed 0xAABBGGRR colour.
bool FillRect(CommandBufferBase* cb, const Image::Rect& rect, uint32_t color);
// Four one-pixel strips: top, bottom, left, right; true.
bool DrawRectOutline(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& color);
bool DrawRectOutline(CommandBufferBase* cb, const Image::Rect& rect, uint32_t color);

// Bits of DrawFrameRect's flags.
enum FrameRectFlags : uint32_t {
    kFrameFadeTopLeft = 0x1,     // corner alpha divided by 4
    kFrameFadeTopRight = 0x2,
    kFrameFadeBottomLeft = 0x4,
    kFrameFadeBottomRight = 0x8,
    kFrameFillLeft = 0x10,       // edge drawn in the fill colour
    kFrameFillRight = 0x20,
    kFrameFillTop = 0x40,
    kFrameFillBottom = 0x80,
};

// One-pixel edges with mixed corner pixels, and the inside filled when the
// fill colour's alpha is not 0; true.
bool DrawFrameRect(CommandBufferBase* cb, const Image::Rect& rect, const Image::Color& left, const Image::Color& right,
                   const Image::Color& top, const Image::Color& bottom, const Image::Color& fill, uint32_t flags);
