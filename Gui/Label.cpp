// Label: size, drawing and clicks.
#include "Gui/Label.h"

#include "Gui/GuiContext.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

// Keeps the source text and a translated copy, and measures and draws the copy in whatever font
// DrawFont picks. SetText goes through UpdateText, so the copy follows the source; the other
// setters only mark the label dirty. A press takes the mouse capture and the release fires one of
// two delegates.
Label::Label() : Widget(nullptr), color(0)
{
    className = Name::FromCStr("Label");
}

Label::~Label() {}

void Label::SetText(const String& newText)
{
    if (text.Equals(newText))
        return;
    text = newText;
    UpdateText();
}

void Label::SetTextCStr(const char* newText)
{
    SetText(String::StringFromCStr(newText));
}

void Label::SetFontName(const String& name)
{
    fontName = name;
    Invalidate();
}

void Label::SetColor(uint32_t newColor)
{
    color = newColor;
    Invalidate();
}

void Label::UpdateText()
{
    // Starts from the source text and not from the last translation, so a call after the table has
    // changed gives the new language.
    displayText = TranslateText(GetTranslationTable(), text);
    Invalidate();
}

Font* Label::DrawFont(GuiContext* context) const
{
    const LabelStyle& style = context->styles.label[(flags & kWidgetDisabled) ? 1 : 0];
    // The top byte is alpha: 0xFF0000FF counts as the label's own colour, 0x00FFFFFF does not.
    const bool ownColor = (color >> 24) != 0;
    const String& name = fontName.IsEmpty() ? style.element : fontName;
    Font* font = FindWidgetFont(context, name, style.font, ownColor ? color : style.textColor);
    if (font && ownColor)
        font->SetColorRGBA8(color);
    return font;
}

// Measured in the font the label is drawn with, so a layout that sizes the
// label by it shows the whole text.
Image::Rect Label::GetMinSize()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return Image::Rect{0, 0, 0, 0};
    Font* font = DrawFont(context);
    if (!font)
        return Image::Rect{0, 0, 0, 0};
    // Drawn without colour codes: measured so too.
    const bool previous = font->EnableColorCodes(false);
    const int32_t width = MeasureWidgetText(font, displayText);
    font->EnableColorCodes(previous);
    return Image::Rect{0, 0, width, WidgetLineHeight(font)};
}

void Label::OnMouseButton(int32_t button, bool down)
{
    if (button != 1 && button != 2)
        return;
    if (down) {
        SetCapture(false);
        return;
    }
    // Given up before the delegate runs, so that a handler which takes the capture itself keeps
    // it.
    ReleaseCapture();
    if (button == 1)
        OnClick(this);
    else
        OnRightClick(this);
}

void Label::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    Font* font = DrawFont(context);
    if (!font)
        return;
    const int32_t textWidth = font->MeasureText(displayText, 1.0f, -1);
    int32_t x = screen.x, y = screen.y;
    // A text wider than the label gets a negative margin: width 100 and text 140 start it 20
    // pixels left of the label.
    if (flags & kWidgetAlignCentreX)
        x = screen.x + (screen.width - textWidth) / 2;
    if (flags & kWidgetAlignCentreY)
        y = screen.y + (screen.height - font->GetHeight()) / 2;
    if (flags & kWidgetAlignRight)
        x = screen.x + screen.width - textWidth;
    // The flag lives on the font, which comes from the context and is not the label's own, so its
    // previous state is put back.
    const bool previous = font->EnableColorCodes(false);
    font->DrawText(cb, displayText, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
    font->EnableColorCodes(previous);
}
