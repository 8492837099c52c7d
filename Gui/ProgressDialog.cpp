// ProgressDialog: the widget tree, the bars and the "Abort" button.
#include "Gui/ProgressDialog.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ProgressBar.h"

// A 20-pixel row holding one bar.
static ProgressBar* AddBarRow(VertLayout* column)
{
    HorzLayout* row = new HorzLayout(4, 4);
    column->AddChild(row, -20.0f, -1);
    ProgressBar* bar = new ProgressBar();
    row->AddChild(bar, 1.0f, -1);
    return bar;
}

// Adds the bar rows to the column before the button row, which keeps the buttons at the bottom.
ProgressDialog::ProgressDialog(int32_t buttonFlags) : MessageBox(ColumnOnly{}), firstBar(nullptr), secondBar(nullptr)
{
    firstBar = AddBarRow(column);
    column->AddChild(MakeSpacer(), 1.0f, -1);
    secondBar = AddBarRow(column);
    column->AddChild(MakeSpacer(), 1.0f, -1);
    AddButtonRow();
    SetButtons(buttonFlags);
}

ProgressDialog::~ProgressDialog() {}

// A mask of 3 sets both bars; a bar whose bit is clear keeps its value.
void ProgressDialog::SetProgress(float first, float second, int32_t mask)
{
    if (mask & 1)
        firstBar->SetValue(first);
    if (mask & 2)
        secondBar->SetValue(second);
}

void ProgressDialog::SetRedrawInterval(float seconds)
{
    firstBar->SetRedrawInterval(seconds);
    secondBar->SetRedrawInterval(seconds);
}

// Hides the base method and is not virtual: a call through a MessageBox pointer would fill the row
// from the message box's table, where bit 1 is "Yes".
ProgressDialog* ProgressDialog::SetButtons(int32_t buttonFlags)
{
    static const MessageBoxButton kAbort = {kProgressDialogAbort, "Abort"};
    FillButtonRow(buttonFlags, &kAbort, 1);
    return this;
}
