// Label: static text, aligned by the widget flags (centre horizontally,
// centre vertically, right; right wins over centring). It can also report
// clicks: the release of button 1 fires OnClick, of button 2 OnRightClick,
// wherever the mouse is, since the press took the capture. Colour codes in
// the text are drawn literally. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class Font;
class GuiContext;

class Label : public Widget {
public:
    Label();

    ~Label() override;
    // The text's size in the font the label draws with.
    Image::Rect GetMinSize() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void UpdateText() override;

    // Nothing happens when the text equals the current one.
    void SetText(const String& newText);
    void SetTextCStr(const char* newText);
    void SetFontName(const String& name);
    // 0xAABBGGRR; alpha 0 leaves the skin font's or the style's colour.
    void SetColor(uint32_t newColor);

    // The font Draw uses (the label's own, else its style's), set to the
    // label's colour; null without one.
    Font* DrawFont(GuiContext* context) const;

    Delegate<void(Label*)> OnClick;
    Delegate<void(Label*)> OnRightClick;
    String fontName;  // empty: the style record's element name
    String text;
    String displayText;
    uint32_t color;
};
