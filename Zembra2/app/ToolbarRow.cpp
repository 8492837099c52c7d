// The toolbar row: gaps that give way before anything wraps.
#include "Zembra2/app/ToolbarRow.h"

#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"

#include <algorithm>
#include <cmath>

ToolbarRow::ToolbarRow() : HorzLayout(0, 0), sized(false) {}

ToolbarRow::~ToolbarRow() {}

void ToolbarRow::AddGap(int32_t width)
{
    Widget* spacer = MessageBox::MakeSpacer();
    AddChild(spacer, -float(width), -1);
    gaps.Add(Gap{spacer, width});
}

int32_t ToolbarRow::WidthWanted()
{
    int32_t wanted = 2 * margin, shown = 0;
    for (Widget* child : children) {
        if (!child->IsVisible())
            continue;
        shown++;
        const float weight = child->layoutWeight;
        if (weight < 0.0f)
            wanted += -RoundGui(weight);
        else if (weight == 0.0f)
            wanted += child->GetMinSize().width;
    }
    return wanted + spacing * std::max(shown - 1, 0);
}

// Every gap gives up the same share of the shortfall, rounded up, so the
// row fits whenever the gaps at kLeastGap leave room.
void ToolbarRow::FitGaps()
{
    for (const Gap& gap : gaps)
        gap.spacer->SetLayoutWeight(-float(gap.width));
    const int32_t shortfall = WidthWanted() - rect.width;
    if (shortfall <= 0 || gaps.Count() == 0)
        return;
    const int32_t cut = (shortfall + gaps.Count() - 1) / gaps.Count();
    for (const Gap& gap : gaps)
        gap.spacer->SetLayoutWeight(-float(std::max(gap.width - cut, std::min(gap.width, kLeastGap))));
}

void ToolbarRow::SetSize(int32_t w, int32_t h)
{
    sized = true;
    SetWrap(true);
    HorzLayout::SetSize(w, h);
}

// Before its column gives the row a width, the row is laid out in one line:
// wrapped at its first width of one pixel, it would ask for a row per
// element. A row that stops wrapping asks for the window's column to give
// it its one row's height again, as a row that starts wrapping does.
void ToolbarRow::Layout()
{
    if (!sized) {
        HorzLayout::Layout();
        return;
    }
    FitGaps();
    HorzLayout::Layout();
    GuiContext* context = GetGuiContext();
    if (context && IsVisible() && rect.height != RoundGui(std::fabs(layoutWeight)))
        context->RequestRelayout();
}
