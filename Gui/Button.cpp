// Button: size, drawing and mouse handling.
#include "Gui/Button.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <cstring>

// Draws a captioned push button and turns a tracked press and release into OnClick. SetText keeps
// the source text and UpdateText derives displayText from it, which GetMinSize measures and Draw
// prints. The widget flags select the style record, and the skin frame is tried before the plain
// bevelled box.
static Image::Color UnpackColor(uint32_t packed)
{
    Image::Color color;
    std::memcpy(&color, &packed, 4);
    return color;
}

Button::Button() : Widget(nullptr)
{
    className = Name::FromCStr("Button");
    flags |= kWidgetAlignCentreX | kWidgetAlignCentreY;
}

Button::~Button() {}

void Button::SetText(const String& newText)
{
    // The untranslated text is kept so that UpdateText can translate it again later.
    text = newText;
    UpdateText();
}

void Button::SetText(const char* newText)
{
    SetText(String::StringFromCStr(newText));
}

void Button::UpdateText()
{
    displayText = TranslateText(GetTranslationTable(), text);
    Invalidate();
}

// Indices of GuiStyles::button: normal, disabled, pushed, over.
const ButtonStyle* Button::DrawStyle() const
{
    // The order of the tests is the priority: checked hides disabled, and disabled hides hovered.
    // A GuiContext must exist; Draw returns before this call when there is none.
    const GuiStyles& styles = GetGuiContext()->styles;
    if (flags & kWidgetChecked)
        return &styles.button[2];
    if (flags & kWidgetDisabled)
        return &styles.button[1];
    if (flags & kWidgetHovered)
        return &styles.button[3];
    return &styles.button[0];
}

Image::Rect Button::GetMinSize()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return Image::Rect{0, 0, 0, 0};
    // The pushed look does not change the size.
    const ButtonStyle& style = (flags & kWidgetDisabled)  ? context->styles.button[1]
                               : (flags & kWidgetHovered) ? context->styles.button[3]
                                                          : context->styles.button[0];
    Font* font = style.font ? style.font : context->defaultFont;
    // The width of a "W" plus 4 pixels is the padding: a 40-pixel caption with a 10-pixel "W" asks
    // for 54.
    const int32_t width = MeasureWidgetText(font, displayText) + MeasureWidgetText(font, String::StringFromCStr("W")) + 4;
    return Image::Rect{0, 0, width, WidgetLineHeight(font) + 4};
}

void Button::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    const ButtonStyle* style = DrawStyle();
    const String element = ResolveElementName(style->element);
    // DrawFrame returning false leads to the bevelled box, so the button stays visible without a
    // skin frame.
    if (!context->DrawFrame(element, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu)) {
        const Image::Color light = UnpackColor(style->edgeColor), dark = UnpackColor(style->edgeColor2);
        DrawFrameRect(cb, screen, light, dark, light, dark, UnpackColor(style->fillColor), 0);
    }
    Font* font = FindWidgetFont(context, element, style->font, style->textColor);
    if (!font)
        return;
    const int32_t textWidth = font->MeasureText(displayText, 1.0f, -1);
    const int32_t lineHeight = font->GetHeight();
    // A caption wider than the button gives a negative offset and overhangs both sides evenly:
    // width 100 and text 140 start 20 pixels left of the edge.
    const int32_t x = (flags & kWidgetAlignCentreX) ? screen.x + (screen.width - textWidth) / 2 : screen.x + 1;
    const int32_t y = (flags & kWidgetAlignCentreY) ? screen.y + (screen.height - lineHeight) / 2 : screen.y + 1;
    font->DrawText(cb, displayText, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
}

void Button::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    // Press and release both have to reach TrackClick, which returns true for the completed click.
    if (TrackClick(down)) {
        PlaySkinSound(kElementButtonClick);
        // Comes last: nothing in this method uses the button after the callback.
        OnClick(this);
    }
}

void Button::OnMouseEnter()
{
    Widget::OnMouseEnter();
    PlaySkinSound(kElementButtonEnter);
}
