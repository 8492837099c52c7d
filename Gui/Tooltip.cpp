// Tooltip: text lines, size and drawing.
#include "Gui/Tooltip.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

// SetText keeps the source text, and UpdateText turns it into the translated, split lines that
// GetLayoutSize measures and Draw paints. Both take the same insets and the same choice of font,
// so the box fits what is drawn in it. The size adds 6 pixels across and 4 down, and Draw starts
// the text 3 and 2 pixels in, which leaves an equal border on both sides.
Tooltip::Tooltip(GuiContext* context) : Widget(context) {}

Tooltip::~Tooltip() {}

void Tooltip::SetText(const String& newText)
{
    if (text.Equals(newText))
        return;
    text = newText;
    UpdateText();
}

void Tooltip::UpdateText()
{
    // Translation starts from the source text each time, so this can run again after a change of
    // the table without a new SetText.
    displayText = TranslateText(GetTranslationTable(), text);
    lines.Clear();
    const char* chars = displayText.CStr();
    int32_t start = 0;
    // The pass at i == Length stores the last line, even an empty one. Each break character ends a
    // line, so "a\r\nb" gives "a", "" and "b".
    for (int32_t i = 0;; i++) {
        bool atEnd = i == displayText.Length();
        if (atEnd || chars[i] == '\r' || chars[i] == '\n') {
            String line = displayText.Mid(start, i - start);
            line.TrimRight();
            lines.Add(line);
            start = i + 1;
        }
        if (atEnd)
            break;
    }
    Invalidate();
}

Font* Tooltip::ChooseFont()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return nullptr;
    Font* font = context->GetFont(fontName.IsEmpty() ? context->styles.tooltip.element : fontName);
    return font ? font : context->defaultFont;
}

void Tooltip::GetInsets(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    GuiContext* context = GetGuiContext();
    const GuiSkin::Frame* frame = context ? context->FindSkinFrame(context->styles.tooltip.element) : nullptr;
    if (!frame) {
        *left = *top = *right = *bottom = 2;
        return;
    }
    *left = frame->clipOfs[0];
    *top = frame->clipOfs[1];
    *right = frame->clipOfs[2];
    *bottom = frame->clipOfs[3];
}

Image::Rect Tooltip::GetLayoutSize()
{
    int32_t left, top, right, bottom;
    GetInsets(&left, &top, &right, &bottom);
    const int32_t a = left + right, b = top + bottom;
    Font* font = ChooseFont();
    int32_t width = a, lineHeight = 0;
    if (font) {
        // Measured with colour codes on, as Draw paints them; the font's earlier setting is put
        // back afterwards.
        bool previous = font->EnableColorCodes(true);
        for (const String& line : lines)
            width = std::max(width, font->MeasureText(line, 1.0f, -1) + a);
        lineHeight = font->GetHeight();
        font->EnableColorCodes(previous);
    }
    // With insets of 2, two lines of height 14 and a widest line of 50, the result is 60 by 36.
    int32_t height = b + lines.Count() * lineHeight;
    return Image::Rect{0, 0, width + 6, height + 4};
}

void Tooltip::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const TooltipStyle& style = context->styles.tooltip;
    context->BindGuiProgram(cb);
    Image::Rect screen = GetScreenRect();
    if (!context->DrawFrame(style.element, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu)) {
        // Without a skin frame the box is painted by hand. The four border strips and the fill
        // share no pixel, so translucent colours are not blended twice at the corners.
        const int32_t x = screen.x, y = screen.y, w = screen.width, h = screen.height;
        FillRect(cb, Image::Rect{x + 1, y + 1, w - 2, h - 2}, style.fillColor);
        FillRect(cb, Image::Rect{x, y, w, 1}, style.borderColor);
        FillRect(cb, Image::Rect{x, y + 1, 1, h - 1}, style.borderColor);
        FillRect(cb, Image::Rect{x + w - 1, y + 1, 1, h - 1}, style.borderColor);
        FillRect(cb, Image::Rect{x + 1, y + h - 1, w - 2, 1}, style.borderColor);
    }
    // The choice is that of ChooseFont, made here again because the fallback font alone is given
    // the projection and the style's text colour.
    Font* font = context->GetFont(fontName.IsEmpty() ? style.element : fontName);
    if (!font) {
        font = context->defaultFont;
        if (!font)
            return;
        font->SetTransform(context->projection);
        font->SetColorRGBA8(style.textColor);
    }
    int32_t left, top, right, bottom;
    GetInsets(&left, &top, &right, &bottom);
    bool previous = font->EnableColorCodes(true);
    const int32_t lineHeight = font->GetHeight();
    for (int32_t i = 0; i < lines.Count(); i++)
        font->DrawText(cb, lines[i], Geom::Vec2{float(screen.x + 3 + left), float(screen.y + 2 + top + i * lineHeight)},
                       Geom::Vec2{1.0f, 1.0f});
    font->EnableColorCodes(previous);
}
