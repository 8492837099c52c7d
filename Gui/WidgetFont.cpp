// Font lookup and measuring for the leaf widgets.
#include "Gui/WidgetFont.h"

#include "Gui/GuiContext.h"
#include "Render/Font.h"

// Hands back a font or null, and the two measuring helpers answer 0 for null, so their callers
// need no check of their own.
Font* FindWidgetFont(GuiContext* context, const String& name, Font* fallback, uint32_t fallbackColor)
{
    if (!context)
        return nullptr;
    Font* font = context->GetFont(name);
    if (font)
        return font;
    font = fallback ? fallback : context->defaultFont;
    if (!font)
        return nullptr;
    // A fallback font may be shared, so each lookup overwrites the previous colour.
    font->SetTransform(context->projection);
    font->SetColorRGBA8(fallbackColor);
    return font;
}

int32_t MeasureWidgetText(Font* font, const String& text)
{
    return font ? font->MeasureText(text, 1.0f, -1) : 0;
}

int32_t WidgetLineHeight(Font* font)
{
    return font ? font->GetHeight() : 0;
}
