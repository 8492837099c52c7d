// CheckBox: size, drawing and mouse handling.
#include "Gui/CheckBox.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <cstring>

// Draws a box with an optional check mark and a caption, and toggles on a completed click.
// GetMinSize and Draw share one geometry: a square as high as the text line, a gap of 2 pixels,
// then the translated caption. SetText feeds displayText through UpdateText, and the checked flag
// is changed either by SetChecked or by a click, which alone fires OnChange.
CheckBox::CheckBox() : Widget(nullptr), color(0), checked(false) {}

CheckBox::~CheckBox() {}

void CheckBox::SetText(const String& newText)
{
    text = newText;
    UpdateText();
}

void CheckBox::SetText(const char* newText)
{
    SetText(String::StringFromCStr(newText));
}

void CheckBox::UpdateText()
{
    displayText = TranslateText(GetTranslationTable(), text);
    Invalidate();
}

bool CheckBox::SetChecked(bool state)
{
    const bool previous = checked;
    checked = state;
    return previous;
}

void CheckBox::SetColor(uint32_t newColor)
{
    color = newColor;
    Invalidate();
}

Image::Rect CheckBox::GetMinSize()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return Image::Rect{0, 0, 0, 0};
    const int32_t h = WidgetLineHeight(context->defaultFont);
    // With a line height of 16 and a caption of 50 the size is 68 by 16. Draw starts the caption
    // at 16 + 2 = 18, so it ends exactly at 68.
    return Image::Rect{0, 0, MeasureWidgetText(context->defaultFont, displayText) + 2 + h, h};
}

void CheckBox::OnMouseButton(int32_t button, bool down)
{
    // Tested before TrackClick, so a disabled box does not even begin to track a press.
    if (button != 1 || (flags & kWidgetDisabled))
        return;
    if (TrackClick(down)) {
        checked = !checked;
        // The state is flipped first, so the handler sees the new value both in the argument and
        // in the member.
        OnChange(this, checked);
        Invalidate();
    }
}

// One filled quadrilateral, corners in fan order.
static void FillQuad(CommandBuffer* cb, const float (&xy)[8], uint32_t c)
{
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, 32);
    // Without space in the command buffer the quadrilateral is skipped.
    if (!out)
        return;
    CommandVertex corners[4];
    for (int32_t i = 0; i < 4; i++)
        corners[i] = CommandVertex{xy[2 * i], xy[2 * i + 1], 0, c, 0, 0, 0, 0};
    std::memcpy(out, corners, sizeof corners);
}

// The mark's corners in sixteenths of the inner box's width.
void CheckBox::DrawCheckMark(CommandBuffer* cb, const Image::Rect& inner, uint32_t c)
{
    // The short and the long stroke share the edge from (6, 9) to (6, 13), so the mark has no gap
    // at its bend.
    static const float kStrokes[2][8] = {{4, 7, 6, 9, 6, 13, 2, 9}, {6, 13, 6, 9, 12, 3, 14, 5}};
    // One scale serves both axes, which relies on inner being square. At width 32, m is 2 and the
    // corner (6, 13) lands 12 right and 26 down.
    const float m = float(inner.width) / 16.0f;
    for (const float(&stroke)[8] : kStrokes) {
        float xy[8];
        for (int32_t i = 0; i < 4; i++) {
            xy[2 * i] = float(inner.x) + stroke[2 * i] * m;
            xy[2 * i + 1] = float(inner.y) + stroke[2 * i + 1] * m;
        }
        FillQuad(cb, xy, c);
    }
}

void CheckBox::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    // Indices of GuiStyles::checkBox: normal, disabled, checked.
    const CheckBoxStyle& style = (flags & kWidgetDisabled) ? context->styles.checkBox[1]
                                 : checked                 ? context->styles.checkBox[2]
                                                           : context->styles.checkBox[0];
    uint32_t c = (color >> 24) != 0 ? color : style.color;
    // Keeps the alpha byte and replaces the rest with mid grey, even over the box's own colour:
    // 0xFF0000FF becomes 0xFF808080.
    if (flags & kWidgetDisabled)
        c = (c & 0xFF000000u) | 0x00808080u;
    Font* font = FindWidgetFont(context, style.element, style.font, c);
    if (font)
        font->SetColorRGBA8(c);
    const int32_t b = WidgetLineHeight(font), a = MeasureWidgetText(font, displayText);
    int32_t x = screen.x, y = screen.y;
    if (flags & kWidgetAlignCentreX)
        x += (screen.width - b - a - 2) / 2;
    if (flags & kWidgetAlignCentreY)
        y += (screen.height - b) / 2;
    // Inset by 2 pixels on each side: a line height of 16 gives a 12-pixel box, and the mark below
    // gets the 10 pixels inside its outline.
    const Image::Rect box{x + 2, y + 2, b - 4, b - 4};
    if (box.width >= 1)
        DrawRectOutline(cb, box, c);
    if (checked)
        DrawCheckMark(cb, Image::Rect{box.x + 1, box.y + 1, box.width - 2, box.height - 2}, c);
    if (font)
        font->DrawText(cb, displayText, Geom::Vec2{float(x + b + 2), float(y)}, Geom::Vec2{1.0f, 1.0f});
}
