// ProgressBar: value changes, deferred redraws and drawing.
#include "Gui/ProgressBar.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <cmath>
#include <cstdio>

// Keeps a percentage and paints it as a bar with the number in its middle. SetValue redraws at
// once or, with a redraw interval set, starts a countdown that OnUpdate runs down and ends with
// one redraw. NextUpdateDue reports the time left on it. Draw reads the value current at that
// moment, so values passed in between are not shown.
ProgressBar::ProgressBar() : Widget(nullptr), value(0.0f), redrawInterval(0.0f), redrawCountdown(0.0f) {}

ProgressBar::~ProgressBar() {}

void ProgressBar::SetValue(float percent)
{
    // Compares at the two decimals Draw prints: 41.503 after 41.50 rounds to 4150 on both sides,
    // so even the stored value stays.
    if (std::round(double(percent) * 100.0) == std::round(double(value) * 100.0))
        return;
    value = percent;
    // A running countdown is not restarted, or steady changes would keep putting the redraw off.
    if (redrawInterval <= 0.0f)
        Invalidate();
    else if (redrawCountdown <= 0.0f)
        redrawCountdown = redrawInterval;
}

void ProgressBar::OnUpdate(float seconds)
{
    Widget::OnUpdate(seconds);
    if (redrawCountdown <= 0.0f)
        return;
    redrawCountdown -= seconds;
    if (redrawCountdown <= 0.0f)
        Invalidate();
}

float ProgressBar::NextUpdateDue() { return redrawCountdown > 0.0f ? redrawCountdown : kNoUpdateDue; }

void ProgressBar::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    const ProgressBarStyle& background = context->styles.progressBar[0];
    const ProgressBarStyle& progress = context->styles.progressBar[1];
    // A value of 150 on a 200-pixel bar gives 300 pixels, past the background.
    const int32_t filled = int32_t(std::round(double(screen.width) * double(value) / 100.0));
    FillRect(cb, screen, background.color2);
    FillRect(cb, Image::Rect{screen.x, screen.y, filled, screen.height}, progress.color2);
    char text[64];
    std::snprintf(text, sizeof(text), "%0.2f%%", double(value));
    Font* font = FindWidgetFont(context, ResolveElementName(background.element), context->defaultFont, 0xff808080u);
    if (!font)
        return;
    font->SetColorRGBA8(0xff808080u);
    const int32_t x = screen.x + (screen.width - font->MeasureText(text, 1.0f, -1)) / 2;
    const int32_t y = screen.y + (screen.height - font->GetHeight()) / 2;
    font->DrawText(cb, text, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
}
