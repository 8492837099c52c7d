// GotoLineDialog: the widget tree and reading the line number.
#include "Gui/GotoLineDialog.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/FindDialog.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"

// Asks for a line number and passes it to OnGoto. Enter in the edit runs Accept, which closes the
// dialog and then reads the number, while cancelling the edit only closes it and tells nobody.
GotoLineDialog::GotoLineDialog() : Dialog(), column(nullptr), lineEdit(nullptr)
{
    SetTitle(String::StringFromCStr("Goto line:"));
    SetStyle(kDialogResizable | kDialogMovable);
    column = new VertLayout(4, 4);
    body->AddChild(column, 0.0f, -1);
    HorzLayout* row = new HorzLayout(4, 4);
    column->AddChild(row, -24.0f, -1);
    Label* label = new Label();
    label->SetTextCStr("Line:");
    label->SetTextAlign(kWidgetAlignCentreX | kWidgetAlignCentreY);
    label->SetColor(0xff000000u);
    row->AddChild(label, 1.0f, -1);
    lineEdit = new Edit();
    lineEdit->SetCommitOnFocusLoss(false);
    row->AddChild(lineEdit, 8.0f, -1);
    column->AddChild(MessageBox::MakeSpacer(), -10.0f, -1);
    lineEdit->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit*) { Accept(); });
    lineEdit->OnCancel = Delegate<void(Edit*)>::FromLambda([this](Edit*) { CloseModal(); });
}

GotoLineDialog::~GotoLineDialog() {}

void GotoLineDialog::SetSize(int32_t w, int32_t h) { MessageBox::SizeWithColumn(this, column, w, h); }

void GotoLineDialog::ShowModal()
{
    // The last close hid the dialog through TakeOffScreen, so it is made visible before it becomes
    // modal.
    SetVisible(true);
    Dialog::ShowModal();
    lineEdit->SetFocus();
}

void GotoLineDialog::OnModalClosed() { FindDialog::TakeOffScreen(this, lineEdit, nullptr); }

void GotoLineDialog::Accept()
{
    // Keeps the dialog alive past CloseModal, as the edit and OnGoto are still needed.
    RefPtr<Widget> hold = this;
    CloseModal();
    // A local copy, because the stream is given its characters by pointer.
    const String text = lineEdit->text;
    MemoryStream stream(text.CStr(), text.Length());
    const char* error = nullptr;
    const int32_t line = ReadInt(&stream, &error);
    // Text that does not read as a number leaves error set: the dialog has closed by then and
    // OnGoto is not called.
    if (!error)
        OnGoto(line);
}
