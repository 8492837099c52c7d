// ScrollBar: geometry, dragging, smoothing and drawing.
#include "Gui/ScrollBar.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"

#include <algorithm>
#include <cmath>

// Maps a value between min and max to a thumb on a track, and mouse positions back to values.
// SetValue and dragging write value and target together, so the bar jumps; a target written alone
// leaves a difference that NextUpdateDue reports and OnUpdate closes step by step. Draw and
// OnMouseMove share TrackLength and ThumbLength, and their formulas must stay inverse to each
// other or the thumb slips from the mouse.
ScrollBar::ScrollBar()
    : Widget(nullptr), min(0.0), max(100.0), value(0.0), target(0.0), page(1.0), minThumbLength(32.0)
{
    flags |= kWidgetKeepAncestorFocus;
}

ScrollBar::~ScrollBar() {}

static double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double ScrollBar::TrackLength() const { return double(std::max(rect.width, rect.height)) - 2.0; }

double ScrollBar::ThumbLength() const
{
    const double range = max - min, track = TrackLength();
    if (std::fabs(range) <= 1e-307)
        return track;
    // Page 10 of a range of 100 on a 200-pixel track gives 20, raised to the default minimum of
    // 32.
    return std::max(minThumbLength, page / range * track);
}

void ScrollBar::SetRange(double a, double b)
{
    if (b < a)
        std::swap(a, b);
    if (a == min && b == max)
        return;
    min = a;
    max = b;
    value = Clamp(value, min, max);
    // OnUpdate does not clamp, so a target left outside the range would pull the value out of it.
    target = Clamp(target, min, max);
    Invalidate();
}

double ScrollBar::SetValue(double v)
{
    const double previous = value;
    v = Clamp(v, min, max);
    value = v;
    // Moving the target along ends a smooth scroll in progress, which would otherwise drag the
    // value away again.
    target = v;
    if (value != previous) {
        OnScroll(this);
        Invalidate();
    }
    return previous;
}

void ScrollBar::OnUpdate(float seconds)
{
    Widget::OnUpdate(seconds);
    const double diff = target - value;
    if (diff == 0.0)
        return;
    // The steps shrink with the distance, so the last bit is snapped to make the exact comparison
    // in NextUpdateDue come out equal. At 1/60 s a step covers 0.4 of the way: a difference of 100
    // becomes 60, then 36. The cap at 1.0 keeps long frames from overshooting.
    if (std::fabs(diff) <= 1e-6)
        value = target;
    else
        value += std::min(1.0, double(seconds) * 24.0) * diff;
    OnScroll(this);
    Invalidate();
}

float ScrollBar::NextUpdateDue() { return target != value ? 0.0f : kNoUpdateDue; }

void ScrollBar::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (!down) {
        ReleaseCapture();
        return;
    }
    // Capture comes first because OnMouseMove ignores moves without it; the call below then makes
    // the press itself move the thumb.
    SetCapture(false);
    int32_t x = 0, y = 0;
    if (GetLocalMousePos(&x, &y))
        OnMouseMove(x, y);
}

void ScrollBar::OnMouseMove(int32_t x, int32_t y)
{
    Widget::OnMouseMove(x, y);
    if (!HasCapture())
        return;
    const double pos = IsHorizontal() ? x : y;
    const double range = max - min, track = TrackLength(), thumb = ThumbLength();
    // Bars shorter than 3 pixels keep this 0, which is clamped into the range below. Otherwise,
    // for 0..100, track 200 and thumb 40, position 101 gives (101 - 1 - 20) * 100 / 160 = 50.
    double v = 0.0;
    // A thumb exactly as long as the track leaves no travel; the value then
    // stays at min instead of becoming 0 / 0.
    if (std::max(rect.width, rect.height) >= 3 && track - thumb != 0.0)
        v = Clamp((pos - 1.0 - thumb / 2.0) * range / (track - thumb) + min, min, max);
    else if (std::max(rect.width, rect.height) >= 3)
        v = min;
    v = Clamp(v, min, max);
    const double previous = value;
    value = v;
    target = v;
    if (value != previous) {
        OnScroll(this);
        Invalidate();
    }
}

void ScrollBar::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    const bool over = (flags & kWidgetHovered) || HasCapture();
    const ScrollBarStyle& style = context->styles.scrollBar[over ? 1 : 0];
    if (!context->DrawFrame(ResolveElementName(style.backgroundElement), screen, flags & kWidgetJoinMask, 0xFFFFFFFFu))
        FillRect(cb, screen, style.backgroundColor);
    const double range = max - min, track = TrackLength(), thumb = ThumbLength();
    // A range below 1 leaves the thumb at the start, which also avoids dividing by zero. Value 50
    // in the example of OnMouseMove gives offset 80, so the centre is at 1 + 80 + 20 = 101 again.
    const double offset = range < 1.0 ? 0.0 : (track - thumb) * (value - min) / range;
    const int32_t at = int32_t(std::round(offset)), length = int32_t(std::round(thumb));
    Image::Rect slider;
    if (IsHorizontal())
        slider = Image::Rect{screen.x + at + 1, screen.y + 1, length, screen.height - 2};
    else
        slider = Image::Rect{screen.x + 1, screen.y + at + 1, screen.width - 2, length};
    if (!context->DrawFrame(ResolveElementName(style.sliderElement), slider, 0, 0xFFFFFFFFu))
        FillRect(cb, slider, style.sliderColor);
}
