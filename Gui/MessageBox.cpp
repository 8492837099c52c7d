// MessageBox: the widget tree, the button row and the press of a button.
#include "Gui/MessageBox.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"

// Table order is left-to-right order on screen.
static const MessageBoxButton kMessageBoxButtons[] = {
    {kMessageBoxYes, "Yes"}, {kMessageBoxYesToAll, "Yes to all"}, {kMessageBoxNo, "No"},
    {kMessageBoxNoToAll, "No to all"}, {kMessageBoxOk, "Ok"}, {kMessageBoxCancel, "Cancel"},
};

Widget* MessageBox::MakeSpacer()
{
    Widget* spacer = new Widget(nullptr);
    spacer->flags |= kWidgetNoDraw;
    return spacer;
}

// Builds only the spacer and the text row. The button row is created but not attached, so that a
// subclass can put its own rows in the column first and then call AddButtonRow.
MessageBox::MessageBox(ColumnOnly)
    : Dialog(), column(nullptr), textLabel(nullptr), inputLine(nullptr), buttonRow(nullptr)
{
    SetStyle(kDialogMovable);
    column = new VertLayout(4, 4);
    body->AddChild(column, 0.0f, -1);
    column->AddChild(MakeSpacer(), 1.0f, -1);
    HorzLayout* textRow = new HorzLayout(4, 4);
    column->AddChild(textRow, 4.0f, -1);
    textRow->AddChild(new Widget(nullptr), 0.0f, -1);
    textLabel = new Label();
    textLabel->SetTextAlign(kWidgetAlignCentreX | kWidgetAlignCentreY);
    textLabel->SetColor(0xff000000u);
    textRow->AddChild(textLabel, 1.0f, -1);
    buttonRow = new HorzLayout(4, 4);
}

// The order of the AddChild calls is the order in the column: text, optional input line, spacer,
// buttons.
MessageBox::MessageBox(int32_t buttonFlags) : MessageBox(ColumnOnly{})
{
    if (buttonFlags & kMessageBoxInputLine) {
        HorzLayout* inputRow = new HorzLayout(4, 4);
        column->AddChild(inputRow, 1.0f, -1);
        inputRow->AddChild(MakeSpacer(), 0.2f, -1);
        inputLine = new Edit();
        inputRow->AddChild(inputLine, 1.0f, -1);
        inputRow->AddChild(MakeSpacer(), 0.2f, -1);
    }
    column->AddChild(MakeSpacer(), 1.0f, -1);
    AddButtonRow();
    // The maps keyed by flag are still empty here, so a caller who fills them has to call
    // SetButtons again to see their effect.
    SetButtons(buttonFlags);
    // Set here and not in the shared ColumnOnly constructor, so a subclass built through that one
    // does not get the flag.
    flags |= kWidgetDeleteOnModalClose;
}

MessageBox::~MessageBox() {}

void MessageBox::AddButtonRow() { column->AddChild(buttonRow, -20.0f, -1); }

void MessageBox::SizeWithColumn(Dialog* dialog, VertLayout* column, int32_t w, int32_t h)
{
    // The qualified call is needed: a plain SetSize would dispatch to the override, which calls
    // this function again without end.
    dialog->Dialog::SetSize(w, h);
    // The body's size is read only after the dialog has been resized.
    column->SetSize(dialog->body->rect.width, dialog->body->rect.height);
    column->Layout();
}

void MessageBox::SetSize(int32_t w, int32_t h) { SizeWithColumn(this, column, w, h); }

void MessageBox::SetText(const String& text) { textLabel->SetText(text); }

MessageBox* MessageBox::SetButtons(int32_t buttonFlags)
{
    FillButtonRow(buttonFlags, kMessageBoxButtons, int32_t(sizeof kMessageBoxButtons / sizeof kMessageBoxButtons[0]));
    return this;
}

void MessageBox::FillButtonRow(int32_t buttonFlags, const MessageBoxButton* table, int32_t count)
{
    buttonRow->DeleteChildren();
    buttonRow->AddChild(MakeSpacer(), 1.0f, -1);
    for (int32_t i = 0; i < count; i++) {
        // The input line bit passes the mask but matches no table entry. Flags 0x50 give just the
        // Ok button, since only 0x10 is found.
        if (!(buttonFlags & 0xff & table[i].flag))
            continue;
        const String* caption = captionOverrides.FindValue(table[i].flag);
        AddButton(table[i].flag, caption ? *caption : String::StringFromCStr(table[i].caption));
    }
    // The second spacer balances the first, so the buttons sit centred.
    buttonRow->AddChild(MakeSpacer(), 1.0f, -1);
    column->Layout();
}

void MessageBox::AddButton(int32_t flag, const String& caption)
{
    Button* button = new Button();
    // The flag travels in the user value, and OnButtonClicked hands it to OnResult.
    button->SetUserValue(flag);
    button->SetText(caption);
    button->OnClick.BindMethod(this, &MessageBox::OnButtonClicked);
    buttonRow->AddChild(button, 2.0f, -1);
    // Remaps and prefixes are looked up while the button is being made, so later changes to the
    // maps reach only buttons made after them.
    const Array<MessageBoxRemap>* remaps = elementRemaps.FindValue(flag);
    if (remaps)
        for (const MessageBoxRemap& remap : *remaps)
            button->SetElementRemap(remap.element, remap.replacement);
    const String* prefix = elementPrefixes.FindValue(flag);
    if (prefix)
        button->SetElementPrefix(*prefix);
}

void MessageBox::OnButtonClicked(Button* button)
{
    // The handler may read the input line, so the box stays whole until the
    // result has been delivered.
    RefPtr<Widget> hold = this;
    OnResult(int32_t(button->userValue));
    CloseModal();
}
