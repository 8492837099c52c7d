// FindDialog: the widget tree, the option bindings, executing and cancelling
// a search, and the unescaping of find and replace texts.
#include "Gui/FindDialog.h"

#include "Core/Lex/Regex.h"
#include "Core/Text/StringBuilder.h"
#include "Core/Text/Utf8.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"

// Gathers a search in one request record and hands it to OnFind. The option boxes write into the
// request as they change, while the two texts are read from the edits only when Execute runs.
// Enter in either edit, the action button and the filter button all lead to Execute; the buttons
// first set a flag telling the receiver what is wanted. Execute and Cancel close the dialog before
// they fire OnFind, and a cancel is recognised by its empty find text. TakeOffScreen is shared
// with the go-to-line dialog.
static constexpr uint32_t kDialogTextColor = 0xff000000u;
static constexpr uint32_t kStatusColor = 0xff202080u;

static Label* MakeRowLabel(const char* text)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetTextAlign(kWidgetAlignCentreX | kWidgetAlignCentreY);
    label->SetColor(kDialogTextColor);
    return label;
}

// A 24-pixel row with a label and an edit that only Enter commits.
static Edit* AddEditRow(VertLayout* column, const char* caption, HorzLayout** rowOut)
{
    HorzLayout* row = new HorzLayout(4, 4);
    column->AddChild(row, -24.0f, -1);
    row->AddChild(MakeRowLabel(caption), 1.0f, -1);
    Edit* edit = new Edit();
    edit->SetCommitOnFocusLoss(false);
    row->AddChild(edit, 8.0f, -1);
    // The caller gets the row so that it can hide the label and the edit together.
    if (rowOut)
        *rowOut = row;
    return edit;
}

// One option in its own 24-pixel row; every change is copied into the
// request byte, so the request always holds what the boxes show.
static CheckBox* AddOption(VertLayout* column, const char* caption, uint8_t* requestByte)
{
    HorzLayout* row = new HorzLayout(4, 4);
    column->AddChild(row, -24.0f, -1);
    CheckBox* box = new CheckBox();
    box->SetText(caption);
    box->SetColor(kDialogTextColor);
    // The lambda keeps a bare pointer to one byte of the dialog's request, so the request must
    // stay at the same address for as long as the box can fire.
    box->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([requestByte](CheckBox*, bool on) { *requestByte = on ? 1 : 0; });
    row->AddChild(box, 1.0f, -1);
    return box;
}

static Button* AddButtonRow(VertLayout* column, const char* caption)
{
    HorzLayout* row = new HorzLayout(4, 4);
    column->AddChild(row, -24.0f, -1);
    Button* button = new Button();
    button->SetText(caption);
    row->AddChild(button, 1.0f, -1);
    return button;
}

FindDialog::FindDialog()
    : Dialog(), column(nullptr), findEdit(nullptr), replaceRow(nullptr), replaceEdit(nullptr), matchCaseBox(nullptr),
      wholeWordBox(nullptr), regexBox(nullptr), escapeBox(nullptr), inSelectionBox(nullptr),
      invertFilterBox(nullptr), actionButton(nullptr), filterButton(nullptr), statusLabel(nullptr)
{
    SetTitle(String::StringFromCStr("Find text:"));
    SetStyle(kDialogResizable | kDialogMovable);
    column = new VertLayout(4, 4);
    body->AddChild(column, 0.0f, -1);
    findEdit = AddEditRow(column, "Find:", nullptr);
    column->AddChild(MessageBox::MakeSpacer(), -10.0f, -1);
    replaceEdit = AddEditRow(column, "Replace:", &replaceRow);
    column->AddChild(MessageBox::MakeSpacer(), -10.0f, -1);
    HorzLayout* optionsRow = new HorzLayout(0, 0);
    column->AddChild(optionsRow, 1.0f, -1);
    // Has to come before SetReplaceMode below, which sets the caption of the action button created
    // here.
    BuildOptions(optionsRow);
    HorzLayout* statusRow = new HorzLayout(4, 4);
    column->AddChild(statusRow, -24.0f, -1);
    statusLabel = new Label();
    statusLabel->SetColor(kStatusColor);
    statusRow->AddChild(statusLabel, 1.0f, -1);

    for (Edit* edit : {findEdit, replaceEdit}) {
        edit->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit*) { Execute(); });
        edit->OnCancel = Delegate<void(Edit*)>::FromLambda([this](Edit*) { Cancel(); });
    }
    findEdit->OnTab.BindMethod(this, &FindDialog::OnFindTab);
    // The request starts zeroed, so the dialog starts in find mode.
    SetReplaceMode(false);
}

void FindDialog::BuildOptions(HorzLayout* optionsRow)
{
    VertLayout* left = new VertLayout(0, 0);
    VertLayout* right = new VertLayout(0, 0);
    optionsRow->AddChild(left, 1.0f, -1);
    optionsRow->AddChild(right, 1.0f, -1);
    matchCaseBox = AddOption(left, "Match case", &request.matchCase);
    wholeWordBox = AddOption(left, "Whole word", &request.wholeWord);
    regexBox = AddOption(left, "Regular expression", &request.regularExpression);
    escapeBox = AddOption(left, "Escape sequences", &request.escapeSequences);
    inSelectionBox = AddOption(right, "In selection", &request.inSelection);
    actionButton = AddButtonRow(right, "Replace all");
    actionButton->OnClick.BindMethod(this, &FindDialog::OnActionButton);
    right->AddChild(MessageBox::MakeSpacer(), -4.0f, -1);
    filterButton = AddButtonRow(right, "Filter");
    filterButton->OnClick.BindMethod(this, &FindDialog::OnFilterButton);
    filterButton->SetVisible(false);
    right->AddChild(MessageBox::MakeSpacer(), -4.0f, -1);
    invertFilterBox = AddOption(right, "Invert filter", &request.invertFilter);
    invertFilterBox->SetVisible(false);
}

