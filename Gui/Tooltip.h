// Tooltip: the small framed text box the GuiContext shows next to the mouse
// after it rested on a widget with a tooltip text (GuiContext::ShowTooltip).
// A root of its own, drawn above the widget tree. Lines are split at every
// carriage return and line feed; the text is translated through the
// context's table. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class Font;

class Tooltip : public Widget {
public:
    explicit Tooltip(GuiContext* context);

    ~Tooltip() override;
    Image::Rect GetLayoutSize() override;
    void Draw(CommandBuffer* cb) override;
    void UpdateText() override;

    void SetText(const String& newText);

    String fontName;  // empty: the tooltip style's element name
    String text;
    Array<String> lines;
    String displayText;

private:
    // The skin font of the font name (or element name), else the default font.
    Font* ChooseFont();
    // Content insets from the tooltip frame's clip_ofs.
    void GetInsets(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
};
