// WidgetFont: how the leaf widgets (buttons, check boxes, labels) find the
// font they measure and draw with. A skin font of the name wins and keeps
// its own colour; otherwise the fallback font (a style record's font or the
// context's default) is set to the GUI projection and the given colour.
// Main thread only; the font stays owned by the context or the skin.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class Font;
class GuiContext;

// Null when neither the skin nor the fallback has a font.
Font* FindWidgetFont(GuiContext* context, const String& name, Font* fallback, uint32_t fallbackColor);

// Width of the text at scale 1, 0 without a font.
int32_t MeasureWidgetText(Font* font, const String& text);
// The font's line height, 0 without a font.
int32_t WidgetLineHeight(Font* font);