FindDialog::~FindDialog() {}

void FindDialog::SetSize(int32_t w, int32_t h) { MessageBox::SizeWithColumn(this, column, w, h); }

void FindDialog::SetReplaceMode(bool on)
{
    request.replaceMode = on ? 1 : 0;
    // Hiding the row changes the space its neighbours get, hence the Layout at the end.
    replaceRow->SetVisible(on);
    actionButton->SetText(on ? "Replace all" : "Count");
    column->Layout();
}

void FindDialog::ShowFilterControls(bool show)
{
    // The mode is read at the moment of the call and SetReplaceMode does not touch these two
    // controls, so set the mode first and then call this.
    const bool visible = show && !request.replaceMode;
    filterButton->SetVisible(visible);
    invertFilterBox->SetVisible(visible);
    column->Layout();
}

void FindDialog::SetInSelection(bool on)
{
    inSelectionBox->SetChecked(on);
    // SetChecked does not fire OnChange, which would otherwise copy the state, so the byte is
    // written by hand.
    request.inSelection = on ? 1 : 0;
}

void FindDialog::OnFindTab(Edit*)
{
    if (request.replaceMode)
        replaceEdit->SetFocus();
}

void FindDialog::OnActionButton(Button*)
{
    // The same button serves both modes. The flag is set before Execute because the request is
    // handed over from there.
    if (request.replaceMode)
        request.replaceAll = 1;
    else
        request.count = 1;
    Execute();
}

void FindDialog::OnFilterButton(Button*)
{
    request.filter = 1;
    Execute();
}

void FindDialog::ShowModal()
{
    statusLabel->SetText(String());
    request.count = 0;
    request.filter = 0;
    // Closing hid the dialog; a hidden modal would block the whole GUI.
    SetVisible(true);
    Dialog::ShowModal();
    findEdit->SetFocus();
}

// An invalid regular expression returns before anything is closed or copied, so the user can
// correct it in place. Otherwise the texts are taken from the edits, unescaped where asked, and
// passed on.
void FindDialog::Execute()
{
    if (request.regularExpression) {
        // Only validated here; the receiver compiles the pattern it runs.
        Regex pattern;
        if (!pattern.Compile(StringView(findEdit->text), "")) {
            // The error may be null, in which case only the prefix is shown.
            const char* error = pattern.TakeError();
            statusLabel->SetText(String::ConcatStringCStr(String::StringFromCStr("regex error: "), error ? error : ""));
            return;
        }
    }
    // Closing takes the dialog off its parent, which may drop a reference; this one keeps the
    // members valid until OnFind has returned.
    RefPtr<Widget> hold = this;
    CloseModal();
    request.findText = findEdit->text;
    // A regular expression keeps its backslashes, since Unescape would turn "\d" into a plain "d"
    // and "\b" into character 8. The replacement text is unescaped in both cases.
    if (!request.regularExpression && request.escapeSequences)
        request.findText = Unescape(request.findText);
    request.replaceText = request.replaceMode ? replaceEdit->text : String();
    if (request.escapeSequences)
        request.replaceText = Unescape(request.replaceText);
    OnFind(&request);
}

// Only the request's find text is emptied. The edit keeps what was typed and the options stay set,
// so the next use starts from them.
void FindDialog::Cancel()
{
    RefPtr<Widget> hold = this;
    CloseModal();
    request.findText = String();
    OnFind(&request);
}

void FindDialog::OnModalClosed() { TakeOffScreen(this, findEdit, replaceEdit); }

// The focus is released while the dialog is still in the widget tree. The dialog is used again
// after RemoveChild, so somebody other than the parent must hold a reference to it. One without a
// parent is just hidden.
void FindDialog::TakeOffScreen(Dialog* dialog, Edit* first, Edit* second)
{
    if ((first && first->HasFocus()) || (second && second->HasFocus()))
        dialog->ClearFocus();
    if (dialog->GetParent())
        dialog->GetParent()->RemoveChild(dialog);
    dialog->SetVisible(false);
}

static int32_t EscapedCharacter(int32_t c)
{
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    // Covers the backslash itself, so a doubled backslash gives a single one.
    default: return c;
    }
}

// Walks the text by code points with one bit of state. For a, backslash, t, b the backslash only
// sets escaped, the t then comes out as a tab, and the flag is cleared before b. A second
// backslash in a row fails the test for a new escape and is written out. At the end a pending
// escape is simply forgotten.
String FindDialog::Unescape(const String& text)
{
    StringBuilder out;
    const char* position = text.CStr();
    const char* end = position + text.Length();
    bool escaped = false;
    while (position < end) {
        const char* before = position;
        int32_t c = Utf8Decode(&position, end);
        // A byte that cannot start a sequence is not consumed by the decoder.
        if (position == before)
            position++;
        // The escape state survives a dropped sequence, so a backslash before it applies to the
        // next valid character.
        if (c < 0)
            continue;
        if (!escaped && c == '\\') {
            escaped = true;
            continue;
        }
        out.AppendCodePoint(escaped ? EscapedCharacter(c) : c);
        escaped = false;
    }
    return out.ToString();
}
